// The transfer queues: a SOCK_SEQPACKET socket per letter in the user's runtime directory; each
// element is one datagram of two little-endian words plus, with data, a memfd given away.
#include "extensions/queue.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "include/tap_queue.h"
#include "platform/env.h"

namespace {

// A directory that exists (or is made), is not a link, is ours and is closed to others.
bool private_dir(const std::string& dir) {
    // An existing directory passes this step and is then judged by the checks below. They use
    // lstat, so a symbolic link counts as a link and fails S_ISDIR even when it points to a
    // directory.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The mask keeps the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and
    // is refused.
    return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool fill_address(char letter, sockaddr_un* addr) {
    const std::string path = queue_path(letter);
    // The path must fit with its terminating zero, which the copy below includes; a path exactly
    // as long as sun_path is refused, not cut short.
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool write_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was accepted until
        // nothing is left.
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The header, with the memfd (or none) as its one descriptor.
bool send_element(int fd, int32_t code, int32_t length, int memfd) {
    TapElementHeader header{code, length};
    iovec iov{&header, sizeof header};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // Without a memfd the control fields stay zero, and the receiver then reports memfd as -1.
    if (memfd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &memfd, sizeof(int));
    }
    for (;;) {
        // When the receiver's queue is full this fails with EAGAIN, which ends as false: the
        // element is dropped, not retried. A sequenced packet goes out whole, so there is no
        // remainder to send.
        const ssize_t r = sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        return r == static_cast<ssize_t>(sizeof header);
    }
}

int new_memfd() {
    return memfd_create("qnt-tap", MFD_CLOEXEC);
}

}  // namespace

std::string queue_dir() {
    const std::string runtime = env_get("XDG_RUNTIME_DIR");
    const std::string dir = !runtime.empty()
                                ? runtime + "/" + kTapRuntimeSubdir
                                : "/tmp/qnt-" + std::to_string(static_cast<unsigned>(getuid()));
    return private_dir(dir) ? dir : std::string();
}

std::string queue_path(char letter) {
    if (letter < kTapFirstLetter || letter >= kTapFirstLetter + kTapQueueCount) return "";
    const std::string dir = queue_dir();
    if (dir.empty()) return "";
    return dir + "/" + kTapQueuePrefix + letter;
}

int queue_connect(char letter, int* owner) {
    sockaddr_un addr;
    if (!fill_address(letter, &addr)) return -1;
    // Non-blocking, so a full backlog makes connect fail at once. The descriptor stays
    // non-blocking afterwards.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The owner is 0 when the credentials cannot be read, and is left untouched when the
    // connection itself fails.
    if (owner) *owner = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
    return fd;
}

bool queue_send(int fd, int32_t code, int32_t length, const void* data, size_t n) {
    // The length word is sent as given even without data, so it can carry a plain number such as a
    // file position.
    if (n == 0 || !data) return send_element(fd, code, length, -1);
    const int memfd = new_memfd();
    if (memfd < 0) return false;
    // The memfd is filled completely before it is handed over. Both sides share its file offset,
    // which now stands at the end, so the receiver has to read by explicit position.
    const bool ok = write_all(memfd, data, n) && send_element(fd, code, length, memfd);
    close(memfd);  // the receiver holds its own descriptor now
    return ok;
}

bool queue_send_file(int fd, int32_t code, int src_fd, size_t n) {
    if (n == 0) return send_element(fd, code, 0, -1);
    const int memfd = new_memfd();
    if (memfd < 0) return false;
    bool ok = true;
    char buffer[65536];
    for (size_t done = 0; ok && done < n;) {
        const size_t want = n - done < sizeof buffer ? n - done : sizeof buffer;
        // pread leaves the offset of src_fd alone, so the caller's own reading or appending is
        // undisturbed. For n = 150000 the rounds ask for 65536, 65536 and 18928 bytes.
        const ssize_t r = pread(src_fd, buffer, want, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 means the file ended before n bytes; the copy then fails and no element is
        // sent.
        ok = r > 0 && write_all(memfd, buffer, static_cast<size_t>(r));
        if (ok) done += static_cast<size_t>(r);
    }
    // n must fit the signed 32-bit length word; the caller ensures this.
    ok = ok && send_element(fd, code, static_cast<int32_t>(n), memfd);
    close(memfd);
    return ok;
}

int queue_create(char letter) {
    sockaddr_un addr;
    if (!fill_address(letter, &addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto* a = reinterpret_cast<const sockaddr*>(&addr);
    if (bind(fd, a, sizeof addr) != 0) {
        // A leftover socket file also makes bind fail with EADDRINUSE, so only this error leads to
        // the probe below.
        if (errno != EADDRINUSE) {
            close(fd);
            return -1;
        }
        // A socket file is there: it belongs to a running program only if it answers.
        const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // EAGAIN means a listener exists but its backlog is full, so it counts as running. A
        // refused connection means nobody listens any more.
        const bool alive = probe >= 0 && (connect(probe, a, sizeof addr) == 0 || errno == EAGAIN);
        if (probe >= 0) close(probe);
        struct stat st;
        // The order matters: the file is removed only after the probe found no listener and lstat
        // showed a socket, and only then is bind tried again.
        if (alive || lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) ||
            unlink(addr.sun_path) != 0 || bind(fd, a, sizeof addr) != 0) {
            close(fd);
            return -1;
        }
    }
    if (listen(fd, 16) != 0) {
        // bind has already made the socket file, so it is removed along with the descriptor.
        unlink(addr.sun_path);
        close(fd);
        return -1;
    }
    return fd;
}

int queue_create_first(char* letter) {
    for (int i = 0; i < kTapQueueCount; i++) {
        const char l = static_cast<char>(kTapFirstLetter + i);
        const int fd = queue_create(l);
        if (fd >= 0) {
            if (letter) *letter = l;
            return fd;
        }
    }
    return -1;
}

int queue_accept(int listen_fd) {
    for (;;) {
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int queue_receive(int conn_fd, QueueElement* element) {
    for (;;) {
        TapElementHeader header{};
        iovec iov{&header, sizeof header};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // There is room for four descriptors although one is expected, so that surplus ones arrive
        // here and can be closed.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t r = recvmsg(conn_fd, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        int memfd = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // The descriptor count is the payload size without the header, divided by the size of
            // an int: 8 payload bytes give 2.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int got;
                std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
                if (memfd < 0)
                    memfd = got;
                else
                    close(got);  // an element carries one block at most
            }
        }
        // A datagram that is too short shows in r, one that is too long in MSG_TRUNC. A descriptor
        // that came with it is closed before skipping, or it would leak.
        if (r != static_cast<ssize_t>(sizeof header) || (msg.msg_flags & MSG_TRUNC)) {
            if (memfd >= 0) close(memfd);
            continue;
        }
        element->code = header.code;
        element->length = header.length;
        // From here the caller owns the descriptor and must pass the element to queue_take_data or
        // close it.
        element->memfd = memfd;
        return 1;
    }
}

bool queue_take_data(QueueElement* element, std::vector<uint8_t>* out) {
    out->clear();
    if (element->memfd < 0) return true;
    bool ok = true;
    struct stat st;
    if (fstat(element->memfd, &st) != 0) ok = false;
    if (ok) {
        // The size comes from the memfd itself, not from the element's length word.
        out->resize(static_cast<size_t>(st.st_size));
        for (size_t done = 0; ok && done < out->size();) {
            const ssize_t r = pread(element->memfd, out->data() + done, out->size() - done,
                                    static_cast<off_t>(done));
            if (r < 0 && errno == EINTR) continue;
            // A read of 0 before the expected end counts as failure, which also keeps the loop
            // from spinning.
            ok = r > 0;
            if (ok) done += static_cast<size_t>(r);
        }
    }
    close(element->memfd);
    // Marks the data as taken: a second call closes nothing and returns true with out empty.
    element->memfd = -1;
    return ok;
}

void queue_remove(char letter, int listen_fd) {
    // A negative descriptor skips only the close; the socket file of the letter is still removed,
    // so the caller must be the one holding that letter.
    if (listen_fd >= 0) close(listen_fd);
    const std::string path = queue_path(letter);
    if (!path.empty()) unlink(path.c_str());
}
