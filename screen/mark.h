// Mouse marking shared by the terminal and the browse window: the marking state and what each
// mouse event does to it, the normalised mark, its outline, and the text of a terminal mark.
#pragma once

#include <string>
#include <vector>

constexpr int kMarkNone = 0;
constexpr int kMarkStream = 1;  // mouse button 1
constexpr int kMarkBlock = 2;   // mouse button 2

// Mouse events in the marking's terms.
constexpr int kMarkDown1 = 1;
constexpr int kMarkDown2 = 2;
constexpr int kMarkMove = 3;
constexpr int kMarkUp1 = 4;
constexpr int kMarkUp2 = 5;

// A normalised mark in window cells: the start comes first in reading order (for a block mark
// also the left column), and end_col is exclusive.
struct Mark {
    int kind = kMarkNone;
    int start_col = 0, start_row = 0;
    int end_col = 0, end_row = 0;
};

bool operator==(const Mark& a, const Mark& b);

// One per window.
struct MarkState {
    int mark_kind = kMarkNone;
    int anchor_col = 0, anchor_row = 0;
    Mark drawn;  // the outline on show; kind kMarkNone when there is none
    int visible_cols = 0, visible_rows = 0;
};

// The mark from one corner cell to the other, both included, whichever way the mouse went.
Mark mark_normalise(int kind, int col0, int row0, int col1, int row1);

// The cell under a pixel (y counting down from the window's top), kept inside the visible
// cells so that a drag beyond the window's edge marks up to the edge.
void mark_cell_at(int x, int y, int cell_width, int cell_height, int visible_cols, int visible_rows,
                  int* col, int* row);

struct MarkStep {
    bool outline_changed = false;  // state.drawn is the outline to show now
    bool finished = false;         // a button went up: mark holds the finished mark
    Mark mark;
};

// Carries out one mouse event at a cell. A button going down starts a mark of its kind (unless
// one is under way); moves redraw the outline when it changed; a button going up ends it.
MarkStep mark_mouse(MarkState& state, int event, int col, int row);

// The outline around a mark's cells as a closed polygon in cell units (x right, y down): four
// corners for a block or one-row mark; for a stream mark over several rows eight, from the start
// cell to the right edge of the visible columns, whole rows between, the last row up to the end.
// Returns the number of points written to xy (pairs).
int mark_outline(const Mark& m, int visible_cols, int xy[16]);

// The terminal screen's text of a mark made at the view origin, in code page 437 (UTF-8 in a
// mode whose cells hold code points), one string per row: a block or one-row mark takes its columns
// of every row; a stream mark over several rows takes the first row from its start to the end of
// the screen row, whole rows between and the last row up to its end. Cells outside the screen are
// left out.
std::vector<std::string> mark_screen_rows(const Mark& m);

// Marked rows (code page 437, or UTF-8 already with utf8) as clipboard text: each row without
// its trailing blanks, in UTF-8, joined by LF. Empty when nothing but blanks was marked.
std::string mark_clip_text(const std::vector<std::string>& rows, bool utf8 = false);
