// The serial port driver over the device layer: the port record with its read buffer and
// push-back stack, line programming from the settings, translated output and the status report.
#include "serial/serial.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/prompts.h"
#include "screen/output.h"
#include "settings/settings.h"
#include "shell/status.h"

int carrier_present = 0;
int carrier_unknown = 0;
int raw_mode = 0;

namespace {

constexpr int kBufferSize = 32;

struct SerialPort {
    Device* handle = nullptr;  // nullptr while the port is closed
    uint8_t buffer[kBufferSize] = {};
    int32_t fill = 0;
    int32_t next = 0;
    uint8_t pushback[kBufferSize] = {};
    int32_t pushed = 0;
    uint16_t port_status = 0;
    int written = 0;  // reported by the last write, not examined
};

SerialPort g_port;

// Formats a string resource with one text argument.
std::string format_resource(int id, const char* arg) {
    const char* pattern = load_string(id);
    char text[400];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, pattern, arg);
#pragma GCC diagnostic pop
    return text;
}

}  // namespace

void serial_reset() {
    serial_close();
    g_port = SerialPort{};
    carrier_present = 0;
    carrier_unknown = 0;
    raw_mode = 0;
}

int serial_open() {
    if (!device_name[0]) {
        error_box(load_string(9550));
        return 1;
    }
    if (g_port.handle) serial_close();
    g_port.fill = g_port.next = g_port.pushed = 0;  // nothing is received before the open
    std::string reason;
    const int rc = device_open(device_name, &g_port.handle, &reason);
    if (rc == 0) {
        carrier_present = serial_carrier();
        return 0;
    }
    g_port.handle = nullptr;
    beep(200, 200);
    sleep_ticks(5);
    beep(200, 200);
    std::string text = format_resource(9545, device_name);
    if (!reason.empty()) text += "\n" + reason;
    error_box(text.c_str());
    return rc;
}

void serial_close() {
    if (g_port.handle) device_close(g_port.handle);
    g_port.handle = nullptr;
    g_port.fill = g_port.next = g_port.pushed = 0;
    carrier_present = 0;
    carrier_unknown = 0;
}

int serial_apply() {
    if (g_port.handle) {
        const uint32_t rate = static_cast<uint32_t>(settings.baud);
        LineControl line;
        line.data_bits = static_cast<uint8_t>(settings.data_bits);
        line.parity = static_cast<uint8_t>(settings.parity);
        line.stop_bits = settings.stop_bits == 2 ? 2 : 0;

        DeviceControlBlock dcb;
        dcb.write_timeout = 250;
        dcb.read_timeout = 250;
        dcb.handshake = 0x01;
        dcb.flow_replace = 0x00;
        dcb.timeout_flags = 0x02;
        dcb.xon_char = 0x11;
        dcb.xoff_char = 0x13;
        if (settings.rts_cts) {
            if (serial_modem_input() & kModemCts) {
                dcb.handshake |= 0x08;
                dcb.flow_replace |= 0x80;
            } else {
                info_box(load_string(9600));
                settings.rts_cts = 0;
            }
        }
        if (settings.dsr_handshake) dcb.handshake |= 0x50;
        if (settings.xon_xoff) dcb.flow_replace |= 0x03;

        // Every request is sent even when an earlier one failed; each failure beeps.
        if (device_set_dcb(g_port.handle, dcb) != 0) beep(1000, 200);
        if (device_set_bit_rate(g_port.handle, rate) != 0) beep(1000, 200);
        if (device_set_line_control(g_port.handle, line) != 0) beep(1000, 200);
    }
    carrier_present = serial_carrier();
    return carrier_present;
}

int serial_getc() {
    if (!g_port.handle) return 256;
    if (g_port.pushed > 0) return g_port.pushback[--g_port.pushed];
    if (g_port.next >= g_port.fill) {
        const int count = serial_rx_count();
        if (count <= 0) return 256;
        int got = 0;
        device_read(g_port.handle, g_port.buffer, count < kBufferSize ? count : kBufferSize, &got);
        g_port.fill = got > 0 ? got : 0;
        g_port.next = 0;
        // A read that brings nothing counts as an empty queue.
        if (g_port.fill == 0) return 256;
    }
    return g_port.buffer[g_port.next++];
}

void serial_unget(const uint8_t* bytes, int n) {
    g_port.pushed = 0;
    if (!bytes || n <= 0) return;
    if (n > kBufferSize) n = kBufferSize;  // the stack holds no more
    for (int i = n - 1; i >= 0; i--) g_port.pushback[g_port.pushed++] = bytes[i];
}

int serial_rx_count() {
    if (!g_port.handle) return 0;
    carrier_present = serial_carrier();
    if (g_port.pushed > 0) return g_port.pushed;
    int count = 0;
    g_port.port_status = static_cast<uint16_t>(device_rx_count(g_port.handle, &count));
    return count;
}

int serial_buffered() {
    return g_port.handle ? g_port.fill - g_port.next : 0;
}

bool serial_data_ready() {
    if (!g_port.handle) return false;
    return g_port.pushed > 0 || g_port.next < g_port.fill || serial_rx_count() > 0;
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

int io_serputs(const void* bytes, int length) {
    if (!g_port.handle || !bytes) return 0;
    if (length == -1) length = static_cast<int>(std::strlen(static_cast<const char*>(bytes)));
    if (length <= 0) return 0;
    if (length > 65535) {
        info_line(load_string(9515), 0x50);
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

void serial_report() {
    if (!g_port.handle) return;
    char line[80];
    term_puts("\r\nSERIAL REPORT (DosDevIoctl ASYNC Functions 64h,65h,66h,67h,72h)\r\n", -1);
    // One byte for all four queries: a failing one shows the value before it.
    uint8_t b = 0;
    device_com_status(g_port.handle, &b);
    std::snprintf(line, sizeof line, " COMSTATUS:   %02X\r\n", b);
    term_puts(line, -1);
    device_xmit_status(g_port.handle, &b);
    std::snprintf(line, sizeof line, " XMITSTATUS:  %02X\r\n", b);
    term_puts(line, -1);
    device_modem_output(g_port.handle, &b);
    std::snprintf(line, sizeof line, " MODEMOUTPUT: %02X\r\n", b);
    term_puts(line, -1);
    device_modem_input(g_port.handle, &b);
    std::snprintf(line, sizeof line, " MODEMINPUT:  %02X\r\n", b);
    term_puts(line, -1);
    uint16_t events = 0;
    device_com_event(g_port.handle, &events);
    std::snprintf(line, sizeof line, " COMEVENTS:   %04X\r\n", events);
    term_puts(line, -1);
}

void serial_parse_params(const char* text) {
    if (!text || !*text) return;

    // The leading number, read as atoi would but without overflow.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long number = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (number <= 0x7FFFFFFF) number = number * 10 + (*p - '0');
    if (!negative && number > 0) settings.baud = number > 0x7FFFFFFF ? 0x7FFFFFFF : int(number);

    const char* q = std::strpbrk(text, ",-");
    if (q) {
        q++;
        while (*q == ' ' || *q == '\t') q++;
        if (*q == '7' || *q == '8') {
            settings.data_bits = *q++ - '0';
            static const char kParity[] = "NOEMS";
            const char c = (*q >= 'a' && *q <= 'z') ? char(*q - 'a' + 'A') : *q;
            const char* found = c ? std::strchr(kParity, c) : nullptr;
            if (found) {
                settings.parity = int(found - kParity);
                q++;
                if (*q == '1' || *q == '2') settings.stop_bits = *q - '0';
            }
        }
    }
    serial_apply();
    update_status();
    settings_dirty = 1;
}
