// The main window's layout arithmetic (scroll bars, whole cells, child rectangles, frame size,
// tracking limits) and the centring rule; the window system only applies the results.
#include "shell/layout.h"

#include <algorithm>

#include "screen/screen.h"

namespace {

constexpr int kMinColumns = 30;
constexpr int kMinRows = 5;

}  // namespace

LayoutResult layout_compute(const LayoutInput& in) {
    LayoutResult r;
    r.origin_row = in.origin_row;
    r.origin_column = in.origin_column;

    const int w = std::max(1, in.cell_width);
    const int h = std::max(1, in.cell_height);
    const int work = in.cy - in.toolbar_height - in.status_height;
    if (in.follow) {
        r.cols = std::clamp(in.cx / w, 1, kMaxColumns);
        r.rows = std::clamp(work / h, 1, kMaxRows);
        r.origin_row = r.origin_column = 0;
        const int W = std::max(in.cx, 0), H = std::max(work, 0);
        const int T = in.toolbar_height, S = in.status_height;
        r.toolbar = {0, 0, W, T};
        r.terminal = {0, T, W, H};
        r.status = {0, T + H, W, S};
        r.client_width = W;
        r.client_height = T + H + S;
        return r;
    }
    int cols = in.cx / w;
    int rows = work / h;
    int hb = 0, vb = 0;
    // Each pass may only add a bar, so this settles after at most three passes.
    for (;;) {
        r.hbar = cols < in.columns;
        hb = r.hbar ? in.hbar_height : 0;
        r.vbar = rows < in.rows;
        vb = r.vbar ? in.vbar_width : 0;
        cols = (in.cx - vb) / w;
        rows = (work - hb) / h;
        if (cols >= in.columns)
            cols = in.columns;
        else if (hb == 0)
            continue;
        else
            cols = std::max(cols, kMinColumns);
        if (rows >= in.rows)
            rows = in.rows;
        else if (vb == 0)
            continue;
        else
            rows = std::max(rows, kMinRows);
        break;
    }
    r.cols = cols;
    r.rows = rows;
    // The origin stays within the screen: a removed bar leaves it at 0, and a larger window
    // must not show the space beyond the last row or column. A bar that a first pass dropped
    // and a later pass brought back keeps its position.
    r.origin_row = std::clamp(r.origin_row, 0, std::max(0, in.rows - rows));
    r.origin_column = std::clamp(r.origin_column, 0, std::max(0, in.columns - cols));

    const int W = cols * w;
    const int H = rows * h;
    const int T = in.toolbar_height;
    const int S = in.status_height;
    r.toolbar = {0, 0, W + vb, T};
    r.terminal = {0, T, W, H};
    r.hbar_rect = {0, T + H, W, hb};
    r.vbar_rect = {W, T, vb, H + hb};
    r.status = {0, T + H + hb, W + vb, S};
    r.client_width = W + vb;
    r.client_height = T + H + hb + S;
    return r;
}

LayoutLimits layout_limits(const LayoutInput& in) {
    const int T = in.toolbar_height;
    const int S = in.status_height;
    LayoutLimits l;
    // The smallest sizes the layout itself can produce: a resize of the frame to its snapped
    // size must never be held up by the limit.
    l.min_width = kMinColumns * in.cell_width;
    l.min_height = kMinRows * in.cell_height + T + S;
    if (in.follow) {
        l.max_width = kMaxColumns * in.cell_width;
        l.max_height = kMaxRows * in.cell_height + T + S;
        return l;
    }
    l.max_width = in.columns * in.cell_width + in.vbar_width;
    l.max_height = in.rows * in.cell_height + in.hbar_height + T + S;
    return l;
}

void center_position(int rx, int ry, int rw, int rh, int w, int h, bool descendant, int* x,
                     int* y) {
    *x = rw > w ? (rw - w) / 2 : 0;
    *y = rh > h ? (rh - h) / 2 : 0;
    if (!descendant) {
        *x += rx;
        *y += ry;
    }
}
