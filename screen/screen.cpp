// The character-cell screen record, its write operation with attribute sequences, the cell
// and cursor primitives with the record of changed rows, font application and view scrolling.
#include "screen/screen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/prompts.h"
#include "resources/control_chars.h"
#include "screen/cp437.h"
#include "settings/settings.h"

Screen screen;

namespace {

ScreenWindow g_window{};

// Bytes the write operation acts on instead of showing; everything else is a glyph.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (int b : {BEL, BS, TAB, LF, CR, ESC}) t[b] = true;
    return t;
}();

constexpr int kMaxParameter = 9999;

bool inside(int row, int col) {
    return row >= 0 && row < kScreenRows && col >= 0 && col < kScreenColumns;
}

constexpr uint32_t kAllRows = (1u << kScreenRows) - 1;

// Rows first..last (inclusive) changed.
void mark_rows(int first, int last) {
    screen.dirty_rows |= ((2u << last) - 1) & ~((1u << first) - 1);
}

// The rows that n cells from pos (row-major) touch.
void mark_cells(int pos, int n) {
    if (n > 0) mark_rows(pos / kScreenColumns, (pos + n - 1) / kScreenColumns);
}

void fill_cells(Cell* d, Cell c, int n) {
    std::fill(d, d + n, c);
}

void scroll_whole_up() {
    Cell* c = screen.cells;
    std::memmove(c, c + kScreenColumns, sizeof(Cell) * (kScreenCells - kScreenColumns));
    fill_cells(c + kScreenCells - kScreenColumns, Cell{' ', screen.attr, 0, 0}, kScreenColumns);
    screen.dirty_rows = kAllRows;
}

void line_feed() {
    if (++screen.cursor_row == kScreenRows) {
        scroll_whole_up();
        screen.cursor_row = kScreenRows - 1;
    }
}

// Printable bytes with the current attribute, a row segment at a time.
void put_run(const uint8_t* p, int n) {
    Screen& s = screen;
    const uint8_t a = s.attr;
    while (n > 0) {
        const int k = std::min(n, kScreenColumns - s.cursor_col);
        Cell* d = &s.cells[s.cursor_row * kScreenColumns + s.cursor_col];
        for (int i = 0; i < k; i++) d[i] = Cell{p[i], a, s.ext, 0};
        s.dirty_rows |= 1u << s.cursor_row;
        p += k;
        n -= k;
        s.cursor_col += k;
        if (s.cursor_col == kScreenColumns) {
            s.cursor_col = 0;
            line_feed();
        }
    }
}

// A sequence that turned out not to be "ESC [ n;...m" is shown as the bytes it was.
void abandon_sequence() {
    screen.esc_state = 0;
    put_run(reinterpret_cast<const uint8_t*>(screen.esc_text), screen.esc_len);
}

// One byte while an attribute sequence is open; false when b ended it without belonging to
// it, so that the caller handles b as ordinary output.
bool sequence_byte(uint8_t b) {
    Screen& s = screen;
    if (s.esc_len == static_cast<int>(sizeof s.esc_text)) {
        abandon_sequence();
        return false;
    }
    if (s.esc_state == 1) {
        if (b != '[') {
            abandon_sequence();
            return false;
        }
        s.esc_text[s.esc_len++] = '[';
        s.esc_state = 2;
        s.esc_count = 0;
        s.esc_value = 0;
        return true;
    }
    if (b >= '0' && b <= '9') {
        s.esc_value = std::min(s.esc_value * 10 + (b - '0'), kMaxParameter);
    } else if (b == ';' || b == 'm') {
        if (s.esc_count < static_cast<int>(std::size(s.esc_params)))
            s.esc_params[s.esc_count++] = s.esc_value;
        s.esc_value = 0;
        if (b == 'm') {
            for (int i = 0; i < s.esc_count; i++) screen_set_rendition(s.esc_params[i]);
            s.esc_state = 0;
            return true;
        }
    } else {
        abandon_sequence();
        return false;
    }
    s.esc_text[s.esc_len++] = static_cast<char>(b);
    return true;
}

void control(uint8_t b) {
    Screen& s = screen;
    switch (b) {
        case BEL:
            beep_error();
            break;
        case BS:
            if (s.cursor_col > 0) s.cursor_col--;
            break;
        case TAB:
            s.cursor_col = std::min((s.cursor_col / 8 + 1) * 8, kScreenColumns - 1);
            break;
        case LF:
            line_feed();
            break;
        case CR:
            s.cursor_col = 0;
            break;
        case ESC:
            if (s.ansi) {
                s.esc_state = 1;
                s.esc_text[0] = ESC;
                s.esc_len = 1;
            } else {
                put_run(&b, 1);
            }
            break;
    }
}

}  // namespace

char32_t cell_code_point(const Cell& c) {
    return c.code ? c.code : cp437_to_unicode[c.ch];
}

void screen_set_rendition(int v) {
    uint8_t& a = screen.attr;
    if (v == 0) {
        a = kDefaultAttribute;
        screen.ext = 0;
    } else if (v == 4) {
        screen.ext |= kExtUnderline;
    } else if (v == 24) {
        screen.ext &= static_cast<uint8_t>(~kExtUnderline);
    } else if (v == 1) {
        a |= 0x08;
    } else if (v == 5) {
        a |= 0x80;
    } else if (v == 7) {  // reverse: swap the two colours, keep intensity and blink
        a = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
    } else if (v == 8) {  // concealed: the text takes the background colour
        a = static_cast<uint8_t>((a & 0xF8) | ((a >> 4) & 0x07));
    } else if (v >= 30 && v <= 37) {
        a = static_cast<uint8_t>((a & 0xF8) | kAnsiToCga[v - 30]);
    } else if (v >= 40 && v <= 47) {
        a = static_cast<uint8_t>((a & 0x8F) | (kAnsiToCga[v - 40] << 4));
    }
    // Everything else: a CGA cell has no way to show it.
}

void screen_write(const uint8_t* p, int n) {
    if (!p || n <= 0) return;
    int i = 0;
    while (i < n) {
        if (screen.esc_state) {
            if (sequence_byte(p[i])) i++;
            continue;
        }
        int j = i;
        while (j < n && !kSpecial[p[j]]) j++;
        if (j > i) put_run(p + i, j - i);
        if (j == n) break;
        control(p[j]);
        i = j + 1;
    }
    screen.changes++;
}

int screen_read_cells(int row, int col, Cell* out, int n) {
    if (!inside(row, col) || !out || n < 0) return -1;
    const int pos = row * kScreenColumns + col;
    const int k = std::min(n, kScreenCells - pos);
    std::memcpy(out, &screen.cells[pos], sizeof(Cell) * k);
    return k;
}

void screen_put_text(int row, int col, const uint8_t* text, int n) {
    if (screen_set_cursor(row, col) != 0) return;
    put_run(text, n);
}

int screen_write_cells(int row, int col, const Cell* cells, int n) {
    if (!inside(row, col) || !cells || n < 0) return -1;
    const int pos = row * kScreenColumns + col;
    const int k = std::min(n, kScreenCells - pos);
    std::memmove(&screen.cells[pos], cells, sizeof(Cell) * k);
    mark_cells(pos, k);
    screen.changes++;
    return k;
}

int screen_fill(int row, int col, Cell cell, int n) {
    if (!inside(row, col) || n < 0) return -1;
    const int pos = row * kScreenColumns + col;
    const int k = std::min(n, kScreenCells - pos);
    fill_cells(&screen.cells[pos], cell, k);
    mark_cells(pos, k);
    screen.changes++;
    return k;
}

int screen_scroll(int direction, int top, int left, int bottom, int right, int n, Cell fill) {
    if (!inside(top, left) || !inside(bottom, right) || top > bottom || left > right || n < 0)
        return -1;
    if (direction < kScrollUp || direction > kScrollRight) return -1;
    if (n == 0) return 0;
    Cell* c = screen.cells;
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    auto at = [c](int r, int col) { return c + r * kScreenColumns + col; };
    if (direction == kScrollUp || direction == kScrollDown) {
        const int k = std::min(n, height);
        if (direction == kScrollUp) {
            for (int r = top; r + k <= bottom; r++)
                std::memmove(at(r, left), at(r + k, left), sizeof(Cell) * width);
            for (int r = bottom - k + 1; r <= bottom; r++) fill_cells(at(r, left), fill, width);
        } else {
            for (int r = bottom; r - k >= top; r--)
                std::memmove(at(r, left), at(r - k, left), sizeof(Cell) * width);
            for (int r = top; r < top + k; r++) fill_cells(at(r, left), fill, width);
        }
    } else {
        const int k = std::min(n, width);
        for (int r = top; r <= bottom; r++) {
            if (direction == kScrollLeft) {
                std::memmove(at(r, left), at(r, left + k), sizeof(Cell) * (width - k));
                fill_cells(at(r, right - k + 1), fill, k);
            } else {
                std::memmove(at(r, left + k), at(r, left), sizeof(Cell) * (width - k));
                fill_cells(at(r, left), fill, k);
            }
        }
    }
    mark_rows(top, bottom);
    screen.changes++;
    return 0;
}

int screen_set_cursor(int row, int col) {
    if (!inside(row, col)) return -1;
    screen.cursor_row = row;
    screen.cursor_col = col;
    screen.changes++;
    return 0;
}

uint32_t screen_take_dirty_rows() {
    const uint32_t rows = screen.dirty_rows;
    screen.dirty_rows = 0;
    return rows;
}

void screen_get_cursor(int* row, int* col) {
    if (row) *row = screen.cursor_row;
    if (col) *col = screen.cursor_col;
}

void screen_install_window(const ScreenWindow* window) {
    g_window = window ? *window : ScreenWindow{};
}

void screen_set_font() {
    int32_t w = settings.font_width;
    int32_t h = settings.font_height;
    if (w == screen.font_width && h == screen.font_height) return;
    if (g_window.font_resolve) g_window.font_resolve(&w, &h);
    screen.font_width = w;
    screen.font_height = h;
    screen.dirty_rows = kAllRows;
    screen.changes++;
    if (g_window.layout) g_window.layout();
    screen_write(reinterpret_cast<const uint8_t*>("\r"), 1);
}

void screen_open() {
    screen.rows = kScreenRows;
    screen.columns = kScreenColumns;
    screen_set_font();
    screen.ansi = 1;  // code page 437 is the only one the cells know
    screen.cursor_row = 0;
    screen.cursor_col = 0;
    screen.ext = 0;
    screen_set_rendition(37);  // white on black
    screen_set_rendition(40);
    fill_cells(screen.cells, kBlankCell, kScreenCells);
    screen.dirty_rows = kAllRows;
    screen.changes++;
}

int scroll_view(int direction, int command, int value, int visible) {
    const bool vertical = direction == kViewVertical;
    const int total = vertical ? screen.rows : screen.columns;
    int32_t& origin = vertical ? screen.origin_row : screen.origin_column;
    if (visible < 0) visible = g_window.visible ? g_window.visible(direction) : total;
    const int64_t old = origin;
    int64_t moved;
    switch (command) {
        case kLineUp:
            moved = old - 1;
            break;
        case kLineDown:
            moved = old + 1;
            break;
        case kPageUp:
            moved = old - (visible - 1);
            break;
        case kPageDown:
            moved = old + (visible - 1);
            break;
        case kSliderTrack:
        case kSliderPosition:
            moved = value;
            break;
        default:
            return origin;
    }
    if (moved != old) {
        const int range = std::max(0, total - visible);
        origin = static_cast<int32_t>(std::clamp<int64_t>(moved, 0, range));
        screen.dirty_rows = kAllRows;
        screen.changes++;
        if (g_window.view_changed) g_window.view_changed(direction, origin, range);
    }
    return origin;
}

void screen_reset() {
    screen = Screen{};
    screen.rows = kScreenRows;
    screen.columns = kScreenColumns;
    fill_cells(screen.cells, kBlankCell, kScreenCells);
    screen.dirty_rows = kAllRows;
    screen.attr = kDefaultAttribute;
    screen.ansi = 1;
    g_window = ScreenWindow{};
}
