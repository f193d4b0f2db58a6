// The character-cell screen: a grid of code page 437 text with CGA attributes (or of code
// points with their own colours in the code-point mode), 24 x 80 or, in a mode whose grid
// follows the window, any size up to kMaxRows x kMaxColumns; the cursor, the view origin and
// cell size, its write operation and its cell primitives.
#pragma once

#include <bitset>
#include <cstdint>

#include "screen/cell.h"

// A set of screen rows, bit r for row r.
using ScreenRows = std::bitset<kMaxRows>;

struct Screen {
    uint16_t rows;     // the grid now: 1..kMaxRows
    uint16_t columns;  // 1..kMaxColumns
    // Row-major at the grid's width (row r starts at r * columns), row 0 at the top; the cells
    // beyond rows * columns mean nothing.
    Cell cells[kMaxCells];
    int cursor_row;
    int cursor_col;
    uint8_t attr;  // given to text written by the write operation
    uint8_t ext;   // extended attribute given with it (underline)
    int ansi;      // the write operation interprets attribute sequences
    int32_t origin_row;
    int32_t origin_column;
    int32_t font_width;  // cell size in use, in pixels (0 before the first font)
    int32_t font_height;
    // Bumped by every change of cells, cursor or origin; the window repaints when it moves.
    uint32_t changes;
    // Row r: a cell of row r changed since the window last took the rows. The cursor and the
    // origin are not counted here; the window compares them with what it painted.
    ScreenRows dirty_rows;
    // Lines of scrollback the view shows above the screen: 0 shows the screen itself (as the
    // origin says), n moves the view n lines up into the scrollback. Output sets it back to 0.
    int32_t view_back;

    // Write-operation state of an attribute sequence that may span calls.
    int esc_state;  // 0 none, 1 after ESC, 2 in the parameters after "ESC ["
    int esc_len;    // bytes in esc_text
    char esc_text[32];
    int esc_count;  // parameters finished
    int esc_params[16];
    int esc_value;  // the number being read
};

extern Screen screen;

// Start-up, once the terminal window exists: origin, code page and interpretation, the font
// (screen_set_font), then the cursor home, white on black and every cell blank.
void screen_open();
// Applies settings.font_width x font_height; screen.font_width x font_height then hold the size
// really used, which the caller stores back with settings_take_font. The settings are only read.
void screen_set_font();
// What the screen asks of the window that shows it: one record, installed once by the window
// system (a null field, or no record, is a window without that service).
struct ScreenWindow {
    // The font service: given the wanted cell size, applies the nearest one it has and leaves
    // that size in *width / *height. Without one, the wanted size is taken as it is.
    void (*font_resolve)(int32_t* width, int32_t* height);
    // Called after the cell size changed, so the frame can re-lay itself out in whole cells.
    void (*layout)();
    // View scrolling: how many whole rows (columns) the window shows; what to do when the
    // origin moved (new scroll-bar position and range, repaint).
    int (*visible)(int direction);
    void (*view_changed)(int direction, int origin, int range);
};
// Copies the record; nullptr takes the window away (its services are gone).
void screen_install_window(const ScreenWindow* window);

// The write operation behind conputs: printable text with the current attribute, wrap and
// scroll, CR, LF, BS, BEL, TAB and "ESC [ n;...m" attribute sequences. Of those, 4 sets the
// underline of the extended attribute, 24 and 0 clear it; cells that scroll in are plain.
void screen_write(const uint8_t* text, int n);

// Printable text at (row, col) with the current attribute, as the write operation puts it:
// wrapping at the right edge and scrolling the whole screen below the last row. No byte is
// interpreted; the cursor ends behind the text.
void screen_put_text(int row, int col, const uint8_t* text, int n);

// One attribute code, as an attribute sequence of the write operation applies it: 0 plain,
// 1 bright, 4 and 24 underline on and off, 5 blink, 7 reverse, 8 concealed (the text takes
// the background colour), 30-37 and 40-47 the colours; any other code changes nothing. The
// emulation sets colours and renditions through this, never through escape text.
void screen_set_rendition(int code);

// Primitives by row and column; a request outside the screen is refused (-1) and changes
// nothing. Counts run on into the following rows and stop at the end of the screen; the
// return value is the number of cells handled.
int screen_read_cells(int row, int col, Cell* out, int n);
int screen_write_cells(int row, int col, const Cell* cells, int n);
int screen_fill(int row, int col, Cell cell, int n);
enum ScrollDirection { kScrollUp, kScrollDown, kScrollLeft, kScrollRight };
// Scrolls the rectangle (inclusive) by n lines or columns, filling what comes in; 0 or -1.
int screen_scroll(int direction, int top, int left, int bottom, int right, int n, Cell fill);
// A line feed's scroll of full-width rows top..bottom up by one: when they are the whole
// screen, the top row goes into the scrollback (other scrolls drop what leaves). 0 or -1.
int screen_scroll_feed(int top, int bottom, Cell fill);
int screen_set_cursor(int row, int col);
// The changed rows since the last call, which clears them.
ScreenRows screen_take_dirty_rows();
void screen_get_cursor(int* row, int* col);
inline const Cell& screen_cell(int row, int col) {
    return screen.cells[row * screen.columns + col];
}

// A new grid of rows x columns (clamped to 1..kMaxRows, 1..kMaxColumns). The content keeps its
// place at the left: columns beyond the new width are cut, new ones blank; when the grid
// loses rows below the cursor the rows above go first, into the scrollback, so the cursor's
// row stays. Rows gained take back the scrollback's newest lines above the content, as many
// as it holds. Without with_scrollback (the host's alternate screen is shown, which keeps no
// scrollback) rows that leave are dropped and none come back. The cursor stays on its cell,
// held inside the grid. Every row is repainted. Returns 1 when the size changed, 0 when it was
// the size already.
int screen_set_grid(int rows, int columns, bool with_scrollback = true);

// A line of the view: n >= 0 is screen row n; n < 0 the scrollback line -n from the newest
// (-1 the last line that scrolled off). Its cells and width, or nullptr and 0 outside both.
const Cell* screen_view_line(int n, int* width);
// The scrollback lines the view can move up into.
int screen_view_back_limit();
// Moves the view up (lines > 0) or down into the scrollback, held within 0..the lines it holds;
// returns the new view_back.
int screen_scroll_back(int lines);

// View scrolling for the terminal window's scroll bars.
enum ScrollView { kViewVertical = 0, kViewHorizontal = 1 };
enum ScrollCommand {
    kLineUp = 1,
    kLineDown,
    kPageUp,
    kPageDown,
    kSliderTrack,
    kSliderPosition,
};
// visible: whole rows (columns) the window shows; -1 asks the window. Returns the origin.
int scroll_view(int direction, int command, int value, int visible = -1);

// Blank 24 x 80 screen, home cursor, default attribute, no window, no font, the scrollback
// empty: as before screen_open.
void screen_reset();
