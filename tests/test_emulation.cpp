// The ANSI/VT100 interpreter: golden transcripts from tests/data/emu/ run step by step against
// the screen, the host replies and the capture share, plus the real line and capture buffer.
//
// Transcript lines (one step each; "#" starts a comment):
//   RESET                       everything fresh, ANSI emulation
//   EMU ansi|vt100|tty|xterm    switch the emulation (resets it, as applying settings does)
//   SET <field> <n>             a terminal setting, e.g. SET cr_to_crlf 1
//   LABEL_ROWS                  rows 0-23 show "row00" .. "row23"
//   PUSH <text>                 term_puts
//   RECV <text>                 received bytes: display rules, then the chunk display
//   ?cursor r,c
//   ?cell r,c = 'x' [attr 0xNN] [underline|plain]
//                               the character may also be given as 0xNN, or in a cell of
//                               code points as U+XXXX; then also [fg 0xTTRRGGBB] [bg ...]
//                               [bold] [italic] [inverse] [wide] [tail] [mark U+XXXX]
//   ?attr r,c0..c1 = 0xNN       every cell of that stretch has the attribute
//   ?row r = <text>             the row with trailing blanks removed
//   ?line <text>                replies sent to the host since the last ?line
//   ?capture <text>             capture share since the last ?capture
//   ?tones n                    tones sounded since the last ?tones
//   ?title <text>               the window title the host set
// A <text> is one or more pieces: "..." or N*"..." (repeated), with the escapes \e \r \n \b
// \t \a \0 \\ \" and \xNN.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "resources/emulation_modes.h"
#include "screen/capture.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/emu_line.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/printable.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "tests/support/transcripts.h"

namespace {

// Drives the terminal emulation with bytes from three sources (transcript steps, recorded programs
// and what tput gives for terminfo capabilities) and compares the cells, cursor, replies, capture
// and tones that result. Bytes enter by one of two ways: push goes straight to term_puts, while
// receive passes them through display_prepare and display_chunk as line data does. The observers
// that fresh installs gather replies and capture in the globals below, so a check has to start
// with fresh or it sees what the previous one left. Capability checks look a terminfo entry's
// names up in two tables and run the function found there on the bytes tput gives.
std::string g_line, g_capture;
// The total from tone_count at the last ?tones step; the step checks the difference. Setting it to
// zero in fresh relies on the event list being empty again after core_reset.
size_t g_tones_seen = 0;
// Appends by length, so a zero byte in a reply would be kept, and several replies between two
// checks join into one string in the order they were sent.
void on_reply(const void* t, int n) {
    g_line.append(static_cast<const char*>(t), n);
}
// Hears the default capture path only: when a test installs a capture callback of its own, nothing
// arrives here and g_capture stays empty.
void on_capture(const char* t, int n) {
    g_capture.append(t, n);
}

// Counts over the whole event list each time, so the result is a running total; a caller that
// wants the tones of one step takes it before and after.
size_t tone_count() {
    return static_cast<size_t>(std::count_if(ui_script_events().begin(), ui_script_events().end(),
                                             [](const UiEvent& e) { return e.kind == "tone"; }));
}

// A byte count instead of the text, for the flood test, which would otherwise store over 10 MB. It
// is a global because the observer there is a lambda without captures.
size_t g_capture_bytes = 0;

// The order matters: core_reset first, then the settings a transcript takes for granted, then
// emu_reset to start the emulation under them, and the observers after that. The default of 1 is
// ANSI.
void fresh(int emulation = 1) {
    core_reset(emulation);
    // Transcripts start from a neutral terminal and SET what they are about.
    settings.no_log_escapes = 0;
    settings.destructive_bs = 0;
    emu_reset();
    // Only replies are taken over. The two empty slots leave the bell and the capture at their
    // defaults, which tone_count and on_capture watch from outside.
    const EmuCallbacks watched = {on_reply, nullptr, nullptr};
    emu_install_callbacks(&watched);
    output_set_capture_observer(on_capture);
    // Emptied last, so that nothing the reset itself may have sent or captured counts towards the
    // first check.
    g_line.clear();
    g_capture.clear();
    g_tones_seen = 0;
}

// A row's text: its bytes, or in the code-point mode its characters as UTF-8 (the right half
// of a wide one adds nothing).
std::string row_text(int r) {
    std::string s;
    // The mode decides which fields of a cell hold its character: ch as a single byte, or the code
    // point with its combining mark.
    const bool unicode = emu_mode(settings.emulation).unicode;
    for (int c = 0; c < screen.columns; c++) {
        const Cell& cell = screen_cell(r, c);
        if (!unicode) {
            s += static_cast<char>(cell.ch);
            continue;
        }
        // A wide character fills two cells but gives one character here, so after one of them a
        // position in the returned text is no longer a column number.
        if (cell.ext & kExtWideTail) continue;
        utf8_append(s, cell_code_point(cell));
        // The mark follows its base character, which is the order Unicode text has them in.
        if (cell.combining) utf8_append(s, cell.combining);
    }
    // For a blank row find_last_not_of gives npos, and npos + 1 wraps round to 0, so the result is
    // the empty string. Only spaces are cut; a cell holding a zero byte would stay in the text.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Skips the display rules that receive applies, so the emulation gets exactly these bytes. The
// length goes along, which lets a text contain zero bytes.
void push(const std::string& s) {
    term_puts(s.data(), static_cast<int>(s.size()));
}

void receive(const std::string& s) {
    // Room for every byte growing to kDisplayMaxOut bytes. The extra one keeps the buffer from
    // being empty when the text is, as in from(4, 5, "").
    std::vector<uint8_t> out(s.size() * kDisplayMaxOut + 1);
    const int n = display_prepare(reinterpret_cast<const uint8_t*>(s.data()),
                                  static_cast<int>(s.size()), out.data());
    display_chunk(out.data(), n);
}

// ---- Transcript parsing -------------------------------------------------------------------

struct Cursor {
    // A reference, so the line has to outlive the Cursor; a copy of a Cursor has its own position
    // but reads the same line.
    const std::string& s;
    size_t pos = 0;
    void skip() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) pos++;
    }
    // Moves past blanks even when the answer is false. The text loop depends on that: after it,
    // s[pos] is the first character of the next piece.
    bool done() {
        skip();
        return pos >= s.size();
    }
    // On a mismatch only blanks have been passed, so the caller can try another alternative at the
    // same place.
    bool eat(char c) {
        skip();
        if (pos < s.size() && s[pos] == c) {
            pos++;
            return true;
        }
        return false;
    }
    // Matches a prefix, not a whole word: what follows may touch it, as the digits do in "U+2502"
    // or the number after "..".
    bool eat(const char* word) {
        skip();
        const size_t n = std::strlen(word);
        if (s.compare(pos, n, word) != 0) return false;
        pos += n;
        return true;
    }
    // Base 0 takes decimal, 0x and, with a leading zero, octal, so 010 is 8. Reading stops at the
    // first character that does not belong to the number: "3,10" gives 3 and leaves the comma for
    // eat, and "0..79" gives 0 and leaves the dots.
    bool number(long* out) {
        skip();
        const char* begin = s.c_str() + pos;
        char* end = nullptr;
        *out = std::strtol(begin, &end, 0);
        // Nothing was read, so there is no number here; pos has moved over blanks at most.
        if (end == begin) return false;
        pos += static_cast<size_t>(end - begin);
        return true;
    }
    // One quoted piece, the quote character already known.
    bool quoted(char quote, std::string* out) {
        // Adds to out without clearing it. Blanks are skipped before the opening quote only;
        // inside the quotes the characters are read directly and blanks count.
        if (!eat(quote)) return false;
        while (pos < s.size() && s[pos] != quote) {
            char c = s[pos++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            // A backslash as the last character of the line has nothing to escape.
            if (pos >= s.size()) return false;
            c = s[pos++];
            switch (c) {
                case 'e':
                    *out += '\x1b';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'a':
                    *out += '\a';
                    break;
                // One digit only, not an octal escape: \012 is a zero byte followed by the
                // characters 1 and 2.
                case '0':
                    *out += '\0';
                    break;
                // Takes exactly two digits, unlike a C++ literal, which goes on as long as hex
                // digits follow. So \x1b5 is the escape byte and then the character 5.
                case 'x': {
                    if (pos + 2 > s.size()) return false;
                    *out += static_cast<char>(std::stoi(s.substr(pos, 2), nullptr, 16));
                    pos += 2;
                    break;
                }
                // Any other escaped character stands for itself, which covers the backslash and
                // both kinds of quote.
                default:
                    *out += c;
                    break;
            }
        }
        // Steps over the closing quote. If the line ended without one, pos equals the size here
        // and the result is false.
        return pos++ < s.size();
    }
    // Reads pieces up to the end of the line and joins them. The result is false when there was no
    // piece at all, so a step that expects nothing has to say so with \"\", unless it accepts a
    // missing text as ?row and ?title do.
    bool text(std::string* out) {
        out->clear();
        bool any = false;
        while (!done()) {
            long times = 1;
            // A piece that does not begin with a quote must begin with its count. For 3*"ab" "c"
            // the first round reads 3 and the star and adds ababab, the second adds c with a count
            // of 1.
            if (s[pos] != '"') {
                if (!number(&times) || !eat('*')) return false;
            }
            std::string piece;
            if (!quoted('"', &piece)) return false;
            for (long i = 0; i < times; i++) *out += piece;
            any = true;
        }
        return any;
    }
    bool position(long* r, long* c) { return number(r) && eat(',') && number(c); }
};

// Ties the name used in a SET step to a member of Settings, so that the step can write the setting
// without a branch for each name.
struct NamedField {
    const char* name;
    int32_t Settings::*field;
};
// The settings a transcript can change; with a name that is not listed the SET step fails. A new
// entry needs an int32_t member, the type the pointer has.
constexpr NamedField kFields[] = {
    {"cr_to_crlf", &Settings::cr_to_crlf},         {"show_ctrl", &Settings::show_ctrl},
    {"destructive_bs", &Settings::destructive_bs}, {"no_log_escapes", &Settings::no_log_escapes},
    {"strip_high_bit", &Settings::strip_high_bit}, {"show_hexdump", &Settings::show_hexdump},
    {"host_echo", &Settings::host_echo},           {"local_echo", &Settings::local_echo},
};

// Gives the number that settings.emulation holds. Modes start at 1, which leaves 0 free to mean an
// unknown name; the match is exact, so a blank after the name makes it unknown.
int emulation_named(const std::string& name) {
    if (name == "ansi") return 1;
    if (name == "vt100") return 2;
    if (name == "tty") return 3;
    if (name == "xterm") return 4;
    return 0;
}

// Two kinds of failure are kept apart: a step that cannot be read ends the transcript with return
// fail, as the steps after it would rest on a state that was never set up, while a check that does
// not hold is recorded and the run goes on.
void run_transcript(const std::string& path) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot read " << path;
    // So a transcript does not have to begin with RESET.
    fresh();
    std::string raw;
    int lineno = 0;
    while (std::getline(in, raw)) {
        lineno++;
        Cursor p{raw};
        // done has moved pos to the first character that is not blank, so an indented step or
        // comment line works too. The # is looked for at this place only.
        if (p.done() || raw[p.pos] == '#') continue;
        // Reports the transcript's own path and line number, not the place in this code. It
        // returns nothing, so return fail(...) fits a function that returns void.
        auto fail = [&](const std::string& why) {
            ADD_FAILURE_AT(path.c_str(), lineno) << why << "\n  step: " << raw;
        };
        std::string word;
        while (p.pos < raw.size() && raw[p.pos] != ' ') word += raw[p.pos++];

        std::string text;
        long r = 0, c = 0, v = 0;
        if (word == "RESET") {
            fresh();
        } else if (word == "EMU") {
            // A copy of the position is enough, since the rest of the line is the name.
            Cursor q = p;
            q.skip();
            const int e = emulation_named(raw.substr(q.pos));
            if (!e) return fail("unknown emulation");
            // The mode is set before the reset, because emu_reset goes by the current mode: under
            // TTY it does nothing, so after EMU tty the margins and the rest stay as the mode
            // before left them.
            settings.emulation = e;
            emu_reset();
        } else if (word == "SET") {
            p.skip();
            const size_t end = raw.find(' ', p.pos);
            const std::string name = raw.substr(p.pos, end - p.pos);
            p.pos = end;
            const auto* f = std::find_if(std::begin(kFields), std::end(kFields),
                                         [&](const NamedField& n) { return name == n.name; });
            if (f == std::end(kFields) || !p.number(&v)) return fail("bad SET");
            // Writes the setting alone, without emu_reset, so margins, rendition and a half-read
            // sequence live on through a SET.
            settings.*(f->field) = static_cast<int32_t>(v);
        } else if (word == "LABEL_ROWS") {
            // Drawn through screen_fill, not sent as text, so the picture does not depend on the
            // emulation that is about to be tested.
            for (int row = 0; row < kScreenRows; row++) {
                // "row" and two digits are five characters and the terminating zero a sixth, as
                // the row numbers end at 23.
                char label[8];
                std::snprintf(label, sizeof label, "row%02d", row);
                for (int i = 0; i < 5; i++)
                    screen_fill(row, i, Cell{static_cast<uint8_t>(label[i]), 0x07, 0, 0}, 1);
            }
        } else if (word == "PUSH" || word == "RECV") {
            if (!p.text(&text)) return fail("bad text");
            if (word == "PUSH")
                push(text);
            else
                receive(text);
        } else if (word == "?cursor") {
            if (!p.position(&r, &c)) return fail("bad position");
            if (screen.cursor_row != r || screen.cursor_col != c)
                fail("cursor is " + std::to_string(screen.cursor_row) + "," +
                     std::to_string(screen.cursor_col));
            // The emulation keeps a cursor position of its own beside the screen's. In modes with
            // a dialect both must agree after any step, or the next relative move would start from
            // the wrong place.
            if (emu_mode(settings.emulation).dialect &&
                (emu.row != screen.cursor_row || emu.col != screen.cursor_col))
                fail("the emulation's mirror differs from the screen cursor");
        } else if (word == "?cell") {
            if (!p.position(&r, &c) || !p.eat('=')) return fail("bad ?cell");
            const Cell& cell = screen_cell(static_cast<int>(r), static_cast<int>(c));
            p.skip();
            // Cells of code points have their own set of checks and end in the continue below; the
            // attribute and the word plain belong to the byte form further down.
            if (p.eat("U+")) {
                const size_t start = p.pos;
                // Read as base 16 explicitly, because number would take digits without 0x as
                // decimal. The loop after it then moves pos over the same digits.
                v = std::strtol(raw.c_str() + start, nullptr, 16);
                while (p.pos < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[p.pos])))
                    p.pos++;
                if (cell_code_point(cell) != static_cast<char32_t>(v))
                    fail("code point is " + std::to_string(cell_code_point(cell)));
                // The words of a step and the bit each one demands. A word can only ask for a bit
                // to be set; leaving it out checks nothing.
                const struct {
                    const char* word;
                    uint8_t bit;
                } bits[] = {{"bold", kExtBold},       {"italic", kExtItalic},
                            {"inverse", kExtInverse}, {"wide", kExtWide},
                            {"tail", kExtWideTail},   {"underline", kExtUnderline}};
                // Goes through all the checks again until a round matches nothing, so they may
                // stand in any order. With "wide bold" the first round takes wide, having passed
                // bold already, and the second round takes bold.
                for (bool more = true; more;) {
                    more = false;
                    for (const auto& b : bits)
                        if (p.eat(b.word)) {
                            more = true;
                            if (!(cell.ext & b.bit)) fail(std::string("not ") + b.word);
                        }
                    if (p.eat("fg") || p.eat("bg")) {
                        // pos is just behind the two letters, so two back is the first of them, f
                        // or b.
                        const bool fg = raw[p.pos - 2] == 'f';
                        if (!p.number(&v)) return fail("bad colour");
                        // The whole value is compared, the kind of colour in the top byte
                        // included, so an indexed colour does not pass for the RGB colour it looks
                        // like.
                        const uint32_t got = fg ? cell.fg : cell.bg;
                        if (got != static_cast<uint32_t>(v))
                            fail("colour is " + std::to_string(got));
                        more = true;
                    }
                    // The blank and the U+ belong to the word, so pos is at the first hex digit
                    // when it matches.
                    if (p.eat("mark U+")) {
                        const long m = std::strtol(raw.c_str() + p.pos, nullptr, 16);
                        while (p.pos < raw.size() &&
                               std::isxdigit(static_cast<unsigned char>(raw[p.pos])))
                            p.pos++;
                        if (cell.combining != static_cast<char32_t>(m))
                            fail("combining mark differs");
                        more = true;
                    }
                }
                // The loop stops at the first thing it does not know; anything left on the line is
                // a misspelt check, which would otherwise pass unnoticed.
                if (!p.done()) fail("unknown cell check");
                continue;
            }
            if (p.pos < raw.size() && raw[p.pos] == '\'') {
                std::string ch;
                if (!p.quoted('\'', &ch) || ch.size() != 1) return fail("bad character");
                // Through unsigned char, so that a byte from 0x80 up compares as 128 to 255 and
                // not as a negative number.
                v = static_cast<unsigned char>(ch[0]);
            } else if (!p.number(&v)) {
                return fail("bad character");
            }
            if (cell.ch != v) fail("character is " + show_bytes(std::string(1, char(cell.ch))));
            if (p.eat("attr")) {
                if (!p.number(&v)) return fail("bad attribute");
                if (cell.attr != v) fail("attribute is " + std::to_string(cell.attr));
            }
            // Underlining is kept in ext and not in the attribute byte, so it has its own words; a
            // step with neither of them does not check it.
            const bool underlined = cell.ext & kExtUnderline;
            if (p.eat("underline") && !underlined) fail("not underlined");
            if (p.eat("plain") && underlined) fail("underlined");
        } else if (word == "?attr") {
            long c1 = 0;
            // The stretch reads as 5..9: number stops at the first dot, eat takes both, and the
            // second number is the last column, itself included.
            if (!p.position(&r, &c) || !p.eat("..") || !p.number(&c1) || !p.eat('=') ||
                !p.number(&v))
                return fail("bad ?attr");
            for (long col = c; col <= c1; col++) {
                const int a = screen_cell(static_cast<int>(r), static_cast<int>(col)).attr;
                if (a != v) {
                    fail("attribute at column " + std::to_string(col) + " is " + std::to_string(a));
                    // One report for a step is enough; a wrong attribute mostly runs on through
                    // the rest of the stretch.
                    break;
                }
            }
        } else if (word == "?row") {
            if (!p.number(&r) || !p.eat('=')) return fail("bad ?row");
            // Nothing after the equals sign gives false and an empty text, which stands for a
            // blank row.
            if (!p.text(&text) && !text.empty()) return fail("bad text");
            const std::string got = row_text(static_cast<int>(r));
            if (got != text) fail("row is " + show_bytes(got) + ", expected " + show_bytes(text));
        } else if (word == "?line" || word == "?capture") {
            if (!p.text(&text)) return fail("bad text");
            std::string& got = word == "?line" ? g_line : g_capture;
            if (got != text)
                fail(word.substr(1) + " got " + show_bytes(got) + ", expected " + show_bytes(text));
            // Emptied whether or not it matched, so one wrong reply does not make the later checks
            // of the same kind fail too. Replies no step asks about add up until the next ?line.
            got.clear();
        } else if (word == "?title") {
            if (!p.text(&text) && !text.empty()) return fail("bad text");
            if (text != emu_window_title()) fail(std::string("title is ") + emu_window_title());
        } else if (word == "?tones") {
            if (!p.number(&v)) return fail("bad ?tones");
            const size_t now = tone_count();
            // The list of events only grows between resets, so the tones of this stretch are the
            // total less the one remembered last time.
            if (now - g_tones_seen != static_cast<size_t>(v))
                fail(std::to_string(now - g_tones_seen) + " tones");
            g_tones_seen = now;
        } else {
            return fail("unknown step");
        }
    }
}

std::vector<std::string> transcripts() {
    return transcript_files("emu");
}

// The parameter is the path of one transcript, so each file runs and fails as a test of its own.
class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, Runs) {
    run_transcript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Emu, Transcript, ::testing::ValuesIn(transcripts()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             // The file name without directory and extension becomes the test's
                             // name. GoogleTest wants such names unique and made of letters,
                             // digits and underscores, so the transcripts have to be named that
                             // way.
                             return std::filesystem::path(param.param).stem().string();
                         });

// The suite is made from whatever files are found, so missing ones would just mean fewer tests;
// this floor turns that into a failure.
TEST(TranscriptFiles, ArePresent) {
    EXPECT_GE(transcripts().size(), 5u);
}

// ---- Recorded programs --------------------------------------------------------------------

// Bytes that real full-screen programs wrote to a 24 x 80 pseudo-terminal (TERM the type we
// announce for the mode), tests/data/hosts/NAME.bin, and the rows a complete emulator of that
// type shows for them, NAME.screen (trailing blanks removed).
struct Recorded {
    // The common part of both file names: .bin has the bytes, .screen the rows to expect.
    const char* name;
    int emulation;
    // Printed with each row that differs, to say what the recording is there to show.
    const char* why;
};
constexpr Recorded kRecorded[] = {
    {"htop_vt100", 2,
     "htop writes the bottom-right cell with autowrap off and turns it on again; nothing may "
     "wrap or scroll after that cell, or its header row is lost and every later move lands a "
     "row too high"},
    // Under XTERM, with TERM=xterm-256color and a UTF-8 locale; the rows are what a real
    // xterm showed for the same bytes (tests/reference/record).
    {"vi_xterm", kEmulationXterm,
     "vi on the alternate screen: a jump, a half-page scroll, a line opened and one deleted, "
     "with accented and wide characters"},
    {"htop_xterm", kEmulationXterm,
     "htop's meters in 256 colours, its bottom-right cell and the line-drawing set"},
    {"top_xterm", kEmulationXterm, "top's redraws with erasures and the scroll region"},
    {"tmux_xterm", kEmulationXterm,
     "tmux's status line, a split pane with its scroll regions and a UTF-8 echo"},
};

// Replays each recording on a fresh terminal in its mode and compares the final screen only, row
// by row; states in between are not looked at.
TEST(RecordedPrograms, ShowWhatTheirBytesMean) {
    const std::string dir = std::string(QNT_SOURCE_DIR) + "/tests/data/hosts/";
    for (const Recorded& r : kRecorded) {
        fresh(r.emulation);
        const std::string bytes = read_file(dir + r.name + ".bin");
        // Stops at a recording that could not be read, since an untouched screen says nothing
        // about the emulation.
        ASSERT_FALSE(bytes.empty()) << r.name;
        // In the pieces the receive poll hands the display.
        for (size_t at = 0; at < bytes.size(); at += 64) receive(bytes.substr(at, 64));
        std::istringstream want(read_file(dir + r.name + ".screen"));
        std::string row;
        for (int n = 0; n < kScreenRows; n++) {
            // A .screen file that ends in a newline may have fewer lines than the screen has rows:
            // the first read past the end empties row and the later ones leave it empty, so the
            // remaining rows are expected to be blank.
            std::getline(want, row);
            EXPECT_EQ(row_text(n), row) << r.name << ", row " << n << ": " << r.why;
        }
    }
}

// ---- The terminal types a network host is told ----------------------------------------------

// What a command prints; false when it fails.
bool run_output(const std::string& command, std::string* out) {
    out->clear();
    // popen runs the command through the shell, which is what makes the quotes and the
    // redirections in the callers' commands work.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    // Read in blocks by count, not by line, because a capability is a run of control bytes that
    // need not contain a line end.
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0) out->append(b, n);
    // pclose waits for the command and gives its status. A command the shell cannot find exits
    // with 127, so a missing program counts as a failure here as well.
    const int status = pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the host's terminal database gives for capability cap of type (tput does the
// parameters and padding as a program on the host would).
std::string tput(const std::string& type, const std::string& cap, const std::string& args = "") {
    std::string out;
    // The type is named with -T, so the TERM of whoever runs the tests plays no part. The
    // arguments are not quoted, so "5 10" becomes two parameters. EXPECT and not ASSERT, because
    // ASSERT can only be used in a function returning void.
    EXPECT_TRUE(run_output("tput -T '" + type + "' " + cap + " " + args + " 2>/dev/null", &out))
        << type << " has no " << cap;
    return out;
}

// Gives every row a text that names it, so a check can tell where a row went: after one scroll up,
// row 0 reads row01. Only columns 0 to 4 are written.
void label_rows() {
    for (int row = 0; row < kScreenRows; row++) {
        char label[8];
        std::snprintf(label, sizeof label, "row%02d", row);
        for (int i = 0; i < 5; i++)
            screen_fill(row, i, Cell{static_cast<uint8_t>(label[i]), 0x07, 0, 0}, 1);
    }
}

// The cursor put at (row, col) the way every mode takes it, then the bytes received.
void from(int row, int col, const std::string& bytes) {
    // Placed through the screen and not with a sequence, so a check of one capability does not
    // fail because cursor addressing is broken.
    screen_set_cursor(row, col);
    receive(bytes);
}

bool at(int row, int col) {
    return screen.cursor_row == row && screen.cursor_col == col;
}

// Pushes the capability's bytes as the host sends them, with what the check adds before and
// after; true when the screen, the cursor or the line then show what terminfo says it does.
struct CapCheck {
    const char* cap;  // terminfo short name; "#" and "?" mark numbers and flags
    const char* why;
    // Runs right after fresh for the mode. The type is there for asking tput for further
    // capabilities or for one with parameters; the bytes are empty for numbers and flags.
    bool (*check)(const std::string& type, const std::string& bytes);
};

// The cells as bytes, to compare whole screens.
std::string cells_now() {
    // Covers the whole of each cell, so a change of colour or attribute alone makes two screens
    // differ, not only a change of text.
    return std::string(reinterpret_cast<const char*>(screen.cells),
                       sizeof(Cell) * screen.rows * screen.columns);
}

// Nothing drawn, nothing moved: for what a host sends that has no effect on the screen.
bool no_effect(const std::string& bytes) {
    // With labelled rows a scroll or an erasure shows, which on a blank screen it would not; and
    // the cursor starts away from the top left, so that a jump there is noticed too.
    label_rows();
    from(4, 5, "");
    const std::string before = cells_now();
    receive(bytes);
    return cells_now() == before && at(4, 5);
}

// Column 5 is not a tab stop and row 5 is no edge, so the moves tested from here end in places
// that can be told apart: cub1 at 5,4, ht at 5,8, cr at 5,0.
bool moves_from_5_5_to(const std::string& bytes, int row, int col) {
    from(5, 5, "" + bytes);
    return at(row, col);
}

// Writes an x after the sequence and looks at its cell. The result is false when the x is not at
// 2,0, as happens when part of the sequence was printed as text and took that place. Both outputs
// are set either way.
bool text_attr_after(const std::string& bytes, uint8_t* attr, bool* underlined) {
    from(2, 0, "" + bytes + "x");
    const Cell& c = screen_cell(2, 0);
    *attr = c.attr;
    *underlined = c.ext & kExtUnderline;
    return c.ch == 'x';
}

// Keyed by the name as the test at the end builds it: strings by name alone, flags with a question
// mark, numbers with their value, so cols#80 does not match an entry of another width. Entries
// that just return true have nothing to send. A capability found in no table makes the test fail,
// so this list decides what may be announced.
const CapCheck kCapChecks[] = {
    {"cols#80", "80 columns", [](const std::string&, const std::string&) { return true; }},
    {"lines#24", "24 rows", [](const std::string&, const std::string&) { return true; }},
    {"it#8", "tab stops every eighth column",
     [](const std::string&, const std::string&) { return moves_from_5_5_to("\r\t\t", 5, 16); }},
    {"?am", "text wraps at the right edge",
     [](const std::string&, const std::string&) {
         // 80 characters fill row 0 and the 81st goes to the start of row 1, which leaves the
         // cursor at 1,1.
         receive("\r" + std::string(81, 'w'));
         return screen_cell(1, 0).ch == 'w' && at(1, 1);
     }},
    {"?xenl", "a newline right after the last column is the wrap itself",
     [](const std::string&, const std::string&) {
         // After 80 characters the wrap is still due. The newline takes its place, so y is at 1,0;
         // if both counted, it would be on row 2.
         from(0, 0, "" + std::string(80, 'w') + "\ny");
         return screen_cell(1, 0).ch == 'y' && at(1, 1);
     }},
    {"?msgr", "moving in standout keeps the attribute",
     [](const std::string&, const std::string&) {
         // Sequences count from 1, so 4;4 is the cell at 3,3. 0x70 is the normal 0x07 with
         // foreground and background exchanged.
         receive("\x1b[7m\x1b[4;4Hx");
         return screen_cell(3, 3).attr == 0x70;
     }},
    {"?xon", "flow control is the line's",
     [](const std::string&, const std::string&) { return true; }},
    {"?mc5i", "the printer never echoes on the screen",
     [](const std::string&, const std::string&) { return true; }},
    {"vt#3", "a number for the host's terminal table only",
     [](const std::string&, const std::string&) { return true; }},
    {"bel", "the bell sounds",
     [](const std::string&, const std::string& b) {
         const size_t before = tone_count();
         // The order of the two halves matters: no_effect is what sends the bell, so the tones can
         // be counted only after it.
         return no_effect(b) && tone_count() == before + 1;
     }},
    {"cr", "column 0 of the row",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 5, 0); }},
    {"home", "top left",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 0, 0); }},
    {"cuu1", "one up",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 4, 5); }},
    {"cud1", "one down",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 6, 5); }},
    {"cuf1", "one right",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 5, 6); }},
    {"cub1", "one left",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 5, 4); }},
    {"ht", "to the next tab stop",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 5, 8); }},
    {"cup", "row 5, column 10 (0-based), given as parameters",
     [](const std::string& t, const std::string&) {
         // The bytes passed in lack parameters, so tput is asked again with them. It turns the
         // 0-based 5 10 into the 1-based 6;11 that the sequence wants.
         return moves_from_5_5_to(tput(t, "cup", "5 10"), 5, 10);
     }},
    {"cuu", "three up",
     [](const std::string& t, const std::string&) {
         return moves_from_5_5_to(tput(t, "cuu", "3"), 2, 5);
     }},
    {"cud", "three down",
     [](const std::string& t, const std::string&) {
         return moves_from_5_5_to(tput(t, "cud", "3"), 8, 5);
     }},
    {"cuf", "three right",
     [](const std::string& t, const std::string&) {
         return moves_from_5_5_to(tput(t, "cuf", "3"), 5, 8);
     }},
    {"cub", "three left",
     [](const std::string& t, const std::string&) {
         return moves_from_5_5_to(tput(t, "cub", "3"), 5, 2);
     }},
    {"clear", "every cell blank, the cursor top left",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(5, 5, "" + b);
         for (int r = 0; r < kScreenRows; r++)
             if (!row_text(r).empty()) return false;
         return at(0, 0);
     }},
    {"el", "the rest of the row",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 2, "" + b);
         // The cell under the cursor goes as well: from column 2 of row03 only ro is left, and the
         // row below is untouched.
         return row_text(3) == "ro" && row_text(4) == "row04" && at(3, 2);
     }},
    {"el1", "the row up to the cursor",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 2, "" + b);
         // Erases up to and including the cursor, so columns 0 to 2 are blank and 03 stays where
         // it was.
         return row_text(3) == "   03" && at(3, 2);
     }},
    {"ed", "the rest of the screen",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 2, "" + b);
         return row_text(2) == "row02" && row_text(3) == "ro" && row_text(4).empty() &&
                row_text(23).empty() && at(3, 2);
     }},
    {"ind", "on the last row the screen moves up",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(23, 0, "" + b);
         // The bottom row has to come in blank, not as a copy of the one that moved up.
         return row_text(0) == "row01" && row_text(22) == "row23" && row_text(23).empty();
     }},
    {"csr", "rows 2-10 (0-based) scroll alone, and the cursor goes home",
     [](const std::string& t, const std::string&) {
         label_rows();
         receive(tput(t, "csr", "2 10"));
         // Looked at before from places the cursor for the second half of the check.
         const bool home = at(0, 0);
         // A newline on the last row of the region scrolls rows 2 to 10 only: row 2 then shows
         // row03 and row 10 is blank, while rows 1 and 11 on either side keep their labels.
         from(10, 0, "\n");
         return home && row_text(1) == "row01" && row_text(2) == "row03" && row_text(10).empty() &&
                row_text(11) == "row11";
     }},
    {"ri", "on the top row the screen moves down",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(0, 0, "" + b);
         return row_text(0).empty() && row_text(1) == "row00" && row_text(23) == "row22";
     }},
    {"sc", "saved and restored",
     [](const std::string& t, const std::string& b) {
         // Saves at 5,5, moves to 10,10 and restores. Without the move between, a pair of
         // sequences that did nothing would pass.
         return moves_from_5_5_to(b + "\x1b[11;11H" + tput(t, "rc"), 5, 5);
     }},
    {"rc", "restored where saved",
     [](const std::string& t, const std::string& b) {
         return moves_from_5_5_to(tput(t, "sc") + "\x1b[11;11H" + b, 5, 5);
     }},
    {"sgr0", "plain text again",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         // Bold, underline and reverse are switched on first, so that the reset has something to
         // end.
         return text_attr_after("\x1b[1;4;7m" + b, &a, &u) && a == 0x07 && !u;
     }},
    {"bold", "bright text",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         // Bit 0x08 is the intensity of the foreground; the rest of the attribute is left open.
         return text_attr_after(b, &a, &u) && (a & 0x08);
     }},
    {"rev", "reverse video",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         return text_attr_after(b, &a, &u) && a == 0x70;
     }},
    {"smso", "standout is reverse video",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         return text_attr_after(b, &a, &u) && a == 0x70;
     }},
    {"rmso", "standout ends",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         return text_attr_after("\x1b[7m" + b, &a, &u) && a == 0x07;
     }},
    {"smul", "underlined",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         return text_attr_after(b, &a, &u) && u;
     }},
    {"rmul", "underline ends",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         return text_attr_after("\x1b[4m" + b, &a, &u) && !u;
     }},
    {"blink", "shown in a colour of its own, readable",
     [](const std::string&, const std::string& b) {
         uint8_t a;
         bool u;
         // Readable means that the foreground colour in bits 0 to 2 is not the background colour
         // in bits 4 to 6; not being 0x07 makes it differ from plain text.
         return text_attr_after(b, &a, &u) && a != 0x07 && (a & 7) != ((a >> 4) & 7);
     }},
    {"sgr", "standout given as a parameter, and the line-drawing set as the ninth",
     [](const std::string& t, const std::string&) {
         uint8_t a;
         bool u;
         // The mask 0x77 leaves out the two high bits of the colours, so a standout that also
         // brightens the text still counts as reverse.
         if (!text_attr_after(tput(t, "sgr", "1 0 0 0 0 0 0 0 0"), &a, &u) || (a & 0x77) != 0x70)
             return false;
         // The x of the first half left the cursor at 2,1, so the two q go to columns 1 and 2. The
         // first is drawn as a horizontal line, 0xC4 in code page 437, the second is a letter
         // again.
         receive(tput(t, "enacs") + tput(t, "sgr", "0 0 0 0 0 0 0 0 1") + "q" +
                 tput(t, "sgr", "0 0 0 0 0 0 0 0 0") + "q");
         return screen_cell(2, 1).ch == 0xC4 && screen_cell(2, 2).ch == 'q';
     }},
    {"enacs", "makes the line-drawing set the alternate one",
     [](const std::string& t, const std::string& b) {
         receive(b + tput(t, "smacs") + "lqk" + tput(t, "rmacs") + "q");
         // l, q and k are a top left corner, a line and a top right corner; the last q, sent after
         // rmacs, has to stay a letter.
         return row_text(0) == "\xDA\xC4\xBFq";
     }},
    {"smacs", "line drawing",
     [](const std::string& t, const std::string& b) {
         receive(tput(t, "enacs") + b + "x");
         return screen_cell(0, 0).ch == 0xB3;
     }},
    {"rmacs", "letters again",
     [](const std::string& t, const std::string& b) {
         receive(tput(t, "enacs") + tput(t, "smacs") + b + "x");
         return screen_cell(0, 0).ch == 'x';
     }},
    {"acsc", "every line and corner of the alternate set is drawn as one",
     [](const std::string& t, const std::string& b) {
         receive(tput(t, "enacs") + tput(t, "smacs"));
         // acsc is a list of pairs: first the VT100 name of a symbol, then the character this
         // terminal takes for it. Only the second is sent, hence the start at 1 and the steps of
         // 2.
         for (size_t i = 1; i < b.size(); i += 2) {
             // Limits the check to lines, corners, tees and the crossing; the other symbols of the
             // set lie outside the range tested below.
             if (!std::strchr("jklmnqtuvwx", b[i])) continue;
             receive("\r" + std::string(1, b[i]));
             const uint8_t g = screen_cell(0, 0).ch;
             // Code page 437 has its line-drawing characters from 0xB3 to 0xDA. The letter itself,
             // below 0x80, would mean that it came through undrawn.
             if (g < 0xB3 || g > 0xDA) return false;
         }
         return true;
     }},
    {"rmam", "autowrap off: a long line stops in the last column",
     [](const std::string&, const std::string& b) {
         receive(b + "\x1b[1;1H" + std::string(100, 'a'));
         // The 80th to the 100th character all go to column 79, one over the other, so row 1 stays
         // blank.
         return row_text(1).empty() && at(0, 79);
     }},
    {"smam", "autowrap on again",
     [](const std::string& t, const std::string& b) {
         // Column 76 counted from 1 leaves room for five characters; with autowrap on again the
         // other five are on row 1.
         receive(tput(t, "rmam") + b + "\x1b[1;76H" + std::string(10, 'a'));
         return row_text(1) == "aaaaa";
     }},
    {"tbc", "no tab stops: a tab goes to the last column",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b + "\r\t", 5, 79); }},
    {"hts", "a tab stop at the cursor",
     [](const std::string& t, const std::string& b) {
         // After tbc the stop at column 5 is the only one. If hts did nothing, the tab would run
         // on to column 79.
         return moves_from_5_5_to(tput(t, "tbc") + b + "\r\t", 5, 5);
     }},
    {"u7", "asks where the cursor is; the answer is the form u6 gives",
     [](const std::string&, const std::string& b) {
         g_line.clear();
         from(2, 9, "" + b);
         // Row 2 and column 9 are reported counted from 1, as 3 and 10.
         return g_line == "\x1b[3;10R";
     }},
    {"u9", "asks what the terminal is; the answer has the form u8 names",
     [](const std::string&, const std::string& b) {
         g_line.clear();
         receive(b);
         return g_line == "\x1b[?1;0c";
     }},
    {"u6", "the form of the answer to u7, checked there",
     [](const std::string&, const std::string&) { return true; }},
    {"u8", "the form of the answer to u9, checked there",
     [](const std::string&, const std::string&) { return true; }},
    {"rs2", "a reset leaves the screen and its cells alone",
     [](const std::string&, const std::string& b) {
         label_rows();
         const std::string before = cells_now();
         receive(b);
         // Only the cells, the margins and autowrap are compared; where the cursor ends up is not
         // part of this check.
         return cells_now() == before && emu.autowrap && emu.top == 0 && emu.bottom == 23;
     }},
    {"smkx", "the keypad's mode changes what keys send, nothing on the screen",
     [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"rmkx", "the same", [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"mc0", "a print request changes nothing on the screen",
     [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"mc4", "the same", [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"mc5", "the same", [](const std::string&, const std::string& b) { return no_effect(b); }},
};

// The capabilities whose effect in the code-point mode differs from the other modes (colours
// and renditions live in the cell's own fields there) or that only its entry has.
Cell cell_after(const std::string& bytes) {
    // The cell is returned by value, so a check can send more bytes and still use the one it got.
    from(2, 0, "" + bytes + "x");
    return screen_cell(2, 0);
}

bool ext_after(const std::string& bytes, uint8_t bit) {
    const Cell c = cell_after(bytes);
    // Code points are in code, not in ch, and renditions are bits of ext, which is why this mode
    // cannot use text_attr_after.
    return c.code == 'x' && (c.ext & bit) != 0;
}

// Each pair is a row and its text without trailing blanks, so an empty text stands for a blank
// row. Rows that are not named are not checked.
bool rows_are(std::initializer_list<std::pair<int, const char*>> rows) {
    for (const auto& [r, text] : rows)
        if (row_text(r) != text) return false;
    return true;
}

bool blank_and_home_after(const std::string& bytes) {
    label_rows();
    from(5, 5, "" + bytes);
    for (int r = 0; r < screen.rows; r++)
        if (!row_text(r).empty()) return false;
    return at(0, 0);
}

// Searched before kCapChecks when the mode is XTERM, so an entry here replaces the shared one of
// the same name: rev is looked for in kExtInverse and not as attribute 0x70. What is not listed
// here falls back to the shared table.
const CapCheck kXtermCapChecks[] = {
    {"?xenl", "CR LF right after the last column is one new line, not two",
     [](const std::string&, const std::string&) {
         // The return cancels the wrap that is still due after 80 characters, and the newline
         // moves down once. If the wrap were carried out too, y would be on row 2.
         from(0, 0, std::string(80, 'w') + "\r\ny");
         return screen_cell(1, 0).code == 'y' && row_text(2).empty() && at(1, 1);
     }},
    {"?msgr", "moving in standout keeps the rendition",
     [](const std::string&, const std::string&) {
         receive("\x1b[7m\x1b[4;4Hx");
         return (screen_cell(3, 3).ext & kExtInverse) != 0;
     }},
    {"?bce", "erasing fills with the background colour",
     [](const std::string&, const std::string&) {
         from(3, 0, "\x1b[44m\x1b[K");
         // Column 10 was never written, so its background can only come from the erasure.
         return screen_cell(3, 10).bg == (kColourIndexed | 4);
     }},
    {"?ccc", "the palette can be changed (initc)",
     [](const std::string& t, const std::string&) {
         receive(tput(t, "initc", "3 0 1000 0"));
         // initc takes red, green and blue in thousandths, so 0 1000 0 is full green, 0x00FF00.
         return emu_palette(3) == (kColourRgb | 0x00FF00);
     }},
    {"?mir", "moving in insert mode is safe: text goes in at the new place",
     [](const std::string&, const std::string&) {
         label_rows();
         receive("\x1b[4h\x1b[4;1Hx\x1b[4l");
         // Insert mode is still on after the cursor move, so the x pushes row03 to the right and
         // does not replace its r.
         return row_text(3) == "xrow03";
     }},
    {"?npc", "no pad character is needed",
     [](const std::string&, const std::string&) { return true; }},
    {"colors#0x100", "256 colours",
     [](const std::string& t, const std::string&) {
         // The highest index of the 256.
         return cell_after(tput(t, "setaf", "255")).fg == (kColourIndexed | 255);
     }},
    {"pairs#0x10000", "any foreground with any background",
     [](const std::string& t, const std::string&) {
         const Cell c = cell_after(tput(t, "setaf", "200") + tput(t, "setab", "201"));
         return c.fg == (kColourIndexed | 200) && c.bg == (kColourIndexed | 201);
     }},
    {"acsc", "every character of the alternate set is a line, corner or symbol",
     [](const std::string& t, const std::string& b) {
         // No enacs comes first, unlike in the shared check. Every pair is tested here, not just
         // lines and corners; a code below 0xA0 would be the letter itself.
         receive(tput(t, "smacs"));
         for (size_t i = 1; i < b.size(); i += 2) {
             receive("\r" + std::string(1, b[i]));
             if (screen_cell(0, 0).code < 0xA0) return false;
         }
         return true;
     }},
    {"smacs", "line drawing",
     [](const std::string&, const std::string& b) {
         receive(b + "x");
         return screen_cell(0, 0).code == 0x2502;
     }},
    {"rmacs", "letters again",
     [](const std::string& t, const std::string& b) {
         receive(tput(t, "smacs") + b + "x");
         return screen_cell(0, 0).code == 'x';
     }},
    {"sgr", "standout given as a parameter, and the line-drawing set as the ninth",
     [](const std::string& t, const std::string&) {
         if (!ext_after(tput(t, "sgr", "1 0 0 0 0 0 0 0 0"), kExtInverse)) return false;
         receive(tput(t, "sgr", "0 0 0 0 0 0 0 0 1") + "q" + tput(t, "sgr", "0 0 0 0 0 0 0 0 0") +
                 "q");
         return screen_cell(2, 1).code == 0x2500 && screen_cell(2, 2).code == 'q' &&
                !(screen_cell(2, 2).ext & kExtInverse);
     }},
    {"bold", "bold",
     [](const std::string&, const std::string& b) { return ext_after(b, kExtBold); }},
    {"dim", "faint",
     [](const std::string&, const std::string& b) { return ext_after(b, kExtFaint); }},
    {"sitm", "italic",
     [](const std::string&, const std::string& b) { return ext_after(b, kExtItalic); }},
    {"ritm", "italic ends",
     [](const std::string&, const std::string& b) {
         return !ext_after("\x1b[3m" + b, kExtItalic);
     }},
    {"invis", "concealed",
     [](const std::string&, const std::string& b) { return ext_after(b, kExtConcealed); }},
    {"rev", "reverse video",
     [](const std::string&, const std::string& b) { return ext_after(b, kExtInverse); }},
    {"smso", "standout is reverse video",
     [](const std::string&, const std::string& b) { return ext_after(b, kExtInverse); }},
    {"rmso", "standout ends",
     [](const std::string&, const std::string& b) {
         return !ext_after("\x1b[7m" + b, kExtInverse);
     }},
    {"setaf", "the 8, 16 and 256 colour forms of a foreground",
     [](const std::string& t, const std::string&) {
         // One value from each range, because tput writes them in three different forms: 0 to 7, 8
         // to 15 and the rest. All three have to end up as the same kind of indexed colour.
         for (int i : {1, 12, 100})
             if (cell_after(tput(t, "setaf", std::to_string(i))).fg !=
                 (kColourIndexed | static_cast<uint32_t>(i)))
                 return false;
         return true;
     }},
    {"setab", "the same for a background",
     [](const std::string& t, const std::string&) {
         for (int i : {2, 9, 250})
             if (cell_after(tput(t, "setab", std::to_string(i))).bg !=
                 (kColourIndexed | static_cast<uint32_t>(i)))
                 return false;
         return true;
     }},
    {"op", "the default colours again",
     [](const std::string&, const std::string& b) {
         // Both colours are changed first, so that the defaults found afterwards are the work of
         // op.
         const Cell c = cell_after("\x1b[31;42m" + b);
         return c.fg == kColourAttr && c.bg == kColourAttr;
     }},
    {"initc", "sets one palette colour",
     [](const std::string& t, const std::string&) {
         receive(tput(t, "initc", "1 1000 500 0"));
         // 500 thousandths of 255 is 127.5, which is cut to 127, so the green part is 0x7F.
         return emu_palette(1) == (kColourRgb | 0xFF7F00);
     }},
    {"oc", "the palette's own colours again",
     [](const std::string& t, const std::string& b) {
         // Changes the colour before oc is sent; once that is undone, emu_palette gives 0 for it
         // and no longer a colour marked as RGB.
         receive(tput(t, "initc", "1 1000 500 0") + b);
         return emu_palette(1) == 0;
     }},
    {"cbt", "back to the previous tab stop",
     [](const std::string&, const std::string& b) {
         from(5, 20, "" + b);
         // The stops are eight columns apart, so the one before column 20 is 16.
         return at(5, 16);
     }},
    {"civis", "the cursor is hidden, nothing else changes",
     [](const std::string&, const std::string& b) { return no_effect(b) && emu_cursor_hidden(); }},
    {"cnorm", "the cursor shown again",
     [](const std::string&, const std::string& b) {
         // Hidden first, as the cursor may well be visible from the start and the check would then
         // prove nothing.
         return no_effect("\x1b[?25l" + b) && !emu_cursor_hidden();
     }},
    {"cvvis", "the cursor shown",
     [](const std::string&, const std::string& b) {
         return no_effect("\x1b[?25l" + b) && !emu_cursor_hidden();
     }},
    {"dch", "two characters out, the rest of the row moves left",
     [](const std::string& t, const std::string&) {
         label_rows();
         from(3, 1, tput(t, "dch", "2"));
         // From row03 the two characters at column 1, o and w, are taken out and 03 closes up to
         // them.
         return row_text(3) == "r03" && at(3, 1);
     }},
    {"dch1", "one character out",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 1, "" + b);
         return row_text(3) == "rw03";
     }},
    {"ich", "two blanks in, the rest of the row moves right",
     [](const std::string& t, const std::string&) {
         label_rows();
         from(3, 1, tput(t, "ich", "2"));
         return row_text(3) == "r  ow03" && at(3, 1);
     }},
    {"dl", "two rows out, the rows below move up",
     [](const std::string& t, const std::string&) {
         label_rows();
         from(3, 0, tput(t, "dl", "2"));
         // row03 and row04 are gone, row05 is in their place, and the two rows that come free at
         // the bottom are blank.
         return rows_are({{3, "row05"}, {21, "row23"}, {22, ""}, {23, ""}});
     }},
    {"dl1", "one row out",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 0, "" + b);
         return rows_are({{3, "row04"}, {22, "row23"}, {23, ""}});
     }},
    {"il", "two blank rows in, the rows below move down",
     [](const std::string& t, const std::string&) {
         label_rows();
         from(3, 0, tput(t, "il", "2"));
         // The rows pushed over the bottom edge are lost: row 23 shows row21, so row22 and row23
         // are gone.
         return rows_are({{3, ""}, {4, ""}, {5, "row03"}, {23, "row21"}});
     }},
    {"il1", "one blank row in",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 0, "" + b);
         return rows_are({{3, ""}, {4, "row03"}, {23, "row22"}});
     }},
    {"ech", "two characters blanked, nothing moves",
     [](const std::string& t, const std::string&) {
         label_rows();
         from(3, 1, tput(t, "ech", "2"));
         // Unlike dch, nothing closes up: o and w turn blank and 03 keeps its columns.
         return row_text(3) == "r  03" && at(3, 1);
     }},
    {"hpa", "to column 10 of the row",
     [](const std::string& t, const std::string&) {
         return moves_from_5_5_to(tput(t, "hpa", "10"), 5, 10);
     }},
    {"vpa", "to row 10 in the column",
     [](const std::string& t, const std::string&) {
         return moves_from_5_5_to(tput(t, "vpa", "10"), 10, 5);
     }},
    {"nel", "the start of the next row",
     [](const std::string&, const std::string& b) { return moves_from_5_5_to(b, 6, 0); }},
    {"indn", "the screen moves up two rows, the cursor stays",
     [](const std::string& t, const std::string&) {
         label_rows();
         from(5, 5, tput(t, "indn", "2"));
         return rows_are({{0, "row02"}, {21, "row23"}, {22, ""}}) && at(5, 5);
     }},
    {"rin", "the screen moves down two rows",
     [](const std::string& t, const std::string&) {
         label_rows();
         from(5, 5, tput(t, "rin", "2"));
         return rows_are({{0, ""}, {1, ""}, {2, "row00"}}) && at(5, 5);
     }},
    {"rep", "a character repeated",
     [](const std::string& t, const std::string&) {
         // 120 is the code of x. The sequence sends one x and asks for four more, which makes the
         // five that were wanted.
         from(4, 0, tput(t, "rep", "120 5"));
         return row_text(4) == "xxxxx" && at(4, 5);
     }},
    {"smir", "insert mode: typed text pushes the row right",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 0, b + "x");
         return row_text(3) == "xrow03";
     }},
    {"rmir", "insert mode ends",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(3, 0, "\x1b[4h" + b + "x");
         // With insert mode off again the x replaces the r; had it stayed on, the row would read
         // xrow03.
         return row_text(3) == "xow03";
     }},
    {"smcup", "the alternate screen, empty",
     [](const std::string&, const std::string& b) {
         label_rows();
         from(5, 5, "" + b);
         return row_text(0).empty() && row_text(23).empty();
     }},
    {"rmcup", "the main screen back, cursor and all",
     [](const std::string& t, const std::string& b) {
         label_rows();
         // Writes alt over the top left of the alternate screen. If both screens shared their
         // cells, row 0 would come back as alt00.
         from(5, 5, tput(t, "smcup") + "\x1b[Halt" + b);
         return row_text(0) == "row00" && row_text(5) == "row05" && at(5, 5);
     }},
    {"is2", "a soft reset; its 80-column switch clears the screen and homes the cursor, as xterm's",
     [](const std::string&, const std::string& b) { return blank_and_home_after(b); }},
    {"rs1", "a full reset: blank screen, cursor home",
     [](const std::string&, const std::string& b) { return blank_and_home_after(b); }},
    {"rs2", "a reset: a blank screen, and text wraps and scrolls the whole screen again",
     [](const std::string&, const std::string& b) {
         // Turns autowrap off and sets a scroll region first, as on a fresh terminal there would
         // be nothing to reset.
         receive("\x1b[?7l\x1b[5;10r");
         if (!blank_and_home_after(b)) return false;
         label_rows();
         // A newline on the last row has to scroll the whole screen, which brings row23 to row 22.
         // Then a and b fill columns 78 and 79 and c wraps, leaving the cursor at 1,1.
         from(23, 0, "\n");
         from(0, 78, "abc");
         return row_text(22) == "row23" && at(1, 1);
     }},
    {"flash", "a visible bell leaves the screen as it was",
     [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"meml", "memory lock: nothing shown",
     [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"memu", "the same", [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"smm", "meta mode: keys, nothing on the screen",
     [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"rmm", "the same", [](const std::string&, const std::string& b) { return no_effect(b); }},
    {"mgc", "margins cleared: the edges, as they always are",
     [](const std::string&, const std::string& b) { return no_effect(b); }},
    // Left and right margins are left out on purpose (no full-screen program on a host needs
    // them to draw); their sequences change nothing shown.
    {"smglp", "left margin: not kept, and nothing is drawn",
     [](const std::string& t, const std::string&) { return no_effect(tput(t, "smglp", "5")); }},
    {"smglr", "left and right margins: the same",
     [](const std::string& t, const std::string&) { return no_effect(tput(t, "smglr", "5 60")); }},
    {"smgrp", "right margin: the same",
     [](const std::string& t, const std::string&) { return no_effect(tput(t, "smgrp", "60")); }},
    {"u9", "asks what the terminal is; the answer has the form u8 names (a VT220 with colour)",
     [](const std::string&, const std::string& b) {
         g_line.clear();
         receive(b);
         return g_line == "\x1b[?62;22c";
     }},
};

// Every capability of an announced entry (string, number or flag; keys and key labels are
// what the terminal sends, not what it is sent) is one that the emulation carries out as
// terminfo says, checked by sending its bytes through the received-data path. A type whose
// entry has a capability the mode lacks (insert or delete line, a scroll region under ANSI)
// would let full-screen programs on the host draw what the screen never shows.
TEST(TerminalTypes, EveryCapabilityOfEachAnnouncedEntryIsOneTheModeCarriesOut) {
    std::string probe;
    // Tried once up front, so that a missing tool gives one clear message and not one for each
    // terminal type.
    ASSERT_TRUE(run_output("infocmp -V 2>/dev/null", &probe)) << "infocmp (ncurses-bin) is missing";
    for (int mode = 1; mode <= 4; mode++) {
        std::string list = emu_terminal_types(mode);
        // The names in the list are looked up in the terminfo database, where lower case is used
        // and case matters.
        for (char& c : list) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::istringstream names(list);
        std::string type;
        while (std::getline(names, type, ',')) {
            std::string entry;
            // With -1 infocmp writes one capability to a line, which is what the loop below takes
            // apart.
            ASSERT_TRUE(run_output("infocmp -1 -q '" + type + "' 2>/dev/null", &entry))
                << type << ": no terminfo entry (the package ncurses-term has it)";
            std::istringstream lines(entry);
            std::string line;
            std::getline(lines, line);  // the names
            while (std::getline(lines, line)) {
                // Removes the indentation. On a line of blanks only, find_first_not_of gives npos
                // and the whole line goes, which the test for an empty name then skips.
                line.erase(0, line.find_first_not_of(" \t"));
                if (!line.empty() && line.back() == ',') line.pop_back();
                const size_t eq = line.find('=');
                // Strings are written name=value, numbers name#value, and flags as the name alone.
                const bool is_string = eq != std::string::npos;
                std::string cap = is_string ? line.substr(0, eq) : line;
                if (cap.empty() || cap[0] == 'k' || cap.rfind("lf", 0) == 0) continue;
                // Only flags get the question mark, so am becomes ?am. A number keeps its value,
                // cols#80 for example, and so has to match the table in both name and value.
                if (!is_string && cap.find('#') == std::string::npos) cap = "?" + cap;
                const auto named = [&](const CapCheck& k) { return cap == k.cap; };
                // The code-point mode's own checks come first; the shared ones hold for the rest.
                const CapCheck* c = std::end(kCapChecks);
                // c still points to the end of the shared table here; the search that follows
                // fills it for every mode but XTERM, and for XTERM when its own table has no
                // entry.
                if (mode == kEmulationXterm)
                    c = std::find_if(std::begin(kXtermCapChecks), std::end(kXtermCapChecks), named);
                if (mode != kEmulationXterm || c == std::end(kXtermCapChecks))
                    c = std::find_if(std::begin(kCapChecks), std::end(kCapChecks), named);
                if (c == std::end(kCapChecks)) {
                    ADD_FAILURE() << "mode " << mode << ", " << type << " has " << line
                                  << ", which the emulation does not carry out";
                    // Goes on with the next capability, so one run lists everything that is not
                    // covered.
                    continue;
                }
                // Each capability gets its own reset, so a margin, rendition or mode left by one
                // check cannot decide the next.
                fresh(mode);
                const std::string bytes = is_string ? tput(type, cap) : "";
                EXPECT_TRUE(c->check(type, bytes))
                    << "mode " << mode << ", " << type << ": " << line << " (" << c->why << ")";
            }
        }
    }
}

// ---- Beyond the transcripts ---------------------------------------------------------------

// A host that sends 10 MB without a line end under XTERM: the text wraps and scrolls through,
// the last row shows the end of it, the cursor stays on the screen and the capture share is
// the text itself.
TEST(XtermFlood, TenMegabytesWithoutALineEnd) {
    fresh(kEmulationXterm);
    std::string chunk;
    // 4096 letters and the two bytes of the accented one make a chunk of 4098 bytes.
    for (int i = 0; i < 4096; i++) chunk += static_cast<char>('a' + i % 26);
    chunk += "\xc3\xa9";  // a UTF-8 character split between calls now and then
    size_t captured = 0;
    // Replaces the observer fresh installed, so g_capture does not grow by the whole flood.
    output_set_capture_observer([](const char*, int n) { g_capture_bytes += n; });
    g_capture_bytes = 0;
    size_t sent = 0;
    for (int i = 0; sent < 10u << 20; i++) {
        // In odd rounds the cut at 4097 falls between the two bytes of the last character. In even
        // rounds the first call takes the whole chunk and the second an empty text.
        const int cut = i % 2 ? 4097 : static_cast<int>(chunk.size());
        push(chunk.substr(0, cut));
        push(chunk.substr(cut));
        sent += chunk.size();
    }
    captured = g_capture_bytes;
    output_set_capture_observer(nullptr);
    // Every byte is captured once, also those of a character that was split between two calls.
    EXPECT_EQ(captured, sent);
    EXPECT_GE(screen.cursor_row, 0);
    EXPECT_LT(screen.cursor_row, screen.rows);
    EXPECT_FALSE(row_text(screen.rows - 1).empty());
    // With this much text the screen has scrolled many times over, and the cursor has to stay on
    // the last row from then on.
    EXPECT_EQ(screen.cursor_row, screen.rows - 1);
}

class Emulation : public ::testing::Test {
   protected:
    // Every test of this fixture starts in ANSI mode with the observers of fresh in place; one
    // that needs another mode or other callbacks sets them after this.
    void SetUp() override { fresh(); }
};

TEST_F(Emulation, RepliesReachTheLine) {
    // Takes the place of on_reply, so in this test the replies go to the serial line and not to
    // g_line.
    emu_line_install();  // as the program starts: replies go to the line
    TempDir dir;
    Pty line;
    ASSERT_TRUE(line.open());
    // The pseudo-terminal's slave end plays the modem device. Its name has to be in the settings
    // before serial_open; the test then reads the replies at the master end.
    SETTINGS_SET_TEXT(device_name, line.slave_path.c_str());
    ASSERT_EQ(serial_open(), 0);
    serial_apply();
    settings.emulation = 2;
    emu_reset();
    push("\x1b[3;10H\x1b[6n\x1b[c");
    // Two replies of seven bytes each, in the order of the requests: the position, counted from 1,
    // and then the terminal's identity.
    EXPECT_EQ(pty_read(line.master, 14), "\x1b[3;10R\x1b[?1;0c");
    // Row 2 is where the cursor stood, so a reply echoed to the screen would show up here.
    EXPECT_EQ(row_text(2), "") << "replies are not shown";
    serial_close();
}

int g_bells = 0;
std::string g_own_capture;
void count_bell() {
    g_bells++;
}
void own_capture(const void* t, int n) {
    g_own_capture.append(static_cast<const char*>(t), n);
}

TEST_F(Emulation, InstalledCallbacksCarryRepliesBellAndCapture) {
    g_bells = 0;
    g_own_capture.clear();
    // The slots are, in this order, replies, bell and capture.
    const EmuCallbacks own = {on_reply, count_bell, own_capture};
    emu_install_callbacks(&own);
    push("a\a\x1b[6nb");
    // The a has moved the cursor to the second column and the bell has not moved it; the b comes
    // after the request and does not count.
    EXPECT_EQ(g_line, "\x1b[1;2R");
    EXPECT_EQ(g_bells, 1);
    EXPECT_EQ(tone_count(), 0u) << "the bell is the installed one";
    EXPECT_EQ(g_own_capture, "a\a\x1b[6nb");
    EXPECT_EQ(g_capture, "") << "the default capture share is replaced";

    emu_install_callbacks(nullptr);  // the defaults: no line, the error beep, term_capture
    push("\a\x1b[6n");
    EXPECT_EQ(g_line, "\x1b[1;2R") << "no line below the screen: the reply goes nowhere";
    // The bell of the second text only; the first one went to count_bell and left no tone event.
    EXPECT_EQ(tone_count(), 1u);
    EXPECT_EQ(g_capture, "\a\x1b[6n");
}

TEST_F(Emulation, CaptureBufferGetsSequencesOrTheirSubstitutes) {
    // The size is only a setting until capture_resize makes a buffer of it, so it has to be set
    // first.
    settings.capture_kb = 4;
    capture_resize();
    push("ab\x1b[1;1Hc");
    EXPECT_EQ(capture_text(), "ab\x1b[1;1Hc");

    capture_clear();
    settings.no_log_escapes = 1;
    push("ab\x1b[1;1Hc\x1b[31md");
    // The cursor move is recorded as a line break and the colour change as nothing, so the log
    // reads as plain text.
    EXPECT_EQ(capture_text(), "ab\r\ncd");
}

TEST_F(Emulation, ResetKeepsScreenCursorRenditionAndHeldCharacter) {
    settings.emulation = 2;
    emu_reset();
    // Changes what the reset should undo (margins, character set, shift) along with the bold
    // rendition that it should keep.
    push("\x1b[1m\x1b[5;10r\x1b(0\x0e\x1b[3;4H");
    // Held on the last row, where the sequence that turns autowrap off does not write it.
    push("\x1b[24;76Habcde\x1b[?7l");
    // Column 76 counted from 1 puts the e into the last column, where it is held until it is known
    // whether the text goes on.
    ASSERT_EQ(emu.pending, 'e');
    ASSERT_EQ(emu.autowrap, 0);
    emu_reset();
    EXPECT_EQ(emu.autowrap, 1);
    EXPECT_EQ(emu.top, 0);
    EXPECT_EQ(emu.bottom, 23);
    EXPECT_EQ(emu.graphics_active, 0);
    EXPECT_EQ(emu.shift, 1);
    EXPECT_EQ(emu.rendition, 2);
    EXPECT_EQ(emu.pending, 'e');
    EXPECT_EQ(emu.row, 23);
    EXPECT_EQ(emu.col, 79);
    EXPECT_EQ(screen.attr, 0x0F) << "the screen's current attribute stays";

    settings.emulation = 3;
    // Set by hand, so that a reset which did run would be seen to put it back to 0.
    emu.top = 4;
    emu_reset();
    EXPECT_EQ(emu.top, 4) << "under TTY it does nothing";
}

TEST_F(Emulation, DecGraphicsTable) {
    // 0x5E and 0x7F lie just outside the range that is translated and, like the capital A, come
    // back unchanged.
    struct Case {
        uint8_t in, out;
    } cases[] = {{0x5F, 0x20}, {0x60, 0x04}, {0x69, 0xFE}, {0x6A, 0xD9}, {0x6E, 0xC5},
                 {0x78, 0xB3}, {0x7E, 0xF9}, {0x5E, 0x5E}, {0x7F, 0x7F}, {'A', 'A'}};
    for (const auto& c : cases) EXPECT_EQ(emu_dec_graphics(c.in), c.out) << int(c.in);
}

TEST_F(Emulation, SequenceSplitAtEveryByteActsLikeOneText) {
    const std::string text =
        "\x1b[2;5Hab\x1b[31;44mc\x1b[K\r\n\x1b[6n" + std::string(80, 'x') + "\n\x1b[2Jz";
    push(text);
    // Copies, because fresh empties the globals before the second run.
    const std::string line = g_line, captured = g_capture;
    std::vector<Cell> whole(screen.cells, screen.cells + kScreenCells);
    const int row = screen.cursor_row, col = screen.cursor_col;

    fresh();
    // One call for each byte, so whatever the emulation knows about an unfinished sequence has to
    // last from one call to the next.
    for (char ch : text) push(std::string(1, ch));
    EXPECT_EQ(g_line, line);
    EXPECT_EQ(g_capture, captured);
    EXPECT_EQ(std::memcmp(whole.data(), screen.cells, sizeof(Cell) * kScreenCells), 0);
    EXPECT_EQ(screen.cursor_row, row);
    EXPECT_EQ(screen.cursor_col, col);
}

TEST_F(Emulation, MirrorFollowsCursorMovedOutsideTheEmulation) {
    push("abc");
    conputs("\r\n\n", -1);  // an internal text bypassing the emulation
    push("\x1b[6n");
    // The internal text moved the cursor from row 0 to row 2, column 0. The reply has to give that
    // place, 3;1 counted from 1, and not the one where the emulation's own text ended.
    EXPECT_EQ(g_line, "\x1b[3;1R");
    push("\x1b[A");
    // One up from row 2 is row 1; a move that began at the old position on row 0 would have stayed
    // there.
    EXPECT_EQ(screen.cursor_row, 1);
}

}  // namespace
