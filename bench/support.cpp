// What the benchmarks share: a waiting thread per child (wait4 gives its end and its resource
// use) and the spread of a figure over the runs.
#include "bench/support.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

void child_watch(Child& c) {
    c.waiter = std::thread([&c] {
        int status = 0;
        while (wait4(c.pid, &status, 0, &c.usage) < 0 && errno == EINTR) {
        }
        c.end = BenchClock::now();
        c.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        c.done = true;
    });
}

bool child_finish(Child& c, BenchClock::time_point deadline) {
    bool in_time = true;
    while (!c.done) {
        if (BenchClock::now() >= deadline && in_time) {
            kill(c.pid, SIGKILL);
            in_time = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    c.waiter.join();
    return in_time;
}

double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu_seconds(const rusage& u) {
    return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

Spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Spread s;
    if (v.empty()) return s;
    const size_t n = v.size();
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
    if (our_runs == 0 || their_runs == 0 || theirs.median <= 0) return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.*f", digits, ours.median / theirs.median);
    return t;
}
