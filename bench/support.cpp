// What the benchmarks share: a waiting thread per child (wait4 gives its end and its resource
// use), a running process's CPU from /proc, the spread of a figure over the runs and the
// screen floods' texts.
#include "bench/support.h"

#include <signal.h>
#include <sys/wait.h>

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

void child_watch(Child& c) {
    // The thread keeps a reference to c, so c must stay alive and in place until child_finish has
    // joined it.
    c.waiter = std::thread([&c] {
        int status = 0;
        while (wait4(c.pid, &status, 0, &c.usage) < 0 && errno == EINTR) {
        }
        c.end = BenchClock::now();
        // A child ended by SIGKILL (9) gets 137.
        c.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Set last, so whoever sees done also finds usage, end and code filled in.
        c.done = true;
    });
}

bool child_finish(Child& c, BenchClock::time_point deadline) {
    bool in_time = true;
    while (!c.done) {
        // in_time also keeps the kill to a single one; the loop then goes on until the waiter has
        // collected the child, so usage is filled in for a killed child too.
        if (BenchClock::now() >= deadline && in_time) {
            kill(c.pid, SIGKILL);
            in_time = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    c.waiter.join();
    return in_time;
}

double proc_cpu(pid_t pid, double* sys) {
    // Cleared first, so each early return leaves the caller a defined system part.
    if (sys) *sys = 0;
    char path[64], stat[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    stat[n] = '\0';
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    const char* p = std::strrchr(stat, ')');
    if (!p) return 0;
    // Steps over the bracket and the space after it, onto field 3. The last bracket was sought
    // because the name itself may hold spaces and brackets.
    p += 2;
    // Eleven steps, each past one space, lead from field 3 to field 14.
    for (int field = 3; field < 14 && *p; field++) {
        p = std::strchr(p, ' ');
        if (!p) return 0;
        p++;
    }
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p, "%lu %lu", &utime, &stime) != 2) return 0;
    // The kernel counts in clock ticks: at 100 a second, utime 250 and stime 50 give 3.0 s, of
    // which 0.5 s is system time.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (sys) *sys = stime / tick;
    return (utime + stime) / tick;
}

double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu_seconds(const rusage& u) {
    return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

Spread spread_of(std::vector<double> v) {
    // v is a copy, so the caller's runs keep their order.
    std::sort(v.begin(), v.end());
    Spread s;
    if (v.empty()) return s;
    const size_t n = v.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    return s;
}

std::string spread_text(const Spread& s, int digits) {
    char m[32], lo[32], hi[32];
    std::snprintf(m, sizeof m, "%.*f", digits, s.median);
    std::snprintf(lo, sizeof lo, "%.*f", digits, s.low);
    std::snprintf(hi, sizeof hi, "%.*f", digits, s.high);
    return std::string(m) + " [" + lo + ", " + hi + "]";
}

std::string side_text(size_t runs, const Spread& s, int digits) {
    return runs == 0 ? std::string("(no run succeeded)") : spread_text(s, digits);
}

std::string ratio_text(size_t our_runs, size_t their_runs, const Spread& ours, const Spread& theirs,
                       int digits) {
    // The check on the median also keeps out a division by zero.
    if (our_runs == 0 || their_runs == 0 || theirs.median <= 0) return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.*f", digits, ours.median / theirs.median);
    return t;
}

std::string flood_plain_text(size_t size, const std::string& end) {
    std::string t;
    // The loop overshoots size by less than one line, and the spare 128 bytes hold that without a
    // reallocation.
    t.reserve(size + 128);
    char line[128];
    for (int i = 0; t.size() < size; i++) {
        std::snprintf(line, sizeof line,
                      "%07d compiling src/module_%03d/file_%05d.cpp ... ok %s\r\n", i, i % 97,
                      i * 7 % 100000, i % 3 ? "[cached]" : "");
        t += line;
    }
    // Leaves room for the line break and end, so the result is exactly size bytes; size must be at
    // least end.size() + 2.
    t.resize(size - end.size() - 2);
    return t + "\r\n" + end;
}

std::string flood_ansi_text(size_t size, const std::string& end) {
    std::string t;
    t.reserve(size + 128);
    char line[200];
    for (int i = 0; t.size() < size; i++) {
        std::snprintf(line, sizeof line,
                      "\x1b[%d;%dH\x1b[1;3%dm%06d\x1b[0m %-20s \x1b[4%d;37mcpu %2d.%d%%\x1b[0m "
                      "mem %5d KiB\x1b[K",
                      i % 24 + 1, 1 + i % 5, 1 + i % 7, i, i % 2 ? "process-name" : "daemon", i % 8,
                      i % 100, i % 10, i * 13 % 99999);
        t += line;
        // After row 24 is drawn, a line feed on the bottom row scrolls a 24-row screen by one
        // line.
        if (i % 24 == 23) t += "\x1b[24;1H\r\n";
    }
    // The 8 bytes are the colour reset and two line breaks. The cut can fall inside a coloured
    // stretch, so the reset comes before end.
    t.resize(size - end.size() - 8);
    return t + "\x1b[0m\r\n\r\n" + end;
}

// Writes the text into fd (non-blocking) as fast as it is taken, until the deadline.
void bench_feed(int fd, const std::string& text, BenchClock::time_point deadline,
                const std::atomic<bool>& stop) {
    size_t off = 0;
    while (off < text.size() && BenchClock::now() < deadline && !stop) {
        // At most 64 KiB a call, so the deadline and stop are looked at between pieces; a partial
        // write just moves off forward.
        const ssize_t n = write(fd, text.data() + off, std::min<size_t>(text.size() - off, 65536));
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            // Waits for room instead of spinning, but no longer than 50 ms before stop is checked
            // again.
            poll(&p, 1, 50);
        }
    }
}

// The qnt beside this program in the build directory.
std::string bench_built_qnt() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, static_cast<size_t>(n));
    // Drops the program's name, and the next line its directory: /w/build/bench/run leads to
    // /w/build/qnt.
    dir.resize(dir.rfind('/'));
    const std::string path = dir.substr(0, dir.rfind('/')) + "/qnt";
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

double bench_now_s() {
    // The steady clock's zero is arbitrary, so only differences between two readings mean
    // anything.
    return std::chrono::duration<double>(BenchClock::now().time_since_epoch()).count();
}

void bench_read_keys(int master, KeyClock& k, const std::atomic<bool>& reading) {
    char buf[256];
    while (reading) {
        pollfd p{master, POLLIN, 0};
        // The 20 ms limit lets the loop notice that reading went false on a silent line.
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        // Taken before the lock, so waiting for it is not counted; all keys in one read share this
        // time.
        const double t = bench_now_s();
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != 'k') continue;
            std::lock_guard<std::mutex> g(k.lock);
            if (k.pending.empty()) continue;
            // Keys arrive in the order typed, so the front one matches: typed at 10.000 and read
            // at 10.012 gives 12 ms.
            k.ms.push_back((t - k.pending.front()) * 1000);
            k.pending.pop_front();
        }
    }
}
