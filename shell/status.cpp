// The status line's field texts and their change tracking, the phone-unit timer with its unit
// warning, the local clock, and the toolbar and border geometry the window system draws.
#include "shell/status.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "resources/dialog1.h"
#include "resources/emulation_modes.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/calllog.h"
#include "transfer/request.h"

LocalClock local_clock;
PhoneTimer phone_timer;

namespace {

constexpr int kFieldCount = 5;
// The order in which a refresh sets the fields.
constexpr int kFieldOrder[kFieldCount] = {kFieldLog, kFieldLine, kFieldProtocol, kFieldEmulation,
                                          kFieldTimer};
constexpr int kFieldTextSize = 320;  // the longest is the log name (259 characters)
constexpr int kDayFiftieths = 24 * 60 * 60 * 50;
constexpr int kTitleSize = 512;  // the device name (259) and a host's title, cut
constexpr const char* kTitleDash = " \xE2\x80\x94 ";  // " — "

struct StatusState {
    const StatusSink* sink;
    bool check_known;  // the sink took check_set
    int check_set;
    bool text_set[kFieldCount];
    char texts[kFieldCount][kFieldTextSize];
    bool strings_loaded;
    char decimal_separator;
    char currency[128];
    char elapsed[48];
    char cost[48];
    bool title_known;  // the sink took title
    char title[kTitleSize];
};

StatusState g_status;

const char* const kParityLetters = "NOEMS";

// Decimal value of a text the way the timer settings and Set Timer read numbers: blanks, a
// sign, then digits; at most max characters are looked at and the value saturates, so neither
// an unterminated field nor a long run of digits goes wrong.
int64_t decimal_value(const char* p, size_t max) {
    size_t i = 0;
    while (i < max && p[i] != '\0' && std::isspace(static_cast<unsigned char>(p[i]))) i++;
    bool negative = false;
    if (i < max && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    int64_t value = 0;
    for (; i < max && p[i] >= '0' && p[i] <= '9'; i++)
        if (value < 1000000000) value = value * 10 + (p[i] - '0');
    return negative ? -value : value;
}

TimeStamp stamp_minus(const TimeStamp& a, const TimeStamp& b) {
    return TimeStamp{a.day - b.day, a.minute - b.minute, a.fiftieths - b.fiftieths};
}

void load_strings_once() {
    if (g_status.strings_loaded) return;
    g_status.decimal_separator = load_string(kStrDecimalSeparator)[0];
    std::snprintf(g_status.currency, sizeof g_status.currency, "%s", load_string(kStrCurrency));
    g_status.strings_loaded = true;
}

int check_state() {
    switch (settings.log_open) {
        case 0:
            return kCheckUnchecked;
        case 1:
            return kCheckIndeterminate;
        default:
            return kCheckChecked;
    }
}

// The line's framing, or that the device has gone (as wide as the usual text).
void line_text(char* out, size_t cap) {
    if (serial_line_lost()) {
        std::snprintf(out, cap, "LINE LOST");
        return;
    }
    // The framing the line runs with, which a download sets for its duration.
    const LineFraming f = serial_framing();
    const int p = f.parity;
    const char parity = p >= 0 && p <= 4 ? kParityLetters[p] : '#';
    std::snprintf(out, cap, "%5lu-%d%c%d", static_cast<unsigned long>(settings.baud), f.data_bits,
                  parity, settings.stop_bits);
}

// A host's title without its control characters: it must not break the title bar's line.
std::string printable_title(const char* text) {
    std::string out;
    for (const char* p = text; p && *p; p++) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    }
    return out;
}

// Cuts a UTF-8 text to fit cap bytes with its NUL, never inside a character.
void put_utf8(const std::string& text, char* out, size_t cap) {
    if (cap == 0) return;
    size_t n = text.size() < cap ? text.size() : cap - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void protocol_text(char* out, size_t cap) {
    std::snprintf(out, cap, "%s", transfer_protocol_name(settings.protocol));
}

void emulation_text(char* out, size_t cap) {
    std::snprintf(out, cap, "%s", emu_mode(settings.emulation).name);
}

void log_text(char* out, size_t cap) {
    const char* name = log_current_name();
    std::snprintf(out, cap, "%s", name ? name : "");
}

// Advances the timer, keeps the elapsed and cost texts, writes the field text and sounds the
// unit warning.
void timer_text(char* out, size_t cap) {
    PhoneTimer& t = phone_timer;
    if (t.running || settings.timer_mode == 3) t.now = get_time_stamp();

    int64_t m = int64_t{t.now.day - t.start.day} * 1440 + t.now.minute - t.start.minute;
    int64_t s = (int64_t{t.now.fiftieths} - t.start.fiftieths) / 50;
    if (s < 0) {
        const int64_t borrow = (-s + 59) / 60;
        m -= borrow;
        s += borrow * 60;
    }
    int64_t h = m / 60;
    m %= 60;
    if (h < 0 || m < 0) {  // the day of the month went backwards
        t.start = get_time_stamp();
        h = m = s = 0;
    }

    // Rates outside 0..7 come from zone letters out of range; they wrap onto the eight rates.
    settings.unit_zone = ((settings.unit_zone % 8) + 8) % 8;
    const int zone = settings.unit_zone;
    const int64_t total = h * 3600 + m * 60 + s;
    int64_t u = decimal_value(settings.unit_secs[zone], 5);
    if (u == 0) u = 1;
    const int64_t c = decimal_value(settings.unit_cost, sizeof settings.unit_cost);
    const int64_t f = total * 100 / u;
    const int64_t g = ((total + u - 1) / u) * c;

    int64_t v = m * 100 + s;
    char separator = ':';
    if (settings.timer_mode == 1) {
        v = g;
        separator = g_status.decimal_separator;
    } else if (settings.timer_mode == 2) {
        v = f;
        separator = '.';
    }
    if (v > 99999) v -= 100000;

    std::snprintf(g_status.elapsed, sizeof g_status.elapsed,
                  "%02" PRId64 ":%02" PRId64 ":%02" PRId64, h, m, s);
    std::snprintf(g_status.cost, sizeof g_status.cost, "%3" PRId64 ".%02" PRId64, g / 100, g % 100);

    char z = static_cast<char>('a' + zone / 2);
    if (t.running) z = static_cast<char>(std::toupper(static_cast<unsigned char>(z)));
    const char d = (zone & 1) ? '2' : '1';
    if (settings.timer_mode == 3)
        std::snprintf(out, cap, "%c %02d:%02d:%02d", z, local_clock.hour, local_clock.minute,
                      local_clock.second);
    else if (settings.timer_mode == 1)
        std::snprintf(out, cap, "%c%c:%2s%3" PRId64 "%c%02" PRId64, z, d, g_status.currency,
                      v / 100, separator, v % 100);
    else
        std::snprintf(out, cap, "%c%c:%3" PRId64 "%c%02" PRId64 " ", z, d, v / 100, separator,
                      v % 100);

    if (settings.unit_warn_pct != 0) {
        const int64_t p = f % 100;
        if (p < settings.unit_warn_pct) {
            t.warned = 0;
        } else if (t.warned == 0) {
            beep_busy(3);
            t.warned = -1;
        }
    }
}

using FieldText = void (*)(char* out, size_t cap);
constexpr FieldText kFieldTexts[kFieldCount] = {log_text, line_text, protocol_text, emulation_text,
                                                timer_text};

}  // namespace

void local_clock_refresh() {
    const std::tm tm = clock_local();
    local_clock = LocalClock{tm.tm_hour, tm.tm_min,     tm.tm_sec,        tm.tm_wday,
                             tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

void timer_mark_start() {
    phone_timer.start = get_time_stamp();
}

void timer_set_running() {
    phone_timer.running = 1;
}

void timer_reset() {
    phone_timer.start = get_time_stamp();
    phone_timer.running = 1;
    update_status();
}

void timer_stop() {
    if (phone_timer.running) {
        phone_timer.running = 0;
        phone_timer.frozen = stamp_minus(phone_timer.now, phone_timer.start);
    }
    update_status();
}

void timer_go() {
    if (!phone_timer.running) {
        phone_timer.running = 1;
        phone_timer.now = get_time_stamp();
        phone_timer.start = stamp_minus(phone_timer.now, phone_timer.frozen);
    }
    update_status();
}

void set_timer_text(const char* text) {
    if (!text) return;
    // The colons are looked at first, so that a short text is never read past its end.
    const bool shape = std::strlen(text) >= 6 && text[2] == ':' && text[5] == ':';
    const int64_t h = shape ? decimal_value(text, 2) : -1;
    const int64_t m = shape ? decimal_value(text + 3, 2) : -1;
    const int64_t s = shape ? decimal_value(text + 6, std::strlen(text + 6)) : -1;
    if (!shape || h < 0 || m < 0 || m >= 60 || s < 0 || s >= 60) {
        if (text[0] != '\0') info_line(load_string(kStrTimeFormat));
        return;
    }
    const TimeStamp now = get_time_stamp();
    int64_t d = (int64_t{now.minute} * 60 * 50 + now.fiftieths) - (h * 3600 + m * 60 + s) * 50;
    PhoneTimer& t = phone_timer;
    if (d >= 0) {
        t.start.day = now.day;
    } else {
        t.start.day = now.day - 1;
        d += kDayFiftieths;
    }
    t.start.minute = static_cast<int32_t>(d / 3000);
    t.start.fiftieths = static_cast<int32_t>(d - int64_t{t.start.minute} * 3000);
    // A stopped timer shows its last "now" and resumes from "frozen": both take the new value
    // so that the field shows the text and Go Timer continues from it.
    t.now = now;
    if (!t.running) t.frozen = stamp_minus(t.now, t.start);
    info_line(load_string(kStrOk));
}

const char* timer_elapsed_text() {
    return g_status.elapsed;
}
const char* timer_cost_text() {
    return g_status.cost;
}

void status_install_sink(const StatusSink* sink) {
    g_status.sink = sink;
    g_status.check_known = false;
    g_status.title_known = false;
    for (bool& known : g_status.text_set) known = false;
}

void update_status() {
    const StatusSink* sink = g_status.sink;
    if (!sink) return;
    load_strings_once();

    const int check = check_state();
    if ((!g_status.check_known || check != g_status.check_set) && sink->set_check &&
        sink->set_check(check)) {
        g_status.check_set = check;
        g_status.check_known = true;
    }

    char text[kFieldTextSize];
    for (int i = 0; i < kFieldCount; i++) {
        kFieldTexts[i](text, sizeof text);
        if (g_status.text_set[i] && std::strcmp(text, g_status.texts[i]) == 0) continue;
        if (sink->set_text && sink->set_text(kFieldOrder[i], text)) {
            std::memcpy(g_status.texts[i], text, sizeof text);
            g_status.text_set[i] = true;
        }
    }

    if (!sink->set_title) return;
    char title[kTitleSize];
    frame_title_text(frame_title_state(), title, sizeof title);
    if (g_status.title_known && std::strcmp(title, g_status.title) == 0) return;
    if (sink->set_title(title)) {
        std::memcpy(g_status.title, title, sizeof title);
        g_status.title_known = true;
    }
}

void frame_title_text(const TitleState& state, char* out, size_t cap) {
    std::string t = "qnt";
    const std::string host = printable_title(state.host_title);
    if (!host.empty()) t += kTitleDash + host;
    if (state.device && state.device[0]) {
        t += kTitleDash;
        t += state.device;
    }
    if (state.lost) {
        t += std::string(kTitleDash) + "line lost";
    } else if (state.call) {
        t += std::string(kTitleDash) + "connected";
        if (state.call[0]) t += std::string(" to ") + state.call;
    } else if (state.device && state.device[0]) {
        const int p = state.framing.parity;
        char framing[48];
        std::snprintf(framing, sizeof framing, " %lu-%d%c%d",
                      static_cast<unsigned long>(state.baud), state.framing.data_bits,
                      p >= 0 && p <= 4 ? kParityLetters[p] : '#', state.stop_bits);
        t += framing;
    }
    put_utf8(t, out, cap);
}

TitleState frame_title_state() {
    TitleState state;
    state.device = device_name;
    state.baud = static_cast<uint32_t>(settings.baud);
    state.framing = serial_framing();
    state.stop_bits = settings.stop_bits;
    state.lost = serial_line_lost() != 0;
    state.call = calllog_call_name();
    // Only the mode that keeps a host's title has one; another mode's window shows none.
    if (settings.emulation == kEmulationXterm) state.host_title = emu_window_title();
    return state;
}

bool status_field_visible(const StatusFieldRect& field, int width) {
    const int needed = field.id == kFieldLog && field.width > 12 ? 12 : field.width;
    return field.x + needed < width;
}

const int toolbar_slots[kToolbarSlots] = {
    kCmdPhonebook,      kCmdDial,         kCmdHangup,   kToolbarGap,    kCmdBrowse,
    kCmdCaptureClear,   kCmdCapturePrint, kToolbarGap,  kCmdClipSend,   kCmdClipSendNoCr,
    kCmdClipSendQuoted, kToolbarGap,      kCmdDownload, kCmdUpload,     kToolbarGap,
    kCmdStartScript,    kCmdStopScript,   kToolbarGap,  kCmdResetTimer, kCmdStopTimer,
    kCmdGoTimer,        kToolbarGap,      kCmdExit};

void toolbar_layout(int width, ToolbarButton out[kToolbarButtons]) {
    int x = 10;
    int n = 0;
    for (int id : toolbar_slots) {
        if (id == kToolbarGap) {
            x += 15;
            continue;
        }
        // Shown only whole and clear of the bar's right border line: a button that touches it
        // merges with the frame's edge and looks cut off.
        const int border = width - kToolbarBorder;
        out[n++] = ToolbarButton{id, x, 3, x + kToolbarButtonSize < border};
        x += 30;
    }
}

void border_lines(int right, int top, int mode, BorderLine out[4]) {
    const BorderColour first = mode == -1 ? kBorderDarkGrey : kBorderWhite;
    const BorderColour second = mode == -1 ? kBorderWhite : kBorderDarkGrey;
    out[0] = BorderLine{first, 0, 0, 0, top - 1};
    out[1] = BorderLine{first, 0, top - 1, right - 1, top - 1};
    out[2] = BorderLine{second, right - 1, top - 1, right - 1, 0};
    out[3] = BorderLine{second, right - 1, 0, 1, 0};
}

void status_reset() {
    g_status = StatusState{};
    status_set_clock(nullptr);
    local_clock = LocalClock{};
    phone_timer = PhoneTimer{};
}
