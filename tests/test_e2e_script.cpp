// The whole terminal program end to end: qnt on the offscreen window system runs its start-up
// script, which dials a scripted host through the modem simulator, logs in and fetches a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/qnt_process.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kWaitMs = 90000;  // the whole dialogue; the transfer dialog alone stays 10 s
constexpr int kExitWaitMs = 60000;

const std::string kData = std::string(QNT_SOURCE_DIR) + "/tests/data/e2e";

// A file that a transfer must carry unchanged: every byte value, the ZModem start and escape
// bytes in the middle of the data, the rest random.
std::string served_data() {
    std::string s;
    for (int i = 0; i < 256; i++) s += static_cast<char>(i);
    s += "rz\r**\x18"
         "B00000000000000\r\n";
    s += std::string(40, '\x18') + "+++ATH\r\x11\x13\x91\x93\x8d\r\n";
    std::mt19937 rng(4711);
    for (int i = 0; i < 40000; i++) s += static_cast<char>(rng() & 0xFF);
    return s;
}

// The start-up script writes "end" as its last line, after success or a time-out alike.
bool wait_for_end_line(const std::string& path, QntProcess* qnt) {
    const int64_t deadline = clock_monotonic_ms() + kWaitMs;
    while (clock_monotonic_ms() < deadline) {
        const std::string text = read_file(path);
        if (text.size() >= 5 && text.compare(text.size() - 5, 5, "end\r\n") == 0) return true;
        if (!qnt->running()) return false;
        clock_sleep_ms(200);
    }
    return false;
}

TEST(EndToEnd, StartupScriptLogsInRecordsTheGreetingAndDownloadsWithZModem) {
    if (access("./qnt", X_OK) != 0) GTEST_SKIP() << "qnt is not built (QNT_GUI=OFF)";
    TempDir dir(false);
    const std::string home = dir.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/SCRIPT").c_str(), 0755), 0);
    const std::string script = read_file(kData + "/Startup");
    ASSERT_FALSE(script.empty()) << "no " << kData << "/Startup";
    write_file(home + "/SCRIPT/Startup", script);
    const std::string served = dir.file("served.bin");
    const std::string data = served_data();
    write_file(served, data);
    ASSERT_EQ(mkdir(dir.file("config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0700), 0);

    ChildProcess sim;
    const std::string device = modemsim_start(
        &sim, {"-v", "--dir", "4711=exec:bash '" + kData + "/host.sh' '" + served + "'"});
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << "modemsim said: " << device;

    QntProcess qnt;
    const std::string log = dir.file("qnt.log");
    ASSERT_TRUE(
        qnt.start("./qnt", {device},
                  {"QT_QPA_PLATFORM=offscreen", "QNT_HOME=" + home,
                   // The window position goes to a profile of its own.
                   "XDG_CONFIG_HOME=" + dir.file("config"), "XDG_RUNTIME_DIR=" + dir.file("run")},
                  log));

    const std::string saw = home + "/saw.txt";
    const bool ended = wait_for_end_line(saw, &qnt);
    EXPECT_TRUE(ended) << "the script did not finish; qnt "
                       << (qnt.running() ? "still runs" : "ended") << "; its output:\n"
                       << read_file(log);
    EXPECT_EQ(read_file(saw), "line=Welcome alice\r\nuser=alice\r\nbye seen\r\nend\r\n");
    const std::string got = read_file(home + "/DOWNLOAD/served.bin");
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the downloaded file differs from the served one";

    // No script command issues Exit, so the program is ended as a session manager would.
    ASSERT_TRUE(qnt.running()) << "qnt ended by itself; its output:\n" << read_file(log);
    ASSERT_EQ(kill(qnt.pid, SIGTERM), 0);
    ASSERT_TRUE(qnt.wait_end(kExitWaitMs)) << "qnt did not end on SIGTERM";
    ASSERT_TRUE(WIFEXITED(qnt.status)) << "qnt died of signal " << WTERMSIG(qnt.status);
    EXPECT_EQ(WEXITSTATUS(qnt.status), 0) << read_file(log);
}

}  // namespace
