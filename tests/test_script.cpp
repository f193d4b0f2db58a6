// The script interpreter and its commands, run for real against a pseudo-terminal peer:
// golden transcripts from tests/data/script/, then limits, bad input, the hooks and services.
//
// A transcript file holds cases; each starts fresh (temporary directory, line, settings):
//   CASE <name>
//   SCRIPT                      the lines "| text" after it are the script file ("|" alone: an
//                               empty line); RAW "<text>" gives the whole file as one text
//   FILE <name> "<text>"        another file in the working directory
//   SET <field> <n>             an integer setting (see kFields)
//   MACRO <n> "<text>"          key macro n (1-20)
//   ENV <name> "<value>"        an environment variable for the case
//   LINE "<text>"               the line buffer before the start (a phone book's text)
//   PEER on "<text>" send "<text>"   once the peer has read text, it answers
//   PEER after <ms> send "<text>"    ms after the previous peer step (or the start)
//   ANSWER ok "<text>" | ANSWER cancel | ANSWER button <n> | ANSWER file "<path>"
//   RUN [<ms>]                  Start Script, then the window's events until the script ends
//                               (or for ms when given)
//   STOP                        the Stop Script command
// Checks, after a RUN:
//   ?running yes|no   ?sent "<bytes the peer read>"   ?out "<terminal output without reports>"
//   ?errors "<message>" ...     the script error reports in order (none: there were none)
//   ?var <name> "<value>"       ?novar <name>      the top-level script's variables at its end
//   ?info "<text>" ...          ?dialogs "<text>" ...   ?tones <n>   ?file <name> "<text>"
//   ?screen <row> "<text>"      a screen row without its trailing blanks
// Texts take the escapes \e \r \n \t \a \0 \\ \" and \xNN.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_termios.h"
#include "platform/lockfile.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "script/interp.h"
#include "script/script.h"
#include "serial/dial.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "shell/commands.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/support/child.h"
#include "tests/support/core_reset.h"
#include "tests/support/printable.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "tests/support/transcripts.h"
#include "transfer/session.h"

namespace {

constexpr int kEntry = 20331;    // the entry field of the text prompt
constexpr int kButton1 = 20190;  // first button of the request dialog

// ---- What the program did -------------------------------------------------------------------

std::string g_out;  // terminal output (the capture share of term_puts), in order
// Appends by length, so zero bytes written by a script are kept for the comparison.
void on_out(const char* t, int n) {
    g_out.append(t, n);
}

// Timer 3 as the window would run it: one deadline, fired once by the pump.
int64_t g_deadline = -1;
// Every length passed to the script timer, in order, with 0 for a stop. Tests look at the last
// entry and so need not wait for the time to pass.
std::vector<int> g_timer_calls;
// A new length replaces the deadline before it, and 0 or less clears it. The pump in
// Program::events compares it with the clock.
void on_wait_timer(int ms) {
    g_timer_calls.push_back(ms);
    g_deadline = ms > 0 ? clock_monotonic_ms() + ms : -1;
}

// Variables of each context when it was freed; the last top-level one is kept apart.
struct Freed {
    // True for a context without a parent, that is, a script not started by extern.
    bool top;
    std::map<std::string, std::string> vars;
};
std::vector<Freed> g_freed;
// Runs while the context is being freed, so the values are copied into strings here; the variables
// can't be read afterwards.
void on_free(const ScriptContext* c) {
    Freed f{c->parent == nullptr, {}};
    for (const ScriptVar* v = c->vars; v; v = v->next) {
        // Variables of kind 's' are left out, so ?var and ?novar speak of the script's own
        // variables.
        if (v->kind == 's') continue;
        char buf[kScriptTextMax + 1];
        f.vars[v->name] = script_var_value(c, v, buf);
    }
    g_freed.push_back(f);
}
// Searches from the newest entry back, so contexts of called scripts are passed over and an
// earlier run does not hide the latest. The pointer leads into g_freed and holds until the next
// context is freed. Null means that no top-level script has ended.
const std::map<std::string, std::string>* top_vars() {
    for (auto it = g_freed.rbegin(); it != g_freed.rend(); ++it)
        if (it->top) return &it->vars;
    return nullptr;
}

// Splits the output into the reports' messages and the rest.
void split_reports(const std::string& out, std::string* rest, std::vector<std::string>* messages) {
    // A report runs from this head to the line end and three BELs of the tail. Between them stand
    // the message and the source and parsed lines. Of "a" + report + "b" the rest is "ab", and the
    // message is the text from the head to the first CR LF.
    static const std::string kHead = "\r\n*** SCRIPT-ERROR: ";
    static const std::string kTail = "\r\n\n\a\a\a";
    size_t at = 0;
    for (;;) {
        size_t head = out.find(kHead, at);
        if (head == std::string::npos) break;
        size_t tail = out.find(kTail, head);
        // A head without its tail is no complete report; it stays in the rest, where the
        // comparison of the output will show it.
        if (tail == std::string::npos) break;
        size_t cut = head;
        // The bound keeps the cut from reaching back into a report just before this one, whose
        // tail also ends in three BELs.
        if (cut >= at + 3 && out.compare(cut - 3, 3, "\a\a\a") == 0) cut -= 3;  // unknown command
        rest->append(out, at, cut - at);
        const size_t m = head + kHead.size();
        messages->push_back(out.substr(m, out.find("\r\n", m) - m));
        at = tail + kTail.size();
    }
    rest->append(out, at, std::string::npos);
}

// A blank row gives the empty string, because npos + 1 wraps to 0.
std::string screen_row(int r) {
    std::string s;
    for (int c = 0; c < kScreenColumns; c++) s += static_cast<char>(screen_cell(r, c).ch);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// ---- The running program --------------------------------------------------------------------

// A fresh program on a real pseudo-terminal in a temporary working directory.
class Program {
   public:
    Program() : dir_(true) {
        // The reset comes first, because the settings and hooks below are made on top of it.
        core_reset(3);  // TTY: the output is exactly what the script wrote
        settings.cr_to_crlf = 0;
        settings.destructive_bs = 0;
        settings.local_echo = 0;
        settings.baud = 115200;
        // Set before the line is opened, so that locking uses the directory of this case.
        lockfile_set_dir(locks_.path().c_str());
        ok_ = line_.open();
        // The constructor can't assert, so it stops with ok_ false. Callers check ok() before
        // anything else, since the hooks are not installed then.
        if (!ok_) return;
        SETTINGS_SET_TEXT(device_name, line_.slave_path.c_str());
        ok_ = serial_open() == 0;
        serial_apply();
        timers_set_wait_hook(on_wait_timer);
        output_set_capture_observer(on_out);
        script_set_free_observer(on_free);
        // Emptied after the line is set up, so nothing from the opening or from an earlier case
        // counts.
        g_out.clear();
        g_deadline = -1;
        g_timer_calls.clear();
        g_freed.clear();
    }
    // The body runs before the members are destroyed, so the core is reset while the line and both
    // directories still exist. Variables set for the case are removed from the environment, which
    // would otherwise pass them on to later cases.
    ~Program() {
        core_reset();
        for (const auto& e : env_) unsetenv(e.c_str());
    }
    bool ok() const { return ok_; }
    int peer() const { return line_.master; }
    const TempDir& dir() const { return dir_; }
    // Overwrites a value already there and notes the name for the destructor.
    void setenv_for_case(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        env_.push_back(name);
    }

    // One round of the window's events: the poll, timer 3 when it is due, the tick.
    void events() {
        // Received data is handled before the timer, so a text that arrives in the same round as
        // the deadline is looked at first.
        route_event(kEventPoll);
        if (g_deadline >= 0 && clock_monotonic_ms() >= g_deadline) {
            // Cleared before the event is routed, because the script may run on and set the next
            // deadline inside the call. Clearing it afterwards would lose that one.
            g_deadline = -1;
            route_event(kEventWaitTimeout);
        }
        route_event(kEventTick);
        take_peer_input();
        // Waits briefly for data on the line, so the pump does not spin while nothing happens.
        serial_wait_readable(2);
    }
    // Events until the script ends; false after the time limit.
    bool run_until_end(int limit_ms = 30000) {
        // The time limit turns a script that hangs into a failed assertion instead of a test that
        // does not return.
        const int64_t until = clock_monotonic_ms() + limit_ms;
        while (script_is_running()) {
            if (clock_monotonic_ms() > until) return false;
            events();
        }
        return true;
    }
    // Everything the peer has read so far, after the line went quiet.
    std::string sent() {
        // Adds to what the rounds of events already took from the line. The result is the text
        // since the program started, not since the last call, so a later check has to include the
        // earlier bytes.
        peer_got_ += pty_drain(line_.master, 100);
        return peer_got_;
    }
    // Reading stops when nothing is left, which relies on a master that does not block. Taking the
    // data in every round also keeps the pseudo-terminal's buffer from filling up.
    void take_peer_input() {
        char buf[512];
        ssize_t n;
        while ((n = ::read(line_.master, buf, sizeof buf)) > 0) peer_got_.append(buf, n);
    }
    // Public because run_case searches it for the text a peer step waits for.
    std::string peer_got_;

   private:
    TempDir dir_;
    TempDir locks_{false};
    Pty line_;
    bool ok_ = false;
    std::vector<std::string> env_;
};

// ---- Transcripts ----------------------------------------------------------------------------

struct Cursor {
    // A reference, so the line has to outlive the cursor. Each reading method first skips blanks
    // and leaves pos behind what it took.
    const std::string& s;
    size_t pos = 0;
    void skip() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) pos++;
    }
    bool done() {
        skip();
        return pos >= s.size();
    }
    // Gives the empty string at the end of the line, which callers treat as a missing word.
    std::string word() {
        skip();
        std::string w;
        while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') w += s[pos++];
        return w;
    }
    // The whole word has to be a number, so "12x" fails. Base 0 also takes 0x1F and reads a
    // leading 0 as octal. The word is used up even on failure; RUN relies on the failure for an
    // absent number to mean that no time was given.
    bool number(long* v) {
        const std::string w = word();
        if (w.empty()) return false;
        char* end = nullptr;
        *v = std::strtol(w.c_str(), &end, 0);
        return *end == '\0';
    }
    // Reads one quoted text and turns its escapes into bytes. It fails without an opening quote,
    // with pos still on the word, and also when the closing quote is missing. Quotes and not
    // blanks end it, so a text may hold blanks.
    bool text(std::string* out) {
        skip();
        out->clear();
        if (pos >= s.size() || s[pos] != '"') return false;
        pos++;
        while (pos < s.size() && s[pos] != '"') {
            char c = s[pos++];
            if (c == '\\' && pos < s.size()) {
                c = s[pos++];
                switch (c) {
                    case 'e':
                        c = 27;
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'a':
                        c = '\a';
                        break;
                    case '0':
                        c = '\0';
                        break;
                    case 'x':
                        // Takes two hex digits and no more, so "\x41B" is an A followed by a B.
                        c = static_cast<char>(std::stoi(s.substr(pos, 2), nullptr, 16));
                        pos += 2;
                        break;
                    // Another escaped character stands for itself, which covers the backslash and
                    // the quote.
                    default:
                        break;
                }
            }
            *out += c;
        }
        if (pos >= s.size()) return false;
        pos++;
        return true;
    }
    // Stops at the first thing that is not a quoted text. The word none therefore gives an empty
    // list, as does a line with nothing after the keyword.
    std::vector<std::string> texts() {
        std::vector<std::string> all;
        std::string t;
        while (!done() && text(&t)) all.push_back(t);
        return all;
    }
};

// A pointer to member lets SET store into a field by its name. The type admits int32_t fields.
struct NamedField {
    const char* name;
    int32_t Settings::*field;
};
constexpr NamedField kFields[] = {
    {"emulation", &Settings::emulation},       {"macros_locked", &Settings::macros_locked},
    {"protocol", &Settings::protocol},         {"xmodem_crc", &Settings::xmodem_crc},
    {"xmodem_block", &Settings::xmodem_block}, {"log_open", &Settings::log_open},
    {"local_echo", &Settings::local_echo},     {"strip_high_bit", &Settings::strip_high_bit},
};

// The line number and the full text are kept so that a failure can point to the transcript instead
// of to this file.
struct Step {
    int lineno;
    std::string raw;
};
struct Case {
    std::string name;
    int lineno;
    std::vector<Step> steps;
};

// A file that can't be opened gives no lines and so no cases, which the calling test rejects.
std::vector<Case> read_cases(const std::string& path) {
    std::ifstream in(path);
    std::vector<Case> cases;
    std::string raw;
    int lineno = 0;
    while (std::getline(in, raw)) {
        lineno++;
        Cursor p{raw};
        // done() has moved pos to the first character that is not blank, and the test for # uses
        // it, so the order of the conditions matters. A line that starts with | is script text and
        // is kept even when a # follows.
        if (raw.empty() || (p.done() && raw[0] != '|') || (raw[p.pos] == '#' && raw[0] != '|'))
            continue;
        // CASE has to start in the first column; indented, it would be taken as a step.
        if (raw.compare(0, 5, "CASE ") == 0) {
            cases.push_back(Case{raw.substr(5), lineno, {}});
            continue;
        }
        // Steps before the first CASE line still need a case to belong to.
        if (cases.empty()) cases.push_back(Case{"(unnamed)", lineno, {}});
        cases.back().steps.push_back(Step{lineno, raw});
    }
    return cases;
}

struct PeerStep {
    bool on;  // on text (else after ms)
    std::string expect;
    long ms;
    std::string reply;
};

// Carries out the steps in the order of the file on one program. Settings, files and answers are
// prepared as their lines come; PEER steps are collected and played during RUN; the checks look at
// what has piled up since the case began.
void run_case(const std::string& path, const Case& cs) {
    Program prog;
    ASSERT_TRUE(prog.ok()) << "no line for the case";
    std::string script;
    std::vector<PeerStep> peer;
    for (const Step& st : cs.steps) {
        // A check that fails calls this and goes on to the next step. A step that can't be read
        // uses "return fail", which leaves the case, because later steps would rest on it. The
        // failure is reported at the line of the transcript.
        auto fail = [&](const std::string& why) {
            ADD_FAILURE_AT(path.c_str(), st.lineno) << cs.name << ": " << why << "\n  " << st.raw;
        };
        if (st.raw[0] == '|') {
            // Drops the bar and the blank behind it. A bar alone is too short for substr(2) and
            // stands for an empty line.
            script += st.raw.size() > 2 ? st.raw.substr(2) : "";
            script += "\n";
            continue;
        }
        Cursor p{st.raw};
        const std::string word = p.word();
        std::string a, b;
        long n = 0;
        if (word == "SCRIPT") {
            // Starts the text over, so a case can run a second script.
            script.clear();
        } else if (word == "RAW") {
            if (!p.text(&script)) return fail("bad text");
        } else if (word == "FILE") {
            const std::string name = p.word();
            if (!p.text(&a)) return fail("bad text");
            write_file(prog.dir().file(name), a);
        } else if (word == "SET") {
            const std::string name = p.word();
            const auto* f = std::find_if(std::begin(kFields), std::end(kFields),
                                         [&](const NamedField& x) { return name == x.name; });
            // The name is checked first, so the field is used further down only when it was found.
            if (f == std::end(kFields) || !p.number(&n)) return fail("bad SET");
            settings.*(f->field) = static_cast<int32_t>(n);
        } else if (word == "MACRO") {
            // Macros count from 1 in the transcript and from 0 in the array: macro 20 is element
            // 19.
            if (!p.number(&n) || n < 1 || n > 20 || !p.text(&a)) return fail("bad MACRO");
            SETTINGS_SET_TEXT(settings.macros[n - 1], a.c_str());
        } else if (word == "ENV") {
            const std::string name = p.word();
            if (!p.text(&a)) return fail("bad ENV");
            prog.setenv_for_case(name, a);
        } else if (word == "LINE") {
            if (!p.text(&a)) return fail("bad LINE");
            receive_set_line(a.c_str());
        } else if (word == "PEER") {
            const std::string kind = p.word();
            PeerStep ps{kind == "on", "", 0, ""};
            // The kind decides what must follow: a text after on, a number after after. Another
            // kind fails, since its comparison is false.
            if (kind == "on" ? !p.text(&ps.expect) : !(kind == "after" && p.number(&ps.ms)))
                return fail("bad PEER");
            if (p.word() != "send" || !p.text(&ps.reply)) return fail("bad PEER reply");
            peer.push_back(ps);
        } else if (word == "ANSWER") {
            // Answers are handed over before the RUN that will ask for them. Buttons count from 1,
            // so button 2 is kButton1 + 1. A file name is placed in the working directory, but an
            // empty one is passed on empty.
            const std::string kind = p.word();
            if (kind == "ok" && p.text(&a))
                ui_script_answer(kDidOk, {{kEntry, a}});
            else if (kind == "cancel")
                ui_script_answer(kDidCancel);
            else if (kind == "button" && p.number(&n))
                ui_script_answer(kButton1 + static_cast<int>(n) - 1);
            else if (kind == "file" && p.text(&a))
                ui_script_answer_file(a.empty() ? a : prog.dir().file(a));
            else
                return fail("bad ANSWER");
        } else if (word == "RUN") {
            // The text is written when the script is run, so the lines since SCRIPT or RAW are
            // complete by then.
            write_file(prog.dir().file("script.scr"), script);
            // With a time the loop runs for all of it, even if the script ends sooner; without one
            // it runs until the script ends, for at most 30 seconds.
            const bool limited = p.number(&n);
            do_command(8044, 0, "script.scr");
            // The peer steps in order; the script's own events in between.
            size_t next = 0, seen = 0;
            int64_t since = clock_monotonic_ms();
            const int64_t until = clock_monotonic_ms() + (limited ? n : 30000);
            while (clock_monotonic_ms() < until && (limited || script_is_running())) {
                prog.events();
                // One peer step at most is played in a round, so the program handles events
                // between two replies.
                if (next < peer.size()) {
                    const PeerStep& ps = peer[next];
                    size_t at = std::string::npos;
                    // The search starts behind the last match. Two steps that wait for the same
                    // text therefore need it twice, and text skipped by a match is not looked at
                    // again.
                    if (ps.on) at = prog.peer_got_.find(ps.expect, seen);
                    const bool due =
                        ps.on ? at != std::string::npos : clock_monotonic_ms() - since >= ps.ms;
                    if (due) {
                        if (ps.on) seen = at + ps.expect.size();
                        pty_write_all(prog.peer(), ps.reply);
                        // A following "after" step counts from this reply.
                        since = clock_monotonic_ms();
                        next++;
                    }
                }
            }
            // After a timed RUN a script may still be waiting, which is what ?running yes and STOP
            // are for.
            if (!limited && script_is_running()) fail("the script did not end");
        } else if (word == "STOP") {
            do_command(8047);
        } else if (word == "?running") {
            const std::string want = p.word();
            // A word other than yes counts as no.
            if ((want == "yes") != script_is_running()) fail("running is not " + want);
        } else if (word == "?sent") {
            if (!p.text(&a)) return fail("bad text");
            // Waits until the line has gone quiet, so bytes still on their way are included.
            const std::string got = prog.sent();
            if (got != a) fail("peer read " + show_bytes(got) + ", expected " + show_bytes(a));
        } else if (word == "?out" || word == "?errors") {
            std::string rest;
            std::vector<std::string> messages;
            // Both checks split the same output: ?out sees it without the reports, so a case with
            // an error can still compare what was written around it.
            split_reports(g_out, &rest, &messages);
            if (word == "?out") {
                if (!p.text(&a)) return fail("bad text");
                if (rest != a) fail("output " + show_bytes(rest) + ", expected " + show_bytes(a));
            } else {
                const std::vector<std::string> want = p.texts();
                if (messages != want) {
                    std::string got;
                    for (const auto& m : messages) got += " " + show_bytes(m);
                    fail("reports:" + (got.empty() ? std::string(" none") : got));
                }
            }
        } else if (word == "?var" || word == "?novar") {
            const std::string name = p.word();
            const auto* vars = top_vars();
            // Variables are recorded when the context is freed, so there is nothing to check while
            // the script still runs.
            if (!vars) return fail("the script has not ended");
            const auto it = vars->find(name);
            if (word == "?novar") {
                if (it != vars->end()) fail(name + " is " + show_bytes(it->second));
            } else if (!p.text(&a)) {
                return fail("bad text");
            } else if (it == vars->end()) {
                fail(name + " is not defined");
            } else if (it->second != a) {
                fail(name + " is " + show_bytes(it->second) + ", expected " + show_bytes(a));
            }
        } else if (word == "?info" || word == "?dialogs") {
            // The lists cover the whole case, in order, and have to match in full; a message too
            // many fails as well.
            const std::vector<std::string> want = p.texts();
            const std::vector<std::string> got =
                ui_script_texts(word == "?info" ? "info" : "dialog");
            if (got != want) {
                std::string all;
                for (const auto& t : got) all += " " + show_bytes(t);
                fail(word.substr(1) + ":" + (all.empty() ? std::string(" none") : all));
            }
        } else if (word == "?tones") {
            if (!p.number(&n)) return fail("bad number");
            const auto tones = ui_script_texts("tone").size();
            if (static_cast<long>(tones) != n) fail(std::to_string(tones) + " tones");
        } else if (word == "?file") {
            const std::string name = p.word();
            if (!p.text(&a)) return fail("bad text");
            const std::string got = read_file(prog.dir().file(name));
            if (got != a) fail(name + " holds " + show_bytes(got));
        } else if (word == "?screen") {
            if (!p.number(&n) || !p.text(&a)) return fail("bad ?screen");
            // Rows count from 0, and texts are compared without trailing blanks.
            const std::string got = screen_row(static_cast<int>(n));
            if (got != a) fail("row is " + show_bytes(got));
        } else {
            // A misspelt keyword must not pass as a check that succeeded.
            return fail("unknown step");
        }
    }
}

std::vector<std::string> transcripts() {
    return transcript_files("script");
}

class Transcript : public ::testing::TestWithParam<std::string> {};

// One test covers a whole file. An ASSERT inside run_case leaves that function alone, so the cases
// after a broken one still run, and the trace names the case a failure belongs to.
TEST_P(Transcript, Runs) {
    const std::vector<Case> cases = read_cases(GetParam());
    ASSERT_FALSE(cases.empty());
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        run_case(GetParam(), cs);
    }
}

// The test is named after the file without directory and extension, so those names have to be
// unique and made of letters, digits and underscores, as the framework demands.
INSTANTIATE_TEST_SUITE_P(Script, Transcript, ::testing::ValuesIn(transcripts()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return std::filesystem::path(param.param).stem().string();
                         });

// With a wrong data directory the suite above would have nothing to run; here that shows as a
// failure.
TEST(TranscriptFiles, ArePresent) {
    EXPECT_GE(transcripts().size(), 5u);
}

// ---- Beyond the transcripts -------------------------------------------------------------------

class ScriptTest : public ::testing::Test {
   protected:
    // A fatal failure here makes the framework skip the test body, so tests can use prog without
    // checking it.
    void SetUp() override {
        prog = std::make_unique<Program>();
        ASSERT_TRUE(prog->ok());
    }
    // Also takes away a dialog service that a test has put in place of the recording one.
    void TearDown() override {
        prog.reset();
        ui_install(nullptr);
    }
    // Creates the directories in the name first, so "SCRIPT/one.scr" works in an empty working
    // directory.
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(prog->dir().file(name)).parent_path());
        write_file(prog->dir().file(name), text);
    }
    // Loads the text as a script and runs its first slice.
    void start(const std::string& text) {
        write("s.scr", text);
        start_script("s.scr");
    }
    // Looks in the running script's context. The pointer is good while that context lives; once
    // the script has ended, top_var is the way to a value.
    ScriptVar* var(const char* name) {
        return script_state.ctx ? script_find_var(script_state.ctx, name) : nullptr;
    }
    // The output since the program started, or since a test emptied g_out, without the error
    // reports.
    std::string out() {
        std::string rest;
        std::vector<std::string> messages;
        split_reports(g_out, &rest, &messages);
        return rest;
    }
    std::vector<std::string> errors() {
        std::string rest;
        std::vector<std::string> messages;
        split_reports(g_out, &rest, &messages);
        return messages;
    }
    // The two words in brackets keep apart a script that has not ended and a variable that was not
    // set, so a failed comparison tells which it was.
    std::string top_var(const std::string& name) {
        const auto* vars = top_vars();
        if (!vars) return "(no end)";
        const auto it = vars->find(name);
        return it == vars->end() ? "(undefined)" : it->second;
    }

    std::unique_ptr<Program> prog;
};

// ---- Slices -----------------------------------------------------------------------------------

TEST_F(ScriptTest, ASliceRuns33CountedCommandsAndSkippedLinesDoNotCount) {
    // Each round has five lines, of which inc alone counts. The first slice is setn and 32 inc, so
    // n is 32 although more than 160 lines were read; the second has the other 8 inc and the exit.
    std::string text = "setn n 0\n";
    for (int i = 0; i < 40; i++) text += "# comment\n:label\n\n// note\ninc n\n";
    start(text);
    ASSERT_TRUE(script_is_running());
    ASSERT_NE(var("n"), nullptr);
    EXPECT_EQ(var("n")->num, 32) << "setn and 32 inc make the first slice";
    do_command(8012);  // the tick runs the next slice: the rest and the appended exit
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(top_var("n"), "40");
}

TEST_F(ScriptTest, TheLineBufferIsEmptiedAtEveryReturnButNotItsPosition) {
    receive_set_line("abc");
    // The delay ends the slice while the script stays alive, so its variables and the buffer can
    // be looked at in between.
    start("seta x \"%lastline%\"\ndelay\n");
    ASSERT_TRUE(script_is_running());
    EXPECT_STREQ(var("x")->text, "abc");
    EXPECT_EQ(line_buffer[0], '\0');
    EXPECT_EQ(line_length, 3) << "the receive path's position stays";
}

TEST_F(ScriptTest, AResultAtTheEndOfASliceIsLeftForTheNextCommand) {
    // The 33rd command of the first slice asks; the answer is read in the next slice.
    std::string text;
    // 32 setn commands and the ask make 33, so the slice ends right after the answer has been put
    // into the line buffer. Emptying the buffer at that return, as in the test above, would lose
    // the answer before seta could read it.
    for (int i = 0; i < 32; i++) text += "setn n " + std::to_string(i) + "\n";
    text += "ask\nseta a \"%lastline%\"\n";
    ui_script_answer(kDidOk, {{kEntry, "answer"}});
    start(text);
    ASSERT_TRUE(script_is_running());
    EXPECT_EQ(var("a"), nullptr) << "the slice ended after ask";
    EXPECT_STREQ(line_buffer, "answer");
    do_command(8012);
    EXPECT_EQ(top_var("a"), "answer");
    EXPECT_EQ(line_buffer[0], '\0') << "gone after the command that could use it";
}

TEST_F(ScriptTest, WaitsAndDelaysEndTheSliceAndIgnoreTicks) {
    // A timeout of -1 asks for no time limit, so the timer gets 0 and just the text or a stop can
    // end the wait.
    start("timeout -1\nwait never\nsetn after 1\n");
    ASSERT_TRUE(script_is_running());
    EXPECT_TRUE(receive_wait_active());
    ASSERT_FALSE(g_timer_calls.empty());
    EXPECT_EQ(g_timer_calls.back(), 0) << "no time limit";
    // Twenty ticks may not move the script past its wait; the variable set by the next command
    // shows whether they did.
    for (int i = 0; i < 20; i++) do_command(8012);
    EXPECT_EQ(var("after"), nullptr);
    do_command(8045);  // the receive path found the text
    EXPECT_FALSE(receive_wait_active());
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(top_var("after"), "1");

    start("delay 3\nsetn after 1\n");
    EXPECT_EQ(g_timer_calls.back(), 3000);
    for (int i = 0; i < 20; i++) do_command(8012);
    EXPECT_EQ(var("after"), nullptr);
    // The end of the delay as the timer reports it, sent at once instead of after three seconds.
    do_command(8046);
    EXPECT_FALSE(script_is_running());
}

// A long beep command must not hold the window: each beep ends the slice with its pause on
// the script timer, keys still reach the line, and Stop Script ends the beeps left.
TEST_F(ScriptTest, BeepsSoundOneAtATimeAndStopScriptEndsThem) {
    struct Row {
        const char* reason;
        const char* count;
    };
    // Both counts lead to the same expected text, so each comes to kScriptBeepsMax beeps: the
    // first sounds at once and the others are left over.
    const Row rows[] = {
        {"a thousand beeps would be minutes of a frozen window", "1000"},
        {"a count beyond any number is cut to the most a command sounds", "99999999999"},
    };
    for (const Row& r : rows) {
        // In a child: a command that beeps all at once never returns in time.
        const std::string got = run_in_child(
            [&] {
                // Counts the tones recorded so far; the child has its own copy of the record.
                const auto tones = [] { return ui_script_texts("tone").size(); };
                start(std::string("beep ") + r.count + "\nwriteln after\n");
                std::string seen = "first slice: " + std::to_string(tones()) + " tone, " +
                                   std::to_string(script_state.beeps_left) + " to come; ";
                route_event(kEventChar, 'k');  // typed between two beeps
                seen += "the line got " + prog->sent() + "; ";
                // Stops at five tones, and the number of rounds is bounded in case they don't
                // come.
                for (int i = 0; i < 20000 && tones() < 5; i++) prog->events();
                do_command(8047);  // Stop Script
                // More rounds after the stop: if a beep were still pending, the count would rise
                // above five or the text behind the command would appear.
                for (int i = 0; i < 20; i++) prog->events();
                seen += std::to_string(tones()) + " tones, " +
                        (script_is_running() ? "running" : "stopped") + ", out \"" + out() + "\"";
                return seen;
            },
            20);
        EXPECT_EQ(got, "first slice: 1 tone, " + std::to_string(kScriptBeepsMax - 1) +
                           " to come; the line got k; 5 tones, stopped, out \"\"")
            << r.reason;
    }
}

TEST_F(ScriptTest, TimerLengthsOfWaitsAndDelays) {
    struct Row {
        const char* reason;
        const char* script;
        int ms;
    };
    // Seconds are turned into milliseconds and held at INT32_MAX. 9999999 seconds would be
    // 9999999000 ms, far above 2147483647, and 2000000000 fits into 32 bits before the
    // multiplication but not after it.
    const Row rows[] = {
        {"delay without a number waits 200 ms", "delay\n", 200},
        {"delay 0 is the same", "delay 0\n", 200},
        {"delay counts seconds", "delay 2\n", 2000},
        {"a delay too long for the timer waits as long as it can", "delay 9999999\n", INT32_MAX},
        {"wait uses the default of 30 s", "wait x\n", 30000},
        {"timeout sets the wait's seconds", "timeout 4\nwait x\n", 4000},
        {"timeout 0 makes waits short", "timeout 0\nwaitline\n", 200},
        {"a timeout too long for the timer", "timeout 2000000000\nwait x\n", INT32_MAX},
    };
    for (const Row& r : rows) {
        // Emptied for each row, so a length left by the one before can't satisfy the check.
        g_timer_calls.clear();
        start(r.script);
        ASSERT_FALSE(g_timer_calls.empty()) << r.reason;
        EXPECT_EQ(g_timer_calls.back(), r.ms) << r.reason;
        // These scripts are all still waiting, so they are stopped before the next one starts; the
        // stop adds a 0 to the record.
        script_stop();
        EXPECT_EQ(g_timer_calls.back(), 0) << r.reason << ": stopping stops the timer";
    }
}

// A modal dialog keeps the window's events running; these run while it is open.
std::vector<int> g_dialog_commands;
std::string g_out_in_dialog;
// Called in place of the dialog while the command that opened it has not returned. It sends the
// commands a test has listed, notes the output up to then and answers with cancel.
int dialog_running_events(UiDialog&) {
    for (int id : g_dialog_commands) do_command(id);
    g_out_in_dialog = g_out;
    return kDidCancel;
}

TEST_F(ScriptTest, EventsDuringADialogDoNotEnterTheInterpreter) {
    // A copy of the recording service with one function replaced, so the other services are still
    // recorded.
    UiService service = ui_script_service;
    service.run_dialog = dialog_running_events;
    ui_install(&service);
    // Ticks and the commands that end a wait or a delay. If one of them entered the interpreter,
    // "after" would be written while the dialog is open, and g_out_in_dialog would hold it.
    g_dialog_commands = {8012, 8012, 8045, 8046, 8048, 8012};
    start("ask\nwriteln after\n");
    EXPECT_EQ(g_out_in_dialog, "");
    EXPECT_EQ(out(), "after\r\n");
    EXPECT_FALSE(script_is_running());
}

TEST_F(ScriptTest, AStopDuringACommandTakesEffectWhenItReturns) {
    UiService service = ui_script_service;
    service.run_dialog = dialog_running_events;
    ui_install(&service);
    g_dialog_commands = {8047};
    // The stop comes while the child is inside ask, with the parent inside extern. Neither context
    // can be freed under a command still at work, so both go once it has returned, and the count
    // of freed contexts is 2.
    write("child.scr", "ask\nwriteln child-after\n");
    start("extern child.scr\nwriteln parent-after\n");
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(script_state.ctx, nullptr);
    EXPECT_EQ(out(), "") << "nothing of either script runs after the stop";
    EXPECT_EQ(g_freed.size(), 2u);
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Script stopped"});
}

// ---- Reports and special variables ------------------------------------------------------------

TEST_F(ScriptTest, TheErrorReportShowsTheSourceAndTheParsedLine) {
    // The variable makes the two lines of the report differ: the source keeps %where%, and the
    // parsed line has its value.
    start("seta where nowhere\ngoto %where%\n");
    EXPECT_EQ(g_out,
              "\r\n*** SCRIPT-ERROR: Label not found\r\n"
              "*** Source:  goto %where%\r\n"
              "*** Parsed:  goto nowhere\r\n\n\a\a\a");
}

TEST_F(ScriptTest, DateAndTimeFollowTheLocalClock) {
    // The fields count years from 1900 and months from 0, so 93 and 11 are December 1993. With
    // tm_isdst at -1, mktime finds out about summer time itself, and the result is the same local
    // time in every zone.
    std::tm t{};
    t.tm_year = 93;
    t.tm_mon = 11;
    t.tm_mday = 21;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    clock_pin(std::mktime(&t));
    start("writeln %date%_%time%\n");
    // Released before the check, so a failure does not leave the clock pinned.
    clock_pin(0);
    EXPECT_EQ(out(), "Dec-21-1993-Tue_13.05.09\r\n");
}

// ---- Bad input --------------------------------------------------------------------------------

TEST_F(ScriptTest, BadInputRunsOrReportsAndNeverHangs) {
    // out_max other than 0 means that the exact output is left open and just its length is
    // bounded.
    struct Row {
        const char* reason;
        std::string script;
        std::string out;                  // expected output, or
        size_t out_max;                   // when out is empty: the most it may hold
        std::vector<std::string> errors;  // expected reports
    };
    const std::string x199(199, 'x');
    const std::string name40(40, 'n');
    // A piece holds 199 characters. "writeln " takes 8 of them, so 191 y are written, and the next
    // 199 y are read as a command, whose report ends the script. The bound of 193 is those 191
    // characters with CR LF. The text with NUL bytes is given with its length of 12, because it
    // would otherwise end at its first byte.
    const Row rows[] = {
        {"a 10 000-character line is read in pieces of 199 characters; the first is no command",
         std::string(10000, 'x') + "\nwriteln never\n",
         "",
         0,
         {"Unknown command: " + x199}},
        {"a long writeln keeps what fits into its piece; the rest is the next line",
         "writeln " + std::string(500, 'y') + "\n",
         std::string(191, 'y') + "\r\n",
         0,
         {"Unknown command: " + std::string(199, 'y')}},
        {"an unbalanced double quote runs to the end of its line",
         "writeln \"abc; writeln def\nwriteln next\n",
         "abc; writeln def\r\nnext\r\n",
         0,
         {}},
        {"an unbalanced single quote too", "writeln 'abc\n", "abc\r\n", 0, {}},
        {"a self-doubling variable under a huge maxscan stays within a line",
         "maxscan 0\nseta a \"%a%%a%\"\nmaxscan 1000000000\nwriteln %a%\n",
         "",
         193,
         {}},
        {"a label inside a quoted text is a label",
         "goto x\nwriteln \":x\"\nwriteln after\n",
         "after\r\n",
         0,
         {}},
        {"NUL bytes and control characters end lines or are unknown commands",
         std::string("\0\0\x01\x02;;;\n\x7f%%\n", 12),
         "",
         0,
         {"Unknown command: "}},
        {"names are cut to 34 characters on both sides",
         "seta " + name40 + " v\nwriteln %" + name40 + "%\n",
         "v\r\n",
         0,
         {}},
        {"an empty meta character substitutes nothing",
         "meta \"\"\nwriteln \"%with%\"\n",
         "%with%\r\n",
         0,
         {}},
    };
    for (const Row& r : rows) {
        // out() and errors() read from g_out, so emptying it leaves them the output of this row.
        g_out.clear();
        start(r.script);
        ASSERT_TRUE(prog->run_until_end(20000)) << r.reason;
        if (r.out_max)
            EXPECT_LE(out().size(), r.out_max) << r.reason;
        else
            EXPECT_EQ(out(), r.out) << r.reason;
        EXPECT_EQ(errors(), r.errors) << r.reason;
    }
}

TEST_F(ScriptTest, ALongVariableIsCutAt255) {
    // Each add puts the value behind itself: 70 characters become 140 and then 280, which is past
    // the limit and cut to 255.
    start(
        "seta a 0123456789012345678901234567890123456789012345678901234567890123456789\n"
        "add a %a%\nadd a %a%\nadd a %a%\n");
    EXPECT_EQ(top_var("a").size(), 255u);
}

TEST_F(ScriptTest, DeepExternNestingUnwindsInOrder) {
    // The script gets its depth as the argument, adds 1 and calls itself while it is below 200. It
    // writes its number after the inner call returns, so the output runs from 200 down to 1. With
    // the outermost script that makes 201 contexts.
    write("deep.scr",
          "setn d %lastline%\ninc d\ncompn %d% with 200\niflow extern deep.scr %d%\nwriteln %d%\n");
    start("extern deep.scr 0\nwriteln top\n");
    ASSERT_TRUE(prog->run_until_end());
    std::string want;
    for (int d = 200; d >= 1; d--) want += std::to_string(d) + "\r\n";
    EXPECT_EQ(out(), want + "top\r\n");
    EXPECT_EQ(g_freed.size(), 201u);
}

TEST_F(ScriptTest, AStopEndsEveryCallingScript) {
    // 100 nested scripts, of which the deepest waits without a time limit while the others stand
    // at their extern.
    write("deep.scr",
          "setn d %lastline%\ninc d\ncompn %d% with 100\niflow extern deep.scr %d%\n"
          "timeout -1\nwait never\nwriteln unwound\n");
    start("extern deep.scr 0\nwriteln top\n");
    // The nesting takes more than one slice, so events are pumped until the wait is reached or 20
    // seconds have passed.
    for (const int64_t until = clock_monotonic_ms() + 20000;
         !receive_wait_active() && clock_monotonic_ms() < until;)
        prog->events();
    ASSERT_TRUE(script_is_running());
    ASSERT_TRUE(receive_wait_active());
    do_command(8047);
    EXPECT_FALSE(script_is_running());
    EXPECT_FALSE(receive_wait_active());
    // The 100 nested contexts and the outermost one are all freed by one stop, and none of them
    // gets to its writeln.
    EXPECT_EQ(g_freed.size(), 101u);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Script stopped"});
}

// Allocations through the interpreter's hook: contexts and variables, each up to a limit.
int g_contexts_left = 0, g_vars_left = 0;
// Tells the two kinds of allocation apart by their size, which works as long as a context is not
// as large as a variable. The memory comes zeroed. Freeing gives nothing back to the counters, so
// they limit the total and not the number in use.
void* limited_alloc(size_t n) {
    int& left = n == sizeof(ScriptVar) ? g_vars_left : g_contexts_left;
    if (left <= 0) return nullptr;
    left--;
    return std::calloc(1, n);
}

TEST_F(ScriptTest, RunawayExternEndsWhenMemoryRunsOut) {
    // s.scr calls itself. The 51st context is refused and reported once; that script then goes on
    // to its writeln, and the 49 above it follow, which makes 50 lines. Variables are plentiful,
    // so the contexts are what runs out.
    g_contexts_left = 50;
    g_vars_left = 1000000;
    script_set_alloc_hook(limited_alloc);
    start("extern s.scr\nwriteln unwound\n");
    ASSERT_TRUE(prog->run_until_end());
    std::string want;
    for (int i = 0; i < 50; i++) want += "unwound\r\n";
    EXPECT_EQ(out(), want);
    EXPECT_EQ(errors(), std::vector<std::string>{"Can't start external script"});
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"No memory (2)"});
}

TEST_F(ScriptTest, NoSpaceForAVariableEndsTheScript) {
    g_contexts_left = 10;
    // The child has no variable left for y, so it ends with a report and the parent goes on. Its
    // setn finds none either, since the ones freed with the child are not counted back.
    g_vars_left = 7 + 1 + 7;  // the specials, one variable, the child's specials
    script_set_alloc_hook(limited_alloc);
    write("child.scr", "writeln child\nseta y 1\nwriteln never\n");
    start("seta x 1\nextern child.scr\nwriteln parent\nsetn z 2\nwriteln never\n");
    ASSERT_TRUE(prog->run_until_end());
    EXPECT_EQ(out(), "child\r\nparent\r\n");
    EXPECT_EQ(errors(), (std::vector<std::string>{"No space for meta", "No space for meta"}));

    // Without even one context the script does not start, so there is a message but no report.
    g_contexts_left = 0;
    start("writeln never\n");
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(ui_script_texts("info").back(), "No memory (2)");
}

TEST_F(ScriptTest, AFileThatCannotBeReadStartsNothing) {
    start_script("missing.scr");
    EXPECT_FALSE(script_is_running());
    // A directory can exist under the name and still not be read as a script; it has to end in the
    // same message as a missing file.
    std::filesystem::create_directory(prog->dir().file("adir"));
    start_script("adir");
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(ui_script_texts("info"),
              (std::vector<std::string>{"Can't open scriptfile", "Can't open scriptfile"}));
}

// ---- Starting and stopping --------------------------------------------------------------------

TEST_F(ScriptTest, StartUpRunsTheStartupScriptWhenThereIsOne) {
    script_startup();
    EXPECT_FALSE(script_is_running());
    EXPECT_TRUE(ui_script_texts("info").empty()) << "a missing start-up script is no error";
    write("SCRIPT/Startup", "writeln started\n");
    script_startup();
    EXPECT_EQ(out(), "started\r\n");
}

TEST_F(ScriptTest, StartScriptChoosesAFileAndAsksBeforeReplacingARunningScript) {
    // Waits without a limit, so that a script is still running when the next start is asked for.
    write("SCRIPT/one.scr", "timeout -1\nwait never\n");
    write("two.scr", "writeln two\n");
    ui_script_answer_file(prog->dir().file("SCRIPT/one.scr"));
    // Without a name the command asks for a file, which the queued answer supplies.
    do_command(8044);
    ASSERT_TRUE(script_is_running());
    const UiEvent* file = nullptr;
    for (const UiEvent& e : ui_script_events())
        if (e.kind == "file") file = &e;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title, "Select Script File");

    // The first answer keeps the running script and drops the new one, the second replaces it. The
    // question is asked both times, hence two dialogs.
    ui_script_answer(kButton1 + 1);  // No
    do_command(8044, 0, "two.scr");
    EXPECT_TRUE(script_is_running());
    EXPECT_EQ(out(), "");
    ui_script_answer(kButton1);  // Yes
    do_command(8044, 0, "two.scr");
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(out(), "two\r\n");
    EXPECT_EQ(ui_script_texts("dialog"),
              (std::vector<std::string>{"Cancel currently running script?",
                                        "Cancel currently running script?"}));
}

TEST_F(ScriptTest, StopScriptAndCallNextAndXDial) {
    // The script waits after its first line, so it is still running when the stop comes.
    write("SCRIPT/QUEDIAL", "writeln queue\ntimeout -1\nwait never\n");
    do_command(8089);
    EXPECT_TRUE(script_is_running());
    do_command(8047);
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Script stopped"});

    // The third argument of seta makes it take the text behind "|TEL=". The line set here has no
    // such part, so the number must have been added by start_xdial.
    write("SCRIPT/XDIAL", "seta t \"%lastline%\" \"|TEL=\"\n");
    receive_set_line("|BOX=home");
    start_xdial("5551234");
    EXPECT_FALSE(script_is_running());
    EXPECT_EQ(top_var("t"), "5551234");
    EXPECT_EQ(out(), "queue\r\n");
}

TEST_F(ScriptTest, StartingAScriptDirectlyReplacesTheRunningOne) {
    // start_script does not ask, unlike the command. The waiting script is freed before the new
    // one has run to its end, which makes two freed contexts.
    start("timeout -1\nwait never\n");
    ASSERT_TRUE(script_is_running());
    write("b.scr", "writeln b\n");
    start_script("b.scr");
    EXPECT_EQ(g_freed.size(), 2u);
    EXPECT_EQ(out(), "b\r\n");
}

// ---- Services ---------------------------------------------------------------------------------

struct TransferCall {
    char kind;  // 'u' upload, 'd' download, 'a' ASCII upload
    std::string file;
    int protocol, crc, block;
};
std::vector<TransferCall> g_transfers;
// Flattens a request to plain numbers. A request without a protocol is recorded as 0, and the flag
// for large blocks as 1024 or 128.
void record(char kind, const TransferRequest& r) {
    g_transfers.push_back(
        {kind, r.path, r.protocol ? r.protocol->id : 0, r.crc, r.block_1k ? 1024 : 128});
}
void fake_upload(const TransferRequest& r) {
    record('u', r);
}
void fake_download(const TransferRequest& r) {
    record('d', r);
}
// Gets a file name and no request, so the settings are recorded; this is why the ASCII row expects
// 2, 1 and 1024.
void fake_ascii(const char* f) {
    g_transfers.push_back({'a', f, settings.protocol, settings.xmodem_crc, settings.xmodem_block});
}
std::vector<int> g_zones;
// Notes the letter it was given and reports success without changing a zone.
int fake_zone(int c) {
    g_zones.push_back(c);
    return 0;
}

TEST_F(ScriptTest, TransferFlagsHoldForOneTransfer) {
    // Starts from the services in use and replaces the three transfers, so nothing is really sent.
    ScriptServices services = script_services();
    services.upload = fake_upload;
    services.download = fake_download;
    services.ascii_upload = fake_ascii;
    script_set_services(&services);
    struct Row {
        const char* reason;
        const char* line;
        TransferCall want;
    };
    const Row rows[] = {
        {"x is XModem; without c and k: no CRC, 128-byte blocks",
         "upload x f1",
         {'u', "f1", 1, 0, 128}},
        {"letters in any case; k and c", "download YKC f2", {'d', "f2", 2, 1, 1024}},
        {"z with CRC", "upload zc f3", {'u', "f3", 3, 1, 128}},
        {"without a protocol letter the protocol stays", "upload k f4", {'u', "f4", 2, 0, 1024}},
        {"a lower-case a first is the ASCII upload, which takes no protocol options",
         "upload ax f5",
         {'a', "f5", 2, 1, 1024}},
        {"an upper-case A is not", "upload Ax f6", {'u', "f6", 1, 0, 128}},
        {"download knows no ASCII", "download a f7", {'d', "f7", 2, 0, 128}},
        {"other characters are ignored", "download -q!x f8", {'d', "f8", 1, 0, 128}},
    };
    for (const Row& r : rows) {
        g_transfers.clear();
        // Set for each row to values that differ from what a line without flags gives. Without c
        // the CRC is off although the setting is 1, and without k the blocks are 128 although the
        // setting is 1024; the protocol alone falls back to its setting.
        settings.protocol = 2;
        settings.xmodem_crc = 1;
        settings.xmodem_block = 1024;
        start(std::string(r.line) + "\n");
        ASSERT_EQ(g_transfers.size(), 1u) << r.reason;
        const TransferCall& got = g_transfers[0];
        EXPECT_EQ(got.kind, r.want.kind) << r.reason;
        EXPECT_EQ(got.file, r.want.file) << r.reason;
        EXPECT_EQ(got.protocol, r.want.protocol) << r.reason;
        EXPECT_EQ(got.crc, r.want.crc) << r.reason;
        EXPECT_EQ(got.block, r.want.block) << r.reason;
        EXPECT_EQ(settings.protocol, 2) << r.reason << ": restored";
        EXPECT_EQ(settings.xmodem_crc, 1) << r.reason << ": restored";
        EXPECT_EQ(settings.xmodem_block, 1024) << r.reason << ": restored";
    }
}

// What the main routine saw of the settings, byte for byte.
std::vector<Settings> g_seen;
// Copies the settings at the moment the transfer would run.
int snapshot_main(const TransferRequest&) {
    g_seen.push_back(settings);
    return 0;
}

// The flags of upload and download, and the line a download forces, go into the transfer's
// request: the settings stay as they are, during the transfer too (Exit saves them then).
TEST_F(ScriptTest, ATransferLeavesTheSettingsAsTheyAre) {
    // Values that the flags of the two lines or a download's line settings would change if they
    // were written into the settings.
    settings.protocol = 1;
    settings.data_bits = 7;
    settings.parity = 2;
    settings.xon_xoff = 1;
    settings.xmodem_crc = 0;
    settings.xmodem_block = 128;
    const Settings before = settings;
    g_seen.clear();
    transfer_set_main_routines(snapshot_main, snapshot_main);
    start("download zc f1\nupload yk f2\n");
    // Taken out before the first ASSERT, so a failure can't leave them installed for later tests.
    transfer_set_main_routines(nullptr, nullptr);
    ASSERT_EQ(g_seen.size(), 2u);
    for (const Settings& seen : g_seen)
        EXPECT_EQ(std::memcmp(&seen, &before, sizeof before), 0) << "changed during a transfer";
    EXPECT_EQ(std::memcmp(&settings, &before, sizeof before), 0);
}

TEST_F(ScriptTest, DialRedialAndHangupUseTheModem) {
    SETTINGS_SET_TEXT(settings.dial_prefix, "ATDT");
    SETTINGS_SET_TEXT(settings.dial_suffix, "");
    settings.dtr_hangup = 1;
    settings.call_log_file[0] = '\0';
    // Answers the dial without a number; the other two know theirs.
    ui_script_answer(kDidOk, {{kEntry, "777"}});
    start("dial 5551234\nredial\ndial\nhangup\n");
    EXPECT_FALSE(script_is_running());
    // Prefix, a blank, the number and CR. redial repeats the last number, and hangup adds no bytes
    // because dtr_hangup makes it work on the line itself.
    EXPECT_EQ(prog->sent(), "ATDT 5551234\rATDT 5551234\rATDT 777\r");
    EXPECT_EQ(ui_script_texts("info"),
              (std::vector<std::string>{"Dialing 5551234", "Dialing 5551234", "Dialing 777",
                                        "Hangup phone"}));
}

TEST_F(ScriptTest, CaptureLogAndDebugTrace) {
    settings.log_dir[0] = '\0';
    settings.log_open = 0;
    capture_resize();
    // The trace goes into the capture buffer, which capture_resize has set up; the name given by
    // captname takes effect while the log is open.
    start("debug 1\nwriteln x\ndebug 0\ncapture 1\ncaptname other.log\n");
    EXPECT_NE(capture_text().find(">> writeln x\r\n"), std::string::npos);
    EXPECT_EQ(settings.log_open, 2);
    EXPECT_TRUE(log_is_open());
    EXPECT_STREQ(log_current_name(), "other.log");
    start("capture on\nclrcapt\n");
    EXPECT_EQ(settings.log_open, 0) << "the number of on is 0";
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(capture_used(), 0u);
    EXPECT_EQ(
        ui_script_texts("info"),
        (std::vector<std::string>{"Capture now open", "Capture now closed", "Capture cleared"}));
}

TEST_F(ScriptTest, LoadprefsRunsTheLoadedOptionsSequence) {
    // The values are saved and then changed, so the checks after loading can only hold if they
    // came from the file. init_on_load is part of it and causes ATZ to be sent, although it was
    // off just before.
    settings.baud = 2400;
    settings.init_on_load = 1;
    SETTINGS_SET_TEXT(settings.modem_init, "ATZ");
    ASSERT_EQ(save_options(prog->dir().file("saved.opt").c_str()), 0);
    settings.baud = 115200;
    settings.init_on_load = 0;
    settings_dirty = 0;
    start("loadprefs saved.opt\n");
    EXPECT_EQ(settings.baud, 2400);
    EXPECT_EQ(settings_dirty, 1);
    EXPECT_EQ(prog->sent(), "ATZ\r");
}

TEST_F(ScriptTest, BaudReprogramsTheLine) {
    settings_dirty = 0;
    // The text after the comma is data bits, parity letter and stop bits: 7, E and 2, with even
    // parity stored as 2.
    start("baud 2400,7E2\n");
    EXPECT_EQ(settings.baud, 2400);
    EXPECT_EQ(settings.data_bits, 7);
    EXPECT_EQ(settings.parity, 2);
    EXPECT_EQ(settings.stop_bits, 2);
    EXPECT_EQ(settings_dirty, 1);
}

// Any rate a script names reaches the pseudo-terminal, read back through termios2 from the far
// side; a speed of no rate is refused with its reason and the line keeps its rate.
TEST_F(ScriptTest, BaudTakesAnyRateAndRefusesWhatIsNone) {
    // The rows build on each other. The last two are refused and expect the 12000000 set before
    // them; the 2 stop bits of the final row come from the framing accepted with the rate that was
    // too large. An empty info means that no message is expected.
    const struct {
        const char* script;
        uint32_t rate;
        int stop_bits;
        const char* info;
        const char* why;
    } rows[] = {
        {"baud 230400\n", 230400, 1, "", "standard, above 115200"},
        {"baud 250000,8N2\n", 250000, 2, "", "custom, with framing"},
        {"baud 74880-8n1\n", 74880, 1, "", "the odd rate of a boot ROM, dash form"},
        {"baud 3000000\n", 3000000, 1, "", "standard of today's adapters"},
        {"baud 4000000\n", 4000000, 1, "", "the largest standard rate"},
        {"baud 12000000\n", 12000000, 1, "", "beyond the standard table"},
        {"baud 99999999999,8N2\n", 12000000, 2,
         "Speed not changed: 99999999999 is more than the largest bit rate, 4294967295",
         "beyond 32 bits: the rate stays, the framing is taken"},
        {"baud 0\n", 12000000, 2, "Speed not changed: 0 is no bit rate", "zero"},
    };
    for (const auto& r : rows) {
        // Empties the record of messages, so a row is compared with its own.
        ui_script_reset();
        start(r.script);
        ASSERT_TRUE(prog->run_until_end()) << r.why;
        EXPECT_EQ(settings.baud, r.rate) << r.why;
        EXPECT_EQ(settings.stop_bits, r.stop_bits) << r.why;
        uint32_t out = 0, in = 0;
        // Asks the far side of the line, so the check is on what was programmed and not on what
        // the settings say.
        ASSERT_EQ(termios2_get_rate(prog->peer(), &out, &in), 0) << r.why;
        EXPECT_EQ(out, r.rate) << r.why;
        EXPECT_EQ(in, r.rate) << r.why;
        const std::vector<std::string> info = ui_script_texts("info");
        EXPECT_EQ(info, *r.info ? std::vector<std::string>{r.info} : std::vector<std::string>{})
            << r.why;
    }
}

TEST_F(ScriptTest, GetfilenameGivesTheFullName) {
    const std::string chosen = prog->dir().file("pick.txt");
    ui_script_answer_file(chosen);
    // The semicolon puts two commands on one line. The chosen name travels through the line
    // buffer, where seta picks it up.
    start("getfilename \"Pick one\"; seta f \"%lastline%\"\n");
    EXPECT_EQ(top_var("f"), chosen);
    const UiEvent& e = ui_script_events().back();
    EXPECT_EQ(e.kind, "file");
    EXPECT_EQ(e.title, "Pick one");
}

TEST_F(ScriptTest, SetunitRestimerAndSettimer) {
    ScriptServices services = script_services();
    services.select_zone = fake_zone;
    script_set_services(&services);
    g_zones.clear();
    phone_timer.running = 0;
    // "cd" is not a single letter, so it selects nothing and the record holds b alone.
    start("setunit b\nsetunit cd\nrestimer\n");
    EXPECT_EQ(g_zones, std::vector<int>{'b'});
    EXPECT_EQ(phone_timer.running, 1);
}

}  // namespace
