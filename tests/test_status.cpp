// Tests of the status-line texts and their change tracking, the phone-unit timer and its unit
// warning, Set Timer, the toolbar layout, field visibility and the border lines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "resources/emulation_modes.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "serial/dial.h"
#include "settings/settings.h"
#include "shell/calllog.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

// ---- Recording status line and injected clock ----

struct SinkCall {
    int field;  // 0 for the check box
    std::string text;
    // Stays 0 in a text call, just as the text stays empty in a check box call; field tells the
    // two apart.
    int state;
};

// Texts and check box states go into one list, so the order in which update_status sends them can
// be checked as well as their content.
std::vector<SinkCall> g_calls;
int g_refuse_field = -1;  // this field refuses its text

bool record_text(int field, const char* text) {
    // The call is recorded before it is refused, so a refused text still counts as an attempt to
    // send it.
    g_calls.push_back({field, text, 0});
    return field != g_refuse_field;
}

bool record_check(int state) {
    g_calls.push_back({0, "", state});
    return true;
}

// Only the text and check box callbacks are given. The title callback is added as a third entry by
// the title test, which installs a sink of its own.
const StatusSink kRecordingSink = {record_text, record_check};

TimeStamp g_now;
// It reads g_now at each call, so a test moves time on simply by assigning to g_now.
TimeStamp fake_clock() {
    return g_now;
}

TimeStamp stamp(int day, int h, int m, int s, int hundredths = 0) {
    // A stamp holds the day of the month, the minute of the day and the fiftieths of a second
    // within that minute. 12:00:20.50 becomes minute 720 and 20 * 50 + 25 = 1025 fiftieths; an odd
    // hundredth is rounded down.
    return TimeStamp{day, h * 60 + m, s * 50 + hundredths / 2};
}

// The last text the sink was given for a field.
std::string field_text(int field) {
    // The search runs from the end, because a field may have been sent several times and only its
    // latest text is on show.
    for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it)
        if (it->field == field) return it->text;
    // This matches no expected text, so a field that was never sent fails its comparison with a
    // readable message.
    return "<never set>";
}

class StatusTest : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        std::memset(&settings, 0, sizeof settings);  // only the fields set below count
        g_calls.clear();
        g_refuse_field = -1;
        g_now = stamp(15, 12, 0, 0);
        status_set_clock(fake_clock);

        settings.baud = 9600;
        settings.data_bits = 8;
        settings.parity = 0;
        settings.stop_bits = 1;
        settings.protocol = 3;
        settings.emulation = 2;
        settings.log_open = 2;
        settings.timer_mode = 0;
        settings.unit_zone = 0;
        // Rate 0 shares its slot with the cost: the seconds per unit take its first five bytes,
        // the cost the next five. Here a unit lasts 60 seconds and costs 23, shown as 0.23.
        SETTINGS_SET_TEXT(settings.unit_secs0_, "60");
        SETTINGS_SET_TEXT(settings.unit_cost, "23");
        // Installing the sink makes the status line forget what was sent before, so the first
        // update of a test sends all its fields.
        status_install_sink(&kRecordingSink);
    }
    void TearDown() override { core_reset(); }

    // A running timer started at 12:00:00 on the 15th, looked at `secs` later.
    static void run_for(int secs) {
        phone_timer.start = stamp(15, 12, 0, 0);
        phone_timer.running = 1;
        // The seconds are split into hours, minutes and seconds: 3907 gives 13:05:07. The day is
        // fixed, so secs has to stay below the 12 hours left until midnight.
        g_now = stamp(15, 12 + secs / 3600, secs / 60 % 60, secs % 60);
        update_status();
    }

    static int tones_1100() {
        int n = 0;
        // The comparison adds 0 or 1, so this counts the tones of 1100 recorded since the script
        // was last reset; tests compare the count before and after a step.
        for (const auto& t : ui_script_texts("tone")) n += t == "1100";
        return n;
    }
};

// ---- Timer field, elapsed text and cost text ----

struct TimerRow {
    int mode;
    // May lie outside 0..7 on purpose; zone_after is the value that must stand in the settings
    // after the update.
    int zone;
    bool running;
    const char* secs_per_unit;  // of the row's rate
    int elapsed;                // seconds
    const char* field;
    const char* elapsed_text;
    const char* cost_text;
    int zone_after;
    const char* reason;
};

TEST_F(StatusTest, TimerFieldInEachMode) {
    // Costs count begun units, the fraction counts used ones. 3907 seconds at 60 per unit are 66
    // begun units, 66 * 23 = 1518, shown as 15.18. 61 seconds are 101 hundredths of a unit, shown
    // as 1.01. 1000 seconds at one per unit make 100000 hundredths, whose sixth digit is dropped,
    // leaving 0.00, while the cost of 23000 still shows as 230.00.
    const TimerRow rows[] = {
        {0, 0, true, "60", 3907, "A1:  5:07 ", "01:05:07", " 15.18", 0,
         "elapsed mode shows minutes and seconds only; the log text keeps the hours"},
        {1, 0, true, "60", 61, "A1: $  0.46", "00:01:01", "  0.46", 0,
         "money: two begun units of 23, currency right-aligned in two places"},
        {1, 0, true, "60", 60, "A1: $  0.23", "00:01:00", "  0.23", 0,
         "money: exactly one unit is charged once"},
        {2, 0, true, "60", 61, "A1:  1.01 ", "00:01:01", "  0.46", 0,
         "fraction: hundredths of units used"},
        {2, 0, true, "0", 61, "A1: 61.00 ", "00:01:01", " 14.03", 0,
         "a rate of 0 seconds counts as one second per unit"},
        {2, 0, true, "ab", 61, "A1: 61.00 ", "00:01:01", " 14.03", 0,
         "a non-numeric rate counts as one second per unit"},
        {2, 0, true, "1", 1000, "A1:  0.00 ", "00:16:40", "230.00", 0,
         "a display value over 99999 drops its sixth digit"},
        {0, 5, true, "60", 10, "C2:  0:10 ", "00:00:10", "  0.23", 5,
         "zone 5 is zone c at the night rate, upper case while running"},
        {0, 5, false, "60", 10, "c2:  0:10 ", "00:00:10", "  0.23", 5,
         "a stopped timer shows the zone in lower case"},
        {0, 9, true, "60", 10, "A2:  0:10 ", "00:00:10", "  0.23", 1,
         "a rate above 7 wraps and is stored back"},
        {0, -3, true, "60", 10, "C2:  0:10 ", "00:00:10", "  0.23", 5,
         "a negative rate wraps onto 0..7 instead of indexing before the rate table"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        // The fixture is set up again for each row; otherwise the recorded calls, the zone and the
        // unit texts of one row would reach into the next.
        SetUp();
        settings.timer_mode = r.mode;
        settings.unit_zone = r.zone;
        // The remainder takes the sign of the dividend in C++, so 8 is added and the remainder
        // taken again: -3 stays -3, becomes 5 and remains 5; 9 becomes 1.
        const int rate = ((r.zone % 8) + 8) % 8;
        // Rate 0 has its own short member because the cost lies behind it in the same slot. The
        // other rates are reached by index, with the same limit of 5 bytes including the NUL.
        if (rate == 0)
            SETTINGS_SET_TEXT(settings.unit_secs0_, r.secs_per_unit);
        else
            std::snprintf(settings.unit_secs[rate], 5, "%s", r.secs_per_unit);
        phone_timer.start = stamp(15, 12, 0, 0);
        // The timer's own now is set along with the injected clock, because the row with a stopped
        // timer gets no new time from update_status and would otherwise not show its 10 seconds.
        phone_timer.now = stamp(15, 12 + r.elapsed / 3600, r.elapsed / 60 % 60, r.elapsed % 60);
        phone_timer.running = r.running;
        g_now = phone_timer.now;
        update_status();
        EXPECT_EQ(field_text(kFieldTimer), r.field);
        EXPECT_STREQ(timer_elapsed_text(), r.elapsed_text);
        EXPECT_STREQ(timer_cost_text(), r.cost_text);
        EXPECT_EQ(settings.unit_zone, r.zone_after);
    }
}

TEST_F(StatusTest, StoppedTimerKeepsItsValueAndTimeOfDayModeShowsTheClock) {
    run_for(65);
    timer_stop();
    // An hour passes after the stop, and the field must still read 1:05, now with a lower-case
    // zone letter.
    g_now = stamp(15, 13, 0, 0);
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "a1:  1:05 ");

    // Time of day: the zone letter and the local clock; "now" moves on even while stopped.
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 93 and 11 mean December 1993; local_clock is
    // expected to give the plain 1993 and 12.
    tm.tm_year = 93;
    tm.tm_mon = 11;
    tm.tm_mday = 21;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // A negative value leaves it to mktime to find out whether daylight saving time applies.
    tm.tm_isdst = -1;
    // mktime reads the fields as local time, so the pinned moment shows as 14:05:09 in whatever
    // time zone the test runs.
    clock_pin(std::mktime(&tm));
    local_clock_refresh();
    EXPECT_EQ(local_clock.year, 1993);
    EXPECT_EQ(local_clock.month, 12);
    EXPECT_EQ(local_clock.day, 21);
    // Weekdays count from Sunday as 0; 21 December 1993 was a Tuesday.
    EXPECT_EQ(local_clock.weekday, 2);
    settings.timer_mode = 3;
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "a 14:05:09");
    // The two clocks are separate: the text comes from the pinned local clock, while the timer's
    // now follows g_now, which stands at 13:00.
    EXPECT_EQ(phone_timer.now.minute, 13 * 60);
    phone_timer.running = 1;
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "A 14:05:09");
}

TEST_F(StatusTest, NegativeElapsedTimeRestartsTheTimer) {
    // A stamp holds no month, so from the 31st to the 1st the difference turns negative although
    // 90 minutes have passed. The timer does not guess the length of the month but begins again at
    // the present time.
    phone_timer.start = stamp(31, 23, 0, 0);
    phone_timer.running = 1;
    g_now = stamp(1, 0, 30, 0);  // the next month began
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "A1:  0:00 ");
    EXPECT_EQ(phone_timer.start.day, 1);
    EXPECT_EQ(phone_timer.start.minute, 30);
}

TEST_F(StatusTest, SecondsBorrowFromMinutes) {
    // From 12:00:40 to 12:02:10 the seconds give 10 - 40 = -30, so a minute is borrowed and the
    // result is 1:30, not 2:-30.
    phone_timer.start = stamp(15, 12, 0, 40);
    phone_timer.running = 1;
    g_now = stamp(15, 12, 2, 10);
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "A1:  1:30 ");
}

// ---- Timer commands ----

TEST_F(StatusTest, ResetStopAndGo) {
    g_now = stamp(15, 9, 0, 0);
    timer_reset();
    EXPECT_EQ(phone_timer.running, 1);
    // The field is right without a call of update_status here: timer_reset, timer_stop and
    // timer_go each bring the status line up to date themselves.
    EXPECT_EQ(field_text(kFieldTimer), "A1:  0:00 ");

    g_now = stamp(15, 9, 1, 5);
    update_status();
    timer_stop();
    EXPECT_EQ(field_text(kFieldTimer), "a1:  1:05 ");

    g_now = stamp(15, 9, 2, 5);  // a minute later
    // Going on must not count the pause. The timer stood at 1:05 for a minute, still shows 1:05
    // now and reads 1:15 ten seconds later.
    timer_go();
    EXPECT_EQ(field_text(kFieldTimer), "A1:  1:05 ");
    g_now = stamp(15, 9, 2, 15);
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "A1:  1:15 ");

    // Stop and Go are no-ops in the wrong state.
    timer_go();
    EXPECT_EQ(field_text(kFieldTimer), "A1:  1:15 ");
    timer_stop();
    // Almost three minutes later a second stop must not take over the new time; the value of the
    // first stop stays.
    g_now = stamp(15, 9, 5, 0);
    timer_stop();
    EXPECT_EQ(field_text(kFieldTimer), "a1:  1:15 ");
}

TEST_F(StatusTest, SetTimerAcrossMidnight) {
    g_now = stamp(15, 0, 10, 0);
    phone_timer.running = 1;
    // Setting the timer moves its start back from now: 00:10 less 01:30 falls on the day before at
    // 22:40, so the day has to be borrowed as well.
    set_timer_text("01:30:00");
    EXPECT_EQ(phone_timer.start.day, 14);
    EXPECT_EQ(phone_timer.start.minute, 22 * 60 + 40);
    EXPECT_EQ(phone_timer.start.fiftieths, 0);
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"OK"});
    update_status();
    // The field shows only minutes and seconds, so an hour and a half reads as 30:00, while the
    // elapsed text keeps the hour.
    EXPECT_EQ(field_text(kFieldTimer), "A1: 30:00 ");
    EXPECT_STREQ(timer_elapsed_text(), "01:30:00");
}

TEST_F(StatusTest, SetTimerKeepsSubSecondsOfNow) {
    g_now = stamp(15, 12, 0, 20, 50);
    phone_timer.running = 1;
    set_timer_text("00:00:05");
    EXPECT_EQ(phone_timer.start.day, 15);
    EXPECT_EQ(phone_timer.start.minute, 12 * 60);
    // 20.50 seconds less 5 are 15.50, that is 15 * 50 + 25 fiftieths. Dropping the fraction of now
    // would make the timer run half a second ahead of the text entered.
    EXPECT_EQ(phone_timer.start.fiftieths, 15 * 50 + 25);
}

TEST_F(StatusTest, SetTimerOnAStoppedTimerShowsTheTextAndGoContinuesFromIt) {
    run_for(600);
    timer_stop();
    g_now = stamp(15, 14, 0, 0);
    set_timer_text("00:20:00");
    // Setting the time must not start a stopped timer.
    EXPECT_EQ(phone_timer.running, 0);
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "a1: 20:00 ");
    g_now = stamp(15, 15, 0, 0);
    // The hour between setting and going on is not counted: 20:00 plus the 30 seconds after
    // timer_go gives 20:30.
    timer_go();
    g_now = stamp(15, 15, 0, 30);
    update_status();
    EXPECT_EQ(field_text(kFieldTimer), "A1: 20:30 ");
}

struct BadTimerText {
    const char* text;
    const char* reason;
};

TEST_F(StatusTest, SetTimerRejectsWrongFormats) {
    const BadTimerText rows[] = {
        {"1:30:00", "hours must take two places"},
        {"01:60:00", "minutes must be below 60"},
        {"01:30:60", "seconds must be below 60"},
        {"-1:30:00", "hours must not be negative"},
        {"01-30-00", "the separators must be colons"},
        {"01:3", "a short text is rejected without reading past its end"},
        {"01:30:99999999999999999999", "a long run of digits is not taken for a small value"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        // Without this reset the messages of earlier rows would pile up, and the comparison with a
        // single message would fail from the second row on.
        ui_script_reset();
        // A known start of 11:00 shows whether a refused text changed the timer anyway.
        phone_timer.start = stamp(15, 11, 0, 0);
        set_timer_text(r.text);
        EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Format hh:mm:ss"});
        EXPECT_EQ(phone_timer.start.minute, 11 * 60);
    }
    ui_script_reset();
    set_timer_text("");
    EXPECT_TRUE(ui_script_events().empty()) << "an empty text is ignored silently";
    EXPECT_EQ(phone_timer.start.minute, 11 * 60);
}

// ---- Unit warning ----

TEST_F(StatusTest, UnitWarningSoundsOncePerUnitAtItsPercentage) {
    // With units of 60 seconds the warning is due at 54 seconds into each unit, that is at 54 and
    // 114 seconds.
    settings.unit_warn_pct = 90;
    phone_timer.start = stamp(15, 12, 0, 0);
    phone_timer.running = 1;
    std::vector<int> beeped_at;
    // The loop covers 0 to 125 seconds, enough for two warnings; the third would be due at 174.
    // Two updates in each second show that the warning is not repeated while the timer stays past
    // the mark.
    for (int half = 0; half <= 2 * 125; half++) {  // updates every half second
        const int before = tones_1100();
        // A step is half a second: step 109 is 0 minutes, 54 seconds and 50 hundredths.
        g_now = stamp(15, 12, half / 120, half / 2 % 60, half % 2 * 50);
        update_status();
        if (tones_1100() != before) {
            EXPECT_EQ(tones_1100() - before, 3) << "three busy beeps";
            beeped_at.push_back(half / 2);
        }
    }
    EXPECT_EQ(beeped_at, (std::vector<int>{54, 114}));
}

// ---- Other fields and change tracking ----

struct LineRow {
    uint32_t baud;
    int data_bits, parity, stop_bits;
    const char* text;
    const char* reason;
};

TEST_F(StatusTest, LineParameterField) {
    // Five places is the least width of the baud, not a limit: 300 gets two blanks in front, while
    // longer rates widen the text. The row of extreme values sets the size a buffer for this text
    // must have.
    const LineRow rows[] = {
        {9600, 8, 0, 1, " 9600-8N1", "the usual line, baud right-aligned in five places"},
        {300, 7, 2, 2, "  300-7E2", "even parity"},
        {2400, 8, 1, 1, " 2400-8O1", "odd parity"},
        {1200, 8, 3, 1, " 1200-8M1", "mark parity"},
        {1200, 8, 4, 1, " 1200-8S1", "space parity"},
        {115200, 8, 0, 1, "115200-8N1", "a six-digit baud widens the field"},
        {9600, 8, 5, 1, " 9600-8#1", "a parity above 4 shows #"},
        {9600, 8, -1, 1, " 9600-8#1", "a negative parity shows #"},
        {74880, 8, 0, 1, "74880-8N1", "a rate of no button, as it is"},
        {3000000, 8, 0, 1, "3000000-8N1", "a seven-digit rate, whole"},
        {4000000, 8, 2, 2, "4000000-8E2", "the largest standard rate"},
        {UINT32_MAX, INT_MIN, 0, INT_MIN, "4294967295--2147483648N-2147483648",
         "the widest values fit without overflowing the text; the rate is unsigned"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        settings.baud = r.baud;
        settings.data_bits = r.data_bits;
        settings.parity = r.parity;
        settings.stop_bits = r.stop_bits;
        update_status();
        EXPECT_EQ(field_text(kFieldLine), r.text);
    }
}

struct NameRow {
    // The same number goes into both settings. The protocols know 1 to 3 and the emulations 1 to
    // 4, so at 4 only the protocol shows its error text.
    int value;
    const char* protocol;
    const char* emulation;
};

TEST_F(StatusTest, ProtocolAndEmulationFields) {
    const NameRow rows[] = {
        {0, "#ERROR", "#ERR#"},  {1, "XModem", "ANSI"},  {2, "YModem", "VT100"},
        {3, "ZModem", "TTY"},    {4, "#ERROR", "XTERM"}, {5, "#ERROR", "#ERR#"},
        {-1, "#ERROR", "#ERR#"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        settings.protocol = r.value;
        settings.emulation = r.value;
        update_status();
        EXPECT_EQ(field_text(kFieldProtocol), r.protocol);
        EXPECT_EQ(field_text(kFieldEmulation), r.emulation);
    }
}

TEST_F(StatusTest, LogFieldShowsTheNameAndTheOpenState) {
    TempDir dir;
    SETTINGS_SET_TEXT(settings.log_dir, dir.path().c_str());
    set_log_name("NIGHT.LOG");
    // Indexed by log_open: 0, 1 and 2 stand for unchecked, indeterminate and checked.
    const int expect[] = {kCheckUnchecked, kCheckIndeterminate, kCheckChecked};
    for (int open = 0; open <= 2; open++) {
        settings.log_open = open;
        const size_t first = g_calls.size();
        update_status();
        // The check box is the first thing an update sends when its state has changed. This
        // assertion has to come first, because without a new call the index below would lie past
        // the end of the list.
        ASSERT_LT(first, g_calls.size());
        EXPECT_EQ(g_calls[first].field, 0);
        EXPECT_EQ(g_calls[first].state, expect[open]);
    }
    EXPECT_EQ(field_text(kFieldLog), "NIGHT.LOG");
}

TEST_F(StatusTest, UpdateSendsOnlyWhatChanged) {
    run_for(5);
    // Six calls: the check box and five texts. ASSERT is used because the loop below indexes the
    // list.
    ASSERT_EQ(g_calls.size(), 6u);
    const int order[] = {0, kFieldLog, kFieldLine, kFieldProtocol, kFieldEmulation, kFieldTimer};
    for (int i = 0; i < 6; i++) EXPECT_EQ(g_calls[i].field, order[i]);

    g_calls.clear();
    update_status();
    EXPECT_TRUE(g_calls.empty()) << "an unchanged tick touches no field";

    // The baud and one second of time change, so exactly the line field and the timer field may be
    // sent.
    settings.baud = 2400;
    g_now = stamp(15, 12, 0, 6);
    update_status();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].field, kFieldLine);
    EXPECT_EQ(g_calls[1].field, kFieldTimer);

    // A refused text is not remembered, so the next update sends it again.
    g_calls.clear();
    g_refuse_field = kFieldProtocol;
    settings.protocol = 1;
    update_status();
    g_refuse_field = -1;
    update_status();
    // Both calls are for the protocol field: the refused one and its repetition in the next
    // update.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].field, kFieldProtocol);
    EXPECT_EQ(g_calls[1].text, "XModem");

    // A new status line starts with nothing set.
    g_calls.clear();
    // Installing the same sink again counts as a new status line, so all six items are sent
    // although no value has changed.
    status_install_sink(&kRecordingSink);
    update_status();
    EXPECT_EQ(g_calls.size(), 6u);
}

TEST_F(StatusTest, WithoutAStatusLineNothingHappens) {
    status_install_sink(nullptr);
    // At 1 percent of a 60-second unit the warning would be due within the first second, so
    // silence after 30 seconds shows that the update does nothing at all.
    settings.unit_warn_pct = 1;
    run_for(30);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(ui_script_events().empty());
    EXPECT_EQ(phone_timer.now.minute, 0) << "the timer is not advanced";
}

// ---- Frame title ----

std::vector<std::string> g_titles;
bool record_title(const char* text) {
    g_titles.push_back(text);
    return true;
}

TEST(FrameTitle, NamesTheDeviceAndTheStateOfTheLine) {
    // Only data bits and parity of the framing appear in the title. The stop bits come from the
    // state itself, which is why e7 with a 2 behind it reads 7E2.
    const LineFraming n8{8, 0, 0}, e7{7, 2, 0};
    struct Row {
        TitleState state;
        const char* title;
        const char* why;
    };
    // The order of the rows' rules: a lost line wins over a call, and a call over the line
    // parameters. For the number, null means no call and "" a call without a name; for the host's
    // title, null and "" both mean none.
    const Row rows[] = {
        {{"/dev/ttyUSB0", 115200, n8, 1}, "qnt \u2014 /dev/ttyUSB0 115200-8N1", "an open line"},
        {{"/dev/ttyS0", 300, e7, 2},
         "qnt \u2014 /dev/ttyS0 300-7E2",
         "the framing the line runs with, two stop bits"},
        {{"/dev/ttyUSB0", 3000000, n8, 1},
         "qnt \u2014 /dev/ttyUSB0 3000000-8N1",
         "a fast rate as it is"},
        {{"/dev/ttyUSB0", 9600, {8, 7, 0}, 1},
         "qnt \u2014 /dev/ttyUSB0 9600-8#1",
         "a parity out of range, as on the status line"},
        {{"/dev/ttyUSB0", 9600, n8, 1, false, "5550123"},
         "qnt \u2014 /dev/ttyUSB0 \u2014 connected to 5550123",
         "a call that is up names its number"},
        {{"/dev/ttyUSB0", 9600, n8, 1, false, ""},
         "qnt \u2014 /dev/ttyUSB0 \u2014 connected",
         "a call without a name (it came in)"},
        {{"/dev/ttyUSB0", 9600, n8, 1, true, "5550123"},
         "qnt \u2014 /dev/ttyUSB0 \u2014 line lost",
         "a lost line says so before anything else"},
        {{"telnet://bbs.example:23", 9600, n8, 1},
         "qnt \u2014 telnet://bbs.example:23 9600-8N1",
         "a network name as given"},
        {{"", 9600, n8, 1}, "qnt", "no device named"},
        {{"/dev/ttyUSB0", 9600, n8, 1, false, nullptr, "vim main.c"},
         "qnt \u2014 vim main.c \u2014 /dev/ttyUSB0 9600-8N1",
         "the host's title first"},
        {{"/dev/ttyUSB0", 9600, n8, 1, false, nullptr, "a\nb\x1b]c\x7f"},
         "qnt \u2014 ab]c \u2014 /dev/ttyUSB0 9600-8N1",
         "control characters of a host's title cannot break the title's line"},
        {{"/dev/ttyUSB0", 9600, n8, 1, false, nullptr, ""},
         "qnt \u2014 /dev/ttyUSB0 9600-8N1",
         "an empty host title is none"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        char out[512];
        frame_title_text(r.state, out, sizeof out);
        EXPECT_EQ(std::string(out), r.title);
    }
    // Cut to its room, never inside a character: "qnt — " is 6 bytes, the dash 3 of them.
    char small[6];
    // Beside the NUL there is room for five bytes. "qnt " takes four, and the fifth would hold
    // only the first of the dash's three bytes, so the text ends at the blank.
    frame_title_text(rows[0].state, small, sizeof small);
    EXPECT_EQ(std::string(small), "qnt ");
}

// The title as update_status sends it: once per change, from the live line and the calling log.
TEST_F(StatusTest, TitleIsSentOncePerChangeOfTheLine) {
    // Static, so that the address given to status_install_sink still holds in TearDown, which runs
    // after the locals of the test body are gone.
    static const StatusSink sink = {record_text, record_check, record_title};
    status_install_sink(&sink);
    g_titles.clear();
    SETTINGS_SET_TEXT(device_name, "/dev/ttyUSB0");
    settings.baud = 115200;
    update_status();
    update_status();
    ASSERT_EQ(g_titles, std::vector<std::string>{"qnt \u2014 /dev/ttyUSB0 115200-8N1"})
        << "an unchanged tick sends no title";

    settings.baud = 57600;
    update_status();
    // A call comes in on a line with carrier detection: the calling log's name of it.
    settings.valid_cd = 1;
    SETTINGS_SET_TEXT(last_number, "5550123");
    // The carrier is reported as down before it is reported as up, so that the call arrives as a
    // change.
    carrier_changed(0);
    carrier_changed(1);
    update_status();
    carrier_changed(0);
    update_status();
    // A host's title in the mode that keeps one; the other modes show none.
    term_puts("\x1b]2;vim main.c\x07", -1);
    // The emulation is still 2 from SetUp, so this update must add no title to the list.
    update_status();
    settings.emulation = kEmulationXterm;
    // The same sequence is sent once more after the switch of emulation; this time the title must
    // appear.
    term_puts("\x1b]2;vim main.c\x07", -1);
    update_status();
    // Seven updates give five titles: the second update and the one after the first host title
    // change nothing. When the carrier drops, the plain title comes back and is sent again.
    EXPECT_EQ(g_titles,
              (std::vector<std::string>{"qnt \u2014 /dev/ttyUSB0 115200-8N1",
                                        "qnt \u2014 /dev/ttyUSB0 57600-8N1",
                                        "qnt \u2014 /dev/ttyUSB0 \u2014 connected to 5550123",
                                        "qnt \u2014 /dev/ttyUSB0 57600-8N1",
                                        "qnt \u2014 vim main.c \u2014 /dev/ttyUSB0 57600-8N1"}));
}

// ---- Geometry ----

TEST(ToolbarLayout, ButtonsAreHiddenPastTheWidth) {
    ToolbarButton b[kToolbarButtons];
    toolbar_layout(640, b);
    const int ids[kToolbarButtons] = {8140, 8141, 8149, 8092, 8018, 8022, 8131, 8132, 8133,
                                      8074, 8077, 8044, 8047, 8036, 8038, 8039, 8013};
    // Buttons within a group are 30 pixels apart and groups begin 45 after the last button before
    // them, as from 70 to 115.
    const int xs[kToolbarButtons] = {10,  40,  70,  115, 145, 175, 220, 250, 280,
                                     325, 355, 400, 430, 475, 505, 535, 580};
    for (int i = 0; i < kToolbarButtons; i++) {
        EXPECT_EQ(b[i].id, ids[i]);
        EXPECT_EQ(b[i].x, xs[i]);
        EXPECT_EQ(b[i].y, 3);
        EXPECT_TRUE(b[i].visible) << ids[i];
    }

    struct WidthRow {
        int width;
        int visible;  // leading buttons that stay visible
        const char* reason;
    };
    // The border is drawn at width - 1, and a button must end at least two pixels before it. The
    // last button runs from 580 to 603: with a width of 606 the border is at 605 and it fits, with
    // 605 the border is at 604 and it goes.
    const WidthRow rows[] = {
        {606, 17, "the last button ends at 603, one pixel clear of the border at 605"},
        {605, 16, "the last button would touch the border line at 604"},
        {604, 16, "a button over the border is hidden"},
        {561, 16, "Go Timer ends at 558, clear of the border at 560"},
        {560, 15, "80 cells of 7 pixels: Go Timer would touch the border at 559"},
        {501, 14, "Reset Timer ends at 498, clear of the border at 500"},
        {500, 13, "Reset Timer would touch the border at 499"},
        {30, 0, "nothing fits a very narrow bar"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        // The same array is used again, so a button that no longer fits must have its flag
        // cleared, not merely left unset.
        toolbar_layout(r.width, b);
        for (int i = 0; i < kToolbarButtons; i++) EXPECT_EQ(b[i].visible, i < r.visible) << i;
    }
}

TEST(StatusFieldVisibility, RightEdgeMustLieLeftOfTheWidth) {
    struct Row {
        StatusFieldRect field;
        int width;
        bool visible;
        const char* reason;
    };
    // The right edge must be less than the width: 540 + 100 is 640 and does not fit into 640. For
    // the log field only the check box counts, so it stays at 620 even though its full 150 pixels
    // would reach 770.
    const Row rows[] = {
        {{kFieldLine, 500, 100}, 640, true, "ends at 600"},
        {{kFieldLine, 540, 100}, 640, false, "ends exactly at the width"},
        {{kFieldTimer, 600, 100}, 640, false, "passes the width"},
        {{kFieldLog, 620, 150}, 640, true, "the log field needs only its check box"},
        {{kFieldLog, 628, 150}, 640, false, "the check box itself must fit"},
        {{kFieldLog, 620, 8}, 640, true, "a log field narrower than the box"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        EXPECT_EQ(status_field_visible(r.field, r.width), r.visible);
    }
}

TEST(BorderLines, RaisedAndSunken) {
    BorderLine l[4];
    border_lines(100, 30, 0, l);
    // Coordinates are inclusive, so a box of 100 by 30 ends at 99 and 29. The lines run down the
    // left side, along the bottom, up the right side and back along the top; the last one ends at
    // x = 1 and so leaves the corner in the colour of the first.
    const BorderLine raised[4] = {{kBorderWhite, 0, 0, 0, 29},
                                  {kBorderWhite, 0, 29, 99, 29},
                                  {kBorderDarkGrey, 99, 29, 99, 0},
                                  {kBorderDarkGrey, 99, 0, 1, 0}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l[i].colour, raised[i].colour);
        EXPECT_EQ(l[i].x1, raised[i].x1);
        EXPECT_EQ(l[i].y1, raised[i].y1);
        EXPECT_EQ(l[i].x2, raised[i].x2);
        EXPECT_EQ(l[i].y2, raised[i].y2);
    }
    // A nonzero state, here -1, swaps the two colours; the end of the last line stays at x = 1.
    border_lines(100, 30, -1, l);
    EXPECT_EQ(l[0].colour, kBorderDarkGrey);
    EXPECT_EQ(l[1].colour, kBorderDarkGrey);
    EXPECT_EQ(l[2].colour, kBorderWhite);
    EXPECT_EQ(l[3].colour, kBorderWhite);
    EXPECT_EQ(l[3].x2, 1);
}

}  // namespace
