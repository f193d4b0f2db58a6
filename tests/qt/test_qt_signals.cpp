// How the real program ends when nobody is there to answer: SIGTERM, SIGINT and SIGHUP during a
// ZModem download (flowing and silent), a YModem receive that waits for its first block, the
// end wait after a transfer and the start-up boxes; the window system's quit, a help window
// that closes while the frame is hidden, and a display that goes away. Each run is the whole
// program (app_main) in a child process on the offscreen platform, so a signal reaches only it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/lockfile.h"
#include "resources/dialog1.h"
#include "resources/help.h"
#include "tests/support/core_reset.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pty.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/tempdir.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

namespace {

// A loaded machine may be slow to start Qt and the peers, and slow to end; the program itself
// must end within a second or two of the request.
constexpr int kStartMs = 30000;
constexpr int kEndMs = 15000;
// The end wait after a transfer lasts 10 s by itself; an end that honours the request comes
// well before that.
constexpr int kEndDuringWaitMs = 6000;

// ---- Inside the child: a watch over the windows, reported as lines on a pipe --------------

constexpr int kReportFd = 3;
std::function<void()> g_in_loop;  // what the child does once its loop runs

void report(const std::string& line) {
    const std::string l = line + "\n";
    (void)!write(kReportFd, l.data(), l.size());
}

// "loop" once the message loop runs, "modal <text>" for each modal box or dialog that opens,
// "info <text>" for each new text of the info line, "endwait" once the transfer dialog offers
// its OK button.
void watch_windows() {
    static bool loop_seen = false, end_wait_seen = false;
    static QWidget* last_modal = nullptr;
    static QString last_info;
    const QString info = qt_shell.info ? qt_shell.info->text() : QString();
    if (info != last_info && !info.isEmpty()) report("info " + info.toStdString());
    last_info = info;
    if (qt_shell.in_loop && !loop_seen) {
        loop_seen = true;
        report("loop");
        if (g_in_loop) QTimer::singleShot(0, g_in_loop);
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != last_modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        const QString text = box ? box->text() : modal->windowTitle();
        report("modal " + text.simplified().toStdString());
    }
    last_modal = modal;
    if (end_wait_seen) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowTitle() != QStringLiteral("Filetransfer")) continue;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->isVisible() && b->text().remove(QLatin1Char('&')) == QStringLiteral("OK")) {
                end_wait_seen = true;
                report("endwait");
                return;
            }
    }
}

// Called by the application's constructor, before app_main's start-up begins.
void install_watch() {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, watch_windows);
    timer->start(20);
}

// ---- The parent's side ----------------------------------------------------------------------

struct ChildOptions {
    std::vector<std::string> args;  // after the program name
    std::string platform = "offscreen";
    std::string display;                 // for the xcb platform
    std::function<void()> in_loop = {};  // runs in the child once its loop runs
    rlim_t file_size_limit = 0;          // as prlimit --fsize sets it; 0: none
    bool built_binary = false;           // exec ./qnt instead of app_main (nothing reported)
};

class Program {
   public:
    ~Program() {
        if (pid_ > 0) wait_for_exit(pid_, 0);  // kills and reaps a program left running
        if (report_ >= 0) close(report_);
    }

    bool start(const std::string& home, const ChildOptions& o) {
        home_ = home;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) run_child(fds[1], o);
        close(fds[1]);
        report_ = fds[0];
        return true;
    }

    // Waits for a reported line that starts with prefix; the whole line, or "" on time-out.
    std::string wait_report(const std::string& prefix, int timeout_ms = kStartMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t eol;
            while ((eol = buffered_.find('\n')) != std::string::npos) {
                const std::string line = buffered_.substr(0, eol);
                buffered_.erase(0, eol + 1);
                if (line.compare(0, prefix.size(), prefix) == 0) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return "";
            pollfd p{report_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[256];
            const ssize_t n = read(report_, buf, sizeof buf);
            if (n <= 0) return "";  // the child has ended
            buffered_.append(buf, static_cast<size_t>(n));
        }
    }

    void signal(int sig) { kill(pid_, sig); }

    // The exit code, 128 + the signal that killed it, or -1 when it did not end in time.
    int wait_end(int timeout_ms) {
        const int code = wait_for_exit(pid_, timeout_ms);
        pid_ = -1;
        return code;
    }

    std::string errors() const { return read_file(home_ + "/stderr.txt"); }

   private:
    [[noreturn]] void run_child(int report_fd, const ChildOptions& o) {
        const int err = open((home_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        // The report pipe becomes descriptor 3; nothing else of the test stays open.
        const int rep = fcntl(report_fd, F_DUPFD, 100);
        dup2(rep, kReportFd);
        close_range(kReportFd + 1, ~0U, 0);
        setenv("QT_QPA_PLATFORM", o.platform.c_str(), 1);
        if (!o.display.empty()) setenv("DISPLAY", o.display.c_str(), 1);
        setenv("QNT_HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
        unsetenv("QNTDEVICE");
        mkdir((home_ + "/run").c_str(), 0700);
        lockfile_set_dir(home_.c_str());
        if (o.file_size_limit) {
            const rlimit limit{o.file_size_limit, o.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (o.built_binary) {
            lockfile_set_dir(nullptr);
            std::vector<char*> argv{const_cast<char*>("./qnt")};
            for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        g_in_loop = o.in_loop;
        qAddPreRoutine(install_watch);
        std::vector<std::string> words = {"qnt"};
        words.insert(words.end(), o.args.begin(), o.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        _exit(app_main(static_cast<int>(words.size()), argv.data()));
    }

    std::string home_;
    pid_t pid_ = -1;
    int report_ = -1;
    std::string buffered_;
};

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

long file_size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool wait_for(const std::function<bool()>& cond, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(20000);
    }
    return true;
}

// Reads the line until it has given text, or the time is up; everything read.
std::string read_until(int fd, const std::string& text, int timeout_ms) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        got += pty_drain(fd, 50);
    return got;
}

const std::string kCancel(10, '\x18');

class Ending : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        home_ = std::make_unique<TempDir>(false);
        lockfile_set_dir(home_->path().c_str());
    }
    void TearDown() override { core_reset(); }

    std::string home() const { return home_->path(); }
    std::string lock_of(const std::string& device) const { return lockfile_path(device.c_str()); }
    // Starts the program with a start-up script that receives with YModem, and waits for the
    // receiver's first request on the line.
    void start_ymodem_receive(Pty& line, Program& qnt) {
        ASSERT_TRUE(line.open());
        mkdir(home_->file("SCRIPT").c_str(), 0755);
        write_file(home_->file("SCRIPT/Startup"), "download y DOWNLOAD\n");
        ASSERT_TRUE(qnt.start(home(), {{line.slave_path}}));
        ASSERT_NE(read_until(line.master, "C", kStartMs).find('C'), std::string::npos)
            << "the receive did not start\n"
            << qnt.errors();
    }

    std::unique_ptr<TempDir> home_;
};

// ---- Transfers ------------------------------------------------------------------------------

// sz sends a file slowly; the request comes while data flows, or after sz has fallen silent.
// Either way the download gives way as to Cancel: the cancel reaches sz, the partial file
// stays, and the program ends in order.
TEST_F(Ending, SigtermDuringAZModemDownloadCancelsItAndEndsInOrder) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "the sender has fallen silent" : "data is flowing");
        TearDown();
        SetUp();
        Relay relay;
        RelayOptions ro;
        ro.peer_on_pipes = true;
        ro.bit_rate = 38400;  // about 100 s for the whole file
        ASSERT_TRUE(relay.start(ro));
        TempDir theirs(false);
        const std::string data = random_bytes(400000, 7);
        write_file(theirs.file("big.bin"), data);

        Program qnt;
        ASSERT_TRUE(qnt.start(home(), {{relay.program_path()}}));
        ASSERT_NE(qnt.wait_report("loop"), "") << qnt.errors();
        const std::string lock = lock_of(relay.program_path());
        ASSERT_TRUE(exists(lock));
        const pid_t sz =
            relay.spawn_peer({"sz", "-b", "-q", "big.bin"}, theirs.path(), theirs.file("peer.log"));
        ASSERT_GT(sz, 0);
        const std::string partial = home_->file("DOWNLOAD/big.bin");
        ASSERT_TRUE(wait_for([&] { return file_size_of(partial) >= 8192; }, 60000))
            << "the download did not get going";
        if (silent) kill(sz, SIGSTOP);

        qnt.signal(SIGTERM);
        EXPECT_EQ(qnt.wait_end(kEndMs), 0) << qnt.errors();
        EXPECT_FALSE(exists(lock)) << "the device is free again";
        const long kept = file_size_of(partial);
        EXPECT_GT(kept, 0) << "the partial file stays";
        EXPECT_LT(kept, static_cast<long>(data.size()));
        EXPECT_NE(qnt.errors().find("qnt: ended by SIGTERM\n"), std::string::npos);
        if (silent) kill(sz, SIGCONT);
        // Without the cancel, sz would go on sending (or waiting) far longer than this.
        EXPECT_NE(wait_for_exit(sz, kEndMs), -1) << "sz was told that the transfer is over";
    }
}

// The receiver asks for YModem's first block, and nothing comes.
TEST_F(Ending, SigtermWhileAYModemReceiveWaitsForItsFirstBlock) {
    Pty line;
    Program qnt;
    ASSERT_NO_FATAL_FAILURE(start_ymodem_receive(line, qnt));
    const std::string lock = lock_of(line.slave_path);
    ASSERT_TRUE(exists(lock));

    qnt.signal(SIGTERM);
    const std::string after = read_until(line.master, kCancel, kEndMs);
    EXPECT_EQ(qnt.wait_end(kEndMs), 0) << qnt.errors();
    EXPECT_NE(after.find(kCancel), std::string::npos) << "the cancel sequence went to the line";
    EXPECT_FALSE(exists(lock));
    EXPECT_NE(qnt.errors().find("qnt: ended by SIGTERM\n"), std::string::npos);
}

// A YModem batch that holds no file ends at once; then the dialog counts its ten seconds.
TEST_F(Ending, SigtermDuringTheEndWaitAfterATransfer) {
    Pty line;
    Program qnt;
    ASSERT_NO_FATAL_FAILURE(start_ymodem_receive(line, qnt));
    // Block 0 with an empty name ends the batch; 128 zero bytes have a CRC of 0.
    std::string end_of_batch("\x01\x00\xff", 3);
    end_of_batch.append(128 + 2, '\0');
    ASSERT_TRUE(pty_write_all(line.master, end_of_batch));
    ASSERT_NE(qnt.wait_report("endwait"), "") << qnt.errors();

    const auto asked = std::chrono::steady_clock::now();
    qnt.signal(SIGTERM);
    EXPECT_EQ(qnt.wait_end(kEndMs), 0) << qnt.errors();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took.count(), kEndDuringWaitMs) << "the end waited for the dialog's ten seconds";
    EXPECT_FALSE(exists(lock_of(line.slave_path)));
}

// ---- Start-up boxes -------------------------------------------------------------------------

// A box that nobody will answer closes when the request comes, and the program ends.
TEST_F(Ending, AnEndingSignalClosesTheStartUpBox) {
    Pty line;
    ASSERT_TRUE(line.open());
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* options_file;  // OPTIONS/STANDARD's content, nullptr for none
        const char* box;           // the start of the box's text
        int sig;
        const char* message;
        bool locks;
        int exit_code;  // a start without its device fails, however its box was closed
    };
    const Case cases[] = {
        {"a device that does not exist",
         {"/nonexistent/ttyQNT"},
         nullptr,
         "modal ",
         SIGINT,
         "qnt: ended by SIGINT\n",
         false,
         1},
        {"no device at all: the chooser",
         {},
         nullptr,
         "modal Open Device",
         SIGHUP,
         "qnt: ended by SIGHUP\n",
         false,
         2},
        {"an options file of the wrong size",
         {line.slave_path},
         "not an options file",
         "modal Can't use this opts file",
         SIGTERM,
         "qnt: ended by SIGTERM\n",
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        if (c.options_file) {
            mkdir(home_->file("OPTIONS").c_str(), 0755);
            write_file(home_->file("OPTIONS/STANDARD"), c.options_file);
        }
        Program qnt;
        ASSERT_TRUE(qnt.start(home(), {c.args}));
        ASSERT_NE(qnt.wait_report(c.box), "") << qnt.errors();
        if (c.locks) {
            EXPECT_TRUE(exists(lock_of(line.slave_path)));
        }
        qnt.signal(c.sig);
        EXPECT_EQ(qnt.wait_end(kEndMs), c.exit_code) << qnt.errors();
        EXPECT_NE(qnt.errors().find(c.message), std::string::npos) << qnt.errors();
        EXPECT_FALSE(exists(lock_of(line.slave_path)));
        pty_drain(line.master, 10);
    }
}

// The desktop entry starts qnt without a device: the built program looks for the devices and
// waits in its chooser instead of ending; an ending request closes the chooser, and the start
// ends as one without a device does.
TEST_F(Ending, TheDesktopEntryStartsTheChooser) {
    if (access("./qnt", X_OK) != 0) GTEST_SKIP() << "qnt is not built";
    const std::string entry = read_file(std::string(QNT_SOURCE_DIR) + "/packaging/qnt.desktop");
    ASSERT_NE(entry.find("\nExec=qnt\n"), std::string::npos) << "started without a device";
    FakeSysfs tree;
    tree.tty("ttyUSB0", "ftdi_sio");
    // The chooser's scan of the tree is what the test sees of it from outside.
    const int scans = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(scans, 0);
    ASSERT_GE(inotify_add_watch(scans, tree.root.file("sys/class/tty").c_str(), IN_OPEN), 0);
    Program qnt;
    ChildOptions o;
    o.built_binary = true;
    ASSERT_TRUE(qnt.start(home(), o));
    pollfd p{scans, POLLIN, 0};
    const int seen = poll(&p, 1, kStartMs);
    close(scans);
    ASSERT_EQ(seen, 1) << "no look for devices\n" << qnt.errors();
    qnt.signal(SIGTERM);
    EXPECT_EQ(qnt.wait_end(kEndMs), 2) << qnt.errors();
    EXPECT_NE(qnt.errors().find("qnt: no device was chosen\n"), std::string::npos) << qnt.errors();
}

// ---- Limits ----------------------------------------------------------------------------------

// The log reaches the file-size limit the program was started under (as prlimit --fsize
// starts it): the write fails as on a full disk, so the log closes and says why, the program
// goes on answering the line, and it ends in order.
TEST_F(Ending, AFileSizeLimitClosesTheLogInsteadOfEndingTheProgram) {
    constexpr rlim_t kLimit = 32768;  // above every file that start-up writes
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "the built qnt" : "the program in a child, its info line watched");
        if (binary && access("./qnt", X_OK) != 0) continue;
        TearDown();
        SetUp();
        Pty line;
        ASSERT_TRUE(line.open());
        Program qnt;
        ChildOptions o{{line.slave_path}};
        o.file_size_limit = kLimit;
        o.built_binary = binary;
        ASSERT_TRUE(qnt.start(home(), o));
        // The modem initialisation is the last thing start-up sends before the loop runs.
        ASSERT_NE(read_until(line.master, "ATZ\r", kStartMs).find("ATZ\r"), std::string::npos)
            << qnt.errors();
        if (binary) lockfile_set_dir(nullptr);  // the program's own lock directory
        const std::string lock = lock_of(line.slave_path);
        if (!lock.empty()) {
            EXPECT_TRUE(exists(lock));
        }

        std::string text;
        for (int i = 0; text.size() < 2 * kLimit; i++)
            text += "line " + std::to_string(i) + " of the text that fills the log\r\n";
        // The cursor report comes back only from a program that read all the text before it.
        ASSERT_TRUE(pty_write_all(line.master, text + "\x1b[6n"));
        EXPECT_NE(read_until(line.master, "R", kStartMs).find('R'), std::string::npos)
            << "no answer after the log reached the limit\n"
            << qnt.errors();
        if (!binary) {
            const std::string notice = qnt.wait_report("info Capture now closed");
            EXPECT_NE(notice.find("(File too large)"), std::string::npos) << notice << qnt.errors();
        }
        qnt.signal(SIGTERM);
        EXPECT_EQ(qnt.wait_end(kEndMs), 0) << "not ended in order\n" << qnt.errors();
        if (!lock.empty()) {
            EXPECT_FALSE(exists(lock)) << "the device is free again";
        }
        long log_size = -1;
        for (const auto& e : std::filesystem::directory_iterator(home_->file("LOG")))
            if (e.path().filename() != "STANDARD.LOG") log_size = file_size_of(e.path());
        EXPECT_EQ(log_size, static_cast<long>(kLimit)) << "the log keeps what fitted";
    }
}

// ---- Other ways the loop could end ----------------------------------------------------------

// Events that must not end the program: it is still running two seconds later.
TEST_F(Ending, WhatIsNoReasonToEndLeavesTheProgramRunning) {
    struct Case {
        const char* why;
        void (*in_loop)();      // in the child, once its loop runs
        bool hang_up_the_line;  // the far end of the line goes away (modem switched off)
    };
    const Case cases[] = {
        {"the help window closes while the frame is hidden",
         [] {
             qt_shell.frame->hide();
             help_show_panel(kHelpGeneral);
             QTimer::singleShot(300, [] {
                 if (qt_shell.help) qt_shell.help->close();
             });
         },
         false},
        {"the line hangs up", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Pty line;
        ASSERT_TRUE(line.open());
        Program qnt;
        ChildOptions o{{line.slave_path}};
        void (*act)() = c.in_loop;
        o.in_loop = [act] {
            act();
            QTimer::singleShot(2000, [] { report("alive"); });
        };
        ASSERT_TRUE(qnt.start(home(), o));
        ASSERT_NE(qnt.wait_report("loop"), "") << qnt.errors();
        if (c.hang_up_the_line) line.close();
        EXPECT_NE(qnt.wait_report("alive"), "") << "the program ended by itself\n" << qnt.errors();
        qnt.signal(SIGTERM);
        EXPECT_EQ(qnt.wait_end(kEndMs), 0) << qnt.errors();
    }
}

// A session that ends asks the application to quit: the program ends in order, without the
// Exit questions, and says why.
TEST_F(Ending, TheWindowSystemsQuitEndsInOrderAndSaysWhy) {
    Pty line;
    ASSERT_TRUE(line.open());
    mkdir(home_->file("OPTIONS").c_str(), 0755);
    Program qnt;
    ChildOptions o{{line.slave_path}};
    o.in_loop = [] { QCoreApplication::quit(); };
    ASSERT_TRUE(qnt.start(home(), o));
    EXPECT_EQ(qnt.wait_end(kEndMs), 0) << qnt.errors();
    EXPECT_NE(qnt.errors().find("qnt: ended by the window system's quit request\n"),
              std::string::npos)
        << qnt.errors();
    EXPECT_EQ(qnt.wait_report("modal "), "") << "nothing was asked";
    EXPECT_TRUE(exists(home_->file("config/qnt/profile.ini"))) << "the window position was kept";
    EXPECT_FALSE(exists(lock_of(line.slave_path)));
}

// The display goes away: the window system ends the process itself, but the device's lock
// must not outlive it.
TEST_F(Ending, ALostDisplayStillReleasesTheDevice) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t xvfb = fork();
    ASSERT_GE(xvfb, 0);
    if (xvfb == 0) {
        dup2(fds[1], 3);
        close_range(4, ~0U, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    for (char ch; number.find('\n') == std::string::npos && read(fds[0], &ch, 1) == 1;)
        number += ch;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    number.pop_back();

    Pty line;
    ASSERT_TRUE(line.open());
    Program qnt;
    ChildOptions o{{line.slave_path}, "xcb", ":" + number};
    ASSERT_TRUE(qnt.start(home(), o));
    const bool started = qnt.wait_report("loop") != "";
    const bool locked = exists(lock_of(line.slave_path));
    kill(xvfb, SIGKILL);
    waitpid(xvfb, nullptr, 0);
    ASSERT_TRUE(started) << qnt.errors();
    ASSERT_TRUE(locked);
    EXPECT_NE(qnt.wait_end(kEndMs), -1) << "the program did not notice";
    EXPECT_FALSE(exists(lock_of(line.slave_path))) << qnt.errors();
    EXPECT_NE(qnt.errors().find("qnt: ended without its end sequence"), std::string::npos)
        << qnt.errors();
}

}  // namespace
