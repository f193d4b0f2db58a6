// Dialing, redial, XDial and hang-up over the loopback device: what reaches the line, the
// drain of the modem's answers, the info lines, the phone-unit timer and the command rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/lockfile.h"
#include "platform/prompts.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "serial/dial.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/commands.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopdev.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kEntry = 20331;  // the entry field of the text prompt
constexpr int kYes = 20190;

// Used as the status clock, so a timer start taken from the clock (minute 600) can be told apart
// from the start the tests plant themselves (minute 2).
TimeStamp fixed_now() {
    return TimeStamp{7, 600, 100};
}

std::vector<std::string> g_scripts;  // data of every 8044
std::string g_line_at_start;         // line_buffer when the script was started
// Copies line_buffer at the moment of the call, because the tests check the text the script finds
// when it starts, not what is left later. A null data pointer becomes "(none)", since a
// std::string cannot be built from null.
int record_script(int, int, const char* data) {
    g_scripts.push_back(data ? data : "(none)");
    g_line_at_start = line_buffer;
    return 0;
}

bool g_script_running = false;
int g_script_stops = 0;
bool running() {
    return g_script_running;
}
// Clears the flag as well as counting, so that a running() query made after the stop reports no
// script.
void stop() {
    g_script_running = false;
    g_script_stops++;
}
void on_event(int) {}
void on_start(const char*) {}
const ScriptHooks kScript = {running, stop, on_event, on_start};

std::vector<UiEvent> events_of(const char* kind) {
    std::vector<UiEvent> out;
    for (const UiEvent& e : ui_script_events())
        if (e.kind == kind) out.push_back(e);
    return out;
}

// The steady clock does not jump when the system time is set, so the measured pauses can be
// compared with fixed minimums.
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class Dial : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        SETTINGS_SET_TEXT(settings.dial_prefix, "ATDT");
        // A suffix that is not empty shows up in the expected strings: prefix, space, number,
        // suffix, CR, as in "ATDT 42;X\r".
        SETTINGS_SET_TEXT(settings.dial_suffix, ";X");
        // With an empty log name a hang-up sends no CR for the calling log; the hang-up tests set
        // a name where they want that CR.
        settings.call_log_file[0] = '\0';
        status_set_clock(fixed_now);
        loopdev_install();
        lockfile_set_dir(locks_.path().c_str());
        SETTINGS_SET_TEXT(device_name, "loop:d");
        ASSERT_EQ(serial_open(), 0);
        // Asked for only after serial_open, which is what opens the loopback line whose far end
        // this descriptor is.
        remote = loopdev_remote_fd();
        ASSERT_GE(remote, 0);
        dispatch_register(8044, record_script);
        dispatch_set_script_hooks(&kScript);
        g_scripts.clear();
        g_line_at_start.clear();
        g_script_running = false;
        g_script_stops = 0;
    }
    void TearDown() override { core_reset(); }
    // What the program sent since the last call.
    std::string sent() { return pty_drain(remote, 200); }

    TempDir locks_{false};
    int remote = -1;
};

// ---- Dialing --------------------------------------------------------------------------------

TEST_F(Dial, UnderscoreNumberIsDialedWithoutItAndKeepsTheTimerStart) {
    phone_timer.start = TimeStamp{1, 2, 3};
    // The underscore is replaced on the line only: "_123" is sent as 123 after the usual space,
    // while the info line and last_number keep the text as it was given.
    const char* r = modem_dial(kDialNumber, "_123");
    EXPECT_EQ(r, number_buffer);
    EXPECT_EQ(sent(), "ATDT 123;X\r");
    const std::vector<UiEvent> info = events_of("info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].text, "Dialing _123");
    EXPECT_EQ(info[0].ms, 3000);
    EXPECT_EQ(phone_timer.start.minute, 2) << "the start is left alone";
    EXPECT_EQ(phone_timer.running, 1);
    EXPECT_STREQ(last_number, "_123");
}

TEST_F(Dial, ANumberRestartsTheTimerAndCaretsAndPausesAreModemString) {
    phone_timer.start = TimeStamp{1, 2, 3};
    // The ^M inside the number becomes a CR of its own, so the modem gets "ATDT 5", CR, then "5;X"
    // and the closing CR.
    modem_dial(kDialNumber, "5^M5");
    EXPECT_EQ(sent(), "ATDT 5\r5;X\r");
    EXPECT_EQ(phone_timer.start.minute, fixed_now().minute);
    EXPECT_EQ(phone_timer.running, 1);
}

TEST_F(Dial, PromptStartsWithThePreviousNumber) {
    std::strcpy(number_buffer, "old");
    ui_script_answer(kDidOk, {{kEntry, "555"}});
    modem_dial(kDialPrompt);
    const std::vector<UiEvent> dialogs = events_of("dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Enter number to dial");
    EXPECT_EQ(dialogs[0].dialog.text(kEntry), "old");
    EXPECT_EQ(sent(), "ATDT 555;X\r");
    EXPECT_STREQ(last_number, "555");
}

TEST_F(Dial, CancelledPromptDialsNothingButRunsTheTimer) {
    std::strcpy(number_buffer, "old");
    phone_timer.start = TimeStamp{1, 2, 3};
    // Cancelling returns an empty string and leaves last_number empty, yet the timer is restarted
    // from the clock: its start moves from minute 2 to minute 600.
    ui_script_answer(kDidCancel);
    EXPECT_STREQ(modem_dial(kDialPrompt), "");
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(events_of("info").empty());
    EXPECT_EQ(phone_timer.running, 1);
    EXPECT_EQ(phone_timer.start.minute, fixed_now().minute);
    EXPECT_STREQ(last_number, "");
}

TEST_F(Dial, PromptOnlyAsksWithoutDialing) {
    ui_script_answer(kDidOk, {{kEntry, "777"}});
    EXPECT_STREQ(modem_dial(kDialPromptOnly), "777");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(phone_timer.running, 1);
}

TEST_F(Dial, LongEntriesAreCutToTheNumberBuffer) {
    // 159 digits from the prompt and 200 from the caller both end up as 79, so the limit holds for
    // either way in, and for last_number too.
    ui_script_answer(kDidOk, {{kEntry, std::string(159, '9')}});
    modem_dial(kDialPrompt);
    EXPECT_EQ(std::strlen(number_buffer), 79u);
    EXPECT_EQ(sent(), "ATDT " + std::string(79, '9') + ";X\r");

    modem_dial(kDialNumber, std::string(200, '8').c_str());
    EXPECT_EQ(std::strlen(number_buffer), 79u);
    EXPECT_EQ(std::strlen(last_number), 79u);
    sent();
}

TEST_F(Dial, RedialUsesTheNumberBuffer) {
    modem_dial(kDialNumber, "42");
    // Reads the first dial's bytes away, so the next sent() holds the redial alone.
    sent();
    do_command(8148);
    EXPECT_EQ(sent(), "ATDT 42;X\r");
    EXPECT_EQ(events_of("info").size(), 2u);
}

TEST_F(Dial, TheModemsEchoAndAnswerAreDrained) {
    // These bytes are already waiting when the dial begins and must be gone afterwards as well.
    ASSERT_TRUE(pty_write_all(remote, "noise before\r\n"));
    // The modem echoes the command as soon as its CR arrives, then answers.
    std::thread modem([&] {
        // "ATDT 1;X" and its CR are 9 bytes, so the thread answers only once the whole command has
        // arrived.
        const std::string command = pty_read(remote, 9);
        pty_write_all(remote, command + "\r\nNO CARRIER\r\n");
    });
    modem_dial(kDialNumber, "1");
    modem.join();
    EXPECT_EQ(serial_getc(), 256) << "nothing of it is left for the screen";
}

// ---- Hang-up --------------------------------------------------------------------------------

TEST_F(Dial, DtrHangupSendsOnlyTheCallLogCr) {
    settings.dtr_hangup = 1;
    SETTINGS_SET_TEXT(settings.call_log_file, "CALLING.LOG");
    phone_timer.running = 1;
    // Counted beforehand so that the comparison below skips the masks recorded while the port was
    // being opened.
    const size_t masks = loopdev_record().modem_masks.size();
    const long long start = now_ms();
    modem_hangup();
    // The limit is 20 ms below the nominal 500 ms, which leaves room for timer granularity.
    EXPECT_GE(now_ms() - start, 480) << "DTR stays low for 500 ms";
    using Masks = std::vector<std::pair<uint8_t, uint8_t>>;
    const Masks& all = loopdev_record().modem_masks;
    // Read as bits to set and bits to keep, the first pair clears bit 0 and the second sets it
    // again.
    EXPECT_EQ(Masks(all.begin() + masks, all.end()), (Masks{{0x00, 0xFE}, {0x01, 0xFF}}))
        << "DTR low, then high again";
    EXPECT_EQ(sent(), "\r");
    EXPECT_EQ(phone_timer.running, 0);
    const std::vector<UiEvent> info = events_of("info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].text, "Hangup phone");
    EXPECT_EQ(info[0].ms, 2500);

    settings.call_log_file[0] = '\0';
    modem_hangup();
    EXPECT_EQ(sent(), "") << "without a calling log nothing at all";
}

TEST_F(Dial, CommandHangupSendsAttentionThenTheCommandAndDrains) {
    settings.dtr_hangup = 0;
    SETTINGS_SET_TEXT(settings.call_log_file, "CALLING.LOG");
    std::string got;
    // The thread fills got and the test reads it only after join(), so the two do not touch the
    // string at the same time.
    std::thread modem([&] {
        // The attention string comes without a CR; reading exactly 3 bytes keeps it apart from the
        // command that follows the pause.
        got = pty_read(remote, 3);
        got += pty_read(remote, 4);  // "ATH\r"
        pty_write_all(remote, "\r\nOK\r\n");
        got += pty_read(remote, 1);  // the calling log's CR, after the drain
    });
    const size_t masks = loopdev_record().modem_masks.size();
    const long long start = now_ms();
    do_command(8149);
    modem.join();
    EXPECT_GE(now_ms() - start, 2000) << "the pause after the attention string";
    EXPECT_EQ(got, "+++ATH\r\r");
    EXPECT_EQ(loopdev_record().modem_masks.size(), masks) << "DTR is not touched";
    EXPECT_EQ(serial_getc(), 256) << "the modem's answer was drained";
}

// ---- XDial ----------------------------------------------------------------------------------

TEST_F(Dial, XdialWithoutNumberAsksAndHandsItToTheScript) {
    receive_set_line("old text");
    ui_script_answer(kDidOk, {{kEntry, "555"}});
    do_command(8142);
    EXPECT_EQ(sent(), "") << "the script dials, not XDial";
    EXPECT_EQ(g_scripts, std::vector<std::string>{"SCRIPT/XDIAL"});
    EXPECT_EQ(g_line_at_start, "|TEL=555");
}

TEST_F(Dial, XdialAppendsToThePhoneBooksText) {
    receive_set_line("|BOX=name|LOG=logfile|W1=login:");
    // With a number given there is no prompt, so the text already in the line buffer stays and the
    // TEL field is added behind it.
    start_xdial("0123");
    EXPECT_EQ(g_line_at_start, "|BOX=name|LOG=logfile|W1=login:|TEL=0123");
}

TEST_F(Dial, XdialStaysWithinTheLineBuffer) {
    // 250 characters plus the 5 of "|TEL=" make 255, which leaves no room for a digit; the script
    // is started all the same.
    receive_set_line(std::string(250, 'a').c_str());
    start_xdial("0123456789");
    ASSERT_EQ(g_scripts.size(), 1u);
    EXPECT_EQ(g_line_at_start, std::string(250, 'a') + "|TEL=");
    EXPECT_EQ(line_length, 255);
}

TEST_F(Dial, XdialRespectsTheRunningScript) {
    struct Case {
        const char* why;
        bool agree;
        size_t started;
    };
    const Case cases[] = {
        {"refused: the running script goes on and nothing starts", false, 0},
        {"agreed: the script is stopped and XDIAL starts", true, 1},
    };
    for (const Case& c : cases) {
        g_scripts.clear();
        // Set again for each case, because stop() clears it when the user agrees.
        g_script_running = true;
        g_script_stops = 0;
        receive_set_line("keep");
        // The refusing case queues no answer, so its question ends without a Yes.
        if (c.agree) ui_script_answer(kYes);
        start_xdial("9");
        EXPECT_EQ(g_scripts.size(), c.started) << c.why;
        EXPECT_EQ(g_script_stops, c.agree ? 1 : 0) << c.why;
        EXPECT_EQ(std::string(line_buffer), c.agree ? "keep|TEL=9" : "keep") << c.why;
    }
}

TEST_F(Dial, XdialWithCancelledPromptStartsNothing) {
    receive_set_line("old");
    ui_script_answer(kDidCancel);
    // A null number makes start_xdial ask, and the cancelled prompt must not reach the script
    // start.
    start_xdial(nullptr);
    EXPECT_TRUE(g_scripts.empty());
    EXPECT_STREQ(line_buffer, "") << "the line buffer is emptied by the prompt";
}

}  // namespace
