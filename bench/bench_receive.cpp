// Receive throughput: ANSI-coloured text through a pseudo-terminal into the real receive path
// (poll events, display rules, chunk display, emulation, capture), against line rates.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/lockfile.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"

namespace {

constexpr double kLine115200 = 115200.0 / 10;  // bytes per second: start, 8 data, stop bit
constexpr double kLine921600 = 921600.0 / 10;
constexpr int kPollPeriodMs = 25;  // two 50 ms poll timers

struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string path;
};

bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

PtyPair open_pty() {
    PtyPair p;
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (p.master < 0 || grantpt(p.master) || unlockpt(p.master) ||
        ptsname_r(p.master, name, sizeof name)) {
        std::perror("bench_receive: pty");
        std::exit(1);
    }
    p.path = name;
    p.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.slave < 0 || !make_raw(p.slave) || !make_raw(p.master)) {
        std::perror("bench_receive: pty slave");
        std::exit(1);
    }
    return p;
}

void close_pty(PtyPair& p) {
    if (p.slave >= 0) close(p.slave);
    if (p.master >= 0) close(p.master);
    p = PtyPair{};
}

// Lines as a coloured directory listing or log might send them.
std::string ansi_text(size_t size) {
    std::string text;
    text.reserve(size + 128);
    for (int i = 0; text.size() < size; i++) {
        text += "\x1b[1;3" + std::to_string(1 + i % 7) + "m" + std::to_string(i) + "\x1b[0m ";
        text += "drwxr-xr-x  2 user group  4096 Jan  1 12:00 ";
        text += "\x1b[4" + std::to_string(i % 8) + "mentry_" + std::to_string(i * 7) + "\x1b[0m";
        text += "\r\n";
    }
    text.resize(size);
    return text;
}

// Writes text into the master end (again and again while repeat is set) until stop.
void feed(int master, const std::string& text, bool repeat, const std::atomic<bool>& stop) {
    do {
        size_t off = 0;
        while (off < text.size() && !stop) {
            const ssize_t n = write(master, text.data() + off, text.size() - off);
            if (n > 0) {
                off += static_cast<size_t>(n);
            } else {
                pollfd pfd{master, POLLOUT, 0};
                poll(&pfd, 1, 50);
            }
        }
    } while (repeat && !stop);
}

// Bytes per second a plain reader takes from the slave end.
double raw_rate(const std::string& text) {
    PtyPair p = open_pty();
    std::atomic<bool> stop{false};
    const int64_t start = clock_monotonic_ms();
    std::thread writer(feed, p.master, std::cref(text), false, std::cref(stop));
    char buf[4096];
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(p.slave, buf, sizeof buf);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else {
            pollfd pfd{p.slave, POLLIN, 0};
            poll(&pfd, 1, 100);
        }
    }
    const int64_t ms = clock_monotonic_ms() - start;
    writer.join();
    close_pty(p);
    return got * 1000.0 / (ms > 0 ? ms : 1);
}

// Bytes shown: every chunk passes command 8010, counted on its way to the display. With the
// defaults (no caret forms, no line-end conversion) a chunk holds exactly the bytes received.
size_t g_shown = 0;
int show_counted(int, int, const char*) {
    g_shown += static_cast<size_t>(received_chunk.count);
    display_received();
    return 0;
}

void program_start(const std::string& device) {
    serial_reset();
    const char* argv[] = {"bench_receive", device.c_str()};
    set_defaults(2, argv);
    settings = default_settings;
    settings.emulation = 1;  // ANSI
    settings.cr_to_crlf = 0;
    settings.show_ctrl = 0;
    settings.baud = 115200;
    SETTINGS_SET_TEXT(device_name, device.c_str());
    dispatch_reset();
    dispatch_register(8010, show_counted);
    capture_reset();
    capture_resize();
    screen_reset();
    screen_open();
    output_reset();
    receive_reset();
    g_shown = 0;
    if (serial_open() != 0) {
        std::fprintf(stderr, "bench_receive: cannot open %s\n", device.c_str());
        std::exit(1);
    }
}

void program_end() {
    serial_close();
    output_reset();
    capture_reset();
    dispatch_reset();
}

// Every byte of text through back-to-back poll events: the path's own speed.
double unpaced_rate(const std::string& text) {
    PtyPair p = open_pty();
    program_start(p.path);
    std::atomic<bool> stop{false};
    const int64_t start = clock_monotonic_ms();
    std::thread writer(feed, p.master, std::cref(text), false, std::cref(stop));
    while (g_shown < text.size()) {
        route_event(kEventPoll);
        if (!serial_data_ready()) serial_wait_readable(100);
    }
    const int64_t ms = clock_monotonic_ms() - start;
    writer.join();
    program_end();
    close_pty(p);
    return g_shown * 1000.0 / (ms > 0 ? ms : 1);
}

// Poll events at the timers' pace for a while, with the line always ahead of the program:
// what the running program keeps up with.
double paced_rate(const std::string& text, int budget_ms, int seconds) {
    PtyPair p = open_pty();
    program_start(p.path);
    receive_set_poll_budget_ms(budget_ms);
    std::atomic<bool> stop{false};
    std::thread writer(feed, p.master, std::cref(text), true, std::cref(stop));
    clock_sleep_ms(200);  // the line's buffers fill first
    const int64_t start = clock_monotonic_ms();
    int64_t next = start;
    while (clock_monotonic_ms() - start < seconds * 1000) {
        route_event(kEventPoll);
        next += kPollPeriodMs;
        const int64_t wait = next - clock_monotonic_ms();
        if (wait > 0) clock_sleep_ms(static_cast<int>(wait));
    }
    const int64_t ms = clock_monotonic_ms() - start;
    const size_t shown = g_shown;
    stop = true;
    writer.join();
    program_end();
    close_pty(p);
    return shown * 1000.0 / ms;
}

void report(const char* what, double rate, double raw) {
    std::printf(
        "bench_receive: %-34s %12.0f bytes/s  vs 115200 bit/s line %8.2f  vs 921600 bit/s "
        "%7.2f  vs raw pty read %6.3f\n",
        what, rate, rate / kLine115200, rate / kLine921600, rate / raw);
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 4;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    char dir[] = "/tmp/bench_receive.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    lockfile_set_dir(dir);

    const std::string text = ansi_text(static_cast<size_t>(mib) << 20);

    const double raw = raw_rate(text);
    std::printf("bench_receive: %d MiB of ANSI text; raw pty read %.0f bytes/s\n", mib, raw);
    report("poll events back to back", unpaced_rate(text), raw);
    report("poll every 25 ms, 5 ms budget", paced_rate(text, 5, seconds), raw);
    report("poll every 25 ms, one chunk each", paced_rate(text, 0, seconds), raw);
    rmdir(dir);
    return 0;
}
