// The browse window's thread: display lines over the capture text, the view with its counting
// and scrolling, keys, the capture's requests and marking, drawn through the window system's
// calls. The capture lock is held only while the text is read, and never across a call out.
#include "screen/browse.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "screen/capture.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "screen/search.h"
#include "settings/settings.h"

BrowseView browse_view;

namespace {

const BrowseWindowCalls* g_calls = nullptr;

// The text of the next find; set from the window thread.
std::mutex g_find_mutex;
std::string g_find_text;

// Counting walks the whole text; it lets go of the lock this often so that the window thread,
// appending received text, never waits long for it.
constexpr size_t kCountSlice = 64 * 1024;
// A logical line longer than this (text without CR) is wrapped from this far back when
// stepping back, so that one step never walks a huge buffer under the lock.
constexpr size_t kBackSearchLimit = 1024 * 1024;

int clamp_columns(int columns) {
    return std::clamp(columns, 1, kBrowseMaxColumns);
}

}  // namespace

// ---- Display lines ------------------------------------------------------------------------

namespace {

// One display line from p: where the next starts, and its image when one is asked for.
size_t walk_line(std::string_view text, size_t p, int columns, std::string* image) {
    const size_t n = text.size();
    if (p >= n) return n;
    columns = clamp_columns(columns);
    int used = 0;
    // A capture of code points holds UTF-8: each character takes its cells.
    const bool utf8 = emu_mode(settings.emulation).unicode;
    while (p < n && used < columns) {
        if (utf8 && static_cast<unsigned char>(text[p]) >= 0x80) {
            size_t q = p;
            const long u = utf8_next(text, q);
            const int width = u < 0 ? 1 : emu_char_width(static_cast<char32_t>(u));
            if (used > 0 && used + width > columns) break;
            if (image) {
                if (u < 0)
                    utf8_append(*image, 0xFFFD);
                else
                    image->append(text.substr(p, q - p));
            }
            used += width;
            p = q;
            continue;
        }
        const char b = text[p++];
        if (b == '\r') break;
        if (b == '\n') continue;
        const int width = b == '\t' ? kBrowseTabWidth : 1;
        if (image) image->append(static_cast<size_t>(width), b == '\t' ? ' ' : b);
        used += width;
    }
    while (p < n && text[p] == '\n') p++;
    return p;
}

}  // namespace

size_t browse_step_forward(std::string_view text, size_t p, int columns) {
    return walk_line(text, p, columns, nullptr);
}

size_t browse_step_back(std::string_view text, size_t p, int columns) {
    p = std::min(p, text.size());
    if (p == 0) return 0;
    size_t q = p;
    while (q > 0 && text[q - 1] == '\n') q--;
    if (q > 0 && text[q - 1] == '\r') q--;
    // The logical line holding q: back to the previous CR and past the LFs after it.
    size_t s = q;
    const size_t floor = q > kBackSearchLimit ? q - kBackSearchLimit : 0;
    while (s > floor && text[s - 1] != '\r') s--;
    if (s > 0 && text[s - 1] == '\r')
        while (s < q && text[s] == '\n') s++;
    size_t cur = s;
    for (;;) {
        const size_t next = browse_step_forward(text, cur, columns);
        if (next >= p || next == cur) return cur;
        cur = next;
    }
}

std::string browse_line_image(std::string_view text, size_t p, int columns) {
    std::string out;
    walk_line(text, p, columns, &out);
    return out;
}

int browse_line_count(std::string_view text, int columns) {
    int count = 0;
    for (size_t p = 0; p < text.size(); p = browse_step_forward(text, p, columns)) count++;
    return count;
}

// ---- The view -----------------------------------------------------------------------------

namespace {

// Columns from..to (exclusive) of a UTF-8 line image, by the cells its characters take.
std::string utf8_columns(std::string_view line, size_t from, size_t to) {
    std::string out;
    size_t col = 0;
    for (size_t i = 0; i < line.size() && col < to;) {
        const size_t start = i;
        const long u = utf8_next(line, i);
        const int width = u < 0 ? 1 : emu_char_width(static_cast<char32_t>(u));
        if (col >= from) out.append(line.substr(start, i - start));
        col += static_cast<size_t>(width);
    }
    while (col < to) {
        if (col++ >= from) out += ' ';
    }
    return out;
}

}  // namespace

namespace {

// Counts on from pos, the start of display line number count; with find_top also finds the
// line of view_top. The text may move under a drop in between slices: the drop request that
// follows counts again from the start.
void count_from(size_t pos, int count, bool find_top) {
    BrowseView& v = browse_view;
    for (;;) {
        std::lock_guard<std::mutex> lock(capture_mutex());
        const std::string_view t = capture_text();
        pos = std::min(pos, t.size());
        const size_t slice_end = pos + kCountSlice;
        while (pos < t.size() && pos < slice_end) {
            if (find_top && pos <= v.view_top) v.top_index = count;
            v.last_start = pos;
            count++;
            pos = browse_step_forward(t, pos, v.view_columns);
        }
        if (pos >= t.size()) break;
    }
    v.line_count = count;
    v.max_top = std::max(0, count - v.view_rows + 1);
    v.top_index = std::min(v.top_index, std::max(0, count - 1));
}

void count_all() {
    browse_view.top_index = 0;
    browse_view.last_start = 0;
    count_from(0, 0, true);
}

// Only what was appended since the last count is walked.
void count_new() {
    BrowseView& v = browse_view;
    if (v.line_count == 0) {
        count_all();
        return;
    }
    count_from(v.last_start, v.line_count - 1, v.view_top >= v.last_start);
}

void update_scroll_bar() {
    const BrowseView& v = browse_view;
    g_calls->scroll_bar(v.top_index, v.max_top, v.view_rows, v.line_count);
}

// The cells a line image takes: a byte each, or in a mode of code points each character's
// width.
int image_columns(std::string_view image) {
    if (!emu_mode(settings.emulation).unicode) return static_cast<int>(image.size());
    int col = 0;
    for (size_t i = 0; i < image.size();) {
        const long u = utf8_next(image, i);
        col += u < 0 ? 1 : emu_char_width(static_cast<char32_t>(u));
    }
    return col;
}

struct Band {
    int row, from, to;  // display row, cells from..to (exclusive)
};

void render() {
    BrowseView& v = browse_view;
    std::vector<std::string> lines;
    std::vector<Band> bands;  // the part of the find's match on each row it touches
    {
        std::lock_guard<std::mutex> lock(capture_mutex());
        const std::string_view t = capture_text();
        v.view_top = std::min(v.view_top, t.size());
        size_t pos = v.view_top;
        const size_t m0 = v.match_start, m1 = v.match_start + v.match_length;
        for (int r = 0; r < v.view_rows && pos < t.size(); r++) {
            lines.push_back(browse_line_image(t, pos, v.view_columns));
            const size_t next = browse_step_forward(t, pos, v.view_columns);
            if (v.match_length && m1 <= t.size() && m0 < next && m1 > pos) {
                const auto cells_to = [&](size_t end) {
                    return image_columns(browse_line_image(t.substr(0, end), pos, v.view_columns));
                };
                bands.push_back({r, cells_to(std::max(m0, pos)), cells_to(std::min(m1, next))});
            }
            pos = next;
        }
        v.view_end = pos;
    }
    g_calls->begin(v.view_columns * v.char_width, v.view_rows * v.line_height);
    for (size_t r = 0; r < lines.size(); r++)
        g_calls->text(0, static_cast<int>(r) * v.line_height,
                      reinterpret_cast<const unsigned char*>(lines[r].data()),
                      static_cast<int>(lines[r].size()));
    for (const Band& b : bands)
        if (g_calls->highlight && b.to > b.from)
            g_calls->highlight(b.from * v.char_width, b.row * v.line_height,
                               (b.to - b.from) * v.char_width, v.line_height);
    if (v.mark.drawn.kind != kMarkNone) {
        int xy[16];
        const int n = mark_outline(v.mark.drawn, v.view_columns, xy);
        for (int i = 0; i < n; i++) {
            xy[2 * i] *= v.char_width;
            xy[2 * i + 1] *= v.line_height;
        }
        g_calls->outline(xy, n);
    }
    g_calls->end();
}

// The last lines fill the window with one empty line below them.
void go_to_end() {
    BrowseView& v = browse_view;
    {
        std::lock_guard<std::mutex> lock(capture_mutex());
        const std::string_view t = capture_text();
        v.view_top = t.size();
        for (int i = 0; i < v.view_rows - 1 && v.view_top > 0; i++)
            v.view_top = browse_step_back(t, v.view_top, v.view_columns);
    }
    count_all();
}

void scroll_by(int amount) {
    BrowseView& v = browse_view;
    if (amount > 0) amount = std::min(amount, v.max_top - v.top_index);
    if (amount < 0) amount = std::max(amount, -v.top_index);
    if (amount == 0) return;
    int moved = 0;
    {
        std::lock_guard<std::mutex> lock(capture_mutex());
        const std::string_view t = capture_text();
        v.view_top = std::min(v.view_top, t.size());
        for (; moved < amount && v.view_top < t.size(); moved++)
            v.view_top = browse_step_forward(t, v.view_top, v.view_columns);
        for (; moved > amount && v.view_top > 0; moved--)
            v.view_top = browse_step_back(t, v.view_top, v.view_columns);
    }
    v.top_index = std::clamp(v.top_index + moved, 0, std::max(0, v.line_count - 1));
    render();
    update_scroll_bar();
}

void take_size(int width, int height) {
    BrowseView& v = browse_view;
    const int columns = std::clamp(width / v.char_width, kBrowseMinColumns, kBrowseMaxColumns);
    const int rows = std::max(kBrowseMinRows, height / v.line_height);
    if (columns * v.char_width != width || rows * v.line_height != height)
        g_calls->set_client_size(columns * v.char_width, rows * v.line_height);
    if (columns == v.view_columns && rows == v.view_rows) return;
    if (columns != v.view_columns) {
        // The top line keeps its text: it starts where the new width breaks that text.
        std::lock_guard<std::mutex> lock(capture_mutex());
        const std::string_view t = capture_text();
        if (v.view_top < t.size()) v.view_top = browse_step_back(t, v.view_top + 1, columns);
    }
    v.view_columns = columns;
    v.view_rows = rows;
    count_all();
    render();
    update_scroll_bar();
}

// The marked display lines as shown (tabs as spaces), padded with blanks to the mark.
void copy_mark(const Mark& m) {
    const BrowseView& v = browse_view;
    const bool rect = m.kind == kMarkBlock || m.start_row == m.end_row;
    std::vector<std::string> rows;
    {
        std::lock_guard<std::mutex> lock(capture_mutex());
        const std::string_view t = capture_text();
        size_t pos = std::min(v.view_top, t.size());
        for (int r = 0; r <= m.end_row && r < v.view_rows && pos < t.size(); r++) {
            if (r >= m.start_row) {
                std::string line = browse_line_image(t, pos, v.view_columns);
                size_t from = 0, to = line.size();
                if (rect) {
                    from = static_cast<size_t>(m.start_col);
                    to = static_cast<size_t>(m.end_col);
                } else if (r == m.start_row) {
                    from = static_cast<size_t>(m.start_col);
                } else if (r == m.end_row) {
                    to = static_cast<size_t>(m.end_col);
                }
                if (emu_mode(settings.emulation).unicode) {
                    rows.push_back(utf8_columns(line, from, to));
                } else {
                    if (line.size() < to) line.resize(to, ' ');
                    rows.push_back(from < to ? line.substr(from, to - from) : std::string());
                }
            }
            pos = browse_step_forward(t, pos, v.view_columns);
        }
    }
    // The capture of a mode of code points holds UTF-8 already.
    const std::string text = mark_clip_text(rows, emu_mode(settings.emulation).unicode);
    if (!text.empty()) g_calls->copy(text);
}

void take_mouse(int event, int x, int y) {
    BrowseView& v = browse_view;
    v.mark.visible_cols = v.view_columns;
    v.mark.visible_rows = v.view_rows;
    int col, row;
    mark_cell_at(x, y, v.char_width, v.line_height, v.view_columns, v.view_rows, &col, &row);
    const MarkStep step = mark_mouse(v.mark, event, col, row);
    if (step.outline_changed) render();
    if (step.finished) copy_mark(step.mark);
}

void take_scroll(int code, int value) {
    const BrowseView& v = browse_view;
    switch (code) {
        case kScrollLineUp:
            scroll_by(-1);
            break;
        case kScrollLineDown:
            scroll_by(1);
            break;
        case kScrollPageUp:
            scroll_by(1 - v.view_rows);
            break;
        case kScrollPageDown:
            scroll_by(v.view_rows - 1);
            break;
        case kScrollTrack:
        case kScrollPosition:
            scroll_by(value - v.top_index);
            break;
        default:
            break;
    }
}

// Page Up, Page Down, Up and Down go to the scroll bar, as its own arrows and pages do.
constexpr int kKeyScroll[][2] = {{kBrowseKeyPageUp, kScrollPageUp},
                                 {kBrowseKeyPageDown, kScrollPageDown},
                                 {kBrowseKeyUp, kScrollLineUp},
                                 {kBrowseKeyDown, kScrollLineDown}};

void take_key(int key) {
    for (const auto& k : kKeyScroll)
        if (k[0] == key) {
            take_scroll(k[1], 0);
            return;
        }
    if (key == kBrowseKeyEnd) {
        go_to_end();
    } else if (key == kBrowseKeyHome) {
        browse_view.view_top = 0;
        count_all();
    } else {
        return;
    }
    render();
    update_scroll_bar();
}

void take_request(int code, int parameter) {
    BrowseView& v = browse_view;
    switch (code) {
        case kRequestNewLine:
            // The view stays where it is; only the scroll bar learns of the new lines.
            count_new();
            update_scroll_bar();
            break;
        case kRequestRepaint:
            count_new();
            render();
            update_scroll_bar();
            break;
        case kRequestActivate:
            g_calls->activate();
            break;
        case kRequestDropped: {
            const size_t n = parameter > 0 ? static_cast<size_t>(parameter) : 0;
            v.view_top = n > 0 && n < v.view_top ? v.view_top - n : 0;
            count_all();
            update_scroll_bar();
            render();
            break;
        }
        default:
            break;
    }
}

// The needle in the capture's own code: UTF-8 in a mode of code points, else code page 437.
std::string find_needle() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_find_mutex);
        text = g_find_text;
    }
    if (emu_mode(settings.emulation).unicode) return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const long u = utf8_next(text, i);
        const int b = u < 0 ? -1 : cp437_from_unicode(static_cast<char32_t>(u));
        out += static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

// A find: the match becomes the current one and its line is brought into the middle of the
// view when it is not in view already.
void take_find(int how) {
    BrowseView& v = browse_view;
    if (how == kBrowseFindClose) {
        v.match_length = 0;
        render();
        return;
    }
    const std::string needle = find_needle();
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(capture_mutex());
        const std::string_view t = capture_text();
        const bool fresh =
            how == kBrowseFindFirst || v.match_length == 0 || v.match_start >= t.size();
        const bool back = how != kBrowseFindNext;
        size_t from = fresh ? t.size() : back ? v.match_start : v.match_start + 1;
        if (fresh && !back) from = 0;
        size_t at = search_text(t, needle, from, back);
        if (at == std::string::npos && !fresh)  // round from the other end
            at = search_text(t, needle, back ? t.size() : 0, back);
        found = at != std::string::npos;
        v.match_length = found ? needle.size() : 0;
        if (found) {
            v.match_start = at;
            if (at < v.view_top || at >= v.view_end) {
                size_t top = browse_step_back(t, at + 1, v.view_columns);
                for (int i = 0; i < v.view_rows / 2 && top > 0; i++)
                    top = browse_step_back(t, top, v.view_columns);
                v.view_top = top;
            }
        }
    }
    count_all();
    render();
    update_scroll_bar();
    if (g_calls->find_result) g_calls->find_result(found);
}

// False when the window closes.
bool take_message(const WorkerMessage& m) {
    switch (m.message) {
        case kWorkerRequestMessage:
            take_request(m.param1, m.param2);
            return true;
        case kBrowseKeyMessage:
            if (m.param1 == kBrowseKeyEsc) return false;
            take_key(m.param1);
            return true;
        case kBrowseScrollMessage:
            take_scroll(m.param1, m.param2);
            return true;
        case kBrowseSizeMessage:
            take_size(m.param1, m.param2);
            return true;
        case kBrowseMouseMessage:
            take_mouse(m.param1, m.param2 & 0xFFFF, (m.param2 >> 16) & 0xFFFF);
            return true;
        case kBrowseCloseMessage:
            return false;
        case kBrowseFindMessage:
            take_find(m.param1);
            return true;
        default:
            return true;
    }
}

void run_window(WorkerThread* slot) {
    BrowseView& v = browse_view;
    v = BrowseView{};
    int width = 0, height = 0;
    if (!g_calls || !g_calls->create(&width, &height)) return;
    v.char_width = std::max(1, width);
    v.line_height = std::max(1, height);
    g_calls->set_client_size(v.view_columns * v.char_width, v.view_rows * v.line_height);
    capture_set_browse_open(true);
    go_to_end();
    update_scroll_bar();
    render();
    WorkerMessage m;
    while (worker_get_message(slot, &m) && take_message(m)) {
    }
    capture_set_browse_open(false);
    g_calls->destroy();
}

void browse_thread(WorkerThread* slot) {
    if (worker_begin(slot)) run_window(slot);
    worker_end(slot);
}

}  // namespace

void browse_install(const BrowseWindowCalls* calls) {
    g_calls = calls;
    worker_set_procedure(0, browse_thread, kBrowseStackSize);
}

void browse_set_find_text(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(g_find_mutex);
    g_find_text = utf8;
}

int browse_post(int message, int param1, int param2) {
    WorkerThread& slot = worker_table[0];
    if (slot.thread_id == 0) return -1;
    return worker_post(&slot, message, param1, param2);
}
