// The screen model and console output: write operation, attribute sequences, primitives, font
// and view scrolling, hex dump, line-end conversion, display rules, chunk display and echo.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "settings/font.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

// Bytes handed to the capture observer, in order. Line ends, backspaces and attribute sequences
// stay visible here, while the screen cells show just their effect, so the dump and echo tests
// compare this text.
std::string g_captured;
// The text comes with a length and is appended by it, so a zero byte or a missing terminator does
// no harm.
void on_capture(const char* t, int n) {
    g_captured.append(t, n);
}

// SetUp runs once for a TEST_F, so the loops over case tables call this themselves to give a row a
// blank screen, default settings and an empty capture. Emulation 3 is TTY; a test that needs other
// display rules passes another number.
void fresh(int emulation = 3) {
    core_reset(emulation);
    g_captured.clear();
    output_set_capture_observer(on_capture);
}

// Reads a row back as text without its trailing blanks. In a blank row find_last_not_of gives
// npos, and npos + 1 wraps to 0, so the result is the empty string. Blanks written at the end of a
// row therefore can't be seen through this helper; "| 58 " reads as "| 58".
std::string row_text(int r) {
    std::string s;
    for (int c = 0; c < kScreenColumns; c++) s += static_cast<char>(screen_cell(r, c).ch);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Passes the length explicitly; the -1 form of conputs, for nul-terminated text, has its own check
// further down.
void put(const std::string& s) {
    conputs(s.data(), static_cast<int>(s.size()));
}

// Returns copies of the recorded events of one kind, oldest first. Callers assert the size before
// they index, because element 0 of an empty vector is undefined.
std::vector<UiEvent> events(const char* kind) {
    std::vector<UiEvent> out;
    for (const auto& e : ui_script_events())
        if (e.kind == kind) out.push_back(e);
    return out;
}

class ScreenTest : public ::testing::Test {
   protected:
    void SetUp() override { fresh(); }
};

// ---- Write operation ----------------------------------------------------------------------

TEST_F(ScreenTest, WriteOperationControlsAndWrap) {
    // row and col are the cursor expected after the text, from a start at (0, 0). For "a\tb\tc"
    // the cursor goes 1, 8, 9, 16, 17. After 75 dots the next multiple of 8 would be 80, outside
    // the row, so TAB stops at 79; the x then fills that last cell and the cursor wraps to (1, 0).
    struct Case {
        const char* why;
        std::string text;
        std::string row0, row1;
        int row, col;
    } cases[] = {
        {"text advances the cursor", "abc", "abc", "", 0, 3},
        {"CR returns to column 0 and text overwrites", "abc\rX", "Xbc", "", 0, 1},
        {"LF moves down and keeps the column", "ab\ncd", "ab", "  cd", 1, 4},
        {"BS moves left without erasing", "abc\b\bX", "aXc", "", 0, 2},
        {"BS in column 0 stays", "\bA", "A", "", 0, 1},
        {"TAB goes to the next multiple of 8", "a\tb\tc", "a       b       c", "", 0, 17},
        {"TAB from column 8 goes to 16", std::string(8, '-') + "\tx", "--------        x", "", 0,
         17},
        {"TAB near the end stops in column 79", std::string(75, '.') + "\tx",
         std::string(75, '.') + "    x", "", 1, 0},
        {"a full row wraps to the next", std::string(85, 'w'), std::string(80, 'w'), "wwwww", 1, 5},
        {"glyph bytes are stored, not acted on", "\x01\x0e\x7f\xdb", "\x01\x0e\x7f\xdb", "", 0, 4},
    };
    // EXPECT lets the loop run on after a failure, and the why text tells which row it was.
    for (const auto& c : cases) {
        fresh();
        put(c.text);
        EXPECT_EQ(row_text(0), c.row0) << c.why;
        EXPECT_EQ(row_text(1), c.row1) << c.why;
        EXPECT_EQ(screen.cursor_row, c.row) << c.why;
        EXPECT_EQ(screen.cursor_col, c.col) << c.why;
    }
}

TEST_F(ScreenTest, WritingPastTheBottomScrollsTheWholeScreen) {
    // The cursor is set for each label instead of sending line ends, so that labelling row 23 does
    // not scroll.
    for (int r = 0; r < kScreenRows; r++) {
        screen_set_cursor(r, 0);
        put("line" + std::to_string(r));
    }
    // x and y fill columns 78 and 79 of the last row. The wrap then has no row to go to, so the
    // screen moves up by one: the old row 23 becomes row 22, and z lands in (23, 0). "line23" has
    // 6 characters, hence the 72 blanks before "xy".
    screen_set_cursor(23, 78);
    put("\x1b[44mxyz");
    EXPECT_EQ(row_text(0), "line1");
    EXPECT_EQ(row_text(22), "line23" + std::string(72, ' ') + "xy");
    EXPECT_EQ(row_text(23), "z");
    // Column 79 is checked because z sits in column 0 and would carry 0x17 whatever colours the
    // incoming row was filled with.
    EXPECT_EQ(screen_cell(23, 79).attr, 0x17) << "the new row is blank in the current colours";
    EXPECT_EQ(screen.cursor_row, 23);
    EXPECT_EQ(screen.cursor_col, 1);

    // CR takes the cursor to column 0 and changes no cell; LF makes the second scroll, so two
    // labels have now left the top.
    put("\r\n");
    EXPECT_EQ(row_text(0), "line2") << "LF on the last row scrolls too";
    EXPECT_EQ(row_text(22), "z");
}

TEST_F(ScreenTest, AttributeSequences) {
    // The attribute byte holds the text colour in bits 0-2, intensity in bit 3, the background in
    // bits 4-6 and blink in bit 7. ANSI and CGA number the colours with red and blue swapped, so
    // bits 0 and 2 change places: 31 is ANSI 1 and CGA 4, 36 is ANSI 6 and CGA 3. Reverse on 0x1C
    // swaps text 4 with background 1 and leaves bit 3 alone, which gives 0x49.
    struct Case {
        const char* why;
        uint8_t start;
        const char* seq;
        uint8_t attr;
    } cases[] = {
        {"ANSI red is CGA 4", 0x07, "\x1b[31m", 0x04},
        {"ANSI blue background is CGA 1", 0x07, "\x1b[44m", 0x17},
        {"ANSI cyan is CGA 3", 0x07, "\x1b[36m", 0x03},
        {"ANSI brown/yellow is CGA 6", 0x07, "\x1b[33m", 0x06},
        {"two parameters", 0x07, "\x1b[31;44m", 0x14},
        {"two sequences in a row", 0x07, "\x1b[44m\x1b[31m", 0x14},
        {"white on black is the start text", 0x46, "\x1b[37;40m", 0x07},
        {"reverse form the emulation sends", 0x07, "\x1b[47;30m", 0x70},
        {"bold sets intensity", 0x07, "\x1b[1m", 0x0F},
        {"blink sets bit 7", 0x07, "\x1b[5m", 0x87},
        {"0 restores the default", 0x9F, "\x1b[0m", 0x07},
        {"no parameter means 0", 0x9F, "\x1b[m", 0x07},
        {"reverse swaps the colours and keeps intensity", 0x1C, "\x1b[7m", 0x49},
        {"concealed text takes the background colour", 0x14, "\x1b[8m", 0x11},
        {"underline is not shown", 0x07, "\x1b[4m", 0x07},
        {"unknown renditions are ignored", 0x07, "\x1b[99;2;38m", 0x07},
        {"colour change keeps intensity", 0x0F, "\x1b[32m", 0x0A},
    };
    for (const auto& c : cases) {
        fresh();
        // The starting colours are stored directly, so a row depends on its own sequence and on no
        // other one.
        screen.attr = c.start;
        // The x shows that the sequence ended at its m, and that the new colours reach the next
        // cell written.
        put(std::string(c.seq) + "x");
        EXPECT_EQ(screen.attr, c.attr) << c.why;
        EXPECT_EQ(screen_cell(0, 0).ch, 'x') << c.why << ": the sequence takes no cells";
        EXPECT_EQ(screen_cell(0, 0).attr, c.attr) << c.why;
        EXPECT_EQ(screen.cursor_col, 1) << c.why;
    }
}

TEST_F(ScreenTest, AttributeSequenceSpansCalls) {
    // The cuts fall after ESC and inside the parameter, so the sequence state has to survive from
    // one conputs call to the next. Received data can be split at such places.
    put("\x1b");
    put("[3");
    put("1mX");
    EXPECT_EQ(row_text(0), "X");
    EXPECT_EQ(screen_cell(0, 0).attr, 0x04);
}

TEST_F(ScreenTest, OtherEscapeSequencesShowAsText) {
    // What turns out not to be an attribute sequence must appear in full, with its ESC and the
    // parameters read so far. In "\x1b[1\rQ" the ESC, [ and 1 take columns 0 to 2, then CR acts
    // and Q overwrites the ESC, which leaves "Q[1".
    struct Case {
        const char* why;
        std::string text, row0;
    } cases[] = {
        {"erase-screen is not interpreted", "ab\x1b[2Jc", "ab\x1b[2Jc"},
        {"ESC without [", "\x1bXy", "\x1bXy"},
        {"ESC ESC starts over", "\x1b\x1b[31mz", "\x1bz"},
        {"a control byte ends the parameters and acts", "\x1b[1\rQ", "Q[1"},
        {"overlong parameters are given up", "\x1b[" + std::string(40, '1') + "m",
         "\x1b[" + std::string(40, '1') + "m"},
    };
    for (const auto& c : cases) {
        fresh();
        put(c.text);
        EXPECT_EQ(row_text(0), c.row0) << c.why;
    }
    // Here the cell itself is read: the ESC is stored as character 0x1B, and the colours are
    // unchanged.
    fresh();
    put("\x1b[2Jz");
    EXPECT_EQ(screen_cell(0, 0).ch, 0x1B);
    EXPECT_EQ(screen_cell(0, 0).attr, 0x07);
}

TEST_F(ScreenTest, BelRingsTheErrorTone) {
    // BEL sounds without taking a cell, so a and b end up side by side.
    put("a\ab");
    ASSERT_EQ(events("tone").size(), 1u);
    EXPECT_EQ(events("tone")[0].id, 550);
    EXPECT_EQ(events("tone")[0].ms, 200);
    EXPECT_EQ(row_text(0), "ab");
}

TEST_F(ScreenTest, ConputsRefusesTextsAbove65535Bytes) {
    // One byte above the limit. The text is refused as a whole, not cut, and the refusal is
    // reported with a message and a tone.
    std::string text(65536, 'a');
    conputs(text.data(), static_cast<int>(text.size()));
    const auto info = events("info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].text, "Internal error: conputs too long");
    EXPECT_EQ(info[0].ms, 5000);
    ASSERT_EQ(events("tone").size(), 1u);
    EXPECT_EQ(events("tone")[0].id, 550);
    EXPECT_EQ(row_text(0), "") << "nothing of the text is written";

    fresh();
    // With one byte less the text is written. 65535 is 819 full rows of 80 and 15 more characters,
    // and after that much scrolling the last 15 stand in row 23.
    text.pop_back();
    conputs(text.data(), static_cast<int>(text.size()));
    EXPECT_TRUE(events("info").empty()) << "65535 bytes are fine";
    EXPECT_EQ(row_text(23), std::string(65535 % 80, 'a'));

    fresh();
    // A length of -1 makes conputs take the text up to its terminator.
    conputs("nul-terminated", -1);
    EXPECT_EQ(row_text(0), "nul-terminated");
}

// ---- Primitives ---------------------------------------------------------------------------

TEST_F(ScreenTest, RequestsOutsideTheScreenAreRefused) {
    // Text on the screen makes cells moved by a refused scroll show up in the comparison.
    put("some text\r\nmore");
    Cell buf[4] = {};
    const Cell x{'x', 0x4F, 0, 0};
    // Each row breaks one bound. Rows run from 0 to 23 and columns from 0 to 79, so 24 and 80 are
    // the first values outside.
    struct Case {
        const char* why;
        std::function<int()> call;
    } cases[] = {
        {"read below the last row", [&] { return screen_read_cells(24, 0, buf, 1); }},
        {"read right of the last column", [&] { return screen_read_cells(0, 80, buf, 1); }},
        {"read a negative count", [&] { return screen_read_cells(0, 0, buf, -1); }},
        {"write at a negative row", [&] { return screen_write_cells(-1, 0, &x, 1); }},
        {"write right of the last column", [&] { return screen_write_cells(3, 80, &x, 1); }},
        {"fill below the screen", [&] { return screen_fill(24, 79, x, 5); }},
        {"fill at a negative column", [&] { return screen_fill(0, -1, x, 5); }},
        {"scroll a rectangle reaching row 24",
         [&] { return screen_scroll(kScrollUp, 0, 0, 24, 79, 1, x); }},
        {"scroll a rectangle reaching column 80",
         [&] { return screen_scroll(kScrollLeft, 0, 0, 23, 80, 1, x); }},
        {"scroll a rectangle upside down",
         [&] { return screen_scroll(kScrollDown, 5, 0, 4, 79, 1, x); }},
        {"scroll by a negative count",
         [&] { return screen_scroll(kScrollUp, 0, 0, 23, 79, -1, x); }},
        {"scroll in no known direction", [&] { return screen_scroll(9, 0, 0, 23, 79, 1, x); }},
        {"cursor below the screen", [&] { return screen_set_cursor(24, 0); }},
        {"cursor right of the screen", [&] { return screen_set_cursor(0, 80); }},
        {"cursor at a negative row", [&] { return screen_set_cursor(-1, 5); }},
    };
    // A copy of the whole screen is the baseline for every row of the table, since a refused call
    // may change neither a cell nor the cursor.
    Screen before = screen;
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.why;
        EXPECT_EQ(std::memcmp(screen.cells, before.cells, sizeof screen.cells), 0) << c.why;
        EXPECT_EQ(screen.cursor_row, before.cursor_row) << c.why;
        EXPECT_EQ(screen.cursor_col, before.cursor_col) << c.why;
    }
}

TEST_F(ScreenTest, CellCountsRunOntoFollowingRowsAndStopAtTheEnd) {
    // A cell starts with its character and its attribute; the two zeros fill its remaining fields.
    const Cell x{'x', 0x1E, 0, 0};
    // Four cells from (0, 78) are columns 78 and 79 of row 0 and columns 0 and 1 of row 1. The
    // call returns the number of cells written.
    EXPECT_EQ(screen_fill(0, 78, x, 4), 4);
    EXPECT_EQ(row_text(0), std::string(78, ' ') + "xx");
    EXPECT_EQ(row_text(1), "xx");

    // From (23, 77) there are three cells left, so 3 of the 10 are written and counted, and
    // nothing wraps to the top.
    EXPECT_EQ(screen_fill(23, 77, x, 10), 3) << "clipped at the last cell";
    EXPECT_EQ(row_text(23), std::string(77, ' ') + "xxx");

    // The read starts one cell before the first fill, so it returns a blank and then the four x
    // across the row end.
    Cell out[5];
    EXPECT_EQ(screen_read_cells(0, 77, out, 5), 5);
    EXPECT_EQ(out[0].ch, ' ');
    EXPECT_EQ(out[1].ch, 'x');
    EXPECT_EQ(out[1].attr, 0x1E);
    EXPECT_EQ(out[4].ch, 'x') << "(1, 1)";

    // Different attributes for the three letters show whether characters and colours stay together
    // when the run crosses into row 6.
    const Cell word[3] = {{'a', 1, 0, 0}, {'b', 2, 0, 0}, {'c', 3, 0, 0}};
    EXPECT_EQ(screen_write_cells(5, 79, word, 3), 3);
    EXPECT_EQ(screen_cell(5, 79).ch, 'a');
    EXPECT_EQ(row_text(6), "bc");
    EXPECT_EQ(screen_cell(6, 1).attr, 3);
}

TEST_F(ScreenTest, ScrollRectangles) {
    // The letter tells which row a text came from and the digits tell the column, so vertical and
    // horizontal moves can both be read from one row of text.
    auto label = [] {
        for (int r = 0; r < kScreenRows; r++) {
            screen_set_cursor(r, 0);
            put(std::string(1, static_cast<char>('A' + r)) + "0123456789");
        }
    };
    const Cell f{'.', 0x20, 0, 0};
    // row is the row to examine after the scroll. In "A0123456789" columns 2-5 hold "1234": left
    // by 1 makes them "234." and right by 2 makes them "..12". A count of 9 in a rectangle two
    // rows high moves nothing in, so its four columns are filled and "E012" becomes "....".
    struct Case {
        const char* why;
        int dir, top, left, bottom, right, n;
        int row;
        std::string expected;
    } cases[] = {
        {"up: row 2 of the rectangle takes row 4", kScrollUp, 2, 0, 6, 79, 2, 2, "E0123456789"},
        {"up: the rows that come in are filled", kScrollUp, 2, 0, 6, 79, 2, 6,
         std::string(80, '.')},
        {"up: rows outside stay", kScrollUp, 2, 0, 6, 79, 2, 7, "H0123456789"},
        {"down by one", kScrollDown, 0, 0, 23, 79, 1, 1, "A0123456789"},
        {"down fills the top row", kScrollDown, 0, 0, 23, 79, 1, 0, std::string(80, '.')},
        {"left inside columns 2-5", kScrollLeft, 0, 2, 0, 5, 1, 0, "A0234.56789"},
        {"right inside columns 2-5", kScrollRight, 0, 2, 0, 5, 2, 0, "A0..1256789"},
        {"a count above the height clears the rectangle", kScrollUp, 3, 0, 4, 3, 9, 4,
         "....3456789"},
        {"a count of 0 changes nothing", kScrollUp, 0, 0, 23, 79, 0, 0, "A0123456789"},
    };
    for (const auto& c : cases) {
        fresh();
        label();
        EXPECT_EQ(screen_scroll(c.dir, c.top, c.left, c.bottom, c.right, c.n, f), 0) << c.why;
        EXPECT_EQ(row_text(c.row), c.expected) << c.why;
    }
}

// ---- Opening, font, view ------------------------------------------------------------------

int g_layouts = 0;
// Stands for the window's frame layout. The count is global, so a test sets it to 0 before it
// relies on it.
void count_layout() {
    g_layouts++;
}
// The size comes in and goes out through the pointers. The width alone decides here, and the
// height asked for is overwritten: 7 x 13 becomes 8 x 14.
void nearest_font(int32_t* w, int32_t* h) {
    // The display has only 8 x 14 and 10 x 20.
    if (*w <= 9) {
        *w = 8;
        *h = 14;
    } else {
        *w = 10;
        *h = 20;
    }
}

// The window repaints only the rows the screen reports changed, so every way a cell can
// change must report its rows, and nothing else may.
TEST_F(ScreenTest, EveryCellChangeReportsItsRows) {
    // Builds the expected mask with bit r for row r; rows 3 and 4 give 0x18.
    const auto rows = [](std::initializer_list<int> list) {
        uint32_t m = 0;
        for (int r : list) m |= 1u << r;
        return m;
    };
    // Bits 0 to 23, one for each row.
    const uint32_t all = (1u << kScreenRows) - 1;
    const Cell x{'x', 0x1F, 0, 0};
    // The cases share one screen and are not reset in between, so each sets the cursor it needs.
    // The fill of 100 cells from (2, 70) takes 10 in row 2, 80 in row 3 and 10 in row 4. A scroll
    // reports its rows even when the rectangle covers part of their columns. Moving the view
    // changes no cell but still needs the whole window painted.
    struct Case {
        const char* why;
        std::function<void()> change;
        uint32_t expected;
    };
    const Case cases[] = {
        {"text in one row", [] { screen_set_cursor(3, 10), put("ab"); }, rows({3})},
        {"text wrapping into the next row", [] { screen_set_cursor(3, 78), put("abcd"); },
         rows({3, 4})},
        {"a line feed on the last row scrolls everything",
         [] { screen_set_cursor(23, 0), put("\n"); }, all},
        {"cursor moves and controls change no cell",
         [] { screen_set_cursor(7, 7), put("\r\b\t\x1b[31m"), screen_set_cursor(9, 0); }, 0},
        {"a fill running on into the next rows", [&] { screen_fill(2, 70, x, 100); },
         rows({2, 3, 4})},
        {"cells written at the end of a row", [&] { screen_write_cells(5, 79, &x, 1); }, rows({5})},
        {"a rectangle scrolled up", [&] { screen_scroll(kScrollUp, 6, 0, 9, 40, 1, x); },
         rows({6, 7, 8, 9})},
        {"a row scrolled left", [&] { screen_scroll(kScrollLeft, 11, 3, 11, 79, 2, x); },
         rows({11})},
        {"a rectangle scrolled down: the rows that moved and the one that came in",
         [&] { screen_scroll(kScrollDown, 12, 0, 15, 79, 1, x); }, rows({12, 13, 14, 15})},
        {"rows scrolled right", [&] { screen_scroll(kScrollRight, 16, 5, 17, 79, 1, x); },
         rows({16, 17})},
        {"a refused request", [&] { screen_fill(24, 0, x, 5); }, 0},
        {"the view moved", [] { scroll_view(kViewVertical, kLineDown, 0, 10); }, all},
    };
    for (const Case& c : cases) {
        // Drops the rows reported by the case before, so that the next take holds those of this
        // change.
        screen_take_dirty_rows();
        c.change();
        EXPECT_EQ(screen_take_dirty_rows().to_ullong(), c.expected) << c.why;
        EXPECT_TRUE(screen_take_dirty_rows().none()) << c.why << ": taking the rows clears them";
    }
}

TEST_F(ScreenTest, OpenBlanksTheScreenInWhiteOnBlack) {
    // Text, colours and view origin are all moved away from their start values first, so the
    // checks show which of them opening resets and which it keeps.
    put("old text");
    screen.attr = 0x46;
    screen.origin_row = 3;
    g_layouts = 0;
    // The entries are, in order, the font service, the frame layout, the count of visible rows or
    // columns and the view change. A null entry means the window does not offer that service.
    const ScreenWindow window = {nullptr, count_layout, nullptr, nullptr};
    screen_install_window(&window);
    screen_open();
    EXPECT_EQ(screen.rows, 24);
    EXPECT_EQ(screen.columns, 80);
    for (int i = 0; i < kScreenCells; i++) {
        // ASSERT ends the test at the first wrong cell; 1920 cells could otherwise fail one by
        // one.
        ASSERT_EQ(screen.cells[i].ch, ' ') << i;
        ASSERT_EQ(screen.cells[i].attr, 0x07) << i;
    }
    EXPECT_EQ(screen.attr, 0x07);
    EXPECT_EQ(screen.cursor_row, 0);
    EXPECT_EQ(screen.cursor_col, 0);
    EXPECT_EQ(screen.origin_row, 3) << "the view origin is kept";
    EXPECT_EQ(screen.font_width, 8);
    EXPECT_EQ(screen.font_height, 16);
    EXPECT_EQ(g_layouts, 1);
}

TEST_F(ScreenTest, FontSizeTheDisplayLacksBecomesTheNearestOne) {
    g_layouts = 0;
    const ScreenWindow window = {nearest_font, count_layout, nullptr, nullptr};
    screen_install_window(&window);
    // The request of 7 x 13 goes through nearest_font and comes back as 8 x 14. The screen takes
    // that size, and settings_take_font then carries it into the settings, so that asking again
    // finds the size already in use.
    settings.font_width = 7;
    settings.font_height = 13;
    put("\r\nabc");
    screen_set_font();
    settings_take_font(screen.font_width, screen.font_height);  // as applying the settings does
    EXPECT_EQ(settings.font_width, 8);
    EXPECT_EQ(settings.font_height, 14);
    EXPECT_EQ(screen.font_width, 8);
    EXPECT_EQ(screen.font_height, 14);
    EXPECT_EQ(g_layouts, 1) << "the frame is laid out again for the new cells";
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(screen.cursor_col, 0) << "the cursor returns to column 0";

    // The x moves the cursor to column 1. It stays there because a font already in use is neither
    // laid out nor applied again.
    put("x");
    screen_set_font();
    EXPECT_EQ(g_layouts, 1) << "the size in use is not applied again";
    EXPECT_EQ(screen.cursor_col, 1);

    const ScreenWindow fontless = {nullptr, count_layout, nullptr, nullptr};
    screen_install_window(&fontless);
    settings.font_width = 12;
    settings.font_height = 24;
    screen_set_font();
    EXPECT_EQ(screen.font_width, 12) << "without a font service the size is taken as it is";
    EXPECT_EQ(g_layouts, 2);
}

int g_view_calls = 0, g_view_origin = -1, g_view_range = -1;
// Keeps the origin and range of the latest call and counts the calls. The direction is not
// recorded.
void view_changed(int, int origin, int range) {
    g_view_calls++;
    g_view_origin = origin;
    g_view_range = range;
}
int ten_visible(int) {
    return 10;
}

TEST_F(ScreenTest, ViewScrollingArithmetic) {
    // A page is one less than what is visible, so one old row stays in sight. The largest origin
    // is the size less what is visible: 24 - 10 = 14 rows, 80 - 30 = 50 columns. A page from
    // column 40 would reach 69 and is held at 50. Line and page commands repaint even when the
    // origin can't move; a slider already in place and an unknown command do not.
    struct Case {
        const char* why;
        int dir, command, value, visible, start, origin;
        bool repaint;
    } cases[] = {
        {"page-down with 10 rows moves 9", kViewVertical, kPageDown, 0, 10, 0, 9, true},
        {"page-down never goes beyond row 14", kViewVertical, kPageDown, 0, 10, 9, 14, true},
        {"page-down at the end stays", kViewVertical, kPageDown, 0, 10, 14, 14, true},
        {"page-up moves 9 back", kViewVertical, kPageUp, 0, 10, 14, 5, true},
        {"page-up stops at 0", kViewVertical, kPageUp, 0, 10, 5, 0, true},
        {"line-down", kViewVertical, kLineDown, 0, 10, 3, 4, true},
        {"line-up at the top", kViewVertical, kLineUp, 0, 10, 0, 0, true},
        {"slider track", kViewVertical, kSliderTrack, 7, 10, 0, 7, true},
        {"slider position beyond the range", kViewVertical, kSliderPosition, 50, 10, 0, 14, true},
        {"slider to where it is: nothing to do", kViewVertical, kSliderPosition, 4, 10, 4, 4,
         false},
        {"whole screen visible: nowhere to go", kViewVertical, kLineDown, 0, 24, 0, 0, true},
        {"horizontal page with 30 columns", kViewHorizontal, kPageDown, 0, 30, 40, 50, true},
        {"unknown command", kViewVertical, 99, 0, 10, 2, 2, false},
    };
    const ScreenWindow window = {nullptr, nullptr, nullptr, view_changed};
    screen_install_window(&window);
    for (const auto& c : cases) {
        (c.dir == kViewVertical ? screen.origin_row : screen.origin_column) = c.start;
        g_view_calls = 0;
        EXPECT_EQ(scroll_view(c.dir, c.command, c.value, c.visible), c.origin) << c.why;
        EXPECT_EQ(c.dir == kViewVertical ? screen.origin_row : screen.origin_column, c.origin)
            << c.why;
        EXPECT_EQ(g_view_calls, c.repaint ? 1 : 0) << c.why;
        // The range passed to the window is that same largest origin, the value its slider can
        // reach.
        if (c.repaint) {
            EXPECT_EQ(g_view_range, (c.dir == kViewVertical ? 24 : 80) - c.visible) << c.why;
        }
    }
    // The window's own count of visible rows is asked when the caller does not know it.
    const ScreenWindow ten_rows = {nullptr, nullptr, ten_visible, view_changed};
    screen_install_window(&ten_rows);
    screen.origin_row = 0;
    EXPECT_EQ(scroll_view(kViewVertical, kPageDown, 0), 9);
}

// ---- Hex dump -----------------------------------------------------------------------------

std::string dump(const std::string& bytes) {
    // Empties the capture, so the result is what this call wrote. The dump keeps its place in the
    // line between calls, which is why consecutive calls below continue one line.
    g_captured.clear();
    hexdump_puts(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    return g_captured;
}

TEST_F(ScreenTest, HexDumpLines) {
    // A count of -2 starts the dump over at the beginning of a line and reads no bytes.
    hexdump_puts(nullptr, -2);
    EXPECT_EQ(dump("A"), "| 41 ") << "the first byte opens a line";
    EXPECT_EQ(dump("BCDEFGHI"), "42 43 44 45 46 47 48 49   ")
        << "two more spaces after the ninth byte";
    EXPECT_EQ(dump("JKLMNOP"), "4A 4B 4C 4D 4E 4F 50 ") << "no text column before the 17th";
    // The text column waits for the 17th byte, so a line of exactly 16 bytes stays open until more
    // data comes. The text has the same gap after its ninth character.
    EXPECT_EQ(dump("Q"), " | ABCDEFGHI JKLMNOP |\r\n| 51 ") << "the 17th byte completes the line";

    hexdump_puts(nullptr, -2);
    EXPECT_EQ(dump("\xc1\x01\x7f"), "| 41 01 7F ") << "a reset abandons the open line";
    // The three bytes before and these 13 blanks make 16, and z completes the line. The gap falls
    // among the blanks, so the text column shows 14 of them. 0xC1 without bit 7 is 0x41, an A, and
    // 0x7F is kept as it is.
    EXPECT_EQ(
        dump(std::string(13, ' ') + "z"),
        "20 20 20 20 20 20   20 20 20 20 20 20 20  | A.\x7f" + std::string(14, ' ') + " |\r\n| 7A ")
        << "bit 7 is cleared; controls show as dots";

    // The dump through the screen: one complete line fits the 80 columns.
    fresh();
    // A complete line is 74 characters wide: 2 for the bar, 48 for the bytes, 2 for the gap, 3 for
    // the middle bar, 17 for the text and 2 for the end.
    hexdump_puts(nullptr, -2);
    const std::string line = "0123456789abcdefX";
    hexdump_puts(reinterpret_cast<const uint8_t*>(line.data()), 17);
    EXPECT_EQ(row_text(0),
              "| 30 31 32 33 34 35 36 37 38   39 61 62 63 64 65 66  | 012345678 9abcdef |");
    EXPECT_EQ(row_text(1), "| 58");
}

// ---- Line ends and display rules ----------------------------------------------------------

std::string convert(int mode, const std::string& in) {
    // The converter remembers the last line-end byte. Without the reset, a case that ends in CR
    // would make the LF opening the next one look like its second half.
    output_reset();
    std::string out;
    for (unsigned char b : in) {
        uint8_t o[2];
        // Returns how many bytes to send on: two for CR LF in mode 1, none for the second half of
        // a pair.
        const int n = convert_line_end(b, mode, o);
        out.append(reinterpret_cast<char*>(o), n);
    }
    return out;
}

TEST_F(ScreenTest, ConvertLineEndInEveryMode) {
    // Mode 0 passes bytes through; modes 1, 2 and 3 write CR LF, CR and LF. Two different bytes in
    // a row are one line end and two equal ones are two. In mode 1 "\n\r" gives CR LF for the LF
    // and nothing for the CR, while "\n\n" gives two pairs.
    struct Case {
        int mode;
        const char *in, *out;
    } cases[] = {
        {0, "a\r\n\n\rb", "a\r\n\n\rb"},
        {1, "\r\n", "\r\n"},
        {1, "\n\r", "\r\n"},
        {1, "\r", "\r\n"},
        {1, "\n", "\r\n"},
        {1, "\r\r", "\r\n\r\n"},
        {1, "\n\n", "\r\n\r\n"},
        {1, "a\r\nb\n\rc", "a\r\nb\r\nc"},
        {2, "\r\n", "\r"},
        {2, "\n\r", "\r"},
        {2, "\n", "\r"},
        {2, "\r\r", "\r\r"},
        {2, "\n\n", "\r\r"},
        {3, "\r\n", "\n"},
        {3, "\n\r", "\n"},
        {3, "\r", "\n"},
        {3, "\n\n", "\n\n"},
        {3, "\r\r", "\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.mode, c.in), c.out) << c.mode << " " << c.in;
}

std::string prepare(const std::string& in) {
    // One byte can grow to kDisplayMaxOut bytes, so the buffer is sized for that happening with
    // the whole input.
    std::vector<uint8_t> out(in.size() * kDisplayMaxOut);
    const int n = display_prepare(reinterpret_cast<const uint8_t*>(in.data()),
                                  static_cast<int>(in.size()), out.data());
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

TEST_F(ScreenTest, ReceivedDataDisplayRules) {
    // The order of the steps is what the last rows fix: bit 7 is stripped, then the receive table
    // is applied, then the rules look at the result. 0xC1 becomes 0x41 and then Z; an x mapped to
    // 27 counts as ESC and shows as "^[" under TTY.
    struct Case {
        const char* why;
        std::function<void()> setup;
        std::string in, out;
    } cases[] = {
        {"plain text passes", [] {}, "ab\x1b[m", "ab\x1b[m"},
        {"ESC under TTY shows as ^[", [] { settings.emulation = 3; }, "\x1b[2J", "^[[2J"},
        {"show_ctrl puts controls in caret form", [] { settings.show_ctrl = 1; }, "\a\x1b\x01",
         "^G^[^A"},
        {"show_ctrl leaves line ends alone", [] { settings.show_ctrl = 1; }, "a\r\nb", "a\r\nb"},
        {"destructive BS erases", [] { settings.destructive_bs = 1; }, "ab\b", "ab\b \b"},
        {"destructive BS is not for VT100",
         [] {
             settings.destructive_bs = 1;
             settings.emulation = 2;
         },
         "ab\b", "ab\b"},
        {"a caret BS is not erased",
         [] {
             settings.destructive_bs = 1;
             settings.show_ctrl = 1;
         },
         "\b", "^H"},
        {"cr_to_crlf makes every line end one CR LF", [] { settings.cr_to_crlf = 1; },
         "a\r\nb\n\rc\rd\ne", "a\r\nb\r\nc\r\nd\r\ne"},
        {"a CR and a later LF are two line ends", [] { settings.cr_to_crlf = 1; }, "ab\rcd\n",
         "ab\r\ncd\r\n"},
        {"cr_to_crlf is not for VT100",
         [] {
             settings.cr_to_crlf = 1;
             settings.emulation = 2;
         },
         "a\rb\n", "a\rb\n"},
        {"high bit stripped", [] { settings.strip_high_bit = 1; }, "\xc1\xe2", "Ab"},
        {"receive table after the strip",
         [] {
             settings.strip_high_bit = 1;
             settings.rx_table['A'] = 'Z';
         },
         "\xc1", "Z"},
        {"receive table result decides the rules",
         [] {
             settings.rx_table['x'] = 27;
             settings.emulation = 3;
         },
         "x", "^["},
    };
    for (const auto& c : cases) {
        // Emulation 1 is neither TTY nor VT100, so ESC passes and the BS and CR rules apply unless
        // the setup changes it.
        fresh(1);
        c.setup();
        // Forgets a line end left by the row before, which could otherwise swallow the first byte
        // of this one.
        output_reset();
        EXPECT_EQ(prepare(c.in), c.out) << c.why;
    }
}

// ---- Chunk display, echo, TTY output ------------------------------------------------------

TEST_F(ScreenTest, TtyOutputGoesToScreenAndCapture) {
    // The new buffer size takes effect through capture_resize, so the field is set first.
    settings.capture_kb = 4;
    capture_resize();
    term_puts("\x1b[31mred\r\n", -1);
    EXPECT_EQ(row_text(0), "red");
    EXPECT_EQ(screen_cell(0, 0).attr, 0x04) << "the screen itself applies attribute texts";
    // The observer and the capture buffer get the bytes as given, with the colour sequence that
    // the screen turned into an attribute.
    EXPECT_EQ(g_captured, "\x1b[31mred\r\n");
    EXPECT_EQ(capture_text(), "\x1b[31mred\r\n");
}

TEST_F(ScreenTest, LocalEcho) {
    settings.destructive_bs = 0;
    local_echo('a');
    EXPECT_EQ(row_text(0), "") << "off: nothing shown";
    settings.local_echo = 1;
    local_echo('a');
    local_echo('b');
    // With the setting off, BS moves from column 2 to 1 and leaves the b standing.
    local_echo('\b');
    EXPECT_EQ(row_text(0), "ab");
    EXPECT_EQ(screen.cursor_col, 1);
    // Now BS is echoed as BS, blank, BS. From column 1 it goes to 0, blanks the a and returns to
    // 0, so the row reads " b".
    settings.destructive_bs = 1;
    local_echo('\b');
    EXPECT_EQ(row_text(0), " b");
    EXPECT_EQ(screen.cursor_col, 0);
    EXPECT_EQ(g_captured, "ab\b\b \b");
}

// One buffer can be filled while the other is shown. display_received shows count bytes of the
// current buffer, makes the other one current and sets count to 0, so the second text has to go
// into buffer 1.
TEST_F(ScreenTest, ReceivedChunkSwapsBuffers) {
    std::memcpy(received_chunk.buffer[0], "hello", 5);
    received_chunk.count = 5;
    display_received();
    EXPECT_EQ(row_text(0), "hello");
    EXPECT_EQ(received_chunk.current, 1);
    EXPECT_EQ(received_chunk.count, 0);
    std::memcpy(received_chunk.buffer[1], "!", 1);
    received_chunk.count = 1;
    display_received();
    EXPECT_EQ(row_text(0), "hello!");
    EXPECT_EQ(received_chunk.current, 0);
}

TEST_F(ScreenTest, HostEchoSendsTheChunkBackToTheLine) {
    TempDir dir;
    Pty line;
    ASSERT_TRUE(line.open());
    // The device name has to be set before the line is opened, and the line settings are applied
    // once it is open.
    SETTINGS_SET_TEXT(device_name, line.slave_path.c_str());
    ASSERT_EQ(serial_open(), 0);
    serial_apply();

    settings.host_echo = 1;
    display_chunk(reinterpret_cast<const uint8_t*>("hi\r\n"), 4);
    EXPECT_EQ(pty_read(line.master, 4), "hi\r\n");
    EXPECT_EQ(row_text(0), "hi");

    settings.show_hexdump = 1;
    // The "hi" line ended with CR LF, so the dump starts in row 1. The same byte is sent back as
    // 0xC1 and shown as 41, since the dump clears bit 7.
    hexdump_puts(nullptr, -2);
    display_chunk(reinterpret_cast<const uint8_t*>("\xc1"), 1);
    EXPECT_EQ(pty_read(line.master, 1), "\xc1") << "the echo is the bytes, not the dump";
    EXPECT_EQ(row_text(1), "| 41");

    settings.host_echo = 0;
    display_chunk(reinterpret_cast<const uint8_t*>("x"), 1);
    // With the echo off nothing may reach the far side, and draining takes whatever is there
    // without expecting a length.
    EXPECT_EQ(pty_drain(line.master), "");
    serial_close();
}

}  // namespace
