// Transfer file routines and queues against real listener sockets in a private runtime
// directory: element order and data, append and upload, two listeners, program starts, errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "extensions/queue.h"
#include "extensions/tap.h"
#include "include/tap_queue.h"
#include "platform/program.h"
#include "platform/ui_script.h"
#include "settings/settings.h"
#include "tests/support/child.h"
#include "tests/support/core_reset.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/tempdir.h"

namespace {

struct Element {
    int code;
    int length;
    std::string data;
    // The inode tells whether two elements came from the same block even after their descriptors
    // are gone.
    ino_t inode;  // of the element's memfd, 0 when it had none
};

// Takes the next connection of a listener and reads it to its end.
std::vector<Element> collect(int listener) {
    std::vector<Element> got;
    // A failed accept gives an empty list, which the callers notice when they compare the codes.
    // The tests close the transfer first, so the connection has an end to reach.
    const int conn = queue_accept(listener);
    if (conn < 0) return got;
    QueueElement e;
    while (queue_receive(conn, &e) == 1) {
        struct stat st {};
        // The inode is read before queue_take_data gets the element, while the descriptor is still
        // known to be open.
        if (e.memfd >= 0) fstat(e.memfd, &st);
        std::vector<uint8_t> data;
        queue_take_data(&e, &data);
        got.push_back({e.code, e.length, std::string(data.begin(), data.end()),
                       e.memfd >= 0 ? st.st_ino : 0});
    }
    close(conn);
    return got;
}

// The codes seen in these tests: 8 greeting, 0 open for reading, 1 open for writing, 3 data
// written, 4 data read, 5 a single byte read, 6 seek, 7 close.
std::vector<int> codes(const std::vector<Element>& elements) {
    std::vector<int> c;
    for (const Element& e : elements) c.push_back(e.code);
    return c;
}

std::string name_data(const std::string& name) {
    // The NUL must be added as a counted character; appending the literal "\0" would add nothing,
    // as it ends right there.
    return name + std::string(1, '\0');
}

bool wait_for_file(const std::string& path, int timeout_ms = 20000) {
    // The file is polled every 20 ms, so the long default limit costs time only when the file does
    // not appear.
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// An attached program that only leaves a mark that it ran.
void write_program(const std::string& path, const std::string& marker) {
    write_file(path, "#!/bin/sh\necho started > '" + marker + "'\n");
    // Without the execute permission the script could not be started by its path. The marker is
    // put in single quotes inside the script, so its path must not contain one.
    chmod(path.c_str(), 0755);
}

std::string taplisten_path() {
    // readlink does not add a NUL, so the length it returns decides how much of the buffer is
    // used. A failure leaves an empty string.
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, n > 0 ? static_cast<size_t>(n) : 0);
    dir = dir.substr(0, dir.rfind('/'));
    // The tool is expected one directory above the test program: for a program in build/tests this
    // is build/tests/../taplisten.
    return dir + "/../taplisten";
}

class Tap : public ::testing::Test {
   protected:
    // Each test gets a runtime directory of its own, so its queues cannot meet those of a terminal
    // or listener running on the same machine.
    void SetUp() override {
        core_reset();
        runtime_ = work_.file("run");
        mkdir(runtime_.c_str(), 0700);
        // The value is copied because setenv may invalidate what getenv returned. A variable that
        // was empty is treated like an unset one and removed in TearDown.
        old_runtime_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        core_reset();
        // The hook is a global setting; left in place, it would create a queue in the middle of a
        // later test.
        ui_script_set_pump_hook(nullptr);
        // The queues go while XDG_RUNTIME_DIR still names the private directory, since the path of
        // a queue is built from it.
        for (auto& [letter, fd] : listeners_) queue_remove(letter, fd);
        if (old_runtime_.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    }
    // Records the descriptor so that TearDown removes the queue even when an ASSERT ends the test
    // early. Within the fixture this name hides the socket function listen.
    int listen(char letter) {
        const int fd = queue_create(letter);
        if (fd >= 0) listeners_.push_back({letter, fd});
        return fd;
    }

    TempDir work_{true};
    std::string runtime_;
    std::string old_runtime_;
    std::vector<std::pair<char, int>> listeners_;
};

// ---- Elements -------------------------------------------------------------------------------

TEST_F(Tap, DownloadDeliversGreetingOpenWritesAndClose) {
    const int a = listen('A');
    ASSERT_GE(a, 0);
    const std::string name = work_.file("PIC.GIF");
    TapFile* f = tap_open(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tap_write("GIF89a", 1, 6, f), 6u);
    // As with fwrite, the result counts items: two items of two bytes return 2, while the element
    // sent carries 4 bytes.
    EXPECT_EQ(tap_write("\x01\x02\x03\x04", 2, 2, f), 2u);
    EXPECT_EQ(tap_close(f), 0);
    EXPECT_EQ(read_file(name), std::string("GIF89a\x01\x02\x03\x04"));

    const std::vector<Element> got = collect(a);
    ASSERT_EQ(codes(got), (std::vector<int>{8, 1, 3, 3, 7}));
    ASSERT_EQ(got[0].length, 44);
    TapGreeting g;
    // The size is checked before the copy, since a shorter greeting would make memcpy read past
    // the end of the data.
    ASSERT_EQ(got[0].data.size(), sizeof g);
    std::memcpy(&g, got[0].data.data(), sizeof g);
    // The window field carries the process id of the sender.
    EXPECT_EQ(g.window, getpid());
    EXPECT_STREQ(g.product, "Quennet ");
    EXPECT_STREQ(g.version, "0.99");
    EXPECT_EQ(got[1].data, name_data(name));
    EXPECT_EQ(got[1].length, static_cast<int>(name.size()) + 1) << "the length counts the NUL";
    EXPECT_EQ(got[2].data, "GIF89a");
    EXPECT_EQ(got[3].data, "\x01\x02\x03\x04");
    EXPECT_EQ(got[3].length, 4);
    EXPECT_EQ(got[4].length, 0);
    EXPECT_EQ(got[4].inode, 0u) << "a close carries no block";
}

TEST_F(Tap, AppendSendsTheExistingContentFirst) {
    const int a = listen('A');
    ASSERT_GE(a, 0);
    const std::string name = work_.file("part.zip");
    write_file(name, "already here");
    TapFile* f = tap_open(name.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    tap_write("+more", 1, 5, f);
    // The 12 bytes already in the file and the 5 appended ones put the end at 17. The seek element
    // carries this result and not the offset 0 that was asked for.
    EXPECT_EQ(tap_seek(f, 0, SEEK_END), 0);
    EXPECT_EQ(tap_tell(f), 17);
    EXPECT_EQ(tap_close(f), 0);
    EXPECT_EQ(read_file(name), "already here+more");
    const std::vector<Element> got = collect(a);
    // The first write element holds the old content, so a listener that joins at an append still
    // gets the file from its beginning.
    ASSERT_EQ(codes(got), (std::vector<int>{8, 1, 3, 3, 6, 7}));
    EXPECT_EQ(got[2].data, "already here");
    EXPECT_EQ(got[3].data, "+more");
    EXPECT_EQ(got[4].length, 17) << "the seek element holds the position reached";
}

TEST_F(Tap, UploadDeliversOpenThenTheBytesRead) {
    const int a = listen('A');
    ASSERT_GE(a, 0);
    const std::string name = work_.file("send.txt");
    write_file(name, "hello");
    TapFile* f = tap_open(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[8];
    EXPECT_EQ(tap_read(buf, 1, 3, f), 3u);
    EXPECT_EQ(tap_getc(f), 'l');
    EXPECT_EQ(tap_getc(f), 'o');
    // The five bytes are used up by now. Reaching the end returns EOF and, as the codes below
    // show, sends no element.
    EXPECT_EQ(tap_getc(f), EOF);
    EXPECT_EQ(tap_seek(f, 1, SEEK_SET), 0);
    // Eight bytes are asked for, but from position 1 there are four left; the element carries
    // those four.
    EXPECT_EQ(tap_read(buf, 1, 8, f), 4u);
    EXPECT_EQ(tap_close(f), 0);
    const std::vector<Element> got = collect(a);
    // In order: greeting, open, the block "hel", two single bytes, the seek, the block "ello" and
    // the close.
    ASSERT_EQ(codes(got), (std::vector<int>{8, 0, 4, 5, 5, 6, 4, 7}))
        << "no byte element at the end of the file";
    EXPECT_EQ(got[1].data, name_data(name));
    EXPECT_EQ(got[2].data, "hel");
    EXPECT_EQ(got[3].data, "l");
    EXPECT_EQ(got[4].data, "o");
    EXPECT_EQ(got[5].length, 1);
    EXPECT_EQ(got[6].data, "ello");
}

TEST_F(Tap, TwoListenersEachGetEveryElementInABlockOfTheirOwn) {
    const int a = listen('A');
    const int c = listen('C');
    ASSERT_GE(a, 0);
    ASSERT_GE(c, 0);
    TapFile* f = tap_open(work_.file("x.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    tap_write("data", 1, 4, f);
    tap_close(f);
    const std::vector<Element> at_a = collect(a);
    const std::vector<Element> at_c = collect(c);
    ASSERT_EQ(codes(at_a), (std::vector<int>{8, 1, 3, 7}));
    ASSERT_EQ(codes(at_c), codes(at_a));
    for (size_t i = 0; i < at_a.size(); i++) {
        EXPECT_EQ(at_a[i].data, at_c[i].data) << i;
        // A close has no block and its inode is 0 on both sides, so comparing it would fail for no
        // reason. For the others a separate block means that one listener cannot disturb the data
        // of the other.
        if (at_a[i].inode) {
            EXPECT_NE(at_a[i].inode, at_c[i].inode) << "shared block " << i;
        }
    }
}

TEST_F(Tap, FileThatCannotBeOpenedTellsNoQueue) {
    const int a = listen('A');
    ASSERT_GE(a, 0);
    EXPECT_EQ(tap_open(work_.file("missing/x.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(tap_open(work_.file("missing.txt").c_str(), "rb"), nullptr);
    // collect takes the first connection waiting. Had one of the failed opens reached the queue,
    // its elements would be found here instead of those of y.txt.
    TapFile* f = tap_open(work_.file("y.txt").c_str(), "wb");
    tap_close(f);
    EXPECT_EQ(codes(collect(a)), (std::vector<int>{8, 1, 7})) << "only the file that opened";
}

// Writing never goes through a link at the name, a name that must be new is created
// exclusively, and only regular files and character devices are written. Each open runs in a
// child, so that one caught on a FIFO fails instead of hanging.
TEST_F(Tap, WritingNeverGoesThroughALink) {
    TempDir elsewhere{false};
    const std::string target = elsewhere.file("target");
    const std::string name = work_.file("in.bin");
    // What stands at the name before the open. The dangling link points to a file that must not
    // come into being.
    enum Obstacle { kLink, kDanglingLink, kFile, kFifo, kNothing };
    struct Row {
        Obstacle obstacle;
        const char* mode;
        bool opens;
        const char* after;  // what the name is then: "file" (content "new"), "link" or "fifo"
        const char* reason;
    };
    const Row table[] = {
        {kLink, "wb", true, "file", "overwriting replaces the link, not its target"},
        {kDanglingLink, "wb", true, "file", "nor creates the target of a dangling one"},
        {kLink, "ab", false, "link", "appending refuses a link"},
        {kDanglingLink, "ab", false, "link", "also a dangling one"},
        {kLink, "wbx", false, "link", "a link planted where a new file was to be"},
        {kDanglingLink, "abx", false, "link", "the same when appending to a new file"},
        {kFile, "wbx", false, "file", "a file created since the check is not truncated"},
        {kFifo, "wb", false, "fifo", "a FIFO would block the open or the writes"},
        {kFifo, "ab", false, "fifo", "also when appending"},
        {kNothing, "wbx", true, "file", "a new name is created"},
        {kNothing, "abx", true, "file", "also for appending"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        // Written anew for each row, so damage done by one row is not reported again by the next.
        write_file(target, "target");
        switch (row.obstacle) {
            case kLink:
                ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
                break;
            case kDanglingLink:
                ASSERT_EQ(symlink(elsewhere.file("none").c_str(), name.c_str()), 0);
                break;
            case kFile:
                // The file already holds the text that a successful write would leave. As this row
                // must be refused, finding "new" afterwards proves that the refused open did not
                // empty it.
                write_file(name, "new");
                break;
            case kFifo:
                ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
                break;
            case kNothing:
                break;
        }
        const std::string mode = row.mode;
        const std::string opened = run_in_child([&] {
            TapFile* f = tap_open(name.c_str(), mode.c_str());
            if (!f) return std::string("refused");
            // The child also writes and closes, so "opened" means that the data went through and
            // not merely that the open succeeded.
            tap_write("new", 1, 3, f);
            return std::string(tap_close(f) == 0 ? "opened" : "failed");
        });
        EXPECT_EQ(opened, row.opens ? "opened" : "refused");
        struct stat st {};
        // lstat looks at the name itself; stat would follow a link and report its target.
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        const std::string after = S_ISLNK(st.st_mode)    ? "link"
                                  : S_ISFIFO(st.st_mode) ? "fifo"
                                  : S_ISREG(st.st_mode)  ? "file"
                                                         : "other";
        EXPECT_EQ(after, row.after);
        if (after == "file") {
            EXPECT_EQ(read_file(name), "new");
        }
        EXPECT_EQ(read_file(target), "target");
        // Holds for each row, as none of them may create the file the dangling link points to.
        EXPECT_NE(access(elsewhere.file("none").c_str(), F_OK), 0);
        // The name must be free again, because symlink and mkfifo fail when it exists.
        ASSERT_EQ(unlink(name.c_str()), 0);
    }
}

// ---- Failed writes --------------------------------------------------------------------------

TEST_F(Tap, FailedWritesAreReported) {
    TapFile* good = tap_open(work_.file("ok.bin").c_str(), "wb");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(tap_write("abc", 1, 3, good), 3u);
    EXPECT_FALSE(tap_error(good));
    EXPECT_EQ(tap_close(good), 0);

    // A small write sits in the buffer: the final flush fails.
    TapFile* full = tap_open("/dev/full", "wb");
    // /dev/full is a character device, so it may be opened for writing, and each write that
    // reaches it fails for lack of space.
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(tap_write("abc", 1, 3, full), 3u);
    EXPECT_EQ(tap_close(full), -1);

    // A large one fails at once and stays reported.
    full = tap_open("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // 64 KB is more than the stream holds back, so the device is reached during the write itself
    // and not first at the close.
    const std::string block(65536, 'x');
    EXPECT_LT(tap_write(block.data(), 1, block.size(), full), block.size());
    EXPECT_TRUE(tap_error(full));
    EXPECT_EQ(tap_close(full), -1);
}

// ---- Attached programs ----------------------------------------------------------------------

TEST_F(Tap, StartsTheProgramOfTheExtensionWhenNoQueueIsThere) {
    settings.start_taps = 1;
    // No listener exists in this test, so the open looks for a program. The name's extension is
    // put in capitals: pic.gif leads to TAP_GIF.
    write_program(work_.file("TAP_GIF"), work_.file("ran_gif"));
    TapFile* f = tap_open(work_.file("pic.gif").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    tap_close(f);
    // The program runs beside the test, so its marker may appear well after the file was closed.
    EXPECT_TRUE(wait_for_file(work_.file("ran_gif"))) << "TAP_GIF of the working directory";

    write_program(work_.file("TAP_ALL"), work_.file("ran_all"));
    f = tap_open(work_.file("image.png").c_str(), "wb");
    tap_close(f);
    EXPECT_TRUE(wait_for_file(work_.file("ran_all"))) << "no TAP_PNG: TAP_ALL";
}

// Which programs a step started, in the order they ran. Every program started meanwhile holds
// the write end of a pipe, as it holds any descriptor not marked close-on-exec, and writes its
// name into it; the end of file says that all of them have ended, so what is missing from the
// record never ran (no waiting on a clock).
class StartedPrograms {
   public:
    StartedPrograms() {
        int fds[2];
        if (pipe(fds) != 0) return;
        read_ = fds[0];
        write_ = fcntl(fds[1], F_DUPFD, 100);  // above anything the test has open
        close(fds[1]);
    }
    ~StartedPrograms() {
        if (write_ >= 0) close(write_);
        if (read_ >= 0) close(read_);
    }
    // An attached program that only says that it ran.
    void write_program(const std::string& path, const std::string& name) const {
        write_file(path, "#!/bin/sh\necho " + name + " >/dev/fd/" + std::to_string(write_) + "\n");
        chmod(path.c_str(), 0755);
    }
    // Closes our end and reads until the last program has ended.
    std::string ran() {
        close(write_);
        write_ = -1;
        std::string got;
        char b[256];
        for (;;) {
            pollfd p{read_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) return got + "(still running)";
            const ssize_t n = read(read_, b, sizeof b);
            if (n <= 0) return got;
            got.append(b, static_cast<size_t>(n));
        }
    }

   private:
    int read_ = -1, write_ = -1;
};

TEST_F(Tap, NamesThatStartNoProgram) {
    struct Case {
        const char* name;
        const char* why;
    };
    const Case cases[] = {
        {"README", "no extension"},
        {"dir.d/file", "the dot is in a directory's name"},
    };
    settings.start_taps = 1;
    mkdir(work_.file("dir.d").c_str(), 0700);
    {
        StartedPrograms started;
        started.write_program(work_.file("TAP_ALL"), "TAP_ALL");
        started.write_program(work_.file("TAP_D"), "TAP_D");
        started.write_program(work_.file("TAP_GIF"), "TAP_GIF");
        for (const Case& c : cases) {
            TapFile* f = tap_open(work_.file(c.name).c_str(), "wb");
            ASSERT_NE(f, nullptr) << c.why;
            tap_close(f);
        }
        TapFile* f = tap_open(work_.file("pic.gif").c_str(), "wb");  // the one that starts
        tap_close(f);
        EXPECT_EQ(started.ran(), "TAP_GIF\n");
    }
    {
        // A name from the far side cannot add arguments through its extension either.
        StartedPrograms started;
        started.write_program(work_.file("TAP_ALL"), "TAP_ALL");
        started.write_program(work_.file("TAP_A"), "TAP_A");
        TapFile* f = tap_open(work_.file("x.a b").c_str(), "wb");
        tap_close(f);
        EXPECT_EQ(started.ran(), "TAP_ALL\n") << "an unusable extension gets TAP_ALL";
    }
    {
        StartedPrograms started;
        started.write_program(work_.file("TAP_ALL"), "TAP_ALL");
        started.write_program(work_.file("TAP_GIF"), "TAP_GIF");
        started.write_program(work_.file("TAP_EDIT"), "TAP_EDIT");
        settings.start_taps = 0;
        TapFile* f = tap_open(work_.file("pic.gif").c_str(), "wb");
        tap_close(f);
        ASSERT_EQ(start_program("TAP_EDIT", nullptr, "Editor", false), 1);  // as Edit File does
        EXPECT_EQ(started.ran(), "TAP_EDIT\n") << "start_taps off";
    }
}

// The started program's queue appears while the terminal waits for it.
int g_late_listener = -1;
void create_queue_late() {
    // Waiting for the second pump makes sure that the first search finds no queue. The test on the
    // descriptor keeps later calls from creating another one.
    if (g_late_listener < 0 && ui_script_pump_count() >= 2) g_late_listener = queue_create('A');
}

TEST_F(Tap, AStartedProgramGetsTheFileOnceItsQueueExists) {
    settings.start_taps = 1;
    // The script only leaves a marker and opens no queue; the pump hook plays that part of a real
    // program.
    write_program(work_.file("TAP_GIF"), work_.file("ran_gif"));
    g_late_listener = -1;
    ui_script_set_pump_hook(create_queue_late);
    TapFile* f = tap_open(work_.file("PIC.GIF").c_str(), "wb");
    ASSERT_GE(g_late_listener, 0) << "the queue appeared during the wait";
    // This queue was not created through listen, so it is entered by hand for TearDown to remove.
    listeners_.push_back({'A', g_late_listener});
    tap_write("GIF", 1, 3, f);
    tap_close(f);
    const std::vector<Element> got = collect(g_late_listener);
    // The greeting and the open arrive complete although the queue did not exist when tap_open was
    // called.
    EXPECT_EQ(codes(got), (std::vector<int>{8, 1, 3, 7}));
    EXPECT_TRUE(wait_for_file(work_.file("ran_gif")));
}

// ---- Queues ---------------------------------------------------------------------------------

TEST_F(Tap, QueueLettersAndTheirOwners) {
    const int a = listen('A');
    ASSERT_GE(a, 0);
    EXPECT_EQ(queue_create('A'), -1) << "a running program holds A";
    char letter = 0;
    const int next = queue_create_first(&letter);
    ASSERT_GE(next, 0);
    listeners_.push_back({letter, next});
    // With A taken, the search for a free letter gives B.
    EXPECT_EQ(letter, 'B');
    int owner = 0;
    const int conn = queue_connect('A', &owner);
    ASSERT_GE(conn, 0);
    // The queue belongs to this same process, so the owner reported is its own process id.
    EXPECT_EQ(owner, getpid());
    close(conn);
    // K is refused although nobody holds it.
    EXPECT_EQ(queue_create('K'), -1);
    EXPECT_EQ(queue_path('A'), runtime_ + "/qnt/TRANSFER.TAP.A");
    struct stat st;
    ASSERT_EQ(stat((runtime_ + "/qnt").c_str(), &st), 0);
    // The mask leaves out the file type bits. The directory was made by the queue code and must
    // give access to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Tap, SocketOfAProgramThatIsGoneIsTakenOver) {
    const int gone = queue_create('E');
    ASSERT_GE(gone, 0);
    close(gone);  // ended without removing its socket file
    int owner = 0;
    // The socket file is still there but nobody listens on it, so the connection fails and the
    // letter counts as free for the next program.
    EXPECT_EQ(queue_connect('E', &owner), -1);
    const int fresh = listen('E');
    EXPECT_GE(fresh, 0);
}

TEST_F(Tap, ADirectoryOpenToOthersIsNotUsed) {
    mkdir((runtime_ + "/qnt").c_str(), 0755);
    // mkdir applies the umask, which could take away the very permissions this test needs; chmod
    // sets them exactly.
    chmod((runtime_ + "/qnt").c_str(), 0755);
    // An empty path means that there is no usable directory, and creating a queue fails as a
    // result.
    EXPECT_EQ(queue_dir(), "");
    EXPECT_EQ(queue_create('A'), -1);
    TapFile* f = tap_open(work_.file("still.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr) << "the transfer goes on without queues";
    EXPECT_EQ(tap_write("x", 1, 1, f), 1u);
    EXPECT_EQ(tap_close(f), 0);
}

// ---- The listener tool ----------------------------------------------------------------------

TEST_F(Tap, ListenerToolPrintsEveryElement) {
    ChildProcess tool;
    // With --once the tool ends after one connection, which is what ends the reading loop below.
    ASSERT_TRUE(tool.start({taplisten_path(), "-q", "D", "--once"}));
    // Waiting for this line makes sure the queue exists before tap_open looks for it.
    const std::string ready = tool.first_line();
    ASSERT_EQ(ready, "queue D " + runtime_ + "/qnt/TRANSFER.TAP.D");
    const std::string name = work_.file("note.txt");
    TapFile* f = tap_open(name.c_str(), "wb");
    tap_write("hello", 1, 5, f);
    tap_close(f);
    std::string out;
    // The loop stops at the first empty line, which is also what the end of the tool's output
    // gives.
    for (std::string line; !(line = tool.first_line()).empty();) out += line + "\n";
    EXPECT_EQ(out, "8 greeting pid=" + std::to_string(getpid()) +
                       " product=\"Quennet \" version=\"0.99\"\n"
                       "1 open-write \"" +
                       name +
                       "\"\n"
                       "3 write 5 bytes\n"
                       "7 close\n"
                       "end of connection\n");
}

}  // namespace
