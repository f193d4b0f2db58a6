// Tests of the capture buffer and the log file on real files in a temporary directory: byte
// rules, trimming, resizing, load/save/print/edit, dated names, opening rules and headings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "platform/worker.h"
#include "screen/capture.h"
#include "settings/profile_settings.h"
#include "settings/settings.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/file_limit.h"
#include "tests/support/tempdir.h"

namespace {

// 131072 bytes, the capacity the fixture's buffer starts with. Overflow tests count from it: a
// quarter is 32768 bytes, three quarters are 98304.
constexpr size_t k128K = 128 * 1024;

// Takes the date as people write it; std::tm counts years from 1900 and months from 0, so 1993 and
// 12 become 93 and 11.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether summer time applies. The 0 left by the
    // initialiser would shift a summer date by an hour in zones that have it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Passes the length explicitly, so a NUL inside the string reaches capture_append like other
// bytes.
void append(const std::string& s) {
    capture_append(s.data(), static_cast<int>(s.size()));
}

// Counts exact matches; the comparison adds 0 or 1. Tests use it to show that a message came once
// per event, which a plain search could not tell.
int count(const std::vector<std::string>& texts, const std::string& text) {
    int n = 0;
    for (const auto& t : texts) n += t == text;
    return n;
}

// Sets an environment variable for one test and puts the old value back.
class EnvGuard {
   public:
    // The name is kept as a pointer, so it must outlive the guard; the tests pass literals. The
    // value is copied by setenv.
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive a change of the variable.
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        setenv(name, value.c_str(), 1);
    }
    // Restoring in the destructor also covers a test that leaves early through an ASSERT. A
    // variable that was unset before is removed, not left as an empty string.
    ~EnvGuard() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

   private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The execute permission is what lets the script be started as a program. The body goes in
// unchanged, so callers quote paths themselves.
void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
}

// Gives a test a fresh core, a LOG directory and an allocated buffer. Relative names resolve
// inside dir: SaveAndPrint writes to dir.file("printed") and reads it back as "printed".
class CaptureTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // The reset comes before capture_resize, so that the buffer is sized from fresh settings
        // and not from those the preceding test left.
        core_reset();
        mkdir("LOG", 0755);
        capture_resize();
    }
    // Runs while dir still exists, since members are destroyed after TearDown.
    void TearDown() override { core_reset(); }
    std::vector<WorkerMessage> requests() { return browse_recorder_messages(); }
    TempDir dir;
};

TEST_F(CaptureTest, ByteRulesForBufferAndLog) {
    // One input has two expected results: the buffer gets the edited text, while the log must hold
    // the input byte for byte. The input is a std::string so that the row with a NUL keeps its
    // length of 3.
    struct Row {
        std::string in;
        std::string buffer;
        const char* reason;
    };
    const Row rows[] = {
        {"abc\b", "ab", "a BS removes the third letter"},
        {"ab\r\n\b", "ab\r\n", "a BS right after a line end removes nothing"},
        {"ab\fc\b\b", "ab\f", "FF ends a line like CR and LF"},
        {"a\x07"
         "b\x01\x1f\x7f",
         "ab\x7f", "controls below 0x20 are dropped, DEL is not"},
        {"a\tb\x1b[1m", "a\tb\x1b[1m", "HT and ESC are stored"},
        {"x\t\b\b", "x", "HT is not counted: the second BS finds nothing to remove"},
        {std::string("a\0b", 3), "ab", "NUL is a control character"},
    };
    // Replacing instead of appending makes the file hold one row's bytes at a time.
    settings.log_append = 0;
    for (const Row& r : rows) {
        capture_clear();
        // The log is closed before the name is set again: naming the file that is already open
        // leaves it open, and the bytes of earlier rows would stay in it.
        log_file(false);
        set_log_name("T.LOG");
        log_file(true);
        ASSERT_TRUE(log_is_open());
        append(r.in);
        EXPECT_EQ(std::string(capture_text()), r.buffer) << r.reason;
        EXPECT_EQ(read_file("LOG/T.LOG"), r.in) << r.reason << " (log file)";
    }
}

TEST_F(CaptureTest, FullBufferDropsTheOldestQuarterOncePerOverflow) {
    std::string old;
    // The repeating alphabet shows where the kept text begins. Byte 32768 is 'i', as 32768 % 26 is
    // 8, so a cut at a slightly different place gives other letters.
    for (size_t i = 0; i < k128K; i++) old += static_cast<char>('a' + i % 26);
    append(old);
    // Filling the buffer to the last byte is not yet an overflow; the trim waits for a byte that
    // does not fit.
    EXPECT_EQ(capture_used(), k128K);
    EXPECT_EQ(count(ui_script_texts("info"), "Capture full, 25% deleted"), 0);

    append("NEW");
    EXPECT_EQ(std::string(capture_text()), old.substr(k128K / 4) + "NEW");
    EXPECT_EQ(count(ui_script_texts("info"), "Capture full, 25% deleted"), 1);

    // After the trim 98304 + 3 bytes are held, so 32765 more reach 131072 without a second
    // message.
    append(std::string(k128K / 4 - 3, '.'));  // exactly full again
    EXPECT_EQ(count(ui_script_texts("info"), "Capture full, 25% deleted"), 1);
    append("!");
    EXPECT_EQ(count(ui_script_texts("info"), "Capture full, 25% deleted"), 2);
    // The single byte causes a second trim: 131072 - 32768 + 1 = 98305.
    EXPECT_EQ(capture_used(), k128K * 3 / 4 + 1);

    // One long append overflows several times and keeps its own tail.
    std::string big;
    // 307200 bytes are more than twice the capacity, so one call has to trim repeatedly.
    for (size_t i = 0; i < 300 * 1024; i++) big += static_cast<char>('A' + i % 23);
    append(big);
    const std::string text(capture_text());
    // The exact length left is not fixed here, just its upper bound; the next check then requires
    // the held text to be the unbroken end of the input.
    ASSERT_LE(text.size(), k128K);
    EXPECT_EQ(text, big.substr(big.size() - text.size()));
}

TEST_F(CaptureTest, ResizeKeepsTextThatFitsAndEmptiesOtherwise) {
    // 40000 bytes lie between 32 K (32768) and 64 K (65536), so the same text survives the resize
    // to 64 and not the one to 32.
    append(std::string(40000, 'x'));
    settings.capture_kb = 256;
    capture_resize();
    EXPECT_EQ(capture.capacity, 256u * 1024);
    EXPECT_EQ(std::string(capture_text()), std::string(40000, 'x'));

    settings.capture_kb = 64;
    capture_resize();
    EXPECT_EQ(capture_used(), 40000u);

    settings.capture_kb = 32;  // below the text held
    capture_resize();
    EXPECT_EQ(capture.capacity, 32u * 1024);
    EXPECT_EQ(capture_used(), 0u);
    // Discarding the text on a resize shows no message.
    EXPECT_TRUE(ui_script_events().empty());
}

TEST_F(CaptureTest, CaptureSizeIsAtLeastTwoK) {
    for (int kb : {0, 1, -5}) {
        settings.capture_kb = kb;
        capture_resize();
        // The raised value is written back to the setting, so setting and real capacity agree.
        EXPECT_EQ(settings.capture_kb, 2) << kb;
        EXPECT_EQ(capture.capacity, 2048u) << kb;
    }
    // Capturing into the smallest buffer keeps trimming instead of stalling.
    std::string text;
    for (int i = 0; i < 5000; i++) text += static_cast<char>('a' + i % 26);
    append(text);
    const std::string held(capture_text());
    // Needed because an empty buffer would also pass the comparison of tails below.
    ASSERT_GT(held.size(), 0u);
    EXPECT_EQ(held, text.substr(text.size() - held.size()));
}

// The largest request limited_alloc grants. It starts at 0, so a test sets it before a resize that
// should succeed.
size_t g_alloc_limit = 0;
void* limited_alloc(size_t n) {
    return n <= g_alloc_limit ? std::malloc(n) : nullptr;
}
int g_exit_code = 0;
// Unlike a real exit this returns, so capture_resize carries on to its end and the test can read
// the code.
void record_exit(int code) {
    g_exit_code = code;
}

// The hooks go in after SetUp has made the 128 K buffer, so the limits apply to the resizes below
// and not to that first allocation.
TEST_F(CaptureTest, ResizeWhenMemoryIsShort) {
    capture_set_alloc_hook(limited_alloc);
    capture_set_exit_hook(record_exit);

    // Text held and the bigger buffer refused: the old one stays.
    append("keep me");
    g_alloc_limit = k128K;
    settings.capture_kb = 512;
    capture_resize();
    EXPECT_EQ(std::string(capture_text()), "keep me");
    EXPECT_EQ(capture.capacity, k128K);
    // The setting falls back to the size really in use, 131072 / 1024 = 128, instead of keeping
    // the refused 512.
    EXPECT_EQ(settings.capture_kb, 128);
    EXPECT_EQ(ui_script_texts("info"),
              std::vector<std::string>{"Capture not empty, size unchanged"});

    // Empty: halves until it fits.
    capture_clear();
    ui_script_reset();
    // From 256 K the tries are 262144, 131072 and 65536, all above 40000, then 32768, which is
    // granted.
    g_alloc_limit = 40000;
    settings.capture_kb = 256;
    capture_resize();
    EXPECT_EQ(capture.capacity, 32768u);
    EXPECT_EQ(settings.capture_kb, 32);
    EXPECT_EQ(ui_script_texts("info"),
              std::vector<std::string>{"Not enough memory, resizing capture"});

    // Nothing of 2 K or more: the program ends with 99.
    ui_script_reset();
    // One byte under the minimum: 64 K is halved down to 2048, which is still refused, and no
    // smaller size is accepted.
    g_alloc_limit = 2047;
    settings.capture_kb = 64;
    capture_resize();
    EXPECT_EQ(ui_script_texts("box"), std::vector<std::string>{"Not enough memory (6)"});
    EXPECT_EQ(g_exit_code, 99);
}

TEST_F(CaptureTest, NotificationsToTheBrowseWorker) {
    browse_recorder_install();
    worker_request(kWorkerStart, 0, 0);
    // A query answers nonzero while the browse worker runs; the same query after capture_clear
    // must give 0.
    ASSERT_NE(worker_request(kWorkerQuery, 0, 0), 0);

    append("line\r\n");  // browse window not open: no line notification
    capture_set_browse_open(true);
    append("abc");  // open, but no line ended
    append("x\r");
    // The fill holds no line end and does not overflow, so it sends nothing; it only prepares the
    // overflow by the next byte.
    append(std::string(k128K - capture_used(), 'z'));  // exactly full
    append("q");                                       // overflow
    settings.capture_kb = 16;                          // below the text: emptied
    capture_resize();
    capture_clear();  // stops the browse worker first
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
    EXPECT_EQ(capture_used(), 0u);

    const auto got = requests();
    struct Want {
        int code, parameter;
    };
    // In order: the CR that ended a line with the window open, the overflow with its 32768 dropped
    // bytes, the resize that emptied the buffer with 0, and the stop sent by capture_clear.
    const Want want[] = {{17, 0}, {20, int(k128K / 4)}, {20, 0}, {16, 0}};
    // Must be an ASSERT: with more messages than expected, the loop would read past the end of
    // want.
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].message, kWorkerRequestMessage) << i;
        EXPECT_EQ(got[i].param1, want[i].code) << i;
        EXPECT_EQ(got[i].param2, want[i].parameter) << i;
    }
}

// Expansion goes from left to right, with && consumed as a pair first: "&&D" gives "&D", not an
// ampersand followed by the day.
TEST_F(CaptureTest, LogNameExpansion) {
    struct Row {
        const char* pattern;
        const char* name;
        const char* reason;
    };
    const Row rows[] = {
        {"&Y&M&D.LOG", "931221.LOG", "year - 1900, month, day"},
        {"&y&m&d.log", "931221.log", "codes in either case"},
        {"Q_&m_&d.LOG", "Q_12_21.LOG", "the default pattern"},
        {"&H&I", "1405", "hour and minute"},
        {"a&&b", "a&b", "&& is one &"},
        {"&&D", "&D", "&& is taken before the letter"},
        {"&x&1.LOG", "&x&1.LOG", "another character stays with its &"},
        {"END&", "END&", "a trailing & is copied"},
        {"", "", "an empty pattern"},
    };
    clock_pin(local_time(1993, 12, 21, 14, 5, 9));
    for (const Row& r : rows) EXPECT_EQ(log_expand_name(r.pattern), r.name) << r.reason;

    // 2026 - 1900 is 126, so the year takes three digits, and the result is 126, 03, 04, 07 and 08
    // joined.
    clock_pin(local_time(2026, 3, 4, 7, 8, 0));
    EXPECT_EQ(log_expand_name("&Y&M&D&H&I"), "12603040708");  // three-digit year from 2000
}

TEST_F(CaptureTest, SetLogNameOpensInTheLogDirectory) {
    settings.log_append = 0;
    // Setting a name opens the log by itself; no log_file(true) is needed.
    set_log_name("first.txt");
    EXPECT_TRUE(log_is_open());
    append("one ");
    set_log_name("first.txt");  // same name: the open file is kept, not replaced
    append("two");
    EXPECT_EQ(read_file("LOG/first.txt"), "one two");

    clock_pin(local_time(1993, 12, 21, 0, 0, 0));
    set_log_name("&Y&M&D.LOG");
    append("three");
    // The current name stays the unexpanded pattern, while the file on disk carries the expanded
    // date.
    EXPECT_EQ(std::string(log_current_name()), "&Y&M&D.LOG");
    EXPECT_EQ(read_file("LOG/931221.LOG"), "three");
    EXPECT_EQ(read_file("LOG/first.txt"), "one two");
    EXPECT_FALSE(std::filesystem::exists("first.txt"));
    EXPECT_TRUE(ui_script_events().empty());
}

TEST_F(CaptureTest, LogAppendsOrReplaces) {
    write_file("LOG/A.LOG", "old ");
    settings.log_append = 1;
    set_log_name("A.LOG");
    append("new");
    log_file(false);
    EXPECT_EQ(read_file("LOG/A.LOG"), "old new");

    // The choice between appending and replacing takes effect at an opening, so it is changed
    // while the log is closed.
    settings.log_append = 0;
    log_file(true);
    append("fresh");
    log_file(false);
    EXPECT_EQ(read_file("LOG/A.LOG"), "fresh");
}

// A poll event holds the log so that its chunks go out in one write; closing or renaming the
// log, or a long hold, puts every byte appended so far into the file, in order.
TEST_F(CaptureTest, AHeldLogReachesTheFileWholeAndInOrder) {
    settings.log_append = 0;
    set_log_name("H.LOG");
    // Holds nest: two are taken here, and the first release leaves the outer one in force.
    capture_log_hold();
    capture_log_hold();
    append("one ");
    capture_log_release();
    append("two ");
    capture_log_release();  // the outer hold ends: everything is in the file
    EXPECT_EQ(read_file("LOG/H.LOG"), "one two ");

    capture_log_hold();
    append("three ");
    // 102400 bytes exceed the 64 K the next check asks for, so part of the text must reach the
    // file before the release.
    const std::string big(100 * 1024, 'b');
    append(big);
    EXPECT_GE(read_file("LOG/H.LOG").size(), 64u * 1024) << "a long hold writes as it goes";
    append("four");
    set_log_name("OTHER.LOG");  // closes the file under the old name
    // Bytes still held at the rename belong to the old file and are written there before it
    // closes.
    EXPECT_EQ(read_file("LOG/H.LOG"), "one two three " + big + "four");
    append("five");
    // The hold outlives the rename, so this release comes before OTHER.LOG is read.
    capture_log_release();
    EXPECT_EQ(read_file("LOG/OTHER.LOG"), "five");
}

// Time stamps in the log: the local time of a line's first byte, to the millisecond, once before
// every line however the line arrives, also under a poll event's hold; a line ends with LF, or
// with a CR that something other than CR or LF follows; the buffer keeps the bytes as received.
TEST_F(CaptureTest, LogTimeStampsBeginEveryLineOnce) {
    // Seconds become milliseconds, plus 123, which gives the .123 of S0. Pieces arriving one and
    // two milliseconds later carry S1 and S2.
    const int64_t t0 = static_cast<int64_t>(local_time(2027, 1, 4, 10, 39, 26)) * 1000 + 123;
    const std::string S0 = "2027-01-04 10:39:26.123 ", S1 = "2027-01-04 10:39:26.124 ",
                      S2 = "2027-01-04 10:39:26.125 ";
    // Longer than the 64 K a hold gathers, so under a hold the line is written in parts; the later
    // parts must not get a stamp of their own.
    const std::string long_line(100000, 'z');
    struct Row {
        std::vector<std::string> pieces;  // piece i arrives at t0 + i ms
        std::string log;
        const char* why;
    };
    const Row rows[] = {
        {{"hello\r\n"}, S0 + "hello\r\n", "one line in one piece"},
        {{"hel", "lo wor", "ld\r\n"},
         S0 + "hello world\r\n",
         "a line over three reads: one stamp, the time of its first byte"},
        {{"a\r\nb\r\n"}, S0 + "a\r\n" + S0 + "b\r\n", "two lines in one read"},
        {{"a\r", "\nb\n"},
         S0 + "a\r\n" + S1 + "b\n",
         "CR at the end of a read and its LF in the next: one line end"},
        {{"50%\r", "60%\r", "done\r\n"},
         S0 + "50%\r" + S1 + "60%\r" + S2 + "done\r\n",
         "a CR alone returns over the line: the next text is a new line"},
        {{"x\r\r\n", "y"}, S0 + "x\r\r\n" + S1 + "y", "CR CR LF ends one line"},
        {{"a\n\nb\n"}, S0 + "a\n" + S0 + "\n" + S0 + "b\n", "LF alone; an empty line too"},
        {{"\r\n", "\r\n"}, S0 + "\r\n" + S1 + "\r\n", "empty lines of CR LF"},
        {{"ab", long_line, "\n"},
         S0 + "ab" + long_line + "\n",
         "a long line without an end is never split"},
        {{"\fpage\n"}, S0 + "\fpage\n", "FF is no line end of the log"},
    };
    settings.log_append = 0;
    profile_settings.log_times = 1;
    // The rows run with and without a hold and must give the same file, so holding may change when
    // bytes are written but not where stamps go.
    for (const bool held : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.why);
            capture_clear();
            // Closing and reopening between rows ends the previous line. Without it, the row
            // ending in "y" with no line end would leave the next row in the middle of a line.
            log_file(false);
            set_log_name("TS.LOG");
            log_file(true);
            ASSERT_TRUE(log_is_open());
            if (held) capture_log_hold();
            std::string received;
            for (size_t i = 0; i < r.pieces.size(); i++) {
                // The clock is set before the piece is appended, since the stamp takes the time at
                // which the bytes arrive.
                clock_pin_ms(t0 + static_cast<int64_t>(i));
                append(r.pieces[i]);
                received += r.pieces[i];
            }
            if (held) capture_log_release();
            EXPECT_EQ(read_file("LOG/TS.LOG"), r.log) << (held ? "held" : "direct");
            if (received.size() < 1000) {
                EXPECT_EQ(std::string(capture_text()), received) << "the buffer is as received";
            }
        }
    }

    // Switched on in the middle of a line, the stamps begin with the next line; off, none.
    log_file(false);
    log_file(true);
    clock_pin_ms(t0);
    // Traced: "abc" starts a line unstamped, and "def" continues it after the switch, so it gets
    // none either. "ghi" starts a new line and gets S0; "jkl" starts one with stamps off again.
    profile_settings.log_times = 0;
    append("abc");
    profile_settings.log_times = 1;
    append("def\r\nghi\r\n");
    profile_settings.log_times = 0;
    append("jkl\r\n");
    EXPECT_EQ(read_file("LOG/TS.LOG"), "abcdef\r\n" + S0 + "ghi\r\njkl\r\n");
}

TEST_F(CaptureTest, LogThatCannotBeOpenedStaysClosedSilently) {
    // The log directory is not created on demand: a missing one leaves the log closed, and
    // capturing into the buffer does not depend on it.
    SETTINGS_SET_TEXT(settings.log_dir, "missing-dir");
    set_log_name("X.LOG");
    EXPECT_FALSE(log_is_open());
    append("still captured");
    EXPECT_EQ(std::string(capture_text()), "still captured");

    SETTINGS_SET_TEXT(settings.log_dir, "LOG");
    // The directory is valid again here, so the refusal below comes from the file being held and
    // not from a wrong path.
    const int other = file_open("LOG/Y.LOG", 1);  // another opener holds it
    ASSERT_NE(other, 0);
    set_log_name("Y.LOG");
    EXPECT_FALSE(log_is_open());
    file_close(other);
    EXPECT_TRUE(ui_script_events().empty());
}

// The check states the status line was given, in order.
std::vector<int> g_checks;
// Both handlers return true. The first ignores its text; the second records the state in g_checks,
// which has file scope because these lambdas capture nothing.
const StatusSink kCheckRecorder = {
    [](int, const char*) { return true; },
    [](int state) {
        g_checks.push_back(state);
        return true;
    },
};

TEST_F(CaptureTest, AFailedLogWriteClosesTheLogAndSaysSoOnce) {
    struct Case {
        const char* why;
        const char* dir;
        const char* name;
        rlim_t size_limit;  // 0: none
        const char* info;
        int kept;  // bytes the file holds afterwards; -1: not a file to read back
    };
    // 150 bytes against a limit of 100, so the write fails partway and the file keeps the first
    // 100.
    const std::string text(150, 'a');
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held by a poll event: the failure comes at the flush" : "direct");
        const Case cases[] = {
            {"a device that is always full takes nothing", "/dev", "full", 0,
             "Capture now closed: can't write /dev/full (No space left on device)", -1},
            {"a file that reaches its size limit midway keeps what fitted", "LOG", "LIMIT.LOG", 100,
             "Capture now closed: can't write LOG/LIMIT.LOG (File too large)", 100},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            // The reset is followed by a resize to set up the buffer again; messages and recorded
            // states are cleared too, so that "once" counts this case alone.
            capture_reset();
            capture_resize();
            ui_script_reset();
            g_checks.clear();
            status_install_sink(&kCheckRecorder);
            SETTINGS_SET_TEXT(settings.log_dir, c.dir);
            settings.log_open = 2;
            settings.log_append = 0;
            settings_dirty = 0;
            set_log_name(c.name);
            ASSERT_TRUE(log_is_open());
            {
                // The limit starts after the log has been opened and ends with this block, so
                // reading the file back and reopening the log run without it.
                const auto limit = c.size_limit ? std::make_unique<FileSizeLimit>(c.size_limit)
                                                : std::unique_ptr<FileSizeLimit>();
                if (held) capture_log_hold();
                append(text);
                // The second append meets the same failing target; it must still reach the buffer
                // but bring no second message.
                append("more");
                if (held) capture_log_release();
            }
            EXPECT_FALSE(log_is_open());
            EXPECT_EQ(settings.log_open, 0) << "the status line and the Logfile menu show it off";
            EXPECT_EQ(settings_dirty, 0) << "the user did not change the setting";
            ASSERT_FALSE(g_checks.empty());
            // Just the last state counts, because opening the log may have reported others before
            // it.
            EXPECT_EQ(g_checks.back(), kCheckUnchecked);
            EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{c.info}) << "once";
            EXPECT_EQ(std::string(capture_text()), text + "more") << "capturing goes on";
            if (c.kept >= 0) {
                EXPECT_EQ(read_file(std::string(c.dir) + "/" + c.name), text.substr(0, c.kept));
            }

            // The failure left log_open at 0, so the toggle opens. This works for /dev/full too:
            // opening it succeeds, and only writing fails.
            log_toggle();  // the user opens it again once there is room
            EXPECT_TRUE(log_is_open());
            EXPECT_EQ(settings.log_open, 2);
            status_install_sink(nullptr);
        }
    }
}

TEST_F(CaptureTest, StartUpRespectsLogOpen) {
    clock_pin(local_time(1993, 12, 21, 9, 0, 0));
    settings.log_open = 0;
    log_startup();
    EXPECT_FALSE(log_is_open());
    EXPECT_FALSE(std::filesystem::exists("LOG/STANDARD.LOG"));
    // The default name is set even when start-up opens no log, so the toggle below has a name to
    // open.
    EXPECT_EQ(std::string(log_current_name()), "Q_&m_&d.LOG");

    log_toggle();  // Open
    EXPECT_EQ(settings.log_open, 2);
    // A toggle by the user marks the settings as changed, unlike the automatic closing after a
    // failed write.
    EXPECT_EQ(settings_dirty, 1);
    EXPECT_TRUE(log_is_open());
    append("logged");
    EXPECT_EQ(read_file("LOG/Q_12_21.LOG"), "logged");
    log_toggle();  // Close
    EXPECT_EQ(settings.log_open, 0);
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(ui_script_texts("info"),
              (std::vector<std::string>{"Capture now open", "Capture now closed"}));

    capture_reset();
    settings.log_open = 2;
    settings.log_append = 0;
    log_startup();
    EXPECT_TRUE(log_is_open());
    EXPECT_TRUE(std::filesystem::exists("LOG/STANDARD.LOG"));
    // The file held "logged" before; finding it empty shows that start-up reopened it in replace
    // mode.
    EXPECT_EQ(read_file("LOG/Q_12_21.LOG"), "");
}

TEST_F(CaptureTest, OpenAfterARenameWhileClosedKeepsLogging) {
    settings.log_open = 0;
    settings.log_append = 1;
    set_log_name("B.LOG");  // a rename opens whatever log_open says
    append("one ");
    // log_open is 0 although the file is open, so the toggle takes the Open path. It has to leave
    // the open file in use, so that "two" follows "one ".
    log_toggle();  // Open: the file is already open under this name
    EXPECT_TRUE(log_is_open());
    append("two");
    log_file(false);
    EXPECT_EQ(read_file("LOG/B.LOG"), "one two");
}

TEST_F(CaptureTest, ConnectAndDisconnectHeadings) {
    clock_pin(local_time(1993, 12, 21, 14, 5, 9));
    settings.log_append = 0;
    set_log_name("H.LOG");
    capture_heading_connect("Mailbox");
    capture_heading_connect(nullptr);
    capture_heading_disconnect();
    const std::string want =
        "\r\n***\r\n*** CONNECT TO Mailbox\r\n*** date 21.12.1993\r\n*** time 14:05:09\r\n***\r\n"
        "\r\n***\r\n*** CONNECT TO ???\r\n*** date 21.12.1993\r\n*** time 14:05:09\r\n***\r\n"
        "\r\n***\r\n*** DISCONNECT\r\n*** time 14:05:09\r\n***\r\n";
    EXPECT_EQ(std::string(capture_text()), want);
    EXPECT_EQ(read_file("LOG/H.LOG"), want);

    // With headings off neither call adds a byte, so the length stays that of the three headings
    // above.
    settings.log_headings = 0;
    capture_heading_connect("Mailbox");
    capture_heading_disconnect();
    EXPECT_EQ(capture_used(), want.size());
}

TEST_F(CaptureTest, LoadAppendsAndCutsToTheFreeSpace) {
    write_file("in.txt", "hello\r\n");
    EXPECT_TRUE(capture_load("in.txt"));
    EXPECT_TRUE(capture_load("in.txt"));
    EXPECT_EQ(std::string(capture_text()), "hello\r\nhello\r\n");

    capture_clear();
    settings.capture_kb = 2;
    capture_resize();
    append("0123456789");
    write_file("long.txt", std::string(3000, 'L'));
    EXPECT_TRUE(capture_load("long.txt"));
    // A load leaves one byte of the capacity unused: 2048 - 10 - 1 = 2037 bytes of the 3000 are
    // taken, 2047 in all. Cutting the file still counts as success.
    EXPECT_EQ(std::string(capture_text()), "0123456789" + std::string(2048 - 10 - 1, 'L'));
    EXPECT_TRUE(capture_load("long.txt"));  // one byte free: nothing more fits
    EXPECT_EQ(capture_used(), 2047u);
    EXPECT_TRUE(ui_script_events().empty());

    EXPECT_FALSE(capture_load("missing.txt"));
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Can't open file"});
}

TEST_F(CaptureTest, LoadAsksForTheFileInTheLogDirectory) {
    write_file("LOG/old.log", "from dialog");
    // Answers the file dialog in advance; the empty answer further down stands for a cancelled
    // one.
    ui_script_answer_file(dir.file("LOG/old.log"));
    EXPECT_TRUE(capture_load(nullptr));
    EXPECT_EQ(std::string(capture_text()), "from dialog");
    ui_script_answer_file("");
    EXPECT_FALSE(capture_load(nullptr));  // cancelled: nothing
    const auto files = ui_script_events();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].kind, "file");
    EXPECT_EQ(files[0].title, "Load Capture");
    // rfind with position 0 tests for a prefix: the dialog must start in the log directory.
    EXPECT_EQ(files[0].text.rfind(dir.file("LOG"), 0), 0u) << files[0].text;
    EXPECT_EQ(capture_used(), 11u);
}

TEST_F(CaptureTest, SaveAndPrint) {
    append("saved text\r\n");
    EXPECT_EQ(capture_save("out.txt"), 0);
    EXPECT_EQ(read_file("out.txt"), "saved text\r\n");
    EXPECT_EQ(capture_save("no/such/dir/out.txt"), 1);

    // The printer is the spooler: a stand-in lp on the PATH receives the bytes.
    mkdir("bin", 0755);
    write_script(dir.file("bin/lp"), "cat > '" + dir.file("printed") + "'");
    {
        EnvGuard path("PATH", dir.file("bin") + ":/usr/bin:/bin");
        EXPECT_EQ(capture_save("PRN"), 0);
    }
    // Read directly after capture_save returned, so the call must have waited until the spooler
    // had finished.
    EXPECT_EQ(read_file("printed"), "saved text\r\n");
    {
        mkdir("empty", 0755);
        EnvGuard path("PATH", dir.file("empty"));
        EXPECT_EQ(capture_save("PRN"), 1);  // no spooler
    }
    EXPECT_TRUE(ui_script_events().empty());

    // A spooler that quits without reading costs a failed print, not the program: far more
    // than a socket buffer holds is still unsent when it is gone.
    settings.capture_kb = 8192;
    capture_resize();
    // With the 12 bytes already held this is 11 more than the capacity, so the buffer is trimmed
    // by a quarter; about 6 MB remain, still plenty for the failed print.
    append(std::string(8192 * 1024 - 1, 'p'));
    write_script(dir.file("bin/lp"), "exit 0");
    {
        EnvGuard path("PATH", dir.file("bin") + ":/usr/bin:/bin");
        // Writing to a socket whose reader is gone raises SIGPIPE by default, which would end the
        // whole test program; the call has to return 1 instead.
        EXPECT_EQ(capture_save("PRN"), 1);
    }
}

TEST_F(CaptureTest, EditLoadsTheEditedTextBack) {
    EnvGuard terminal("QNT_TERMINAL", "none");
    mkdir("tmp", 0755);
    // A private, empty temporary directory makes a leftover working file visible to the is_empty
    // checks.
    EnvGuard tmpdir("TMPDIR", dir.file("tmp"));
    // The editor gets the file's path as its first argument and changes that file in place.
    write_script(dir.file("edit.sh"), "printf ' edited' >> \"$1\"");
    SETTINGS_SET_TEXT(settings.editor, dir.file("edit.sh").c_str());

    append("draft");
    capture_edit();
    // The edited text replaces the capture; appending it would give "draftdraft edited".
    EXPECT_EQ(std::string(capture_text()), "draft edited");
    EXPECT_TRUE(std::filesystem::is_empty("tmp"));

    SETTINGS_SET_TEXT(settings.editor, dir.file("no-such-editor").c_str());
    capture_edit();  // not started: the capture stays as it was
    EXPECT_EQ(std::string(capture_text()), "draft edited");
    // The temporary file is removed even when the editor could not be started.
    EXPECT_TRUE(std::filesystem::is_empty("tmp"));
}

TEST_F(CaptureTest, ShutdownClosesTheLogAndFreesTheBuffer) {
    set_log_name("S.LOG");
    append("x");
    capture_shutdown();
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(capture.capacity, 0u);
    append("after");  // no buffer any more: nothing to store, nothing breaks
    EXPECT_EQ(capture_used(), 0u);
    // The log keeps what came before the shutdown, and "after" reaches neither buffer nor file.
    EXPECT_EQ(read_file("LOG/S.LOG"), "x");
}

}  // namespace
