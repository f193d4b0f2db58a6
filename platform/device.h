// The asynchronous-communication device layer: opening a serial device and its control calls
// (framing, bit rate, flow control, break, modem lines, status queries), over pluggable backends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every call returns 0 on success or an errno value. Status queries leave their result
// untouched when they fail.

// The device control block. Handshake flags: 0x01 DTR on (0x00 DTR off), 0x08 CTS output
// handshake, 0x10 DSR output handshake, 0x40 DSR input sensitivity. Flow-replace flags: 0x01
// automatic transmit XON/XOFF (stop sending on XOFF), 0x02 automatic receive XON/XOFF (send
// XOFF when the input fills), bits 0xC0 RTS control: 0x00 RTS off, 0x40 RTS on, 0x80 RTS input
// handshake. Time-outs are in hundredths of a second; the write time-out bounds how long a write
// waits for room in the output queue without any progress.
struct DeviceControlBlock {
    uint16_t write_timeout = 250;
    uint16_t read_timeout = 250;
    uint8_t handshake = 0x01;
    uint8_t flow_replace = 0x00;
    uint8_t timeout_flags = 0x02;
    uint8_t error_char = 0;
    uint8_t break_char = 0;
    uint8_t xon_char = 0x11;
    uint8_t xoff_char = 0x13;
    uint8_t reserved = 0;
};

// Data bits 5..8; parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 2 two.
struct LineControl {
    uint8_t data_bits = 8;
    uint8_t parity = 0;
    uint8_t stop_bits = 0;
};

// Modem input byte: CTS, DSR, RI, DCD. Modem output byte: DTR, RTS (also the masks of
// set_modem_control: bits set in on_mask are raised, bits clear in off_mask are dropped).
constexpr uint8_t kModemCts = 0x10;
constexpr uint8_t kModemDsr = 0x20;
constexpr uint8_t kModemRi = 0x40;
constexpr uint8_t kModemDcd = 0x80;
constexpr uint8_t kModemDtr = 0x01;
constexpr uint8_t kModemRts = 0x02;

// COM status byte: why the transmitter is held.
constexpr uint8_t kComStatusCtsHold = 0x01;   // CTS handshake on and CTS low
constexpr uint8_t kComStatusBreaking = 0x20;  // a break is being sent
// Transmit status byte.
constexpr uint8_t kXmitQueued = 0x01;  // bytes wait in the output queue
constexpr uint8_t kXmitBusy = 0x02;    // the transmitter has not yet sent its last byte
// COM event word: what happened since the previous query.
constexpr uint16_t kEventReceived = 0x0001;
constexpr uint16_t kEventSent = 0x0004;
constexpr uint16_t kEventCts = 0x0008;
constexpr uint16_t kEventDsr = 0x0010;
constexpr uint16_t kEventDcd = 0x0020;
constexpr uint16_t kEventBreak = 0x0040;
constexpr uint16_t kEventError = 0x0080;  // framing, parity or overrun
constexpr uint16_t kEventRing = 0x0100;

// A backend: a table of the device functions over its own per-device state.
struct DeviceOps {
    // 0 and *ctx, or an errno value and one line saying why (for the user).
    int (*open)(const char* name, void** ctx, std::string* reason);
    void (*close)(void* ctx);
    // Never blocks: *got is 0 when nothing is waiting.
    int (*read)(void* ctx, void* buffer, int n, int* got);
    // Waits for room as the write time-out allows; *written may then be short.
    int (*write)(void* ctx, const void* bytes, int n, int* written);
    int (*rx_count)(void* ctx, int* count);
    int (*set_dcb)(void* ctx, const DeviceControlBlock& dcb);
    int (*set_bit_rate)(void* ctx, uint32_t rate);
    int (*set_line_control)(void* ctx, const LineControl& line);
    int (*break_on)(void* ctx);
    int (*break_off)(void* ctx);
    int (*set_modem_control)(void* ctx, uint8_t on_mask, uint8_t off_mask);
    int (*com_status)(void* ctx, uint8_t* out);
    int (*xmit_status)(void* ctx, uint8_t* out);
    int (*modem_output)(void* ctx, uint8_t* out);
    int (*modem_input)(void* ctx, uint8_t* out);
    int (*com_event)(void* ctx, uint16_t* out);
    // 1 when bytes wait, 0 after ms without any, or -errno.
    int (*wait_readable)(void* ctx, int ms);
    // The descriptor that turns readable when bytes may be waiting, for an event loop to
    // watch; -1 (or no function) when there is none and the caller polls on its timers.
    int (*fd)(void* ctx);
    // The rate the line really runs at, as the driver or the server reports it (a driver may
    // round what was asked); no function, or ENOTSUP, when the backend cannot tell.
    int (*bit_rate)(void* ctx, uint32_t* rate);
    // The terminal's size changed: a backend whose far side can be told (a telnet host by
    // NAWS) tells it. No function: the line has no way to carry it.
    int (*set_window_size)(void* ctx, int columns, int rows);
    // Drops what was written and has not yet gone out (the driver's transmit queue); no
    // function where the queue cannot be cut without harm (a network stream, whose queue may
    // hold half a protocol command), and then nothing is dropped.
    int (*flush_output)(void* ctx);
    // As write, but the wait for room ends as soon as received bytes wait: *written may then be
    // short (0 included), and the caller reads first. No function: the plain write.
    int (*write_until_input)(void* ctx, const void* bytes, int n, int* written);
};

// ---- Device names ----
// Each backend owns the forms of the names it serves, one row a form: how --help and --list
// write it, what it names, its scheme and its reader. device.cpp lists the backends' rows in one
// table, read by name resolution, the opening, --help and --list; a new backend is one file
// with its rows and one line in that table.
struct DeviceNameForm {
    const char* shown;    // "telnet://HOST[:PORT]"
    const char* meaning;  // "a telnet host, port 23 unless given"
    // The prefix that selects the form, matched in any case; nullptr for the terminal device
    // paths, which are every name of no other form.
    const char* scheme;
    // "" when the whole name reads, with its host and port; otherwise what is wrong with it
    // ("no host", "the port 0 is outside 1 to 65535"). nullptr: every name of the form reads.
    std::string (*read)(const char* name, std::string* host, std::string* port);
    const DeviceOps* ops;
};

// A backend's rows, in the order --help lists them.
struct DeviceNameForms {
    const DeviceNameForm* rows;
    int count;
};

// The full name of what the user gave: a name with a backend of its own (a network form, a
// registered prefix) or with any "SCHEME://" as given; an absolute path as given; COMn as
// /dev/ttyS<n-1>; a name without "/" under /dev; another relative name against the current
// directory. "" for an empty name or one of blanks only (no device named).
std::string device_resolve_name(const char* name);

// Whether a name has the shape of its form; false with one line saying what is wrong (a
// network name without a host, a port outside 1..65535, a scheme no backend serves). A
// terminal device path always has; whether it opens is the backend's answer.
bool device_name_well_formed(const char* name, std::string* why);

// The forms, one a line ("  telnet://HOST[:PORT]  a telnet host, port 23 unless given"), each
// line begun with indent: all of them, or only the network ones.
std::string device_forms_text(const char* indent, bool network_only);
// The forms with a scheme of their own (the network ones), in the order --help lists them.
std::vector<DeviceNameForm> device_network_forms();

// Names beginning with a registered prefix go to that backend (tests register theirs here);
// then the network forms; every other name is a terminal device path.
void device_register_backend(const char* prefix, const DeviceOps* ops);
void device_unregister_backend(const char* prefix);
// The backend for a name.
const DeviceOps* device_backend_for(const char* name);
// The terminal-device backend and its forms (paths, bare names, COMn).
const DeviceOps* device_termios_ops();
DeviceNameForms device_termios_names();

struct Device;  // one open device: its backend and the backend's state

int device_open(const char* name, Device** out, std::string* reason);
void device_close(Device* device);
int device_read(Device* device, void* buffer, int n, int* got);
int device_write(Device* device, const void* bytes, int n, int* written);
int device_rx_count(Device* device, int* count);
int device_set_dcb(Device* device, const DeviceControlBlock& dcb);
int device_set_bit_rate(Device* device, uint32_t rate);
int device_bit_rate(Device* device, uint32_t* rate);  // ENOTSUP when the backend cannot tell
int device_set_line_control(Device* device, const LineControl& line);
int device_break_on(Device* device);
int device_break_off(Device* device);
int device_set_modem_control(Device* device, uint8_t on_mask, uint8_t off_mask);
int device_com_status(Device* device, uint8_t* out);
int device_xmit_status(Device* device, uint8_t* out);
int device_modem_output(Device* device, uint8_t* out);
int device_modem_input(Device* device, uint8_t* out);
int device_com_event(Device* device, uint16_t* out);
int device_wait_readable(Device* device, int ms);
int device_fd(Device* device);  // -1 for none or no device
// Tells the far side the terminal's new size where the backend can; 0 also where it cannot.
int device_set_window_size(Device* device, int columns, int rows);
int device_flush_output(Device* device);  // 0 and nothing done where the backend has none
int device_write_until_input(Device* device, const void* bytes, int n, int* written);

// Writes all n bytes to a non-blocking descriptor, waiting for room up to timeout_ms at a time;
// gives up (returning 0 with a short *written) after that long without progress. Backends over
// descriptors share it.
// With until_input, the wait for room also ends (returning 0, *written short) when the
// descriptor turns readable.
int device_fd_write(int fd, const void* bytes, int n, int* written, int timeout_ms,
                    bool until_input = false);
// Waits up to ms for input on a descriptor: 1, 0 or -errno.
int device_fd_wait_readable(int fd, int ms);

// The second line of a refused open: why the system refused it. owner_pid is the process
// holding the device when known (0 otherwise), named with the program it runs; path names the
// device, whose group is named when that group may open it.
std::string device_open_reason(int err, const char* path, int owner_pid);

// Forgets the registered backends.
void device_reset();
