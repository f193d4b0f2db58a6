// The terminal-device backend: serial ports, USB adapters and pseudo-terminals through termios
// and ioctl, opened exclusively (lock file, flock, TIOCEXCL) for the whole run; anything that
// is not a terminal device is refused before it is touched.
#include "platform/device_termios.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/lockfile.h"

// ---- Pure pieces ----

void termios_make_raw(termios* t) {
    cfmakeraw(t);
    t->c_cflag |= CLOCAL | CREAD;
    t->c_cflag &= ~HUPCL;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

int termios_from_line(const LineControl& line, termios* t) {
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (line.data_bits < 5 || line.data_bits > 8) return EINVAL;
    // none, odd, even, mark, space
    static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                       PARENB | CMSPAR};
    if (line.parity > 4) return EINVAL;
    // One and a half stop bits (encoding 1) has no termios form.
    if (line.stop_bits != 0 && line.stop_bits != 2) return EINVAL;
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t->c_cflag |= kSizes[line.data_bits - 5] | kParity[line.parity];
    if (line.stop_bits == 2) t->c_cflag |= CSTOPB;
    return 0;
}

int termios_from_dcb(const DeviceControlBlock& dcb, termios* t) {
    const uint8_t rts_mode = dcb.flow_replace & 0xC0;
    // The kernel couples both directions of the hardware handshake in one flag.
    if ((dcb.handshake & 0x08) || rts_mode == 0x80)
        t->c_cflag |= CRTSCTS;
    else
        t->c_cflag &= ~CRTSCTS;
    t->c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.flow_replace & 0x01) t->c_iflag |= IXON;
    if (dcb.flow_replace & 0x02) t->c_iflag |= IXOFF;
    t->c_cc[VSTART] = dcb.xon_char;
    t->c_cc[VSTOP] = dcb.xoff_char;
    // DSR handshake and sensitivity, DTR input handshake and RTS toggling have no termios form.
    const bool unsupported = (dcb.handshake & ~0x09) != 0 || rts_mode == 0xC0;
    return unsupported ? ENOTSUP : 0;
}

speed_t termios_standard_speed(uint32_t rate) {
    static const struct {
        uint32_t rate;
        speed_t code;
    } kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& r : kRates)
        if (r.rate == rate) return r.code;
    return 0;
}

uint8_t termios_modem_input(int tiocm) {
    uint8_t b = 0;
    if (tiocm & TIOCM_CTS) b |= kModemCts;
    if (tiocm & TIOCM_DSR) b |= kModemDsr;
    if (tiocm & TIOCM_RI) b |= kModemRi;
    if (tiocm & TIOCM_CD) b |= kModemDcd;
    return b;
}

uint8_t termios_modem_output(int tiocm) {
    uint8_t b = 0;
    if (tiocm & TIOCM_DTR) b |= kModemDtr;
    if (tiocm & TIOCM_RTS) b |= kModemRts;
    return b;
}

uint16_t termios_events(const LineCounts& a, const LineCounts& b) {
    uint16_t e = 0;
    if (b.rx != a.rx) e |= kEventReceived;
    if (b.tx != a.tx) e |= kEventSent;
    if (b.cts != a.cts) e |= kEventCts;
    if (b.dsr != a.dsr) e |= kEventDsr;
    if (b.dcd != a.dcd) e |= kEventDcd;
    if (b.brk != a.brk) e |= kEventBreak;
    if (b.frame != a.frame || b.overrun != a.overrun || b.parity != a.parity ||
        b.buf_overrun != a.buf_overrun)
        e |= kEventError;
    if (b.rng != a.rng) e |= kEventRing;
    return e;
}

TermiosKind termios_kind_of(const char* path) {
    TermiosKind k;
    struct stat st {};
    if (!path || ::lstat(path, &st) != 0) return k;
    k.linked = S_ISLNK(st.st_mode);
    if (::stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return k;
    k.valid = true;
    k.major = major(st.st_rdev);
    // The slaves of the pseudo-terminal multiplexer have majors 136 to 143.
    k.pty = k.major >= 136 && k.major <= 143;
    char link[64], target[256];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/device/driver", k.major,
                  minor(st.st_rdev));
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) {
        target[n] = 0;
        const char* slash = std::strrchr(target, '/');
        k.driver = slash ? slash + 1 : target;
    }
    return k;
}

// ---- The backend ----

namespace {

struct TermiosDevice {
    int fd = -1;
    std::string lock_path;
    int write_timeout_ms = 2500;
    bool hard_flow = false;
    bool breaking = false;
    // Event baseline: the kernel's line counters where the driver keeps them, else our own
    // byte counts (pseudo-terminals keep none).
    bool have_counts = false;
    LineCounts counts{};
    uint64_t rx_bytes = 0, tx_bytes = 0, rx_seen = 0, tx_seen = 0;
};

TermiosDevice* dev(void* ctx) {
    return static_cast<TermiosDevice*>(ctx);
}

// tcsetattr succeeds when any part of a change took; read back the bits that must have.
int set_checked(int fd, const termios& t, tcflag_t cflags, tcflag_t iflags) {
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    termios now{};
    if (::tcgetattr(fd, &now) != 0) return errno;
    if ((now.c_cflag & cflags) != (t.c_cflag & cflags)) return EINVAL;
    if ((now.c_iflag & iflags) != (t.c_iflag & iflags)) return EINVAL;
    return 0;
}

// A device without modem lines (a pseudo-terminal) answers modem-line requests this way.
bool no_modem_lines(int err) {
    return err == ENOTTY || err == EINVAL;
}

bool read_counts(int fd, LineCounts* c) {
    serial_icounter_struct ic{};
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    *c = LineCounts{ic.cts,   ic.dsr,     ic.rng,    ic.dcd, ic.rx,         ic.tx,
                    ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    return true;
}

// The process holding an flock() on the file, from /proc/locks; 0 when not found.
int flock_owner(const struct stat& st) {
    FILE* f = std::fopen("/proc/locks", "r");
    if (!f) return 0;
    char line[256];
    int owner = 0;
    while (!owner && std::fgets(line, sizeof line, f)) {
        char kind[16];
        int pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long ino = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &maj, &min, &ino) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) &&
            ino == st.st_ino)
            owner = pid;
    }
    std::fclose(f);
    return owner;
}

int refuse(int err, const char* name, int owner, std::string* reason) {
    *reason = device_open_reason(err, name, owner);
    return err;
}

// Why a file of this type is no line, or nullptr for a character device.
const char* not_a_device(mode_t mode) {
    if (S_ISREG(mode)) return "not a serial device: it is a regular file";
    if (S_ISDIR(mode)) return "not a serial device: it is a directory";
    if (S_ISFIFO(mode)) return "not a serial device: it is a FIFO";
    if (S_ISSOCK(mode)) return "not a serial device: it is a socket";
    if (!S_ISCHR(mode)) return "not a serial device: it is a block device";
    return nullptr;
}

// The process named by the device's lock file while it lives, else 0.
int lock_owner(const char* name) {
    const int pid = lockfile_read_pid(lockfile_path(name));
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH) ? pid : 0;
}

int t_open(const char* name, void** ctx, std::string* reason) {
    // Open first and look at what opened: a regular file, FIFO or directory given as the device
    // must be refused before any byte is written or any lock is made for it. O_NONBLOCK keeps a
    // FIFO or a line without carrier from holding the open; nothing here creates or truncates.
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        const int err = errno;
        // A file that could not be opened (a directory, a read-only file) is named for what it
        // is rather than for the permission a device would need.
        if (::stat(name, &st) == 0) {
            if (const char* why = not_a_device(st.st_mode)) {
                *reason = why;
                return ENOTTY;
            }
        }
        // TIOCEXCL of another opener: its lock file may say who it is.
        return refuse(err, name, err == EBUSY ? lock_owner(name) : 0, reason);
    }
    const char* why = ::fstat(fd, &st) != 0 ? std::strerror(errno) : not_a_device(st.st_mode);
    if (!why && !::isatty(fd))
        why = "not a serial device: a character device that is not a terminal";
    if (why) {
        ::close(fd);
        *reason = why;
        return ENOTTY;
    }

    std::string lock_path;
    int owner = 0;
    int rc = lockfile_acquire(name, &lock_path, &owner, reason);
    if (rc != 0) {
        ::close(fd);
        if (reason->empty()) return refuse(rc, name, owner, reason);
        return rc;
    }
    // The lock file binds only programs that look for it, and TIOCEXCL does not bind root:
    // an flock on the device refuses every second opener of ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        rc = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        lockfile_release(lock_path);
        return refuse(rc, name, rc == EBUSY ? flock_owner(st) : 0, reason);
    }
    ::ioctl(fd, TIOCEXCL);

    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        termios_make_raw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    auto* d = new TermiosDevice;
    d->fd = fd;
    d->lock_path = lock_path;
    d->have_counts = read_counts(fd, &d->counts);
    *ctx = d;
    return 0;
}

void t_close(void* ctx) {
    TermiosDevice* d = dev(ctx);
    if (d->breaking) ::ioctl(d->fd, TIOCCBRK);
    ::ioctl(d->fd, TIOCNXCL);
    ::close(d->fd);
    lockfile_release(d->lock_path);
    delete d;
}

int t_read(void* ctx, void* buffer, int n, int* got) {
    TermiosDevice* d = dev(ctx);
    for (;;) {
        const ssize_t r = ::read(d->fd, buffer, static_cast<size_t>(n));
        if (r >= 0) {
            *got = static_cast<int>(r);
            d->rx_bytes += static_cast<uint64_t>(r);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return errno;
    }
}

int t_write(void* ctx, const void* bytes, int n, int* written) {
    TermiosDevice* d = dev(ctx);
    const int rc = device_fd_write(d->fd, bytes, n, written, d->write_timeout_ms);
    d->tx_bytes += static_cast<uint64_t>(*written);
    return rc;
}

int t_write_until_input(void* ctx, const void* bytes, int n, int* written) {
    TermiosDevice* d = dev(ctx);
    const int rc = device_fd_write(d->fd, bytes, n, written, d->write_timeout_ms, true);
    d->tx_bytes += static_cast<uint64_t>(*written);
    return rc;
}

int t_rx_count(void* ctx, int* count) {
    int n = 0;
    if (::ioctl(dev(ctx)->fd, FIONREAD, &n) != 0) return errno;
    *count = n;
    return 0;
}

int t_set_dcb(void* ctx, const DeviceControlBlock& dcb) {
    TermiosDevice* d = dev(ctx);
    termios t{};
    if (::tcgetattr(d->fd, &t) != 0) return errno;
    int rc = termios_from_dcb(dcb, &t);
    if (const int set = set_checked(d->fd, t, CRTSCTS, IXON | IXOFF)) rc = set;
    d->hard_flow = (t.c_cflag & CRTSCTS) != 0;
    d->write_timeout_ms = dcb.write_timeout * 10;

    // DTR and RTS as the block asks; under the RTS handshake the kernel drives RTS.
    int raise = 0, drop = 0;
    if ((dcb.handshake & 0x03) == 0x01) raise |= TIOCM_DTR;
    if ((dcb.handshake & 0x03) == 0x00) drop |= TIOCM_DTR;
    const uint8_t rts_mode = dcb.flow_replace & 0xC0;
    if (rts_mode == 0x40 || rts_mode == 0x80) raise |= TIOCM_RTS;
    if (rts_mode == 0x00) drop |= TIOCM_RTS;
    if (::ioctl(d->fd, TIOCMBIS, &raise) != 0 && !no_modem_lines(errno) && rc == 0) rc = errno;
    if (::ioctl(d->fd, TIOCMBIC, &drop) != 0 && !no_modem_lines(errno) && rc == 0) rc = errno;
    return rc;
}

int t_set_bit_rate(void* ctx, uint32_t rate) {
    TermiosDevice* d = dev(ctx);
    if (rate == 0) return EINVAL;
    return termios2_set_rate(d->fd, rate, termios_standard_speed(rate));
}

int t_bit_rate(void* ctx, uint32_t* rate) {
    uint32_t in = 0;
    return termios2_get_rate(dev(ctx)->fd, rate, &in);
}

int t_set_line_control(void* ctx, const LineControl& line) {
    TermiosDevice* d = dev(ctx);
    termios t{};
    if (::tcgetattr(d->fd, &t) != 0) return errno;
    if (const int rc = termios_from_line(line, &t)) return rc;
    return set_checked(d->fd, t, CSIZE | PARENB | PARODD | CMSPAR | CSTOPB, 0);
}

int t_break_on(void* ctx) {
    TermiosDevice* d = dev(ctx);
    if (::ioctl(d->fd, TIOCSBRK) != 0) return errno;
    d->breaking = true;
    return 0;
}

int t_break_off(void* ctx) {
    TermiosDevice* d = dev(ctx);
    if (::ioctl(d->fd, TIOCCBRK) != 0) return errno;
    d->breaking = false;
    return 0;
}

int t_set_modem_control(void* ctx, uint8_t on_mask, uint8_t off_mask) {
    TermiosDevice* d = dev(ctx);
    int raise = 0, drop = 0;
    if (on_mask & kModemDtr) raise |= TIOCM_DTR;
    if (on_mask & kModemRts) raise |= TIOCM_RTS;
    if (!(off_mask & kModemDtr)) drop |= TIOCM_DTR;
    if (!(off_mask & kModemRts)) drop |= TIOCM_RTS;
    if (raise && ::ioctl(d->fd, TIOCMBIS, &raise) != 0) return errno;
    if (drop && ::ioctl(d->fd, TIOCMBIC, &drop) != 0) return errno;
    return 0;
}

int t_com_status(void* ctx, uint8_t* out) {
    TermiosDevice* d = dev(ctx);
    uint8_t b = 0;
    int lines = 0;
    if (d->hard_flow && ::ioctl(d->fd, TIOCMGET, &lines) == 0 && !(lines & TIOCM_CTS))
        b |= kComStatusCtsHold;
    if (d->breaking) b |= kComStatusBreaking;
    *out = b;
    return 0;
}

int t_xmit_status(void* ctx, uint8_t* out) {
    TermiosDevice* d = dev(ctx);
    int queued = 0;
    if (::ioctl(d->fd, TIOCOUTQ, &queued) != 0) return errno;
    uint8_t b = queued > 0 ? kXmitQueued : 0;
    unsigned lsr = 0;
    if (::ioctl(d->fd, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT)) b |= kXmitBusy;
    *out = b;
    return 0;
}

int t_modem_output(void* ctx, uint8_t* out) {
    int lines = 0;
    if (::ioctl(dev(ctx)->fd, TIOCMGET, &lines) != 0) return errno;
    *out = termios_modem_output(lines);
    return 0;
}

int t_modem_input(void* ctx, uint8_t* out) {
    int lines = 0;
    if (::ioctl(dev(ctx)->fd, TIOCMGET, &lines) != 0) return errno;
    *out = termios_modem_input(lines);
    return 0;
}

int t_com_event(void* ctx, uint16_t* out) {
    TermiosDevice* d = dev(ctx);
    LineCounts now{};
    if (d->have_counts && read_counts(d->fd, &now)) {
        *out = termios_events(d->counts, now);
        d->counts = now;
        return 0;
    }
    uint16_t e = 0;
    if (d->rx_bytes != d->rx_seen) e |= kEventReceived;
    if (d->tx_bytes != d->tx_seen) e |= kEventSent;
    d->rx_seen = d->rx_bytes;
    d->tx_seen = d->tx_bytes;
    *out = e;
    return 0;
}

int t_wait_readable(void* ctx, int ms) {
    return device_fd_wait_readable(dev(ctx)->fd, ms);
}

int t_fd(void* ctx) {
    return dev(ctx)->fd;
}

int t_flush_output(void* ctx) {
    return ::tcflush(dev(ctx)->fd, TCOFLUSH) == 0 ? 0 : errno;
}

const DeviceOps kTermiosOps = {
    .open = t_open,
    .close = t_close,
    .read = t_read,
    .write = t_write,
    .rx_count = t_rx_count,
    .set_dcb = t_set_dcb,
    .set_bit_rate = t_set_bit_rate,
    .set_line_control = t_set_line_control,
    .break_on = t_break_on,
    .break_off = t_break_off,
    .set_modem_control = t_set_modem_control,
    .com_status = t_com_status,
    .xmit_status = t_xmit_status,
    .modem_output = t_modem_output,
    .modem_input = t_modem_input,
    .com_event = t_com_event,
    .wait_readable = t_wait_readable,
    .fd = t_fd,
    .bit_rate = t_bit_rate,
    .flush_output = t_flush_output,
    .write_until_input = t_write_until_input,
};

}  // namespace

const DeviceOps* device_termios_ops() {
    return &kTermiosOps;
}

// Every name of no other form; device_resolve_name turns the last three into full paths.
DeviceNameForms device_termios_names() {
    static const DeviceNameForm kForms[] = {
        {"/dev/ttyUSB0", "an absolute path, used as given", nullptr, nullptr, &kTermiosOps},
        {"ttyS0", "a name under /dev", nullptr, nullptr, &kTermiosOps},
        {"COMn", "/dev/ttyS<n-1> (COM1 is /dev/ttyS0)", nullptr, nullptr, &kTermiosOps},
        {"dir/name", "a relative path, from the current directory", nullptr, nullptr, &kTermiosOps},
    };
    return {kForms, 4};
}
