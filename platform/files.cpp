// Files with the four open modes: sharing is enforced among cooperating openers with flock()
// (exclusive for the read/write modes, shared for read-only), taken before any truncation.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/prompts.h"

// Callers rule out handles of 0 or less first, since handle 0 would map to descriptor -1.
static int fd_of(int handle) {
    return handle - 1;
}

// Checks what was opened, then tightens permissions, locks and truncates, in that order. Each
// failure after the open closes the descriptor, which also gives up a lock already taken, and
// returns 0.
static int open_with(const char* name, int mode, bool user_only) {
    if (mode < 1 || mode > 4) {
        beep(300, 1000);
        return 0;
    }
    if (!name || !*name) return 0;
    // Mode 2 gets no O_TRUNC here: truncating during the open would empty a file that another
    // opener still holds locked.
    int flags = mode == 3 ? O_RDONLY : O_RDWR | O_CREAT;
    if (user_only) flags |= O_NOFOLLOW;
    // Non-blocking open so that a FIFO chosen by mistake cannot hang the window thread.
    const int fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, user_only ? 0600 : 0644);
    if (fd < 0) return 0;
    struct stat st;
    // fstat looks at the descriptor rather than the name, so the checks apply to the very file
    // that was opened. Once the type is accepted, O_NONBLOCK is cleared again so that later reads
    // and writes block normally.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return 0;
    }
    const bool regular = S_ISREG(st.st_mode);
    // A file that was there before may be readable by others; it is not written so.
    if (user_only && regular && mode != 3 && (st.st_mode & 077) != 0 &&
        fchmod(fd, st.st_mode & 0700) != 0) {
        ::close(fd);
        return 0;
    }
    // LOCK_NB makes a conflicting lock fail the open at once instead of waiting for the holder.
    if (regular && flock(fd, (mode == 3 ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    if (mode == 2 && regular && ftruncate(fd, 0) != 0) {
        ::close(fd);
        return 0;
    }
    // This positions once and is not O_APPEND, so a later file_seek moves where writes land.
    if (mode == 4) lseek(fd, 0, SEEK_END);
    return fd + 1;
}

int file_open(const char* name, int mode) {
    return open_with(name, mode, false);
}

int file_open_private(const char* name, int mode) {
    return open_with(name, mode, true);
}

bool file_sync(int handle) {
    return handle > 0 && fsync(fd_of(handle)) == 0;
}

bool file_rename(const char* from, const char* to) {
    return from && to && ::rename(from, to) == 0;
}

bool file_remove(const char* name) {
    return name && ::unlink(name) == 0;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool file_exists(const char* name) {
    struct stat st;
    return name && *name && lstat(name, &st) == 0;
}

// For n = 70000 the pieces are 32767, 32767 and 4466. End of file and an error both just end the
// loop, so the caller sees only a smaller count.
long file_read(int handle, void* buffer, long n) {
    if (handle <= 0) return 0;
    long done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < n) {
        const long piece = n - done > 32767 ? 32767 : n - done;
        const ssize_t got = ::read(fd_of(handle), p + done, piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
        if (got < piece) break;
    }
    return done;
}

// A result below n is the only sign that not everything was written.
long file_write(int handle, const void* buffer, long n) {
    if (handle <= 0) return 0;
    long done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < n) {
        const long piece = n - done > 32767 ? 32767 : n - done;
        const ssize_t put = ::write(fd_of(handle), p + done, piece);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += put;
        if (put < piece) break;
    }
    return done;
}

long file_seek(int handle, long position, int origin) {
    int whence;
    switch (origin) {
        case -1:
            whence = SEEK_SET;
            break;
        case 0:
            whence = SEEK_CUR;
            break;
        case 1:
            whence = SEEK_END;
            break;
        default:
            beep(500, 1000);
            return -1;
    }
    if (handle <= 0) return -1;
    return static_cast<long>(lseek(fd_of(handle), position, whence));
}

void file_close(int handle) {
    if (handle > 0) ::close(fd_of(handle));
}

long file_size(int handle) {
    struct stat st;
    if (handle <= 0 || fstat(fd_of(handle), &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

// A file that another opener holds under a conflicting lock also counts as absent.
bool file_absent(const char* name, int how) {
    const int h = file_open(name, how == 4 ? 3 : 1);
    if (h == 0) return true;
    file_close(h);
    return false;
}

// malloc(0) may return null, so one byte is requested to keep null meaning failure.
void* mem_alloc(size_t n) {
    return std::malloc(n ? n : 1);
}

void mem_free(void* block, size_t n) {
    if (n > 0) std::free(block);
}
