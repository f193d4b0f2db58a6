// The character-cell screen: 24 x 80 cells of code page 437 text with CGA attributes (or of
// code points with their own colours in the code-point mode), the cursor, the view origin and cell
// size, its write operation and its cell primitives.
#pragma once

#include <cstdint>

constexpr int kScreenRows = 24;
constexpr int kScreenColumns = 80;
constexpr int kScreenCells = kScreenRows * kScreenColumns;

// Attribute byte: bits 0-2 foreground, bit 3 intensity, bits 4-6 background, bit 7 blink.
constexpr uint8_t kDefaultAttribute = 0x07;
// ANSI colour index (code mod 10) to the CGA colour number: the two orders of red and blue differ.
constexpr uint8_t kAnsiToCga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Extended attribute bits: renditions the CGA byte has no room for. Bold, italic and inverse
// are drawn from these bits in cells that hold a code point; the CGA byte carries them in the
// other modes.
constexpr uint8_t kExtUnderline = 0x01;
constexpr uint8_t kExtBold = 0x02;
constexpr uint8_t kExtItalic = 0x04;
constexpr uint8_t kExtInverse = 0x08;
constexpr uint8_t kExtWide = 0x10;      // the left half of a character two cells wide
constexpr uint8_t kExtWideTail = 0x20;  // the right half: drawn by the cell before it
constexpr uint8_t kExtFaint = 0x40;
constexpr uint8_t kExtConcealed = 0x80;

// Colours of a cell that holds a code point: the tag in the top byte, kColourAttr taking the
// colour from the CGA attribute byte as the other modes do.
constexpr uint32_t kColourAttr = 0;
constexpr uint32_t kColourIndexed = 0x01000000;  // low byte: one of the 256 palette colours
constexpr uint32_t kColourRgb = 0x02000000;      // low three bytes: red, green, blue
constexpr uint32_t kColourTag = 0xFF000000;

// A cell of code page 437 text (code 0) or, in the code-point mode, of one Unicode character
// with an optional combining mark and its own colours. Cells of the code page modes leave the
// fields behind ext at 0 and behave as the 4-byte cells they were.
struct Cell {
    uint8_t ch;              // code page 437; in a code-point cell the code point when below 0x80
    uint8_t attr;            // CGA attribute
    uint8_t ext;             // extended attribute: kExtUnderline ... kExtConcealed
    uint8_t reserved;        // always 0
    char32_t code = 0;       // Unicode code point; 0: ch is the character
    char32_t combining = 0;  // a combining mark drawn over it, 0 none
    uint32_t fg = kColourAttr;
    uint32_t bg = kColourAttr;
};

// The Unicode character a cell shows (a NUL as a blank).
char32_t cell_code_point(const Cell& c);

constexpr Cell kBlankCell = {' ', kDefaultAttribute, 0, 0};

struct Screen {
    uint16_t rows;
    uint16_t columns;
    Cell cells[kScreenCells];  // row-major, row 0 at the top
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
    // Bit r: a cell of row r changed since the window last took the rows. The cursor and the
    // origin are not counted here; the window compares them with what it painted.
    uint32_t dirty_rows;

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
int screen_set_cursor(int row, int col);
// The changed rows (bit r for row r) since the last call, which clears them.
uint32_t screen_take_dirty_rows();
void screen_get_cursor(int* row, int* col);
inline const Cell& screen_cell(int row, int col) {
    return screen.cells[row * kScreenColumns + col];
}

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

// Blank screen, home cursor, default attribute, no window, no font: as before screen_open.
void screen_reset();
