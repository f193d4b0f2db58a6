// The loopback test device: a pseudo-terminal carries the data, a plain record stands in for
// the modem lines and keeps every control call for the tests' assertions.
#include "tests/support/loopdev.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/pty.h"

namespace {

// Serves a serial device out of one process-wide state: data runs through the slave end of a
// pseudo-terminal while the test holds the master, and control calls only leave entries in the
// record. Tests install the backend first, then set the answers and failures the callbacks look up
// at each call. The open line is reached both through the context pointer given to the caller and
// through the shared state, so opening and closing must keep the two in step.
struct LoopState {
    LoopRecord record;
    std::vector<std::string> failing;
    uint8_t modem_input = 0;
    uint8_t modem_output = 0;
    uint8_t com_status = 0;
    uint8_t xmit_status = 0;
    uint16_t com_events = 0;
    uint32_t running_rate = 0;  // the rate reported as set; 0: the one asked last
    Pty* line = nullptr;        // while open
    int write_timeout_ms = 2500;
};

LoopState g_loop;

// Matches the whole name. The bit_rate and wait_readable callbacks do not ask, so those two cannot
// be made to fail.
bool fails(const char* call) {
    return std::find(g_loop.failing.begin(), g_loop.failing.end(), call) != g_loop.failing.end();
}

int l_open(const char*, void** ctx, std::string* reason) {
    // The state has room for one line, so a second open is refused until the first is closed.
    if (fails("open") || g_loop.line) {
        *reason = "loop device refused";
        return EIO;
    }
    auto* p = new Pty;
    if (!p->open()) {
        delete p;
        *reason = "no pseudo-terminal";
        return EIO;
    }
    // The same Pty goes out as the context; l_close deletes it and clears this pointer.
    g_loop.line = p;
    g_loop.record.opens++;
    *ctx = p;
    return 0;
}

void l_close(void* ctx) {
    delete static_cast<Pty*>(ctx);
    g_loop.line = nullptr;
    g_loop.record.closes++;
}

int l_read(void* ctx, void* buffer, int n, int* got) {
    // Counted before the failure test, so refused reads show in the record too.
    g_loop.record.reads++;
    g_loop.record.largest_read = std::max(g_loop.record.largest_read, n);
    if (fails("read")) return EIO;
    const ssize_t r = ::read(static_cast<Pty*>(ctx)->slave, buffer, static_cast<size_t>(n));
    // The slave is non-blocking: EAGAIN only means that nothing has arrived, which is no device
    // error.
    if (r < 0) return errno == EAGAIN ? 0 : errno;
    *got = static_cast<int>(r);
    return 0;
}

int l_write(void* ctx, const void* bytes, int n, int* written) {
    if (fails("write")) return EIO;
    return device_fd_write(static_cast<Pty*>(ctx)->slave, bytes, n, written,
                           g_loop.write_timeout_ms);
}

int l_rx_count(void* ctx, int* count) {
    if (fails("rx_count")) return EIO;
    if (::ioctl(static_cast<Pty*>(ctx)->slave, FIONREAD, count) != 0) return errno;
    return 0;
}

int l_set_dcb(void*, const DeviceControlBlock& dcb) {
    g_loop.record.calls.push_back("dcb");
    g_loop.record.dcbs.push_back(dcb);
    if (fails("dcb")) return EIO;
    // The block counts in hundredths of a second: 250 gives 2500 ms, the value in force before the
    // first block.
    g_loop.write_timeout_ms = dcb.write_timeout * 10;
    // Only the low two bits are looked at: 0x09 & 0x03 is 0x01 and raises DTR, while 0x02 leaves
    // the output as it was.
    if ((dcb.handshake & 0x03) == 0x01) g_loop.modem_output |= kModemDtr;
    return 0;
}

int l_set_bit_rate(void*, uint32_t rate) {
    g_loop.record.calls.push_back("rate");
    // A refused rate is recorded as well, so l_bit_rate then reports it as the one asked last.
    g_loop.record.rates.push_back(rate);
    return fails("rate") ? EIO : 0;
}

int l_bit_rate(void*, uint32_t* rate) {
    if (g_loop.running_rate) {
        *rate = g_loop.running_rate;
        return 0;
    }
    // With no fixed rate and none asked yet there is nothing to report.
    if (g_loop.record.rates.empty()) return ENOTSUP;
    *rate = g_loop.record.rates.back();
    return 0;
}

int l_set_line_control(void*, const LineControl& line) {
    g_loop.record.calls.push_back("line");
    g_loop.record.lines.push_back(line);
    return fails("line") ? EIO : 0;
}

int l_break_on(void*) {
    g_loop.record.calls.push_back("break_on");
    g_loop.record.breaks_on++;
    return fails("break_on") ? EIO : 0;
}

int l_break_off(void*) {
    g_loop.record.calls.push_back("break_off");
    g_loop.record.breaks_off++;
    return fails("break_off") ? EIO : 0;
}

int l_set_modem_control(void*, uint8_t on_mask, uint8_t off_mask) {
    g_loop.record.calls.push_back("modem_control");
    g_loop.record.modem_masks.emplace_back(on_mask, off_mask);
    if (fails("modem_control")) return EIO;
    // off_mask holds the bits to keep, and it is applied last. From 0x01, on 0x02 with off 0xFF
    // gives 0x03; then on 0x00 with off 0xFE gives 0x02. A bit set in on_mask but clear in
    // off_mask ends up off.
    g_loop.modem_output = static_cast<uint8_t>((g_loop.modem_output | on_mask) & off_mask);
    return 0;
}

// Shared body of the status queries; on a failure *out is left untouched.
template <typename T>
int answer(const char* call, T value, T* out) {
    if (fails(call)) return EIO;
    *out = value;
    return 0;
}

int l_com_status(void*, uint8_t* out) {
    return answer("com_status", g_loop.com_status, out);
}
int l_xmit_status(void*, uint8_t* out) {
    return answer("xmit_status", g_loop.xmit_status, out);
}
int l_modem_output(void*, uint8_t* out) {
    return answer("modem_output", g_loop.modem_output, out);
}
int l_modem_input(void*, uint8_t* out) {
    return answer("modem_input", g_loop.modem_input, out);
}
int l_com_event(void*, uint16_t* out) {
    // Reading does not clear the events: the same bits come back until the test sets others.
    return answer("com_event", g_loop.com_events, out);
}

int l_wait_readable(void* ctx, int ms) {
    return device_fd_wait_readable(static_cast<Pty*>(ctx)->slave, ms);
}

const DeviceOps kLoopOps = {
    .open = l_open,
    .close = l_close,
    .read = l_read,
    .write = l_write,
    .rx_count = l_rx_count,
    .set_dcb = l_set_dcb,
    .set_bit_rate = l_set_bit_rate,
    .set_line_control = l_set_line_control,
    .break_on = l_break_on,
    .break_off = l_break_off,
    .set_modem_control = l_set_modem_control,
    .com_status = l_com_status,
    .xmit_status = l_xmit_status,
    .modem_output = l_modem_output,
    .modem_input = l_modem_input,
    .com_event = l_com_event,
    .wait_readable = l_wait_readable,
    .bit_rate = l_bit_rate,
};

}  // namespace

void loopdev_install() {
    // A device still open from an earlier test keeps its line; only the record starts over.
    Pty* line = g_loop.line;
    // Also drops the failures, the fixed rate and the write time-out of the test before.
    g_loop = LoopState{};
    // Without this the far end would read as -1 and a second open would be let in while the first
    // is still in use. The later close then counts in the new record, which may show more closes
    // than opens.
    g_loop.line = line;
    device_register_backend("loop:", &kLoopOps);
}

// Refers to the live record: it grows with later calls and is emptied by the next install.
const LoopRecord& loopdev_record() {
    return g_loop.record;
}

int loopdev_remote_fd() {
    // The descriptor stays the Pty's own; it ends when the program closes the device.
    return g_loop.line ? g_loop.line->master : -1;
}

void loopdev_set_modem_input(uint8_t bits) {
    g_loop.modem_input = bits;
}

void loopdev_set_status(uint8_t com_status, uint8_t xmit_status, uint16_t com_events) {
    g_loop.com_status = com_status;
    g_loop.xmit_status = xmit_status;
    g_loop.com_events = com_events;
}

void loopdev_fail(const std::vector<std::string>& calls) {
    // Replaces the whole list, so an empty one ends all failures.
    g_loop.failing = calls;
}

void loopdev_set_running_rate(uint32_t rate) {
    g_loop.running_rate = rate;
}
