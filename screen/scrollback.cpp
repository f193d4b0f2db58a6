// The scrollback ring of lines that left the top of the screen, its capacity from the profile.
#include "screen/scrollback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/profile.h"

Scrollback scrollback;

namespace {

bool blank(const Cell& c) {
    return std::memcmp(&c, &kBlankCell, sizeof c) == 0;
}

}  // namespace

int scrollback_profile_lines() {
    char text[16] = {};
    const int n = profile_read(kScrollbackProfileApp, kScrollbackProfileKey, text, sizeof text - 1);
    if (n <= 0) return kScrollbackDefaultLines;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || (*end && *end != '\n' && *end != ' ')) return kScrollbackDefaultLines;
    return static_cast<int>(std::clamp<long>(v, 0, kScrollbackMaxLines));
}

void scrollback_set_capacity(int lines) {
    Scrollback& s = scrollback;
    lines = std::clamp(lines, 0, kScrollbackMaxLines);
    if (lines == s.capacity) return;
    // Lay the ring out oldest first, keep the newest that fit, and let go of the rest.
    std::vector<std::vector<Cell>> kept;
    const int keep = std::min(s.count, lines);
    kept.reserve(static_cast<size_t>(keep));
    for (int i = s.count - keep; i < s.count; i++)
        kept.push_back(std::move(s.lines[(s.head + i) % s.lines.size()]));
    s.lines = std::move(kept);
    s.head = 0;
    s.count = keep;
    s.capacity = lines;
}

void scrollback_push(const Cell* cells, int n) {
    Scrollback& s = scrollback;
    s.taken++;
    if (s.capacity <= 0 || !cells) return;
    while (n > 0 && blank(cells[n - 1])) n--;
    std::vector<Cell>* line;
    if (static_cast<int>(s.lines.size()) < s.capacity) {
        s.lines.emplace_back();
        line = &s.lines.back();
        s.count++;
    } else {
        // Full: the oldest line's storage takes the new one.
        line = &s.lines[static_cast<size_t>(s.head)];
        s.head = (s.head + 1) % s.capacity;
    }
    line->assign(cells, cells + n);
}

void scrollback_pop(int n) {
    Scrollback& s = scrollback;
    n = std::clamp(n, 0, s.count);
    if (n == 0) return;
    // Oldest first from the ring's start, so that the ring grows again by appending.
    std::rotate(s.lines.begin(), s.lines.begin() + s.head, s.lines.end());
    s.head = 0;
    s.lines.resize(s.lines.size() - static_cast<size_t>(n));
    s.count -= n;
    s.taken -= static_cast<uint64_t>(n);
}

const Cell* scrollback_line(int back, int* width) {
    const Scrollback& s = scrollback;
    if (back < 1 || back > s.count) {
        if (width) *width = 0;
        return nullptr;
    }
    const size_t at = (static_cast<size_t>(s.head) + s.count - back) % s.lines.size();
    const std::vector<Cell>& line = s.lines[at];
    if (width) *width = static_cast<int>(line.size());
    static const Cell kNone = kBlankCell;
    return line.empty() ? &kNone : line.data();
}

size_t scrollback_bytes() {
    size_t bytes = 0;
    for (const auto& line : scrollback.lines) bytes += line.capacity() * sizeof(Cell);
    return bytes;
}

void scrollback_reset() {
    scrollback = Scrollback{};
    scrollback.capacity = kScrollbackDefaultLines;
}
