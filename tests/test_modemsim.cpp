// The modem simulator driven as a terminal drives a modem: AT commands over its pseudo-terminal,
// calls to the phone directory, the "+++" escape, and the carrier seen through the serial driver.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/device_rfc2217.h"
#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

// Reads from a descriptor until want has arrived (or the time is up); everything read.
std::string read_until(int fd, const std::string& want, int timeout_ms = 20000) {
    std::string got;
    // The limit is for the whole wait, while single reads last at most 100 ms, so silence on the
    // line cannot hold the loop much longer than asked.
    const int64_t deadline = clock_monotonic_ms() + timeout_ms;
    // Asks for the bytes still missing and one more: with 4 wanted and 2 there, for 3. Once as
    // many bytes as wanted have come without a match it goes on one at a time. The extra byte lets
    // an exact comparison notice output that follows too closely.
    while (got.find(want) == std::string::npos && clock_monotonic_ms() < deadline)
        got += pty_read(fd, want.size() - (got.size() < want.size() ? got.size() : 0) + 1, 100);
    return got;
}

// A simulator on its pseudo-terminal, opened as a terminal program opens it.
class ModemOnPty : public ::testing::Test {
   protected:
    // Each "--dir" entry maps a number to what answers it. The shell behind 888 writes down its
    // own pid and then becomes cat through exec, so that pid is the one of the program on the
    // call.
    void SetUp() override {
        const std::string pid_file = dir_.file("answer.pid");
        link_ = dir_.file("modem");
        device_ = modemsim_start(
            &sim_,
            {"--pty-link", link_, "--dial-delay", "100", "--dir", "555=exec:cat", "--dir",
             "666=busy", "--dir", "667=nodialtone", "--dir", "777=exec:printf 'bye\\n'", "--dir",
             "888=exec:echo $$ > " + pid_file + "; exec cat", "--dir", "1234=builtin:demo"});
        // rfind with position 0 tests for a prefix. On a failed start the text returned is shown
        // instead.
        ASSERT_EQ(device_.rfind("/dev/pts/", 0), 0u) << "modemsim said: " << device_;
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
        // O_NONBLOCK keeps a read without data from hanging past the time limits.
        fd_ = open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        // In its normal mode the terminal would echo and translate line ends by itself, and the
        // exact replies below could not be compared.
        ASSERT_TRUE(pty_set_raw(fd_));
    }
    void TearDown() override {
        // The descriptor is still -1 when SetUp gave up before the open.
        if (fd_ >= 0) close(fd_);
        sim_.stop();
    }
    // Sends text and returns what came back up to and including until.
    std::string say(const std::string& text, const std::string& until) {
        // Nothing is drained first, so bytes left over from an earlier exchange show up at the
        // front of this reply.
        EXPECT_TRUE(pty_write_all(fd_, text));
        return read_until(fd_, until);
    }
    TempDir dir_{false};
    ChildProcess sim_;
    std::string device_, link_;
    int fd_ = -1;
};

TEST_F(ModemOnPty, TheLinkNamesThePrintedDevice) {
    // readlink does not terminate its result; the zeroed array and the one byte held back do.
    char target[256] = {};
    ASSERT_GT(readlink(link_.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(device_, target);
}

TEST_F(ModemOnPty, CommandsAnswerWithEchoAndResultCodes) {
    struct Row {
        const char* send;
        const char* reply;
        const char* why;
    };
    // The rows run in order on one modem, and each depends on the state left by those before: echo
    // is gone after ATE0, "A/" repeats the ATS0? above it, and ATV0 holds until ATV1. A new row
    // must fit the state at its place.
    const Row rows[] = {
        {"ATZ\r", "ATZ\r\r\nOK\r\n", "echo on after reset"},
        {"at&f &c1 &d2 x4 \\n3 %c1 +ms=v34;\r", "at&f &c1 &d2 x4 \\n3 %c1 +ms=v34;\r\r\nOK\r\n",
         "a common init string, in lower case"},
        {"ATE0\r", "ATE0\r\r\nOK\r\n", "the command that turns echo off is still echoed"},
        {"ATS0=1\r", "\r\nOK\r\n", "no echo now"},
        {"ATS0?\r", "\r\n001\r\nOK\r\n", "register read back"},
        {"A/", "\r\n001\r\nOK\r\n", "A/ repeats the last command"},
        {"ATS7=300\r", "\r\nERROR\r\n", "register value out of range"},
        {"ATJ\r", "\r\nERROR\r\n", "unknown command"},
        {"ATJ\b\r", "\r\nOK\r\n", "backspace takes the J back"},
        {"xyzAT\r", "\r\nOK\r\n", "bytes before AT are not a command"},
        {"ATV0\r", "0\r", "numeric result codes"},
        {"ATJ\r", "4\r", "numeric ERROR"},
        {"ATV1Q1\r", "", "quiet: no result at all"},
        {"ATQ0\r", "\r\nOK\r\n", "results back"},
        {"ATH\r", "\r\nOK\r\n", "hang up without a call"},
    };
    for (const auto& r : rows) {
        const std::string want = r.reply;
        // Waiting for an empty string would succeed at once, as it is found in anything. Silence
        // is checked by listening for half a second instead.
        if (want.empty()) {
            ASSERT_TRUE(pty_write_all(fd_, r.send));
            EXPECT_EQ(pty_drain(fd_, 500), "") << r.why;
            continue;
        }
        EXPECT_EQ(say(r.send, want), want) << r.why;
    }
}

TEST_F(ModemOnPty, DialResultsFollowTheDirectory) {
    struct Row {
        const char* number;
        const char* result;
        const char* why;
    };
    // The row that connects must stay last: from then on the line carries data, and a further ATD
    // would go to the far side. In that number the T, the brackets, the dash and the comma drop
    // out, which leaves 555.
    const Row rows[] = {
        {"666", "BUSY", "a busy line"},
        {"667", "NO DIALTONE", "no dial tone"},
        {"4711", "NO CARRIER", "a number nobody answers"},
        {"T(5)-5,5", "CONNECT 9600/ARQ", "tone dialing with punctuation reaches 555"},
    };
    // Echo off, so that the replies begin with the line end before the result code.
    say("ATE0\r", "OK\r\n");
    for (const auto& r : rows) {
        const std::string want = std::string("\r\n") + r.result + "\r\n";
        EXPECT_EQ(say(std::string("ATD") + r.number + "\r", want), want) << r.why;
    }
}

TEST_F(ModemOnPty, TheCallEndsWhenTheAnsweringProgramEnds) {
    say("ATE0\r", "OK\r\n");
    // The dial command as the terminal sends it: prefix, blank, number.
    const std::string got = say("ATD 777\r", "NO CARRIER\r\n");
    // The whole exchange is compared: the program's single line feed arrives without a carriage
    // return added, and the result code follows on a line of its own.
    EXPECT_EQ(got, "\r\nCONNECT 9600/ARQ\r\nbye\n\r\nNO CARRIER\r\n");
    EXPECT_EQ(say("AT\r", "OK\r\n"), "\r\nOK\r\n") << "commands again after the call";
}

TEST_F(ModemOnPty, EscapeNeedsTheGuardTimeAndHangUpEndsTheProgram) {
    // S12 counts in fiftieths of a second, so 10 gives the 200 ms.
    say("ATE0S12=10\r", "OK\r\n");  // guard time 200 ms
    ASSERT_EQ(say("ATD888\r", "CONNECT 9600/ARQ\r\n"), "\r\nCONNECT 9600/ARQ\r\n");
    // The far side is cat, so whatever is sent in a call comes back unchanged.
    EXPECT_EQ(say("hello", "hello"), "hello");
    // "+++" inside the data is data.
    EXPECT_EQ(say("a+++b", "a+++b"), "a+++b");
    // 800 ms is well past the guard time, so a late OK from a wrongly taken escape would be seen
    // here.
    EXPECT_EQ(pty_drain(fd_, 800), "") << "no escape without silence around it";
    // Twice the guard time, to have enough silence in front of the pluses. The silence behind them
    // comes from sending nothing more until OK has arrived.
    clock_sleep_ms(400);
    ASSERT_TRUE(pty_write_all(fd_, "+++"));
    EXPECT_EQ(read_until(fd_, "\r\nOK\r\n"), "+++\r\nOK\r\n") << "the pluses reach the far side";
    // ATO goes back to the same call, as the answer from cat right after it shows.
    EXPECT_EQ(say("ATO\r", "CONNECT 9600/ARQ\r\n"), "\r\nCONNECT 9600/ARQ\r\n");
    EXPECT_EQ(say("more", "more"), "more") << "online again";
    clock_sleep_ms(400);
    ASSERT_TRUE(pty_write_all(fd_, "+++"));
    read_until(fd_, "OK\r\n");
    EXPECT_EQ(say("ATH\r", "OK\r\n"), "\r\nOK\r\n");

    const int pid = std::atoi(read_file(dir_.file("answer.pid")).c_str());
    ASSERT_GT(pid, 0);
    // The program ends some time after the hang-up, so its pid is polled. Signal 0 sends nothing
    // and just tests whether the process is there.
    const int64_t deadline = clock_monotonic_ms() + 20000;
    while (kill(pid, 0) == 0 && clock_monotonic_ms() < deadline) clock_sleep_ms(50);
    EXPECT_NE(kill(pid, 0), 0) << "the answering program outlived the call";
}

TEST_F(ModemOnPty, AKeyWhileDialingCancelsTheCall) {
    say("ATE0\r", "OK\r\n");
    // The key goes out in the same write as the dial command, so it arrives within the 100 ms dial
    // delay.
    ASSERT_TRUE(pty_write_all(fd_, "ATD555\rx"));
    EXPECT_EQ(read_until(fd_, "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

// Looks in three fixed directories and does not read PATH, so a copy of lrzsz elsewhere counts as
// not installed.
bool on_path(const char* program) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

// The demo host's screen, then its picture by ZModem to lrzsz's rz on the same line.
TEST_F(ModemOnPty, DemoHostGreetsAndSendsItsPicture) {
    say("ATE0\r", "OK\r\n");
    // The prompt with its colour reset is the last part of the screen, so everything before it has
    // arrived too.
    const std::string screen = say("ATD1234\r", "Your choice: \x1b[0m");
    EXPECT_NE(screen.find("\x1b[2J"), std::string::npos) << "clears the screen";
    EXPECT_NE(screen.find("\xC9\xCD\xCD"), std::string::npos) << "a box in code page 437";
    EXPECT_NE(screen.find("\x1b[1;33;44m"), std::string::npos) << "colours";
    EXPECT_NE(screen.find("\x1b[11;20H"), std::string::npos) << "cursor moves";
    // Placed after the checks of the screen, so those run on machines without lrzsz as well. sz is
    // needed for the host's side, rz for ours.
    if (!on_path("rz") || !on_path("sz")) GTEST_SKIP() << "lrzsz is not installed";
    ASSERT_NE(screen.find("Download a picture"), std::string::npos);

    TempDir downloads(false);
    ASSERT_TRUE(pty_write_all(fd_, "3"));
    EXPECT_NE(read_until(fd_, "ZModem...").find("Sending"), std::string::npos);
    ChildProcess rz;
    // rz gets the modem's device as both input and output. Because of exec the pid is that of rz
    // itself, and so is the status collected below.
    ASSERT_TRUE(rz.start({"sh", "-c",
                          "cd '" + downloads.path() + "' && exec rz -b -y <'" + device_ + "' >'" +
                              device_ + "' 2>/dev/null"}));
    // -1 does not count as a normal exit, so running out of time fails the check below.
    int status = -1;
    const int64_t deadline = clock_monotonic_ms() + 60000;
    while (waitpid(rz.pid, &status, WNOHANG) == 0 && clock_monotonic_ms() < deadline)
        clock_sleep_ms(100);
    // The process has been collected, and its number may be given to another one; the record must
    // not act on it again.
    rz.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "rz status " << status;
    const std::string gif = read_file(downloads.file("QNTDEMO.GIF"));
    // 13 bytes are the GIF signature and the screen descriptor. The check is fatal, since what
    // follows reads the first ten bytes and the last.
    ASSERT_GT(gif.size(), 13u);
    // The length is given because the text contains zero bytes. Width and height are stored low
    // byte first: A0 00 is 160 and 64 00 is 100.
    EXPECT_EQ(gif.substr(0, 10), std::string("GIF89a\xA0\x00\x64\x00", 10)) << "160 x 100";
    EXPECT_EQ(gif.back(), ';');
    // rz flushes its terminal as it ends, so what the host said meanwhile may be gone: the
    // host waits for a key before it draws the menu again.
    ASSERT_TRUE(pty_write_all(fd_, " "));
    EXPECT_NE(read_until(fd_, "Your choice: ").find("Your choice: "), std::string::npos)
        << "the menu again after the transfer";
    EXPECT_NE(say("q", "NO CARRIER\r\n").find("Goodbye"), std::string::npos);
}

TEST(ModemAutoconnect, DialsByItselfAfterTheFirstCommandLine) {
    ChildProcess sim;
    // Speed and suffix are set to other than the usual values, so the CONNECT line also shows that
    // both options are used.
    const std::string device =
        modemsim_start(&sim, {"--autoconnect", "1234", "--dir", "1234=exec:cat", "--dial-delay",
                              "100", "--connect-speed", "14400", "--suffix", "/V42BIS"});
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    pty_set_raw(fd);
    ASSERT_TRUE(pty_write_all(fd, "ATZ\r"));
    // One command went out, yet two results come back: the OK for ATZ, and then the CONNECT of a
    // call that was not dialed from here.
    EXPECT_EQ(read_until(fd, "CONNECT 14400/V42BIS\r\n"),
              "ATZ\r\r\nOK\r\n\r\nCONNECT 14400/V42BIS\r\n");
    ASSERT_TRUE(pty_write_all(fd, "ping"));
    EXPECT_EQ(read_until(fd, "ping"), "ping");
    close(fd);
}

bool process_gone(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    // An empty read means that there is no such entry, so the process is gone.
    const std::string stat = read_file(path);
    if (stat.empty()) return true;
    // The name in brackets may itself contain blanks and brackets, so the last one counts: in "42
    // (a) b) Z 1" the state stands two places behind it. A zombie counts as gone, as it has ended
    // and just waits to be collected.
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

TEST(ModemLifetime, EndsWithItsParent) {
    ChildProcess shell;
    // The shell starts the simulator in the background, prints its pid as the first line and ends
    // a second later, which leaves the simulator without its parent. The simulator's own output is
    // sent away so that it cannot come before the pid.
    const std::string script = "'" + modemsim_path() + "' >/dev/null & echo $!; sleep 1";
    ASSERT_TRUE(shell.start({"sh", "-c", script}));
    const int pid = std::atoi(shell.first_line().c_str());
    ASSERT_GT(pid, 0);
    const int64_t deadline = clock_monotonic_ms() + 30000;
    while (!process_gone(pid) && clock_monotonic_ms() < deadline) clock_sleep_ms(100);
    EXPECT_TRUE(process_gone(pid)) << "modemsim " << pid << " outlived its parent";
    // Keeps a simulator that failed the test from running on after it.
    if (!process_gone(pid)) kill(pid, SIGKILL);
}

// ---- The carrier through the serial driver, over RFC 2217 ----

class ModemCarrier : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        settings.valid_cd = 1;
        // Port 0 leaves the choice to the system; the name that comes back holds the real one. The
        // call to 777 lasts a second, so the carrier can be seen up before it falls.
        const std::string name =
            modemsim_start(&sim_, {"--rfc2217", "0", "--dial-delay", "100", "--dir", "555=exec:cat",
                                   "--dir", "777=exec:sleep 1; echo bye"});
        ASSERT_EQ(name.rfind("rfc2217://", 0), 0u) << name;
        SETTINGS_SET_TEXT(device_name, name.c_str());
        ASSERT_EQ(serial_open(), 0);
        serial_apply();
    }
    void TearDown() override {
        core_reset();
        sim_.stop();
    }
    std::string receive_until(const std::string& want, int timeout_ms = 20000) {
        std::string got;
        const int64_t deadline = clock_monotonic_ms() + timeout_ms;
        while (got.find(want) == std::string::npos && clock_monotonic_ms() < deadline) {
            const int c = serial_getc();
            // 256 lies outside the range of a byte and means that nothing is there yet. The wait
            // then keeps the loop from spinning.
            if (c == 256)
                serial_wait_readable(100);
            else
                got += static_cast<char>(c);
        }
        return got;
    }
    // The carrier as the driver reports it once it settles at want.
    bool carrier_becomes(bool want) {
        // Returns the state at the end and not whether it matched, so callers compare with what
        // they wanted: EXPECT_FALSE goes with carrier_becomes(false).
        const int64_t deadline = clock_monotonic_ms() + 20000;
        while (serial_carrier() != want && clock_monotonic_ms() < deadline)
            serial_wait_readable(50);
        return serial_carrier();
    }
    ChildProcess sim_;
};

TEST_F(ModemCarrier, RisesOnConnectAndFallsWhenTheProgramEnds) {
    EXPECT_FALSE(serial_carrier()) << "no call yet";
    io_serputs("ATD 777\r", -1);
    EXPECT_NE(receive_until("CONNECT 9600/ARQ\r\n").find("CONNECT"), std::string::npos);
    // Asked without waiting on purpose: the change of the carrier has to reach the driver no later
    // than the text that announces it.
    EXPECT_TRUE(serial_carrier()) << "the carrier is up when CONNECT has arrived";
    EXPECT_NE(receive_until("NO CARRIER").find("bye"), std::string::npos);
    EXPECT_FALSE(serial_carrier()) << "the carrier is down when NO CARRIER has arrived";
}

TEST_F(ModemCarrier, FallsOnHangUpByEscapeAndByDtr) {
    // Two commands in one line: the shorter guard time first, then the call.
    io_serputs("ATS12=10D555\r", -1);
    receive_until("CONNECT");
    EXPECT_TRUE(carrier_becomes(true));
    clock_sleep_ms(400);
    io_serputs("+++", -1);
    receive_until("OK");
    EXPECT_TRUE(serial_carrier()) << "still connected in command mode";
    io_serputs("ATH\r", -1);
    receive_until("OK");
    EXPECT_FALSE(carrier_becomes(false));

    io_serputs("ATD555\r", -1);
    receive_until("CONNECT");
    EXPECT_TRUE(carrier_becomes(true));
    // Dropping DTR ends the call without any command, so NO CARRIER comes by itself. The line is
    // raised again at the end.
    serial_dtr(0);
    EXPECT_NE(receive_until("NO CARRIER").find("NO CARRIER"), std::string::npos);
    EXPECT_FALSE(carrier_becomes(false));
    serial_dtr(1);
}

}  // namespace
