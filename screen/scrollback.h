// The scrollback: the lines that scrolled off the top of the whole screen, newest last, as
// many as the profile's setting keeps, with memory bounded by that number of lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/cell.h"

// The profile entry that holds the number of lines, as decimal text.
constexpr const char* kScrollbackProfileApp = "Quennet ";
constexpr const char* kScrollbackProfileKey = "ScrollbackLines";
constexpr int kScrollbackDefaultLines = 10000;
constexpr int kScrollbackMaxLines = 1000000;

struct Scrollback {
    // A ring of lines, each its cells without the trailing default blanks. It grows up to
    // capacity entries and then reuses the oldest, so a flood allocates nothing more.
    std::vector<std::vector<Cell>> lines;
    int head = 0;        // the oldest line's place in the ring
    int count = 0;       // lines held
    int capacity = 0;    // lines kept at most; 0 keeps none
    uint64_t taken = 0;  // every line ever taken, dropped ones included
};

extern Scrollback scrollback;

// The profile's number of lines: the default when the entry is missing or not a number, held
// within 0..kScrollbackMaxLines.
int scrollback_profile_lines();
// Keeps at most lines lines (0..kScrollbackMaxLines), dropping the oldest beyond them.
void scrollback_set_capacity(int lines);
// One line that left the screen: n cells of it.
void scrollback_push(const Cell* cells, int n);
// The newest n lines leave the scrollback (back onto the screen), at most as many as it holds.
void scrollback_pop(int n);
// The line back lines from the newest (1 the newest), its cells and width (trailing default
// blanks are not stored: the reader pads), or nullptr outside 1..count.
const Cell* scrollback_line(int back, int* width);
// Bytes the ring holds in cells, for the bound: at most capacity x kMaxColumns cells.
size_t scrollback_bytes();
// Empty, with the default capacity.
void scrollback_reset();
