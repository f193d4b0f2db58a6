// The browse window's logic on its worker thread (slot 0): the view over the capture buffer,
// its display lines, scrolling, keys, the capture's requests and marking. The window system
// draws and shows what this computes through the calls it installs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/worker.h"
#include "screen/mark.h"

constexpr int kBrowseOpenColumns = 80;
constexpr int kBrowseOpenRows = 25;
constexpr int kBrowseMinColumns = 20;
constexpr int kBrowseMinRows = 5;
// The line image holds 168 characters and a tab adds 8 at once.
constexpr int kBrowseLineImage = 168;
constexpr int kBrowseMaxColumns = kBrowseLineImage - 8;
constexpr int kBrowseTabWidth = 8;
constexpr int kBrowseStackSize = 12288;

// Messages the window posts to the browse thread besides the requests of worker.h.
constexpr int kBrowseKeyMessage = 4200;     // param1: a BrowseKey
constexpr int kBrowseScrollMessage = 4201;  // param1: a BrowseScroll, param2: slider value
constexpr int kBrowseSizeMessage = 4202;    // param1, param2: client width and height (px)
constexpr int kBrowseMouseMessage = 4203;   // param1: kMarkDown1.., param2: x | y << 16
constexpr int kBrowseCloseMessage = 4204;   // the window's close button or system menu
// Find the text set by browse_set_find_text; param1: a BrowseFind.
constexpr int kBrowseFindMessage = 4205;

enum BrowseFind {
    kBrowseFindFirst = 0,  // a new text: the last match in the buffer
    kBrowseFindNext = 1,   // the match after the current one (from the top again after the end)
    kBrowseFindPrevious = -1,
    kBrowseFindClose = 2,  // no more highlight
};

enum BrowseKey {
    kBrowseKeyEsc = 1,
    kBrowseKeyPageUp,
    kBrowseKeyPageDown,
    kBrowseKeyUp,
    kBrowseKeyDown,
    kBrowseKeyEnd,
    kBrowseKeyHome,
};

enum BrowseScroll {
    kScrollLineUp = 1,
    kScrollLineDown,
    kScrollPageUp,
    kScrollPageDown,
    kScrollTrack,     // the slider is being dragged to param2
    kScrollPosition,  // the slider was dropped at param2
};

// The window system's side, called on the browse thread only.
struct BrowseWindowCalls {
    // Makes the window (shown by the first set_client_size) with the terminal's font; gives
    // the font's character width and line height. False: no window, the thread ends.
    bool (*create)(int* char_width, int* line_height);
    // Sizes the frame so that its client area is width x height pixels, and shows it.
    void (*set_client_size)(int width, int height);
    void (*activate)();
    void (*destroy)();
    // One picture: begin clears width x height to the window colour; text draws n code page
    // 437 characters in cells of the character width from (x, y), y the top of the line;
    // outline inverts a closed polygon of n pixel points (xy pairs); end shows the picture.
    void (*begin)(int width, int height);
    void (*text)(int x, int y, const unsigned char* chars, int n);
    void (*outline)(const int* xy, int n);
    void (*end)();
    // The scroll bar: position, range 0..maximum, thumb of visible lines out of total.
    void (*scroll_bar)(int position, int maximum, int visible, int total);
    // Marked text for the clipboard, UTF-8.
    void (*copy)(const std::string& utf8);
    // The match of a find, drawn over its cells in the picture being made; and whether a find
    // found anything. Either may be missing.
    void (*highlight)(int x, int y, int width, int height);
    void (*find_result)(bool found);
};

// The view; touched only by the browse thread while it runs (tests read it after it ended).
struct BrowseView {
    size_t view_top = 0;  // offset in the capture text where the first shown line starts
    size_t view_end = 0;  // just after the last line of the latest picture
    int view_columns = kBrowseOpenColumns;
    int view_rows = kBrowseOpenRows;
    int char_width = 8, line_height = 16;
    int line_count = 0;
    int top_index = 0;
    int max_top = 0;
    size_t last_start = 0;  // where the last counted display line starts
    MarkState mark;
    size_t match_start = 0;   // the current find's match in the capture text
    size_t match_length = 0;  // 0: none
};

extern BrowseView browse_view;

// Installs the window system's calls (nullptr: none; the thread then ends at once) and the
// browse thread as the procedure of worker slot 0.
void browse_install(const BrowseWindowCalls* calls);

// Posts a window message (one of the kBrowse...Message) to the browse thread; -1 when it is
// not running.
int browse_post(int message, int param1, int param2);
// The text the next kBrowseFindMessage looks for, UTF-8 (any thread).
void browse_set_find_text(const std::string& utf8);

// ---- Display lines over a text (pure; the thread applies them to the capture text) -------

// Where the display line after the one starting at p begins: columns are counted until
// `columns` are used or the text ends (a tab counts 8); a CR ends the line and is passed; LFs
// are passed without being counted, and so are the LFs after the line.
size_t browse_step_forward(std::string_view text, size_t p, int columns);
// Where the display line before the one starting at p begins (p itself at the start).
size_t browse_step_back(std::string_view text, size_t p, int columns);
// The display line starting at p as shown: tabs as 8 spaces, CR and LF left out; at most
// kBrowseLineImage characters, as many as the line uses (columns + 7 at the most).
std::string browse_line_image(std::string_view text, size_t p, int columns);
// The number of display lines in the text.
int browse_line_count(std::string_view text, int columns);
