// The serial port driver: the only code that touches the device. Reads never block, writes go
// through the send translation table, and every operation is a no-op while the port is closed.
// Results and reasons go back to the caller, who tells the user (serial/port.h).
#pragma once

#include <cstdint>
#include <string>

// The result of the last carrier test: made on open, after serial_apply and by every
// serial_rx_count (the tick calls it every 50 ms), never by reading data.
extern int carrier_present;
// Set by the last carrier test when the device could not report its modem lines (a
// pseudo-terminal, some adapters): carrier_present is then 0, but the line may well carry one.
extern int carrier_unknown;
extern int raw_mode;  // while set, io_serputs sends bytes untranslated

// Opens device_name: 0 on success, 1 without a name, else the device's error code with its
// reason (may be empty) in reason. A lost line opened again under the same name must be the
// kind of terminal device it was at its first open (major number and driver), and a
// pseudo-terminal is opened again only through a link name: a bare /dev/pts/N soon belongs to
// another program's terminal. Otherwise ENODEV, before anything is opened.
int serial_open(std::string* reason = nullptr);
// Whether the lost line may come back under its name at all: not a pseudo-terminal first
// opened by its bare name.
bool serial_name_may_return();
void serial_close();
// Whether a device is open (not while closed or lost).
bool serial_is_open();
// The error that took the line away under the open port (an adapter unplugged, the far side of
// a pseudo-terminal closed, a network host that closed): a receive-count query failed, the
// port was closed then and carrier_present is 0 until serial_open succeeds. 0 otherwise.
int serial_line_lost();
// What changed since the last call: the line was lost, or it is back after a loss. Each is
// reported once, so that the caller tells the user once.
constexpr int kLineNewsNone = 0;
constexpr int kLineNewsLost = 1;
constexpr int kLineNewsBack = 2;
int serial_line_news();

// The bit rate of the last serial_apply: the one the settings asked for, the device's answer to
// the request (0, or the errno value of a refusal), and the rate the device reports it runs at
// (a driver may round; 0 when the backend cannot tell, as a network host cannot).
struct SerialRate {
    uint32_t asked = 0;
    int error = 0;
    uint32_t running = 0;
};
// What serial_apply met: the device requests (of three) that failed, RTS/CTS asked for without
// CTS from the modem, in which case the handshake was left out, and the bit rate.
struct SerialApplyReport {
    int failed_requests = 0;
    bool no_cts = false;
    SerialRate rate;
};
// Programs the device from settings, sending every request even after a failure; returns
// carrier_present. The settings are only read; while a framing is set (below) its three values
// stand in for the settings' own.
int serial_apply(SerialApplyReport* report = nullptr);

// The bit rate of the last serial_apply since the port was opened; all 0 before one.
SerialRate serial_rate();

// The framing of the line: data bits, parity (0..4 none, odd, even, mark, space) and XON/XOFF.
struct LineFraming {
    int32_t data_bits;
    int32_t parity;
    int32_t xon_xoff;
};
// A transfer's own framing, programmed by every serial_apply while it is set (a line opened
// again during the transfer included); nullptr goes back to the settings' framing. Neither
// programs the device by itself.
void serial_set_framing(const LineFraming* framing);
// What serial_apply programs: the framing set, else the settings' values.
LineFraming serial_framing();
// 0..255, or 256 when nothing is waiting; never blocks. Pushed-back bytes first, then the read
// buffer (4 KiB); an empty buffer is refilled with what the device reports as waiting (one
// count query and one read). A failing count query is a lost line (serial_line_lost).
int serial_getc();
// The bytes serial_getc would return next, without taking them: *bytes points at them and the
// result is their count (0 when nothing waits). Never blocks; an empty read buffer is refilled
// as serial_getc refills it. Pushed-back bytes are shown one at a time. The pointer holds only
// until the next call into the driver.
int serial_peek(const uint8_t** bytes);
// Takes n of the bytes the last serial_peek showed (at most its count).
void serial_consume(int n);
// At most 32 bytes.
void serial_unget(const uint8_t* bytes, int n);
// The push-back count, else the device's receive-queue count (the read buffer is not
// counted). Refreshes carrier_present first: this is the refresh the tick relies on; reading
// the data itself never asks for the modem lines.
int serial_rx_count();
// Whether serial_getc would return a byte; does not refresh carrier_present.
bool serial_data_ready();
// Everything received and not yet taken: the push-back count or the device's queue, plus the
// read buffer. Like serial_data_ready it leaves the modem lines alone.
int serial_waiting();
// Waits up to ms for received data (pushed-back and buffered bytes count): 1 when serial_getc
// would return a byte, 0 after the time-out or while the port is closed.
int serial_wait_readable(int ms);
// The open device's descriptor for an event loop to watch (readable: bytes may wait); -1 while
// the port is closed or when its backend has none.
int serial_fd();
// The terminal's grid changed: the open line's far side is told where it can be (a telnet host
// by NAWS), and network hosts connected later are told this size.
void serial_set_window_size(int rows, int columns);
void serial_putc(int byte);
// Drops what the device has taken for sending and not yet sent (a no-op where the backend
// cannot cut its queue safely, and while the port is closed).
void serial_flush_output();
// Writes bytes untranslated as io_serputs does in raw mode, but gives way when received bytes
// wait while the device has no room: the count written, which may be short.
int serial_write_until_input(const void* bytes, int length);
int io_serputs(const void* bytes, int length);  // length -1: NUL-terminated
void serial_break();
int serial_dtr(int on);
uint8_t serial_modem_input();
// 1 when valid_cd is off; else whether DCD is on. 0 while the port is closed, and 0 with
// carrier_unknown set when the modem lines cannot be read. 0 while the line is lost.
bool serial_carrier();
// The driver's status values; false (out untouched) while the port is closed.
struct SerialStatus {
    uint8_t com_status;
    uint8_t xmit_status;
    uint8_t modem_output;
    uint8_t modem_input;
    uint16_t com_events;
};
bool serial_status(SerialStatus* out);

// Resets the driver's state (closes the port) between tests.
void serial_reset();
