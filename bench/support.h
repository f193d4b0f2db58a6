// What the benchmarks share: child processes timed and measured by the kernel at their exit
// or, while they run, through /proc; figures over several runs as median [least, greatest];
// the screen floods' texts.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using BenchClock = std::chrono::steady_clock;

// A child process and a thread blocked in wait4 for it, so its end is timed exactly and its
// own resource use is collected.
struct Child {
    pid_t pid = -1;
    std::atomic<bool> done{false};
    BenchClock::time_point end{};
    int code = -1;  // the exit code, or 128 + the signal that ended it
    rusage usage{};
    std::thread waiter;
};

// Starts the waiting thread; pid must be set.
void child_watch(Child& c);
// Waits for the child until the deadline, then kills it; false when it had to be killed.
bool child_finish(Child& c, BenchClock::time_point deadline);

// User plus system time of a running process so far, from /proc (0 when it is gone); sys, when
// given, gets the system part.
double proc_cpu(pid_t pid, double* sys = nullptr);

double seconds_of(const timeval& t);
// User plus system time.
double cpu_seconds(const rusage& u);

// Median, least and greatest of a figure over the runs of one side.
struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread spread_of(std::vector<double> v);
// "median [least, greatest]" with the given decimals.
std::string spread_text(const Spread& s, int digits);

// The spread of f(run) over the runs of a side.
template <typename Run, typename F>
Spread figure(const std::vector<Run>& runs, F f) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(f(r));
    return spread_of(v);
}

// A side's figure, or a word when none of its runs succeeded.
std::string side_text(size_t runs, const Spread& s, int digits);
// The ratio of the medians, or "-" when a side has no figure.
std::string ratio_text(size_t our_runs, size_t their_runs, const Spread& ours, const Spread& theirs,
                       int digits);

// Writes text into a non-blocking fd as fast as it is taken, until the deadline or stop.
void bench_feed(int fd, const std::string& text, BenchClock::time_point deadline,
                const std::atomic<bool>& stop);

// The qnt beside the running benchmark in the build directory; "" when it was not built.
std::string bench_built_qnt();

// Screen floods of size bytes that end with a line holding end: lines as a build log or a
// listing sends them, and a full-screen program's cursor moves, colours and erasures with a
// scrolling line now and then.
std::string flood_plain_text(size_t size, const std::string& end);
std::string flood_ansi_text(size_t size, const std::string& end);

// Seconds on the benchmarks' clock.
double bench_now_s();

// Keys typed onto a terminal, each timed until its byte ('k') is read at the far end of the line.
struct KeyClock {
    std::mutex lock;
    std::deque<double> pending;  // when each key still on its way was typed (bench_now_s)
    std::vector<double> ms;
};

// Reads the line's far end until reading goes false, timing each 'k' against the oldest key
// still pending; other bytes (a modem initialisation) are passed over.
void bench_read_keys(int master, KeyClock& k, const std::atomic<bool>& reading);
