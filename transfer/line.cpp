// The serial wrappers of the transfers: output through a double buffer sent untranslated,
// reads with a time-out (a trickling line gathered by a short sleep), purge and break, and the
// pump, by time while bytes flow, that keeps the window system alive and turns a user abort
// into TransferAbort.
#include "transfer/line.h"

#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "resources/control_chars.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "transfer/session.h"
#include "transfer/status.h"

namespace {

TransferSession& s = transfer_session;

// The window system is served at most this often while bytes flow: often enough that Cancel
// is taken at once and the dialog moves, rarely enough that a fast line costs nothing for it.
constexpr int64_t kPumpIntervalMs = 25;
// A byte from the read buffer costs a few instructions: the clock is looked at only once per
// this many reads.
constexpr int kReadsPerClockLook = 64;

// Fewer bytes than this between two waits make a trickling line.
constexpr int kTrickleBytes = 64;

// How long a trickling line is given to gather more bytes after a wake: the time of 48 bytes
// at the line's speed, at most 3 ms, so that an answer the peer waits for is late by no more
// (an XModem block at 115200 bit/s takes 89 ms).
constexpr int kGatherBytes = 48;
constexpr int kGatherMaxMs = 3;

int gather_time_ms() {
    const int64_t bits_per_s = s.line_speed > 0 ? s.line_speed : 1;
    const int64_t ms = kGatherBytes * 10 * 1000 / bits_per_s;
    return ms > kGatherMaxMs ? kGatherMaxMs : static_cast<int>(ms);
}

// Bytes per write: 256 unless the transfer set its line's own size (transfer_begin).
int write_size() {
    return s.out_limit > 0 ? s.out_limit : 256;
}

// A line that has taken far more than its bit rate carries (a pseudo-terminal, a network host)
// gets the largest writes: fewer system calls, and no window-system delay since nothing waits.
// A paced line never takes more than its rate and what its driver buffers, so it keeps the
// writes of 40 ms. A write that had to wait that long goes back to them and the line is
// measured again.
constexpr long kFastLineMargin = 256 * 1024;
constexpr int64_t kWriteWaitMs = 40;

void size_writes(int n, int64_t began, int64_t ended) {
    if (ended - began >= kWriteWaitMs) {
        s.out_limit = s.out_line_limit;
        s.out_bytes = 0;
        s.out_since_ms = 0;
        return;
    }
    if (s.out_since_ms == 0) s.out_since_ms = began;
    s.out_bytes += n;
    const int64_t rate = s.line_speed > 0 ? s.line_speed / 10 : 1;  // bytes per second
    const int64_t carried = rate * (ended - s.out_since_ms) / 1000;
    if (s.out_bytes > 2 * carried + kFastLineMargin)
        s.out_limit = static_cast<int>(sizeof s.out_buf[0]);
}

// The same measure for what arrives: a line that has brought far more than its bit rate
// carries is not paced, and a sleep to gather its bytes would only leave the reader idle.
void measure_input(int n) {
    const int64_t now = clock_monotonic_ms();
    if (s.in_since_ms == 0) s.in_since_ms = now;
    s.in_bytes += n;
    const int64_t rate = s.line_speed > 0 ? s.line_speed / 10 : 1;  // bytes per second
    const int64_t carried = rate * (now - s.in_since_ms) / 1000;
    s.in_fast = s.in_bytes > 2 * carried + kFastLineMargin;
}

// The pump, when its interval has passed since the last one.
void pump_when_due() {
    if (clock_monotonic_ms() - s.pump_ms >= kPumpIntervalMs) transfer_pump();
}

// Bytes the buffer takes before it is written: its whole size while a write that gave way
// holds the rest.
int fill_limit() {
    return s.out_held ? static_cast<int>(sizeof s.out_buf[0]) : write_size();
}

// A buffer that has filled: written, unless received bytes wait while the device has no room
// for it (a reply of the far side; on a line whose driver queues far ahead, a request to send
// from elsewhere would otherwise wait behind the whole queue). What did not go stays for the
// next write; a buffer filled to its size is written whole.
void flush_filled() {
    if (s.out_count >= static_cast<int>(sizeof s.out_buf[0])) {
        line_flush();
        return;
    }
    const int64_t began = clock_monotonic_ms();
    const int n = serial_write_until_input(s.out_buf[s.out_index], s.out_count);
    if (n > 0) s.sent = 1;
    if (n < s.out_count && serial_data_ready()) {
        std::memmove(s.out_buf[s.out_index], s.out_buf[s.out_index] + n,
                     static_cast<size_t>(s.out_count - n));
        s.out_count -= n;
        s.out_held = 1;
        return;
    }
    // All of it went, or a short write without a reply: the write time-out, which ends the
    // bytes as line_flush's does.
    if (n >= s.out_count) size_writes(n, began, clock_monotonic_ms());
    s.out_index ^= 1;
    s.out_count = 0;
    s.out_held = 0;
    pump_when_due();
}

}  // namespace

int line_read(int tenths) {
    s.burst++;
    if (++s.read_calls >= kReadsPerClockLook) {
        s.read_calls = 0;
        pump_when_due();
    }
    int c = serial_getc();
    if (c < 256) return c;
    // A line that brought only a few bytes since the last wait, while we only read, trickles
    // (a paced line, which would wake us for every few bytes): a short sleep first gathers the
    // next bytes with one wake; only when it brought nothing does the wait for the line begin.
    // After we sent something the wait is for an answer, which is taken the moment it comes.
    measure_input(s.burst);
    const bool trickling = s.burst < kTrickleBytes && !s.sent && !s.in_fast;
    s.burst = 0;
    s.sent = 0;
    if (trickling) {
        const int gather_ms = gather_time_ms();
        if (gather_ms > 0) clock_sleep_ms(gather_ms);
        c = serial_getc();
        if (c < 256) {
            pump_when_due();
            return c;
        }
    }
    const int64_t limit_ms = static_cast<int64_t>(tenths) * 100;
    s.read_time = get_time_stamp();
    // The monotonic clock: the minute of the day turns over at midnight.
    const int64_t start = clock_monotonic_ms();
    do {
        const int64_t polled = clock_monotonic_ms();
        if (serial_wait_readable(40)) {
            pump_when_due();
        } else {
            // A closed port answers at once; the poll keeps its 40 ms all the same.
            const int64_t rest = 40 - (clock_monotonic_ms() - polled);
            if (rest > 0) clock_sleep_ms(static_cast<int>(rest));
            transfer_pump();
        }
        c = serial_getc();
        if (c < 256) return c;
    } while (clock_monotonic_ms() - start < limit_ms);
    return -2;
}

int line_span(const uint8_t** bytes) {
    return serial_peek(bytes);
}

void line_consume(int n) {
    serial_consume(n);
    s.burst += n;
    s.read_calls += n;
    if (s.read_calls >= kReadsPerClockLook) {
        s.read_calls = 0;
        pump_when_due();
    }
}

void line_put(int byte) {
    s.out_buf[s.out_index][s.out_count++] = static_cast<uint8_t>(byte);
    if (s.out_count >= fill_limit()) flush_filled();
}

void line_put_run(const uint8_t* bytes, int n) {
    while (n > 0) {
        const int room = fill_limit() - s.out_count;
        if (room <= 0) {
            flush_filled();
            continue;
        }
        const int take = n < room ? n : room;
        std::memcpy(s.out_buf[s.out_index] + s.out_count, bytes, static_cast<size_t>(take));
        s.out_count += take;
        bytes += take;
        n -= take;
        if (s.out_count >= fill_limit()) flush_filled();
    }
}

void line_flush() {
    const int was = raw_mode;
    raw_mode = 1;  // protocol bytes go out untranslated
    if (s.out_count > 0) {
        const int64_t began = clock_monotonic_ms();
        io_serputs(s.out_buf[s.out_index], s.out_count);
        size_writes(s.out_count, began, clock_monotonic_ms());
        s.sent = 1;
    }
    raw_mode = was;
    s.out_index ^= 1;
    s.out_count = 0;
    s.out_held = 0;
    pump_when_due();
}

void line_drop_output() {
    s.out_count = 0;
    s.out_held = 0;
    serial_flush_output();
}

void line_purge() {
    while (line_waiting()) {
        int c;
        do {
            c = serial_getc();
            pump_when_due();
        } while (c != 256);
        // A peer that keeps sending must not hold up the program's end.
        if (shutdown_requested()) return;
        sleep_ticks(10);
    }
}

// What the device still queues plus what our read buffer already holds: both have arrived,
// so a purge must drop both and the reverse channel must see both. A transfer does not look
// at the carrier, so this asks nothing of the modem lines.
int line_waiting() {
    return serial_waiting();
}

void line_break() {
    serial_break();
}

void transfer_pump() {
    s.pump_ms = clock_monotonic_ms();
    status_dialog_pump();
    // The program is to end: the transfer gives way as it does to the user's Cancel.
    if (shutdown_requested() && s.state == 1) s.state = 2;
    // The device has gone: waiting for its bytes would only run into the time-outs.
    if (s.is_protocol_transfer && s.state == 1 && !s.closing && serial_line_lost()) {
        s.state = 3;
        status_row("%s", port_lost_text().c_str());
        throw TransferAbort{};
    }
    if (s.is_protocol_transfer && s.state == 2) {
        s.state = 3;
        status_row("Processing userabort ...");
        throw TransferAbort{};
    }
}

void send_cancel() {
    for (int i = 0; i < 10; i++) line_put(CAN);
    for (int i = 0; i < 10; i++) line_put(BS);
}
