// The grid at run time and the scrollback: resizing keeps content and cursor, the interpreter
// works on any grid, lines that leave the whole screen are kept up to the profile's number,
// the view moves through them, marks read them, and a long flood stays within the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile.h"
#include "screen/emulation.h"
#include "screen/mark.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "screen/scrollback.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

void push(const std::string& s) {
    term_puts(s.data(), static_cast<int>(s.size()));
}

// A view line's text (screen row n >= 0, scrollback line -n), trailing blanks removed.
std::string line_text(int n) {
    int width = 0;
    const Cell* c = screen_view_line(n, &width);
    std::string s;
    for (int i = 0; c && i < width; i++) s += static_cast<char>(c[i].ch);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

class Grid : public ::testing::Test {
   protected:
    void SetUp() override { core_reset(2); }
};

// Rows "r0".."r23" on the 24 x 80 screen, the cursor left at (row, col).
void label_rows(int row, int col) {
    for (int r = 0; r < 24; r++) {
        const std::string t = "r" + std::to_string(r);
        screen_put_text(r, 0, reinterpret_cast<const uint8_t*>(t.data()),
                        static_cast<int>(t.size()));
    }
    screen_set_cursor(row, col);
}

TEST_F(Grid, ResizeKeepsContentAndCursor) {
    struct Case {
        const char* why;
        int rows, columns;           // the new grid
        int cursor_row, cursor_col;  // before
        const char* top;             // screen row 0 afterwards
        int kept;                    // lines in the scrollback afterwards
        int want_row, want_col;      // the cursor afterwards
    };
    const Case cases[] = {
        {"taller: new rows at the bottom, nothing moves", 40, 100, 23, 5, "r0", 0, 23, 5},
        {"shorter with the cursor at the top: the bottom rows go", 10, 80, 3, 7, "r0", 0, 3, 7},
        {"shorter with the cursor at the bottom: top rows go to the scrollback", 10, 80, 23, 2,
         "r14", 14, 9, 2},
        {"narrower: the cursor is held in the last column", 24, 40, 5, 70, "r0", 0, 5, 39},
        {"one cell", 1, 1, 23, 79, "r", 23, 0, 0},
        {"beyond the largest grid: held at it", 9999, 9999, 0, 0, "r0", 0, 0, 0},
    };
    for (const Case& c : cases) {
        core_reset(2);
        label_rows(c.cursor_row, c.cursor_col);
        EXPECT_EQ(screen_set_grid(c.rows, c.columns), 1) << c.why;
        EXPECT_EQ(screen.rows, std::min(c.rows, kMaxRows)) << c.why;
        EXPECT_EQ(screen.columns, std::min(c.columns, kMaxColumns)) << c.why;
        EXPECT_EQ(line_text(0), c.top) << c.why;
        EXPECT_EQ(scrollback.count, c.kept) << c.why;
        EXPECT_EQ(screen.cursor_row, c.want_row) << c.why;
        EXPECT_EQ(screen.cursor_col, c.want_col) << c.why;
        if (c.kept > 0) {
            EXPECT_EQ(line_text(-1), "r" + std::to_string(c.kept - 1)) << c.why;
        }
        // Everything new is blank, and the last cell is reachable.
        if (c.rows > 24) {
            EXPECT_EQ(screen_cell(screen.rows - 1, screen.columns - 1).ch, ' ') << c.why;
        }
    }
    EXPECT_EQ(screen_set_grid(screen.rows, screen.columns), 0) << "the same size changes nothing";
}

// A window made smaller and then larger again shows what it showed: the rows gained take back
// the scrollback's newest lines above the content, also once the ring has wrapped; the host's
// alternate screen (no scrollback) neither gives lines to it nor takes them.
TEST_F(Grid, RowsGainedTakeBackTheNewestScrollbackLines) {
    struct Case {
        const char* why;
        int capacity;          // the scrollback's lines
        bool with_scrollback;  // the main screen is shown
        int back_rows;         // the grid grown back to this
        const char* top;       // screen row 0 afterwards
        int want_row;          // the cursor's row ("r23") afterwards
    };
    const Case cases[] = {
        {"shrunk and grown back: the same screen", 10000, true, 24, "r0", 23},
        {"the ring wrapped: the five it kept", 5, true, 24, "r9", 14},
        {"grown beyond: as many as held, blank rows below", 10000, true, 30, "r0", 23},
        {"alternate screen: dropped, none come back", 10000, false, 24, "r14", 9},
    };
    for (const Case& c : cases) {
        core_reset(2);
        scrollback_set_capacity(c.capacity);
        label_rows(23, 2);
        ASSERT_EQ(screen_set_grid(10, 80, c.with_scrollback), 1) << c.why;
        ASSERT_EQ(line_text(0), "r14") << c.why;
        ASSERT_EQ(screen_set_grid(c.back_rows, 80, c.with_scrollback), 1) << c.why;
        EXPECT_EQ(line_text(0), c.top) << c.why;
        EXPECT_EQ(screen.cursor_row, c.want_row) << c.why;
        EXPECT_EQ(line_text(screen.cursor_row), "r23") << c.why;
        EXPECT_EQ(screen.cursor_col, 2) << c.why;
        EXPECT_EQ(scrollback.count, 0) << c.why;
        for (int r = c.want_row + 1; r < screen.rows; r++) EXPECT_EQ(line_text(r), "") << c.why;
        // The ring takes lines again: a line feed at the bottom keeps the top row.
        push("\x1b[" + std::to_string(screen.rows) + ";1H\n");
        EXPECT_EQ(scrollback.count, 1) << c.why;
        EXPECT_EQ(line_text(-1), c.top) << c.why;
    }
}

TEST_F(Grid, InterpreterUsesTheWholeGrid) {
    screen_set_grid(50, 132);
    emu_grid_changed();
    struct Case {
        const char* why;
        const char* text;
        int row, col;
    };
    const Case cases[] = {
        {"cursor position at the far corner", "\x1b[50;132H", 49, 131},
        {"cursor position beyond it is refused", "\x1b[1;1H\x1b[51;133H", 0, 0},
        {"cursor down stops at the last row", "\x1b[1;1H\x1b[99B", 49, 0},
        {"cursor right stops at the last column", "\x1b[1;1H\x1b[999C", 0, 131},
        {"a tab near the edge stops in the last column", "\x1b[1;129H\t", 0, 131},
        {"text wraps at column 132", "\x1b[3;131Habc", 3, 1},
    };
    for (const Case& c : cases) {
        push(c.text);
        EXPECT_EQ(screen.cursor_row, c.row) << c.why;
        EXPECT_EQ(screen.cursor_col, c.col) << c.why;
    }
    // A line feed on the last row scrolls the whole 50 rows and keeps the top one.
    push("\x1b[1;1Htop\x1b[50;1H\n");
    EXPECT_EQ(line_text(-1), "top");
    EXPECT_EQ(screen.cursor_row, 49);
    // A scroll region set before a resize does not outlive it.
    push("\x1b[5;10r");
    screen_set_grid(30, 90);
    emu_grid_changed();
    EXPECT_EQ(emu.top, 0);
    EXPECT_EQ(emu.bottom, 29);
}

TEST_F(Grid, LinesLeavingTheWholeScreenAreKept) {
    struct Case {
        const char* why;
        const char* text;
        int kept;
    };
    const Case cases[] = {
        {"line feeds at the bottom", "\x1b[24;1Ha\nb\nc\n", 3},
        {"index at the bottom",
         "\x1b[24;1H\x1b"
         "D\x1b"
         "D",
         2},
        {"a scroll region leaves nothing", "\x1b[5;10r\x1b[10;1H\n\n\n", 0},
        {"clearing the screen leaves nothing", "\x1b[2J", 0},
        {"delete line leaves nothing", "\x1b[1;1H\x1b[M", 0},
    };
    for (const Case& c : cases) {
        core_reset(2);
        push(c.text);
        EXPECT_EQ(scrollback.count, c.kept) << c.why;
    }
    core_reset(3);  // TTY: the screen's own write operation
    push(std::string(30, '\n'));
    EXPECT_EQ(scrollback.count, 30 - 23);
}

TEST_F(Grid, ViewMovesThroughTheScrollbackAndOutputReturnsIt) {
    for (int i = 0; i < 40; i++) push("line" + std::to_string(i) + "\r\n");
    // Lines 0..16 left the screen (the cursor is on the empty row 23).
    ASSERT_EQ(scrollback.count, 17);
    EXPECT_EQ(line_text(-17), "line0");
    EXPECT_EQ(line_text(0), "line17");
    EXPECT_EQ(screen_scroll_back(5), 5);
    EXPECT_EQ(screen_scroll_back(100), 17) << "held at the oldest line";
    EXPECT_EQ(screen_scroll_back(-3), 14);
    EXPECT_EQ(screen_scroll_back(-100), 0) << "held at the screen";
    screen_scroll_back(10);
    screen_take_dirty_rows();
    push("x");
    EXPECT_EQ(screen.view_back, 0) << "new output shows the screen again";
    EXPECT_TRUE(screen_take_dirty_rows().any());
}

TEST_F(Grid, MarksReadTheScrollback) {
    for (int i = 0; i < 30; i++) push("line" + std::to_string(i) + "\r\n");
    screen_scroll_back(3);  // the window's top row is scrollback line -3: "line4"
    Mark m;
    m.kind = kMarkStream;
    m.start_row = 0;
    m.start_col = 0;
    m.end_row = 3;
    m.end_col = 6;
    const std::string text = mark_clip_text(mark_screen_rows(m));
    EXPECT_EQ(text, "line4\nline5\nline6\nline7");
}

// Under XTERM the marked text comes from the cells' code points: wide characters once, their
// combining marks with them.
TEST_F(Grid, XtermMarksGiveTheCodePoints) {
    settings.emulation = 4;
    emu_reset();
    push("\x1b[H\x1b[2Jcaf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 e\xCC\x81\r\nnext");
    Mark m;
    m.kind = kMarkStream;
    m.start_row = 0;
    m.start_col = 0;
    m.end_row = 1;
    m.end_col = 4;
    const std::string text = mark_clip_text(mark_screen_rows(m), true);
    EXPECT_EQ(text, "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 e\xCC\x81\nnext");
}

// Under XTERM lines that scroll off the main screen go into the scrollback; those of the
// alternate screen and of a region do not.
TEST_F(Grid, XtermKeepsTheMainScreensLines) {
    settings.emulation = 4;
    emu_reset();
    const int before = screen_view_back_limit();
    for (int i = 0; i < 30; i++) push("main" + std::to_string(i) + "\r\n");
    const int main_lines = screen_view_back_limit() - before;
    EXPECT_GT(main_lines, 0);
    push("\x1b[?1049h");
    for (int i = 0; i < 30; i++) push("alt" + std::to_string(i) + "\r\n");
    push("\x1b[?1049l\x1b[2;10r\x1b[10;1H");
    for (int i = 0; i < 30; i++) push("region\r\n");
    EXPECT_EQ(screen_view_back_limit() - before, main_lines);
}

TEST_F(Grid, CapacityComesFromTheProfile) {
    TempDir dir;
    profile_set_path((dir.path() + "/profile.ini").c_str());
    struct Case {
        const char* why;
        const char* stored;  // nullptr: no entry
        int lines;
    };
    const Case cases[] = {
        {"no entry: the default", nullptr, kScrollbackDefaultLines},
        {"a number", "250", 250},
        {"none at all", "0", 0},
        {"more than the largest: held at it", "99999999", kScrollbackMaxLines},
        {"below zero: none", "-5", 0},
        {"not a number: the default", "lots", kScrollbackDefaultLines},
    };
    for (const Case& c : cases) {
        profile_delete(kScrollbackProfileApp, kScrollbackProfileKey);
        if (c.stored)
            profile_write(kScrollbackProfileApp, kScrollbackProfileKey, c.stored,
                          std::string(c.stored).size());
        EXPECT_EQ(scrollback_profile_lines(), c.lines) << c.why;
    }
    // screen_open takes it.
    profile_write(kScrollbackProfileApp, kScrollbackProfileKey, "7", 1);
    screen_open();
    push(std::string(50, '\n'));
    EXPECT_EQ(scrollback.count, 7);
}

TEST_F(Grid, SmallerCapacityKeepsTheNewestLines) {
    scrollback_set_capacity(10);
    for (int i = 0; i < 40; i++) push("n" + std::to_string(i) + "\r\n");
    ASSERT_EQ(scrollback.count, 10);
    EXPECT_EQ(line_text(-1), "n16");
    EXPECT_EQ(line_text(-10), "n7");
    scrollback_set_capacity(4);
    EXPECT_EQ(scrollback.count, 4);
    EXPECT_EQ(line_text(-1), "n16");
    EXPECT_EQ(line_text(-4), "n13");
    scrollback_set_capacity(8);  // room again: new lines fill it
    push("a\r\nb\r\n");
    EXPECT_EQ(scrollback.count, 6);
    EXPECT_EQ(line_text(-6), "n13");
}

// A long flood of full-width lines through the widest grid: the scrollback never holds more
// than its lines at the widest width, and ends with the newest lines in order.
TEST_F(Grid, FloodKeepsMemoryWithinTheBound) {
    constexpr int kLines = 2000;
    scrollback_set_capacity(kLines);
    screen_set_grid(60, kMaxColumns);
    emu_grid_changed();
    std::string chunk;
    for (int i = 0; i < 64; i++) chunk += std::string(kMaxColumns - 8, 'a' + i % 26) + "\r\n";
    const size_t bound = static_cast<size_t>(kLines) * kMaxColumns * sizeof(Cell);
    const size_t total = 64u << 20;  // 64 MiB; make bench runs the 1 GiB flood
    for (size_t sent = 0; sent < total; sent += chunk.size()) {
        push(chunk);
        ASSERT_LE(scrollback_bytes(), bound);
    }
    EXPECT_EQ(scrollback.count, kLines);
    EXPECT_GT(scrollback.taken, static_cast<uint64_t>(total / chunk.size() * 64 - 64));
    EXPECT_EQ(line_text(-1).size(), static_cast<size_t>(kMaxColumns - 8));
}

}  // namespace
