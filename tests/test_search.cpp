// Finding text in the terminal's view lines: over scrollback and screen both ways, letters in
// either case, wide characters' cells, matches staying with their text while it scrolls; and
// in a text, as the browse window searches.
#include <gtest/gtest.h>

#include <string>

#include "screen/output.h"
#include "screen/screen.h"
#include "screen/scrollback.h"
#include "screen/search.h"
#include "tests/support/core_reset.h"

namespace {

void push(const std::string& s) {
    term_puts(s.data(), static_cast<int>(s.size()));
}

// Every test starts from the same 60 lines, so the view lines and columns expected below depend on
// the exact text and count pushed here.
class Search : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset(2);
        // 60 lines: 37 go into the scrollback; "Needle" on lines 5, 20 (twice) and 50.
        for (int i = 0; i < 60; i++) {
            std::string line = "line " + std::to_string(i);
            if (i == 5 || i == 50) line += " Needle";
            // Replaces the whole line, where the case above appends, so the two matches start at
            // columns 0 and 11.
            if (i == 20) line = "needle and NEEDLE";
            push(line + "\r\n");
        }
    }
};

TEST_F(Search, WalksScrollbackAndScreenBothWaysAndGoesNoFurther) {
    // Mixed case that equals none of the stored spellings, so a match needs case ignored on both
    // sides.
    const std::u32string needle = search_needle("nEEdle");
    // Lines 0..36 are scrollback -37..-1; line 50 is screen row 13.
    struct Step {
        const char* why;
        bool backward;
        int view_line, col;  // -99: none
    };
    const Step steps[] = {
        {"from the end backward: the newest, on the screen", true, 13, 8},
        {"on back into the scrollback, the right one of a line first", true, -17, 11},
        {"then the left one of the same line", true, -17, 0},
        {"the oldest", true, -32, 7},
        {"nothing before the oldest", true, -99, 0},
    };
    SearchHit at{};
    bool have = false;
    for (const Step& s : steps) {
        SearchHit hit;
        // The first step has no hit to start from and passes nullptr, which with backward set
        // begins at the newest line; each later step continues from the hit before.
        const bool found = search_screen(needle, have ? &at : nullptr, s.backward, &hit);
        if (s.view_line == -99) {
            EXPECT_FALSE(found) << s.why;
            // Leaves the last good hit in place, so the forward walk below starts from the oldest
            // match.
            continue;
        }
        ASSERT_TRUE(found) << s.why;
        EXPECT_EQ(search_view_line(hit.line), s.view_line) << s.why;
        EXPECT_EQ(hit.col, s.col) << s.why;
        EXPECT_EQ(hit.length, 6) << s.why;
        at = hit;
        have = true;
    }
    // Forward from the oldest: the next ones in order, then none after the newest.
    SearchHit hit;
    ASSERT_TRUE(search_screen(needle, &at, false, &hit));
    EXPECT_EQ(search_view_line(hit.line), -17);
    EXPECT_EQ(hit.col, 0);
    // The same object is both start and result, so the search must be done with the start before
    // it stores the new hit.
    ASSERT_TRUE(search_screen(needle, &hit, false, &hit));
    EXPECT_EQ(hit.col, 11);
    ASSERT_TRUE(search_screen(needle, &hit, false, &hit));
    EXPECT_EQ(search_view_line(hit.line), 13);
    EXPECT_FALSE(search_screen(needle, &hit, false, &hit));
    EXPECT_FALSE(search_screen(search_needle("absent"), nullptr, true, &hit));
    EXPECT_FALSE(search_screen(search_needle(""), nullptr, true, &hit));
}

TEST_F(Search, AMatchStaysWithItsTextWhileItScrolls) {
    SearchHit hit;
    ASSERT_TRUE(search_screen(search_needle("needle"), nullptr, true, &hit));
    // The hit's line is not a view line: search_view_line works out where it is now, here row 13.
    const int before = search_view_line(hit.line);
    // The cursor is on the bottom row, so each of the three line feeds scrolls once and the match
    // moves from row 13 to row 10.
    push("\r\n\r\n\r\n");
    EXPECT_EQ(search_view_line(hit.line), before - 3);
    const auto hits = search_line_hits(search_view_line(hit.line), search_needle("needle"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].col, hit.col);
}

TEST_F(Search, WideCharactersCountTheirCells) {
    // Code-point cells as the XTERM mode writes them: a wide character over two cells.
    Cell cells[4] = {kBlankCell, kBlankCell, kBlankCell, kBlankCell};
    cells[0].code = 0x4E2D;
    cells[0].ext = kExtWide;
    // Both cells carry the same code point; the tail flag marks the second, so the character is
    // matched once yet counts two cells.
    cells[1].code = 0x4E2D;
    cells[1].ext = kExtWideTail;
    cells[2].ch = 'a';
    cells[3].ch = 'B';
    screen_write_cells(0, 0, cells, 4);
    // The literal is split because a and b are hex digits and would otherwise be read as part of
    // the escape before them.
    const auto hits = search_line_hits(0, search_needle("\xe4\xb8\xad"
                                                        "ab"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].col, 0);
    EXPECT_EQ(hits[0].length, 4) << "two cells for the wide one, one each for a and b";
}

TEST(SearchText, BothWaysInEitherCase) {
    const std::string t = "abc ABC aBc";
    struct Case {
        const char* why;
        size_t from;
        bool backward;
        size_t at;
    };
    // Matches start at 0, 4 and 8. Forward accepts a match that starts at the given position;
    // backward takes only those starting before it, so from 8 it gives 4.
    const Case cases[] = {
        {"forward from the start", 0, false, 0},
        {"forward from inside the first", 1, false, 4},
        {"backward from the end", t.size(), true, 8},
        {"backward from a match's start: the one before", 8, true, 4},
        {"backward from the first: none", 0, true, std::string::npos},
        {"forward past the last start: none", 9, false, std::string::npos},
    };
    for (const Case& c : cases) EXPECT_EQ(search_text(t, "abc", c.from, c.backward), c.at) << c.why;
    // An empty needle finds nothing, rather than matching at every position.
    EXPECT_EQ(search_text(t, "", 0, false), std::string::npos);
    EXPECT_EQ(search_text("ab", "abc", 0, false), std::string::npos);
}

}  // namespace
