// The screen flood: plain text lines and ANSI-coloured text with cursor moves, written into a
// pseudo-terminal that the real terminal window reads (offscreen platform, log file open),
// timed until the last byte is painted and in the log. Compared with a trivial consumer of the
// same pseudo-terminal and, when installed, with libvterm's bare parse rate; keys typed during
// the flood are timed until they reach the line.
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "platform/lockfile.h"
#include "platform/profile.h"
#include "resources/emulation_modes.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "tests/support/pty.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

#ifdef QNT_BENCH_VTERM
#include <vterm.h>
#endif

namespace {

constexpr int kRuns = 3;
constexpr int kKeyEveryMs = 40;  // a typist's pace, so each key finds the flood running

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double thread_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string marker(const char* kind, int run) {
    return "FLOOD-END-" + std::string(kind) + "-" + std::to_string(run);
}

// What a program of today draws under XTERM: 256 and 24-bit colours, UTF-8 box lines and
// text, cursor moves and erasures, a scrolling line now and then.
std::string xterm_text(size_t size, const std::string& end) {
    std::string t;
    t.reserve(size + 256);
    char line[256];
    for (int i = 0; t.size() < size; i++) {
        std::snprintf(line, sizeof line,
                      "\x1b[%d;%dH\x1b[38;5;%dm\xe2\x94\x82%06d\x1b[0m %-16s "
                      "\x1b[48;2;%d;%d;40m\xe2\x96\x88\xe2\x96\x88 cpu %2d.%d%%\x1b[0m "
                      "caf\xc3\xa9 %5d KiB\x1b[K",
                      i % 24 + 1, 1 + i % 5, 16 + i % 216, i, i % 2 ? "process-name" : "daemon",
                      i * 7 % 256, i * 3 % 256, i % 100, i % 10, i * 13 % 99999);
        t += line;
        if (i % 24 == 23) t += "\x1b[24;1H\r\n";
    }
    t.resize(size - end.size() - 8);
    // Not cut inside a character, so that the log is the text itself; blanks keep the size.
    size_t k = t.size();
    while (k > 0 && static_cast<unsigned char>(t[k - 1]) >= 0x80) k--;
    std::fill(t.begin() + static_cast<long>(k), t.end(), ' ');
    return t + "\x1b[0m\r\n\r\n" + end;
}

struct Figures {
    std::vector<double> rate;  // bytes per second
    std::vector<double> cpu;   // window-thread CPU seconds per run
    std::vector<double> key_ms;
    int keys_lost = 0;
    std::vector<double> paints;  // paints of the terminal window per second
    bool log_exact = true;       // the log took the text byte for byte
    unsigned long long log_hash = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "median [min, max]" with the given number of decimals.
std::string spread(const std::vector<double>& v, double scale, int decimals) {
    if (v.empty()) return "-";
    char b[128];
    std::snprintf(b, sizeof b, "%.*f [%.*f, %.*f]", decimals, median(v) * scale, decimals,
                  *std::min_element(v.begin(), v.end()) * scale, decimals,
                  *std::max_element(v.begin(), v.end()) * scale);
    return b;
}

// Ratios of every run of a against every run of b would overstate the spread; the ratio of
// the medians with the ratios of the extremes brackets it.
std::string ratio(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty()) return "-";
    char s[96];
    std::snprintf(s, sizeof s, "%.3f [%.3f, %.3f]", median(a) / median(b),
                  *std::min_element(a.begin(), a.end()) / *std::max_element(b.begin(), b.end()),
                  *std::max_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end()));
    return s;
}

// ---- The real window ----------------------------------------------------------------------

std::string g_log_path;

std::string file_tail(const std::string& path, size_t n, size_t* size) {
    struct stat st {};
    *size = 0;
    if (stat(path.c_str(), &st) != 0) return "";
    *size = static_cast<size_t>(st.st_size);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    const size_t from = *size > n ? *size - n : 0;
    std::fseek(f, static_cast<long>(from), SEEK_SET);
    std::string t(*size - from, '\0');
    t.resize(std::fread(t.data(), 1, t.size(), f));
    std::fclose(f);
    return t;
}

std::string file_part(const std::string& path, size_t from) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::string t(size > static_cast<long>(from) ? size - from : 0, '\0');
    std::fseek(f, static_cast<long>(from), SEEK_SET);
    t.resize(std::fread(t.data(), 1, t.size(), f));
    std::fclose(f);
    return t;
}

bool screen_shows(const std::string& m) {
    for (int r = 0; r < screen.rows; r++) {
        std::string row;
        for (int c = 0; c < screen.columns; c++) row += static_cast<char>(screen_cell(r, c).ch);
        if (row.find(m) != std::string::npos) return true;
    }
    return false;
}

unsigned long long fnv(const std::string& s) {
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Keys typed onto the terminal window from outside the window thread, as the window system
// delivers them, and timed until the byte is read at the far end of the line.

void type_keys(KeyClock& k, const std::atomic<bool>& stop) {
    while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kKeyEveryMs));
        if (stop) break;
        {
            std::lock_guard<std::mutex> g(k.lock);
            k.pending.push_back(now_s());
        }
        QCoreApplication::postEvent(
            qt_shell.terminal, new QKeyEvent(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k"));
        QCoreApplication::postEvent(
            qt_shell.terminal, new QKeyEvent(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, "k"));
    }
}

// Counts the paints of the window it watches.
class PaintCount : public QObject {
   public:
    int paints = 0;

   protected:
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// One flood through the window: master is the far end of the line the program reads.
void flood_window(Pty& line, const std::string& text, const std::string& end, Figures& f) {
    size_t log_start = 0;
    file_tail(g_log_path, 0, &log_start);
    KeyClock keys;
    std::atomic<bool> stop{false};
    const double cpu0 = thread_cpu_s();
    const double t0 = now_s();
    const std::atomic<bool> never{false};
    std::thread writer(bench_feed, line.master, std::cref(text), BenchClock::time_point::max(),
                       std::cref(never));
    std::thread typist(type_keys, std::ref(keys), std::cref(stop));
    std::atomic<bool> reading{true};
    std::thread reader(bench_read_keys, line.master, std::ref(keys), std::cref(reading));
    double t1 = 0;
    PaintCount painted;
    qt_shell.terminal->installEventFilter(&painted);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!screen_shows(end) || qt_shell.painted_changes != screen.changes) return;
        size_t size = 0;
        if (file_tail(g_log_path, end.size() + 8, &size).find(end) == std::string::npos) return;
        t1 = now_s();
        QCoreApplication::exit(0);
    });
    check.start(2);
    QCoreApplication::exec();
    check.stop();
    qt_shell.terminal->removeEventFilter(&painted);
    const double cpu = thread_cpu_s() - cpu0;
    stop = true;
    writer.join();
    typist.join();
    // The last keys typed get their turn before the count.
    for (int i = 0; i < 50; i++) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> g(keys.lock);
        if (keys.pending.empty()) break;
    }
    reading = false;
    reader.join();
    f.rate.push_back(text.size() / (t1 - t0));
    f.paints.push_back(painted.paints / (t1 - t0));
    f.cpu.push_back(cpu);
    f.key_ms.insert(f.key_ms.end(), keys.ms.begin(), keys.ms.end());
    f.keys_lost += static_cast<int>(keys.pending.size());
    const std::string logged = file_part(g_log_path, log_start);
    f.log_hash = f.log_hash * 31 + fnv(logged);
    f.log_exact = f.log_exact && logged == text;
}

// ---- The comparisons ----------------------------------------------------------------------

double consumer_rate(const std::string& text) {
    Pty line;
    if (!line.open()) std::exit(1);
    const double t0 = now_s();
    const std::atomic<bool> never{false};
    std::thread writer(bench_feed, line.master, std::cref(text), BenchClock::time_point::max(),
                       std::cref(never));
    char buf[4096];
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(line.slave, buf, sizeof buf);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else {
            pollfd p{line.slave, POLLIN, 0};
            poll(&p, 1, 100);
        }
    }
    const double t = now_s() - t0;
    writer.join();
    return text.size() / t;
}

// A real xterm on an X server of its own (Xvfb), when both are installed: the text written
// into it by cat, timed from start to end and less the time of the same start with nothing to
// show. 0 when it cannot run.
int g_xvfb = -1;  // the server's pid, -1 before the first try, 0 when it cannot run

bool run_xterm(const std::string& file, double* seconds) {
    const double t0 = now_s();
    const std::string command =
        "xterm -display :96 -geometry 80x24 -u8 -e cat '" + file + "' >/dev/null 2>&1";
    const bool ok = std::system(command.c_str()) == 0;
    *seconds = now_s() - t0;
    return ok;
}

double xterm_rate(const std::string& text) {
    if (g_xvfb < 0) {
        g_xvfb = 0;
        if (std::system("command -v xterm >/dev/null && command -v Xvfb >/dev/null") != 0) return 0;
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("Xvfb", "Xvfb", ":96", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0) return 0;
        g_xvfb = pid;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (g_xvfb == 0) return 0;
    char path[] = "/tmp/bench_screen_xterm.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    double empty = 0, full = 0;
    const bool ok = run_xterm("/dev/null", &empty) &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    run_xterm(path, &full);
    close(fd);
    unlink(path);
    return ok && full > empty ? text.size() / (full - empty) : 0;
}

void stop_xvfb() {
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
    }
}

[[maybe_unused]] double vterm_rate(const std::string& text) {
#ifdef QNT_BENCH_VTERM
    VTerm* vt = vterm_new(kScreenRows, kScreenColumns);
    vterm_set_utf8(vt, 0);
    VTermScreen* s = vterm_obtain_screen(vt);
    vterm_screen_reset(s, 1);
    const double t0 = now_s();
    for (size_t off = 0; off < text.size(); off += 4096)
        vterm_input_write(vt, text.data() + off, std::min<size_t>(4096, text.size() - off));
    const double t = now_s() - t0;
    vterm_free(vt);
    return text.size() / t;
#else
    (void)text;
    return 0;
#endif
}

void report(const char* kind, const Figures& q, const std::vector<double>& consumer,
            const std::vector<double>& vterm, const std::vector<double>& xterm) {
    std::printf("bench_screen: %-5s qnt window %s MB/s, trivial consumer %s MB/s", kind,
                spread(q.rate, 1e-6, 3).c_str(), spread(consumer, 1e-6, 1).c_str());
    if (!vterm.empty()) std::printf(", libvterm bare %s MB/s", spread(vterm, 1e-6, 1).c_str());
    if (!xterm.empty()) std::printf(", xterm %s MB/s", spread(xterm, 1e-6, 2).c_str());
    std::printf("\n");
    std::printf("bench_screen: %-5s ratio qnt/consumer %s", kind, ratio(q.rate, consumer).c_str());
    if (!vterm.empty()) std::printf(", qnt/libvterm %s", ratio(q.rate, vterm).c_str());
    if (!xterm.empty()) std::printf(", qnt/xterm %s (goal >= 3)", ratio(q.rate, xterm).c_str());
    std::printf("\n");
    const double key_max =
        q.key_ms.empty() ? 0 : *std::max_element(q.key_ms.begin(), q.key_ms.end());
    std::printf(
        "bench_screen: %-5s window-thread CPU %s s per run; paints %s per second; keys during the "
        "flood %.1f ms median, %.1f ms max (%zu keys, %d lost); log %s (hash %016llx)\n",
        kind, spread(q.cpu, 1, 2).c_str(), spread(q.paints, 1, 0).c_str(), median(q.key_ms),
        key_max, q.key_ms.size(), q.keys_lost,
        q.log_exact ? "identical to the text" : "differs from the text", q.log_hash);
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 4;
    const size_t size = static_cast<size_t>(mib) << 20;
    char home[] = "/tmp/bench_screen.XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("QNT_HOME", home, 1);
    unsetenv("QNTDEVICE");
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    profile_set_path((std::string(home) + "/profile.ini").c_str());
    lockfile_set_dir(home);

    int qargc = 1;
    char name[] = "bench_screen";
    char* qargv[] = {name, nullptr};
    QApplication app(qargc, qargv);

    Pty line;
    if (!line.open()) return 1;
    std::string prog = "qnt", dev = line.slave_path;
    char* args[] = {prog.data(), dev.data(), nullptr};
    if (app_startup(2, args) != -1 || !qt_shell.frame) {
        std::fprintf(stderr, "bench_screen: the window did not start\n");
        return 1;
    }
    g_log_path = std::string(settings.log_dir) + "/" + log_expand_name(log_current_name());
    if (!log_is_open()) {
        std::fprintf(stderr, "bench_screen: no log file open\n");
        return 1;
    }
    for (int i = 0; i < 20; i++) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The first key event makes Qt's keyboard device, which must belong to this thread.
    { QKeyEvent first(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k"); }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("bench_screen: %d MiB per run, %d runs per side, window cell %dx%d, log %s\n", mib,
                kRuns, screen.font_width, screen.font_height, g_log_path.c_str());

    // "plain", "ansi", "x-pln" or "x-full": that kind alone. The x- kinds run under XTERM: the
    // build log's plain lines, and a full-screen program of today's colours and characters.
    const char* only = argc > 2 ? argv[2] : nullptr;
    for (const char* kind : {"plain", "ansi", "x-pln", "x-full"}) {
        if (only && std::strcmp(only, kind) != 0) continue;
        const bool plain = std::strcmp(kind, "plain") == 0 || std::strcmp(kind, "x-pln") == 0;
        const bool in_xterm = kind[0] == 'x';
        settings.emulation = in_xterm ? kEmulationXterm : kEmulationAnsi;
        emu_reset();
        Figures q;
        std::vector<double> consumer, vterm, xterm;
        for (int run = 0; run < kRuns; run++) {
            const std::string end = marker(kind, run);
            const std::string text = plain      ? flood_plain_text(size, end)
                                     : in_xterm ? xterm_text(size, end)
                                                : flood_ansi_text(size, end);
            flood_window(line, text, end, q);
            consumer.push_back(consumer_rate(text));
            if (const double x = xterm_rate(text); x > 0) xterm.push_back(x);
#ifdef QNT_BENCH_VTERM
            vterm.push_back(vterm_rate(text));
#endif
        }
        report(kind, q, consumer, vterm, xterm);
    }
    stop_xvfb();
    app_shutdown();
    return 0;
}
