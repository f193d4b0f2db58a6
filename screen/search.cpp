// Text search over the view lines of the terminal and over a text, ASCII letters matched in
// either case: needle conversion, the hits on a line, the walk through all lines both ways.
#include "screen/search.h"

#include <algorithm>

#include "screen/cp437.h"
#include "screen/screen.h"
#include "screen/scrollback.h"

namespace {

char32_t fold(char32_t u) {
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// A view line's characters with the cell each starts in; the right half of a wide character
// is no character of its own. Cells past a scrollback line's end are blanks.
void line_chars(int view_line, std::u32string* chars, std::vector<int>* cols) {
    chars->clear();
    cols->clear();
    int width = 0;
    const Cell* cells = screen_view_line(view_line, &width);
    if (!cells) return;
    for (int c = 0; c < width; c++) {
        if (cells[c].ext & kExtWideTail) continue;
        chars->push_back(fold(cell_code_point(cells[c])));
        cols->push_back(c);
    }
    cols->push_back(width);  // where the line ends
}

SearchHit hit_at(int view_line, const std::vector<int>& cols, size_t at, size_t n) {
    SearchHit h;
    h.line = search_line_of(view_line);
    h.col = cols[at];
    h.length = cols[at + n] - cols[at];
    return h;
}

}  // namespace

std::u32string search_needle(std::string_view utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const long u = utf8_next(utf8, i);
        out.push_back(fold(u < 0 ? U'\uFFFD' : static_cast<char32_t>(u)));
    }
    return out;
}

int search_view_line(int64_t line) {
    return static_cast<int>(line - static_cast<int64_t>(scrollback.taken));
}

int64_t search_line_of(int view_line) {
    return static_cast<int64_t>(scrollback.taken) + view_line;
}

std::vector<SearchHit> search_line_hits(int view_line, const std::u32string& needle) {
    std::vector<SearchHit> hits;
    if (needle.empty()) return hits;
    std::u32string chars;
    std::vector<int> cols;
    line_chars(view_line, &chars, &cols);
    for (size_t at = chars.find(needle); at != std::u32string::npos;
         at = chars.find(needle, at + needle.size()))
        hits.push_back(hit_at(view_line, cols, at, needle.size()));
    return hits;
}

bool search_screen(const std::u32string& needle, const SearchHit* from, bool backward,
                   SearchHit* out) {
    if (needle.empty()) return false;
    const int first = -scrollback.count, last = screen.rows - 1;
    int line = backward ? last : first;
    if (from) line = std::clamp(search_view_line(from->line), first - 1, last + 1);
    std::u32string chars;
    std::vector<int> cols;
    for (; line >= first - 1 && line <= last + 1; line += backward ? -1 : 1) {
        if (line < first || line > last) {
            if (from) continue;  // the from line was outside: step in
            break;
        }
        line_chars(line, &chars, &cols);
        const bool from_here = from && search_view_line(from->line) == line;
        if (!backward) {
            size_t start = 0;
            if (from_here) {
                while (start < chars.size() && cols[start] <= from->col) start++;
            }
            const size_t at = chars.find(needle, start);
            if (at != std::u32string::npos) {
                *out = hit_at(line, cols, at, needle.size());
                return true;
            }
        } else {
            size_t end = chars.size();  // a match must start before this character
            if (from_here) {
                end = 0;
                while (end < chars.size() && cols[end] < from->col) end++;
            }
            if (end == 0) continue;
            const size_t at = chars.rfind(needle, end - 1);
            if (at != std::u32string::npos) {
                *out = hit_at(line, cols, at, needle.size());
                return true;
            }
        }
    }
    return false;
}

size_t search_text(std::string_view text, std::string_view needle, size_t from, bool backward) {
    if (needle.empty() || needle.size() > text.size()) return std::string::npos;
    const auto same = [](char a, char b) {
        return fold(static_cast<unsigned char>(a)) == fold(static_cast<unsigned char>(b));
    };
    const size_t last_start = text.size() - needle.size();
    if (!backward) {
        for (size_t p = from; p <= last_start; p++)
            if (std::equal(needle.begin(), needle.end(), text.begin() + p, same)) return p;
        return std::string::npos;
    }
    for (size_t p = std::min(from, last_start + 1); p-- > 0;)
        if (std::equal(needle.begin(), needle.end(), text.begin() + p, same)) return p;
    return std::string::npos;
}
