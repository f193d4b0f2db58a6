// The table of emulation modes and the shared ANSI/VT100 interpreter: the scanner and its
// sequence collector, the CSI and other-sequence dispatch tables, control characters, text runs
// with deferred wrap, and the installed callbacks through which replies, the bell and the
// capture share leave. Each mode's row (screen/emu_*.cpp) says how the interpreter reads it.
#include "screen/emulation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/prompts.h"
#include "resources/control_chars.h"
#include "screen/capture.h"
#include "screen/keys.h"
#include "settings/settings.h"

// Turns received bytes into screen output, interpreting ANSI or VT100 sequences according to
// settings.emulation. emu_puts splits the bytes: ordinary runs go to emu_text, control codes to
// emu_control, and after an ESC the bytes go to collect until the sequence ends and emu_sequence
// runs the matching table action. The parsing state lives in emu, so a sequence or a held
// last-column character can continue in the next call. Actions move the screen's own cursor, and
// emu.row and emu.col are reread from it afterwards. Replies, the bell and the captured text leave
// through g_callbacks.
EmuState emu;

constinit const std::array<bool, 256> kEmuC0C1Controls = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; b++) t[b] = true;
    for (int b = 0x80; b <= 0x9F; b++) t[b] = true;
    return t;
}();

namespace {

// The grid's last row and column: the screen's size now.
int last_row() {
    return screen.rows - 1;
}
int last_col() {
    return screen.columns - 1;
}
constexpr int kMaxNumbers = 11;
constexpr int kMaxNumber = 9999;  // larger numbers mean nothing on any grid

void reply_nowhere(const void*, int) {}
constexpr EmuCallbacks kDefaultCallbacks = {reply_nowhere, beep_error, term_capture};
// The members are called without a null test, so each must hold a function; emu_install_callbacks
// keeps that true by filling gaps from the defaults.
EmuCallbacks g_callbacks = kDefaultCallbacks;

// Scratch space for emu_text, kept between calls. The capture callback receives a pointer into it
// and the same text is written to the screen afterwards, so that callback must not call emu_text
// again.
std::vector<uint8_t> g_translated;

const EmuMode* const kModes[] = {&kEmuModeAnsi, &kEmuModeVt100, &kEmuModeTty, &kEmuModeXterm};

}  // namespace

constinit const EmuKey kEmuCursorKeys[6] = {
    {kVkUp, "\033[A"},   {kVkDown, "\033[B"}, {kVkRight, "\033[C"},
    {kVkLeft, "\033[D"}, {kVkHome, "\033[H"}, {kVkEnd, "\033[K"},
};

namespace {

constinit const EmuMode kUnknownMode = {
    .id = 0,
    .name = "#ERR#",
    .terminal_types = "DUMB",
    .dialect = nullptr,
    .reset = nullptr,
    .keys = {.cursor = kEmuCursorKeys, .keypad = {}, .macro_keys = {}},
    .raw_line_ends = false,
    .escape_as_caret = false,
};

// The interpreter's reading when called under a mode without a dialect.
constexpr EmuDialect kNoDialect = {
    .controls = &kEmuC0C1Controls,
    .csi_set = kCsiVt100,
    .escape_sequences = false,
    .character_sets = false,
    .colours = false,
    .clear_homes = false,
    .blink_green = false,
};

const EmuDialect& dialect() {
    const EmuDialect* d = emu_mode(settings.emulation).dialect;
    return d ? *d : kNoDialect;
}

// DEC special graphics for 0x5F-0x7E. 0x69 (the VT symbol) shows as 0xFE like the other
// control-code symbols of the set (HT, FF, CR, LF).
constexpr uint8_t kDecGraphics[32] = {
    0x20, 0x04, 0xB0, 0xFE, 0xFE, 0xFE, 0xFE, 0xF8, 0xF1, 0x14, 0xFE, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0xF9,
};

// The interpreter keeps its cursor in emu.row/col and moves the screen's with it; it takes the
// screen's only where other output may have moved it since (at the start of a call).
void take_screen_cursor() {
    int r = 0, c = 0;
    screen_get_cursor(&r, &c);
    emu.row = static_cast<int16_t>(r);
    emu.col = static_cast<int16_t>(c);
}

// A position off the screen is refused: the cursor stays.
void move_cursor(int row, int col) {
    if (screen_set_cursor(row, col) != 0) return;
    emu.row = static_cast<int16_t>(row);
    emu.col = static_cast<int16_t>(col);
}

// Text at the cursor in the screen's attribute, through the screen's own text operation: at
// the right edge the cursor goes to the next row, and below the last row the whole screen
// scrolls up, so the cursor's new place follows from the length alone.
void write_screen(const uint8_t* t, int n) {
    if (n <= 0) return;
    screen_put_text(emu.row, emu.col, t, n);
    const int end = emu.col + n;
    emu.row = static_cast<int16_t>(std::min(emu.row + end / screen.columns, last_row()));
    emu.col = static_cast<int16_t>(end % screen.columns);
}

// Uses just the last digit, so foreground and background codes share one table: 34 and 44 both
// give index 4. The digits 8 and 9 give 7, and adding 10 keeps the index from going negative: -3
// becomes 7.
uint8_t colour(int code) {
    const int i = ((code % 10) + 10) % 10;
    return i < 8 ? kAnsiToCga[i] : 7;
}

uint8_t fill_attribute() {
    return static_cast<uint8_t>(colour(emu.bg) * 16 + colour(emu.fg));
}

void set_default_tab_stops() {
    for (auto& b : emu.tab_stops) b = 0x01;  // columns 0, 8, ..., 72
}
// One bit per column, eight columns to a byte: column 17 is bit 1 of byte 2.
bool tab_stop(int c) {
    return emu.tab_stops[c / 8] & (1 << (c % 8));
}

// LF, FF and index: down one row, scrolling the region at its bottom or the screen at row 23.
void line_down(int col) {
    if (emu.row == emu.bottom)
        screen_scroll_feed(emu.top, emu.bottom, emu.fill_cell);
    else if (emu.row == last_row())
        screen_scroll_feed(0, last_row(), emu.fill_cell);
    else
        emu.row++;
    move_cursor(emu.row, col);
}

// ---- Parameters ---------------------------------------------------------------------------

struct Params {
    int count;  // 0: the sequence has none
    int v[kMaxNumbers];
    // Gives 0 for a missing number as well as for an explicit 0; an action that must tell them
    // apart looks at count.
    int p1() const { return count > 0 ? v[0] : 0; }
    int p2() const { return count > 1 ? v[1] : 0; }
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the numbers after the two-byte introducer and an optional '?'. ESC [ 5 ; 10 H has one
// semicolon, so count is 2 and v starts 5, 10. An empty field reads as 0, and ESC [ H, with
// neither digit nor semicolon, gives count 0.
Params parse_params(const char* s, int len) {
    Params p{};
    int pos = (len > 2 && s[2] == '?') ? 3 : 2;
    if (pos >= len) return p;
    int semicolons = 0;
    for (int i = pos; i < len && semicolons < kMaxNumbers - 1; i++) semicolons += s[i] == ';';
    if (semicolons == 0 && !is_digit(s[pos])) return p;
    p.count = semicolons + 1;
    for (int k = 0; k < p.count; k++) {
        // The value is capped after each digit, so a long run of digits cannot overflow the int:
        // the largest intermediate result is 9999 * 10 + 9.
        int n = 0;
        while (pos < len && is_digit(s[pos])) n = std::min(n * 10 + (s[pos++] - '0'), kMaxNumber);
        if (pos < len) pos++;  // the byte that ended the number
        p.v[k] = n;
    }
    return p;
}

// The byte after the introducer. In ESC [ J, which has no number, that is the final letter itself,
// which is why the erase actions treat 'J' and 'K' like '0'.
char selector(const char* s, int len) {
    return len > 2 ? s[2] : 0;
}

// ---- CSI actions ----------------------------------------------------------------------------

using Action = void (*)(char* s, int len, const Params& p);

// A missing count and a count of 0 both mean one step.
int count_of(const Params& p) {
    return std::max(p.p1(), 1);
}

// A cursor at or below the region's top stops at that top; one above the region can go up to row
// 0. With top 4, row 6 and a count of 5 the limit is 2, so the cursor ends on row 4.
void cursor_up(char*, int, const Params& p) {
    const int limit = emu.row >= emu.top ? emu.row - emu.top : emu.row;
    move_cursor(emu.row - std::min(count_of(p), limit), emu.col);
}

void cursor_down(char*, int, const Params& p) {
    const int limit = emu.row <= emu.bottom ? emu.bottom - emu.row : last_row() - emu.row;
    move_cursor(emu.row + std::min(count_of(p), limit), emu.col);
}

void cursor_right(char*, int, const Params& p) {
    const int limit = last_col() - emu.col;
    if (limit > 0) move_cursor(emu.row, emu.col + std::min(count_of(p), limit));
}

void cursor_left(char*, int, const Params& p) {
    move_cursor(emu.row, emu.col - std::min(count_of(p), static_cast<int>(emu.col)));
}

void cursor_position(char* s, int len, const Params& p) {
    // Sequence positions count from 1 and the screen's from 0: ESC [ 5 ; 10 H goes to row 4,
    // column 9.
    const int col = (p.count >= 2 && p.p2() >= 1) ? p.p2() - 1 : 0;
    int row;
    if (p.p1() >= 1)
        row = p.p1() - 1;
    else
        row = (emu.origin_mode || s[len - 1] == 'f') ? emu.top : 0;
    move_cursor(row, col);  // refused off the screen: the cursor stays
}

void erase_display(char* s, int len, const Params&) {
    const int pos = emu.row * screen.columns + emu.col;
    switch (selector(s, len)) {
        case 'J':
        case '0':
            screen_fill(emu.row, emu.col, emu.fill_cell, screen.rows * screen.columns - pos);
            break;
        case '1':
            screen_fill(0, 0, emu.fill_cell, pos + 1);
            break;
        case '2':
            screen_fill(0, 0, emu.fill_cell, screen.rows * screen.columns);
            if (dialect().clear_homes) move_cursor(0, 0);
            break;
    }
}

void erase_line(char* s, int len, const Params&) {
    switch (selector(s, len)) {
        case 'K':
        case '0':
            screen_fill(emu.row, emu.col, emu.fill_cell, screen.columns - emu.col);
            break;
        case '1':
            screen_fill(emu.row, 0, emu.fill_cell, emu.col + 1);
            break;
        case '2':
            screen_fill(emu.row, 0, emu.fill_cell, screen.columns);
            break;
    }
}

void insert_line(char*, int, const Params&) {
    if (emu.row < last_row())
        screen_scroll(kScrollDown, emu.row, 0, last_row(), last_col(), 1, emu.fill_cell);
    screen_fill(emu.row, 0, emu.fill_cell, screen.columns);
}

void delete_line(char*, int, const Params&) {
    if (emu.row < last_row())
        screen_scroll(kScrollUp, emu.row, 0, last_row(), last_col(), 1, emu.fill_cell);
    screen_fill(last_row(), 0, emu.fill_cell, screen.columns);
}

void delete_char(char*, int, const Params&) {
    screen_scroll(kScrollLeft, emu.row, emu.col, emu.row, last_col(), 1, emu.fill_cell);
}

void device_attributes(char*, int, const Params& p) {
    if (p.count == 0 || p.p1() == 0 || p.p1() == 3) emu_to_host("\x1b[?1;0c", 7);
}

void tab_clear(char*, int, const Params& p) {
    if (p.p1() == 0)
        emu.tab_stops[emu.col / 8] &= static_cast<uint8_t>(~(1 << (emu.col % 8)));
    else if (p.p1() == 3)
        std::memset(emu.tab_stops, 0, sizeof emu.tab_stops);
}

void set_mode(int mode, int on) {
    if (mode == 6)
        emu.origin_mode = on;
    else if (mode == 7)
        emu.autowrap = on;
    else if (mode == 20)
        emu.newline_mode = on;
}
void mode_set(char*, int, const Params& p) {
    set_mode(p.p1(), 1);
}
void mode_reset(char*, int, const Params& p) {
    set_mode(p.p1(), 0);
}

void rendition(char*, int, const Params& p) {
    const int count = p.count ? p.count : 1;  // no parameters: one 0
    for (int k = 0; k < count; k++) {
        const int v = p.count ? p.v[k] : 0;
        if (v == 0) {
            screen_set_rendition(0);
            emu.rendition = 0;
            emu.fg = 37;
            emu.bg = 40;
        } else if (v == 1) {
            emu.rendition |= 2;
            screen_set_rendition(1);
        } else if (v == 4) {
            emu.rendition |= 0x10;
            screen_set_rendition(4);
        } else if (v == 5) {
            if (dialect().blink_green) screen_set_rendition(32);
            emu.rendition |= 0x20;
        } else if (v == 7) {
            const int16_t new_bg = static_cast<int16_t>(emu.fg + 10);
            emu.fg = static_cast<int16_t>(emu.bg - 10);
            emu.bg = new_bg;
            screen_set_rendition(emu.bg);
            screen_set_rendition(emu.fg);
        } else if (v == 8) {
            if (dialect().colours) {
                emu.fg = emu.bg;
                screen_set_rendition(8);  // the screen gives the text its background colour
            }
        } else if (v == 24 && dialect().colours) {
            // Underline off, not a colour: taken as one, it left the colour codes at 24, so a
            // later reverse sent the screen two foregrounds and the text went black on black.
            emu.rendition &= ~0x10;
            screen_set_rendition(24);
        } else if (v >= 9 && dialect().colours && v % 10 < 8) {
            if (v >= 40)
                emu.bg = static_cast<int16_t>(v);
            else
                emu.fg = static_cast<int16_t>(v);
            screen_set_rendition(v);
        }
    }
}

void device_status(char* s, int len, const Params&) {
    const char which = selector(s, len);
    if (which == '6') {
        char b[24];
        // Reports count from 1: a cursor at row 4, column 9 is answered with ESC [ 5 ; 10 R.
        const int n = std::snprintf(b, sizeof b, "\x1b[%d;%dR", emu.row + 1, emu.col + 1);
        emu_to_host(b, n);
    } else if (which == '5') {
        emu_to_host("\x1b[0n", 4);
    }
}

void scroll_region(char*, int, const Params& p) {
    int p1 = 1, p2 = screen.rows;  // no parameters, and a missing second one: the whole screen
    if (p.count >= 1) p1 = p.p1();
    if (p.count >= 2) p2 = p.p2();
    if (p2 - p1 < 1) return;
    const int top = std::max(p1, 1) - 1;
    const int bottom = std::min(p2, static_cast<int>(screen.rows)) - 1;
    if (bottom - top < 1) return;  // a region beyond the last row would stop all scrolling
    emu.top = static_cast<int16_t>(top);
    emu.bottom = static_cast<int16_t>(bottom);
    move_cursor(emu.origin_mode ? emu.top : 0, 0);
}

void save_cursor(char*, int, const Params&);
void restore_cursor(char*, int, const Params&);

// ANSI's CSI s and u are ESC 7 and ESC 8, and are captured as those.
void ansi_save(char* s, int len, const Params& p) {
    // Rewrites the caller's buffer in place. finish_sequence measures the collector again after
    // the action, so the shortened form is what it passes on. The buffer must therefore be
    // writable.
    s[1] = '7';
    s[2] = 0;
    save_cursor(s, len, p);
}
void ansi_restore(char* s, int len, const Params& p) {
    s[1] = '8';
    s[2] = 0;
    restore_cursor(s, len, p);
}

constexpr int kAnsi = kCsiAnsi, kVt100 = kCsiVt100, kBoth = kCsiAnsi | kCsiVt100;

// substitute is what the capture receives in place of the sequence while settings.no_log_escapes
// is set; nullptr means nothing is captured for it. modes is a mask of kAnsi and kVt100 that
// limits a final letter to the emulations that know it.
struct CsiEntry {
    char final;
    Action action;
    const char* substitute;
    int modes;
};

constexpr CsiEntry kCsiTable[] = {
    {'A', cursor_up, nullptr, kBoth},      {'B', cursor_down, "\n", kBoth},
    {'C', cursor_right, " ", kBoth},       {'D', cursor_left, "\b", kBoth},
    {'H', cursor_position, "\r\n", kBoth}, {'f', cursor_position, "\r\n", kBoth},
    {'J', erase_display, "\r\n", kBoth},   {'K', erase_line, nullptr, kBoth},
    {'L', insert_line, nullptr, kVt100},   {'M', delete_line, nullptr, kVt100},
    {'P', delete_char, nullptr, kVt100},   {'c', device_attributes, nullptr, kVt100},
    {'g', tab_clear, nullptr, kVt100},     {'h', mode_set, nullptr, kVt100},
    {'l', mode_reset, nullptr, kVt100},    {'m', rendition, nullptr, kBoth},
    {'n', device_status, nullptr, kBoth},  {'r', scroll_region, nullptr, kVt100},
    {'s', ansi_save, nullptr, kAnsi},      {'u', ansi_restore, nullptr, kAnsi},
};

// ---- Other sequences (VT100) ------------------------------------------------------------

void reset_terminal(char*, int, const Params&) {
    emu_interpreter_reset();
}

void index_down(char*, int, const Params&) {
    line_down(emu.col);
}

void next_line(char*, int, const Params&) {
    emu.col = 0;
    move_cursor(emu.row, 0);
    line_down(0);
}

void reverse_index(char*, int, const Params&) {
    if (emu.row == emu.top)
        screen_scroll(kScrollDown, emu.top, 0, emu.bottom, last_col(), 1, emu.fill_cell);
    else if (emu.row == 0)
        screen_scroll(kScrollDown, 0, 0, last_row(), last_col(), 1, emu.fill_cell);
    else
        move_cursor(emu.row - 1, emu.col);
}

void set_tab(char*, int, const Params&) {
    emu.tab_stops[emu.col / 8] |= static_cast<uint8_t>(1 << (emu.col % 8));
}

void identify(char*, int, const Params&) {
    emu_to_host("\x1b[?1;0c", 7);
}

void save_cursor(char*, int, const Params&) {
    emu.saved_row = emu.row;
    emu.saved_col = emu.col;
    emu.saved_fg = emu.fg;
    emu.saved_bg = emu.bg;
    emu.saved_rendition = emu.rendition;
}

void restore_cursor(char*, int, const Params&) {
    screen_set_rendition(0);
    emu.rendition = 0;  // the screen is plain again; the replay below sets the bits it shows
    for (int i = 1; i <= 7; i++) {
        if (!(emu.saved_rendition & (1 << i))) continue;
        char seq[8];
        std::snprintf(seq, sizeof seq, "\x1b[%dm", i);
        emu_sequence(seq);
    }
    emu.col = emu.saved_col;
    emu.row = emu.saved_row;
    emu.fg = emu.saved_fg;
    emu.bg = emu.saved_bg;
    if (dialect().colours) {
        screen_set_rendition(emu.bg);
        screen_set_rendition(emu.fg);
    }
    move_cursor(emu.row, emu.col);
}

void alignment(char* s, int len, const Params&) {
    if (selector(s, len) == '8')
        screen_fill(0, 0, Cell{'E', kDefaultAttribute, 0, 0}, screen.rows * screen.columns);
}

// G0/G1 designation; an unknown set leaves the designation as it was.
void designate(int32_t& g, char x) {
    if (x == 'A' || x == 'B' || x == '1')
        g = 0;
    else if (x == '0' || x == '2')
        g = 1;
    // The set just changed may be the one in use, so the active flag is worked out again at once.
    emu.graphics_active = emu.shift ? emu.g1_graphics : emu.g0_graphics;
}
void designate_g0(char* s, int len, const Params&) {
    designate(emu.g0_graphics, selector(s, len));
}
void designate_g1(char* s, int len, const Params&) {
    designate(emu.g1_graphics, selector(s, len));
}

struct OtherEntry {
    char introducer;
    Action action;
    const char* substitute;
};

constexpr OtherEntry kOtherTable[] = {
    {'c', reset_terminal, nullptr}, {'D', index_down, "\r\n"},      {'E', next_line, "\r\n"},
    {'M', reverse_index, "\r\n"},   {'H', set_tab, nullptr},        {'Z', identify, nullptr},
    {'7', save_cursor, nullptr},    {'8', restore_cursor, nullptr}, {'#', alignment, nullptr},
    {'(', designate_g0, nullptr},   {')', designate_g1, nullptr},
};

// ---- Scanner ------------------------------------------------------------------------------

bool completes(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '>' || b == '=' || b == '<' ||
           b == ' ' || (!emu.seen_bracket && b >= '0' && b <= '9');
}

void clear_collector() {
    emu.in_escape = 0;
    emu.seen_bracket = 0;
    emu.collected = 0;
    emu.collector[0] = 0;
}

void finish_sequence() {
    // The action may rewrite the collector, so its length is taken only after this call. The
    // collector must also survive until the capture has been fed, which is why it is cleared last.
    const char* substitute = emu_sequence(emu.collector);
    if (!settings.no_log_escapes)
        g_callbacks.capture(emu.collector, static_cast<int>(std::strlen(emu.collector)));
    else if (substitute)
        g_callbacks.capture(substitute, static_cast<int>(std::strlen(substitute)));
    clear_collector();
}

// One byte of an open sequence; true when the sequence ended (completed or discarded).
bool collect(uint8_t b) {
    if (b == BS) {
        // A backspace inside a sequence takes back the last collected byte and leaves the sequence
        // open.
        if (emu.collected > 0) emu.collector[--emu.collected] = 0;
        return false;
    }
    if (emu.collected == kCollectorSize) {
        clear_collector();  // too long for any sequence we know: dropped with this byte
        return true;
    }
    // collected can reach kCollectorSize, and the terminator then lands at that index, so the
    // array needs one byte more than that.
    emu.collector[emu.collected++] = static_cast<char>(b);
    emu.collector[emu.collected] = 0;
    if (b == '[') emu.seen_bracket = 1;
    if (!completes(b)) return false;
    finish_sequence();
    return true;
}

void start_sequence() {
    emu.in_escape = 1;
    emu.seen_bracket = 0;
    emu.collector[0] = static_cast<char>(ESC);
    emu.collector[1] = 0;
    emu.collected = 1;
}

}  // namespace

void emu_install_callbacks(const EmuCallbacks* callbacks) {
    // Starting from the defaults means a null member gets its default and a null pointer restores
    // all three, whatever was installed before.
    g_callbacks = kDefaultCallbacks;
    if (!callbacks) return;
    if (callbacks->reply) g_callbacks.reply = callbacks->reply;
    if (callbacks->bell) g_callbacks.bell = callbacks->bell;
    if (callbacks->capture) g_callbacks.capture = callbacks->capture;
}

void emu_to_host(const void* bytes, int n) {
    if (bytes && n > 0) g_callbacks.reply(bytes, n);
}

void emu_capture(const void* text, int n) {
    if (text && n > 0) g_callbacks.capture(text, n);
}

void emu_bell() {
    g_callbacks.bell();
}

const EmuMode& emu_mode(int emulation) {
    for (const EmuMode* m : kModes)
        if (m->id == emulation) return *m;
    return kUnknownMode;
}

bool emu_host_keys() {
    return emu_mode(settings.emulation).keys.function != nullptr;
}

const char* emu_key(std::span<const EmuKey> keys, int code) {
    for (const EmuKey& k : keys)
        if (k.code == code) return k.bytes;
    return nullptr;
}

const char* emu_terminal_types(int emulation) {
    return emu_mode(emulation).terminal_types;
}

uint8_t emu_dec_graphics(uint8_t b) {
    return (b >= 0x5F && b <= 0x7E) ? kDecGraphics[b - 0x5F] : b;
}

const char* emu_sequence(char* s) {
    if (!s || static_cast<uint8_t>(s[0]) != ESC) return nullptr;
    const int len = static_cast<int>(std::strlen(s));
    const Params p = parse_params(s, len);
    if (emu.row != last_row()) emu_control(NUL);

    // A character held on the last row was not written above; a sequence that moves the
    // cursor away ends the deferred wrap, so it is not written at the new position later.
    const bool held = emu.pending != 0;
    const int row0 = emu.row, col0 = emu.col;

    const EmuDialect& d = dialect();
    const char* substitute = nullptr;
    if (len >= 2 && s[1] == '[') {
        const char final = s[len - 1];
        for (const CsiEntry& e : kCsiTable) {
            if (e.final != final || !(e.modes & d.csi_set)) continue;
            e.action(s, len, p);
            substitute = e.substitute;
            break;
        }
    } else if (d.escape_sequences && len >= 2) {
        for (const OtherEntry& e : kOtherTable) {
            if (e.introducer != s[1]) continue;
            e.action(s, len, p);
            substitute = e.substitute;
            break;
        }
    }

    if (held && (emu.row != row0 || emu.col != col0)) emu.pending = 0;
    if (d.colours) emu.fill_cell.attr = fill_attribute();
    return substitute;
}

void emu_control(uint8_t b) {
    if (emu.pending) {
        const uint8_t held = emu.pending;
        emu.pending = 0;
        if (b == BS) return;  // the character stays shown in the last column
        if (b != CR) {
            write_screen(&held, 1);  // moves to the next row, scrolling at the bottom
            if (b == LF) return;     // that was the new line
        }
    }
    if (b != NUL) g_callbacks.capture(&b, 1);
    switch (b) {
        case NUL:
            break;
        case BEL:
            g_callbacks.bell();
            break;
        case BS:
            if (emu.col > 0) move_cursor(emu.row, emu.col - 1);
            break;
        case TAB: {
            int target = last_col();
            for (int c = emu.col + 1; c < last_col(); c++) {
                if (tab_stop(c)) {
                    target = c;
                    break;
                }
            }
            move_cursor(emu.row, target);
            break;
        }
        case LF:
        case FF:
            line_down(emu.newline_mode ? 0 : emu.col);
            break;
        case CR:
            move_cursor(emu.row, 0);
            break;
        case SO:
        case SI:
            if (dialect().character_sets) {
                emu.shift = b == SO;
                emu.graphics_active = emu.shift ? emu.g1_graphics : emu.g0_graphics;
                break;
            }
            [[fallthrough]];
        default:
            write_screen(&b, 1);
            break;
    }
}

void emu_text(const uint8_t* t, int n) {
    if (emu.pending) emu_control(NUL);
    if (n > 0 && dialect().character_sets && emu.graphics_active) {
        g_translated.assign(t, t + n);
        for (auto& b : g_translated) b = emu_dec_graphics(b);
        t = g_translated.data();
    }
    g_callbacks.capture(t, n);
    const int c = emu.col + n;
    if (n > 0 && c == screen.columns) {
        // Ends exactly in the last column: the wrap waits for the next character. Without
        // autowrap nothing waits: the character is text like the rest, and what comes next
        // never wraps it, also on the last row, where it would scroll the screen.
        write_screen(t, n - 1);
        if (emu.autowrap) {
            emu.pending = t[n - 1];
            emu.pending_attr = emu.fill_cell.attr;
            const Cell held{emu.pending, emu.pending_attr, 0, 0};
            screen_write_cells(emu.row, last_col(), &held, 1);
        } else {
            const Cell last{t[n - 1], screen.attr, screen.ext, 0};
            screen_write_cells(emu.row, last_col(), &last, 1);
        }
    } else if (emu.autowrap) {
        write_screen(t, n);
    } else if (emu.row < last_row()) {
        if (c > last_col()) {
            // What reaches the edge is written; the rest is lost in the last column.
            const int row = emu.row;
            write_screen(t, screen.columns - emu.col);
            move_cursor(row, last_col());
        } else {
            write_screen(t, n);
        }
    } else if (c > last_col() - 1) {
        // The last cell of the screen is never written this way, so nothing scrolls.
        write_screen(t, std::max(0, last_col() - emu.col));
        move_cursor(last_row(), last_col() - 1);
    } else {
        write_screen(t, n);
    }
}

void emu_puts(const uint8_t* t, int n) {
    // Other paths (TTY output, conputs callers) may have moved the cursor since last time.
    take_screen_cursor();
    if (n <= 0) {
        emu_text(t, 0);
        return;
    }
    const auto& control = *dialect().controls;
    int run = 0;  // start of the current run of ordinary bytes
    int i = 0;
    while (i < n) {
        if (emu.in_escape) {
            if (collect(t[i++])) run = i;
            continue;
        }
        while (i < n && t[i] != ESC && !control[t[i]]) i++;
        if (i == n) break;
        if (i > run) emu_text(t + run, i - run);
        const uint8_t b = t[i++];
        if (b == ESC)
            start_sequence();
        else
            emu_control(b);
        run = i;
    }
    if (!emu.in_escape && run < n) emu_text(t + run, n - run);
}

void emu_reset() {
    if (void (*reset)() = emu_mode(settings.emulation).reset) reset();
}

void emu_interpreter_reset() {
    take_screen_cursor();
    emu.autowrap = 1;
    emu.origin_mode = 0;
    emu.newline_mode = 0;
    emu.saved_col = emu.saved_row = 0;
    emu.fg = emu.saved_fg = 37;
    emu.bg = emu.saved_bg = 40;
    emu.g0_graphics = emu.g1_graphics = 0;
    emu.graphics_active = 0;
    emu.top = 0;
    emu.bottom = last_row();
    set_default_tab_stops();
    // Erasing after a switch from ANSI must not keep the old colours.
    emu.fill_cell = Cell{' ', fill_attribute(), 0, 0};
}

void emu_grid_changed() {
    emu_xterm_grid_changed();
    take_screen_cursor();
    emu.pending = 0;
    emu.top = 0;
    emu.bottom = static_cast<int16_t>(last_row());
    emu.saved_row = static_cast<int16_t>(std::min<int>(emu.saved_row, last_row()));
    emu.saved_col = static_cast<int16_t>(std::min<int>(emu.saved_col, last_col()));
}

void emu_state_reset() {
    emu = EmuState{};
    take_screen_cursor();
    emu.fg = emu.saved_fg = 37;
    emu.bg = emu.saved_bg = 40;
    emu.top = 0;
    emu.bottom = last_row();
    emu.autowrap = 1;
    set_default_tab_stops();
    emu.fill_cell = kBlankCell;
    g_callbacks = kDefaultCallbacks;
}
