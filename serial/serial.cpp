// The serial port driver over the device layer: the port record with its read buffer and
// push-back stack, line programming from the settings, translated output and the status report.
#include "serial/serial.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/device_telnet.h"
#include "platform/device_termios.h"
#include "platform/prompts.h"
#include "resources/control_chars.h"
#include "resources/strings.h"
#include "settings/settings.h"

int carrier_present = 0;
int carrier_unknown = 0;
int raw_mode = 0;

namespace {

// One read takes what a terminal device's line discipline holds at most, so that a fast line
// costs two system calls (count and read) per 4 KiB instead of per 32 bytes.
constexpr int kBufferSize = 4096;
constexpr int kPushbackSize = 32;

struct SerialPort {
    Device* handle = nullptr;  // nullptr while the port is closed
    uint8_t buffer[kBufferSize] = {};
    int32_t fill = 0;
    int32_t next = 0;
    uint8_t pushback[kPushbackSize] = {};
    int32_t pushed = 0;
    uint16_t port_status = 0;
    int written = 0;      // reported by the last write, not examined
    bool framed = false;  // framing holds a transfer's own framing
    LineFraming framing = {};
    int line_lost = 0;       // the error that took the line away; 0 while it is there
    bool lost_told = false;  // serial_line_news has reported the loss
    // The line as its name led at the first open, which opening it again must find again.
    std::string first_name;
    TermiosKind first_kind = {};  // not valid for names that are no device node (network hosts)
    SerialRate rate;              // of the last serial_apply
};

SerialPort g_port;

// Why the lost line must not be opened again under its name now; "" when it may.
std::string reopen_refusal() {
    const TermiosKind& was = g_port.first_kind;
    if (!was.valid) return "";
    if (was.pty && !was.linked)
        return "a pseudo-terminal is opened again only through a link name: " + g_port.first_name +
               " may now be another program's terminal";
    const TermiosKind now = termios_kind_of(device_name);
    if (!now.valid) return "";  // the open says why
    if (now.pty && !now.linked) return "a pseudo-terminal is opened again only through a link name";
    if (now.major != was.major || now.driver != was.driver)
        return "the name now leads to another kind of device (major " + std::to_string(now.major) +
               (now.driver.empty() ? "" : ", " + now.driver) + ", was major " +
               std::to_string(was.major) + (was.driver.empty() ? "" : ", " + was.driver) + ")";
    return "";
}

// A receive-count query fails only when the device has gone: the line is closed at once, so
// that nothing waits on a dead descriptor and the name can be opened again.
void line_gone(int err) {
    device_close(g_port.handle);
    g_port.handle = nullptr;
    g_port.fill = g_port.next = g_port.pushed = 0;
    g_port.line_lost = err;
    carrier_present = 0;
    carrier_unknown = 0;
}

// The device's receive-queue count, without the carrier refresh of serial_rx_count: reading
// the data never needs the modem lines (a pseudo-terminal fails that query every time).
int queued() {
    if (g_port.pushed > 0) return g_port.pushed;
    int count = 0;
    const int rc = device_rx_count(g_port.handle, &count);
    g_port.port_status = static_cast<uint16_t>(rc);
    if (rc != 0) {
        line_gone(rc);
        return 0;
    }
    return count;
}

// Refills the read buffer with what the device reports as waiting: false when nothing came.
bool refill() {
    const int count = queued();
    if (count <= 0) return false;
    int got = 0;
    device_read(g_port.handle, g_port.buffer, count < kBufferSize ? count : kBufferSize, &got);
    g_port.fill = got > 0 ? got : 0;
    g_port.next = 0;
    // A read that brings nothing counts as an empty queue.
    return g_port.fill > 0;
}

}  // namespace

void serial_reset() {
    serial_close();
    g_port = SerialPort{};
    carrier_present = 0;
    carrier_unknown = 0;
    raw_mode = 0;
}

int serial_open(std::string* reason) {
    if (!device_name[0]) return 1;
    if (g_port.handle) serial_close();
    g_port.fill = g_port.next = g_port.pushed = 0;  // nothing is received before the open
    g_port.rate = SerialRate{};
    const bool again = g_port.line_lost && g_port.first_name == device_name;
    if (again) {
        const std::string refusal = reopen_refusal();
        if (!refusal.empty()) {
            if (reason) *reason = refusal;
            return ENODEV;
        }
    }
    std::string why;
    const int rc = device_open(device_name, &g_port.handle, &why);
    if (rc == 0) {
        if (!again) {
            g_port.first_name = device_name;
            g_port.first_kind = termios_kind_of(device_name);
        }
        g_port.line_lost = 0;  // back (a refused open leaves it lost)
        carrier_present = serial_carrier();
        return 0;
    }
    g_port.handle = nullptr;
    if (reason) *reason = why;
    return rc;
}

void serial_close() {
    if (g_port.handle) device_close(g_port.handle);
    g_port.handle = nullptr;
    g_port.fill = g_port.next = g_port.pushed = 0;
    carrier_present = 0;
    carrier_unknown = 0;
}

int serial_apply(SerialApplyReport* report) {
    SerialApplyReport r;
    if (g_port.handle) {
        const uint32_t rate = settings.baud;
        const LineFraming f = serial_framing();
        LineControl line;
        line.data_bits = static_cast<uint8_t>(f.data_bits);
        line.parity = static_cast<uint8_t>(f.parity);
        line.stop_bits = settings.stop_bits == 2 ? 2 : 0;

        DeviceControlBlock dcb;
        dcb.write_timeout = 250;
        dcb.read_timeout = 250;
        dcb.handshake = 0x01;
        dcb.flow_replace = 0x00;
        dcb.timeout_flags = 0x02;
        dcb.xon_char = XON;
        dcb.xoff_char = XOFF;
        if (settings.rts_cts) {
            if (serial_modem_input() & kModemCts) {
                dcb.handshake |= 0x08;
                dcb.flow_replace |= 0x80;
            } else {
                r.no_cts = true;
            }
        }
        if (settings.dsr_handshake) dcb.handshake |= 0x50;
        if (f.xon_xoff) dcb.flow_replace |= 0x03;

        // Every request is sent even when an earlier one failed.
        if (device_set_dcb(g_port.handle, dcb) != 0) r.failed_requests++;
        r.rate.asked = rate;
        r.rate.error = device_set_bit_rate(g_port.handle, rate);
        if (r.rate.error != 0) r.failed_requests++;
        if (device_set_line_control(g_port.handle, line) != 0) r.failed_requests++;
        // What the line now runs at, as the driver reports it.
        if (device_bit_rate(g_port.handle, &r.rate.running) != 0) r.rate.running = 0;
        g_port.rate = r.rate;
    }
    if (report) *report = r;
    carrier_present = serial_carrier();
    return carrier_present;
}

SerialRate serial_rate() {
    return g_port.rate;
}

void serial_set_framing(const LineFraming* framing) {
    g_port.framed = framing != nullptr;
    g_port.framing = framing ? *framing : LineFraming{};
}

LineFraming serial_framing() {
    if (g_port.framed) return g_port.framing;
    return LineFraming{settings.data_bits, settings.parity, settings.xon_xoff};
}

int serial_getc() {
    if (!g_port.handle) return 256;
    if (g_port.pushed > 0) return g_port.pushback[--g_port.pushed];
    if (g_port.next >= g_port.fill && !refill()) return 256;
    return g_port.buffer[g_port.next++];
}

int serial_peek(const uint8_t** bytes) {
    if (!g_port.handle) return 0;
    if (g_port.pushed > 0) {
        *bytes = &g_port.pushback[g_port.pushed - 1];
        return 1;
    }
    if (g_port.next >= g_port.fill && !refill()) return 0;
    *bytes = g_port.buffer + g_port.next;
    return g_port.fill - g_port.next;
}

void serial_consume(int n) {
    if (n <= 0) return;
    if (g_port.pushed > 0) {
        g_port.pushed--;
        return;
    }
    g_port.next += n < g_port.fill - g_port.next ? n : g_port.fill - g_port.next;
}

void serial_unget(const uint8_t* bytes, int n) {
    g_port.pushed = 0;
    if (!bytes || n <= 0) return;
    if (n > kPushbackSize) n = kPushbackSize;  // the stack holds no more
    for (int i = n - 1; i >= 0; i--) g_port.pushback[g_port.pushed++] = bytes[i];
}

int serial_rx_count() {
    if (!g_port.handle) return 0;
    carrier_present = serial_carrier();
    return queued();
}

bool serial_is_open() {
    return g_port.handle != nullptr;
}

bool serial_name_may_return() {
    return !(g_port.first_kind.pty && !g_port.first_kind.linked);
}

int serial_line_lost() {
    return g_port.line_lost;
}

int serial_line_news() {
    if (g_port.line_lost && !g_port.lost_told) {
        g_port.lost_told = true;
        return kLineNewsLost;
    }
    if (!g_port.line_lost && g_port.lost_told) {
        g_port.lost_told = false;
        return kLineNewsBack;
    }
    return kLineNewsNone;
}

int serial_waiting() {
    if (!g_port.handle) return 0;
    const int queue = queued();  // may find the line gone, which empties the buffer
    return queue + g_port.fill - g_port.next;
}

bool serial_data_ready() {
    if (!g_port.handle) return false;
    return g_port.pushed > 0 || g_port.next < g_port.fill || queued() > 0;
}

int serial_fd() {
    return device_fd(g_port.handle);
}

void serial_set_window_size(int rows, int columns) {
    device_telnet_set_window_size(columns, rows);
    if (g_port.handle) device_set_window_size(g_port.handle, columns, rows);
}

int serial_wait_readable(int ms) {
    if (!g_port.handle) return 0;
    if (g_port.pushed > 0 || g_port.next < g_port.fill) return 1;
    return device_wait_readable(g_port.handle, ms) > 0 ? 1 : 0;
}

void serial_putc(int byte) {
    const uint8_t b = static_cast<uint8_t>(byte);
    io_serputs(&b, 1);
}

void serial_flush_output() {
    if (g_port.handle) device_flush_output(g_port.handle);
}

int serial_write_until_input(const void* bytes, int length) {
    if (!g_port.handle || length <= 0) return 0;
    device_write_until_input(g_port.handle, bytes, length, &g_port.written);
    return g_port.written;
}

int io_serputs(const void* bytes, int length) {
    if (!g_port.handle || !bytes) return 0;
    if (length == -1) length = static_cast<int>(std::strlen(static_cast<const char*>(bytes)));
    if (length <= 0) return 0;
    if (length > 65535) {
        info_line(load_string(kStrSerputsTooLong), 0x50);
        beep_error();
    }
    // Transfers write raw, block by block: no copy for them.
    if (raw_mode) return device_write(g_port.handle, bytes, length, &g_port.written);
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> out(in, in + length);
    for (auto& b : out) b = settings.tx_table[b];
    return device_write(g_port.handle, out.data(), length, &g_port.written);
}

void serial_break() {
    if (!g_port.handle) return;
    g_port.port_status = static_cast<uint16_t>(device_break_on(g_port.handle));
    clock_sleep_ms(settings.break_ms);
    g_port.port_status = static_cast<uint16_t>(device_break_off(g_port.handle));
}

int serial_dtr(int on) {
    if (!g_port.handle) return 0;
    return on ? device_set_modem_control(g_port.handle, 0x01, 0xFF)
              : device_set_modem_control(g_port.handle, 0x00, 0xFE);
}

uint8_t serial_modem_input() {
    if (!g_port.handle) return 0;
    uint8_t b = 0;
    device_modem_input(g_port.handle, &b);
    return b;
}

bool serial_carrier() {
    carrier_unknown = 0;
    if (g_port.line_lost)
        return false;  // a line that is gone carries nothing, whatever valid_cd says
    if (!settings.valid_cd) return true;
    if (!g_port.handle) return false;
    uint8_t lines = 0;
    if (device_modem_input(g_port.handle, &lines) != 0) {
        // A pseudo-terminal or an adapter without modem lines cannot tell: that is no carrier
        // seen, but not a line known to be without one.
        carrier_unknown = 1;
        return false;
    }
    return (lines & kModemDcd) != 0;
}

bool serial_status(SerialStatus* out) {
    if (!g_port.handle) return false;
    // One byte for all four queries: a failing one leaves the value before it.
    uint8_t b = 0;
    device_com_status(g_port.handle, &b);
    out->com_status = b;
    device_xmit_status(g_port.handle, &b);
    out->xmit_status = b;
    device_modem_output(g_port.handle, &b);
    out->modem_output = b;
    device_modem_input(g_port.handle, &b);
    out->modem_input = b;
    out->com_events = 0;
    device_com_event(g_port.handle, &out->com_events);
    return true;
}
