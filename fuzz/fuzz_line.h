// The serial line of the transfer fuzz targets: a device backend whose received bytes are the fuzz
// input in bursts with silence between them, whose sent bytes are kept, and a clock without waits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/ui_script.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "transfer/proto.h"
#include "transfer/session.h"

namespace fuzz_line {

// Splits the input into bursts: FF FE g ends a burst, and the next one arrives g tenths of a
// second after the receiver first found the line empty.
constexpr uint8_t kSplit0 = 0xFF;
constexpr uint8_t kSplit1 = 0xFE;

struct Line {
    std::vector<std::string> bursts;
    std::vector<int> gaps_ms;  // silence after each burst
    size_t burst = 0;
    size_t pos = 0;
    int64_t empty_since = -1;  // when the reader first found the current burst used up
    std::string sent;          // everything the program wrote
};

inline Line g_line;

// Moves on to the next burst once its silence is over.
inline size_t available() {
    Line& l = g_line;
    for (;;) {
        if (l.burst >= l.bursts.size()) return 0;
        const size_t left = l.bursts[l.burst].size() - l.pos;
        if (left > 0) return left;
        if (l.burst + 1 >= l.bursts.size()) return 0;
        const int64_t now = clock_monotonic_ms();
        if (l.empty_since < 0) l.empty_since = now;
        if (now - l.empty_since < l.gaps_ms[l.burst]) return 0;
        l.burst++;
        l.pos = 0;
        l.empty_since = -1;
    }
}

inline int op_open(const char*, void** ctx, std::string*) {
    *ctx = &g_line;
    return 0;
}
inline void op_close(void*) {}
inline int op_read(void*, void* buffer, int n, int* got) {
    const size_t k = std::min(available(), static_cast<size_t>(n > 0 ? n : 0));
    if (k > 0) std::memcpy(buffer, g_line.bursts[g_line.burst].data() + g_line.pos, k);
    g_line.pos += k;
    *got = static_cast<int>(k);
    return 0;
}
inline int op_write(void*, const void* bytes, int n, int* written) {
    g_line.sent.append(static_cast<const char*>(bytes), static_cast<size_t>(n));
    *written = n;
    return 0;
}
inline int op_rx_count(void*, int* count) {
    *count = static_cast<int>(available());
    return 0;
}
inline int op_dcb(void*, const DeviceControlBlock&) {
    return 0;
}
inline int op_rate(void*, uint32_t) {
    return 0;
}
inline int op_line(void*, const LineControl&) {
    return 0;
}
inline int op_none(void*) {
    return 0;
}
inline int op_modem_control(void*, uint8_t, uint8_t) {
    return 0;
}
inline int op_byte(void*, uint8_t* out) {
    *out = 0;
    return 0;
}
inline int op_modem_input(void*, uint8_t* out) {
    *out = kModemCts | kModemDsr | kModemDcd;
    return 0;
}
inline int op_event(void*, uint16_t* out) {
    *out = 0;
    return 0;
}
// Waits on the skipped clock: up to ms while another burst is to come; once the input is used
// up for good, longer than any time-out, so every later read times out in a single poll.
constexpr int kSilenceMs = 30000;
inline int op_wait_readable(void*, int ms) {
    if (available() > 0) return 1;
    const Line& l = g_line;
    if (l.burst + 1 >= l.bursts.size()) {
        clock_sleep_ms(kSilenceMs);
        return 0;
    }
    const int64_t left = l.gaps_ms[l.burst] - (clock_monotonic_ms() - l.empty_since);
    clock_sleep_ms(static_cast<int>(std::min<int64_t>(ms, std::max<int64_t>(left, 1))));
    return available() > 0 ? 1 : 0;
}

inline const DeviceOps kOps = {op_open,          op_close,        op_read, op_write, op_rx_count,
                               op_dcb,           op_rate,         op_line, op_none,  op_none,
                               op_modem_control, op_byte,         op_byte, op_byte,  op_modem_input,
                               op_event,         op_wait_readable};

// Once per process: factory settings, the backend, a clock that does not wait.
inline void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* argv[] = {"qnt", "/dev/null"};
    set_defaults(2, argv);
    device_register_backend("fuzzline:", &kOps);
    clock_skip_sleeps(true);
}

// Every input: a fresh UI record, port, session and receiver state, and the line loaded with the
// bursts of data (bytes after the last split form the last burst).
inline void start(const uint8_t* data, size_t size, int baud) {
    setup_once();
    ui_script_reset();
    serial_reset();
    settings = default_settings;
    settings.baud = baud;
    SETTINGS_SET_TEXT(device_name, "fuzzline:");

    g_line = Line{};
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == kSplit0 && i + 2 < size && data[i + 1] == kSplit1) {
            g_line.bursts.push_back(cur);
            g_line.gaps_ms.push_back(data[i + 2] * 100);
            cur.clear();
            i += 2;
            continue;
        }
        cur.push_back(static_cast<char>(data[i]));
    }
    g_line.bursts.push_back(cur);
    g_line.gaps_ms.push_back(0);

    if (serial_open() != 0) std::abort();  // a closed port would make every read time out
    transfer_reset();
    proto_reset_receiver();
    transfer_begin("*DOWNLOAD");
    speed_mark();
}

// Whatever the program sent since the last call; the line is then loaded with bytes (for round
// trips through the program's own sender).
inline std::string take_sent() {
    line_flush();
    std::string s;
    s.swap(g_line.sent);
    return s;
}
inline void load(const std::string& bytes) {
    if (serial_open() != 0) std::abort();  // reopened: drops what the driver read ahead
    g_line.bursts.assign(1, bytes);
    g_line.gaps_ms.assign(1, 0);
    g_line.burst = 0;
    g_line.pos = 0;
    g_line.empty_since = -1;
}

// Closes the port, so nothing of this input reaches the next one.
inline void finish() {
    serial_reset();
}

}  // namespace fuzz_line
