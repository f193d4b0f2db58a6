// Wall-clock and monotonic time, the time stamps of the timers, and sleeps; the wall clock and
// the time stamps can be pinned for tests.
#pragma once

#include <cstdint>
#include <ctime>

// Current local time, or the pinned time while one is set.
std::tm clock_local();
std::time_t clock_now();
// Pins the wall clock (0 releases it); tests use it for dates in names and headings.
void clock_pin(std::time_t t);
// The wall clock in milliseconds since the epoch, or the pinned time; pinning to the
// millisecond (0 releases it) lets tests give each piece of a line its own moment.
int64_t clock_now_ms();
void clock_pin_ms(int64_t ms);
// The local time of a moment in milliseconds as "2027-01-04 10:39:26.123".
void clock_format_ms(int64_t ms, char out[64]);

int64_t clock_monotonic_ms();
void clock_sleep_ms(int ms);
// While on, sleeps return at once and move the monotonic clock on by their length, so code that
// waits out time-outs runs at full speed (fuzz targets feed whole exchanges that way).
void clock_skip_sleeps(bool on);

// The local time as the phone-unit timer and the transfers measure it.
struct TimeStamp {
    int32_t day;        // day of the month
    int32_t minute;     // hours * 60 + minutes
    int32_t fiftieths;  // seconds * 50 + hundredths / 2, within the minute
};

TimeStamp get_time_stamp();
// Replaces the source of get_time_stamp (tests); nullptr restores the real local time.
void status_set_clock(TimeStamp (*now)());
