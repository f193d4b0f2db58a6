// The transfer frame over the scripted UI and the loopback line: status routing into the dialog,
// the list and its scrolling, summaries, estimates, the serial wrappers, user abort, the end wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/lockfile.h"
#include "platform/shutdown.h"
#include "platform/ui_script.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopdev.h"
#include "tests/support/peer_watch.h"
#include "tests/support/pty.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/requests.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"

namespace {

// Drives a file transfer's dialog, serial line and entry points against a scripted UI, and checks
// what the user and the far end would see. A test sends status texts or calls a line routine, then
// reads the dialog's fields, the recorded events, the terminal screen or the bytes at the remote
// descriptor. Time of day comes from this one variable, which stands still until a test moves it,
// so elapsed times and speeds are exact numbers. Tests that use the line must open it first, and
// commands for the dialog are queued before the call that is to take them. UI hooks and
// replacement main routines are plain functions without captures, which is why several tests pass
// data through globals or statics.
TimeStamp g_now;
TimeStamp fake_now() {
    return g_now;
}

// The moment plus n fiftieths of a second.
void advance(int fiftieths) {
    // Carries run from fiftieths to minutes to days: 3000 fiftieths make a minute and 1440 minutes
    // a day. From {5, 600, 0}, advance(3750) first gives 3750 fiftieths, then minute 601 with 750
    // left, which is 15 s past 10:01. Each quotient has to be added before the remainder
    // overwrites its source, or the carry is lost.
    g_now.fiftieths += fiftieths;
    g_now.minute += g_now.fiftieths / 3000;
    g_now.fiftieths %= 3000;
    g_now.day += g_now.minute / 1440;
    g_now.minute %= 1440;
}

// Gives the dialog's state without bringing held-back fields up to date. Tests that look at
// visibility, focus, the timer or the taken commands use this directly; those that compare text go
// through field().
UiModeless dialog() {
    return ui_script_modeless(kDlgFiletransfer);
}
// A field as the dialog shows it once the fields that wait for the pump's interval are in.
std::string field(int id) {
    status_dialog_show_now();
    return dialog().dialog.text(id);
}
// Rows are numbered 0 to 9 from kFtRowFirst. Row 1 is where the first ordinary list text lands, so
// most expectations start there and not at 0.
std::string row(int n) {
    return field(kFtRowFirst + n);
}

std::vector<std::string> all_rows() {
    std::vector<std::string> rows;
    for (int i = 0; i < 10; i++) rows.push_back(row(i));
    return rows;
}

// Every row of the terminal screen, trailing blanks removed, joined by newlines.
std::string screen_text() {
    std::string all;
    for (int r = 0; r < kScreenRows; r++) {
        std::string line;
        for (int c = 0; c < kScreenColumns; c++) line += static_cast<char>(screen_cell(r, c).ch);
        // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
        // is erased. Trimming lets a test put "\n" at the end of its expected text to prove that
        // nothing follows it on the row.
        line.erase(line.find_last_not_of(' ') + 1);
        all += line + "\n";
    }
    return all;
}

// The text itself serves as the format and no arguments follow, so a percent sign in it would be
// read as a conversion. Tests that need numbers call transfer_status directly.
void status(const std::string& text) {
    transfer_status(text.c_str());
}

class Session : public ::testing::Test {
   protected:
    void SetUp() override {
        // The reset comes first, as the mode, the clock and the line speed below are set on top of
        // the state it leaves. The start time is 10:00 on day 5, far enough from midnight that no
        // test crosses it by accident.
        core_reset(3);  // TTY: terminal text lands on the screen as it is
        proto.mode = PROTO_ZMODEM;
        g_now = TimeStamp{5, 600, 0};
        status_set_clock(fake_now);
        settings.baud = 9600;
    }
    void TearDown() override {
        // The fake clock and the pump hook are process-wide, so both are taken out before the core
        // is reset and the next test starts.
        status_set_clock(nullptr);
        ui_script_set_pump_hook(nullptr);
        core_reset();
    }
    // Opens the loopback line; remote is its far end.
    void open_line() {
        loopdev_install();
        // The lock directory and the device name must both be set before serial_open, which reads
        // them. Locks go to a directory owned by this fixture, so a run does not meet the locks of
        // other programs.
        lockfile_set_dir(locks_.path().c_str());
        SETTINGS_SET_TEXT(device_name, "loop:s");
        ASSERT_EQ(serial_open(), 0);
        remote = loopdev_remote_fd();
        ASSERT_GE(remote, 0);
    }
    // Sends bytes from the far end and returns once the driver counts at least that many, so that
    // a following read or purge finds them all. The count is compared with this call's size alone:
    // bytes left waiting from before would end the loop early.
    void arrive(const std::string& bytes) {
        ASSERT_TRUE(pty_write_all(remote, bytes));
        // The budget counts rounds and not measured time: each adds 10 whether or not the wait
        // came back sooner, so 1000 rounds without the full count fail the test.
        for (int waited = 0; serial_rx_count() < static_cast<int>(bytes.size()); waited += 10) {
            ASSERT_LT(waited, 10000) << "the bytes did not arrive";
            serial_wait_readable(10);
        }
    }

    TempDir locks_{false};
    // Stays -1 until open_line() has run. Tests that never open the line leave it alone.
    int remote = -1;
};

// ---- Routing --------------------------------------------------------------------------------

TEST_F(Session, BeginTitlesTheTransferAndOpensTheDialog) {
    // The first character picks the kind of transfer. With '*' the protocol's name is added to the
    // title, so "*UPLOAD" becomes "UPLOAD ZModem"; with '-' the text stands alone and the transfer
    // does not count as a protocol transfer.
    transfer_begin("*UPLOAD");
    EXPECT_STREQ(transfer_session.title, "UPLOAD ZModem");
    EXPECT_EQ(transfer_session.protocol_letter, 'Z');
    EXPECT_EQ(transfer_session.state, 1);
    const UiModeless d = dialog();
    ASSERT_TRUE(d.open);
    EXPECT_EQ(d.dialog.text(kFtFilename), "-");
    EXPECT_FALSE(d.dialog.find(kCtlOk)->visible) << "OK is hidden while the transfer runs";
    EXPECT_TRUE(d.dialog.find(kCtlCancel)->visible);
    EXPECT_NE(screen_text().find("UPLOAD ZModem"), std::string::npos);

    // A second begin needs a clean session, so each of the three titles is built after a reset.
    transfer_reset();
    proto.mode = PROTO_SINGLE;
    transfer_begin("*DOWNLOAD");
    EXPECT_STREQ(transfer_session.title, "DOWNLOAD XModem");
    transfer_reset();
    transfer_begin("-ASCII");
    EXPECT_STREQ(transfer_session.title, "ASCII");
    EXPECT_EQ(transfer_session.is_protocol_transfer, 0);
}

TEST_F(Session, LettersRouteTheirTexts) {
    struct Case {
        const char* why;
        std::vector<std::string> texts;
        std::vector<std::pair<int, std::string>> fields;  // control, text
        // The row written last, and 0 while no row has been opened. It tells a new row from an
        // overwritten one, which the text by itself would not: "\033ea", "\033Eb", "\033Ec" ends
        // at 2, where three new rows would end at 3.
        int list_row;
    };
    const Case cases[] = {
        {"1 names the file and shows no row",
         {"\0331/dl/PIC.GIF"},
         {{kFtFilename, "/dl/PIC.GIF"}},
         0},
        {"2 gives the size, no row", {"\0332123 bytes"}, {{kFtFilesize, "123 bytes"}}, 0},
        {"e opens a row; the first one is 20691", {"\033eHello"}, {{kFtRowFirst + 1, "Hello"}}, 1},
        {"an empty e is an empty row", {"\033e", "\033ex"}, {{kFtRowFirst + 2, "x"}}, 2},
        {"E after e opens a row", {"\033ea", "\033Eb"}, {{kFtRowFirst + 2, "b"}}, 2},
        {"E after E overwrites", {"\033ea", "\033Eb", "\033Ec"}, {{kFtRowFirst + 2, "c"}}, 2},
        {"R is an error row", {"\033RCRC"}, {{kFtRowFirst + 1, "CRC"}}, 1},
        {"E after R opens a row", {"\033RCRC", "\033Ep"}, {{kFtRowFirst + 2, "p"}}, 2},
        {"Z shows its text", {"\033Znew"}, {{kFtRowFirst + 1, "new"}}, 1},
        {"E after any other shown row opens a row",
         {"\033Znew", "\033Ep"},
         {{kFtRowFirst + 1, "new"}, {kFtRowFirst + 2, "p"}},
         2},
        {"an unknown letter is shown", {"\033?odd"}, {{kFtRowFirst + 1, "odd"}}, 1},
        {"texts without ESC are traces", {"trace", "\033"}, {{kFtRowFirst + 1, ""}}, 0},
    };
    for (const Case& c : cases) {
        transfer_reset();
        // The mode of the last row outlives transfer_begin, and it decides whether an E overwrites
        // or opens a row. It has to be set between the reset and the begin, so that each case
        // starts from the same one.
        transfer_session.line_mode = 'e';  // as after an earlier transfer
        transfer_begin("*DOWNLOAD");
        for (const std::string& t : c.texts) status(t);
        for (const auto& [id, text] : c.fields) EXPECT_EQ(field(id), text) << c.why;
        EXPECT_EQ(transfer_session.list_row, c.list_row) << c.why;
    }
}

TEST_F(Session, NumbersOfTheLettersThreeRAndT) {
    transfer_begin("*DOWNLOAD");
    status_speed(1000, 50);
    EXPECT_EQ(field(kFtBlockspeed), "500 chr/sec");
    status_speed(10, 0);  // no time measured: no division by zero
    EXPECT_EQ(field(kFtBlockspeed), "250 chr/sec");

    status_togo(42, "(%s min to go)", "1:30");
    EXPECT_EQ(transfer_session.percent, 42);
    EXPECT_STREQ(transfer_session.togo_text, "(1:30 min to go)");
    advance(50 * 75);  // 1 min 15 s
    status("\033ex");
    EXPECT_EQ(field(kFtTime), "00:01:15 (1:30 min to go)");
    status_togo(55, "%*d %s", 3, 7, "x");  // the format's own arguments come behind
    EXPECT_EQ(transfer_session.percent, 55);
    EXPECT_STREQ(transfer_session.togo_text, "  7 x");
    status("\033rwhole text");  // no percentage travels with a whole text
    EXPECT_EQ(transfer_session.percent, -1);
    EXPECT_STREQ(transfer_session.togo_text, "whole text");
}

// Each letter's own call puts into the dialog exactly what its whole text does, cut at the
// same length.
TEST_F(Session, EachLettersCallEqualsItsWholeText) {
    const std::string long_name(120, 'n');
    struct Case {
        const char* why;
        void (*call)();
        std::string text;
    };
    const Case cases[] = {
        {"file name", [] { status_file("/dl/PIC.GIF"); }, "\0331/dl/PIC.GIF"},
        {"a long file name is cut", [] { status_file(std::string(120, 'n').c_str()); },
         "\0331" + long_name},
        {"size", [] { status_size("%ld bytes", 123L); }, "\0332123 bytes"},
        {"row", [] { status_row("Receiving %s", "A.ZIP"); }, "\033eReceiving A.ZIP"},
        {"a long row is cut", [] { status_row("%s", std::string(120, 'n').c_str()); },
         "\033e" + long_name},
        {"blank row", [] { status_blank_row(); }, "\033e"},
        {"progress", [] { status_progress("%7ld received", 42L); }, "\033E     42 received"},
        {"error", [] { status_error("Got %02x", 0x15); }, "\033RGot 15"},
        {"new file", [] { status_new_file(); }, "\033Z"},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::pair<int, std::string>>> sets;
        for (int way = 0; way < 2; way++) {
            core_reset(3);
            status_set_clock(fake_now);
            transfer_begin("*DOWNLOAD");
            status("\033eabove");
            if (way == 0)
                c.call();
            else
                status(c.text);
            status_dialog_show_now();
            sets.push_back(dialog().sets);
            EXPECT_EQ(transfer_session.retry_count, c.text[1] == 'R' ? 1 : 0) << c.why;
        }
        EXPECT_EQ(sets[0], sets[1]) << c.why;
    }
}

TEST_F(Session, TimeFieldCountsAcrossMidnight) {
    // 2900 fiftieths are 58 s and 1000 are 20 s, so 2 s before midnight and 20 s after it make 22.
    // Without the day in the difference the result would be negative.
    g_now = TimeStamp{5, 1439, 2900};  // 23:59:58
    transfer_begin("*DOWNLOAD");
    g_now = TimeStamp{6, 0, 1000};  // 00:00:20 the next day
    status("\033ex");
    EXPECT_EQ(field(kFtTime), "00:00:22 ");
    EXPECT_EQ(elapsed_seconds(), 22);
}

TEST_F(Session, TenRowsThenTheListScrolls) {
    transfer_session.line_mode = 'e';
    transfer_begin("*DOWNLOAD");
    // Nine texts fill rows 1 to 9 and leave row 0 blank. The tenth finds no free row, so the list
    // moves up and "row1" goes to row 0. After twelve texts it has moved three times, and "row3"
    // stands on top.
    for (int i = 1; i <= 9; i++) status("\033erow" + std::to_string(i));
    EXPECT_EQ(row(0), "") << "row 20690 is filled only by scrolling or overwriting";
    EXPECT_EQ(row(9), "row9");
    for (int i = 10; i <= 12; i++) status("\033erow" + std::to_string(i));
    const std::vector<std::string> want = {"row3", "row4", "row5",  "row6",  "row7",
                                           "row8", "row9", "row10", "row11", "row12"};
    EXPECT_EQ(all_rows(), want);
    status("\033Eblock 1");  // after a row: a new row, so the list scrolls once more
    status("\033Eblock 2");  // overwrites it
    EXPECT_EQ(row(9), "block 2");
    EXPECT_EQ(row(8), "row12");
}

TEST_F(Session, FirstProgressLineOfTheProgramRunOverwritesRowZero) {
    transfer_begin("*DOWNLOAD");
    // Here line_mode is left as the core reset gives it, not set to 'e' as in the tests above. The
    // first E therefore writes over the current row, which is still 0, instead of opening row 1.
    status("\033Eblock 1");
    EXPECT_EQ(row(0), "block 1");
    status("\033Eblock 2");
    EXPECT_EQ(row(0), "block 2");
    EXPECT_EQ(row(1), "");
    status("\033enext");
    EXPECT_EQ(row(1), "next");
}

// The bar follows the estimates' percentage whether or not the frame is minimised, and goes
// back to 0 with each new file.
TEST_F(Session, ProgressBarFollowsThePercentageAndRestartsWithEachFile) {
    transfer_begin("*DOWNLOAD");
    status("\0331A.ZIP");
    // Each figure reaches the bar at the next show of the pump's interval.
    for (const int percent : {40, 40, 99}) {
        status_togo(percent, "(%s min to go)", "0:10");
        status_dialog_show_now();
    }
    status("\0331B.ZIP");
    std::vector<std::string> bar;
    for (const auto& [id, text] : ui_script_modeless(kDlgFiletransfer).sets)
        if (id == kFtProgress) bar.push_back(text);
    EXPECT_EQ(bar, (std::vector<std::string>{"0", "40", "100", "0"}));
    ui_script_queue_command(kDlgFiletransfer, kDidOk);
    transfer_end();
}

// The estimates stop short of the end: the last one comes a block or more before it (none at
// all for XModem and YModem, or without a size). A complete file shows 100 % all the same.
TEST_F(Session, ProgressBarShowsAWholeFileOnceItsSummaryComes) {
    ui_script_set_frame_minimised(true);
    transfer_begin("*DOWNLOAD");
    status("\0331A.ZIP");
    status_togo(97, "(%s min to go)", "0:01");
    status_dialog_show_now();
    status_summary(18940);  // shows 100 % at once, without waiting for the interval
    status("\033eNext row: the bar stays full");
    status("\0331B.ZIP");
    status_summary(50000);
    std::vector<std::string> bar;
    for (const auto& [id, text] : ui_script_modeless(kDlgFiletransfer).sets)
        if (id == kFtProgress) bar.push_back(text);
    EXPECT_EQ(bar, (std::vector<std::string>{"0", "97", "100", "0", "100"}));
    EXPECT_EQ(ui_script_texts("title"),
              (std::vector<std::string>{"DOWNLOAD ZModem 97%", "DOWNLOAD ZModem 100%",
                                        "DOWNLOAD ZModem 100%"}));
    ui_script_set_frame_minimised(false);
    ui_script_queue_command(kDlgFiletransfer, kDidOk);
    transfer_end();
}

TEST_F(Session, FileNameResetsThePercentShownInTheMinimisedTitle) {
    ui_script_set_frame_minimised(true);
    transfer_begin("*DOWNLOAD");
    // Each figure reaches the title at the next show of the pump's interval.
    status_togo(99, "(%s min to go)", "0:10");
    status_dialog_show_now();
    status_togo(99, "(%s min to go)", "0:10");  // unchanged: no new title
    status_dialog_show_now();
    status("\0331NEXT.ZIP");
    EXPECT_EQ(transfer_session.percent, -1);
    EXPECT_STREQ(transfer_session.togo_text, "");
    status_togo(99, "(%s min to go)", "0:10");  // the new file shows it again
    status_dialog_show_now();
    ui_script_set_frame_minimised(false);
    status_togo(50, "(%s min to go)", "0:05");  // not minimised: left alone
    status_dialog_show_now();
    EXPECT_EQ(ui_script_texts("title"),
              (std::vector<std::string>{"DOWNLOAD ZModem 100%", "DOWNLOAD ZModem 100%"}));
    ui_script_queue_command(kDlgFiletransfer, kDidOk);
    transfer_end();
    EXPECT_EQ(ui_script_events().back().kind, "title");
    EXPECT_EQ(ui_script_events().back().id, 0) << "the frame's own title comes back";
}

TEST_F(Session, SummaryOfAFileOnTheTerminalAndInTheList) {
    struct Case {
        const char* why;
        int errors;
        int resumed;
        const char* terminal;
        const char* list;
    };
    const Case cases[] = {
        {"plain", 0, 0, "PIC.GIF            (5000 chrs, 0:10 min = 500 chrs/sec eff)",
         " (5000 chrs, 0:10 min = 500 chrs/sec eff)"},
        {"two errors leave no marks", 2, 0,
         "PIC.GIF            (5000 chrs, 0:10 min = 500 chrs/sec eff)\n",
         " (5000 chrs, 0:10 min = 500 chrs/sec eff)"},
        {"three errors, three marks", 3, 0,
         "PIC.GIF            (5000 chrs, 0:10 min = 500 chrs/sec eff) EEE\n", nullptr},
        {"at most ten marks", 14, 0,
         "PIC.GIF            (5000 chrs, 0:10 min = 500 chrs/sec eff) EEEEEEEEEE\n", nullptr},
        {"a resumed file", 0, 1, "PIC.GIF            (resume)\n", " "},
    };
    for (const Case& c : cases) {
        core_reset(3);
        status_set_clock(fake_now);
        transfer_begin("*DOWNLOAD");
        status("\0331C:\\dl\\PIC.GIF");
        status("\033Z");
        for (int i = 0; i < c.errors; i++) report_error("NAK on sector");
        transfer_session.resumed = c.resumed;
        advance(500);
        status_summary(5000);
        EXPECT_NE(screen_text().find(c.terminal), std::string::npos) << c.why << "\n"
                                                                     << screen_text();
        if (c.list) {
            EXPECT_EQ(row(transfer_session.list_row), c.list) << c.why;
        }
    }
}

TEST_F(Session, ReportErrorCountsRetriesAndPrefixesReceiveErrors) {
    transfer_begin("*DOWNLOAD");
    report_error("Got %02x for sector ACK", 0x15);
    // From here a report takes two rows, the retry prefix with this number and then the text. The
    // first report, made before the count was set, has its text alone in row 1. The 0x15 there is
    // printed in hex, without a prefix.
    receive_errors = 2;
    report_error("TIMEOUT");
    EXPECT_EQ(row(1), "Got 15 for sector ACK");
    EXPECT_EQ(row(2), "Retry 2: ");
    EXPECT_EQ(row(3), "TIMEOUT");
    EXPECT_EQ(transfer_session.retry_count, 2);
}

TEST_F(Session, NoDialogDropsEverything) {
    status_row("ignored");
    report_error("ignored");
    EXPECT_TRUE(ui_script_events().empty());
}

// ---- Estimates ------------------------------------------------------------------------------

TEST_F(Session, Estimates) {
    transfer_begin("*UPLOAD");                         // line speed 9600
    // The first argument is in tenths of a minute, 6 s each. With the 18 for the bytes it makes 19
    // tenths, 1.9 minutes or 1:54; the next line has 3 tenths and no bytes, 0:18.
    EXPECT_STREQ(estimate_minutes(1, 96000), "1:54");  // 1 + 18 tenths of a minute
    EXPECT_STREQ(estimate_minutes(3, 0), "0:18");
    // The time left is the elapsed time times (100 - percent) / percent: 60 * 75 / 25 = 180 s.
    // With 0 taken as 1 the next line gives 10 * 99 / 1 = 990 s, or 16:30, and no division by
    // zero.
    EXPECT_STREQ(remaining_time(25, 60), "3:00");
    EXPECT_STREQ(remaining_time(0, 10), "16:30") << "0 % counts as 1 %";
    EXPECT_STREQ(remaining_time(100, 60), "0:00");
    // Both pointers are kept and compared after the second call. If the two routines shared a
    // buffer, the first text would by then read 0:10 as well.
    const char* first = estimate_minutes(1, 0);
    const char* second = remaining_time(50, 10);
    EXPECT_STREQ(first, "0:06") << "each text keeps its own buffer";
    EXPECT_STREQ(second, "0:10");
    transfer_session.line_speed = 0;  // an options file with a bit rate of 0
    EXPECT_STREQ(estimate_minutes(0, 6), "1:06");
    speed_mark();
    // Straight after the mark the result is 1 and not 0, so callers can divide by it. 100
    // fiftieths later it is 50, since it counts in twenty-fifths of a second.
    EXPECT_EQ(speed_elapsed(), 1);
    advance(100);
    EXPECT_EQ(speed_elapsed(), 50);
}

// A rate beyond the signed range of the protocols' counts is their fastest line, not a negative
// one that counts as 1 bit/s (writes of 256 bytes, estimates of years).
TEST_F(Session, ARateBeyondTheSignedRangeIsTheFastestLine) {
    settings.baud = 4294967295u;
    transfer_begin("*UPLOAD");
    EXPECT_EQ(transfer_session.line_speed, INT32_MAX);
    EXPECT_EQ(transfer_session.out_limit, 4096) << "a whole buffer per write";
    EXPECT_STREQ(estimate_minutes(0, 96000), "0:00");
}

// ---- Serial wrappers ------------------------------------------------------------------------

TEST_F(Session, ReadReturnsAWaitingByteOrTimesOutAfterOnePoll) {
    open_line();
    arrive("A");
    EXPECT_EQ(line_read(0), 'A');
    // The count is taken after the successful read, so the difference below belongs to the
    // timed-out read alone. A time-out gives -2, which cannot be mistaken for a byte.
    const int pumps = ui_script_pump_count();
    EXPECT_EQ(line_read(0), -2);
    EXPECT_EQ(ui_script_pump_count(), pumps + 1) << "one 40 ms poll, one pump";
    // The read time-out is measured on the monotonic clock: a time of day that jumps back
    // over midnight does not stretch it.
    g_now = TimeStamp{5, 1439, 2999};
    // The first call gets the last fiftieth of day 5 and later calls get the start of day 6. The
    // lambda captures nothing, as it must to serve as a function pointer, and keeps its state in
    // g_now.
    status_set_clock([] {
        TimeStamp t = g_now;
        g_now = TimeStamp{6, 0, 0};
        return t;
    });
    EXPECT_EQ(line_read(2), -2);
}

// A line that never runs dry (no pseudo-terminal keeps ahead of a reader): every count
// reports a full buffer and every read fills it.
namespace flood {
// The backend needs no state, so the context is null and the other functions ignore theirs. Names
// such as open, read and close are also those of system calls; the namespace keeps them apart.
int open(const char*, void** ctx, std::string*) {
    *ctx = nullptr;
    return 0;
}
void close(void*) {}
int read(void*, void* buffer, int n, int* got) {
    // The request is met in full whatever its size, so a reader never sees a short read that would
    // make it pause.
    std::memset(buffer, 'x', static_cast<size_t>(n));
    *got = n;
    return 0;
}
int write(void*, const void*, int n, int* written) {
    *written = n;
    return 0;
}
int count(void*, int* n) {
    *n = 4096;
    return 0;
}
int none(void*) {
    return 0;
}
int byte(void*, uint8_t* out) {
    *out = 0;
    return 0;
}
// The initialisers have to follow the order in which DeviceOps declares its members, or C++
// rejects them. wait_readable answers 1 at once, so no wait in the driver gives the UI time of its
// own.
const DeviceOps kOps = {
    .open = open,
    .close = close,
    .read = read,
    .write = write,
    .rx_count = count,
    .set_dcb = [](void*, const DeviceControlBlock&) { return 0; },
    .set_bit_rate = [](void*, uint32_t) { return 0; },
    .set_line_control = [](void*, const LineControl&) { return 0; },
    .break_on = none,
    .break_off = none,
    .set_modem_control = [](void*, uint8_t, uint8_t) { return 0; },
    .com_status = byte,
    .xmit_status = byte,
    .modem_output = byte,
    .modem_input = byte,
    .com_event =
        [](void*, uint16_t* out) {
            *out = 0;
            return 0;
        },
    .wait_readable = [](void*, int) { return 1; },
};
}  // namespace flood

// Reads that never have to wait (the bytes flood in) still serve the window system: the
// Cancel pressed meanwhile ends the transfer, and the dialog got the progress row.
TEST_F(Session, CancelIsTakenWhileBytesFlood) {
    device_register_backend("flood:", &flood::kOps);
    SETTINGS_SET_TEXT(device_name, "flood:");
    ASSERT_EQ(serial_open(), 0);
    transfer_begin("*DOWNLOAD");
    // Two progress texts in quick succession: the second may still be held back when the flood
    // begins, so finding it in row 0 later shows that the reads let the dialog catch up.
    status("\033Eblock 1");
    status("\033Eblock 2");
    constexpr long kPressAfter = 200000;  // bytes read before Cancel is pressed
    // Far more than any machine reads between two pumps (25 ms), however fast or busy.
    constexpr long kGiveUpAfter = kPressAfter + 200000000;
    long bytes = 0;
    bool aborted = false;
    try {
        while (bytes < kGiveUpAfter) {
            // The count grows before the comparison and meets kPressAfter once, so Cancel is
            // queued a single time. The upper limit turns a Cancel that is never taken into a
            // failed check instead of an endless loop.
            if (line_read(100) == 'x' && ++bytes == kPressAfter)
                ui_script_queue_command(kDlgFiletransfer, kDidCancel);
        }
    } catch (const TransferAbort&) {
        aborted = true;
    }
    // The line is closed while its backend is still registered, as the driver calls through kOps
    // until then. The try block above makes sure this point is reached after an abort too.
    serial_close();
    device_unregister_backend("flood:");
    EXPECT_TRUE(aborted) << "Cancel was never taken; " << bytes << " bytes read";
    EXPECT_GE(bytes, kPressAfter);
    EXPECT_EQ(row(0), "block 2") << "the overwritten progress row reached the dialog";
    EXPECT_EQ(row(1), "Processing userabort ...");
}

TEST_F(Session, ReadWaitsForAByteThatArrivesLater) {
    open_line();
    static int remote_fd;
    // The hook cannot capture the fixture, so the descriptor goes through a static. It is assigned
    // in a statement of its own because an initialiser would run only the first time the test
    // does.
    remote_fd = remote;
    ui_script_set_pump_hook([] {
        // The byte is written from inside the read, when the pump count reaches 3. The read has by
        // then found the line empty, so getting 'Z' proves that it polls again after a pump.
        if (ui_script_pump_count() == 3) pty_write_all(remote_fd, "Z");
    });
    EXPECT_EQ(line_read(600), 'Z');
}

TEST_F(Session, OutputIsBufferedBy256AndSentUntranslated) {
    open_line();
    // The table would turn 'a' into 'b', which makes the two ways out distinguishable: line_put
    // must deliver 'a', io_serputs 'b'.
    settings.tx_table['a'] = 'b';
    for (int i = 0; i < 255; i++) line_put('a');
    // 255 bytes stay in the buffer, and the next one fills it and sends all 256 without a flush. A
    // smaller remainder needs line_flush, as the single 'a' further down shows.
    EXPECT_EQ(pty_drain(remote, 200), "") << "nothing goes out before the buffer is full";
    line_put('a');
    EXPECT_EQ(pty_read(remote, 256), std::string(256, 'a'));
    EXPECT_EQ(raw_mode, 0);
    line_put('a');
    line_flush();
    EXPECT_EQ(pty_read(remote, 1), "a");
    io_serputs("a", 1);
    EXPECT_EQ(pty_read(remote, 1), "b") << "terminal output keeps its translation";
}

// A transfer writes as much as its line carries in 40 ms, at least 256 bytes, at most 4 KiB.
TEST_F(Session, WritesHoldFortyMillisecondsOfTheLine) {
    open_line();
    const struct {
        int baud;
        int bytes;
    } rows[] = {{9600, 256}, {115200, 460}, {921600, 3686}, {4000000, 4096}};
    for (const auto& r : rows) {
        settings.baud = r.baud;
        // The baud rate is set before the begin, where the transfer takes its buffer size from.
        // The loop below then writes one byte less than that size, and the byte after it must
        // release the whole block.
        transfer_begin("*UPLOAD");
        for (int i = 1; i < r.bytes; i++) line_put('w');
        EXPECT_EQ(pty_drain(remote, 100), "") << r.baud;
        line_put('w');
        EXPECT_EQ(pty_read(remote, r.bytes).size(), static_cast<size_t>(r.bytes)) << r.baud;
        transfer_reset();
    }
}

// A line that takes far more than its bit rate carries (here a pseudo-terminal set to 9600
// bit/s, read as fast as it comes) is written in 4 KiB pieces; a new transfer measures again.
TEST_F(Session, ALineFasterThanItsRateGetsTheLargestWrites) {
    open_line();
    settings.baud = 9600;
    transfer_begin("*UPLOAD");
    std::atomic<bool> done{false};
    std::atomic<long> drained{0};
    std::thread reader([&] {
        while (!done) drained += static_cast<long>(pty_drain(remote, 20).size());
    });
    const std::string chunk(1000, 'f');
    // Far more than the 256 KiB beyond its rate that tell the line, so that a write that had
    // to wait on a loaded machine (and starts the measure again) still leaves enough after it.
    for (int i = 0; i < 2000; i++)
        line_put_run(reinterpret_cast<const uint8_t*>(chunk.data()), 1000);
    line_flush();
    while (drained < 2000000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    reader.join();
    for (int i = 1; i < 4096; i++) line_put('w');
    EXPECT_EQ(pty_drain(remote, 100), "") << "less than 4 KiB waits in the buffer";
    line_put('w');
    EXPECT_EQ(pty_read(remote, 4096).size(), 4096u);

    transfer_begin("*UPLOAD");
    for (int i = 0; i < 256; i++) line_put('w');
    EXPECT_EQ(pty_read(remote, 256).size(), 256u) << "the next transfer starts at its rate";
    transfer_reset();
}

TEST_F(Session, CancelSequence) {
    open_line();
    send_cancel();
    line_flush();
    // Ten CAN bytes to stop the far end, then ten backspaces. They are buffered like other output,
    // so the flush before this is what sends them.
    EXPECT_EQ(pty_read(remote, 20), std::string(10, '\x18') + std::string(10, '\b'));
}

TEST_F(Session, PurgeDiscardsWhatArrives) {
    open_line();
    arrive("noise that the transfer does not want");
    line_purge();
    EXPECT_EQ(line_waiting(), 0);
    // 256 lies just above the largest byte value and means that there was nothing to read.
    EXPECT_EQ(serial_getc(), 256);
}

// Bytes the driver has already handed to the read buffer have arrived as well: they count as
// waiting (the sender's reverse channel looks there) and a purge drops them.
TEST_F(Session, BytesInTheReadBufferCountAsWaitingAndArePurged) {
    open_line();
    // The hex escape ends at 's', which is not a hex digit, so this is the byte 6 and five
    // letters. One read takes the 6 and leaves five; three pushed back make eight, and reading one
    // of those leaves seven.
    arrive("\x06stale");
    EXPECT_EQ(line_read(10), 6);  // the rest now sits in the read buffer
    EXPECT_EQ(line_waiting(), 5);
    // Pushed-back bytes come before the buffer's and count with them.
    const uint8_t back[] = {'*', '*', 24};
    serial_unget(back, 3);
    EXPECT_EQ(line_waiting(), 8);
    EXPECT_EQ(line_read(10), '*');
    EXPECT_EQ(line_waiting(), 7);
    line_purge();
    EXPECT_EQ(line_waiting(), 0);
    EXPECT_EQ(serial_getc(), 256) << "nothing of the old bytes is left for the next reply";
}

// ---- User abort and the end ----------------------------------------------------------------

TEST_F(Session, CancelAbortsAProtocolTransferInsideRead) {
    open_line();
    transfer_begin("*DOWNLOAD");
    ui_script_queue_command(kDlgFiletransfer, kDidCancel, 1);
    EXPECT_THROW(line_read(100), TransferAbort);
    // The state moves from 1, running, to 2 when an abort is asked for and to 3 once it has been
    // carried out by the throw.
    EXPECT_EQ(transfer_session.state, 3);
    EXPECT_EQ(row(1), "Processing userabort ...");
    EXPECT_NO_THROW(line_flush()) << "the abort is taken once";
}

TEST_F(Session, EscAndCloseAbortAsCancelDoes) {
    open_line();
    transfer_begin("*UPLOAD");
    ui_script_queue_command(kDlgFiletransfer, kDidClose);
    // Nothing was written, yet the flush throws: an abort is noticed on the way out as well as in
    // a read, so a sender that seldom reads can still be stopped.
    EXPECT_THROW(line_flush(), TransferAbort);
}

TEST_F(Session, AnAsciiTransferIsNotAborted) {
    open_line();
    transfer_begin("-ASCII");
    ui_script_queue_command(kDlgFiletransfer, kDidCancel);
    EXPECT_EQ(line_read(0), -2);
    // The request is noted as state 2 but never thrown, so the read goes on to its ordinary
    // time-out and the state does not reach 3.
    EXPECT_EQ(transfer_session.state, 2);
}

// An ending signal: a protocol transfer gives way as to Cancel, and the end asks nothing.
TEST_F(Session, AnEndRequestAbortsLikeCancelAndSkipsTheEndWait) {
    open_line();
    transfer_begin("*DOWNLOAD");
    shutdown_request(SIGTERM);
    EXPECT_THROW(line_read(100), TransferAbort);
    EXPECT_EQ(transfer_session.state, 3);
    EXPECT_EQ(row(1), "Processing userabort ...");
    transfer_end();
    const UiModeless d = dialog();
    EXPECT_FALSE(d.open);
    EXPECT_EQ(d.timer_ms, 0) << "no ten-second wait";
    EXPECT_TRUE(ui_script_texts("tone").empty()) << "no beeps";
    EXPECT_NE(row(transfer_session.list_row), "Select OK (or wait 10 sec.)");
    // The end request is process-wide. Left set, it would make the transfers of later tests abort
    // at once.
    shutdown_reset();
}

// The user's commands of a case, given once the end wait has started its timer.
std::vector<int> g_end_commands;
void press_during_wait() {
    // A timer of 0 means that the end wait has not begun. Commands queued before that could be
    // taken by an earlier pump, so the hook holds them until the timer runs.
    if (g_end_commands.empty() || ui_script_modeless(kDlgFiletransfer).timer_ms == 0) return;
    for (int command : g_end_commands) ui_script_queue_command(kDlgFiletransfer, command, 1);
    // Clearing the list keeps later pumps from queuing the same commands again.
    g_end_commands.clear();
}

TEST_F(Session, EndWaitsForOkOrTheTimer) {
    struct Case {
        const char* why;
        int state;
        std::vector<int> commands;
        // What the dialog took, in order, which shows what ended the wait. With Close and then OK
        // in state 1, Close changes the state to 2 and the wait goes on until OK; in state 3 the
        // same Close ends it by itself.
        std::vector<int> taken;
        int state_after;
    };
    const Case cases[] = {
        {"OK ends the wait", 1, {kDidOk}, {kDidOk}, 1},
        {"the ten-second timer ends it", 1, {}, {kDidTimer}, 1},
        {"a close while running only asks for an abort",
         1,
         {kDidClose, kDidOk},
         {kDidClose, kDidOk},
         2},
        {"a close after an abort ends it", 3, {kDidClose}, {kDidClose}, 3},
        {"after an abort the timer still ends it", 3, {}, {kDidTimer}, 3},
        {"Help is the window system's", 1, {3, kDidOk}, {3, kDidOk}, 1},
    };
    for (const Case& c : cases) {
        core_reset(3);
        status_set_clock(fake_now);
        transfer_begin("*DOWNLOAD");
        // Set after the begin, which puts the state at 1. This stands in for an abort taken
        // earlier without having to throw one.
        transfer_session.state = c.state;
        g_end_commands = c.commands;
        ui_script_set_pump_hook(press_during_wait);
        transfer_end();
        const UiModeless d = dialog();
        EXPECT_EQ(d.taken, c.taken) << c.why;
        EXPECT_EQ(transfer_session.state, c.state_after) << c.why;
        EXPECT_FALSE(d.open) << c.why;
        EXPECT_EQ(transfer_session.dialog, 0) << c.why;
        EXPECT_TRUE(d.dialog.find(kCtlOk)->visible) << c.why;
        EXPECT_FALSE(d.dialog.find(kCtlCancel)->visible) << c.why;
        EXPECT_EQ(d.focus, kCtlOk) << c.why;
        EXPECT_EQ(row(transfer_session.list_row), "Select OK (or wait 10 sec.)") << c.why;
        EXPECT_EQ(ui_script_texts("tone").size(), 3u) << c.why;
    }
}

// ---- A lost line -------------------------------------------------------------------------------

// The far side of the pseudo-terminal closes (an adapter unplugged) while a ZModem receive waits
// for its sender: the transfer fails at once with a row that names the line and the reason,
// not after the receiver's time-outs and retries.
TEST_F(Session, ALostLineFailsATransferWithARowThatSaysWhy) {
    lockfile_set_dir(locks_.path().c_str());
    Pty line;
    ASSERT_TRUE(line.open());
    const std::string path = line.slave_path;
    SETTINGS_SET_TEXT(device_name, path.c_str());
    ASSERT_EQ(serial_open(), 0);
    TempDir into(false);
    const std::string target = into.path() + "/";
    std::thread unplug([&] {
        pty_read(line.master, 4);  // the receiver's first header has gone out
        line.close();
    });
    const int64_t start = clock_monotonic_ms();
    const int code = receive_main(receive_request('z', "", target));
    const int64_t took = clock_monotonic_ms() - start;
    unplug.join();
    EXPECT_EQ(code, 128);
    EXPECT_TRUE(status_has_row("Line lost: " + path + " (Input/output error)"));
    EXPECT_LT(took, 8000) << "the receiver waited out its time-outs";
    EXPECT_EQ(transfer_active, 0);
}

// ---- Cancel on a fast line ---------------------------------------------------------------------

// sz floods an unpaced line: the dialog shows the progress, and the Cancel pressed once it
// does ends the download as a user abort, with the partial file kept and sz told.
TEST_F(Session, CancelDuringAFastZModemDownloadEndsIt) {
    lockfile_set_dir(locks_.path().c_str());
    RelayOptions options;
    options.peer_on_pipes = true;  // sz's answer to the cancel is not lost as it exits
    Relay relay;
    ASSERT_TRUE(relay.start(options));
    SETTINGS_SET_TEXT(device_name, relay.program_path().c_str());
    settings.baud = 115200;
    ASSERT_EQ(serial_open(), 0);
    TempDir work(false);
    write_file(work.file("big.bin"), random_bytes(16 << 20, 17));
    const pid_t sz =
        relay.spawn_peer({"sz", "-b", "-q", "big.bin"}, work.path(), work.file("peer.log"));
    ASSERT_GT(sz, 0);
    TempDir into(false);
    const std::string target = into.path() + "/";
    static bool pressed;
    pressed = false;
    ui_script_set_pump_hook([] {
        if (!pressed && status_has_row(" received (")) {
            pressed = true;
            ui_script_queue_command(kDlgFiletransfer, kDidCancel);
        }
    });
    const int code = receive_main(receive_request('z', "", target));
    EXPECT_TRUE(pressed) << "no progress row reached the dialog";
    EXPECT_EQ(code, 128);
    EXPECT_TRUE(status_has_row("Processing userabort ..."));
    const long kept = file_size_of(into.file("big.bin"));
    EXPECT_GE(kept, 0) << "the partial file stays";
    EXPECT_LT(kept, 16L << 20) << "the whole file came before the Cancel was taken";
    EXPECT_NE(wait_for_exit(sz, 20000), -1) << "sz was not told";
    relay.stop();
}

// ---- Entry points ---------------------------------------------------------------------------

// A request as the main routine got it: "receive z" or "send x", the option letters, the path.
struct MainCall {
    std::vector<std::string> argv;
    int xon_xoff, data_bits, parity;      // the framing the line runs with during the call
    int settings_bits, protocol, active;  // the settings are only read
    std::string first_bytes;              // what the line gives first during the call
};
std::vector<MainCall> g_calls;
int g_result = 0;

int record_main(const TransferRequest& r) {
    const LineFraming f = serial_framing();
    MainCall call{{},
                  f.xon_xoff,
                  f.data_bits,
                  f.parity,
                  settings.data_bits,
                  settings.protocol,
                  transfer_active,
                  {}};
    std::string options;
    if (r.chop) options += 'C';
    if (r.crc) options += 'c';
    if (r.always_discard) options += '0';
    if (r.block_1k) options += 'k';
    call.argv = {std::string(r.direction == kTransferSend ? "send " : "receive ") +
                     (r.protocol ? r.protocol->key : '?'),
                 options, r.path};
    for (int i = 0; i < 6; i++) {
        const int c = serial_getc();
        if (c < 256) call.first_bytes += static_cast<char>(c);
    }
    g_calls.push_back(call);
    return g_result;
}

int abort_escapes(const TransferRequest&) {
    transfer_begin("*DOWNLOAD");
    throw TransferAbort{};
}

class EntryPoints : public Session {
   protected:
    void SetUp() override {
        // The base set-up comes first because it resets the core, which would undo the line, the
        // routines and the directories set after it.
        Session::SetUp();
        open_line();
        // Receiver and sender share one recorder, so a test tells them apart by argv[0], such as
        // "rz" or "sz".
        transfer_set_main_routines(record_main, record_main);
        g_calls.clear();
        g_result = 0;
        SETTINGS_SET_TEXT(settings.download_dir, "/data/DOWNLOAD");
        SETTINGS_SET_TEXT(settings.upload_dir, "/data/UPLOAD");
    }
};

TEST_F(EntryPoints, DownloadForcesEightBitsAndRestoresTheLine) {
    settings.protocol = 3;
    settings.chop_receive = 1;
    settings.xmodem_crc = 1;
    settings.always_discard = 1;
    settings.xon_xoff = 1;
    settings.data_bits = 7;
    settings.parity = 2;
    g_result = 128;
    transfer_download("ignored for ZModem");
    ASSERT_EQ(g_calls.size(), 1u);
    const MainCall& c = g_calls[0];
    EXPECT_EQ(c.argv, (std::vector<std::string>{"receive z", "Cc0", "/data/DOWNLOAD/"}));
    EXPECT_EQ(c.xon_xoff, 0);
    EXPECT_EQ(c.data_bits, 8);
    EXPECT_EQ(c.parity, 0);
    EXPECT_EQ(c.active, 1);
    EXPECT_EQ(c.settings_bits, 7) << "the settings keep their framing during the transfer";
    EXPECT_EQ(settings.xon_xoff, 1);
    EXPECT_EQ(settings.data_bits, 7);
    EXPECT_EQ(settings.parity, 2);
    EXPECT_EQ(transfer_active, 0);
    EXPECT_EQ(pty_read(remote, 1), "\r") << "a failed download ends with one CR";
}

TEST_F(EntryPoints, XModemDownloadAsksForTheFile) {
    settings.protocol = 1;
    settings.data_bits = 7;
    const size_t calls_before = loopdev_record().calls.size();
    transfer_download(nullptr);  // the file dialog is cancelled
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(loopdev_record().calls.size(), calls_before) << "no line setting was touched";
    EXPECT_EQ(ui_script_events().back().title, "Select XMODEM Download File");
    EXPECT_EQ(transfer_active, 0);

    ui_script_answer_file("/tmp/one.bin");
    transfer_download(nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].argv, (std::vector<std::string>{"receive x", "", "/tmp/one.bin"}));
    EXPECT_EQ(pty_drain(remote, 200), "") << "a good download sends no CR";
}

TEST_F(EntryPoints, Upload) {
    struct Case {
        const char* why;
        int protocol;
        int block;
        const char* path;
        std::vector<std::string> argv;  // empty: the sender is not called
    };
    const Case cases[] = {
        {"XModem with 1k blocks", 1, 1024, "/u/a.txt", {"send x", "k", "/u/a.txt"}},
        {"YModem", 2, 128, "/u/a.txt", {"send y", "", "/u/a.txt"}},
        {"ZModem", 3, 128, "/u/a.txt", {"send z", "", "/u/a.txt"}},
        {"a wildcard reaches a batch sender as no file", 3, 128, "/u/*.txt", {"send z", "", ""}},
        {"an unknown protocol starts nothing", 7, 128, "/u/a.txt", {}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        settings.protocol = c.protocol;
        settings.xmodem_block = c.block;
        transfer_upload(c.path);
        if (c.argv.empty()) {
            EXPECT_TRUE(g_calls.empty()) << c.why;
            EXPECT_EQ(ui_script_texts("box").back(), "Internal error, protocol not found");
        } else {
            ASSERT_EQ(g_calls.size(), 1u) << c.why;
            EXPECT_EQ(g_calls[0].argv, c.argv) << c.why;
        }
        EXPECT_EQ(transfer_active, 0) << c.why;
    }
}

TEST_F(EntryPoints, CancelledBatchUploadPurgesTheLine) {
    settings.protocol = 3;
    // The bytes are there before the file dialog opens and must be gone after it is cancelled,
    // even though no sender ran that could have read them.
    arrive("leftover");
    transfer_upload(nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(line_waiting(), 0);
    EXPECT_EQ(ui_script_events().back().title, "Select ZMODEM Upload File");
}

TEST_F(EntryPoints, AutostartCommandsRunZModemWhenAllowed) {
    settings.protocol = 1;
    settings.auto_transfer = 0;
    do_command(kCmdAutoDownload);
    do_command(kCmdAutoUpload);
    EXPECT_TRUE(g_calls.empty()) << "auto_transfer is off";

    settings.auto_transfer = 1;
    ui_script_answer_file("/u/a.txt");  // the remote receiver is ready: the user picks a file
    do_command(kCmdAutoUpload);
    do_command(kCmdAutoDownload);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].argv, (std::vector<std::string>{"send z", "", "/u/a.txt"}));
    EXPECT_EQ(g_calls[0].protocol, 1) << "the autostart leaves the settings' protocol alone";
    EXPECT_EQ(g_calls[0].first_bytes,
              "**\x18"
              "B01")
        << "the sender reads the receiver's ZRINIT";
    EXPECT_EQ(g_calls[1].argv, (std::vector<std::string>{"receive z", "", "/data/DOWNLOAD/"}));
    EXPECT_EQ(settings.protocol, 1);

    ui_script_answer_file("/u/b.txt");
    do_command(kCmdUpload);
    do_command(kCmdDownload, 0, "/d/x.bin");
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[2].argv[2], "/u/b.txt");
    EXPECT_EQ(g_calls[3].argv[2], "/d/x.bin");
}

// While the program ends, neither a command nor the autostart begins a transfer.
TEST_F(EntryPoints, NothingStartsOnceTheProgramIsToEnd) {
    settings.protocol = 3;
    settings.xon_xoff = 1;
    shutdown_request(SIGHUP);
    transfer_download(nullptr);
    transfer_upload("/data/UPLOAD/a.bin");
    do_command(kCmdAutoDownload);
    // Taken back before the checks, so that a failing one cannot leave the request set for the
    // tests that follow.
    shutdown_reset();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(transfer_active, 0);
    EXPECT_EQ(settings.xon_xoff, 1);
}

TEST_F(EntryPoints, AnAbortThatEscapesTheMainRoutineStillEndsTheFrame) {
    settings.protocol = 3;
    settings.data_bits = 7;
    // The exception must stop in transfer_download. After it the dialog is closed, the seven data
    // bits are back and transfer_active is 0, just as after a routine that returns.
    transfer_set_main_routines(abort_escapes, abort_escapes);
    transfer_download(nullptr);
    EXPECT_EQ(transfer_session.dialog, 0);
    EXPECT_FALSE(dialog().open);
    EXPECT_EQ(settings.data_bits, 7);
    EXPECT_EQ(transfer_active, 0);
}

}  // namespace
