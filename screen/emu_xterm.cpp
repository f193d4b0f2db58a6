// The XTERM mode's row and its interpreter: UTF-8 decoded into code-point cells (a malformed
// piece shows as U+FFFD), the xterm-256color sequence set with scroll regions, insert and
// delete, the alternate screen, deferred wrap, 16/256/24-bit colours, window titles and status
// answers, wide and combining characters, and the key map of its keys.
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resources/control_chars.h"
#include "resources/emulation_modes.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "screen/keys.h"
#include "settings/settings.h"

namespace {

constexpr int kMaxParams = 16;
constexpr int kMaxParam = 65535;
// Bytes of an OSC string kept; a longer one is cut here and ignored (its bytes are still read
// up to the terminator, so what follows is not taken for text).
constexpr int kStringLimit = 4096;
constexpr int kTitleLimit = 256;  // bytes of a window title kept
// Bytes of one control sequence; a longer one can be nothing real and is read to its end and
// ignored.
constexpr size_t kSequenceLimit = 256;
constexpr char32_t kReplacement = 0xFFFD;

enum ParseState : uint8_t {
    kGround,
    kEscape,        // after ESC
    kEscInter,      // ESC and intermediates (0x20-0x2F)
    kCsi,           // in a control sequence's parameters and intermediates
    kCsiIgnore,     // a malformed control sequence, read up to its final byte
    kOsc,           // an operating-system command, up to BEL or ST
    kString,        // DCS, SOS, PM, APC: read up to ST and ignored
    kStringEscape,  // ESC inside an OSC or another string: ST if '\' follows
};

struct Saved {
    int row, col;
    bool wrap_pending, origin, autowrap;
    Cell pen;
    bool g0_graphics, g1_graphics, shift;
};

struct Xterm {
    // Parser.
    ParseState state;
    bool string_is_osc;
    char32_t utf8_code;
    int utf8_need;  // continuation bytes still due
    char32_t utf8_min;
    int params[kMaxParams];
    bool sub[kMaxParams];  // the parameter came after ':' (a part of the one before)
    int count;             // parameters begun
    bool param_open;
    char marker;  // '?', '>', '=', '<' or 0
    char inter;   // the last intermediate byte, 0 none
    std::string osc;
    bool osc_cut;
    std::string seq;  // the open sequence's bytes, for the log
    // Cursor and modes.
    int row, col;
    bool wrap_pending;
    int top, bottom;  // scroll region, inclusive
    int known_rows, known_cols;
    bool origin, autowrap, insert, newline, app_cursor, app_keypad, bracketed, cursor_hidden;
    bool g0_graphics, g1_graphics, shift;
    Cell pen;  // what text is written with
    char32_t last_printed;
    Saved saved;
    Saved alt_saved;
    std::vector<uint8_t> tabs;  // one per column: 1 a tab stop
    // The other screen while the alternate one is shown (and the alternate one while not).
    bool alternate;
    std::vector<Cell> other;
    int other_rows, other_cols;
    std::string title;
    // Palette colours the host set (OSC 4), as kColourRgb | rgb; 0: the built-in one.
    std::array<uint32_t, 256> palette;
    std::string capture;  // the call's capture share, handed on once at its end
};

Xterm x;

constexpr Cell kPen = {' ', kDefaultAttribute, 0, 0, ' ', 0, kColourAttr, kColourAttr};

int rows() {
    return screen.rows;
}
int cols() {
    return screen.columns;
}
int last_row() {
    return screen.rows - 1;
}
int last_col() {
    return screen.columns - 1;
}

// Erased cells take the background colour and nothing else of the pen.
Cell blank() {
    Cell c = kPen;
    c.bg = x.pen.bg;
    return c;
}

void default_tabs() {
    x.tabs.assign(static_cast<size_t>(std::max(cols(), 1)), 0);
    for (size_t c = 0; c < x.tabs.size(); c += 8) x.tabs[c] = 1;
}

void full_region() {
    x.top = 0;
    x.bottom = last_row();
}

// The grid may have changed its size since the last call: the cursor, the region and the tab
// stops keep to it.
void follow_grid() {
    if (x.known_rows == rows() && x.known_cols == cols()) return;
    if (x.known_rows != rows()) full_region();
    if (static_cast<int>(x.tabs.size()) < cols()) {
        const size_t old = x.tabs.size();
        x.tabs.resize(static_cast<size_t>(cols()), 0);
        for (size_t c = old; c < x.tabs.size(); c++) x.tabs[c] = c % 8 == 0;
    }
    x.known_rows = rows();
    x.known_cols = cols();
    screen_get_cursor(&x.row, &x.col);  // the grid keeps the cursor with its content
    x.row = std::clamp(x.row, 0, last_row());
    x.col = std::clamp(x.col, 0, last_col());
    x.top = std::clamp(x.top, 0, last_row());
    x.bottom = std::clamp(x.bottom, x.top, last_row());
    x.wrap_pending = false;
}

void place_cursor() {
    screen_set_cursor(x.row, x.col);
}

void move_to(int row, int col) {
    x.row = std::clamp(row, 0, last_row());
    x.col = std::clamp(col, 0, last_col());
    x.wrap_pending = false;
    place_cursor();
}

void capture_bytes(const char* p, size_t n) {
    x.capture.append(p, n);
}

void capture_code(char32_t u) {
    utf8_append(x.capture, u);
}

void scroll_up(int top, int bottom, int n) {
    screen_scroll(kScrollUp, top, 0, bottom, last_col(), n, blank());
}
void scroll_down(int top, int bottom, int n) {
    screen_scroll(kScrollDown, top, 0, bottom, last_col(), n, blank());
}

// LF, IND: down one row, scrolling the region at its bottom.
void line_down() {
    x.wrap_pending = false;
    // Lines the main screen scrolls off its top are kept; the alternate screen keeps none.
    if (x.row == x.bottom && !x.alternate)
        screen_scroll_feed(x.top, x.bottom, blank());
    else if (x.row == x.bottom)
        scroll_up(x.top, x.bottom, 1);
    else if (x.row < last_row())
        x.row++;
    place_cursor();
}

void reverse_line() {
    x.wrap_pending = false;
    if (x.row == x.top)
        scroll_down(x.top, x.bottom, 1);
    else if (x.row > 0)
        x.row--;
    place_cursor();
}

// ---- Text ---------------------------------------------------------------------------------

// DEC special graphics as Unicode, for 0x5F-0x7E.
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

bool graphics() {
    return x.shift ? x.g1_graphics : x.g0_graphics;
}

Cell text_cell(char32_t u) {
    Cell c = x.pen;
    c.code = u;
    c.ch = u < 0x80 ? static_cast<uint8_t>(u) : '?';
    return c;
}

// Writing over one half of a wide character blanks its other half.
void split_wide(int row, int col) {
    if (col < 0 || col > last_col()) return;
    const Cell& c = screen_cell(row, col);
    if (c.ext & kExtWideTail && col > 0) {
        Cell b = screen_cell(row, col - 1);
        b.ext &= static_cast<uint8_t>(~kExtWide);
        b.code = b.ch = ' ';
        b.combining = 0;
        screen_write_cells(row, col - 1, &b, 1);
    }
    if (c.ext & kExtWide && col < last_col()) {
        Cell b = screen_cell(row, col + 1);
        b.ext &= static_cast<uint8_t>(~kExtWideTail);
        b.code = b.ch = ' ';
        screen_write_cells(row, col + 1, &b, 1);
    }
}

// A pending wrap is carried out before the next character.
void wrap_if_pending() {
    if (!x.wrap_pending) return;
    x.wrap_pending = false;
    x.col = 0;
    line_down();
}

// After a character ending at column end (exclusive): the cursor behind it, or held in the
// last column with the wrap deferred.
void advance_to(int end) {
    if (end > last_col()) {
        x.col = last_col();
        x.wrap_pending = x.autowrap;
    } else {
        x.col = end;
    }
    place_cursor();
}

// A zero-width character joins the one before the cursor.
void combine(char32_t u) {
    int col = x.wrap_pending ? x.col : x.col - 1;
    if (col < 0) return;
    if (screen_cell(x.row, col).ext & kExtWideTail && col > 0) col--;
    Cell c = screen_cell(x.row, col);
    if (c.combining) return;  // one mark per cell; more are not drawn
    c.combining = u;
    screen_write_cells(x.row, col, &c, 1);
}

int width_of(char32_t u) {
    if (u < 0x300) return 1;
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(u));
    if (w != 0) return std::min(w, 2);
    const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(u));
    if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_MC ||
        cat == UTF8PROC_CATEGORY_CF)
        return 0;
    return 1;  // unassigned and private-use characters take a cell, as a box
}

// One character of any width at the cursor.
void print(char32_t u) {
    capture_code(u);
    if (u >= 0x5F && u <= 0x7E && graphics()) u = kDecGraphics[u - 0x5F];
    const int w = width_of(u);
    if (w == 0) {
        combine(u);
        return;
    }
    x.last_printed = u;
    wrap_if_pending();
    if (w == 2 && x.col == last_col()) {
        if (cols() < 2) return;
        if (x.autowrap) {
            // It does not fit beside the edge: the last cell stays blank and it goes on the
            // next row.
            split_wide(x.row, x.col);
            const Cell b = blank();
            screen_write_cells(x.row, x.col, &b, 1);
            x.col = 0;
            line_down();
        } else {
            x.col = last_col() - 1;
        }
    }
    if (x.insert) screen_scroll(kScrollRight, x.row, x.col, x.row, last_col(), w, blank());
    split_wide(x.row, x.col);
    if (w == 2) split_wide(x.row, x.col + 1);
    Cell c[2] = {text_cell(u), text_cell(u)};
    if (w == 2) {
        c[0].ext |= kExtWide;
        c[1].ext |= kExtWideTail;
        c[1].code = ' ';
        c[1].ch = ' ';
    }
    screen_write_cells(x.row, x.col, c, w);
    advance_to(x.col + w);
}

// A run of printable ASCII (0x20-0x7E), written a row segment at a time.
void print_ascii(const uint8_t* t, int n) {
    if (n <= 0) return;
    if (graphics() || x.insert) {
        for (int i = 0; i < n; i++) print(t[i]);
        return;
    }
    capture_bytes(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
    x.last_printed = t[n - 1];
    static std::vector<Cell> run;
    while (n > 0) {
        wrap_if_pending();
        const int room = cols() - x.col;
        int k = std::min(n, room);
        if (!x.autowrap && n > room) {
            // Without wrap, what does not fit overwrites the last column: only the last
            // character of the excess is kept there.
            t += n - room;
            k = n = room;
        }
        run.resize(static_cast<size_t>(k));
        Cell c = x.pen;
        for (int i = 0; i < k; i++) {
            c.ch = t[i];
            c.code = t[i];
            run[static_cast<size_t>(i)] = c;
        }
        split_wide(x.row, x.col);
        split_wide(x.row, x.col + k - 1);
        screen_write_cells(x.row, x.col, run.data(), k);
        t += k;
        n -= k;
        advance_to(x.col + k);
    }
}

// ---- Colours and renditions ----------------------------------------------------------------

// 38/48 forms: ";5;n", ";2;r;g;b" and their ':' forms (with or without the colour-space
// field). Returns the parameters taken after the 38 or 48.
int extended_colour(int i, uint32_t* out) {
    const int left = x.count - i - 1;
    if (left < 1) return left < 0 ? 0 : left;
    const int kind = x.params[i + 1];
    if (kind == 5) {
        if (left < 2) return left;
        *out = kColourIndexed | static_cast<uint32_t>(std::min(x.params[i + 2], 255));
        return 2;
    }
    if (kind == 2) {
        // "38:2:cs:r:g:b" has the colour space before the three values.
        int first = i + 2;
        int taken = 4;
        if (x.sub[i + 1] && left >= 5 && x.sub[i + 5]) {
            first++;
            taken++;
        }
        if (left < taken) return left;
        const auto v = [&](int k) { return static_cast<uint32_t>(std::min(x.params[k], 255)); };
        *out = kColourRgb | v(first) << 16 | v(first + 1) << 8 | v(first + 2);
        return taken;
    }
    return 1;
}

void sgr() {
    if (x.count == 0) {
        x.pen = kPen;
        return;
    }
    Cell& p = x.pen;
    for (int i = 0; i < x.count; i++) {
        const int v = x.params[i];
        if (v == 0) {
            p = kPen;
        } else if (v == 1) {
            p.ext |= kExtBold;
        } else if (v == 2) {
            p.ext |= kExtFaint;
        } else if (v == 3) {
            p.ext |= kExtItalic;
        } else if (v == 4) {
            p.ext |= kExtUnderline;
        } else if (v == 5 || v == 6) {
            p.attr |= 0x80;
        } else if (v == 7) {
            p.ext |= kExtInverse;
        } else if (v == 8) {
            p.ext |= kExtConcealed;
        } else if (v == 21 || v == 24) {
            p.ext &= static_cast<uint8_t>(~kExtUnderline);
        } else if (v == 22) {
            p.ext &= static_cast<uint8_t>(~(kExtBold | kExtFaint));
        } else if (v == 23) {
            p.ext &= static_cast<uint8_t>(~kExtItalic);
        } else if (v == 25) {
            p.attr &= 0x7F;
        } else if (v == 27) {
            p.ext &= static_cast<uint8_t>(~kExtInverse);
        } else if (v == 28) {
            p.ext &= static_cast<uint8_t>(~kExtConcealed);
        } else if (v >= 30 && v <= 37) {
            p.fg = kColourIndexed | static_cast<uint32_t>(v - 30);
        } else if (v == 38) {
            i += extended_colour(i, &p.fg);
        } else if (v == 39) {
            p.fg = kColourAttr;
        } else if (v >= 40 && v <= 47) {
            p.bg = kColourIndexed | static_cast<uint32_t>(v - 40);
        } else if (v == 48) {
            i += extended_colour(i, &p.bg);
        } else if (v == 49) {
            p.bg = kColourAttr;
        } else if (v >= 90 && v <= 97) {
            p.fg = kColourIndexed | static_cast<uint32_t>(v - 90 + 8);
        } else if (v >= 100 && v <= 107) {
            p.bg = kColourIndexed | static_cast<uint32_t>(v - 100 + 8);
        }
        // Everything else (fonts, frames, overline) has no place in a cell.
    }
}

// ---- Control sequences ----------------------------------------------------------------------

int param(int i, int fallback) {
    return (i < x.count && x.params[i] > 0) ? x.params[i] : fallback;
}
int count1() {
    return param(0, 1);
}

void erase_cells(int row, int col, int n) {
    if (n <= 0) return;
    split_wide(row, col);
    split_wide(row, col + n - 1);
    screen_fill(row, col, blank(), n);
}

void erase_display() {
    const int p = x.count ? x.params[0] : 0;
    if (p == 0) {
        erase_cells(x.row, x.col, cols() - x.col);
        for (int r = x.row + 1; r < rows(); r++) erase_cells(r, 0, cols());
    } else if (p == 1) {
        for (int r = 0; r < x.row; r++) erase_cells(r, 0, cols());
        erase_cells(x.row, 0, x.col + 1);
    } else if (p == 2 || p == 3) {
        for (int r = 0; r < rows(); r++) erase_cells(r, 0, cols());
    }
}

void erase_line() {
    const int p = x.count ? x.params[0] : 0;
    if (p == 0)
        erase_cells(x.row, x.col, cols() - x.col);
    else if (p == 1)
        erase_cells(x.row, 0, x.col + 1);
    else if (p == 2)
        erase_cells(x.row, 0, cols());
}

bool in_region() {
    return x.row >= x.top && x.row <= x.bottom;
}

void insert_lines(int n) {
    if (!in_region()) return;
    scroll_down(x.row, x.bottom, n);
    x.col = 0;
}

void delete_lines(int n) {
    if (!in_region()) return;
    scroll_up(x.row, x.bottom, n);
    x.col = 0;
}

void insert_chars(int n) {
    split_wide(x.row, x.col);
    screen_scroll(kScrollRight, x.row, x.col, x.row, last_col(), n, blank());
}

void delete_chars(int n) {
    split_wide(x.row, x.col);
    split_wide(x.row, std::min(x.col + n, last_col()));
    screen_scroll(kScrollLeft, x.row, x.col, x.row, last_col(), n, blank());
}

void cursor_vertical(int target) {
    // Moves stop at the margins when they start inside the region.
    int lo = 0, hi = last_row();
    if (x.row >= x.top) lo = x.top;
    if (x.row <= x.bottom) hi = x.bottom;
    move_to(std::clamp(target, lo, hi), x.col);
}

void cursor_position(int row, int col) {
    if (x.origin) {
        row = std::clamp(row + x.top, x.top, x.bottom);
    }
    move_to(row, col);
}

void tab_forward(int n) {
    int c = x.col;
    while (n-- > 0) {
        c++;
        while (c < last_col() && !(c < static_cast<int>(x.tabs.size()) && x.tabs[c])) c++;
        if (c >= last_col()) {
            c = last_col();
            break;
        }
    }
    x.col = c;
    place_cursor();
}

void tab_back(int n) {
    int c = x.col;
    while (n-- > 0 && c > 0) {
        c--;
        while (c > 0 && !(c < static_cast<int>(x.tabs.size()) && x.tabs[c])) c--;
    }
    move_to(x.row, c);
}

void save_cursor(Saved& s) {
    s = Saved{x.row, x.col,         x.wrap_pending, x.origin, x.autowrap,
              x.pen, x.g0_graphics, x.g1_graphics,  x.shift};
}

void restore_cursor(const Saved& s) {
    x.pen = s.pen;
    x.origin = s.origin;
    x.autowrap = s.autowrap;
    x.g0_graphics = s.g0_graphics;
    x.g1_graphics = s.g1_graphics;
    x.shift = s.shift;
    move_to(s.row, s.col);
    x.wrap_pending = s.wrap_pending && x.col == last_col();
}

// The other screen's cells swap with the shown ones.
void swap_screens(bool clear_shown) {
    std::vector<Cell> shown(static_cast<size_t>(rows()) * static_cast<size_t>(cols()));
    for (int r = 0; r < rows(); r++)
        screen_read_cells(r, 0, shown.data() + static_cast<size_t>(r) * cols(), cols());
    const Cell b = blank();
    for (int r = 0; r < rows(); r++) {
        if (!clear_shown && r < x.other_rows) {
            const int k = std::min(cols(), x.other_cols);
            screen_write_cells(r, 0, x.other.data() + static_cast<size_t>(r) * x.other_cols, k);
            if (k < cols()) screen_fill(r, k, b, cols() - k);
        } else {
            screen_fill(r, 0, b, cols());
        }
    }
    x.other.swap(shown);
    x.other_rows = rows();
    x.other_cols = cols();
}

void alternate_screen(int mode, bool on) {
    if (on == x.alternate) return;
    if (on && mode == 1049) save_cursor(x.alt_saved);
    if (!on && mode == 1047)
        for (int r = 0; r < rows(); r++) screen_fill(r, 0, blank(), cols());
    // Entering, the alternate screen is cleared for 1047 and 1049 and kept for 47.
    if (on) {
        const bool keep = mode == 47 && !x.other.empty();
        swap_screens(!keep);
    } else {
        swap_screens(false);
    }
    x.alternate = on;
    if (!on && mode == 1049) restore_cursor(x.alt_saved);
}

void private_mode(int mode, bool on) {
    switch (mode) {
        case 1:
            x.app_cursor = on;
            break;
        case 6:
            x.origin = on;
            cursor_position(0, 0);
            break;
        case 7:
            x.autowrap = on;
            if (!on) x.wrap_pending = false;
            break;
        case 3:
            // 132 columns are not switched to, but as on a VT the switch clears the screen
            // and homes the cursor with the margins.
            for (int r = 0; r < rows(); r++) screen_fill(r, 0, blank(), cols());
            full_region();
            cursor_position(0, 0);
            break;
        case 25:
            x.cursor_hidden = !on;
            break;
        case 47:
        case 1047:
        case 1049:
            alternate_screen(mode, on);
            break;
        case 1048:
            if (on)
                save_cursor(x.saved);
            else
                restore_cursor(x.saved);
            break;
        case 2004:
            x.bracketed = on;
            break;
        default:
            break;  // 5 (reverse screen), 12 (blink), 1034 (meta) and others
    }
}

void set_region() {
    const int top = param(0, 1) - 1;
    const int bottom = std::min(param(1, rows()), rows()) - 1;
    if (bottom <= top) return;  // a region of one line or none is refused, as is one off the end
    x.top = top;
    x.bottom = bottom;
    cursor_position(0, 0);
}

void reply(const char* text) {
    emu_to_host(text, static_cast<int>(std::strlen(text)));
}

void soft_reset() {
    x.insert = x.origin = x.app_cursor = x.app_keypad = x.cursor_hidden = false;
    x.autowrap = true;
    x.pen = kPen;
    x.g0_graphics = x.g1_graphics = x.shift = false;
    full_region();
    x.saved = Saved{0, 0, false, false, true, kPen, false, false, false};
    x.wrap_pending = false;
}

void device_status() {
    char b[40];
    const int p = x.count ? x.params[0] : 0;
    if (p == 5 && !x.marker) {
        reply("\033[0n");
    } else if (p == 6) {
        const int row = x.origin ? x.row - x.top : x.row;
        std::snprintf(b, sizeof b, x.marker == '?' ? "\033[?%d;%dR" : "\033[%d;%dR", row + 1,
                      x.col + 1);
        reply(b);
    }
}

void csi_dispatch(uint8_t final) {
    const int n = count1();
    if (x.marker == '?') {
        if (final == 'h' || final == 'l')
            for (int i = 0; i < std::max(x.count, 1); i++) private_mode(x.params[i], final == 'h');
        else if (final == 'n')
            device_status();
        else if (final == 'J')
            erase_display();
        else if (final == 'K')
            erase_line();
        return;
    }
    if (x.marker == '>') {
        if (final == 'c' && param(0, 0) == 0) reply("\033[>1;10;0c");
        return;
    }
    if (x.marker) return;
    if (x.inter == '!') {
        if (final == 'p') soft_reset();
        return;
    }
    if (x.inter) return;  // cursor style, request of modes and the like
    switch (final) {
        case '@':
            insert_chars(n);
            break;
        case 'A':
            cursor_vertical(x.row - n);
            break;
        case 'B':
        case 'e':
            cursor_vertical(x.row + n);
            break;
        case 'C':
        case 'a':
            move_to(x.row, x.col + n);
            break;
        case 'D':
            move_to(x.row, x.col - n);
            break;
        case 'E':
            cursor_vertical(x.row + n);
            move_to(x.row, 0);
            break;
        case 'F':
            cursor_vertical(x.row - n);
            move_to(x.row, 0);
            break;
        case 'G':
        case '`':
            move_to(x.row, n - 1);
            break;
        case 'H':
        case 'f':
            cursor_position(param(0, 1) - 1, param(1, 1) - 1);
            break;
        case 'I':
            tab_forward(n);
            break;
        case 'J':
            erase_display();
            break;
        case 'K':
            erase_line();
            break;
        case 'L':
            insert_lines(n);
            place_cursor();
            break;
        case 'M':
            delete_lines(n);
            place_cursor();
            break;
        case 'P':
            delete_chars(n);
            break;
        case 'S':
            scroll_up(x.top, x.bottom, n);
            break;
        case 'T':
            if (x.count <= 1) scroll_down(x.top, x.bottom, n);
            break;
        case 'X':
            erase_cells(x.row, x.col, std::min(n, cols() - x.col));
            break;
        case 'Z':
            tab_back(n);
            break;
        case 'b':
            if (x.last_printed)
                for (int i = 0; i < std::min(n, rows() * cols()); i++) print(x.last_printed);
            break;
        case 'c':
            if (param(0, 0) == 0) reply("\033[?62;22c");
            break;
        case 'd':
            cursor_position(n - 1, x.col);
            break;
        case 'g':
            if (param(0, 0) == 0 && x.col < static_cast<int>(x.tabs.size()))
                x.tabs[x.col] = 0;
            else if (param(0, 0) == 3)
                std::fill(x.tabs.begin(), x.tabs.end(), 0);
            break;
        case 'h':
        case 'l':
            for (int i = 0; i < x.count; i++) {
                if (x.params[i] == 4) x.insert = final == 'h';
                if (x.params[i] == 20) x.newline = final == 'h';
            }
            break;
        case 'm':
            sgr();
            break;
        case 'n':
            device_status();
            break;
        case 'r':
            set_region();
            break;
        case 's':
            save_cursor(x.saved);  // with margins off, CSI s saves the cursor
            break;
        case 'u':
            restore_cursor(x.saved);
            break;
        default:
            break;  // window operations (t), printing (i) and the rest: nothing to show
    }
}

// ---- Other sequences -------------------------------------------------------------------------

void full_reset() {
    soft_reset();
    x.palette.fill(0);
    if (x.alternate) alternate_screen(1047, false);
    x.newline = x.bracketed = false;
    default_tabs();
    for (int r = 0; r < rows(); r++) screen_fill(r, 0, kPen, cols());
    move_to(0, 0);
}

void esc_dispatch(uint8_t final) {
    if (x.inter == '(' || x.inter == ')') {
        bool& g = x.inter == '(' ? x.g0_graphics : x.g1_graphics;
        if (final == '0')
            g = true;
        else if (final == 'B' || final == 'A' || final == '1' || final == '2')
            g = final == '2';
        return;
    }
    if (x.inter == '#') {
        if (final == '8') {
            Cell e = kPen;
            e.ch = 'E';
            e.code = 'E';
            for (int r = 0; r < rows(); r++) screen_fill(r, 0, e, cols());
            full_region();
            move_to(0, 0);
        }
        return;
    }
    if (x.inter) return;
    switch (final) {
        case '7':
            save_cursor(x.saved);
            break;
        case '8':
            restore_cursor(x.saved);
            break;
        case 'D':
            line_down();
            break;
        case 'E':
            x.col = 0;
            line_down();
            break;
        case 'H':
            if (x.col < static_cast<int>(x.tabs.size())) x.tabs[x.col] = 1;
            break;
        case 'M':
            reverse_line();
            break;
        case 'c':
            full_reset();
            break;
        case '=':
            x.app_keypad = true;
            break;
        case '>':
            x.app_keypad = false;
            break;
        default:
            break;  // memory lock (l, m), single shifts and the rest
    }
}

// "rgb:R/G/B" with one to four hex digits each, or "#RRGGBB"; 0 when malformed.
uint32_t colour_of_text(const std::string& text) {
    unsigned v[3] = {};
    if (text.size() == 7 && text[0] == '#') {
        if (std::sscanf(text.c_str() + 1, "%2x%2x%2x", &v[0], &v[1], &v[2]) != 3) return 0;
        return kColourRgb | v[0] << 16 | v[1] << 8 | v[2];
    }
    if (text.rfind("rgb:", 0) != 0) return 0;
    size_t pos = 4;
    for (int k = 0; k < 3; k++) {
        const size_t end = k < 2 ? text.find('/', pos) : text.size();
        if (end == std::string::npos || end == pos || end - pos > 4) return 0;
        const std::string digits = text.substr(pos, end - pos);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return 0;
        const unsigned n = static_cast<unsigned>(std::stoul(digits, nullptr, 16));
        const unsigned max = (1u << (4 * digits.size())) - 1;
        v[k] = (n * 255 + max / 2) / max;  // scaled to 8 bits
        pos = end + 1;
    }
    return kColourRgb | v[0] << 16 | v[1] << 8 | v[2];
}

// Every row is drawn again in the new colours.
void repaint_all() {
    std::vector<Cell> row(static_cast<size_t>(cols()));
    for (int r = 0; r < rows(); r++) {
        screen_read_cells(r, 0, row.data(), cols());
        screen_write_cells(r, 0, row.data(), cols());
    }
}

// OSC 4 ; n ; colour [; n ; colour ...] sets palette colours; OSC 104 [; n ...] resets them.
void palette_osc(bool reset, const std::string& args) {
    struct Repaint {
        ~Repaint() { repaint_all(); }
    } repaint;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= args.size()) {
        const size_t end = std::min(args.find(';', pos), args.size());
        parts.push_back(args.substr(pos, end - pos));
        pos = end + 1;
    }
    const auto index = [](const std::string& t) {
        if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        const int i = std::stoi(t);
        return i < 256 ? i : -1;
    };
    if (reset) {
        if (args.empty()) x.palette.fill(0);
        for (const std::string& t : parts)
            if (index(t) >= 0) x.palette[static_cast<size_t>(index(t))] = 0;
        return;
    }
    for (size_t k = 0; k + 1 < parts.size(); k += 2)
        if (index(parts[k]) >= 0)
            x.palette[static_cast<size_t>(index(parts[k]))] = colour_of_text(parts[k + 1]);
}

void osc_dispatch() {
    if (x.osc_cut) return;
    if (x.osc == "104") return palette_osc(true, "");
    const size_t semi = x.osc.find(';');
    if (semi == std::string::npos) return;
    const std::string number = x.osc.substr(0, semi);
    if (number == "4" || number == "104")
        return palette_osc(number == "104", x.osc.substr(semi + 1));
    if (number != "0" && number != "2") return;  // icon names, other colours, clipboard
    // Kept as valid UTF-8 and without control characters, whatever the host sent.
    std::string title;
    const std::string_view text = std::string_view(x.osc).substr(semi + 1);
    for (size_t i = 0; i < text.size() && title.size() < kTitleLimit;) {
        const long u = utf8_next(text, i);
        if (u < 0)
            utf8_append(title, kReplacement);
        else if (u >= 0x20 && u != 0x7F && (u < 0x80 || u >= 0xA0))
            utf8_append(title, static_cast<char32_t>(u));
    }
    x.title = title;
}

// ---- Scanner ------------------------------------------------------------------------------

void begin_sequence(ParseState s, uint8_t b) {
    x.state = s;
    x.count = 0;
    x.param_open = false;
    x.marker = 0;
    x.inter = 0;
    std::fill(std::begin(x.sub), std::end(x.sub), false);
    x.seq.assign(1, static_cast<char>(ESC));
    if (b != ESC) x.seq += static_cast<char>(b);
}

// The finished sequence in the log, as the other modes log theirs.
void log_sequence() {
    if (!settings.no_log_escapes) x.capture += x.seq;
}

void control(uint8_t b) {
    switch (b) {
        case BEL:
            capture_bytes("\a", 1);
            emu_bell();
            break;
        case BS:
            capture_bytes("\b", 1);
            // A held wrap is given up and the cursor goes one left of the last column.
            x.wrap_pending = false;
            if (x.col > 0) x.col--;
            place_cursor();
            break;
        case TAB:
            capture_bytes("\t", 1);
            tab_forward(1);
            break;
        case LF:
        case 0x0B:  // VT
        case FF:
            capture_bytes("\n", 1);
            if (x.newline) x.col = 0;
            line_down();
            break;
        case CR:
            capture_bytes("\r", 1);
            x.col = 0;
            x.wrap_pending = false;
            place_cursor();
            break;
        case SO:
            x.shift = true;
            break;
        case SI:
            x.shift = false;
            break;
        default:
            break;  // NUL, ENQ and the rest are not shown
    }
}

// A malformed UTF-8 piece ends: it shows as one U+FFFD.
void utf8_broken() {
    x.utf8_need = 0;
    print(kReplacement);
}

// A C1 control reached as a UTF-8 character acts as its ESC form.
void c1(char32_t u);

void code_point(char32_t u) {
    if (u >= 0x80 && u < 0xA0)
        c1(u);
    else if (u >= 0xD800 && u <= 0xDFFF)
        print(kReplacement);
    else
        print(u);
}

// One byte of a UTF-8 sequence in the ground state.
void utf8_byte(uint8_t b) {
    if (x.utf8_need > 0) {
        if ((b & 0xC0) == 0x80) {
            x.utf8_code = x.utf8_code << 6 | (b & 0x3F);
            // Overlong forms and surrogates show as soon as the second byte tells.
            if (--x.utf8_need == 0) {
                if (x.utf8_code < x.utf8_min || x.utf8_code > 0x10FFFF)
                    print(kReplacement);
                else
                    code_point(x.utf8_code);
            }
            return;
        }
        utf8_broken();  // and b starts afresh
    }
    if (b >= 0xC2 && b <= 0xDF) {
        x.utf8_need = 1;
        x.utf8_code = b & 0x1F;
        x.utf8_min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        x.utf8_need = 2;
        x.utf8_code = b & 0x0F;
        x.utf8_min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        x.utf8_need = 3;
        x.utf8_code = b & 0x07;
        x.utf8_min = 0x10000;
    } else {
        print(kReplacement);  // a stray continuation byte, C0, C1, F5-FF
    }
}

void byte(uint8_t b);

void c1(char32_t u) {
    byte(ESC);
    byte(static_cast<uint8_t>(u - 0x40));
}

void string_byte(uint8_t b) {
    if (b == BEL && x.string_is_osc) {
        osc_dispatch();
        x.state = kGround;
        return;
    }
    if (b == ESC) {
        x.state = kStringEscape;
        return;
    }
    if (b == CAN || b == SUB) {
        x.state = kGround;
        return;
    }
    if (!x.string_is_osc) return;
    if (static_cast<int>(x.osc.size()) >= kStringLimit) {
        x.osc_cut = true;
        return;
    }
    x.osc += static_cast<char>(b);
}

void byte(uint8_t b) {
    switch (x.state) {
        case kGround:
            if (b >= 0x80 || x.utf8_need) {
                if (b < 0x80)
                    utf8_broken();
                else {
                    utf8_byte(b);
                    return;
                }
            }
            if (b == ESC) {
                begin_sequence(kEscape, ESC);
            } else if (b < 0x20) {
                control(b);
            } else if (b != DEL) {
                print_ascii(&b, 1);
            }
            return;
        case kEscape:
        case kEscInter:
            if (b == CAN || b == SUB) {
                x.state = kGround;
            } else if (b == ESC) {
                begin_sequence(kEscape, ESC);
            } else if (b < 0x20) {
                control(b);
            } else if (b >= 0x20 && b <= 0x2F) {
                x.inter = static_cast<char>(b);
                x.seq += static_cast<char>(b);
                x.state = kEscInter;
            } else if (x.state == kEscape && b == '[') {
                begin_sequence(kCsi, '[');
            } else if (x.state == kEscape && b == ']') {
                x.state = kOsc;
                x.string_is_osc = true;
                x.osc.clear();
                x.osc_cut = false;
            } else if (x.state == kEscape && (b == 'P' || b == 'X' || b == '^' || b == '_')) {
                x.state = kString;
                x.string_is_osc = false;
            } else if (b >= 0x30 && b <= 0x7E) {
                x.seq += static_cast<char>(b);
                x.state = kGround;
                log_sequence();
                esc_dispatch(b);
            } else {
                x.state = kGround;  // DEL or an 8-bit byte: the sequence is void
                if (b >= 0x80) byte(b);
            }
            return;
        case kCsi:
        case kCsiIgnore:
            if (b == CAN || b == SUB) {
                x.state = kGround;
                return;
            }
            if (b == ESC) {
                begin_sequence(kEscape, ESC);
                return;
            }
            if (b < 0x20) {
                control(b);
                return;
            }
            if (b >= 0x80 || b == DEL) {
                x.state = kCsiIgnore;
                return;
            }
            if (x.seq.size() < kSequenceLimit)
                x.seq += static_cast<char>(b);
            else
                x.state = kCsiIgnore;
            if (b >= 0x40) {
                const bool good = x.state == kCsi;
                x.state = kGround;
                if (x.param_open && x.count == 0) x.count = 1;
                if (good) {
                    log_sequence();
                    csi_dispatch(b);
                }
                return;
            }
            if (x.state == kCsiIgnore) return;
            if (b >= '0' && b <= '9') {
                if (x.inter) {
                    x.state = kCsiIgnore;
                    return;
                }
                if (!x.param_open) {
                    if (x.count == kMaxParams) return;  // further parameters are not kept
                    x.params[x.count++] = 0;
                    x.param_open = true;
                }
                int& v = x.params[x.count - 1];
                v = std::min(v * 10 + (b - '0'), kMaxParam);
            } else if (b == ';' || b == ':') {
                if (x.inter) {
                    x.state = kCsiIgnore;
                    return;
                }
                if (!x.param_open && x.count < kMaxParams) x.params[x.count++] = 0;
                x.param_open = false;
                if (x.count < kMaxParams) x.sub[x.count] = b == ':';
            } else if (b >= 0x3C && b <= 0x3F) {
                if (x.seq.size() == 3)
                    x.marker = static_cast<char>(b);
                else
                    x.state = kCsiIgnore;
            } else if (b <= 0x2F) {
                x.inter = static_cast<char>(b);
            }
            return;
        case kOsc:
        case kString:
            string_byte(b);
            return;
        case kStringEscape:
            if (b == '\\') {
                if (x.string_is_osc) osc_dispatch();
                x.state = kGround;
            } else {
                // Any other ESC ends the string unfinished and starts a sequence.
                begin_sequence(kEscape, ESC);
                byte(b);
            }
            return;
    }
}

bool plain(uint8_t b) {
    return b >= 0x20 && b < 0x7F;
}

void xterm_puts(const uint8_t* t, int n) {
    follow_grid();
    // Other output (the program's own messages) may have moved the screen's cursor.
    int r = 0, c = 0;
    screen_get_cursor(&r, &c);
    if (r != x.row || c != x.col) {
        x.row = r;
        x.col = c;
        x.wrap_pending = false;
    }
    int i = 0;
    while (i < n) {
        if (x.state == kGround && !x.utf8_need && plain(t[i])) {
            int j = i + 1;
            while (j < n && plain(t[j])) j++;
            print_ascii(t + i, j - i);
            i = j;
            continue;
        }
        byte(t[i++]);
    }
    if (!x.capture.empty()) {
        emu_capture(x.capture.data(), static_cast<int>(x.capture.size()));
        x.capture.clear();
    }
}

void xterm_reset() {
    follow_grid();
    soft_reset();
    // A switch to the mode starts on the screen as it is: no alternate screen is left over.
    x.alternate = false;
    x.other.clear();
    x.newline = x.bracketed = false;
    default_tabs();
    x.state = kGround;
    x.utf8_need = 0;
}

// ---- Keys ---------------------------------------------------------------------------------

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
int modifier_param(int flags) {
    return 1 + ((flags & kKeyFlagShift) ? 1 : 0) + ((flags & kKeyFlagAlt) ? 2 : 0) +
           ((flags & kKeyFlagCtrl) ? 4 : 0);
}

struct KeyForm {
    int key;
    char final;  // CSI 1;m <final> / SS3 <final>, or '~' for "CSI n ~"
    int number;  // for '~'
    bool ss3;    // SS3 without modifiers (F1-F4 always; cursor keys in application mode)
};

constexpr KeyForm kKeyForms[] = {
    {kVkUp, 'A', 0, false},       {kVkDown, 'B', 0, false},    {kVkRight, 'C', 0, false},
    {kVkLeft, 'D', 0, false},     {kVkHome, 'H', 0, false},    {kVkEnd, 'F', 0, false},
    {kVkInsert, '~', 2, false},   {kVkDelete, '~', 3, false},  {kVkPageUp, '~', 5, false},
    {kVkPageDown, '~', 6, false}, {kVkF1, 'P', 0, true},       {kVkF1 + 1, 'Q', 0, true},
    {kVkF1 + 2, 'R', 0, true},    {kVkF1 + 3, 'S', 0, true},   {kVkF1 + 4, '~', 15, false},
    {kVkF1 + 5, '~', 17, false},  {kVkF1 + 6, '~', 18, false}, {kVkF1 + 7, '~', 19, false},
    {kVkF1 + 8, '~', 20, false},  {kVkF1 + 9, '~', 21, false}, {kVkF1 + 10, '~', 23, false},
    {kVkF1 + 11, '~', 24, false},
};

// The numeric keypad in application mode, by scan code.
constexpr EmuKey kKeypad[] = {
    {0x52, "\033Op"}, {0x4F, "\033Oq"}, {0x50, "\033Or"}, {0x51, "\033Os"}, {0x4B, "\033Ot"},
    {0x4C, "\033Ou"}, {0x4D, "\033Ov"}, {0x47, "\033Ow"}, {0x48, "\033Ox"}, {0x49, "\033Oy"},
    {0x53, "\033On"}, {0x4A, "\033Om"}, {0x4E, "\033Ok"}, {0x37, "\033Oj"}, {0x62, "\033Oo"},
};

int xterm_key(int vk, int flags, char* out) {
    const int mods = modifier_param(flags);
    switch (vk) {
        case kVkTab:
            return std::snprintf(out, 16, (flags & kKeyFlagShift) ? "\033[Z" : "\t");
        case kVkPadEnter:
            if (x.app_keypad && mods == 1) return std::snprintf(out, 16, "\033OM");
            [[fallthrough]];
        case kVkEnter:
            return std::snprintf(out, 16, "%s\r", (flags & kKeyFlagAlt) ? "\033" : "");
        case kVkEsc:
            return std::snprintf(out, 16, "\033");
        case kVkBackspace:
            return std::snprintf(out, 16, "%s%c", (flags & kKeyFlagAlt) ? "\033" : "",
                                 (flags & kKeyFlagCtrl) ? BS : DEL);
        default:
            break;
    }
    for (const KeyForm& k : kKeyForms) {
        if (k.key != vk) continue;
        if (k.final == '~')
            return mods == 1 ? std::snprintf(out, 16, "\033[%d~", k.number)
                             : std::snprintf(out, 16, "\033[%d;%d~", k.number, mods);
        if (mods != 1) return std::snprintf(out, 16, "\033[1;%d%c", mods, k.final);
        const bool ss3 = k.ss3 || x.app_cursor;
        return std::snprintf(out, 16, "\033%c%c", ss3 ? 'O' : '[', k.final);
    }
    return 0;
}

}  // namespace

const char* emu_window_title() {
    return x.title.c_str();
}

bool emu_alternate_screen() {
    return x.alternate;
}

bool emu_bracketed_paste() {
    return x.bracketed;
}

bool emu_application_keypad() {
    return x.app_keypad && emu_mode(settings.emulation).interpret == xterm_puts;
}

bool emu_cursor_hidden() {
    return x.cursor_hidden && emu_mode(settings.emulation).interpret == xterm_puts;
}

void emu_xterm_grid_changed() {
    follow_grid();
}

int emu_char_width(char32_t u) {
    return width_of(u);
}

bool emu_xterm_sound() {
    return x.row >= 0 && x.row < rows() && x.col >= 0 && x.col < cols() && x.top >= 0 &&
           x.top <= x.bottom && x.bottom < rows() &&
           x.osc.size() <= static_cast<size_t>(kStringLimit) && x.seq.size() <= kSequenceLimit &&
           x.title.size() <= static_cast<size_t>(kTitleLimit) + 4 && x.utf8_need >= 0 &&
           x.utf8_need <= 3 && x.count >= 0 && x.count <= kMaxParams;
}

uint32_t emu_palette(int index) {
    return index >= 0 && index < 256 ? x.palette[static_cast<size_t>(index)] : 0;
}

void emu_xterm_state_reset() {
    x = Xterm{};
    x.autowrap = true;
    x.pen = kPen;
    x.saved = Saved{0, 0, false, false, true, kPen, false, false, false};
    x.known_rows = rows();
    x.known_cols = cols();
    full_region();
    default_tabs();
}

// xterm-256color is the type every host today knows for this set; its entry asks for nothing
// the mode lacks but left and right margins (which no full-screen program on the host needs).
constinit const EmuMode kEmuModeXterm = {
    .id = kEmulationXterm,
    .name = "XTERM",
    .terminal_types = "xterm-256color",
    .dialect = nullptr,
    .interpret = xterm_puts,
    .reset = xterm_reset,
    .keys = {.cursor = {}, .keypad = kKeypad, .macro_keys = {}, .function = xterm_key},
    .raw_line_ends = true,
    .escape_as_caret = false,
    .unicode = true,
    .grid_follows_window = true,
};
