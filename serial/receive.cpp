// The receive poll over the serial driver: display chunks, the received-line buffer, the
// scripts' wait matching, connect-speed switching, the ZModem autostart and when the next poll
// event should follow.
#include "serial/receive.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/timers.h"
#include "resources/control_chars.h"
#include "resources/dialog1.h"
#include "screen/output.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"

char line_buffer[kLineBufferSize];
int line_length = 0;

namespace {

constexpr int kLineKeep = kLineBufferSize - 2;  // 254 received characters
// Time one poll event may spend taking chunks: a quarter of a 60 Hz display frame, so that a
// frame has room for a paint and typed keys between events. The window system runs the next
// event at once while bytes wait (receive_poll_next_ms), so the budget bounds the delay of a
// key, not the rate.
constexpr int kPollBudgetMs = 4;
// A line that delivered bytes lately is looked at again this soon, since a writer on the far
// side refills the driver's buffer in about that time; after kLineQuietMs without a byte the
// poll timers alone look again.
constexpr int kLineBusyMs = 1;
constexpr int kLineQuietMs = 50;

struct WaitState {
    char text[kWaitMax + 1];
    int n;           // match length; 0 = no wait
    int previous_n;  // n at the previous received byte
    uint8_t window[kWaitMax];
    int window_count;
};

struct ConnectRow {
    const char* pattern;
    int length;
    int speed;    // speed rows: the new bit rate
    int command;  // ZModem rows: the autostart command
};

constexpr ConnectRow kConnectTable[] = {
    {"CONNECT 300", 11, 300, 0},
    {"CONNECT 1200", 12, 1200, 0},
    {"CONNECT 2400", 12, 2400, 0},
    {"CONNECT 4800", 12, 4800, 0},
    {"CONNECT 9600", 12, 9600, 0},
    {"CONNECT 19200", 13, 19200, 0},
    {"CONNECT 38400", 13, 38400, 0},
    {"**\x18"
     "B01",
     6, 0, kCmdAutoUpload},  // a ZModem receiver announcing itself: upload
    {"**\x18"
     "B00",
     6, 0, kCmdAutoDownload},  // a ZModem sender asking to send: download
};

struct ReceiveState {
    int poll_budget_ms = kPollBudgetMs;
    int next_ms = -1;  // what receive_poll_next_ms answers
    int64_t last_byte_ms = INT64_MIN / 2;
    bool took_bytes = false;  // what receive_poll_took_bytes answers
    // A CR or LF ended the line: the next received character starts a new one, while the old
    // text stays readable (a script that waited for the line end reads it).
    bool line_ended = false;
    WaitState wait{};
    char triggers[kTriggerMax][kTriggerChars + 1] = {};
    int trigger_count = 0;
    bool trigger_ends_chunk = false;  // the trigger's byte also ended the chunk
    // The ZModem start the caller is running, and whether its byte also ended the chunk.
    const ConnectRow* start_row = nullptr;
    bool start_ends_chunk = false;
};
ReceiveState g_rx{};

bool line_ends_with_trigger() {
    for (int i = 0; i < g_rx.trigger_count; i++) {
        const char* t = g_rx.triggers[i];
        const int n = static_cast<int>(std::strlen(t));
        if (n <= line_length && std::memcmp(line_buffer + line_length - n, t, n) == 0) return true;
    }
    return false;
}

void line_empty() {
    line_length = 0;
    line_buffer[0] = '\0';
    g_rx.line_ended = false;
}

bool line_is_empty() {
    return line_length == 0 || g_rx.line_ended;
}

void line_put(uint8_t b) {
    if (g_rx.line_ended) line_empty();
    if (line_length >= kLineKeep) {
        // The oldest characters drop out so that the newest 254 stay.
        const int keep = kLineKeep - 1;
        std::memmove(line_buffer, line_buffer + line_length - keep, keep);
        line_length = keep;
    }
    line_buffer[line_length++] = static_cast<char>(b);
    line_buffer[line_length] = '\0';
}

void window_push(uint8_t b) {
    WaitState& w = g_rx.wait;
    if (w.window_count >= w.n) {
        const int drop = w.window_count - w.n + 1;
        std::memmove(w.window, w.window + drop, w.window_count - drop);
        w.window_count -= drop;
    }
    w.window[w.window_count++] = b;
}

// Wait matching for one received byte; true on a match (the wait is then over).
bool wait_step(uint8_t b) {
    WaitState& w = g_rx.wait;
    const int n = w.n;
    bool found = false;
    if (n > 0) {
        if (n != w.previous_n) line_empty();
        window_push(b);
        if (n == 1 && w.text[0] == '\r')
            found = (b == CR || b == LF) && !(w.text[1] == '\r' && line_is_empty());
        else
            found = w.window_count == n && std::memcmp(w.window, w.text, n) == 0;
        if (found) {
            w.n = 0;
            wait_timer(0);
        }
    }
    w.previous_n = w.n;
    return found;
}

void remove_start_sequence(const ConnectRow& row) {
    ReceivedChunk& ch = received_chunk;
    const uint8_t* chunk = ch.buffer[ch.current];
    int l = row.length;
    while (ch.count > 0 && l > 0 &&
           chunk[ch.count - 1] == static_cast<uint8_t>(row.pattern[l - 1])) {
        ch.count--;
        l--;
    }
}

}  // namespace

void receive_set_line(const char* text) {
    std::strncpy(line_buffer, text ? text : "", kLineBufferSize - 1);
    line_buffer[kLineBufferSize - 1] = '\0';
    line_length = static_cast<int>(std::strlen(line_buffer));
    g_rx.line_ended = false;
}

void receive_append_line(const char* text) {
    if (!text) return;
    if (g_rx.line_ended) line_empty();
    const int room = kLineBufferSize - 1 - line_length;
    const int n = static_cast<int>(strnlen(text, room > 0 ? room : 0));
    std::memcpy(line_buffer + line_length, text, n);
    line_length += n;
    line_buffer[line_length] = '\0';
}

void receive_set_wait(const char* text) {
    const char* t = (text && *text) ? text : "\r";
    std::strncpy(g_rx.wait.text, t, kWaitMax);
    g_rx.wait.text[kWaitMax] = '\0';
    g_rx.wait.n = static_cast<int>(std::strlen(g_rx.wait.text));
}

void receive_set_wait_line() {
    std::strcpy(g_rx.wait.text, "\r\r");
    g_rx.wait.n = 1;
}

void receive_clear_wait() {
    g_rx.wait.n = 0;
}

bool receive_wait_active() {
    return g_rx.wait.n > 0;
}

// The last and the second-to-last bytes of the patterns: a line whose end has another byte in
// either place matches no row, which spares the comparisons for nearly every received byte.
constexpr std::array<bool, 256> pattern_bytes(int from_end) {
    std::array<bool, 256> t{};
    for (const ConnectRow& row : kConnectTable)
        t[static_cast<uint8_t>(row.pattern[row.length - from_end])] = true;
    return t;
}
constexpr std::array<bool, 256> kPatternLast = pattern_bytes(1);
constexpr std::array<bool, 256> kPatternBeforeLast = pattern_bytes(2);
constexpr int kPatternShortest = [] {
    int n = kConnectTable[0].length;
    for (const ConnectRow& row : kConnectTable) n = std::min(n, row.length);
    return n;
}();

void detect_connect(const char* line, int length, ReceiveFound* found) {
    if (length < kPatternShortest || !kPatternLast[static_cast<uint8_t>(line[length - 1])] ||
        !kPatternBeforeLast[static_cast<uint8_t>(line[length - 2])])
        return;
    for (const ConnectRow& row : kConnectTable) {
        if (row.length > length || std::memcmp(line + length - row.length, row.pattern, row.length))
            continue;
        if (row.speed) {
            if (!settings.autobaud) continue;
            settings_set_baud(row.speed);  // a detected speed is not a change of the options
            port_apply();
            found->speed_changed = true;
        } else if (settings.auto_transfer) {
            found->start_command = row.command;
            g_rx.start_row = &row;
        }
    }
}

ReceiveFound receive_poll() {
    ReceivedChunk& ch = received_chunk;
    ReceiveFound found{0, 0, false};
    // A chunk nobody showed has no room left; the bytes wait in the driver for the next poll.
    if (ch.count + kDisplayMaxOut > kChunkSize) return found;
    int c = serial_getc();
    if (c == 256) return ReceiveFound{-1, 0, false};
    for (;;) {
        uint8_t b = static_cast<uint8_t>(c);
        if (settings.strip_high_bit) b &= 0x7F;
        b = settings.rx_table[b];
        bool last = false;
        if (wait_step(b)) {
            found.status = kCmdScriptFound;
            last = true;
        }
        uint8_t* out = ch.buffer[ch.current] + ch.count;
        const int kept = display_rules_byte(static_cast<uint8_t>(c), out);
        ch.count += kept;
        if (b == CR || b == LF) {
            g_rx.line_ended = true;
            if (b == LF) last = true;
        } else {
            // The line holds the byte as shown: with its caret form, the character after "^".
            line_put(kept == 2 ? out[1] : out[0]);
            detect_connect(line_buffer, line_length, &found);
            // The transfer of a ZModem start runs before the rest of the line is read.
            if (found.start_command) {
                g_rx.start_ends_chunk = last;
                break;
            }
            if (line_ends_with_trigger()) {
                found.trigger = true;
                g_rx.trigger_ends_chunk = last;
                break;
            }
        }
        if (last || ch.count >= kChunkFull) break;
        c = serial_getc();
        if (c == 256) break;
    }
    return found;
}

ReceiveFound receive_poll_event() {
    const int64_t start = clock_monotonic_ms();
    g_rx.next_ms = -1;
    g_rx.took_bytes = false;
    bool speed_changed = false;
    for (;;) {
        ReceiveFound r = receive_poll();
        speed_changed = speed_changed || r.speed_changed;
        r.speed_changed = speed_changed;
        if (r.status < 0) {
            if (start - g_rx.last_byte_ms < kLineQuietMs) g_rx.next_ms = kLineBusyMs;
            return r;
        }
        g_rx.last_byte_ms = start;
        g_rx.took_bytes = true;
        const bool waiting = serial_data_ready();
        if (r.status != 0 || r.start_command || r.trigger || !waiting ||
            clock_monotonic_ms() - start >= g_rx.poll_budget_ms) {
            g_rx.next_ms = waiting ? 0 : kLineBusyMs;
            return r;
        }
        display_received();
    }
}

bool receive_hide_start() {
    if (!g_rx.start_row) return false;
    remove_start_sequence(*g_rx.start_row);
    g_rx.start_row = nullptr;
    return !g_rx.start_ends_chunk && received_chunk.count < kChunkFull;
}

bool receive_trigger_done() {
    return !g_rx.trigger_ends_chunk && received_chunk.count < kChunkFull;
}

bool receive_poll_took_bytes() {
    return g_rx.took_bytes;
}

int receive_poll_next_ms() {
    const int ms = g_rx.next_ms;
    g_rx.next_ms = -1;
    return ms;
}

void receive_set_triggers(const char* const* texts, int count) {
    g_rx.trigger_count = 0;
    for (int i = 0; texts && i < count && g_rx.trigger_count < kTriggerMax; i++) {
        if (!texts[i] || !texts[i][0]) continue;
        char* t = g_rx.triggers[g_rx.trigger_count++];
        std::strncpy(t, texts[i], kTriggerChars);
        t[kTriggerChars] = '\0';
    }
}

void receive_set_poll_budget_ms(int ms) {
    g_rx.poll_budget_ms = ms;
}

void receive_reset() {
    line_empty();
    g_rx = ReceiveState{};
}
