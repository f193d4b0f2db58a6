// UUCP lock files in a test directory: the PID line, release, live and stale owners, one lock
// for two names of one device, going on without a lock directory, and whatever else others
// plant at the lock's name.
#include "platform/lockfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/child.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

std::string pid_line(int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    return text;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

class LockFile : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        lockfile_set_dir(locks.path().c_str());
        write_file(devices.file("ttyT0"), "");
        device = devices.file("ttyT0");
        lock = locks.file("LCK..ttyT0");
    }
    void TearDown() override { core_reset(); }
    TempDir locks{false};
    TempDir devices{false};
    std::string device, lock;
};

TEST_F(LockFile, TakenWithOurPidAndRemovedOnRelease) {
    std::string path;
    int owner = -1;
    ASSERT_EQ(lockfile_acquire(device.c_str(), &path, &owner), 0);
    EXPECT_EQ(path, lock);
    EXPECT_EQ(owner, 0);
    EXPECT_EQ(read_file(lock), pid_line(getpid()));

    // Taking it again, under the same or another name of the same device, is refused.
    const std::string alias = devices.file("by-id-link");
    ASSERT_EQ(symlink(device.c_str(), alias.c_str()), 0);
    std::string again;
    EXPECT_EQ(lockfile_acquire(alias.c_str(), &again, &owner), EBUSY);
    EXPECT_EQ(owner, getpid());
    EXPECT_EQ(again, "");

    lockfile_release(path);
    EXPECT_FALSE(exists(lock));
}

TEST_F(LockFile, ReleaseLeavesALockThatIsNoLongerOurs) {
    std::string path;
    int owner = 0;
    ASSERT_EQ(lockfile_acquire(device.c_str(), &path, &owner), 0);
    write_file(lock, pid_line(1));
    lockfile_release(path);
    EXPECT_TRUE(exists(lock));
}

TEST_F(LockFile, LiveOwnerRefuses) {
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    write_file(lock, pid_line(child));
    std::string path;
    int owner = 0;
    EXPECT_EQ(lockfile_acquire(device.c_str(), &path, &owner), EBUSY);
    EXPECT_EQ(owner, child);
    EXPECT_EQ(read_file(lock), pid_line(child)) << "a live owner's lock stays";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    // Now its process is gone and the same lock is stale.
    EXPECT_EQ(lockfile_acquire(device.c_str(), &path, &owner), 0);
    EXPECT_EQ(read_file(lock), pid_line(getpid()));
}

TEST_F(LockFile, StaleLocksAreTakenOver) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    struct Case {
        std::string content;
        const char* why;
    } cases[] = {
        {pid_line(gone), "its process has ended"},
        {"garbage\n", "it names no process"},
        {"", "it is empty"},
    };
    for (const auto& c : cases) {
        write_file(lock, c.content);
        std::string path;
        int owner = 0;
        EXPECT_EQ(lockfile_acquire(device.c_str(), &path, &owner), 0) << c.why;
        EXPECT_EQ(read_file(lock), pid_line(getpid())) << c.why;
        lockfile_release(path);
    }
}

TEST_F(LockFile, NoLockDirectoryIsNoFailure) {
    lockfile_set_dir("/nonexistent/lock");
    EXPECT_EQ(lockfile_dir(), "");
    std::string path = "x";
    int owner = 0;
    EXPECT_EQ(lockfile_acquire(device.c_str(), &path, &owner), 0);
    EXPECT_EQ(path, "");
    lockfile_release(path);
}

// Takes the lock in a child process, so that an open caught on a FIFO fails the test instead
// of hanging it: "rc owner reason", or "" when the child did not answer.
std::string acquire_in_child(const std::string& device) {
    return run_in_child([&device] {
        std::string path, reason;
        int owner = -1;
        const int rc = lockfile_acquire(device.c_str(), &path, &owner, &reason);
        return std::to_string(rc) + " " + std::to_string(owner) + " " + reason;
    });
}

// Anything but a regular file at the lock's name (the lock directory is writable by every
// user) means an unknown holder: refused at once, with the reason, and left as it is.
TEST_F(LockFile, WhatIsNoRegularFileIsHeldByAnUnknownProgram) {
    TempDir elsewhere{false};
    const std::string victim = elsewhere.file("victim");
    write_file(victim, "         1\n");  // names a live process: a followed link would say so
    const std::string refused =
        "16 0 device busy: locked by an unknown program (" + lock + " is not a regular file)";
    struct Case {
        std::function<int()> plant;
        const char* why;
    } cases[] = {
        {[&] { return mkfifo(lock.c_str(), 0666); }, "a FIFO would hang the open"},
        {[&] { return symlink(victim.c_str(), lock.c_str()); }, "a link is never followed"},
        {[&] { return symlink(elsewhere.file("none").c_str(), lock.c_str()); },
         "nor a dangling one"},
        {[&] { return mkdir(lock.c_str(), 0755); }, "a directory cannot be read as a lock"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.plant(), 0) << c.why;
        struct stat before {};
        ASSERT_EQ(lstat(lock.c_str(), &before), 0);
        EXPECT_EQ(acquire_in_child(device), refused) << c.why;
        struct stat after {};
        EXPECT_EQ(lstat(lock.c_str(), &after), 0) << c.why << ": left in place";
        EXPECT_EQ(after.st_ino, before.st_ino) << c.why;
        EXPECT_EQ(lockfile_read_pid(lock), 0) << c.why;
        ASSERT_EQ(remove(lock.c_str()), 0);
    }
    EXPECT_EQ(read_file(victim), "         1\n");
    EXPECT_FALSE(exists(elsewhere.file("none")));
}

// The lock is written under a private name first; one planted at the name an older scheme would
// pick (our PID) must not lead the write to another file.
TEST_F(LockFile, PlantedTemporaryNameIsNotWrittenThrough) {
    TempDir elsewhere{false};
    const std::string victim = elsewhere.file("victim");
    write_file(victim, "keep");
    const std::string planted = locks.file("LTMP." + std::to_string(getpid()));
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    std::string path;
    int owner = 0;
    ASSERT_EQ(lockfile_acquire(device.c_str(), &path, &owner), 0);
    EXPECT_EQ(read_file(lock), pid_line(getpid()));
    EXPECT_EQ(read_file(victim), "keep");
    lockfile_release(path);
}

}  // namespace
