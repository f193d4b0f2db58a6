// Plug-ins in the real program on the offscreen platform: the "Plug In DLLs" dialog's buttons
// over real test libraries, PIPTEXT's progress window with its Cancel button; and the built
// qnt with broken libraries (tried in a child first) and ended by a signal during a PIPTEXT
// upload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extensions/plugins.h"
#include "platform/lockfile.h"
#include "resources/dialog1.h"
#include "serial/serial.h"
#include "tests/qt/program_window.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

extern char** environ;

namespace {

// The build tree: this program lives in its window folder.
std::string build_dir() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    std::string dir(exe);
    for (int up = 0; up < 2; up++) dir = dir.substr(0, dir.rfind('/'));
    return dir;
}

// A built library (a test plug-in, or PIPTEXT from beside qnt) copied into dir as name.so.
void install(const std::string& dir, const std::string& built, const std::string& name) {
    const std::string from = built == "PIPTEXT" ? build_dir() + "/PIPTEXT.so"
                                                : build_dir() + "/tests/plugins/" + built + ".so";
    const std::string bytes = read_file(from);
    ASSERT_FALSE(bytes.empty()) << from;
    const std::string to = dir + "/" + name + ".so";
    write_file(to, bytes);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
}

// The texts of a dialog's buttons, mnemonic markers kept, with "(off)" after a disabled one.
std::vector<std::string> buttons_of(QDialog* d) {
    std::vector<std::string> out;
    for (QPushButton* b : d->findChildren<QPushButton*>())
        out.push_back(b->text().toStdString() + (b->isEnabled() ? "" : "(off)"));
    return out;
}

// The real program in a fresh home, with the test plug-ins put there before it starts.
class PluginWindow : public ProgramWindow {};

TEST_F(PluginWindow, PlugsDialogShowsItsButtonLabels) {
    install(home_->path(), "PIPX1", "PIPX1");  // "B", every button
    install(home_->path(), "PIPX2", "PIPX2");  // "A", Setup only
    start();
    ASSERT_EQ(pip_count(), 2);
    std::vector<std::string> rows, buttons;
    on_next_modal_dialog([&](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>())
            for (int i = 0; i < list->count(); i++)
                rows.push_back(list->item(i)->text().toStdString());
        buttons = buttons_of(d);
        d->reject();
    });
    ASSERT_FALSE(qt_shell.actions[kCmdPlugs].empty());
    qt_shell.actions[kCmdPlugs].front()->trigger();
    ASSERT_TRUE(wait_until([&] { return !buttons.empty() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(rows, (std::vector<std::string>{"A", "B"}));
    // A is selected first: it offers Setup alone.
    EXPECT_EQ(buttons,
              (std::vector<std::string>{"&Setup", "&Upload(off)", "&Download(off)", "Cancel"}));
}

TEST_F(PluginWindow, CancelInTheProgressWindowStopsPiptextsUpload) {
    install(home_->path(), "PIPTEXT", "PIPTEXT");
    start();
    PipModule* m = nullptr;
    for (int i = 0; i < pip_count(); i++)
        if (std::string(pip_module(i)->name) == "ASCII") m = pip_module(i);
    ASSERT_NE(m, nullptr);
    const std::string file = home_->file("long.txt");
    write_file(file, std::string(2000, 'x'));  // 40 s at the default pause of 20 ms
    pty_drain(line_.master, 200);              // the modem initialisation
    bool pressed = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != "piptext_progress" || !w->isVisible()) continue;
            auto* sent = w->findChild<QLabel*>("sent");
            if (!sent || sent->text().toInt() < 3) return;
            auto* cancel = w->findChild<QPushButton*>("cancel");
            if (!cancel) {
                ADD_FAILURE() << "the progress window has no Cancel button";
                w->close();  // stops it as well, so that the test ends
            } else if (!pressed) {
                pressed = true;
                cancel->click();
            }
        }
    });
    timer.start(20);
    pip_host_fill();
    ASSERT_EQ(m->pipInit(&pip_host, m), 0);
    pip_host_fill();
    EXPECT_EQ(m->pipSend(&pip_host, m, file.c_str(), 0), 0) << "the file was opened";
    timer.stop();
    pip_host_fill();
    m->pipCleanup(&pip_host, m);
    EXPECT_TRUE(pressed);
    const std::string sent = pty_drain(line_.master, 300);
    EXPECT_GE(sent.size(), 3u);
    EXPECT_LT(sent.size(), 2000u) << "the upload stopped at Cancel";
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "piptext_progress") << "the progress window is gone";
}

// ---- The built qnt ------------------------------------------------------------------------

// Start-up and the end take long on a loaded machine; these bound the waits, not the program.
constexpr int kStartMs = 40000;
constexpr int kEndMs = 15000;

bool wait_for(const std::function<bool()>& cond, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(20000);
    }
    return true;
}

// The built qnt on a pseudo-terminal, offscreen, in a home of its own; the test plug-ins
// write their calls to calls.log there. Killed if the test ends first.
class BuiltQnt : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(line_.open());
        line_.close_slave();  // qnt opens the line exclusively, each start anew
        mkdir(dir_.file("config").c_str(), 0700);
        mkdir(dir_.file("run").c_str(), 0700);
        lockfile_reset();
        lock_ = lockfile_path(line_.slave_path.c_str());
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void start(const std::vector<std::string>& env = {}) {
        std::vector<std::string> vars = {"QT_QPA_PLATFORM=offscreen",
                                         "QNT_HOME=" + dir_.path(),
                                         "XDG_CONFIG_HOME=" + dir_.file("config"),
                                         "XDG_RUNTIME_DIR=" + dir_.file("run"),
                                         "PIPTEST_LOG=" + log(),
                                         "HOME=" + dir_.path()};
        vars.insert(vars.end(), env.begin(), env.end());
        for (char** e = environ; *e; e++) {
            const std::string v = *e;
            const std::string name = v.substr(0, v.find('='));
            bool given = name == "QNTDEVICE";
            for (const std::string& mine : vars)
                given |= mine.compare(0, name.size() + 1, name + "=") == 0;
            if (!given) vars.push_back(v);
        }
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = build_dir() + "/qnt", device = line_.slave_path;
        char* argv[] = {program.data(), device.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, dir_.file("output.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Whether qnt sends text (after whatever else it sent); the line reads as hung up until
    // qnt has opened it.
    bool sends(const std::string& text) {
        std::string got;
        return wait_for(
                   [&] {
                       char b[256];
                       const ssize_t r = read(line_.master, b, sizeof b);
                       if (r > 0) got.append(b, static_cast<size_t>(r));
                       return got.find(text) != std::string::npos || ended();
                   },
                   kStartMs) &&
               got.find(text) != std::string::npos;
    }
    // Whether qnt has ended, leaving it to be reaped.
    bool ended() {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }
    // Start-up is over once the modem initialisation arrives.
    bool started() { return sends("ATZ\r"); }
    // The exit code, 128 + the signal that ended it, or -1 when it did not end in time.
    int end_by(int sig) {
        kill(pid_, sig);
        int status = 0;
        const bool ended =
            wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kEndMs);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool lock_gone() {
        struct stat st;
        return lock_.empty() || lstat(lock_.c_str(), &st) != 0;
    }
    std::string log() const { return dir_.file("calls.log"); }
    // The calls.log lines that start with prefix.
    std::vector<std::string> calls(const std::string& prefix) {
        std::vector<std::string> out;
        const std::string text = read_file(log());
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            if (text.compare(start, prefix.size(), prefix) == 0)
                out.push_back(text.substr(start, end - start));
        return out;
    }
    std::string own_pid() const { return std::to_string(pid_); }
    std::string output() { return read_file(dir_.file("output.txt")); }

    TempDir dir_{false};
    Pty line_;
    std::string lock_;
    pid_t pid_ = -1;
};

TEST_F(BuiltQnt, ABrokenLibraryIsTriedInAChildAndNotListed) {
    struct Row {
        const char* why;
        const char* built;
        const char* tried;  // the line it writes when it is tried
    };
    const Row rows[] = {
        {"crashes as it is loaded", "PIPBADLOAD", "BADLOAD loaded pid="},
        {"crashes in pipIntro", "PIPBADINTRO", "BADINTRO intro pid="},
        {"never returns from pipIntro", "PIPBADLOOP", "BADLOOP intro pid="},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        unlink(log().c_str());
        unlink(dir_.file("config/qnt/profile.ini").c_str());  // nothing remembered
        for (const Row& other : rows) unlink(dir_.file(std::string(other.built) + ".so").c_str());
        install(dir_.path(), "PIPTEST", "PIPTEST");
        install(dir_.path(), r.built, r.built);
        // Starts: tried; the verdict remembered; the file's time changed, so tried again.
        const char* starts[] = {"first start", "second start, unchanged", "third start, touched"};
        const size_t trials[] = {1, 1, 2};
        for (int run = 0; run < 3; run++) {
            SCOPED_TRACE(starts[run]);
            if (run == 2) {
                const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
                ASSERT_EQ(
                    utimensat(AT_FDCWD, dir_.file(std::string(r.built) + ".so").c_str(), times, 0),
                    0);
            }
            start();
            ASSERT_TRUE(started()) << output();
            // Tried in another process, and never here.
            const std::vector<std::string> tried = calls(r.tried);
            ASSERT_EQ(tried.size(), trials[run]);
            for (const std::string& t : tried) EXPECT_NE(t, r.tried + own_pid());
            // The good one: tried once in all, and listed (its pipIntro ran in qnt).
            EXPECT_EQ(calls("TEST intro").size(), static_cast<size_t>(run + 2));
            const std::vector<std::string> good = calls("TEST intro ");
            EXPECT_EQ(std::count(good.begin(), good.end(), "TEST intro pid=" + own_pid()), 1);
            EXPECT_EQ(end_by(SIGTERM), 0) << output();
            EXPECT_TRUE(lock_gone());
        }
    }
}

TEST_F(BuiltQnt, SigtermWhileALibraryIsTriedEndsTheStart) {
    install(dir_.path(), "PIPBADLOOP", "PIPBADLOOP");
    start();
    ASSERT_TRUE(wait_for([&] { return !calls("BADLOOP intro").empty(); }, kStartMs)) << output();
    const std::string line = calls("BADLOOP intro")[0];
    const pid_t trial = std::stoi(line.substr(line.find("pid=") + 4));
    EXPECT_EQ(end_by(SIGTERM), 0) << output();
    EXPECT_TRUE(lock_gone());
    EXPECT_EQ(pty_drain(line_.master, 100), "") << "no modem initialisation after the request";
    EXPECT_TRUE(wait_for([&] { return kill(trial, 0) != 0; }, kEndMs)) << "the trial is over";
    // Cut short, the trial gave no verdict: the next start tries the library again.
    start();
    ASSERT_TRUE(wait_for([&] { return calls("BADLOOP intro").size() == 2; }, kStartMs)) << output();
    EXPECT_EQ(end_by(SIGTERM), 0) << output();
}

// PIPTEXT uploads through the host block of the real program (the driving plug-in starts it
// on the text "go-text" and hands it the file); each ending signal stops it and the program.
TEST_F(BuiltQnt, AnEndingSignalStopsAPiptextUpload) {
    const std::string file = dir_.file("long.txt");
    write_file(file, std::string(20000, 'x'));  // minutes at the default pause of 20 ms
    install(dir_.path(), "PIPDRIVE", "PIPDRIVE");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        unlink(log().c_str());
        start({"PIPDRIVE_LIB=" + build_dir() + "/PIPTEXT.so", "PIPDRIVE_FILE=" + file});
        ASSERT_TRUE(started()) << output();
        pty_drain(line_.master, 100);
        ASSERT_TRUE(pty_write_all(line_.master, "go-text"));
        EXPECT_TRUE(sends("xxx")) << "the upload runs";
        EXPECT_EQ(end_by(sig), 0) << output();
        EXPECT_EQ(calls("DRIVE drove"), std::vector<std::string>{"DRIVE drove result=0"});
        EXPECT_TRUE(lock_gone());
    }
}

}  // namespace

// The program's start-up tries plug-in libraries by running this same binary.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kPipProbeOption) == 0) pip_probe_main(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
