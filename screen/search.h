// Finding text in the terminal's view lines (scrollback and screen) and in the browse window's
// capture text: the matching both windows use, without any window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A match on the terminal: its line as an absolute number, which stays with the text while
// lines scroll into the scrollback (search_line_of gives its view line now), and its cells.
struct SearchHit {
    int64_t line = 0;
    int col = 0;
    int length = 0;  // cells
};

// The needle as the matching compares it: the UTF-8 text's characters, letters folded.
std::u32string search_needle(std::string_view utf8);

// The view line of an absolute line (negative: in the scrollback), and back.
int search_view_line(int64_t line);
int64_t search_line_of(int view_line);

// The matches on one view line, left to right (non-overlapping).
std::vector<SearchHit> search_line_hits(int view_line, const std::u32string& needle);

// The next match after `from` (backward: the one before it) over the oldest scrollback line to
// the last screen row; without from, the search starts behind the end (backward) or before
// the start (forward). False when there is none.
bool search_screen(const std::u32string& needle, const SearchHit* from, bool backward,
                   SearchHit* out);

// The first match of needle (UTF-8, letters folded) in text at or after from; backward: the
// last one that starts before from. std::string::npos when there is none.
size_t search_text(std::string_view text, std::string_view needle, size_t from, bool backward);
