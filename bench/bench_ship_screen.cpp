// The screen flood of the program that ships: the built qnt on an X server of its own (Xvfb),
// started from its command line on the slave end of a pseudo-terminal with its log file on,
// while the benchmark writes text lines and ANSI-coloured text with cursor moves into the
// master end; beside it, a real xterm on the same server given the same text through cat. A
// run ends when the last byte is in (qnt: in its log; xterm: cat has ended) and the terminal's
// and the X server's CPU have gone idle, so that what the screen shows is painted. CPU comes
// from /proc, sampled at the start and the end of that interval. Keys typed through the X
// server (xdotool's XTEST) during qnt's flood are timed until they reach the line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "tests/support/pty.h"
#include "tests/support/qnt_process.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kStartMs = 60000;     // a terminal's start until it shows the line's text
constexpr int kIdleMs = 300;        // no CPU for this long: the screen is painted
constexpr int kIdleWaitMs = 15000;  // the longest wait for a terminal to go idle
constexpr int kFloodMs = 120000;    // the longest flood
constexpr int kStallMs = 20000;     // the log not growing this long: qnt is stuck
constexpr int kKeyEveryMs = 40;     // a typist's pace, so that each key finds the flood running
constexpr int kSampleMs = 5;        // how often /proc is read while waiting for idle
constexpr int kXStartMs = 20000;    // the X server's start until it takes connections

std::string g_qnt;
int g_display = -1;
pid_t g_xvfb = -1;

double since(BenchClock::time_point a, BenchClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

BenchClock::time_point after_ms(int ms) {
    return BenchClock::now() + std::chrono::milliseconds(ms);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Ends a child: SIGTERM, then SIGKILL when it does not end within a few seconds.
void end_child(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        sleep_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool installed(const char* program) {
    const std::string c = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(c.c_str()) == 0;
}

// Xvfb picks a free display number itself and writes it to a pipe once it takes connections.
bool start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The server goes with this program, however it ends; qnt and xterm go with the server.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    g_xvfb = pid;
    std::string got;
    const auto deadline = after_ms(kXStartMs);
    while (got.find('\n') == std::string::npos && BenchClock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char b[32];
        const ssize_t n = read(fds[0], b, sizeof b);
        if (n <= 0) break;
        got.append(b, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (got.find('\n') == std::string::npos) return false;
    g_display = std::atoi(got.c_str());
    return true;
}

std::string display_name() {
    return ":" + std::to_string(g_display);
}

// The CPU of the terminal and of the X server at one moment.
struct Sample {
    BenchClock::time_point at;
    double term = 0, server = 0;
};

Sample sample(pid_t term) {
    return {BenchClock::now(), proc_cpu(term), proc_cpu(g_xvfb)};
}

// Waits until neither the terminal nor the X server has used CPU for kIdleMs: the sample of
// the last moment either did. A lone clock tick after that (a cursor's blink) is not work
// left over from the flood, so it takes two ticks to count as busy again. false when that did
// not come by the deadline.
bool settle(pid_t term, BenchClock::time_point deadline, Sample* last) {
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    *last = sample(term);
    while (BenchClock::now() < deadline) {
        sleep_ms(kSampleMs);
        const Sample s = sample(term);
        if (s.term - last->term + s.server - last->server > 1.5 * tick) {
            *last = s;
        } else if (since(last->at, s.at) * 1000 >= kIdleMs) {
            return true;
        }
        if (kill(term, 0) != 0) return false;
    }
    return false;
}

// The last n bytes of a file.
std::string file_tail(const std::string& path, size_t n) {
    std::string t;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return t;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, std::max(0L, size - static_cast<long>(n)), SEEK_SET);
    t.resize(n);
    t.resize(std::fread(t.data(), 1, n, f));
    std::fclose(f);
    return t;
}

off_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct Kind {
    const char* name;
    bool ansi;  // the full-screen program's text, else text lines
    const char* emulation;
};

struct Run {
    bool ok = false;
    std::string why;
    double seconds = 0, term_cpu = 0, server_cpu = 0;
    std::vector<double> key_ms;  // each key typed during the flood until it reached the line
    int keys_lost = 0;
};

bool g_keys = false;  // xdotool is installed

// The output of a command, "" when it failed.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char b[256];
    while (std::fgets(b, sizeof b, p)) out += b;
    pclose(p);
    return out;
}

// Keys typed through the X server (XTEST, as a keyboard does) into the focused window every
// kKeyEveryMs, each timed from xdotool's start until its byte is read from the line.
void type_keys(KeyClock& k, const std::atomic<bool>& stop) {
    const std::string command = "DISPLAY=" + display_name() + " xdotool key --delay 0 k";
    while (!stop) {
        sleep_ms(kKeyEveryMs);
        if (stop) break;
        {
            std::lock_guard<std::mutex> g(k.lock);
            k.pending.push_back(bench_now_s());
        }
        if (std::system(command.c_str()) != 0) {
            std::lock_guard<std::mutex> g(k.lock);
            k.pending.pop_back();
        }
    }
}

// The built qnt on the X server, reading the slave end of a pseudo-terminal.
Run run_qnt(const Kind& k, const std::string& text, const std::string& end_line) {
    Run r;
    TempDir work{false};
    const std::string home = work.file("home"), log = work.file("flood.log");
    for (const std::string& d : {home, work.file("config"), work.file("run")})
        mkdir(d.c_str(), 0700);
    Pty line;
    if (!line.open()) {
        r.why = "no pseudo-terminal";
        return r;
    }
    QntProcess q;
    if (!q.start(g_qnt, {"--no-init", "--emulation", k.emulation, "--log", log, line.slave_path},
                 {"DISPLAY=" + display_name(), "QT_QPA_PLATFORM=xcb", "QNT_HOME=" + home,
                  "XDG_CONFIG_HOME=" + work.file("config"), "XDG_RUNTIME_DIR=" + work.file("run")},
                 work.file("qnt.out"))) {
        r.why = "cannot start qnt";
        return r;
    }
    // Ready when a line written now reaches the log: the window is up and reads the line.
    const std::string probe = "qnt is reading the line\r\n";
    pty_write_all(line.master, probe);
    if (!qnt_wait_for_text(log, "reading the line", &q, kStartMs)) {
        r.why = "qnt did not log the first line (" +
                read_file(work.file("qnt.out")).substr(0, 200) + ")";
        return r;
    }
    // The keys go to qnt's window, focused as a window manager would.
    bool focused = false;
    if (g_keys) {
        const std::string d = "DISPLAY=" + display_name() + " ";
        const std::string id = output_of(d + "xdotool search --pid " + std::to_string(q.pid) +
                                         " 2>/dev/null | tail -1");
        focused = std::atoi(id.c_str()) > 0 &&
                  std::system((d + "xdotool windowfocus --sync " +
                               std::to_string(std::atol(id.c_str())) + " >/dev/null 2>&1")
                                  .c_str()) == 0;
    }
    Sample start, end;
    settle(q.pid, after_ms(kIdleWaitMs), &start);
    const off_t log_start = file_size(log);
    start = sample(q.pid);
    const auto deadline = after_ms(kFloodMs);
    std::atomic<bool> stop{false}, typing{false}, reading{true};
    std::thread writer(bench_feed, line.master, std::cref(text), deadline, std::cref(stop));
    KeyClock keys;
    std::thread typist, reader;
    if (focused) {
        typist = std::thread(type_keys, std::ref(keys), std::cref(typing));
        reader = std::thread(bench_read_keys, line.master, std::ref(keys), std::cref(reading));
    }
    // The last byte is in when the end line is; the log may leave escape sequences out.
    const auto logged_end = [&] {
        const std::string tail = file_tail(log, end_line.size() + 16);
        return tail.find(end_line) != std::string::npos;
    };
    off_t size_seen = log_start;
    auto grew_at = BenchClock::now();
    while (!logged_end() && BenchClock::now() < deadline && q.running()) {
        if (const off_t n = file_size(log); n > size_seen) {
            size_seen = n;
            grew_at = BenchClock::now();
        } else if (since(grew_at, BenchClock::now()) * 1000 > kStallMs) {
            break;
        }
        sleep_ms(1);
    }
    const bool arrived = logged_end();
    typing = true;  // only keys typed while the flood ran
    const bool settled = arrived && settle(q.pid, deadline, &end);
    stop = true;
    writer.join();
    if (typist.joinable()) typist.join();
    for (int i = 0; i < 100 && focused; i++) {
        sleep_ms(10);
        std::lock_guard<std::mutex> g(keys.lock);
        if (keys.pending.empty()) break;
    }
    reading = false;
    if (reader.joinable()) reader.join();
    r.key_ms = keys.ms;
    r.keys_lost = static_cast<int>(keys.pending.size());
    r.seconds = since(start.at, end.at);
    r.term_cpu = end.term - start.term;
    r.server_cpu = end.server - start.server;
    if (!arrived)
        r.why = "the end line did not reach the log";
    else if (!settled)
        r.why = "qnt or the X server did not go idle";
    else
        r.ok = true;
    return r;
}

// The pid of a running child of parent that runs program, or -1.
pid_t child_running(pid_t parent, const char* program) {
    const std::string kids = read_file("/proc/" + std::to_string(parent) + "/task/" +
                                       std::to_string(parent) + "/children");
    for (size_t at = 0; at < kids.size();) {
        const pid_t pid = static_cast<pid_t>(std::atoi(kids.c_str() + at));
        const std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
        if (pid > 0 && comm.rfind(program, 0) == 0) return pid;
        at = kids.find(' ', at);
        if (at == std::string::npos) break;
        at++;
    }
    return -1;
}

// xterm on the same X server: cat copies the text from a pipe into xterm's pseudo-terminal;
// the window stays open after cat ends (-hold), so that its paint is waited for as qnt's is.
Run run_xterm(const Kind& k, const std::string& text) {
    Run r;
    TempDir work{false};
    const std::string fifo = work.file("flood");
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        r.why = "no pipe";
        return r;
    }
    const pid_t xterm = fork();
    if (xterm == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string d = display_name();
        if (k.emulation == std::string("xterm"))
            execlp("xterm", "xterm", "-display", d.c_str(), "-geometry", "80x24", "-u8", "-hold",
                   "-e", "cat", fifo.c_str(), static_cast<char*>(nullptr));
        else
            execlp("xterm", "xterm", "-display", d.c_str(), "-geometry", "80x24", "+u8", "-hold",
                   "-e", "cat", fifo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (xterm < 0) {
        r.why = "cannot start xterm";
        return r;
    }
    // Ready when cat has opened the pipe and xterm has gone idle.
    int fd = -1;
    const auto ready_by = after_ms(kStartMs);
    while (fd < 0 && BenchClock::now() < ready_by && waitpid(xterm, nullptr, WNOHANG) == 0) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) sleep_ms(10);
    }
    const pid_t cat = child_running(xterm, "cat");
    if (fd < 0) {
        r.why = "xterm did not start cat";
        end_child(xterm);
        return r;
    }
    Sample start, end;
    settle(xterm, after_ms(kIdleWaitMs), &start);
    start = sample(xterm);
    const auto deadline = after_ms(kFloodMs);
    const std::atomic<bool> never{false};
    bench_feed(fd, text, deadline, never);
    close(fd);
    // The last byte is in once cat has ended (xterm then reaps it).
    while (cat > 0 && child_running(xterm, "cat") == cat && BenchClock::now() < deadline)
        sleep_ms(1);
    const bool settled = BenchClock::now() < deadline && settle(xterm, deadline, &end);
    end_child(xterm);
    r.seconds = since(start.at, end.at);
    r.term_cpu = end.term - start.term;
    r.server_cpu = end.server - start.server;
    if (!settled)
        r.why = "xterm or the X server did not go idle";
    else
        r.ok = true;
    return r;
}

struct Sides {
    std::vector<Run> qnt, xterm;
};

void keep(const Kind& k, const char* side, const Run& r, std::vector<Run>& runs) {
    if (r.ok)
        runs.push_back(r);
    else
        std::printf("bench_ship_screen: %-5s %s run failed: %s\n", k.name, side, r.why.c_str());
}

void report(const Kind& k, const Sides& s, size_t size) {
    const double mib = size / 1048576.0;
    const auto rate = [size](const Run& r) { return size / r.seconds / 1e6; };
    const auto cpu = [mib](const Run& r) { return r.term_cpu / mib; };
    const auto server = [mib](const Run& r) { return r.server_cpu / mib; };
    const auto share = [](const Run& r) { return 100 * r.server_cpu / r.seconds; };
    const size_t nq = s.qnt.size(), nx = s.xterm.size();
    const Spread qr = figure(s.qnt, rate), xr = figure(s.xterm, rate);
    std::printf("bench_ship_screen: %-5s MB/s qnt %s  xterm %s  qnt/xterm %s\n", k.name,
                side_text(nq, qr, 2).c_str(), side_text(nx, xr, 2).c_str(),
                ratio_text(nq, nx, qr, xr, 2).c_str());
    const Spread qc = figure(s.qnt, cpu), xc = figure(s.xterm, cpu);
    std::printf("bench_ship_screen: %-5s CPU s per MiB qnt %s  xterm %s  qnt/xterm %s\n", k.name,
                side_text(nq, qc, 4).c_str(), side_text(nx, xc, 4).c_str(),
                ratio_text(nq, nx, qc, xc, 2).c_str());
    const Spread qs = figure(s.qnt, server), xs = figure(s.xterm, server);
    std::printf(
        "bench_ship_screen: %-5s X server CPU s per MiB facing qnt %s (%s %% of the run)  facing "
        "xterm %s (%s %%)  qnt/xterm %s\n",
        k.name, side_text(nq, qs, 4).c_str(), side_text(nq, figure(s.qnt, share), 0).c_str(),
        side_text(nx, xs, 4).c_str(), side_text(nx, figure(s.xterm, share), 0).c_str(),
        ratio_text(nq, nx, qs, xs, 2).c_str());
    std::vector<double> keys;
    int lost = 0;
    for (const Run& r : s.qnt)
        keys.insert(keys.end(), r.key_ms.begin(), r.key_ms.end()), lost += r.keys_lost;
    if (!keys.empty())
        std::printf(
            "bench_ship_screen: %-5s keys typed through the X server (xdotool, XTEST) during qnt's "
            "flood until they reach the line: %s ms (%zu keys, %d lost; xdotool's own start "
            "included; goal: median at most 10)\n",
            k.name, spread_text(spread_of(keys), 1).c_str(), keys.size(), lost);
}

}  // namespace

// Arguments: MiB per flood (4), runs per side (3), a kind alone ("plain", "ansi" or "x-pln").
int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::max(1L, std::atol(argv[1])) : 4;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* only = argc > 3 ? argv[3] : nullptr;
    const size_t size = static_cast<size_t>(mib) << 20;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    g_qnt = bench_built_qnt();
    if (g_qnt.empty()) {
        std::printf("bench_ship_screen: no qnt built beside the benchmarks; left out\n");
        return 0;
    }
    if (!installed("Xvfb")) {
        std::printf("bench_ship_screen: Xvfb is not installed; left out\n");
        return 0;
    }
    const bool with_xterm = installed("xterm");
    g_keys = installed("xdotool");
    if (!with_xterm) std::printf("bench_ship_screen: xterm is not installed; qnt alone\n");
    if (!start_xvfb()) {
        std::printf("bench_ship_screen: Xvfb did not start; left out\n");
        end_child(g_xvfb);
        return 0;
    }
    std::printf(
        "bench_ship_screen: the built qnt on Xvfb %s (a pseudo-terminal, log on) and xterm on the "
        "same server (cat from a pipe), %ld MiB per flood, %d runs per side by turns; median "
        "[least, greatest]; a run ends when the last byte is in and the terminal's and the X "
        "server's CPU are idle for %d ms\n",
        display_name().c_str(), mib, runs, kIdleMs);
    const Kind kinds[] = {
        {"plain", false, "ansi"},
        {"ansi", true, "ansi"},
        {"x-pln", false, "xterm"},
    };
    for (const Kind& k : kinds) {
        if (only && std::strcmp(only, k.name) != 0) continue;
        Sides s;
        for (int i = 0; i < runs; i++) {
            const std::string end = "FLOOD-END-" + std::string(k.name) + "-" + std::to_string(i);
            const std::string text =
                k.ansi ? flood_ansi_text(size, end) : flood_plain_text(size, end);
            keep(k, "qnt", run_qnt(k, text, end), s.qnt);
            if (with_xterm) keep(k, "xterm", run_xterm(k, text), s.xterm);
        }
        report(k, s, size);
    }
    end_child(g_xvfb);
    return 0;
}
