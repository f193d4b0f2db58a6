// Tests of connect and disconnect handling through the tick on the loopback device's DCD: the
// connection timer, the log headings, the calling-log file and its line, the program end, and
// the zone choice by day and night.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "script/script.h"
#include "serial/dial.h"
#include "serial/serial.h"
#include "settings/phonebook.h"
#include "settings/settings.h"
#include "shell/calllog.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopdev.h"
#include "tests/support/tempdir.h"

namespace {

constexpr uint8_t kDcd = 0x80;

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The wall clock and the timer's time stamps, moved together.
TimeStamp g_stamp;
TimeStamp stamp_now() {
    return g_stamp;
}
void set_time(int day, int hour, int minute, int second) {
    clock_pin(local_time(1993, 12, day, hour, minute, second));
    g_stamp = TimeStamp{day, hour * 60 + minute, second * 50};
}

int mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

const StatusSink kStatusLine = {[](int, const char*) { return true; }, [](int) { return true; }};

class CallLog : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        loopdev_install();
        SETTINGS_SET_TEXT(device_name, "loop:a");
        ASSERT_EQ(serial_open(), 0);
        settings.valid_cd = 1;
        settings.log_headings = 1;
        SETTINGS_SET_TEXT(settings.call_log_file, "CALLING.LOG");
        capture_resize();
        status_install_sink(&kStatusLine);
        status_set_clock(stamp_now);
        calllog_install();
        set_time(21, 14, 5, 9);
        tick();  // no carrier yet
    }
    void TearDown() override {
        status_set_clock(nullptr);
        core_reset();
    }
    static void tick() { do_command(8012); }
    static void carrier(bool on) {
        loopdev_set_modem_input(on ? kDcd : 0);
        tick();
    }
    TempDir dir;
};

const char kConnect[] =
    "\r\n***\r\n*** CONNECT TO 012345678901234\r\n*** date 21.12.1993\r\n*** time 14:05:09\r\n"
    "***\r\n";
const char kDisconnect[] = "\r\n***\r\n*** DISCONNECT\r\n*** time 15:10:16\r\n***\r\n";

TEST_F(CallLog, ACallIsTimedHeadedAndLoggedOnceItEnds) {
    std::strcpy(last_number, "0123456789012345678901");  // 22 digits
    carrier(true);
    EXPECT_EQ(1, phone_timer.running);
    EXPECT_EQ(std::string(kConnect), std::string(capture_text()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("CALLING.LOG"))) << "nothing before the end";
    tick();
    EXPECT_EQ(std::string(kConnect), std::string(capture_text())) << "no news, no heading";

    set_time(21, 15, 10, 16);  // 1 h 5 min 7 s later
    carrier(false);
    EXPECT_EQ(0, phone_timer.running);
    EXPECT_STREQ("01:05:07", timer_elapsed_text());
    // The name in 18 columns, the elapsed time and the cost in 10 each: eleven begun units of
    // 360 s at 23 hundredths (the factory rate, zone a by day).
    const std::string line =
        "21.12.1993 14:05:09  "
        "012345678901234   "
        "   01:05:07"
        "       2.53\n";
    EXPECT_EQ(line, read_file(dir.file("CALLING.LOG")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("CALLING.LOG").c_str(), &st));
    EXPECT_EQ(0600, static_cast<int>(st.st_mode & 0777));
    EXPECT_EQ(std::string(kConnect) + kDisconnect, std::string(capture_text()));
    EXPECT_STREQ("", last_number);

    // The next call appends its line; with no number dialed its name is "???".
    carrier(true);
    carrier(false);
    const std::string all = read_file(dir.file("CALLING.LOG"));
    ASSERT_EQ(line.size() * 2, all.size());
    EXPECT_EQ(line, all.substr(0, line.size()));
    EXPECT_EQ("???" + std::string(15, ' '), all.substr(line.size() + 21, 18));
}

TEST_F(CallLog, ANumberDialedBeforeTheDropIsSeenDoesNotRenameTheCallThatEnds) {
    std::strcpy(last_number, "601");
    carrier(true);
    // A queue script dials on the modem's "NO CARRIER", a tick before the carrier is seen gone.
    std::strcpy(last_number, "602");
    carrier(false);
    EXPECT_NE(std::string::npos, read_file(dir.file("CALLING.LOG")).find("  601    "))
        << read_file(dir.file("CALLING.LOG"));
    // The number dialed belongs to the call that comes next.
    EXPECT_STREQ("602", last_number);
    carrier(true);
    carrier(false);
    EXPECT_NE(std::string::npos, read_file(dir.file("CALLING.LOG")).find("  602    "))
        << read_file(dir.file("CALLING.LOG"));
    EXPECT_STREQ("", last_number);
}

TEST_F(CallLog, WithoutValidCdCarrierChangesDoNothing) {
    settings.valid_cd = 0;
    carrier(true);
    carrier(false);
    EXPECT_EQ(0, phone_timer.running);
    EXPECT_EQ("", std::string(capture_text()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("CALLING.LOG")));
}

TEST_F(CallLog, NoCarrierAtStartIsNoCallThatEnded) {
    // SetUp's tick saw no carrier first: nothing was logged for it, and more ticks add nothing.
    tick();
    calllog_at_exit();
    EXPECT_FALSE(std::filesystem::exists(dir.file("CALLING.LOG")));
    EXPECT_EQ("", std::string(capture_text()));
}

TEST_F(CallLog, ACallStillUpIsLoggedAtProgramEnd) {
    std::strcpy(last_number, "555");
    carrier(true);
    calllog_at_exit();
    EXPECT_NE(std::string::npos, read_file(dir.file("CALLING.LOG")).find("  555    "));
    EXPECT_NE(std::string::npos, std::string(capture_text()).find("*** DISCONNECT"));
}

TEST_F(CallLog, AnUnwritableCallingLogIsReportedAndTheHeadingsStillWritten) {
    const std::string path = dir.file("CALLING.LOG");
    for (const bool full : {false, true}) {
        ui_script_reset();
        std::filesystem::remove_all(path);
        if (full)  // a full disk: the file opens, the line does not go in
            SETTINGS_SET_TEXT(settings.call_log_file, "/dev/full");
        else  // a name that cannot be opened as a file
            std::filesystem::create_directory(path);
        carrier(true);
        carrier(false);
        EXPECT_EQ(std::vector<std::string>{"Can't open calling log"}, ui_script_texts("info"))
            << (full ? "full disk" : "no file");
        EXPECT_NE(std::string::npos, std::string(capture_text()).find("*** DISCONNECT"));
    }

    SETTINGS_SET_TEXT(settings.call_log_file, "CALLING.LOG");

    // An empty name writes no file and asks nothing.
    ui_script_reset();
    settings.call_log_file[0] = '\0';
    carrier(true);
    carrier(false);
    EXPECT_TRUE(ui_script_texts("info").empty());
}

// The files that may hold log-in data or the numbers called: each is written for the user only,
// also when a looser file was there before, and never through a symbolic link at its name.
TEST_F(CallLog, PrivateFilesAreUserOnlyAndNeverWrittenThroughALink) {
    struct Writer {
        const char* name;    // the name the program opens
        const char* result;  // the file the user keeps afterwards
        bool (*write)();     // true when the program wrote it
    };
    const Writer writers[] = {
        {"DIALQUE", "DIALQUE",
         [] {
             phonebook_clear();
             std::strcpy(phone_entries[0].name, "A");
             std::strcpy(phone_entries[1].name, "B");
             const int both[] = {0, 1};
             return write_dial_queue(both, 2) == 2;
         }},
        {"PHONEBK.tmp", "PHONEBK",
         [] {
             phonebook_clear();
             std::strcpy(phone_entries[0].name, "A");
             return save_phonebook() == 0;
         }},
        {"CALLING.LOG", "CALLING.LOG",
         [] {
             ui_script_reset();
             carrier(true);
             carrier(false);
             return ui_script_texts("info").empty();
         }},
    };
    struct Before {
        const char* why;
        int link;  // 0: a file of mode 0644; 1: a link to such a file; 2: a link to nothing
    };
    const Before befores[] = {
        {"a file left readable by others", 0},
        {"a link to another file, which must stay as it is", 1},
        {"a link to a missing file, which must not be created", 2},
    };
    for (const Writer& w : writers) {
        for (const Before& b : befores) {
            SCOPED_TRACE(std::string(w.name) + ": " + b.why);
            for (const char* n : {w.name, w.result, "target"}) std::filesystem::remove(dir.file(n));
            if (b.link == 0) {
                write_file(dir.file(w.name), "stale");
                chmod(dir.file(w.name).c_str(), 0644);
            } else {
                if (b.link == 1) {
                    write_file(dir.file("target"), "kept");
                    chmod(dir.file("target").c_str(), 0644);
                }
                std::filesystem::create_symlink(dir.file("target"), dir.file(w.name));
            }
            const bool written = w.write();
            if (b.link == 0) {
                EXPECT_TRUE(written);
                EXPECT_EQ(0600, mode_of(dir.file(w.result)));
            } else {
                EXPECT_FALSE(written) << "refused, and said so";
                if (b.link == 1) {
                    EXPECT_EQ("kept", read_file(dir.file("target")));
                    EXPECT_EQ(0644, mode_of(dir.file("target")));
                } else {
                    EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
                }
            }
        }
    }
    phonebook_clear();
}

TEST_F(CallLog, TopOnCarrierRaisesTheMainWindow) {
    settings.top_on_carrier = 1;
    carrier(true);
    EXPECT_EQ(1u, ui_script_texts("raise").size());
    carrier(false);
    settings.top_on_carrier = 0;
    carrier(true);
    EXPECT_EQ(1u, ui_script_texts("raise").size());
}

TEST(CallLogLine, TheNameStaysOneShortField) {
    struct Row {
        const char* name;
        const char* field;  // the 18 characters of the name's column
        const char* reason;
    };
    const Row rows[] = {
        {"0123456789012345678901", "012345678901234   ", "a 22-digit number keeps 15"},
        {"", "???               ", "no number dialed"},
        {"12\r\n34", "12??34            ", "line ends would split the calling log"},
        {"\x1B[2J", "?[2J              ", "other control characters alike"},
    };
    for (const Row& r : rows) {
        char line[128];
        calllog_format(line, sizeof line, 1, 2, 2026, 9 * 60 + 3, 4, r.name, "00:00:10", "  0.12");
        EXPECT_EQ(std::string("01.02.2026 09:03:04  ") + r.field + "   00:00:10       0.12\n", line)
            << r.reason;
    }
}

TEST(SelectZone, DayIsWeekdaysFromEightToSixInTheEvening) {
    struct Row {
        int day;  // of December 1993: the 4th is a Saturday, the 10th a Friday, the 13th a Monday
        int hour, minute, second;
        int c;
        int rate;
        const char* reason;
    };
    const Row rows[] = {
        {4, 12, 0, 0, 'b', 3, "Saturday noon is night"},
        {10, 17, 59, 59, 'a', 0, "Friday 17:59:59 is still day"},
        {10, 18, 0, 0, 'a', 1, "Friday 18:00:00 is night"},
        {13, 7, 59, 59, 'c', 5, "before eight is night"},
        {13, 8, 0, 0, 'D', 6, "upper case letters count alike"},
        {13, 9, 0, 0, 2, 4, "a zone number"},
        {13, 9, 0, 0, 'e', 8, "a letter past d gives a rate the display reduces"},
    };
    for (const Row& r : rows) {
        core_reset();
        clock_pin(local_time(1993, 12, r.day, r.hour, r.minute, r.second));
        local_clock_refresh();
        EXPECT_EQ(r.rate, select_zone(r.c)) << r.reason;
        EXPECT_EQ(r.rate, settings.unit_zone) << r.reason;
    }
    core_reset();
}

TEST(SelectZone, IsTheScriptsZoneServiceOnceInstalled) {
    core_reset();
    calllog_install();
    EXPECT_EQ(select_zone, script_services().select_zone);
    core_reset();
}

}  // namespace
