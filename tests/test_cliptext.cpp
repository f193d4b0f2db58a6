// The Cliptext commands: the bytes each Send puts on the line (a table, smart quoting at width
// 20 included), the clipboard's UTF-8 turned into code page 437 with bad and huge input, and
// pastes through the paced sender to a real pseudo-terminal, timed by the bytes' arrival.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/lockfile.h"
#include "platform/ui_script.h"
#include "resources/dialog1.h"
#include "screen/output.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/cliptext.h"
#include "shell/dispatch.h"
#include "tests/support/core_reset.h"
#include "tests/support/printable.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

struct SendCase {
    const char* why;
    int command;
    std::string text;
    std::string sent;
};

TEST(ClipSendBytes, EachCommandSendsItsForm) {
    const SendCase cases[] = {
        {"Send: the text, then CR LF", kCmdClipSend, "one\r\ntwo", "one\r\ntwo\r\n"},
        {"Send (no CR's): lines joined by spaces", kCmdClipSendNoCr, "one\r\ntwo\r\n", "one two "},
        {"Send (no CR's) of one word", kCmdClipSendNoCr, "word", "word "},
        {"quoted: each line after \"> \", then CR LF", kCmdClipSendQuoted, "one\r\ntwo",
         "> one\r> two\r\n"},
        {"quoted with a line end at the end", kCmdClipSendQuoted, "one\r\n", "> one\r\r\n"},
    };
    for (const SendCase& c : cases)
        EXPECT_EQ(show_bytes(clip_send_bytes(c.command, c.text, false, 77)), show_bytes(c.sent))
            << c.why;
}

// Lines of the re-flowed text as the host will see them.
std::vector<std::string> quoted_lines(const std::string& sent) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < sent.size()) {
        size_t cr = sent.find('\r', i);
        if (cr == std::string::npos) cr = sent.size();
        lines.push_back(sent.substr(i, cr - i));
        i = cr + 1;
        if (i < sent.size() && sent[i] == '\n') i++;
    }
    return lines;
}

TEST(ClipSendBytes, SmartQuotingReflowsToTheWidth) {
    // 60 characters in one paragraph, broken in the clipboard where it does not matter.
    const std::string text = "The quick brown fox\r\njumps over the lazy dog and runs far away.";
    const std::string sent = clip_send_bytes(kCmdClipSendQuoted, text, true, 20);
    ASSERT_EQ(sent.substr(sent.size() - 2), "\r\n");
    const std::vector<std::string> lines = quoted_lines(sent);
    ASSERT_GE(lines.size(), 3u);
    std::string words;
    for (const std::string& line : lines) {
        // The blank that ended the line's last word is sent but shows nothing.
        EXPECT_LE(line.find_last_not_of(' ') + 1, 20u) << line;
        ASSERT_EQ(line.substr(0, 2), "> ") << line;
        words += line.substr(2);
    }
    // The clipboard's line break became a blank; nothing else was lost or added.
    EXPECT_EQ(words, "The quick brown fox jumps over the lazy dog and runs far away.");

    // A word longer than the line is cut after width - 1 characters.
    const std::vector<std::string> cut =
        quoted_lines(clip_send_bytes(kCmdClipSendQuoted, std::string(30, 'w'), true, 20));
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0], "> " + std::string(19, 'w'));
    EXPECT_EQ(cut[1], "> " + std::string(11, 'w'));
    // A width the line cannot hold still makes progress.
    EXPECT_FALSE(clip_send_bytes(kCmdClipSendQuoted, std::string(50, 'w'), true, 0).empty());
}

struct LineTextCase {
    const char* why;
    std::string utf8;
    std::string bytes;
};

TEST(ClipLineText, ClipboardTextBecomesCodePage437WithCrLf) {
    const LineTextCase cases[] = {
        {"LF, CR and CR LF all end lines as CR LF", "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"code page 437 letters map to their bytes", "\xC3\xA9\xE2\x94\x82", "\x82\xB3"},
        {"characters outside the code page become ?", "\xE2\x82\xAC \xF0\x9F\x98\x80", "? ?"},
        {"a stray continuation byte is ?", "a\x80z", "a?z"},
        {"a cut-off sequence is ? and the next byte survives", "a\xE2\x82z", "a?z"},
        {"an overlong form is ?", "\xC0\xAF", "??"},
        {"a surrogate is ?", "\xED\xA0\x80", "?"},
        {"a tab stays a tab", "a\tb", "a\tb"},
    };
    for (const LineTextCase& c : cases)
        EXPECT_EQ(show_bytes(clip_line_text(c.utf8)), show_bytes(c.bytes)) << c.why;
}

// How fast the conversion runs is the benchmarks' business; here only what comes out counts.
TEST(ClipLineText, TenMegabytesOfAnythingConvertWhole) {
    std::string big;
    big.reserve(10 << 20);
    for (size_t i = 0; big.size() < (10u << 20); i++) big += static_cast<char>((i * 131) & 0xFF);
    const std::string bytes = clip_line_text(big);
    EXPECT_GE(bytes.size(), 1u);
    EXPECT_LE(bytes.size(), 2 * big.size());

    // Ten megabytes of a piece whose bytes are known, every kind of text and fault in it.
    struct Piece {
        std::string utf8, bytes;
    };
    const Piece pieces[] = {
        {"caf\xC3\xA9", "caf\x82"},            // a letter of the code page
        {"\r\n", "\r\n"},                      // CR LF stays one line end
        {"\xE2\x95\x90", "\xCD"},              // a box line
        {"\n", "\r\n"},                        // LF alone
        {"\xE2\x82\xAC", "?"},                 // the euro sign is not in the code page
        {"\r", "\r\n"},                        // CR alone
        {"a\x80z", "a?z"},                     // a stray continuation byte
        {"\xE2\x82z", "?z"},                   // a cut-off sequence
        {"\xF0\x9F\x98\x80", "?"},             // four bytes, outside the code page
        {"\xC0\xAF", "??"},                    // an overlong form
        {"\xED\xA0\x80", "?"},                 // a surrogate
        {"\xCE\xB1\xE2\x98\xBA", "\xE0\x01"},  // alpha, and the picture of 0x01
        {"\t", "\t"},                          // a tab
    };
    std::string unit, unit_bytes;
    for (const Piece& p : pieces) {
        unit += p.utf8;
        unit_bytes += p.bytes;
    }
    std::string text, expected;
    while (text.size() < (10u << 20)) {
        text += unit;
        expected += unit_bytes;
    }
    const std::string got = clip_line_text(text);
    ASSERT_EQ(got.size(), expected.size());
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(diff.first == got.end())
        << "differs at byte " << diff.first - got.begin() << " (byte "
        << (diff.first - got.begin()) % static_cast<long>(unit_bytes.size())
        << " of its piece): " << show_bytes(std::string(diff.first, got.end()).substr(0, 16));
}

// ---- Pastes to the line -------------------------------------------------------------------

std::string g_clipboard;
int g_clipboard_state = kClipRead;

const ClipboardCalls kTestClipboard = {
    [](std::string* utf8) {
        *utf8 = g_clipboard;
        return g_clipboard_state;
    },
    [](const std::string& utf8) {
        g_clipboard = utf8;
        return true;
    },
};

class ClipPaste : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        settings.local_echo = 0;
        lockfile_set_dir(locks_.path().c_str());
        ASSERT_TRUE(line_.open());
        SETTINGS_SET_TEXT(device_name, line_.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        serial_apply();
        g_clipboard_state = kClipRead;
        cliptext_install(&kTestClipboard);
    }
    void TearDown() override {
        cliptext_install(nullptr);
        core_reset();
    }
    TempDir locks_;
    Pty line_;
};

TEST_F(ClipPaste, TextOutsideTheCodePageReachesTheLineAsQuestionMarks) {
    settings.ascii_delay_ms = 0;
    g_clipboard = "caf\xC3\xA9 \xE2\x82\xAC\n\xE2\x95\x90";  // café €, a line end, a box line
    do_command(kCmdClipSend);
    EXPECT_EQ(show_bytes(pty_read(line_.master, 11)), show_bytes("caf\x82 ?\r\n\xCD\r\n"));
}

// Under XTERM a paste is the clipboard's UTF-8 with CR line ends, and between the bracketed
// paste marks when the host has switched them on; the Enter a command adds is one CR after the
// end mark, so that the shell runs the line (inside the marks it keeps it as text).
TEST_F(ClipPaste, XtermPastesUtf8AndBracketsItWhenTheHostAsks) {
    settings.ascii_delay_ms = 0;
    settings.emulation = 4;
    g_clipboard = "caf\xC3\xA9 \xE2\x82\xAC\n\xE2\x95\x90";
    const struct {
        const char* why;
        const char* host;  // what the host sent first
        int command;
        std::string sent;
    } cases[] = {
        {"plain", "", kCmdClipSend, "caf\xC3\xA9 \xE2\x82\xAC\r\xE2\x95\x90\r"},
        {"bracketed, the Enter after the end mark", "\x1b[?2004h", kCmdClipSend,
         "\x1b[200~caf\xC3\xA9 \xE2\x82\xAC\r\xE2\x95\x90\x1b[201~\r"},
        {"bracketed, quoted and re-flowed: the Enter after the end mark", "", kCmdClipSendQuoted,
         "\x1b[200~> caf\xC3\xA9 \xE2\x82\xAC \xE2\x95\x90\x1b[201~\r"},
        {"bracketed, without Enter", "", kCmdClipSendNoCr,
         "\x1b[200~caf\xC3\xA9 \xE2\x82\xAC \xE2\x95\x90 \x1b[201~"},
        {"bracketing off again", "\x1b[?2004l", kCmdClipSend,
         "caf\xC3\xA9 \xE2\x82\xAC\r\xE2\x95\x90\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        term_puts(c.host, -1);
        do_command(c.command);
        EXPECT_EQ(show_bytes(pty_read(line_.master, c.sent.size())), show_bytes(c.sent));
    }
}

TEST_F(ClipPaste, PacedPasteTakesItsDelayPerByteAndFourTimesAtLineEnds) {
    settings.ascii_delay_ms = 40;
    g_clipboard = "abcd\nef";  // 4 + CR LF + 2, then CR LF after the text
    const auto t0 = std::chrono::steady_clock::now();
    do_command(kCmdClipSend);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(show_bytes(pty_read(line_.master, 10)), show_bytes("abcd\r\nef\r\n"));
    // Six plain bytes and four line-end bytes: 6 x 40 + 4 x 160 = 880 ms; the pacing clock
    // counts whole milliseconds, so judge with the margin the other pacing tests use (without
    // the fourfold pause at line ends it would take 400 ms).
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 0.8 * 880);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
}

TEST_F(ClipPaste, NoClipboardOrNoTextSaysSoAndSendsNothing) {
    struct Case {
        int state;
        const char* text;
        const char* message;
    };
    const Case cases[] = {{kClipCannotOpen, "x", "Cannot open clipboard"},
                          {kClipNoText, "", "Clipboard does not contain text"},
                          {kClipRead, "", "Clipboard does not contain text"}};
    for (const Case& c : cases) {
        g_clipboard_state = c.state;
        g_clipboard = c.text;
        for (const int id :
             {kCmdClipSend, kCmdClipSendNoCr, kCmdClipSendQuoted, kCmdClipEdit, kCmdClipPrint}) {
            ui_script_reset();
            do_command(id);
            const std::vector<std::string> shown = ui_script_texts("info");
            ASSERT_FALSE(shown.empty()) << id;
            EXPECT_EQ(shown.back(), c.message) << id;
        }
    }
    EXPECT_EQ(pty_drain(line_.master), "");
}

}  // namespace
