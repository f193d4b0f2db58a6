// The plug-in host with real libraries built by CMake (tests/plugins/, and PIPTEXT.so beside
// qnt), copied into a private directory: which files are listed and in what order, the safety
// checks, the dialog, the host block and its services over a pseudo-terminal, the start
// triggers through the real receive poll, and PIPTEXT's paced upload.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "extensions/plugins.h"
#include "platform/profile.h"
#include "platform/ui_script.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "tests/support/core_reset.h"
#include "tests/support/printable.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Finds the build tree from the running test program, so the tests do not depend on the directory
// they are started in. The path is cut at its last slash twice: ".../tests/prog" becomes
// ".../tests", then "...".
std::string build_dir() {
    char exe[4096];
    // readlink adds no NUL, so one byte is kept free for it. If the call fails the path becomes
    // empty, and install then stops at its check for an empty library.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));   // .../tests
    return dir.substr(0, dir.rfind('/'));  // the build tree
}

int g_flag = 0;  // the transfer flag the host sets
// Filled by a pump hook while a plug-in runs; afterwards the flag is back to 0 and could not show
// that it had been set.
std::vector<int> g_flag_seen;

class PluginHost : public ::testing::Test {
   protected:
    // Earlier plug-ins are unloaded first. The log's name is put into the environment before a
    // test loads anything, because plug-ins write to it as soon as they are asked whether they
    // accept the host.
    void SetUp() override {
        core_reset();
        pip_free_all();
        g_flag = 0;
        g_flag_seen.clear();
        pip_set_environment({&g_flag, nullptr, nullptr});
        log_ = dir_.file("calls.log");
        setenv("PIPTEST_LOG", log_.c_str(), 1);
        plugins_ = dir_.file("data");
        // The loader refuses a directory that other users can write to, so the mode must be
        // private for the ordinary tests.
        ASSERT_EQ(mkdir(plugins_.c_str(), 0700), 0);
        ASSERT_TRUE(line_.open());
        SETTINGS_SET_TEXT(device_name, line_.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        // The host now has the slave side open by its path. Closing the test's own descriptor only
        // afterwards means the slave is never without an opener, which on Linux would make reads
        // of the master fail.
        line_.close_slave();
    }
    void TearDown() override {
        // The hook may refer to the test's data, so it goes before the plug-ins are shut down.
        ui_script_set_pump_hook(nullptr);
        pip_free_all();
        receive_reset();
        serial_reset();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("PIPTEST_LOG");
    }
    // Copies a built test plug-in (or PIPTEXT from beside qnt) into the plug-in directory.
    void install(const std::string& name, mode_t mode = 0755) {
        // PIPTEXT lies at the top of the build tree, the test plug-ins in tests/plugins.
        const std::string from = name == "PIPTEXT" ? build_dir() + "/PIPTEXT.so"
                                                   : build_dir() + "/tests/plugins/" + name + ".so";
        const std::string bytes = read_file(from);
        ASSERT_FALSE(bytes.empty()) << from;
        const std::string to = plugins_ + "/" + name + ".so";
        write_file(to, bytes);
        // The mode is set explicitly, since the one given at creation is reduced by the umask;
        // 0666 would otherwise usually lose the very bits the safety check looks for.
        ASSERT_EQ(chmod(to.c_str(), mode), 0);
    }
    // Searches by the name a plug-in gives itself, not by its file: PIPTEST.so is "TEST" and
    // PIPTEXT.so is "ASCII". Returns -1 if it was not loaded.
    int index_of(const char* name) {
        for (int i = 0; i < pip_count(); i++)
            if (std::string(pip_module(i)->name) == name) return i;
        return -1;
    }
    // Reads the log afresh on each use, so the result covers everything since SetUp, including the
    // lines written during loading.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        const std::string text = read_file(log_);
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
        }
        return out;
    }
    int count_calls(const std::string& prefix) {
        int n = 0;
        // rfind with position 0 matches only at the start of the line, so "TEST send" does not
        // count a line that mentions it further on.
        for (const std::string& c : calls()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
    // The far end of the test plug-in's upload: waits for HELLO! and answers one line.
    std::thread answer_hello(const std::string& answer) {
        // Runs beside the test because the upload blocks until the answer arrives. The answer is
        // copied into the thread, which outlives this call; the caller must join it before the
        // fixture goes away.
        return std::thread([this, answer] {
            EXPECT_EQ(pty_read(line_.master, 6), "HELLO!");
            pty_write_all(line_.master, answer);
        });
    }

    TempDir dir_{false};
    std::string log_, plugins_;
    Pty line_;
};

TEST_F(PluginHost, ListsWholeLibrariesThatAcceptTheHost) {
    for (const char* name : {"PIPTEST", "PIPX1", "PIPX2", "PIPNOCLEAN", "PIPREFUSE"}) install(name);
    write_file(plugins_ + "/PIPJUNK.so", "not a library at all\n");
    write_file(plugins_ + "/README.so", "not a plug-in name");
    pip_load_from({plugins_});
    // PIPJUNK: not a library; PIPNOCLEAN: no pipCleanup; PIPREFUSE: refused this host.
    ASSERT_EQ(pip_count(), 3);
    // PIPX1 calls itself B and PIPX2 calls itself A, so the table order by file differs from the
    // dialog's order by name. A mix-up of the two would act on the wrong plug-in.
    EXPECT_STREQ(pip_module(0)->name, "TEST");  // table in file-name order
    EXPECT_STREQ(pip_module(1)->name, "B");
    EXPECT_STREQ(pip_module(2)->name, "A");
    EXPECT_EQ(count_calls("NOCLEAN"), 0) << "a library lacking an entry point is never called";
    // One line from each of the three accepted plug-ins and one from the refusing one.
    EXPECT_EQ(calls().size(), 4u);
    EXPECT_EQ(count_calls("REFUSE refused"), 1);
    // This list is for failed safety checks; a library that is unusable or declines the host is
    // left out silently.
    EXPECT_TRUE(pip_refusals().empty());

    // The dialog lists A first; Setup with A selected acts on A's own record. A offers no
    // Upload, so its Upload button is off and pressing it anyway does nothing.
    ui_script_answer(kBtnPlugSetup, {{kLstPlugs, "A"}});
    // The press changes nothing and the dialog is shown again, so four answers give four views and
    // the calls below hold no send for A.
    ui_script_answer(kBtnPlugUpload, {{kLstPlugs, "A"}});
    ui_script_answer(kBtnPlugSetup, {{kLstPlugs, "B"}});
    ui_script_answer(kDidCancel);
    pip_dialog();
    std::vector<UiDialog> shown;
    for (const UiEvent& e : ui_script_events())
        if (e.kind == "dialog" && e.id == kDlgPlugs) shown.push_back(e.dialog);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(show_bytes(shown[0].text(kLstPlugs)), show_bytes("A\nB\nTEST\n"));
    EXPECT_TRUE(shown[0].find(kBtnPlugSetup)->enabled) << "A is first and selected";
    EXPECT_FALSE(shown[0].find(kBtnPlugUpload)->enabled);
    EXPECT_FALSE(shown[0].find(kBtnPlugDownload)->enabled);
    EXPECT_TRUE(shown[3].find(kBtnPlugUpload)->enabled) << "B is selected after its Setup";
    const std::vector<std::string> all = calls();
    // Leaves out the four lines written while loading. What remains shows that each Setup is
    // wrapped in its own init and cleanup.
    const std::vector<std::string> after(all.begin() + 4, all.end());
    EXPECT_EQ(after, (std::vector<std::string>{"A init baud=" + std::to_string(settings.baud) +
                                                   " up=" + settings.upload_dir + " private=none",
                                               "A setup A", "A cleanup",
                                               "B init baud=" + std::to_string(settings.baud) +
                                                   " up=" + settings.upload_dir + " private=none",
                                               "B setup B", "B cleanup"}));
    EXPECT_EQ(count_calls("REFUSE"), 1) << "a plug-in that refused is not called again";
}

TEST_F(PluginHost, SixteenAtMostAndTheSafetyChecks) {
    install("PIPTEST", 0666);
    pip_load_from({plugins_});
    EXPECT_EQ(pip_count(), 0);
    ASSERT_EQ(pip_refusals().size(), 1u);
    EXPECT_EQ(pip_refusals()[0], "Plug-in PIPTEST.so not loaded: it is writable by other users");
    EXPECT_EQ(ui_script_texts("info"), pip_refusals()) << "the user is told why";
    // Even opening a library can run its start-up code, so the refusal has to come before that.
    EXPECT_EQ(count_calls("TEST"), 0) << "its code never ran";

    pip_free_all();
    install("PIPTEST", 0755);
    // Now the file itself passes and only the directory is at fault: whoever can write there could
    // replace the file.
    ASSERT_EQ(chmod(plugins_.c_str(), 0777), 0);
    pip_load_from({plugins_});
    // Restored before the assertions, which may leave the test, and because the last part needs a
    // directory that is accepted.
    ASSERT_EQ(chmod(plugins_.c_str(), 0700), 0);
    EXPECT_EQ(pip_count(), 0);
    ASSERT_EQ(pip_refusals().size(), 1u);
    EXPECT_EQ(pip_refusals()[0],
              "Plug-in PIPTEST.so not loaded: its directory is writable by other users");

    pip_free_all();
    // One library under twenty names, PIP00 to PIP19. With PIPTEST.so still there the loader finds
    // 21 candidates; copies with the same inner name count separately.
    const std::string bytes = read_file(build_dir() + "/tests/plugins/PIPX1.so");
    for (int i = 0; i < 20; i++) {
        char name[40];
        std::snprintf(name, sizeof name, "%s/PIP%02d.so", plugins_.c_str(), i);
        write_file(name, bytes);
        chmod(name, 0755);
    }
    pip_load_from({plugins_});
    EXPECT_EQ(pip_count(), kPipMax) << "further libraries are ignored";
}

// Each rule of the check by itself: every row breaks exactly one, so weakening any one rule
// lets its rows load. Ownership rows need root (the CI runs as root): the file or directory is
// given to nobody (65534).
TEST_F(PluginHost, EachSafetyRuleRefusesOnItsOwn) {
    struct Row {
        const char* why;
        mode_t file_mode, dir_mode;
        bool file_foreign, dir_foreign;  // owned by 65534
        bool through_link;    // the listed name is a link to the library in a directory of its own
        const char* refusal;  // nullptr: loaded
    };
    const Row rows[] = {
        {"a private file in a private directory loads", 0755, 0700, false, false, false, nullptr},
        {"a read-only file in a directory others may read loads", 0555, 0755, false, false, false,
         nullptr},
        {"group-writable file, 0775", 0775, 0700, false, false, false,
         "it is writable by other users"},
        {"group-writable file, 0770", 0770, 0700, false, false, false,
         "it is writable by other users"},
        {"file writable by all others but not the group", 0757, 0700, false, false, false,
         "it is writable by other users"},
        {"group-writable directory, 0775", 0755, 0775, false, false, false,
         "its directory is writable by other users"},
        {"group-writable directory, 0770", 0755, 0770, false, false, false,
         "its directory is writable by other users"},
        {"directory writable by all others but not the group", 0755, 0757, false, false, false,
         "its directory is writable by other users"},
        {"a link from a private directory into a group-writable one", 0755, 0770, false, false,
         true, "its directory is writable by other users"},
        {"file owned by another user", 0755, 0700, true, false, false,
         "it is owned by another user"},
        {"directory owned by another user", 0755, 0755, false, true, false,
         "its directory is owned by another user"},
    };
    const std::string bytes = read_file(build_dir() + "/tests/plugins/PIPX1.so");
    ASSERT_FALSE(bytes.empty());
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        if ((r.file_foreign || r.dir_foreign) && geteuid() != 0) {
            std::printf("skipped without root: %s\n", r.why);
            continue;
        }
        pip_free_all();
        ui_script_reset();
        // A fresh directory per row, so that no row leaves a library for the next one.
        const std::string listed = dir_.file("row" + std::to_string(++n));
        const std::string home = r.through_link ? listed + "-real" : listed;
        ASSERT_EQ(mkdir(listed.c_str(), 0700), 0);
        if (r.through_link) {
            ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        }
        const std::string lib = home + "/PIPROW.so";
        write_file(lib, bytes);
        ASSERT_EQ(chmod(lib.c_str(), r.file_mode), 0);
        if (r.through_link) {
            ASSERT_EQ(symlink(lib.c_str(), (listed + "/PIPROW.so").c_str()), 0);
        }
        if (r.file_foreign) {
            ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
        }
        if (r.dir_foreign) {
            ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(home.c_str(), r.dir_mode), 0);
        pip_load_from({listed});
        if (r.refusal) {
            EXPECT_EQ(pip_count(), 0);
            EXPECT_EQ(pip_refusals(),
                      std::vector<std::string>{std::string("Plug-in PIPROW.so not loaded: ") +
                                               r.refusal});
        } else {
            EXPECT_EQ(pip_count(), 1);
            EXPECT_TRUE(pip_refusals().empty());
        }
        EXPECT_EQ(count_calls("B"), r.refusal ? 0 : 1) << "a refused library's code never ran";
        unlink(log_.c_str());
    }
}

TEST_F(PluginHost, UploadRebuildsTheBlockAndServesTheLine) {
    install("PIPTEST");
    pip_load_from({plugins_});
    const int i = index_of("TEST");
    ASSERT_GE(i, 0);
    // Changed after loading, so the 4800 seen by pipInit proves that the host block is filled for
    // the call and not kept from the load.
    settings.baud = 4800;
    ui_script_set_pump_hook([] { g_flag_seen.push_back(g_flag); });
    // The far end must be listening before the upload starts, as pip_upload returns only after the
    // exchange.
    std::thread peer = answer_hello("pong\n");
    EXPECT_EQ(pip_upload(i), 7) << "pipSend's result comes back";
    peer.join();
    EXPECT_EQ(g_flag, 0);
    // Without a sample the loop below would check nothing and pass.
    ASSERT_FALSE(g_flag_seen.empty()) << "the plug-in pumped through the host";
    for (int f : g_flag_seen) EXPECT_EQ(f, 1) << "the transfer flag is set while it runs";
    const std::vector<std::string> c = calls();
    // The first line comes from loading, the other four from the upload; the fixed indexes below
    // need all five.
    ASSERT_EQ(c.size(), 5u);
    // pipIntro and pipInit scribbled over the block: every call still sees it whole.
    EXPECT_EQ(c[1], std::string("TEST init baud=4800 up=") + settings.upload_dir + " private=none");
    EXPECT_EQ(c[2], "TEST send file=none flag=0 of=TEST");
    EXPECT_EQ(c[3], "TEST got=pong again=pong") << "unread gives the bytes back in order";
    EXPECT_EQ(c[4], "TEST cleanup");
    // The peer has already taken HELLO!, so any byte found now was sent in excess.
    EXPECT_EQ(pty_drain(line_.master, 200), "") << "only HELLO! was sent";

    EXPECT_EQ(pip_download(i), 3);
    pip_setup(i);
    EXPECT_EQ(ui_script_texts("box"),
              (std::vector<std::string>{"setup of TEST", "no error in TEST"}));
}

TEST_F(PluginHost, TriggerSplitAcrossReadsStartsOnce) {
    install("PIPTEST");
    pip_load_from({plugins_});
    // The poll events of the running program: the poll finds the trigger, the event acts on it.
    auto poll_all = [] {
        for (int n = 0; n < 200 && serial_wait_readable(50); n++) route_event(kEventPoll);
    };
    std::thread peer = answer_hello("ok\n");
    for (const char* piece : {"login: go-", "u", "p"}) {
        pty_write_all(line_.master, piece);
        poll_all();
    }
    peer.join();
    EXPECT_EQ(count_calls("TEST send"), 1);
    pty_write_all(line_.master, " and more on the line, go-do");
    poll_all();
    pty_write_all(line_.master, "wn then more");
    poll_all();
    EXPECT_EQ(count_calls("TEST send"), 1) << "text after the trigger starts nothing";
    EXPECT_EQ(count_calls("TEST receive"), 1);
}

TEST_F(PluginHost, PiptextSendsPacedWithOneCrPerLine) {
#ifndef QNT_HAVE_PIPTEXT
    GTEST_SKIP() << "PIPTEXT is built only with the window system";
#endif
    install("PIPTEXT");
    pip_load_from({plugins_});
    const int i = index_of("ASCII");
    ASSERT_GE(i, 0);
    PipModule* m = pip_module(i);
    // The bits say what a plug-in lacks, so zero means that all three buttons are offered.
    EXPECT_EQ(m->caps & (kPipNoSetup | kPipNoUpload | kPipNoDownload), 0);
    // The plug-in keeps its own copy of the profile code: it finds the file by the environment.
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    // The first number is the pause of 25 ms that the timing below relies on. The array is stored
    // as its raw 12 bytes.
    const int32_t stored[3] = {25, 1, 0};
    profile_write("Quennet PIPs", "Ascii by T.Verholt", stored, sizeof stored);
    const std::string file = dir_.file("text.txt");
    // The length is given because the text contains a NUL, at which a plain C string would end and
    // lose the last character.
    write_file(file, std::string("ab\r\ncd\nef\rg\0h", 13));

    // The entry points are called directly here, so the test fills the host block itself before
    // them, a step pip_upload otherwise takes.
    pip_host_fill();
    ASSERT_EQ(m->pipInit(&pip_host, m), 0);
    std::string got;
    std::vector<double> at;
    const Clock::time_point start = Clock::now();
    std::thread peer([&] {
        // Of the 13 bytes in the file the LF after the CR disappears and the other LF turns into a
        // CR, which leaves 12. The 10-second limit on poll ends the thread if one never comes.
        while (got.size() < 12) {
            pollfd p{line_.master, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return;
            char b[32];
            const ssize_t n = read(line_.master, b, sizeof b);
            for (ssize_t k = 0; k < n; k++) {
                got += b[k];
                at.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
    });
    pip_host_fill();
    EXPECT_EQ(m->pipSend(&pip_host, m, file.c_str(), 0), 0);
    // got and at belong to the peer thread until it has ended; reading them earlier would be a
    // race.
    peer.join();
    // CR LF and LF both end a line with one CR; a lone CR and a NUL go as they are.
    EXPECT_EQ(show_bytes(got), show_bytes(std::string("ab\rcd\ref\rg\0h", 12)));
    ASSERT_EQ(at.size(), 12u);
    // Twelve characters have 11 gaps, 275 ms in all. A fifth is allowed for uneven arrival, giving
    // 220 ms; the upper bound of 4275 ms leaves room for a busy machine.
    EXPECT_GE(at[11] - at[0], 0.8 * 11 * 25) << "one pause of 25 ms after each character";
    EXPECT_LT(at[11] - at[0], 11 * 25 + 4000);

    // Refusals: flag not 0, no file without a user interface, a download, another host.
    pip_host_fill();
    EXPECT_EQ(m->pipSend(&pip_host, m, file.c_str(), 1), 1);
    EXPECT_EQ(m->pipSend(&pip_host, m, nullptr, 0), 1);
    EXPECT_EQ(m->pipReceive(&pip_host, m, file.c_str(), 0), 1);
    EXPECT_EQ(m->pipSetup(&pip_host, m), 1) << "no dialog without a user interface";
    // A foreign version makes even the cleanup refuse, so the plug-in keeps its data until the
    // block is filled properly and cleanup succeeds.
    pip_host.version = 0x20;
    EXPECT_EQ(m->pipCleanup(&pip_host, m), 1);
    pip_host_fill();
    EXPECT_EQ(m->pipCleanup(&pip_host, m), 0);
    EXPECT_EQ(m->private_data, nullptr);
    EXPECT_EQ(m->pipSend(&pip_host, m, file.c_str(), 0), 1) << "no options block any more";
    // None of the refused calls may have put a character on the line.
    EXPECT_EQ(pty_drain(line_.master, 100), "");
}

}  // namespace
