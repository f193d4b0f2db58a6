// The serial wrappers of the transfers: output through a double buffer sent untranslated,
// reads with a time-out, purge and break, and the pump that keeps the window system alive
// and turns a user abort into TransferAbort.
#include "transfer/line.h"

#include <cstdint>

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
}  // namespace

int line_read(int tenths) {
    if (s.read_calls++ == 10) {
        s.read_calls = 0;
        transfer_pump();
    }
    int c = serial_getc();
    if (c < 256) return c;
    const int64_t limit_ms = static_cast<int64_t>(tenths) * 100;
    s.read_time = get_time_stamp();
    // The monotonic clock: the minute of the day turns over at midnight.
    const int64_t start = clock_monotonic_ms();
    do {
        c = serial_getc();
        if (c < 256) return c;
        const int64_t polled = clock_monotonic_ms();
        if (!serial_wait_readable(40)) {
            // A closed port answers at once; the poll keeps its 40 ms all the same.
            const int64_t rest = 40 - (clock_monotonic_ms() - polled);
            if (rest > 0) clock_sleep_ms(static_cast<int>(rest));
        }
        transfer_pump();
    } while (clock_monotonic_ms() - start < limit_ms);
    return -2;
}

void line_put(int byte) {
    s.out_buf[s.out_index][s.out_count++] = static_cast<uint8_t>(byte);
    if (s.out_count == static_cast<int>(sizeof s.out_buf[0])) line_flush();
}

void line_flush() {
    const int was = raw_mode;
    raw_mode = 1;  // protocol bytes go out untranslated
    if (s.out_count > 0) io_serputs(s.out_buf[s.out_index], s.out_count);
    raw_mode = was;
    s.out_index ^= 1;
    s.out_count = 0;
    transfer_pump();
}

void line_purge() {
    while (line_waiting()) {
        int c;
        do {
            c = serial_getc();
            transfer_pump();
        } while (c != 256);
        // A peer that keeps sending must not hold up the program's end.
        if (shutdown_requested()) return;
        sleep_ticks(10);
    }
}

// What the device still queues plus what our read buffer already holds: both have arrived,
// so a purge must drop both and the reverse channel must see both.
int line_waiting() {
    return serial_rx_count() + serial_buffered();
}

void line_break() {
    serial_break();
}

void transfer_pump() {
    status_dialog_pump();
    // The program is to end: the transfer gives way as it does to the user's Cancel.
    if (shutdown_requested() && s.state == 1) s.state = 2;
    // The device has gone: waiting for its bytes would only run into the time-outs.
    if (s.is_protocol_transfer && s.state == 1 && !s.closing && serial_line_lost()) {
        s.state = 3;
        transfer_status("\033e%s", port_lost_text().c_str());
        throw TransferAbort{};
    }
    if (s.is_protocol_transfer && s.state == 2) {
        s.state = 3;
        transfer_status("\033eProcessing userabort ...");
        throw TransferAbort{};
    }
}

void send_cancel() {
    for (int i = 0; i < 10; i++) line_put(CAN);
    for (int i = 0; i < 10; i++) line_put(BS);
}
