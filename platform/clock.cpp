// Wall-clock and monotonic time, time stamps and sleeps; a pinned wall clock lets tests name
// dated files, a replaced time-stamp source lets them step the timers.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

// What tests change about time: the first three are read from any thread.
struct ClockKnobs {
    std::atomic<int64_t> pinned_ms{0};  // 0: the real clock
    std::atomic<bool> skip_sleeps{false};
    std::atomic<int64_t> skipped_ms{0};  // sleeps skipped so far; the clock stays monotonic
    // Read and replaced on the window thread only.
    TimeStamp (*stamp_source)() = nullptr;
};
static ClockKnobs g_clock;

void clock_pin(std::time_t t) {
    g_clock.pinned_ms = static_cast<int64_t>(t) * 1000;
}

void clock_pin_ms(int64_t ms) {
    g_clock.pinned_ms = ms;
}

std::time_t clock_now() {
    const int64_t pinned = g_clock.pinned_ms;
    return pinned ? static_cast<std::time_t>(pinned / 1000) : std::time(nullptr);
}

int64_t clock_now_ms() {
    const int64_t pinned = g_clock.pinned_ms;
    if (pinned) return pinned;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void clock_format_ms(int64_t ms, char out[64]) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::snprintf(out, 64, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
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
           g_clock.skipped_ms;
}

void clock_sleep_ms(int ms) {
    if (ms <= 0) return;
    if (g_clock.skip_sleeps)
        g_clock.skipped_ms += ms;
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void clock_skip_sleeps(bool on) {
    g_clock.skip_sleeps = on;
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
    return g_clock.stamp_source ? g_clock.stamp_source() : real_time_stamp();
}

void status_set_clock(TimeStamp (*now)()) {
    g_clock.stamp_source = now;
}
