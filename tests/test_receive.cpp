// The receive path over the loopback device: chunks and their limits, the line buffer, wait
// matching, connect-speed switching, the ZModem autostart, detection across chunk and event
// cuts, the multi-chunk poll event and when the next one follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/lockfile.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopdev.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "transfer/session.h"

namespace {

// Feeds bytes into the far end of a loopback device and checks what the receive code makes of
// them. receive_poll moves bytes from the driver into received_chunk and looks for matches, and
// display_received passes the chunk on to the capture observer. event() goes through the
// dispatcher instead, which also runs autostarts and tells the script about a matched wait. The
// hooks are plain functions, so what they see is collected in these globals, which SetUp empties
// for each test.
std::string g_captured;                // what the display handed the capture, in order
std::vector<int> g_wait_timer;         // wait_timer calls
std::vector<int> g_script_events;      // ids the dispatcher handed the script
std::vector<std::string> g_autostart;  // "8075:<chunk at the time>"
std::string g_captured_at_event;       // the capture when the script saw 8045

void on_capture(const char* t, int n) {
    g_captured.append(t, n);
}
// A recorded 0 means that the timer was stopped.
void on_wait_timer(int ms) {
    g_wait_timer.push_back(ms);
}

// A script counts as running throughout, so a matched wait has somebody to report to.
bool script_is_running() {
    return true;
}
void script_stop() {}
void script_event(int id) {
    g_script_events.push_back(id);
    // Copies the capture at the moment of the event, so a test can tell whether the text was
    // displayed before the script heard of it.
    g_captured_at_event = g_captured;
}
void script_start(const char*) {}
const ScriptHooks kScript = {script_is_running, script_stop, script_event, script_start};

// Goes by the count and not by a terminator, so a NUL in the data would not cut the text. Take it
// after receive_poll and before display_received.
std::string current_chunk() {
    const ReceivedChunk& c = received_chunk;
    return std::string(reinterpret_cast<const char*>(c.buffer[c.current]), c.count);
}

// Takes the place of the transfer command. It notes the chunk as it stands during the call, which
// shows how far the poll had read and that the display had not run yet.
int record_autostart(int id, int, const char*) {
    g_autostart.push_back(std::to_string(id) + ":" + current_chunk());
    return 0;
}

// Opens the loopback line anew for each test, with the conversions off so that plain bytes come
// through unchanged.
class Receive : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset(3);  // TTY: the capture sees exactly the chunk
        settings.cr_to_crlf = 0;
        settings.destructive_bs = 0;
        // The starting speed that the connect tests take as "unchanged".
        settings.baud = 115200;
        loopdev_install();
        // Must come before serial_open, so that the lock for the port goes into the test's own
        // directory.
        lockfile_set_dir(locks_.path().c_str());
        SETTINGS_SET_TEXT(device_name, "loop:r");
        ASSERT_EQ(serial_open(), 0);
        remote = loopdev_remote_fd();
        ASSERT_GE(remote, 0);
        timers_set_wait_hook(on_wait_timer);
        output_set_capture_observer(on_capture);
        // The globals outlive the fixture object, so what an earlier test left would otherwise be
        // counted here.
        g_captured.clear();
        g_wait_timer.clear();
        g_script_events.clear();
        g_autostart.clear();
        g_captured_at_event.clear();
    }
    void TearDown() override { core_reset(); }

    // Sends bytes from the far end and waits until the driver reports them all waiting.
    void arrive(const std::string& bytes) {
        ASSERT_TRUE(pty_write_all(remote, bytes));
        // The count covers all unread bytes, so the wait is exact only if the line was empty
        // before. The text must also fit into the driver's buffers at once, or the count never
        // gets there; larger texts are written from a thread.
        for (int waited = 0; serial_rx_count() < static_cast<int>(bytes.size()); waited += 10) {
            ASSERT_LT(waited, 10000) << "the bytes did not arrive";
            serial_wait_readable(10);
        }
    }
    // One poll event as the poll timer makes it.
    void event() { route_event(kEventPoll); }
    // Polls until the line is empty; the chunks in order.
    std::vector<std::string> poll_all() {
        std::vector<std::string> chunks;
        // A negative status means nothing was read. A matched wait returns 8045, which is not
        // negative, so its chunk is collected too and the loop goes on.
        while (receive_poll().status >= 0) {
            chunks.push_back(current_chunk());
            // Without this the next poll would add to the same chunk instead of starting a new
            // one.
            display_received();
        }
        return chunks;
    }

    TempDir locks_{false};
    int remote = -1;
};

// ---- Chunks ---------------------------------------------------------------------------------

TEST_F(Receive, NothingWaitingShowsNothing) {
    EXPECT_EQ(receive_poll().status, -1);
    event();
    EXPECT_EQ(g_captured, "");
}

// The 100 x and their LF are 101 bytes, so they come as 62 and then 39.
TEST_F(Receive, APollTakesOneLineAndAtMost62BytesOfInput) {
    const std::string longline(100, 'x');
    arrive("one\r\ntwo\n" + longline + "\n");
    const std::vector<std::string> chunks = poll_all();
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0], "one\r\n") << "a CR does not end the poll, the LF does";
    EXPECT_EQ(chunks[1], "two\n");
    EXPECT_EQ(chunks[2], std::string(62, 'x'));
    EXPECT_EQ(chunks[3], std::string(38, 'x') + "\n");
}

// Each \x01 is shown as ^A, so the 300 bytes would need 600 in the chunk.
TEST_F(Receive, AChunkNobodyShowsNeverOverflows) {
    settings.show_ctrl = 1;  // two bytes per received byte
    arrive(std::string(300, '\x01'));
    // Nothing is displayed between these polls, so the chunk grows until it counts as full. From
    // then on the bytes must stay in the driver instead of being read and dropped.
    for (int i = 0; i < 60; i++) {
        receive_poll();
        ASSERT_LE(received_chunk.count, kChunkSize);
    }
    EXPECT_GE(received_chunk.count, kChunkFull);
    display_received();
    EXPECT_EQ(receive_poll().status, 0) << "the bytes waited in the driver";
}

TEST_F(Receive, DisplayRulesShapeTheChunkAndTheLine) {
    struct Case {
        const char* why;
        int show_ctrl, strip, destructive_bs;
        std::string in, chunk, line;
    };
    // The chunk is what the screen gets, the line is what matching and scripts see, and they
    // differ where one byte is shown as several. ESC becomes ^[ in the chunk but leaves just [ in
    // the line, hence "[[2J". Stripping turns 0xC1 into 0x41, an A.
    const Case cases[] = {
        {"plain text", 0, 0, 0, "abc", "abc", "abc"},
        {"caret form: the line holds the character after the caret", 1, 0, 0, "a\x07z", "a^Gz",
         "aGz"},
        {"TTY shows ESC as ^[", 0, 0, 0, "\x1b[2J", "^[[2J", "[[2J"},
        {"the high bit is stripped before everything", 0, 1, 0, "\xc1\xc2", "AB", "AB"},
        {"destructive backspace erases; the line keeps the BS alone", 0, 0, 1, "ab\b", "ab\b \b",
         "ab\b"},
    };
    for (const Case& c : cases) {
        // Most inputs here have no line end, so without a reset the next case would be appended to
        // the same line.
        receive_reset();
        settings.show_ctrl = c.show_ctrl;
        settings.strip_high_bit = c.strip;
        settings.destructive_bs = c.destructive_bs;
        arrive(c.in);
        EXPECT_EQ(receive_poll().status, 0) << c.why;
        EXPECT_EQ(current_chunk(), c.chunk) << c.why;
        // Built from the length, so the comparison covers exactly the characters counted as the
        // line.
        EXPECT_EQ(std::string(line_buffer, line_length), c.line) << c.why;
        display_received();
    }
}

TEST_F(Receive, ReceiveTableMapsBeforeLineEndsAndMatching) {
    settings.rx_table[static_cast<uint8_t>('#')] = '\n';
    settings.rx_table[static_cast<uint8_t>('Q')] = 'i';
    receive_set_wait("login");
    // The # arrives as an LF and splits the text into "lo" and "gin". The wait for "login" must
    // not match across that line end, so both polls return 0.
    arrive("lo#gQn");
    EXPECT_EQ(receive_poll().status, 0);
    EXPECT_EQ(current_chunk(), "lo\n") << "the mapped LF ends the poll";
    display_received();
    EXPECT_EQ(receive_poll().status, 0);
    display_received();

    // Q is mapped to i before matching, so this completes "login".
    arrive("logQn");
    EXPECT_EQ(receive_poll().status, 8045) << "the wait sees the mapped bytes";
}

// The CR ends the line but does not clear the buffer. The clearing is put off until the next
// character, so a finished line can still be read after the poll.
TEST_F(Receive, TheLineEndsAtCrOrLfButStaysReadableUntilTheNextCharacter) {
    arrive("first\r");
    poll_all();
    EXPECT_STREQ(line_buffer, "first");
    arrive("s");
    poll_all();
    EXPECT_STREQ(line_buffer, "s");
}

TEST_F(Receive, ALongLineKeepsItsLast254CharactersForDetection) {
    settings.autobaud = 1;
    std::string text;
    for (int i = 0; i < 288; i++) text += static_cast<char>('a' + i % 26);
    text += "CONNECT 9600";  // 300 characters
    // The writer runs beside the reading loop, so the text need not fit into the driver at once.
    // The thread uses the test's own string, so it has to be joined before the test returns.
    std::thread writer([&] { pty_write_all(remote, text); });
    std::string shown;
    while (shown.size() < text.size()) {
        // Empty may just mean that the writer is behind, so the loop waits up to 100 ms and tries
        // again.
        if (receive_poll().status < 0) {
            serial_wait_readable(100);
            continue;
        }
        shown += current_chunk();
        display_received();
    }
    writer.join();
    EXPECT_EQ(line_length, 254);
    // Of 300 characters the first 46 are dropped. The connect message stands at the end, so it
    // survives and still switches the speed.
    EXPECT_EQ(std::string(line_buffer), text.substr(300 - 254));
    EXPECT_EQ(settings.baud, 9600);
}

// ---- Connect detection ----------------------------------------------------------------------

TEST_F(Receive, ConnectSpeedsSwitchTheLineOnlyWithAutobaud) {
    struct Case {
        const char* why;
        int autobaud;
        const char* text;
        int baud;  // expected afterwards; 115200 = unchanged
    };
    // A row matches when the line so far ends with it, so "/ARQ" after 2400 comes too late to
    // matter. 14400 and 57600 match no row, and without the blank "CONNECT9600" is not a connect
    // message.
    const Case cases[] = {
        {"a table speed", 1, "CONNECT 9600\r\n", 9600},
        {"the speed row matches at its last digit", 1, "CONNECT 2400/ARQ\r\n", 2400},
        {"a speed not in the table", 1, "CONNECT 14400\r\n", 115200},
        {"a speed not in the table", 1, "CONNECT 57600\r\n", 115200},
        {"without autobaud nothing changes", 0, "CONNECT 9600\r\n", 115200},
        {"the message must end the line so far", 1, "CONNECT9600\r\n", 115200},
    };
    for (const Case& c : cases) {
        settings.baud = 115200;
        // Puts the line itself back to the starting speed, since the case before may have switched
        // it.
        serial_apply();
        settings.autobaud = c.autobaud;
        // Counted after serial_apply, so a rate set by the reset above is not taken for a switch.
        const size_t rates = loopdev_record().rates.size();
        arrive(c.text);
        poll_all();
        EXPECT_EQ(settings.baud, c.baud) << c.why << ": " << c.text;
        if (c.baud != 115200) {
            // Exactly one new rate: the digits after a match, or the line end, must not set it
            // again.
            ASSERT_EQ(loopdev_record().rates.size(), rates + 1) << c.why;
            EXPECT_EQ(loopdev_record().rates.back(), static_cast<uint32_t>(c.baud)) << c.why;
        } else {
            EXPECT_EQ(loopdev_record().rates.size(), rates) << c.why;
        }
        // The switch changes settings.baud without marking the settings as changed.
        EXPECT_EQ(settings_dirty, 0) << c.why;
    }
}

// The line is kept between polls, so one more digit completes the message. Waiting for the CR
// would leave the line at the old speed for longer.
TEST_F(Receive, TheSpeedSwitchesWhenTheLastDigitArrives) {
    settings.autobaud = 1;
    arrive("CONNECT 960");
    poll_all();
    EXPECT_EQ(settings.baud, 115200);
    arrive("0");
    poll_all();
    EXPECT_EQ(settings.baud, 9600) << "before the CR";
    EXPECT_EQ(loopdev_record().rates.back(), 9600u);
}

TEST_F(Receive, ZmodemStartRunsTheTransferAndHidesTheStartSequence) {
    dispatch_register(8075, record_autostart);
    dispatch_register(8078, record_autostart);
    settings.auto_transfer = 1;
    // The literal is split after \x18 because a hex escape takes all hex digits that follow, and B
    // and 0 would be read as part of it.
    arrive(std::string("rz\r**\x18") + "B00000000000000\r\n");
    event();
    ASSERT_EQ(g_autostart.size(), 1u);
    // The chunk stops right after "B00", so detection ends the poll there and the handler runs
    // with the rest still unread.
    EXPECT_EQ(g_autostart[0],
              "8075:rz\r**\x18"
              "B00")
        << "the transfer runs before the display";
    // The six bytes are the two stars, \x18, B and two of the zeros. The other twelve zeros arrive
    // later as ordinary text.
    EXPECT_EQ(g_captured, "rz\r000000000000\r\n") << "the six start bytes are not shown";

    g_autostart.clear();
    g_captured.clear();
    // B01 is the header a waiting ZModem receiver sends, B00 that of a sender, so this one goes to
    // 8078 and not to 8075. Again six bytes are hidden, and the last two zeros are shown.
    arrive(std::string("**\x18") + "B0100\r\n");
    event();
    EXPECT_EQ(g_autostart, std::vector<std::string>{"8078:**\x18"
                                                    "B01"});
    EXPECT_EQ(g_captured, "00\r\n");
}

TEST_F(Receive, ZmodemStartWithoutAutoTransferIsShown) {
    // The recorder is registered although it must not run, so a start made by mistake would be
    // noticed.
    dispatch_register(8075, record_autostart);
    settings.auto_transfer = 0;
    const std::string text = std::string("**\x18") + "B00000000000000\r\n";
    arrive(text);
    event();
    EXPECT_TRUE(g_autostart.empty());
    EXPECT_EQ(g_captured, text);
}

TEST_F(Receive, ATriggerAtTheEndOfTheLineEndsThePollAndIsFound) {
    // The empty entry in the middle must be passed over: it would otherwise match everywhere, and
    // "go-down" after it must still be found.
    const char* const triggers[] = {"go-up", "", "go-down"};
    receive_set_triggers(triggers, 3);
    struct Case {
        const char* why;
        std::vector<std::string> arrivals;
        std::vector<std::string> found;  // the chunk of each poll that found a trigger
    } cases[] = {
        {"in the middle of a line", {"login: go-up and on\r\n"}, {"login: go-up"}},
        {"split over arrivals: found in the poll of its last byte", {"go-", "do", "wn"}, {"wn"}},
        {"two on one line, each found", {"go-up go-down\r\n"}, {"go-up", " go-down"}},
        {"a line end between its parts: a new line, no trigger", {"go-\r\nup"}, {}},
        {"the empty text is no trigger", {"plain text\r\n"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const std::string& a : c.arrivals) {
            arrive(a);
            // Polls until nothing is left, so no unread bytes reach the next arrival or case. The
            // unfinished line itself is kept, which is what lets "go-", "do" and "wn" add up to a
            // trigger.
            for (;;) {
                const ReceiveFound r = receive_poll();
                if (r.status < 0) break;
                // The trigger is reported beside the status, so a poll that finds one still
                // returns an ordinary chunk to display.
                if (r.trigger) found.push_back(current_chunk());
                display_received();
            }
        }
        EXPECT_EQ(found, c.found) << c.why;
    }
    // The list is a local array, so it is withdrawn before the test returns.
    receive_set_triggers(nullptr, 0);
    arrive("go-up");
    EXPECT_FALSE(receive_poll().trigger) << "no triggers after they were taken away";
}

// ---- Wait matching --------------------------------------------------------------------------

TEST_F(Receive, WaitStopsThePollRightAfterTheMatch) {
    dispatch_set_script_hooks(&kScript);
    // The wait text may begin inside a word: the l before it is simply shown with the rest.
    receive_set_wait("ogin:");
    arrive("login: rest\r\n");
    event();
    EXPECT_EQ(g_script_events, std::vector<int>{8045});
    EXPECT_EQ(g_captured_at_event, "login:") << "shown before the script hears of it";
    EXPECT_EQ(g_wait_timer, std::vector<int>{0}) << "the wait timer is stopped";
    EXPECT_FALSE(receive_wait_active());
    // The match ended the event with " rest" still in the driver, and this event fetches it.
    event();
    EXPECT_EQ(g_captured, "login: rest\r\n");
    EXPECT_EQ(g_script_events.size(), 1u) << "the wait is over";
}

TEST_F(Receive, WaitFormsForLineEnds) {
    struct Case {
        const char* why;
        bool nonempty_line;
        std::string in;
        int match_at;  // bytes consumed by the matching poll, -1 = no match
    };
    // match_at counts from the start of the input. In the last row two empty lines take 4 bytes,
    // then abc and its CR make 8; the LF behind them is left unread.
    const Case cases[] = {
        {"single CR satisfied by a CR", false, "\r\n", 1},
        {"single CR satisfied by an LF", false, "\nx", 1},
        {"non-empty line form skips empty lines", true, "\r\n\r\n", -1},
        {"non-empty line form matches the end of abc", true, "abc\r", 4},
        {"after empty lines the first real line matches", true, "\r\n\r\nabc\r\n", 8},
    };
    for (const Case& c : cases) {
        // A case can end with its wait still unmet, so the receive state is reset before the next
        // one.
        receive_reset();
        timers_set_wait_hook(on_wait_timer);
        // The empty wait text asks for a single line end, CR or LF, even on an empty line. The
        // other form wants a line with something on it.
        if (c.nonempty_line)
            receive_set_wait_line();
        else
            receive_set_wait("");
        arrive(c.in);
        std::string taken;
        int r = 0;
        // Status 0 is a chunk without a match, so the loop ends either on the match, 8045, or on
        // an empty line, -1.
        while ((r = receive_poll().status) == 0) {
            taken += current_chunk();
            display_received();
        }
        // The matching poll also read bytes, and the loop above left before adding them.
        if (r == 8045) taken += current_chunk();
        display_received();
        if (c.match_at < 0) {
            EXPECT_EQ(r, -1) << c.why;
            EXPECT_TRUE(receive_wait_active()) << c.why;
        } else {
            EXPECT_EQ(r, 8045) << c.why;
            EXPECT_EQ(taken, c.in.substr(0, c.match_at)) << c.why;
        }
        // Takes what the match left unread, such as the LF after a matching CR, so that the next
        // case does not begin with it.
        poll_all();
    }
}

TEST_F(Receive, WaitLineLeavesTheLineForTheScript) {
    receive_set_wait_line();
    arrive("\r\nabc\r\n");
    while (receive_poll().status == 0) display_received();
    // The match stops the poll at the CR. The LF is still unread and the next character has not
    // come, so nothing has replaced "abc" yet.
    EXPECT_STREQ(line_buffer, "abc") << "lastline is the line the CR ended";
}

// The line and the match window are separate. A new wait makes the next byte start a new line,
// while the window keeps the bytes that came before, so "a" under the first wait and "bc" under
// the second together satisfy "abc".
TEST_F(Receive, ANewWaitStartsANewLineAndTheWindowCarriesOver) {
    arrive("xyz");
    poll_all();
    EXPECT_STREQ(line_buffer, "xyz");
    receive_set_wait("ab");
    arrive("a");
    poll_all();
    EXPECT_STREQ(line_buffer, "a") << "the first byte under the wait starts a new line";
    receive_set_wait("abc");  // the window still holds the "a"
    arrive("bc");
    EXPECT_EQ(receive_poll().status, 8045);
    EXPECT_STREQ(line_buffer, "bc") << "the longer wait started a new line once more";
}

// Only 80 of the 100 characters arrive, so a match proves the cut. The first poll takes 62 of
// them, and the second completes the match with the other 18.
TEST_F(Receive, WaitTextIsCutTo80Characters) {
    const std::string text(100, 'w');
    receive_set_wait(text.c_str());
    arrive(std::string(80, 'w'));
    int r = 0;
    while ((r = receive_poll().status) == 0) display_received();
    EXPECT_EQ(r, 8045);
}

// ---- The poll event -------------------------------------------------------------------------

std::string burst_text(size_t size) {
    // Numbered lines make a lost or swapped piece visible in a comparison. The text ends with a
    // whole line, so it can be somewhat longer than the size asked for.
    std::string text;
    for (int i = 0; text.size() < size; i++)
        text += "line " + std::to_string(i) + " of the burst, with some text to fill it up\r\n";
    return text;
}

TEST_F(Receive, ASinglePollTakesOneChunkOfABurst) {
    const std::string text = burst_text(10 * 1024);
    // Written from a thread, as arrive() would wait for all 10 KB to stand in the driver at once.
    std::thread writer([&] { pty_write_all(remote, text); });
    size_t taken = 0;
    while (taken < text.size()) {
        if (receive_poll().status < 0) {
            serial_wait_readable(100);
            continue;
        }
        const std::string chunk = current_chunk();
        ASSERT_LE(chunk.size(), 64u);
        // A poll ends at an LF, so a second one in the same chunk would mean that it read on.
        ASSERT_LE(std::count(chunk.begin(), chunk.end(), '\n'), 1);
        taken += chunk.size();
        display_received();
    }
    writer.join();
}

TEST_F(Receive, APollEventEmptiesABurstInFewEventsInOrder) {
    receive_set_poll_budget_ms(10000);  // only an empty line ends an event
    const std::string text = burst_text(10 * 1024);
    std::thread writer([&] { pty_write_all(remote, text); });
    int events = 0;
    // idle counts events in a row that brought nothing and starts again with each that did, so the
    // loop gives up on a line that stays silent instead of hanging.
    for (int idle = 0; g_captured.size() < text.size() && idle < 100;) {
        const size_t before = g_captured.size();
        event();
        if (g_captured.size() > before) {
            // Empty events depend on how the two threads happen to run, so they are left out of
            // the count.
            events++;
            idle = 0;
        } else {
            serial_wait_readable(100);
            idle++;
        }
    }
    writer.join();
    EXPECT_EQ(g_captured, text) << "nothing lost, nothing reordered";
    // One chunk per event would need one event per line at least.
    EXPECT_LT(events, static_cast<int>(std::count(text.begin(), text.end(), '\n')) / 4);
}

// A budget of 0 still lets the first chunk through, so the line moves on, if only by one line per
// event.
TEST_F(Receive, WithoutBudgetAnEventIsOneChunk) {
    receive_set_poll_budget_ms(0);
    arrive("one\ntwo\n");
    event();
    EXPECT_EQ(g_captured, "one\n");
    event();
    EXPECT_EQ(g_captured, "one\ntwo\n");
}

TEST_F(Receive, APollEventStopsAtAWaitMatch) {
    receive_set_poll_budget_ms(10000);
    dispatch_set_script_hooks(&kScript);
    // These 39 lines fit into one event under the large budget, so it is the match and not the
    // time that ends it. The text is also small enough for arrive() to send at once.
    const std::string before = burst_text(2000);
    receive_set_wait("ogin:");
    arrive(before + "login: more\r\n");
    event();
    EXPECT_EQ(g_script_events, std::vector<int>{8045});
    EXPECT_EQ(g_captured_at_event, before + "login:");
    EXPECT_EQ(g_captured, before + "login:") << "the rest waits for the next event";
    // The wait is over by now, so this event shows the rest without a second call to the script.
    event();
    EXPECT_EQ(g_captured, before + "login: more\r\n");
}

// What the poll event finds must not depend on where the chunks and events cut the bytes: a
// connect message, a ZModem start or a wait text that straddles a cut is still found.
TEST_F(Receive, DetectionAcrossChunkAndEventCuts) {
    struct Case {
        const char* why;
        std::string first, second;  // arriving before and after one poll event
        int baud;                   // expected line speed afterwards
        bool autostart;             // the ZModem download was started
        bool waited;                // the wait for "ogin:" matched
    };
    const std::string pad(58, 'x');  // the 62-byte chunk limit falls inside what follows
    // With 58 bytes of padding the 62-byte limit leaves four for the text: the cuts fall after
    // "CONN", after the B of the ZModem start and after "logi". The other rows cut at the event
    // instead, through first and second.
    const Case cases[] = {
        {"a speed split between two events", "CONNECT 96", "00\r\n", 9600, false, false},
        {"a speed across the chunk limit", pad + "CONNECT 2400\r\n", "", 2400, false, false},
        {"a ZModem start across the chunk limit",
         pad + "**\x18"
               "B00000000000000\r\n",
         "", 115200, true, false},
        {"a ZModem start split between two events", "**\x18", "B00000000000000\r\n", 115200, true,
         false},
        {"a wait text split between two events", "log", "in: ", 115200, false, true},
        {"a wait text across the chunk limit", pad + "login: ", "", 115200, false, true},
    };
    dispatch_register(8075, record_autostart);
    dispatch_set_script_hooks(&kScript);
    receive_set_poll_budget_ms(10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        settings.baud = 115200;
        // The speed rows switch the line, so the start speed is applied again before the wait and
        // the bytes of the next row.
        serial_apply();
        settings.autobaud = 1;
        settings.auto_transfer = 1;
        g_autostart.clear();
        g_script_events.clear();
        // Set in all rows, so the speed and ZModem rows also show that a pending wait does not get
        // in the way of the other detections.
        receive_set_wait("ogin:");
        arrive(c.first);
        event();
        if (!c.second.empty()) {
            arrive(c.second);
            event();
        }
        while (receive_poll_event().status >= 0) display_received();
        EXPECT_EQ(settings.baud, c.baud);
        // Exactly one start, although more polls follow the one that found it.
        EXPECT_EQ(g_autostart.size(), c.autostart ? 1u : 0u);
        EXPECT_EQ(g_script_events, c.waited ? std::vector<int>{8045} : std::vector<int>{});
        // In four of the six rows the wait is never met and would otherwise stay active into the
        // next row.
        receive_clear_wait();
    }
}

// The window system runs the next poll event at once while bytes wait, soon while the line
// is busy, and leaves it to the timers once the line has gone quiet.
TEST_F(Receive, TheNextPollEventFollowsTheLine) {
    event();
    EXPECT_EQ(receive_poll_next_ms(), -1) << "a line that never delivered";
    // One chunk per event, so that "two\n" is still in the driver after the first event.
    receive_set_poll_budget_ms(0);
    arrive("one\ntwo\n");
    event();
    EXPECT_EQ(receive_poll_next_ms(), 0) << "bytes still wait";
    // Reading the answer also clears it, so a caller that asks twice does not schedule two events.
    EXPECT_EQ(receive_poll_next_ms(), -1) << "the answer is read once";
    event();
    EXPECT_GT(receive_poll_next_ms(), 0) << "the line was emptied: soon";
    // Has to be longer than the time for which a line still counts as busy after its last byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    event();
    EXPECT_EQ(receive_poll_next_ms(), -1) << "the line went quiet: the timers look again";
}

// While a transfer is active the bytes belong to it, so the event must leave them in the driver.
// The same four bytes are displayed once the flag is cleared, so nothing was read and thrown away.
TEST_F(Receive, NoPollWhileATransferIsActive) {
    arrive("data");
    transfer_active = 1;
    event();
    EXPECT_EQ(g_captured, "");
    transfer_active = 0;
    event();
    EXPECT_EQ(g_captured, "data");
}

}  // namespace
