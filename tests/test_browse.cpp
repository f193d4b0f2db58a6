// The browse window's logic: display lines from small capture texts as a table, stepping back
// against stepping forward, and the real browse thread over the real capture buffer with a
// recording window: opening, keys, the scroll bar, drops, sizing, marks, and appends racing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker.h"
#include "screen/browse.h"
#include "screen/capture.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"

namespace {

// ---- Display lines ------------------------------------------------------------------------

std::vector<std::string> display_lines(const std::string& text, int columns) {
    std::vector<std::string> lines;
    // The walk ends only because a step returns a greater offset; one that stayed at p would loop
    // here for good. The number of steps is also the number of lines, which the tests compare with
    // browse_line_count.
    for (size_t p = 0; p < text.size(); p = browse_step_forward(text, p, columns))
        lines.push_back(browse_line_image(text, p, columns));
    return lines;
}

// One table row: text laid out at columns must give exactly lines. The expected count is taken
// from lines.size(), so a new row needs no number of its own.
struct LinesCase {
    const char* why;
    std::string text;
    int columns;
    std::vector<std::string> lines;
};

TEST(BrowseLines, TextBecomesDisplayLinesByTheRules) {
    const std::string x200(200, 'x');
    // A tab at column 75 fills cells 75 to 82, three past an 80-column edge. It stays whole on its
    // line, and only the character after it wraps.
    const std::string x75(75, 'x');
    // Texts with NULs are built with an explicit length, since a bare literal would end at its
    // first NUL. The last case needs kBrowseMaxColumns to be between 134 and 199, so that 400
    // characters make two full lines and a shorter third.
    const LinesCase cases[] = {
        {"a tab shows as eight spaces", "a\tb", 80, {"a        b"}},
        {"a 200-character line wraps 80, 80, 40",
         x200,
         80,
         {x200.substr(0, 80), x200.substr(80, 80), x200.substr(160)}},
        {"LF-only text is one long line", "ab\ncd\nef", 80, {"abcdef"}},
        {"LF-only text wraps like any long line", "abcd\nefgh\n", 20, {"abcdefgh"}},
        {"CR-only line ends", "ab\rcd\r", 80, {"ab", "cd"}},
        {"LFs after a CR belong to no line", "ab\r\n\n\ncd", 80, {"ab", "cd"}},
        {"empty lines are lines", "\r\n\r\nz", 80, {"", "", "z"}},
        {"a tab at the edge overruns it, the rest wraps", x75 + "\ty", 80, {x75 + "        ", "y"}},
        {"NULs, high bytes and control codes are shown",
         std::string("\0\x80\x1b\xff", 4),
         80,
         {std::string("\0\x80\x1b\xff", 4)}},
        {"nothing gives no line", "", 80, {}},
        {"columns beyond the image are held to it",
         std::string(400, 'y'),
         1000,
         {std::string(kBrowseMaxColumns, 'y'), std::string(kBrowseMaxColumns, 'y'),
          std::string(400 - 2 * kBrowseMaxColumns, 'y')}},
    };
    for (const LinesCase& c : cases) {
        EXPECT_EQ(display_lines(c.text, c.columns), c.lines) << c.why;
        EXPECT_EQ(browse_line_count(c.text, c.columns), static_cast<int>(c.lines.size())) << c.why;
    }
}

// Under XTERM the capture holds UTF-8: a character takes its cells, a wide one two, and a
// malformed byte shows as U+FFFD; the other modes keep their bytes (above).
TEST(BrowseLines, XtermCaptureWrapsByCharacters) {
    core_reset();
    settings.emulation = 4;
    std::string e80, cjk;
    // The strings are measured in bytes but wrapped by cells: e80 is 160 bytes for 80 cells, and
    // cjk is 123 bytes for 82 cells. Forty wide characters fill a line, which puts the cut in the
    // table at byte 120.
    for (int i = 0; i < 80; i++) e80 += "\xC3\xA9";
    for (int i = 0; i < 41; i++) cjk += "\xE4\xB8\xAD";
    // The literals around the malformed byte are split because a hex escape takes in every hex
    // digit after it: written in one piece, the "b" would become part of the escape.
    const LinesCase cases[] = {
        {"80 two-byte characters fill one line", e80 + "x", 80, {e80, "x"}},
        {"wide characters take two cells: 40 to the line",
         cjk,
         80,
         {cjk.substr(0, 120), cjk.substr(120)}},
        {"a wide one that would overrun the edge goes to the next line",
         std::string(79, 'a') + "\xE4\xB8\xAD",
         80,
         {std::string(79, 'a'), "\xE4\xB8\xAD"}},
        {"a malformed byte",
         "a\xFF"
         "b",
         80,
         {"a\xEF\xBF\xBD"
          "b"}},
    };
    for (const LinesCase& c : cases) {
        EXPECT_EQ(display_lines(c.text, c.columns), c.lines) << c.why;
        EXPECT_EQ(browse_line_count(c.text, c.columns), static_cast<int>(c.lines.size())) << c.why;
    }
    // Reached even when a case fails, since EXPECT does not leave the function as ASSERT would.
    // The emulation is a global setting and must not stay at 4 for the tests that follow.
    core_reset();
}

// Every way of reaching a line gives the same place: back from each start is the one before.
TEST(BrowseLines, SteppingBackRetracesSteppingForward) {
    // A fixed seed gives the same texts in every run, so a failure can be repeated. A quarter of
    // the alphabet is CR or LF, which makes runs of mixed line ends common.
    std::mt19937 rng(13);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\t', ' ', '\x01', '\xB3'};
    // Fixed texts for the awkward places: LFs at the very start, CRs in a row, a line that wraps
    // at every width, and a long run of tabs. Tabs fill 80 and 160 columns exactly but overrun 20
    // and 37: the third tab ends at 24, the fifth at 40.
    std::vector<std::string> texts = {"ab\r\ncd\r\n", "\n\nab\r\r\n\n", std::string(500, 'q'),
                                      "x\ty\tz\r" + std::string(170, '\t')};
    for (int i = 0; i < 20; i++) {
        std::string t;
        for (int k = 0; k < 600; k++) t += alphabet[rng() % sizeof alphabet];
        texts.push_back(t);
    }
    for (const std::string& t : texts)
        for (const int columns : {20, 37, 80, 160}) {
            // The forward walk supplies the expected answers: for each start after the first,
            // stepping back must land on the entry before it.
            std::vector<size_t> starts;
            for (size_t p = 0; p < t.size(); p = browse_step_forward(t, p, columns))
                starts.push_back(p);
            starts.push_back(t.size());  // the end steps back to the last line
            // Nothing comes before the start, so stepping back from 0 has to stay there; an
            // unsigned offset cannot go below it.
            EXPECT_EQ(browse_step_back(t, 0, columns), 0u);
            for (size_t i = 1; i < starts.size(); i++)
                ASSERT_EQ(browse_step_back(t, starts[i], columns), starts[i - 1])
                    << "columns " << columns << " line " << i;
        }
}

// ---- The thread with a recording window ---------------------------------------------------

constexpr int kCharWidth = 7;
// The cell size in pixels that the recording window reports. Width and height differ so that
// mixed-up axes show: 80 columns by 25 rows are 560 by 325 pixels.
constexpr int kLineHeight = 13;

// What the window calls left behind, shared between the browse thread and the test under mutex.
// The drawing fields collect a picture while it is being made and are copied out when it is shown,
// so a test never reads a half-drawn one.
struct Recorded {
    std::mutex mutex;
    std::condition_variable changed;
    int events = 0;
    int pictures = 0;
    std::vector<std::string> picture;  // the text rows of the latest picture
    std::vector<std::string> drawing;
    int outline_points = 0, drawing_outline = 0;
    int width = 0, height = 0;
    int client_w = 0, client_h = 0;
    // These start at -1 so that a scroll bar that was told nothing cannot pass for one told 0,
    // which is the right answer for an empty capture.
    int position = -1, maximum = -1, visible = -1, total = -1;
    int activations = 0;
    std::vector<std::string> copies;
    bool created = false, destroyed = false;
    // The find's highlight bands of the picture being drawn and of the last one shown (x, y,
    // width, height), and the finds' answers.
    std::vector<std::array<int, 4>> drawing_bands, bands;
    std::vector<bool> found;
};

Recorded g_rec;

// Changes the recording and wakes whoever waits in wait_for. f runs with the mutex held, so it
// must not call record or another helper that locks it: the mutex is not recursive and the call
// would deadlock.
void record(const std::function<void(Recorded&)>& f) {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    f(g_rec);
    g_rec.events++;
    g_rec.changed.notify_all();
}

// The entries are positional and must keep the order of the fields in BrowseWindowCalls. A picture
// is begun by the call that clears the drawing, filled by the text, outline and band calls, and
// published by the one that counts it.
const BrowseWindowCalls kRecordingWindow = {
    [](int* w, int* h) {
        *w = kCharWidth;
        *h = kLineHeight;
        record([](Recorded& r) { r.created = true; });
        return true;
    },
    [](int w, int h) {
        record([&](Recorded& r) {
            r.client_w = w;
            r.client_h = h;
        });
    },
    [] { record([](Recorded& r) { r.activations++; }); },
    [] { record([](Recorded& r) { r.destroyed = true; }); },
    [](int w, int h) {
        // A picture starts from nothing, so a row, band or outline that is not drawn again is gone
        // from it. Copies and find answers are not part of a picture and keep adding up.
        record([&](Recorded& r) {
            r.drawing.clear();
            r.drawing_bands.clear();
            r.drawing_outline = 0;
            r.width = w;
            r.height = h;
        });
    },
    [](int x, int y, const unsigned char* chars, int n) {
        record([&](Recorded& r) {
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y % kLineHeight, 0);
            // Turns the pixel position into a row: y 26 is row 2. Rows skipped on the way stay as
            // empty strings, so the index in the picture remains the row in the window.
            const size_t row = static_cast<size_t>(y / kLineHeight);
            if (r.drawing.size() <= row) r.drawing.resize(row + 1);
            r.drawing[row].assign(reinterpret_cast<const char*>(chars), static_cast<size_t>(n));
        });
    },
    [](const int*, int n) { record([&](Recorded& r) { r.drawing_outline = n; }); },
    [] {
        // The copy and the count change under one lock, so a test that sees a higher count also
        // sees the picture that raised it.
        record([](Recorded& r) {
            r.picture = r.drawing;
            r.bands = r.drawing_bands;
            r.outline_points = r.drawing_outline;
            r.pictures++;
        });
    },
    [](int position, int maximum, int visible, int total) {
        // The range comes in a call of its own, so a new picture does not prove that these four
        // are up to date. Wait for the value itself before checking them.
        record([&](Recorded& r) {
            r.position = position;
            r.maximum = maximum;
            r.visible = visible;
            r.total = total;
        });
    },
    [](const std::string& utf8) { record([&](Recorded& r) { r.copies.push_back(utf8); }); },
    [](int x, int y, int w, int h) {
        record([&](Recorded& r) { r.drawing_bands.push_back({x, y, w, h}); });
    },
    [](bool found) { record([&](Recorded& r) { r.found.push_back(found); }); },
};

class BrowseThread : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        capture_resize();  // the buffer start-up allocates
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.~Recorded();
            new (&g_rec) Recorded;
        }
        browse_install(&kRecordingWindow);
    }
    // Many tests return with the window still open, and this reset is all that runs between them
    // and the next SetUp.
    void TearDown() override { core_reset(); }

    static void append(const std::string& s) {
        capture_append(s.data(), static_cast<int>(s.size()));
    }

    // Lines "line 0" .. "line n-1", each ended by CR LF.
    static void append_lines(int n, int from = 0) {
        for (int i = from; i < from + n; i++) append("line " + std::to_string(i) + "\r\n");
    }

    // Waits, generously, until the recording satisfies cond.
    static bool wait_for(const std::function<bool(const Recorded&)>& cond) {
        // The condition is tested before any waiting, so something that has already happened is
        // not missed. It runs with the mutex held and must read only the Recorded it is given:
        // calling pictures() or picture() from it would deadlock.
        std::unique_lock<std::mutex> lock(g_rec.mutex);
        return g_rec.changed.wait_for(lock, std::chrono::seconds(20), [&] { return cond(g_rec); });
    }

    static int pictures() {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        return g_rec.pictures;
    }

    // Posts a message and waits for the picture it brings.
    static void post_and_draw(int message, int p1, int p2 = 0) {
        // The count is taken before posting, so a picture drawn before the wait begins still
        // counts. Use this only for messages that draw: one that brings no picture costs the full
        // 20 seconds and fails.
        const int before = pictures();
        ASSERT_EQ(browse_post(message, p1, p2), 0);
        ASSERT_TRUE(wait_for([&](const Recorded& r) { return r.pictures > before; }));
    }

    static std::vector<std::string> picture() {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        return g_rec.picture;
    }

    static void open() {
        // The start request only has to be accepted, and the query then has to report a running
        // thread. Waiting for the first picture lets a test read the view straight away.
        ASSERT_EQ(worker_request(kWorkerStart, 0, 0), 0);
        ASSERT_NE(worker_request(kWorkerQuery, 0, 0), 0);
        ASSERT_TRUE(wait_for([](const Recorded& r) { return r.pictures > 0; }));
    }

    static int mouse_at(int col, int row) {
        // Packs x into the low 16 bits and y above them. The 2 and 3 pixels added land inside the
        // cell, not on its edge: column 3, row 2 gives x 23 and y 29.
        return (col * kCharWidth + 2) | ((row * kLineHeight + 3) << 16);
    }

    // Drags with a button from one cell to another and returns what reached the clipboard.
    static std::string drag(int down, int up, int c0, int r0, int c1, int r1) {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            before = g_rec.copies.size();
        }
        post_and_draw(kBrowseMouseMessage, down, mouse_at(c0, r0));
        // A move to the same cell draws nothing new.
        EXPECT_EQ(browse_post(kBrowseMouseMessage, kMarkMove, mouse_at(c1, r1)), 0);
        post_and_draw(kBrowseMouseMessage, up, mouse_at(c1, r1));
        // The copy is awaited apart from the picture, since neither proves the other has arrived.
        // No case expects "?", so a copy that never comes fails the comparison.
        if (!wait_for([&](const Recorded& r) { return r.copies.size() > before; })) return "?";
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        return g_rec.copies.back();
    }
};

TEST_F(BrowseThread, OpensAtTheEndWithOneEmptyLineBelow) {
    append_lines(100);
    open();
    std::vector<std::string> expected;
    // The window has 25 rows and keeps the last one empty at the end of the text, so it shows 24
    // lines: 76 to 99.
    for (int i = 76; i < 100; i++) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(picture(), expected);
    // The scroll bar learns the view just after the picture is shown; wait for it.
    wait_for([](const Recorded& r) { return r.position == 76; });
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_EQ(g_rec.client_w, 80 * kCharWidth);
    EXPECT_EQ(g_rec.client_h, 25 * kLineHeight);
    EXPECT_EQ(g_rec.width, 80 * kCharWidth);
    EXPECT_EQ(g_rec.total, 100);
    // The extra 1 is the empty row: the furthest top line is 76, which is also the position when
    // the view is at the end.
    EXPECT_EQ(g_rec.maximum, 100 - 25 + 1);
    EXPECT_EQ(g_rec.position, 76);
    EXPECT_EQ(g_rec.visible, 25);
}

TEST_F(BrowseThread, KeysAndScrollBarMoveTheView) {
    append_lines(100);
    open();
    post_and_draw(kBrowseKeyMessage, kBrowseKeyHome);
    EXPECT_EQ(picture().front(), "line 0");
    post_and_draw(kBrowseKeyMessage, kBrowseKeyDown);
    EXPECT_EQ(picture().front(), "line 1");
    post_and_draw(kBrowseKeyMessage, kBrowseKeyPageDown);
    EXPECT_EQ(picture().front(), "line 25");
    post_and_draw(kBrowseScrollMessage, kScrollLineUp);
    EXPECT_EQ(picture().front(), "line 24");
    post_and_draw(kBrowseScrollMessage, kScrollPageUp);
    EXPECT_EQ(picture().front(), "line 0");
    post_and_draw(kBrowseScrollMessage, kScrollTrack, 50);
    EXPECT_EQ(picture().front(), "line 50");
    // The thumb cannot take the view past the last full window.
    post_and_draw(kBrowseScrollMessage, kScrollPosition, 99);
    EXPECT_EQ(picture().front(), "line 76");
    post_and_draw(kBrowseKeyMessage, kBrowseKeyHome);
    post_and_draw(kBrowseKeyMessage, kBrowseKeyEnd);
    EXPECT_EQ(picture().front(), "line 76");
    // The result is not checked here: after a timeout, the EXPECT below fails and prints the
    // position that was reported.
    wait_for([](const Recorded& r) { return r.position == 76; });
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_EQ(g_rec.position, 76);
}

// A find shows its match in the middle of the view when it was out of sight, highlights its
// cells, and goes round at either end; a text that is not there is said so.
TEST_F(BrowseThread, FindShowsAndHighlightsTheMatchAndGoesRound) {
    append_lines(30);
    append("the Needle at ten\r\n");
    append_lines(120, 30);
    append("\tneedle after a tab\r\n");
    append_lines(50, 150);
    open();
    const auto find = [&](const char* text, int how) {
        size_t answers;
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            answers = g_rec.found.size();
        }
        // The message carries only the direction, so the text has to be set before it is posted.
        browse_set_find_text(text);
        EXPECT_EQ(browse_post(kBrowseFindMessage, how, 0), 0);
        // The callers read the picture as soon as the answer is in, so they count on it being
        // shown before the answer is given. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_TRUE(wait_for([&](const Recorded& r) { return r.found.size() > answers; }));
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        return g_rec.found.back();
    };
    // The row of the picture that shows text, and the one band of highlight.
    const auto row_of = [&](const std::string& text) {
        const std::vector<std::string> p = picture();
        for (size_t r = 0; r < p.size(); r++)
            if (p[r] == text) return static_cast<int>(r);
        return -1;
    };
    const auto band = [] {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        // Anything but exactly one band gives -1s, so a missing highlight and a doubled one both
        // fail the comparison.
        return g_rec.bands.size() == 1 ? g_rec.bands[0] : std::array<int, 4>{-1, -1, -1, -1};
    };
    struct Step {
        const char* why;
        const char* text;
        int how;
        const char* row;  // the picture row that shows the match
        int col;          // the match's first cell on it
    };
    // The order matters: previous and next start from the match the step before left. Columns are
    // cells as shown, so the word after the tab begins at 8.
    const Step steps[] = {
        {"a new text: the last match, in letters of either case", "NEEDLE", kBrowseFindFirst,
         "        needle after a tab", 8},
        {"previous: the one before", "NEEDLE", kBrowseFindPrevious, "the Needle at ten", 4},
        {"previous at the first: round to the last", "NEEDLE", kBrowseFindPrevious,
         "        needle after a tab", 8},
        {"next at the last: round to the first", "NEEDLE", kBrowseFindNext, "the Needle at ten", 4},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(find(s.text, s.how)) << s.why;
        const int row = row_of(s.row);
        ASSERT_GE(row, 0) << s.why;
        EXPECT_NEAR(row, 12, 1) << s.why << ": brought into the middle";
        // For the match after the tab in row 12 this is x 56, y 156, 42 wide and 13 high. The
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        EXPECT_EQ(band(), (std::array<int, 4>{s.col * kCharWidth, row * kLineHeight, 6 * kCharWidth,
                                              kLineHeight}))
            << s.why;
    }
    EXPECT_FALSE(find("haystack", kBrowseFindFirst));
    EXPECT_EQ(band()[0], -1) << "nothing found, nothing highlighted";
    // Puts a highlight back first; without one, the check after closing the bar would prove
    // nothing.
    find("needle", kBrowseFindFirst);
    post_and_draw(kBrowseFindMessage, kBrowseFindClose);
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_TRUE(g_rec.bands.empty()) << "the bar closed: no highlight";
}

TEST_F(BrowseThread, EmptyCaptureShowsNothingAndHomeEndChangeNothing) {
    open();
    // open() has waited for a picture, so this is one that was shown without rows, not one still
    // to come.
    EXPECT_TRUE(picture().empty());
    post_and_draw(kBrowseKeyMessage, kBrowseKeyHome);
    post_and_draw(kBrowseKeyMessage, kBrowseKeyEnd);
    EXPECT_TRUE(picture().empty());
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_EQ(g_rec.total, 0);
    EXPECT_EQ(g_rec.maximum, 0);
}

TEST_F(BrowseThread, NewLinesReachTheScrollBarAndTheViewStays) {
    append_lines(30);
    open();
    post_and_draw(kBrowseKeyMessage, kBrowseKeyHome);
    // Well past the 500 lines where a full count each time would get dear.
    append_lines(600, 30);
    // No key is posted, so the appends alone must bring the new total. It reaches 630 only while
    // the buffer holds all the lines, 6190 bytes in all.
    ASSERT_TRUE(wait_for([](const Recorded& r) { return r.total == 630; }));
    EXPECT_EQ(picture().front(), "line 0");
    post_and_draw(kBrowseKeyMessage, kBrowseKeyEnd);
    EXPECT_EQ(picture().back(), "line 629");
}

TEST_F(BrowseThread, DropKeepsTheTextOnShowOrJumpsToTheStart) {
    settings.capture_kb = 2;
    // SetUp has already sized the buffer, so the new setting needs another resize before text goes
    // in.
    capture_resize();
    append_lines(100);  // about 1 K of the 2 K
    open();
    const std::vector<std::string> before = picture();
    ASSERT_FALSE(before.empty());
    // Fills the buffer past its end: the oldest quarter goes, the lines on show stay.
    const int pictures_before = pictures();
    std::string filler;
    while (filler.size() < 1200) filler += "filler\r\n";
    // The 100 lines take 890 bytes and the filler 1200, together 2090, just over the 2048 of the
    // buffer.
    append(filler);
    ASSERT_TRUE(wait_for([&](const Recorded& r) { return r.pictures > pictures_before; }));
    const std::vector<std::string> after = picture();
    // The view had 24 lines over an empty row, which the filler may now use, so only the rows that
    // were there before are compared.
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + before.size()), before);

    // At the start, the dropped quarter takes the view with it: it starts again at the start.
    post_and_draw(kBrowseKeyMessage, kBrowseKeyHome);
    const std::string first_before = picture().front();
    const int drawn = pictures();
    append(filler);
    ASSERT_TRUE(wait_for([&](const Recorded& r) { return r.pictures > drawn; }));
    const std::string_view text = capture_text();
    EXPECT_NE(picture().front(), first_before);
    // The expected line is worked out from what the buffer now holds at offset 0, so the test need
    // not know where the drop cut the text.
    EXPECT_EQ(picture().front(), browse_line_image(text, 0, 80));
}

TEST_F(BrowseThread, SizeSnapsToWholeCellsAndTheMinimum) {
    append_lines(100);
    open();
    // Asks for 5 columns by 2 rows, below both minimums. The checks that follow count on a minimum
    // of 5 rows.
    post_and_draw(kBrowseSizeMessage, 5 * kCharWidth, 2 * kLineHeight);
    // The scroll bar's range follows the picture of the new size; wait for both.
    wait_for([](const Recorded& r) { return r.maximum == 100 - 5 + 1; });
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        EXPECT_EQ(g_rec.client_w, kBrowseMinColumns * kCharWidth);
        EXPECT_EQ(g_rec.client_h, kBrowseMinRows * kLineHeight);
        EXPECT_EQ(g_rec.picture.size(), 5u);
        EXPECT_EQ(g_rec.maximum, 100 - 5 + 1);
    }
    // The 283 by 135 pixels asked for are rounded down to whole cells, 280 by 130.
    post_and_draw(kBrowseSizeMessage, 40 * kCharWidth + 3, 10 * kLineHeight + 5);
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_EQ(g_rec.client_w, 40 * kCharWidth);
    EXPECT_EQ(g_rec.client_h, 10 * kLineHeight);
    EXPECT_EQ(g_rec.picture.size(), 10u);
}

TEST_F(BrowseThread, MarksGiveTheSameTextWhicheverWayTheMouseMoves) {
    append("alpha\tbeta\r\nsecond line here\r\nthird\r\n");
    open();
    post_and_draw(kBrowseKeyMessage, kBrowseKeyHome);
    struct MarkCase {
        const char* why;
        int down, up, c0, r0, c1, r1;
        std::string text;
    };
    // Both ends of a mark are included and columns count the tab as eight cells: columns 7 to 12
    // of the second row are "line h". Blanks at the end of a row are left out, so the block's
    // first row gives "pha" though it is four cells wide.
    const MarkCase cases[] = {
        {"a click copies one character", kMarkDown1, kMarkUp1, 1, 0, 1, 0, "l"},
        {"stream: rest of the first line, the start of the last", kMarkDown1, kMarkUp1, 3, 0, 5, 1,
         "ha        beta\nsecond"},
        {"stream dragged back up", kMarkDown1, kMarkUp1, 5, 1, 3, 0, "ha        beta\nsecond"},
        {"stream leftwards in one row", kMarkDown1, kMarkUp1, 12, 1, 7, 1, "line h"},
        {"block: the same columns of each row", kMarkDown2, kMarkUp2, 2, 0, 5, 2, "pha\ncond\nird"},
        {"block dragged from the lower right", kMarkDown2, kMarkUp2, 5, 2, 2, 0, "pha\ncond\nird"},
        {"block dragged from the lower left", kMarkDown2, kMarkUp2, 2, 2, 5, 0, "pha\ncond\nird"},
        {"blanks only copy nothing", kMarkDown2, kMarkUp2, 30, 0, 40, 1, ""},
        {"rows below the text are left out", kMarkDown2, kMarkUp2, 0, 2, 3, 10, "thir"},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.why);
        size_t before;
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            before = g_rec.copies.size();
        }
        // drag() would wait its full time for a copy that must not come. Here the picture after
        // the button's release shows that the message was handled, and the number of copies must
        // be unchanged.
        if (c.text.empty()) {
            post_and_draw(kBrowseMouseMessage, c.down, mouse_at(c.c0, c.r0));
            post_and_draw(kBrowseMouseMessage, c.up, mouse_at(c.c1, c.r1));
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            EXPECT_EQ(g_rec.copies.size(), before) << c.why;
            continue;
        }
        EXPECT_EQ(drag(c.down, c.up, c.c0, c.r0, c.c1, c.r1), c.text) << c.why;
    }
}

TEST_F(BrowseThread, OutlineShowsWhileTheButtonIsDown) {
    append_lines(10);
    open();
    post_and_draw(kBrowseMouseMessage, kMarkDown1, mouse_at(3, 2));
    // Unlike the move in drag(), this one reaches another cell, so it does bring a picture.
    post_and_draw(kBrowseMouseMessage, kMarkMove, mouse_at(5, 4));
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        // The mark begins inside its first row and ends inside its last, so the rectangle has a
        // notch at two corners: 4 points and 2 more for each notch.
        EXPECT_EQ(g_rec.outline_points, 8);  // a stream over rows: the polygon around them
    }
    post_and_draw(kBrowseMouseMessage, kMarkUp1, mouse_at(5, 4));
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_EQ(g_rec.outline_points, 0);
}

TEST_F(BrowseThread, ActivateEscAndCloseEndTheThread) {
    open();
    ASSERT_EQ(worker_request(kRequestActivate, 0, 0), 0);
    ASSERT_TRUE(wait_for([](const Recorded& r) { return r.activations == 1; }));
    ASSERT_EQ(browse_post(kBrowseKeyMessage, kBrowseKeyEsc, 0), 0);
    ASSERT_TRUE(wait_for([](const Recorded& r) { return r.destroyed; }));
    // The window's destruction is recorded by the thread while it still runs, so only this wait
    // makes the query below certain to find it ended.
    worker_request(kWorkerWait, 0, 0);
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
    EXPECT_EQ(browse_post(kBrowseKeyMessage, kBrowseKeyHome, 0), -1);

    // Clearing the capture closes it too.
    open();
    capture_clear();
    // There is no wait in between: capture_clear has to return only once the thread is gone.
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
}

TEST_F(BrowseThread, WindowThatCannotBeMadeEndsTheThreadAtOnce) {
    // The recording table with only its create call replaced. Being static, it stays alive through
    // TearDown, which runs after the test body has returned.
    static const BrowseWindowCalls refusing = [] {
        BrowseWindowCalls c = kRecordingWindow;
        c.create = [](int*, int*) { return false; };
        return c;
    }();
    browse_install(&refusing);
    // The start still succeeds, as the refusal comes only later, on the thread itself.
    ASSERT_EQ(worker_request(kWorkerStart, 0, 0), 0);
    worker_request(kWorkerWait, 0, 0);
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
}

// The line's side appends as fast as it can while the window scrolls and repaints: no append
// waits on the browse thread for long (judged against a wide margin), and under
// ThreadSanitizer nothing is read unlocked.
TEST_F(BrowseThread, AppendsNeverWaitLongWhileTheWindowWorks) {
    settings.capture_kb = 64;
    capture_resize();
    append_lines(2000);
    open();
    std::atomic<bool> stop{false};
    std::thread user([&] {
        const int keys[] = {kBrowseKeyHome, kBrowseKeyPageDown, kBrowseKeyDown,
                            kBrowseKeyEnd,  kBrowseKeyPageUp,   kBrowseKeyUp};
        for (int i = 0; !stop; i++) {
            browse_post(kBrowseKeyMessage, keys[i % 6], 0);
            // Even rounds press the button and odd ones release it one column further on, so
            // marking and copying go on among the scrolling.
            browse_post(kBrowseMouseMessage, i % 2 ? kMarkUp1 : kMarkDown1, mouse_at(i % 80, 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    const std::string line(70, 'z');
    const auto until = Clock::now() + std::chrono::seconds(2);
    int appended = 0;
    while (Clock::now() < until) {
        const auto t0 = Clock::now();
        append(line + "\r\n");
        // Only the append is timed, but by the wall clock, so time in which the machine ran
        // something else counts too.
        longest = std::max(longest, Clock::now() - t0);
        appended++;
    }
    // The user thread has to be joined before the worker is stopped, so that nothing posts to it
    // any more; a std::thread destroyed unjoined would end the program.
    stop = true;
    user.join();
    // More than 1000 appends of 72 bytes exceed the 64 K buffer, so the timing also covers appends
    // that drop old text.
    EXPECT_GT(appended, 1000);
    // A frame is 16 ms; a loaded two-core machine (and the sanitizer) gets ten times that.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 160);
    worker_request(kWorkerStop, 0, 0);
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
}

}  // namespace
