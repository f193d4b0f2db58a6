// Mouse marking for both windows: the state machine of the mouse events, normalisation, the
// outline polygon, and the rows of a terminal mark read from the screen.
#include "screen/mark.h"

#include <algorithm>

#include "screen/cp437.h"
#include "screen/emulation.h"
#include "screen/screen.h"
#include "settings/settings.h"

// Turns mouse events into a marked range of window cells, and that range into an outline and
// clipboard text. Pixels become cells, mark_mouse carries the cells through a per-window state,
// and mark_normalise rebuilds the range from the anchor at each step. The finished mark is in
// window cells, so mark_screen_rows adds the view origin current at the time it reads the text; if
// the view scrolls in between, it reads other lines. mark_clip_text then trims and joins the rows.
bool operator==(const Mark& a, const Mark& b) {
    return a.kind == b.kind && a.start_col == b.start_col && a.start_row == b.start_row &&
           a.end_col == b.end_col && a.end_row == b.end_row;
}

// Both corner cells come in as inclusive and the result has an exclusive end column. A stream
// dragged from column 5, row 3 to column 2, row 1 becomes start 2,1 and end 6,3; a block over the
// same cells covers columns 2 to 5.
Mark mark_normalise(int kind, int col0, int row0, int col1, int row1) {
    Mark m{kind, col0, row0, col1, row1};
    if (m.end_row < m.start_row) {
        std::swap(m.start_row, m.end_row);
        std::swap(m.start_col, m.end_col);
    }
    // A block is a rectangle: dragged up-right to down-left it still covers its columns.
    if ((m.start_row == m.end_row || kind == kMarkBlock) && m.end_col < m.start_col)
        std::swap(m.start_col, m.end_col);
    m.end_col++;
    return m;
}

void mark_cell_at(int x, int y, int cell_width, int cell_height, int visible_cols, int visible_rows,
                  int* col, int* row) {
    // A zero cell size gives cell 0 instead of a division by zero. With cells 8 wide and 80
    // visible columns, x 700 gives 87 and is held at 79.
    const int c = cell_width > 0 ? (x < 0 ? -1 : x / cell_width) : 0;
    const int r = cell_height > 0 ? (y < 0 ? -1 : y / cell_height) : 0;
    *col = std::clamp(c, 0, std::max(0, visible_cols - 1));
    *row = std::clamp(r, 0, std::max(0, visible_rows - 1));
}

MarkStep mark_mouse(MarkState& s, int event, int col, int row) {
    MarkStep step;
    switch (event) {
        case kMarkDown1:
        case kMarkDown2:
            // Another button press during a mark leaves its kind and anchor alone.
            if (s.mark_kind != kMarkNone) break;
            s.mark_kind = event == kMarkDown1 ? kMarkStream : kMarkBlock;
            s.anchor_col = col;
            s.anchor_row = row;
            s.drawn = mark_normalise(s.mark_kind, col, row, col, row);
            step.outline_changed = true;
            break;
        case kMarkMove:
            if (s.mark_kind != kMarkNone) {
                // The range is built from the anchor, not from drawn, whose ends may already have
                // been swapped.
                const Mark m = mark_normalise(s.mark_kind, s.anchor_col, s.anchor_row, col, row);
                if (!(m == s.drawn)) {
                    s.drawn = m;
                    step.outline_changed = true;
                }
            }
            break;
        case kMarkUp1:
        case kMarkUp2:
            if (s.mark_kind == kMarkNone) break;
            step.finished = true;
            // This must come before mark_kind is cleared, and takes the cell of the release even
            // when no move reported it. Either button ends the mark, whichever started it.
            step.mark = mark_normalise(s.mark_kind, s.anchor_col, s.anchor_row, col, row);
            s.mark_kind = kMarkNone;
            s.drawn = Mark{};
            step.outline_changed = true;
            break;
        default:
            break;
    }
    return step;
}

int mark_outline(const Mark& m, int visible_cols, int xy[16]) {
    const int top = m.start_row, bottom = m.end_row + 1;
    if (m.kind == kMarkBlock || m.start_row == m.end_row) {
        const int pts[8] = {m.start_col, top,    m.end_col,   top,
                            m.end_col,   bottom, m.start_col, bottom};
        std::copy(pts, pts + 8, xy);
        return 4;
    }
    // With 80 visible columns, start column 10, row 2 and end column 5, row 4, the points run 10,2
    // 80,2 80,4 5,4 5,5 0,5 0,3 10,3.
    const int right = std::max(visible_cols, m.start_col + 1);
    const int pts[16] = {m.start_col, top,       right,       top,    right, m.end_row,
                         m.end_col,   m.end_row, m.end_col,   bottom, 0,     bottom,
                         0,           top + 1,   m.start_col, top + 1};
    std::copy(pts, pts + 16, xy);
    return 8;
}

namespace {

// A view line (a screen row, or a scrollback line when negative); a scrollback line narrower
// than the screen reads as blanks beyond its end.
std::string screen_row_text(int line, int from, int to) {
    std::string out;
    int width = 0;
    const Cell* cells = screen_view_line(line, &width);
    if (!cells) return out;
    from = std::max(from, 0);
    to = std::min(to, static_cast<int>(screen.columns));
    const bool code_points = emu_mode(settings.emulation).unicode;
    for (int c = from; c < to; c++) {
        if (!code_points) {
            const uint8_t ch = c < width ? cells[c].ch : ' ';
            out += static_cast<char>(ch == 0 ? ' ' : ch);
            continue;
        }
        // UTF-8 from the code points; the right half of a wide character adds nothing.
        if (c >= width) {
            out += ' ';
        } else if (!(cells[c].ext & kExtWideTail)) {
            const char32_t u = cell_code_point(cells[c]);
            utf8_append(out, u == 0 ? U' ' : u);
            if (cells[c].combining) utf8_append(out, cells[c].combining);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> mark_screen_rows(const Mark& m) {
    std::vector<std::string> rows;
    // view_back counts lines scrolled back: with origin_row 0 and view_back 5, window row 2 is
    // line -3, the third newest in the scrollback.
    const int oc = screen.origin_column, orow = screen.origin_row - screen.view_back;
    const bool rect = m.kind == kMarkBlock || m.start_row == m.end_row;
    for (int r = m.start_row; r <= m.end_row; r++) {
        const int row = r + orow;
        // A row below the grid adds no string, while a blank row inside it does, so blank lines
        // between marked text survive.
        if (!screen_view_line(row, nullptr)) continue;
        int from = 0, to = screen.columns;
        if (rect) {
            from = m.start_col + oc;
            to = m.end_col + oc;
        } else if (r == m.start_row) {
            from = m.start_col + oc;
        } else if (r == m.end_row) {
            to = m.end_col + oc;
        }
        rows.push_back(screen_row_text(row, from, to));
    }
    return rows;
}

std::string mark_clip_text(const std::vector<std::string>& rows, bool utf8) {
    std::string out;
    for (size_t i = 0; i < rows.size(); i++) {
        std::string_view row = rows[i];
        while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.remove_suffix(1);
        if (i > 0) out += '\n';
        out += utf8 ? std::string(row) : cp437_to_utf8(row);
    }
    // Rows that held only blanks leave nothing worth a clipboard.
    if (out.find_first_not_of('\n') == std::string::npos) out.clear();
    return out;
}
