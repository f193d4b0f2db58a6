// Pseudo-terminal pairs for tests: posix_openpt, raw mode on both ends, and reads that wait
// with poll() for as long as a loaded machine may need.
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

// Opens pseudo-terminal pairs and moves bytes through them with time limits. Pty::open() makes
// both ends raw and non-blocking, and the write and read helpers therefore wait in poll() and try
// again when a descriptor is not ready. Their deadlines come from this steady clock, which changes
// to the system time do not disturb.
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool pty_set_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME both 0, a read returns at once with whatever is there, even nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool Pty::open() {
    close();
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    // The slave can be opened only after grantpt and unlockpt; ptsname_r returns non-zero on
    // failure.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        close();
        return false;
    }
    slave_path = name;
    // Holding the slave open keeps the line up while the program opens and closes its path.
    slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0 || !pty_set_raw(slave) || !pty_set_raw(master)) {
        close();
        return false;
    }
    return true;
}

void Pty::close_slave() {
    // The :: picks the system call, since the member close() hides it here.
    if (slave >= 0) ::close(slave);
    slave = -1;
}

void Pty::close() {
    close_slave();
    if (master >= 0) ::close(master);
    master = -1;
    slave_path.clear();
}

bool pty_write_all(int fd, const void* bytes, size_t n) {
    const auto* p = static_cast<const char*>(bytes);
    size_t done = 0;
    const long long deadline = now_ms() + 30000;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The 30 seconds cover the whole call but are checked only when a write made no progress.
        if (now_ms() > deadline) return false;
        pollfd pfd{fd, POLLOUT, 0};
        // Waits in slices of 100 ms, so that the deadline is looked at again even if no room
        // appears.
        poll(&pfd, 1, 100);
    }
    return true;
}

bool pty_write_all(int fd, const std::string& bytes) {
    return pty_write_all(fd, bytes.data(), bytes.size());
}

std::string pty_read(int fd, size_t n, int timeout_ms) {
    std::string got;
    const long long deadline = now_ms() + timeout_ms;
    char buf[4096];
    while (got.size() < n) {
        const long long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        // Never asks for more than is missing: with n 5000 and 4096 bytes in hand it wants 904,
        // and later bytes stay on the line for the next read.
        const size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
        const ssize_t r = ::read(fd, buf, want);
        if (r > 0)
            got.append(buf, static_cast<size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

std::string pty_drain(int fd, int quiet_ms) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // The quiet time starts afresh after each read, so a line that keeps sending can hold this
        // loop far longer than quiet_ms.
        if (poll(&pfd, 1, quiet_ms) <= 0) break;
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0)
            got.append(buf, static_cast<size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}
