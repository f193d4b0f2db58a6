// Wall-clock and monotonic time, time stamps and sleeps; a pinned wall clock lets tests name
// dated files, a replaced time-stamp source lets them step the timers.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

static std::atomic<std::time_t> g_pinned{0};
static std::atomic<bool> g_skip_sleeps{false};
static std::atomic<int64_t> g_skipped_ms{0};  // sleeps skipped so far; the clock stays monotonic
// Read and replaced on the window thread only.
static TimeStamp (*g_stamp_source)() = nullptr;

void clock_pin(std::time_t t) {
    g_pinned = t;
}

std::time_t clock_now() {
    const std::time_t pinned = g_pinned;
    return pinned ? pinned : std::time(nullptr);
}

std::tm clock_local() {
    const std::time_t t = clock_now();
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

int64_t clock_monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() +
           g_skipped_ms;
}

void clock_sleep_ms(int ms) {
    if (ms <= 0) return;
    if (g_skip_sleeps)
        g_skipped_ms += ms;
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void clock_skip_sleeps(bool on) {
    g_skip_sleeps = on;
}

namespace {

TimeStamp real_time_stamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    const int hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return TimeStamp{tm.tm_mday, tm.tm_hour * 60 + tm.tm_min, tm.tm_sec * 50 + hundredths / 2};
}

}  // namespace

TimeStamp get_time_stamp() {
    return g_stamp_source ? g_stamp_source() : real_time_stamp();
}

void status_set_clock(TimeStamp (*now)()) {
    g_stamp_source = now;
}
