// Wall-clock and monotonic time and sleeps; a pinned wall clock lets tests name dated files.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

static std::atomic<std::time_t> g_pinned{0};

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
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void clock_sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
