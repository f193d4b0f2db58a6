// The cell of the character-cell screen and the sizes of the grid: what the screen, its
// scrollback and the windows that paint them share, without the screen record itself.
#pragma once

#include <cstdint>

// The grid of the classic modes, and the size every screen starts with.
constexpr int kScreenRows = 24;
constexpr int kScreenColumns = 80;
constexpr int kScreenCells = kScreenRows * kScreenColumns;
// The largest grid: a 4K display in a 7-pixel-wide font stays inside it.
constexpr int kMaxRows = 255;
constexpr int kMaxColumns = 512;
constexpr int kMaxCells = kMaxRows * kMaxColumns;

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
