// The character-cell screen record, its write operation with attribute sequences, the cell
// and cursor primitives with the record of changed rows, the grid's size, font application and
// view scrolling over the screen and its scrollback.
#include "screen/screen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/prompts.h"
#include "resources/control_chars.h"
#include "screen/cp437.h"
#include "screen/scrollback.h"
#include "settings/settings.h"

// Keeps the grid of character cells and applies output and direct edits to it. screen_write splits
// bytes into glyph runs, control bytes and attribute sequences; glyph runs go through put_run,
// which wraps and scrolls, and sequences change the attribute used for later cells. Edits note the
// touched rows in dirty_rows, which screen_take_dirty_rows hands over and clears. Rows pushed off
// the top of the whole grid go to the scrollback, from where screen_view_line and a growing grid
// read them back. Writing cells sets view_back to zero, so the view returns to the live grid.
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
    return row >= 0 && row < screen.rows && col >= 0 && col < screen.columns;
}

int cell_count() {
    return screen.rows * screen.columns;
}

// Every row of the grid to repaint.
void mark_all() {
    // Only the bits of rows in the grid are set: with 25 rows, bits 0 to 24. Unlike mark_rows this
    // leaves view_back alone, which screen_scroll_back needs, since it sets view_back just before
    // calling here.
    screen.dirty_rows |= ~ScreenRows() >> (kMaxRows - screen.rows);
}

// Rows first..last (inclusive) changed.
void mark_rows(int first, int last) {
    for (int r = first; r <= last; r++) screen.dirty_rows.set(static_cast<size_t>(r));
    screen.view_back = 0;
}

// The rows that n cells from pos (row-major) touch.
void mark_cells(int pos, int n) {
    // The last cell, not the one after it, gives the last row: with 80 columns, 20 cells from
    // position 70 end at 89 and touch rows 0 and 1.
    if (n > 0) mark_rows(pos / screen.columns, (pos + n - 1) / screen.columns);
}

void fill_cells(Cell* d, Cell c, int n) {
    std::fill(d, d + n, c);
}

// The top n rows leave the whole screen: into the scrollback.
void keep_top_rows(int n) {
    for (int r = 0; r < n; r++) scrollback_push(&screen.cells[r * screen.columns], screen.columns);
}

void scroll_whole_up() {
    Cell* c = screen.cells;
    const int w = screen.columns, all = cell_count();
    keep_top_rows(1);
    std::memmove(c, c + w, sizeof(Cell) * (all - w));
    fill_cells(c + all - w, Cell{' ', screen.attr, 0, 0}, w);
    mark_rows(0, screen.rows - 1);
}

void line_feed() {
    // The column is kept, so a bare LF moves straight down. On the last row the content scrolls
    // and the cursor stays there.
    if (++screen.cursor_row >= screen.rows) {
        scroll_whole_up();
        screen.cursor_row = screen.rows - 1;
    }
}

// Printable bytes with the current attribute, a row segment at a time.
void put_run(const uint8_t* p, int n) {
    // Needs the cursor inside the grid, so that k is at least 1 and the loop ends. Five bytes at
    // column 78 of 80 fill two cells, feed a line and put three on the next row. The wrap comes as
    // soon as the last column is filled, so a glyph in the bottom right cell scrolls the screen at
    // once. No byte is interpreted here.
    Screen& s = screen;
    const uint8_t a = s.attr;
    if (n > 0) s.view_back = 0;
    while (n > 0) {
        const int k = std::min(n, s.columns - s.cursor_col);
        Cell* d = &s.cells[s.cursor_row * s.columns + s.cursor_col];
        for (int i = 0; i < k; i++) d[i] = Cell{p[i], a, s.ext, 0};
        s.dirty_rows.set(static_cast<size_t>(s.cursor_row));
        p += k;
        n -= k;
        s.cursor_col += k;
        if (s.cursor_col >= s.columns) {
            s.cursor_col = 0;
            line_feed();
        }
    }
}

// A sequence that turned out not to be "ESC [ n;...m" is shown as the bytes it was.
void abandon_sequence() {
    // screen_write offers the same byte again after this, so the state must be closed or it would
    // loop forever. put_run shows the stored ESC as a glyph instead of opening a new sequence.
    screen.esc_state = 0;
    put_run(reinterpret_cast<const uint8_t*>(screen.esc_text), screen.esc_len);
}

// One byte while an attribute sequence is open; false when b ended it without belonging to
// it, so that the caller handles b as ordinary output.
bool sequence_byte(uint8_t b) {
    Screen& s = screen;
    // A full buffer ends the sequence before the next byte, even an m, since the text must hold
    // every byte in case it has to be shown.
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
        // An empty parameter counts as 0, so ESC [ m resets the rendition. Parameters beyond the
        // array are dropped while the sequence goes on.
        if (s.esc_count < static_cast<int>(std::size(s.esc_params)))
            s.esc_params[s.esc_count++] = s.esc_value;
        s.esc_value = 0;
        if (b == 'm') {
            // Parameters take effect only here, so an abandoned sequence changes no attribute.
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
            // Goes to the next multiple of 8 without writing blanks: column 10 goes to 16, and
            // column 78 of 80 is held at 79 instead of wrapping.
            s.cursor_col = std::min((s.cursor_col / 8 + 1) * 8, s.columns - 1);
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
        // 0x1E becomes 0x69, and a second 7 turns it back.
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
            // The state lives in the screen record, so a sequence split over two calls continues.
            // A byte that broke the sequence is not skipped: in ESC ESC [ 1 m the first ESC is
            // shown and the second opens a new sequence.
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
    const int pos = row * screen.columns + col;
    // Cells run on across row ends and stop at the end of the grid: at row 24, column 70 of 25 by
    // 80, a request for 20 returns 10.
    const int k = std::min(n, cell_count() - pos);
    std::memcpy(out, &screen.cells[pos], sizeof(Cell) * k);
    return k;
}

void screen_put_text(int row, int col, const uint8_t* text, int n) {
    if (screen_set_cursor(row, col) != 0) return;
    // put_run is called directly, so control bytes show as glyphs; screen_set_cursor has already
    // raised changes.
    put_run(text, n);
}

int screen_write_cells(int row, int col, const Cell* cells, int n) {
    if (!inside(row, col) || !cells || n < 0) return -1;
    const int pos = row * screen.columns + col;
    const int k = std::min(n, cell_count() - pos);
    std::memmove(&screen.cells[pos], cells, sizeof(Cell) * k);
    mark_cells(pos, k);
    screen.changes++;
    return k;
}

int screen_fill(int row, int col, Cell cell, int n) {
    if (!inside(row, col) || n < 0) return -1;
    const int pos = row * screen.columns + col;
    const int k = std::min(n, cell_count() - pos);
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
    const int stride = screen.columns;
    auto at = [c, stride](int r, int col) { return c + r * stride + col; };
    if (direction == kScrollUp || direction == kScrollDown) {
        // Five rows scrolled by 2 move three and fill two; n at or above the height moves none and
        // fills the region.
        const int k = std::min(n, height);
        if (direction == kScrollUp) {
            // Copying starts at the edge the content moves towards, so each source row is read
            // before it is overwritten; scrolling down runs the other way.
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

int screen_scroll_feed(int top, int bottom, Cell fill) {
    // screen_scroll itself saves nothing, so the top row is pushed first, and only when the region
    // is the whole grid; a line leaving a smaller region is not kept.
    if (top == 0 && bottom == screen.rows - 1) keep_top_rows(1);
    return screen_scroll(kScrollUp, top, 0, bottom, screen.columns - 1, 1, fill);
}

int screen_set_cursor(int row, int col) {
    if (!inside(row, col)) return -1;
    screen.cursor_row = row;
    screen.cursor_col = col;
    screen.changes++;
    return 0;
}

ScreenRows screen_take_dirty_rows() {
    // Reading clears the record, so the caller has to repaint the rows it gets.
    const ScreenRows rows = screen.dirty_rows;
    screen.dirty_rows.reset();
    return rows;
}

int screen_set_grid(int rows, int columns, bool with_scrollback) {
    Screen& s = screen;
    rows = std::clamp(rows, 1, kMaxRows);
    columns = std::clamp(columns, 1, kMaxColumns);
    if (rows == s.rows && columns == s.columns) return 0;
    // Rows below the cursor go first; then the top rows leave for the scrollback, so the
    // cursor's row and what is above it stay in view.
    const int drop = std::max(0, s.cursor_row + 1 - rows);
    // From 25 rows to 20 with the cursor on row 22, drop is 3: rows 0 to 2 are pushed, rows 23 and
    // 24 are lost and the cursor lands on row 19. The push must come before the move below and
    // while s.columns is still the old width.
    if (with_scrollback) keep_top_rows(drop);
    const int old_columns = s.columns, old_rows = s.rows;
    const int kept_rows = std::min(rows, old_rows - drop);
    const int kept_columns = std::min(columns, old_columns);
    const Cell blank{' ', s.attr, 0, 0};
    if (drop > 0)
        std::memmove(s.cells, &s.cells[drop * old_columns], sizeof(Cell) * kept_rows * old_columns);
    if (columns <= old_columns) {
        // Narrower: each row moves left in place, first row first.
        for (int r = 1; r < kept_rows; r++)
            std::memmove(&s.cells[r * columns], &s.cells[r * old_columns],
                         sizeof(Cell) * kept_columns);
    } else {
        // Wider: last row first, so no row is overwritten before it moved.
        for (int r = kept_rows - 1; r >= 0; r--) {
            std::memmove(&s.cells[r * columns], &s.cells[r * old_columns],
                         sizeof(Cell) * kept_columns);
            fill_cells(&s.cells[r * columns + kept_columns], blank, columns - kept_columns);
        }
    }
    fill_cells(&s.cells[kept_rows * columns], blank, (rows - kept_rows) * columns);
    // Rows gained come from the scrollback's newest lines, above the content, so that a window
    // made smaller and then larger again shows what it showed.
    const int back = with_scrollback ? std::min(std::max(0, rows - old_rows), scrollback.count) : 0;
    if (back > 0) {
        // From 20 rows to 25 with three lines in the scrollback, content and cursor move down 3
        // and two blank rows stay at the bottom.
        std::memmove(&s.cells[back * columns], s.cells,
                     sizeof(Cell) * static_cast<size_t>((rows - back) * columns));
        for (int r = 0; r < back; r++) {
            int width = 0;
            const Cell* line = scrollback_line(back - r, &width);
            Cell* d = &s.cells[r * columns];
            const int n = std::min(width, columns);
            std::copy(line, line + n, d);
            fill_cells(d + n, kBlankCell, columns - n);
        }
        scrollback_pop(back);
    }
    s.rows = static_cast<uint16_t>(rows);
    s.columns = static_cast<uint16_t>(columns);
    s.cursor_row = std::clamp(s.cursor_row - drop + back, 0, rows - 1);
    s.cursor_col = std::clamp(s.cursor_col, 0, columns - 1);
    s.origin_row = std::clamp(s.origin_row, 0, std::max(0, rows - 1));
    s.origin_column = std::clamp(s.origin_column, 0, std::max(0, columns - 1));
    s.view_back = 0;
    mark_all();
    s.changes++;
    return 1;
}

const Cell* screen_view_line(int n, int* width) {
    if (n >= 0 && n < screen.rows) {
        if (width) *width = screen.columns;
        return &screen.cells[n * screen.columns];
    }
    // Line -1 is the newest scrollback line, directly above row 0.
    if (n < 0) return scrollback_line(-n, width);
    if (width) *width = 0;
    return nullptr;
}

int screen_view_back_limit() {
    return scrollback.count;
}

int screen_scroll_back(int lines) {
    // The 64-bit sum keeps a large step from overflowing before the clamp. Positive steps go to
    // older lines.
    const int64_t moved = static_cast<int64_t>(screen.view_back) + lines;
    const int back = static_cast<int>(std::clamp<int64_t>(moved, 0, screen_view_back_limit()));
    if (back != screen.view_back) {
        screen.view_back = back;
        mark_all();
        screen.changes++;
    }
    return back;
}

void screen_get_cursor(int* row, int* col) {
    if (row) *row = screen.cursor_row;
    if (col) *col = screen.cursor_col;
}

void screen_install_window(const ScreenWindow* window) {
    // The hooks are copied, so the caller's record need not outlive this call; null removes them.
    g_window = window ? *window : ScreenWindow{};
}

void screen_set_font() {
    int32_t w = settings.font_width;
    int32_t h = settings.font_height;
    if (w == screen.font_width && h == screen.font_height) return;
    if (g_window.font_resolve) g_window.font_resolve(&w, &h);
    screen.font_width = w;
    screen.font_height = h;
    mark_all();
    screen.changes++;
    if (g_window.layout) g_window.layout();
    screen_write(reinterpret_cast<const uint8_t*>("\r"), 1);
}

void screen_open() {
    screen.rows = kScreenRows;
    screen.columns = kScreenColumns;
    scrollback_set_capacity(scrollback_profile_lines());
    screen_set_font();
    screen.ansi = 1;  // code page 437 is the only one the cells know
    screen.cursor_row = 0;
    screen.cursor_col = 0;
    screen.ext = 0;
    screen_set_rendition(37);  // white on black
    screen_set_rendition(40);
    fill_cells(screen.cells, kBlankCell, cell_count());
    mark_all();
    screen.changes++;
}

int scroll_view(int direction, int command, int value, int visible) {
    const bool vertical = direction == kViewVertical;
    const int total = vertical ? screen.rows : screen.columns;
    int32_t& origin = vertical ? screen.origin_row : screen.origin_column;
    // A negative visible asks the window; without a hook the whole grid counts as visible, so
    // range is 0 and a move leaves the origin at 0.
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
            // A page keeps one line of overlap; with 20 of 25 rows visible, origin 0 asks for 19
            // and the clamp holds it at 5.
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
        mark_all();
        screen.changes++;
        if (g_window.view_changed) g_window.view_changed(direction, origin, range);
    }
    return origin;
}

void screen_reset() {
    std::memset(static_cast<void*>(&screen), 0, sizeof screen);
    screen.rows = kScreenRows;
    screen.columns = kScreenColumns;
    fill_cells(screen.cells, kBlankCell, kMaxCells);
    // mark_all reads screen.rows, so the size has to be set before this.
    mark_all();
    scrollback_reset();
    screen.attr = kDefaultAttribute;
    screen.ansi = 1;
    g_window = ScreenWindow{};
}
