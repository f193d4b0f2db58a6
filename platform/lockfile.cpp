// UUCP lock files in the traditional form: the owner's PID as a 10-character decimal line,
// created under a temporary name and linked into place so it never appears half written.
#include "platform/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct LockState {
    std::string dir;  // empty: the default
};

LockState g_lock;

bool dir_usable(const char* dir) {
    struct stat st {};
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK) == 0;
}

bool process_alive(int pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

void lockfile_reset() {
    g_lock = LockState{};
}

void lockfile_set_dir(const char* dir) {
    g_lock.dir = dir ? dir : "";
}

std::string lockfile_dir() {
    if (!g_lock.dir.empty()) return dir_usable(g_lock.dir.c_str()) ? g_lock.dir : "";
    for (const char* d : {"/run/lock", "/var/lock"})
        if (dir_usable(d)) return d;
    return "";
}

std::string lockfile_path(const char* device) {
    const std::string dir = lockfile_dir();
    if (dir.empty() || !device || !*device) return "";
    // Lock the device itself, so that two names of one device (a by-id link) share one lock.
    char real[PATH_MAX];
    const char* path = ::realpath(device, real) ? real : device;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (!*base) return "";
    return dir + "/LCK.." + base;
}

namespace {

enum class LockKind { kAbsent, kRegular, kForeign };

// What stands at the lock's name, and the PID a regular lock file names (0 when none). A FIFO
// planted there must not hang us and a link must not send us elsewhere: the open neither blocks
// nor follows the name, and only a regular file counts as a lock we can read.
LockKind inspect_lock(const std::string& lock_path, int* pid) {
    *pid = 0;
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? LockKind::kAbsent : LockKind::kForeign;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LockKind::kForeign;
    }
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n > 0) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0 && value <= INT_MAX) *pid = static_cast<int>(value);
    }
    return LockKind::kRegular;
}

}  // namespace

int lockfile_read_pid(const std::string& lock_path) {
    int pid = 0;
    inspect_lock(lock_path, &pid);
    return pid;
}

int lockfile_acquire(const char* device, std::string* lock_path, int* owner_pid,
                     std::string* reason) {
    lock_path->clear();
    *owner_pid = 0;
    if (reason) reason->clear();
    const std::string path = lockfile_path(device);
    if (path.empty()) return 0;

    // Write the complete lock under a private name first; link() then publishes it atomically
    // and fails when a lock is already there. The private name is created exclusively under a
    // random suffix, so nothing planted in the shared directory can redirect the write.
    const std::string dir = path.substr(0, path.rfind('/'));
    std::string temp = dir + "/LTMP." + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return 0;  // locking is a courtesy to other programs, not a condition
    char line[16];
    const int len = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(::getpid()));
    const bool wrote = ::write(fd, line, static_cast<size_t>(len)) == len;
    ::fchmod(fd, 0644);  // readable by every other program, whatever our umask
    ::close(fd);
    if (!wrote) {
        ::unlink(temp.c_str());
        return 0;
    }

    int rc = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (::link(temp.c_str(), path.c_str()) == 0) {
            rc = 0;
            *lock_path = path;
            break;
        }
        if (errno != EEXIST) {
            rc = 0;  // no lock can be made here; go on without one
            break;
        }
        int pid = 0;
        const LockKind kind = inspect_lock(path, &pid);
        if (kind == LockKind::kForeign) {
            // Not a lock any serial program writes: we cannot tell who holds the device, and
            // it is not ours to remove.
            if (reason)
                *reason = "device busy: locked by an unknown program (" + path +
                          " is not a regular file)";
            rc = EBUSY;
            break;
        }
        if (kind == LockKind::kRegular && pid > 0 && process_alive(pid)) {
            *owner_pid = pid;
            rc = EBUSY;
            break;
        }
        // Its process is gone (or it names none): the lock is stale. unlink() removes the name
        // itself, whatever took its place meanwhile.
        ::unlink(path.c_str());
        rc = EBUSY;
    }
    ::unlink(temp.c_str());
    return rc;
}

void lockfile_release(const std::string& lock_path) {
    if (lock_path.empty()) return;
    if (lockfile_read_pid(lock_path) == static_cast<int>(::getpid())) ::unlink(lock_path.c_str());
}
