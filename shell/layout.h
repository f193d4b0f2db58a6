// The main window's inner layout as arithmetic: which scroll bars the client needs, how many
// whole cells it shows, where each child goes and how big the frame becomes; and centring.
#pragma once

// Rectangles in pixels with the origin at the top left of the client (y grows downwards).
struct LayoutRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct LayoutInput {
    int cx = 0, cy = 0;                     // client size asked for
    int cell_width = 0, cell_height = 0;    // of the screen's font
    int toolbar_height = 0;                 // 0 while hidden
    int status_height = 0;                  // 0 while hidden
    int hbar_height = 0;                    // the system's horizontal scroll-bar height
    int vbar_width = 0;                     // the system's vertical scroll-bar width
    int rows = 0, columns = 0;              // of the screen
    int origin_row = 0, origin_column = 0;  // the screen's view origin now
    // The grid follows the window: rows and columns come from the client's size (up to the
    // largest grid) instead of the screen's, there are no scroll bars, and the client keeps its
    // size instead of being snapped to whole cells.
    bool follow = false;
};

struct LayoutResult {
    bool hbar = false, vbar = false;  // the bars that exist afterwards
    int cols = 0, rows = 0;           // whole cells shown
    int origin_row = 0, origin_column = 0;
    LayoutRect terminal, hbar_rect, vbar_rect, status, toolbar;
    int client_width = 0, client_height = 0;  // what the frame is snapped to
};

// The frame holds whole cells only: never more than the screen, and while a scroll bar is
// needed never fewer than 30 columns or 5 rows. The origin is kept inside the screen, so a
// removed bar leaves its origin at 0. When the grid follows the window, cols and rows are the
// grid the client holds (1..kMaxColumns, 1..kMaxRows), the terminal takes the whole space
// between toolbar and status line, and the origin is 0.
LayoutResult layout_compute(const LayoutInput& in);

// Smallest and largest client sizes the user may drag the frame to (the tracking limits); when
// the grid follows the window, up to the largest grid.
struct LayoutLimits {
    int min_width, min_height, max_width, max_height;
};
LayoutLimits layout_limits(const LayoutInput& in);

// Top-left position of a window of size (w, h) centred over the reference (rx, ry, rw, rh); a
// window taller or wider than the reference meets its top or left edge. A window that is a
// descendant of the reference is placed in the reference's own coordinates.
void center_position(int rx, int ry, int rw, int rh, int w, int h, bool descendant, int* x, int* y);
