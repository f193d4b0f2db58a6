// Tests of the main window's layout arithmetic: scroll bars, whole cells, the 30-column and
// 5-row floors, child rectangles, origin keeping, tracking limits and centring.
#include <gtest/gtest.h>

#include <algorithm>

#include "screen/screen.h"
#include "shell/layout.h"

namespace {

// The vertical bar is 15 pixels against a cell width of 8, so showing it can cost two columns:
// (640 - 15) / 8 is 78.
constexpr int kW = 8, kH = 16, kT = 30, kS = 24, kHb = 15, kVb = 15;

// Sets neither the origin nor follow; they keep the defaults of LayoutInput, and tests that need
// them set them on the returned copy.
LayoutInput input(int cx, int cy) {
    LayoutInput in;
    in.cx = cx;
    in.cy = cy;
    in.cell_width = kW;
    in.cell_height = kH;
    in.toolbar_height = kT;
    in.status_height = kS;
    in.hbar_height = kHb;
    in.vbar_width = kVb;
    in.rows = 24;
    in.columns = 80;
    return in;
}

// Outer size in, bars and visible cells out. The grid itself stays at the 24 rows and 80 columns
// given by input().
struct LayoutCase {
    const char* why;
    int cx, cy;
    bool hbar, vbar;
    int cols, rows;
};

TEST(Layout, BarsAndCellCounts) {
    // 30 + 384 + 24 = 438, the least height that shows all rows without a bar. At 437 only 383
    // pixels are left, so the vertical bar appears and cuts the width to 78 columns. The
    // horizontal bar that this calls for takes 15 more, and the remaining 368 pixels hold exactly
    // 23 rows.
    const int full_h = kT + 24 * kH + kS;
    const LayoutCase cases[] = {
        {"largest size: everything visible", 9999, 9999, false, false, 80, 24},
        {"exact full size", 80 * kW, full_h, false, false, 80, 24},
        {"one pixel narrower needs a horizontal bar", 80 * kW - 1, 9999, true, false, 79, 24},
        {"50 columns wide, tall", 50 * kW + 3, 9999, true, false, 50, 24},
        {"far too narrow stops at 30 columns", 40, 9999, true, false, 30, 24},
        {"too low: the vertical bar takes columns, so the horizontal one follows", 80 * kW,
         full_h - 1, true, true, 78, 23},
        {"wide enough for 80 columns beside the vertical bar", 80 * kW + kVb, 10 * kH + kT + kS,
         false, true, 80, 10},
        {"tiny: both floors", 10, 10, true, true, 30, 5},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.why);
        const LayoutResult r = layout_compute(input(c.cx, c.cy));
        EXPECT_EQ(r.hbar, c.hbar);
        EXPECT_EQ(r.vbar, c.vbar);
        EXPECT_EQ(r.cols, c.cols);
        EXPECT_EQ(r.rows, c.rows);
    }
}

TEST(Layout, ChildRectanglesStackToolbarTerminalBarStatus) {
    // The width is meant for 50 columns, but the vertical bar leaves 385 pixels, which is 48 whole
    // cells. The height allows for the horizontal bar and so keeps its 10 rows.
    const LayoutResult r = layout_compute(input(50 * kW, 10 * kH + kT + kS + kHb));
    // Fatal checks, because the sums below count both bars in.
    ASSERT_TRUE(r.hbar);
    ASSERT_TRUE(r.vbar);
    // Taken from the result and not from the input: 48 * 8 = 384. The client width then comes to
    // 384 + 15 = 399, one pixel less than was asked for.
    const int W = r.cols * kW, H = r.rows * kH;
    EXPECT_EQ(r.toolbar.y, 0);
    EXPECT_EQ(r.toolbar.height, kT);
    EXPECT_EQ(r.toolbar.width, W + kVb);
    EXPECT_EQ(r.terminal.x, 0);
    EXPECT_EQ(r.terminal.y, kT);
    EXPECT_EQ(r.terminal.width, W);
    EXPECT_EQ(r.terminal.height, H);
    EXPECT_EQ(r.hbar_rect.y, kT + H);
    EXPECT_EQ(r.hbar_rect.width, W);
    EXPECT_EQ(r.hbar_rect.height, kHb);
    EXPECT_EQ(r.vbar_rect.x, W);
    EXPECT_EQ(r.vbar_rect.y, kT);
    EXPECT_EQ(r.vbar_rect.height, H + kHb);  // reaches down beside the horizontal bar
    EXPECT_EQ(r.status.y, kT + H + kHb);
    EXPECT_EQ(r.status.width, W + kVb);
    EXPECT_EQ(r.client_width, W + kVb);
    EXPECT_EQ(r.client_height, kT + H + kHb + kS);
}

TEST(Layout, HiddenBarsGiveTheirSpaceToTheTerminal) {
    LayoutInput in = input(9999, 9999);
    // A height of zero is how a hidden toolbar or status line is passed in; the terminal then
    // starts at 0 and the client is just 24 * 16 = 384 high.
    in.toolbar_height = 0;
    in.status_height = 0;
    const LayoutResult r = layout_compute(in);
    EXPECT_EQ(r.terminal.y, 0);
    EXPECT_EQ(r.client_height, 24 * kH);
    EXPECT_EQ(r.status.height, 0);
}

// The frame is snapped to the result and then reports that size back: laying out again at the
// snapped size must change nothing, or the window would creep or lose its scroll position.
TEST(Layout, SnappedSizeIsAFixedPointForEverySize) {
    // Every width is tried, since a single pixel can decide on a column or a bar; heights go in
    // steps of 7 to limit the work. Both ranges end 10 pixels beyond the largest snapped size.
    for (int cx = 0; cx <= 80 * kW + kVb + 10; cx += 1) {
        for (int cy = 0; cy <= kT + 24 * kH + kHb + kS + 10; cy += 7) {
            LayoutInput in = input(cx, cy);
            // Far outside the grid, so the origin has to be pulled back to the last position that
            // still fills the view: with 10 rows visible, row 14.
            in.origin_row = 99;
            in.origin_column = 99;
            const LayoutResult a = layout_compute(in);
            ASSERT_LE(a.cols, 80);
            ASSERT_LE(a.rows, 24);
            // A bar is shown exactly when cells are hidden. The ASSERT forms stop at the first bad
            // size instead of reporting thousands.
            ASSERT_EQ(a.hbar, a.cols < 80) << cx << "x" << cy;
            ASSERT_EQ(a.vbar, a.rows < 24) << cx << "x" << cy;
            ASSERT_GE(a.cols, a.hbar ? 30 : 80);
            ASSERT_GE(a.rows, a.vbar ? 5 : 24);
            ASSERT_EQ(a.origin_row, 24 - a.rows);
            ASSERT_EQ(a.origin_column, 80 - a.cols);
            // Feeds the snapped size and the corrected origin back in. For example 400 x 229 snaps
            // to 399 x 229, and (399 - 15) / 8 is again 48 columns.
            in.cx = a.client_width;
            in.cy = a.client_height;
            in.origin_row = a.origin_row;
            in.origin_column = a.origin_column;
            const LayoutResult b = layout_compute(in);
            ASSERT_EQ(b.cols, a.cols) << cx << "x" << cy;
            ASSERT_EQ(b.rows, a.rows) << cx << "x" << cy;
            ASSERT_EQ(b.client_width, a.client_width);
            ASSERT_EQ(b.client_height, a.client_height);
            ASSERT_EQ(b.origin_row, a.origin_row);
            ASSERT_EQ(b.origin_column, a.origin_column) << cx << "x" << cy;
        }
    }
}

TEST(Layout, OriginKeptWhileScrollingIsPossibleAndZeroWithoutBar) {
    // 40 columns visible and room for all rows, so only the horizontal bar appears. Column 7 lies
    // within the possible 0 to 40 and is kept.
    LayoutInput in = input(40 * kW, 9999);
    in.origin_column = 7;
    in.origin_row = 3;
    LayoutResult r = layout_compute(in);
    EXPECT_EQ(r.origin_column, 7);
    EXPECT_EQ(r.origin_row, 0);  // all rows visible: no vertical bar

    in.cx = 9999;  // wide again: the horizontal bar goes and the view starts at column 0
    // The input still holds origin column 7, so the zero below comes from the layout and not from
    // the caller.
    r = layout_compute(in);
    EXPECT_FALSE(r.hbar);
    EXPECT_EQ(r.origin_column, 0);
}

TEST(Layout, TrackingLimitsFollowCellSizeAndBars) {
    // The client size is left at zero; the limits must come from the cell, bar and grid sizes
    // alone.
    LayoutInput in = input(0, 0);
    LayoutLimits l = layout_limits(in);
    // The minimum counts no scroll bars, though a window at the floors shows both. It is a lower
    // bound that no snapped size falls below: the narrowest is 240 + 15 = 255 against 240 here.
    EXPECT_EQ(l.min_width, 30 * kW);
    EXPECT_EQ(l.min_height, 5 * kH + kT + kS);
    EXPECT_EQ(l.max_width, 80 * kW + kVb);
    EXPECT_EQ(l.max_height, 24 * kH + kHb + kT + kS);
    // Every snapped size lies within the limits, so snapping is never held up by them.
    for (int cx = 0; cx < 700; cx += 3) {
        for (int cy = 0; cy < 500; cy += 5) {
            const LayoutResult r = layout_compute(input(cx, cy));
            ASSERT_GE(r.client_width, l.min_width);
            ASSERT_LE(r.client_width, l.max_width);
            ASSERT_GE(r.client_height, l.min_height);
            ASSERT_LE(r.client_height, l.max_height);
        }
    }
    // Changes one width and one height to show that each limit is worked out from the current
    // input: 30 * 10 = 300, and 384 + 15 + 24 = 423 without the toolbar.
    in.cell_width = 10;
    in.toolbar_height = 0;
    l = layout_limits(in);
    EXPECT_EQ(l.min_width, 300);
    EXPECT_EQ(l.max_height, 24 * kH + kHb + kS);
}

// The reference rectangle comes first, then the size of the window to be centred, then the
// expected corner.
struct CenterCase {
    const char* why;
    int rx, ry, rw, rh, w, h;
    bool descendant;
    int x, y;
};

// The corner is the reference position plus half the difference in size: 50 + (400 - 200) / 2 =
// 150. A descendant leaves out the position and gets 100. Where the window is the larger one the
// result would be negative, as in (100 - 200) / 2, and it stays at the reference's edge instead.
TEST(Layout, CenterWindow) {
    const CenterCase cases[] = {
        {"smaller window on the desktop", 0, 0, 800, 600, 200, 100, false, 300, 250},
        {"offset reference adds its position", 50, 40, 400, 300, 200, 100, false, 150, 140},
        {"descendant stays in the reference's coordinates", 50, 40, 400, 300, 200, 100, true, 100,
         100},
        {"wider window meets the left edge", 10, 20, 100, 300, 200, 100, false, 10, 120},
        {"taller window meets the top edge", 10, 20, 400, 50, 200, 100, false, 110, 20},
        {"same size", 0, 0, 200, 100, 200, 100, false, 0, 0},
    };
    for (const CenterCase& c : cases) {
        SCOPED_TRACE(c.why);
        // No row expects -1, so an output that was never written shows up as a failure.
        int x = -1, y = -1;
        center_position(c.rx, c.ry, c.rw, c.rh, c.w, c.h, c.descendant, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

}  // namespace

namespace {

// A grid that follows the window takes the client's whole cells, keeps the client's size, has
// no bars, and is held between one cell and the largest grid.
TEST(Layout, FollowingGridTakesTheClientsCells) {
    struct Case {
        const char* why;
        int cx, cy;
        int cols, rows;
    };
    // 30 + 24 = 54 pixels of the client height that never hold cells.
    const int chrome = kT + kS;
    // Part cells are dropped: 132 * 8 + 5 still gives 132 columns. The floors of 30 columns and 5
    // rows do not hold here, as the 3 by 2 row shows.
    const Case cases[] = {
        {"the classic size", 80 * kW, 24 * kH + chrome, 80, 24},
        {"wider and taller, with a part cell left over", 132 * kW + 5, 50 * kH + chrome + 9, 132,
         50},
        {"far smaller than the snapped floor", 3 * kW, 2 * kH + chrome, 3, 2},
        {"no room at all still holds one cell", 1, 1, 1, 1},
        {"larger than the largest grid", 99999, 99999, kMaxColumns, kMaxRows},
    };
    for (const Case& c : cases) {
        LayoutInput in = input(c.cx, c.cy);
        in.follow = true;
        // Set to non-zero values so that the check for a zero origin proves the layout cleared
        // them.
        in.origin_row = 5;
        in.origin_column = 7;
        const LayoutResult r = layout_compute(in);
        EXPECT_EQ(r.cols, c.cols) << c.why;
        EXPECT_EQ(r.rows, c.rows) << c.why;
        EXPECT_FALSE(r.hbar || r.vbar) << c.why;
        EXPECT_EQ(r.origin_row + r.origin_column, 0) << c.why;
        // Unlike the snapped layout, the width is not cut to whole cells: 1061 pixels stay 1061
        // although 132 columns cover only 1056.
        EXPECT_EQ(r.client_width, std::max(c.cx, 0)) << c.why << ": the client keeps its width";
        // Below this height the toolbar and status line alone do not fit, so the 1 x 1 case is
        // checked for its cells and width only.
        if (c.cy >= chrome) {
            EXPECT_EQ(r.client_height, c.cy) << c.why << ": and its height";
            // The terminal takes the leftover pixels too, 809 for 50 rows of 16, which keeps the
            // status line at the client's bottom edge.
            EXPECT_EQ(r.terminal.height, c.cy - chrome) << c.why;
            EXPECT_EQ(r.status.y, c.cy - kS) << c.why;
        }
    }
    LayoutInput in = input(800, 600);
    in.follow = true;
    const LayoutLimits l = layout_limits(in);
    // No bar width is added, in contrast to the limits of the fixed grid, because a following grid
    // shows no bars.
    EXPECT_EQ(l.max_width, kMaxColumns * kW) << "a frame may grow to the largest grid";
    EXPECT_EQ(l.max_height, kMaxRows * kH + chrome);
}

}  // namespace
