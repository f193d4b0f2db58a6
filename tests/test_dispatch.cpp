// The command dispatcher over a loopback line (a real pseudo-terminal with settable modem
// lines) and real files: the transfer guard, Exit, log and capture commands, options loading
// and modem initialisation, the apply step, menu enabling, hooks and registered commands.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/lockfile.h"
#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "platform/worker.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/dial.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopdev.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "transfer/session.h"

namespace {

constexpr int kYes = 20190;  // first button of the request dialog
constexpr int kNo = 20191;
// Field id of the entry dialog. Scripted answers put their text under it, and
// SetTimerStartsWithTheElapsedText reads it back to see what the dialog was opened with.
constexpr int kEntryField = 20331;
// The DCD bit in the modem input byte that the loop device reports. Tests pass it to
// loopdev_set_modem_input, or use it as a truth value for "carrier on".
constexpr uint8_t kDcd = 0x80;
// Marks the end of what sent() reads. Text that a test sends over the line must not contain this
// byte, or sent() would stop early and leave the rest for its next call.
constexpr char kSentinel = '\xff';

// ---- Recorders --------------------------------------------------------------------------------

struct SinkRecord {
    // Kept in call order with repeats, so comparing the whole vector also checks the order of the
    // menu updates and that nothing was set needlessly.
    std::vector<std::pair<int, bool>> enabled;
    int clipboard_probes = 0;
    // The answer given to the dispatcher's clipboard probe. A test sets it to pretend that there
    // is text to paste.
    bool clipboard = false;
    int quits = 0;
    std::vector<std::string> bars;  // "toolbar 1", "statusline 0", "relayout"
    std::vector<std::pair<int, int>> help;
};
// Global because the sink's members are lambdas without captures, which can reach only static
// storage. SetUp replaces it, so no record passes from one test to the next.
SinkRecord g_sink;

// Not installed by the fixture: a test that wants menu, bar, quit or help calls recorded installs
// it itself, and HelpCommandsGoToTheWindowSystem relies on the sink being absent at first. The
// lambdas are matched to the members of ShellSink by position, so their order must follow that
// type.
const ShellSink kRecordingSink = {
    [](int id, bool on) {
        g_sink.enabled.push_back({id, on});
    },
    [] {
        g_sink.clipboard_probes++;
        return g_sink.clipboard;
    },
    [] { g_sink.quits++; },
    [](bool on) { g_sink.bars.push_back(std::string("toolbar ") + (on ? "1" : "0")); },
    [](bool on) { g_sink.bars.push_back(std::string("statusline ") + (on ? "1" : "0")); },
    [](int request, int panel) {
        g_sink.help.push_back({request, panel});
    },
    [] { g_sink.bars.push_back("relayout"); },
};

struct ScriptRecord {
    bool running = false;
    std::vector<std::string> calls;  // "stop", "event 8048", "start NAME", "start (dialog)"
};
ScriptRecord g_script;

const ScriptHooks kRecordingScript = {
    [] { return g_script.running; },
    [] {
        g_script.calls.push_back("stop");
        g_script.running = false;
    },
    [](int id) { g_script.calls.push_back("event " + std::to_string(id)); },
    [](const char* name) {
        // A null name means the script is to be chosen in a dialog. It is replaced by a marker
        // because appending a null pointer to a std::string is undefined.
        g_script.calls.push_back(std::string("start ") + (name ? name : "(dialog)"));
        g_script.running = true;
    },
};

// Commands of other subsystems, as a registered handler sees them.
std::vector<std::string> g_commands;

// Handler that tests register under a command id. It writes the call as "id key data" with "-" for
// null data, so do_command(8200, 0, "given") is recorded as "8200 0 given". Returning 0 means the
// command does not ask for the program to end.
int record_command(int id, int key, const char* data) {
    g_commands.push_back(std::to_string(id) + " " + std::to_string(key) + " " +
                         (data ? data : "-"));
    return 0;
}

// Reduces the recorded messages to the browse window to their request codes, in the order they
// were sent.
std::vector<int> browse_requests() {
    std::vector<int> codes;
    for (const auto& m : browse_recorder_messages()) codes.push_back(m.param1);
    return codes;
}

std::string g_terminal;

// Appends by the given length instead of looking for a terminating zero, so the text need not be
// terminated.
void record_terminal(const char* text, int length) {
    g_terminal.append(text, static_cast<size_t>(length));
}

// Frequencies of the beeps since the last ui_script_reset, oldest first. One entry is one beep, so
// comparing with a one-element vector checks both the pitch and the count.
std::vector<int> tones() {
    std::vector<int> hz;
    for (const auto& e : ui_script_events())
        if (e.kind == "tone") hz.push_back(e.id);
    return hz;
}

// ---- Fixture ----------------------------------------------------------------------------------

class DispatchTest : public ::testing::Test {
   protected:
    // The order matters: core_reset comes first so that it cannot undo the set-up below it, and
    // the loop device must be installed and named before serial_open. A failed ASSERT here makes
    // googletest skip the test body, so tests may rely on an open port and a valid remote_.
    void SetUp() override {
        core_reset(3);  // TTY: terminal output reaches the observer unchanged
        // Logs and options files go to the fixture's temporary directory, so the tests leave
        // nothing in the user's own directories and can look for the files through dir_.
        SETTINGS_SET_TEXT(settings.log_dir, dir_.path().c_str());
        SETTINGS_SET_TEXT(settings.options_dir, dir_.path().c_str());
        capture_resize();

        g_sink = SinkRecord{};
        g_script = ScriptRecord{};
        g_commands.clear();
        g_terminal.clear();
        output_set_capture_observer(record_terminal);
        browse_recorder_install();

        loopdev_install();
        SETTINGS_SET_TEXT(device_name, "loop:a");
        ASSERT_EQ(serial_open(), 0);
        remote_ = loopdev_remote_fd();
        ASSERT_GE(remote_, 0);
    }
    void TearDown() override {
        // Taken out before the reset, so that g_terminal receives nothing while the core is being
        // put back.
        output_set_capture_observer(nullptr);
        core_reset();
    }

    // Everything sent to the line since the last call, closed by a sentinel byte.
    std::string sent() {
        // The sentinel takes the same path as the data and so arrives behind everything sent
        // earlier. That lets a test prove that nothing was sent: sent() returns an empty string as
        // soon as the sentinel comes, without waiting for a timeout.
        serial_putc(kSentinel);
        std::string got;
        for (;;) {
            // One byte at a time, so that nothing behind the sentinel is taken from the line.
            const std::string b = pty_read(remote_, 1);
            // An empty read means that no byte came. The loop has to end here, since without the
            // sentinel it would never finish.
            if (b.empty()) {
                ADD_FAILURE() << "the sentinel never arrived";
                return got;
            }
            if (b[0] == kSentinel) return got;
            got += b;
        }
    }

    // Puts text straight into the capture buffer, without sending it over the line or through the
    // terminal.
    void fill_capture(const std::string& text) {
        capture_append(text.data(), static_cast<int>(text.size()));
    }

    TempDir dir_;
    int remote_ = -1;
};

// ---- Transfer guard ---------------------------------------------------------------------------

TEST_F(DispatchTest, DuringATransferOnlyTickExitAndBrowsePass) {
    fill_capture("received text\r\n");
    // With the question switched on, a Capture Clear that got past the guard would open a dialog.
    // The empty dialog list below thus shows that the command is refused before it asks.
    settings.ask_clear_capture = 1;
    shell_install_sink(&kRecordingSink);
    transfer_active = 1;

    do_command(8018);
    EXPECT_EQ(tones(), std::vector<int>{1100}) << "one busy beep";
    // "received text" has 13 characters, and CR and LF make 15.
    EXPECT_EQ(capture_used(), 15u) << "Capture Clear cleared nothing";
    EXPECT_TRUE(ui_script_texts("dialog").empty()) << "and asked nothing";

    // Forgets the earlier beep, so that each refused input is counted by itself.
    ui_script_reset();
    route_key(KeyMessage{false, false, false, false, 'a', 0, 0});
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(tones(), std::vector<int>{1100}) << "a typed key is refused the same way";

    // A macro key is one key: one beep, however long its text.
    ui_script_reset();
    SETTINGS_SET_TEXT(settings.macros[0], "a rather long macro text^M");
    route_event(kEventMacro, 0);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(tones(), std::vector<int>{1100});

    ui_script_reset();
    do_command(8012);
    EXPECT_FALSE(g_sink.enabled.empty()) << "the tick passes and updates the menus";
    do_command(8092);
    EXPECT_NE(worker_request(kWorkerQuery, 0, 0), 0) << "Browse passes and starts the window";
    EXPECT_TRUE(tones().empty());

    // Static because a lambda without captures, as the hook needs, can use only static storage. It
    // is set on a line of its own because a static initialiser runs just once, even when the test
    // is repeated in one process.
    static bool polled;
    polled = false;
    dispatch_set_receive_poll([] {
        polled = true;
        return 0;
    });
    route_event(kEventPoll);
    EXPECT_FALSE(polled) << "the poll does not read the line during a transfer";

    // Both questions are switched off, so Exit needs no scripted answer. An unanswered dialog
    // counts as No and would hide whether the guard let the command through.
    settings.ask_exit = 0;
    settings.valid_cd = 0;
    EXPECT_EQ(do_command(8013), 1) << "Exit passes";

    // The counter-check: the same hook and event now do reach the poll, so the result above came
    // from the transfer guard and not from a hook that was never connected.
    transfer_active = 0;
    route_event(kEventPoll);
    EXPECT_TRUE(polled);
}

// ---- Exit -------------------------------------------------------------------------------------

TEST_F(DispatchTest, ExitAsksAsConfigured) {
    // Each row gives the two settings, the carrier, the scripted answers in the order they are
    // used, the questions expected and the result of Exit, where 1 ends the program. With
    // ask_exit, valid_cd and carrier all 1 and a single No, only "Are you sure?" may appear and
    // the result is 0.
    struct {
        const char* reason;
        int ask_exit, valid_cd, carrier;
        std::vector<int> answers;
        std::vector<std::string> questions;
        int result;
    } cases[] = {
        {"No to Are you sure keeps running", 1, 0, 0, {kNo}, {"Are you sure?"}, 0},
        {"Esc counts as No", 1, 0, 0, {}, {"Are you sure?"}, 0},
        {"No to the carrier question keeps running",
         0,
         1,
         1,
         {kNo},
         {"Carrier detect! Really quit?"},
         0},
        {"without valid_cd the carrier is never asked about", 0, 0, 1, {}, {}, 1},
        {"with valid_cd but no carrier nothing is asked", 0, 1, 0, {}, {}, 1},
        {"Yes to both ends the program",
         1,
         1,
         1,
         {kYes, kYes},
         {"Are you sure?", "Carrier detect! Really quit?"},
         1},
        {"No to the first question asks no second one", 1, 1, 1, {kNo}, {"Are you sure?"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ui_script_reset();
        settings.ask_exit = c.ask_exit;
        settings.valid_cd = c.valid_cd;
        // Set directly instead of through the modem lines. This holds because no tick runs between
        // here and the command, and a tick would read the carrier again.
        carrier_present = c.carrier;
        for (int a : c.answers) ui_script_answer(a);
        EXPECT_EQ(do_command(8013), c.result);
        EXPECT_EQ(ui_script_texts("dialog"), c.questions);
    }
}

TEST_F(DispatchTest, AcceptedExitStopsBrowsingSavesAndQuits) {
    shell_install_sink(&kRecordingSink);
    // Starts the browse thread, so that Exit has something to stop. The worker query returns
    // nonzero while it runs, which is how the test tells a refused Exit from an accepted one.
    do_command(8092);
    ASSERT_NE(worker_request(kWorkerQuery, 0, 0), 0);
    settings.ask_exit = 1;
    settings.save_on_exit = 1;
    settings_dirty = 1;
    // Together with save_on_exit and settings_dirty this sets up everything for a save at exit.
    // The file does not exist yet, so its presence later shows that the accepted Exit wrote it.
    SETTINGS_SET_TEXT(options_file, dir_.file("MINE").c_str());

    ui_script_answer(kNo);
    // The result of route_event tells the message loop whether to end: 0 goes on, 1 ends. The
    // sink's quit call must agree with it, so both are checked for the refused and for the
    // accepted Exit.
    EXPECT_EQ(route_event(8013), 0);
    EXPECT_EQ(g_sink.quits, 0);
    EXPECT_NE(worker_request(kWorkerQuery, 0, 0), 0) << "a refused Exit leaves the browser";
    EXPECT_FALSE(std::filesystem::exists(dir_.file("MINE")));

    ui_script_answer(kYes);
    EXPECT_EQ(route_event(8013), 1);
    EXPECT_EQ(g_sink.quits, 1) << "the message loop is told to end";
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0) << "the browse thread has ended";
    EXPECT_EQ(browse_requests().back(), kRequestClose);
    EXPECT_EQ(read_file(dir_.file("MINE")).size(), kSettingsSize) << "saved at exit";
}

// ---- Log and capture --------------------------------------------------------------------------

TEST_F(DispatchTest, LogCommandsToggle) {
    // Setting the name also opens the log, as the next line checks. The open log goes with
    // log_open 1, and the toggle 8016 must treat that as open although 8014 stores 2: the value
    // runs 1, 0, 2, 0 through the three commands.
    set_log_name("T.LOG");
    ASSERT_TRUE(log_is_open());
    settings.log_open = 1;  // only an options file written elsewhere holds this
    do_command(8016);
    EXPECT_EQ(settings.log_open, 0);
    EXPECT_FALSE(log_is_open()) << "the log is closed";
    EXPECT_EQ(settings_dirty, 1);

    do_command(8014);
    EXPECT_EQ(settings.log_open, 2);
    EXPECT_TRUE(log_is_open());
    do_command(8015);
    EXPECT_EQ(settings.log_open, 0);
    EXPECT_EQ(
        ui_script_texts("info"),
        (std::vector<std::string>{"Capture now closed", "Capture now open", "Capture now closed"}));
}

TEST_F(DispatchTest, LogfileNameKeepsOnlyTheLastComponent) {
    // The rows run in order on one log: the last two expect PLAIN.LOG because the third row set
    // it. Moving or removing a row changes what "keeps the name" means for the rows after it.
    struct {
        const char* chosen;
        const char* name;
        const char* reason;
    } cases[] = {
        {"/elsewhere/dir/NEW.LOG", "NEW.LOG", "a slash path"},
        {"C:\\LOGS\\DOS.LOG", "DOS.LOG", "a backslash path with a drive"},
        {"A:PLAIN.LOG", "PLAIN.LOG", "a drive without a directory"},
        {"", "PLAIN.LOG", "a cancelled dialog keeps the name"},
        {"/elsewhere/", "PLAIN.LOG", "a path naming no file keeps the name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ui_script_reset();
        ui_script_answer_file(c.chosen);
        do_command(8017);
        EXPECT_EQ(ui_script_events().at(0).title, "Name Capture");
        EXPECT_STREQ(log_current_name(), c.name);
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.file("PLAIN.LOG"))) << "the log lies in log_dir";

    // After 8020 the log uses the name from the settings again, whatever was chosen in the dialog
    // before.
    do_command(8020);
    EXPECT_STREQ(log_current_name(), settings.log_name);
}

TEST_F(DispatchTest, CaptureClearAsksWhenConfigured) {
    struct {
        int id, ask;
        std::vector<int> answers;
        bool cleared;
        size_t questions;
        const char* reason;
    } cases[] = {
        {8018, 1, {kNo}, false, 1, "No keeps the capture"},
        {8018, 1, {kYes}, true, 1, "Yes clears it"},
        {8018, 0, {}, true, 0, "not asked when ask_clear_capture is off"},
        {8019, 1, {}, true, 0, "8019 never asks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ui_script_reset();
        // Each row adds five bytes to what the row before left. The first row keeps its text, so
        // the second starts from ten bytes and must clear them all.
        fill_capture("abc\r\n");
        settings.ask_clear_capture = c.ask;
        for (int a : c.answers) ui_script_answer(a);
        do_command(c.id);
        EXPECT_EQ(capture_used() == 0, c.cleared);
        EXPECT_EQ(ui_script_texts("dialog").size(), c.questions);
        // The message belongs to the clearing itself and not to the question: it also appears
        // where nothing was asked, and stays away after a No.
        EXPECT_EQ(ui_script_texts("info"), c.cleared ? std::vector<std::string>{"Capture cleared"}
                                                     : std::vector<std::string>{});
    }
}

// ---- Options ----------------------------------------------------------------------------------

TEST_F(DispatchTest, LoadOptionsInitialisesTheModemOnlyOffline) {
    // Each row isolates one condition for sending the init string. The third keeps DCD on but
    // valid_cd off, so the carrier must not count. The last has neither valid_cd nor DCD, so only
    // init_on_load can hold the string back.
    struct {
        const char* reason;
        int valid_cd;
        uint8_t modem_input;
        int init_on_load;
        std::string line;
    } cases[] = {
        {"online: the connection is not disturbed", 1, kDcd, 1, ""},
        {"valid_cd without a carrier", 1, 0, 1, "ATZ\r"},
        {"valid_cd off: the carrier is not looked at", 0, kDcd, 1, "ATZ\r"},
        {"init_on_load off", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        loopdev_set_modem_input(c.modem_input);
        // The file decides, since loading replaces the settings.
        settings.valid_cd = c.valid_cd;
        settings.init_on_load = c.init_on_load;
        SETTINGS_SET_TEXT(settings.modem_init, "ATZ");
        // Saved while baud is still 9600. The change to 1200 after it makes the load visible,
        // since only reading the file brings 9600 back, and clearing settings_dirty shows that the
        // load itself sets the flag.
        ASSERT_EQ(save_options(dir_.file("OPTS").c_str()), 0);
        settings.baud = 1200;
        settings_dirty = 0;

        do_command(8027, 0, dir_.file("OPTS").c_str());
        // modem_init holds "ATZ" without an end of line, and the carriage return is added on
        // sending. Reading the line here also empties it for the next row.
        EXPECT_EQ(sent(), c.line);
        EXPECT_EQ(settings.baud, 9600) << "loaded";
        EXPECT_EQ(settings_dirty, 1);
        EXPECT_EQ(loopdev_record().rates.back(), 9600u) << "and applied to the port";
    }

    ui_script_reset();
    settings_dirty = 0;
    do_command(8027, 0, dir_.file("MISSING").c_str());
    EXPECT_EQ(sent(), "") << "a failed load sends nothing";
    EXPECT_EQ(settings_dirty, 0) << "and changes nothing";
}

TEST_F(DispatchTest, SaveAndResetOptions) {
    settings_dirty = 1;
    // The directories in this path do not exist, so the file cannot be created. The settings must
    // stay marked as changed, because they have not reached the disk.
    ui_script_answer_file(dir_.file("no/such/dir/OPTS"));
    do_command(8026);
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Sorry, can't save preferences"});
    EXPECT_EQ(settings_dirty, 1);

    ui_script_answer_file(dir_.file("OPTS"));
    do_command(8026);
    EXPECT_EQ(settings_dirty, 0);
    EXPECT_EQ(read_file(dir_.file("OPTS")).size(), kSettingsSize);

    // A value other than the default, so that the reset has something to put back.
    settings.baud = 300;
    do_command(8028);
    EXPECT_EQ(settings.baud, default_settings.baud);
    EXPECT_STREQ(options_file, "");
    EXPECT_EQ(settings_dirty, 1);
}

// ---- Apply step and menus ---------------------------------------------------------------------

TEST_F(DispatchTest, ApplyActsOnlyOnWhatChanged) {
    shell_install_sink(&kRecordingSink);
    // apply_settings remembers what it applied last and acts on differences. Nothing has been
    // applied yet, so both bars count as changed, but the layout is redone once for the two of
    // them.
    apply_settings();
    EXPECT_EQ(g_sink.bars, (std::vector<std::string>{"toolbar 1", "statusline 1", "relayout"}))
        << "the first apply sets both bars";
    EXPECT_EQ(settings_dirty, 1);
    EXPECT_EQ(g_terminal, "") << "the hex dump is off: no reset line";

    g_sink.bars.clear();
    apply_settings();
    EXPECT_TRUE(g_sink.bars.empty());

    settings.show_statusline = 0;
    apply_settings();
    EXPECT_EQ(g_sink.bars, (std::vector<std::string>{"statusline 0", "relayout"}));

    struct {
        int show_hexdump;
        // The rows depend on their order. Switching the hex dump on or off writes the reset line,
        // and repeating the same value writes nothing, so the sequence 1, 1, 0, 0 gives text,
        // none, text, none.
        std::string written;
    } hex_cases[] = {{1, "\r\n\n"}, {1, ""}, {0, "\r\n\n"}, {0, ""}};
    for (const auto& c : hex_cases) {
        SCOPED_TRACE(c.show_hexdump);
        g_terminal.clear();
        settings.show_hexdump = c.show_hexdump;
        apply_settings();
        EXPECT_EQ(g_terminal, c.written);
    }

    settings.emulation = 2;
    // Autowrap serves as a probe: it is set to 0 by hand, and a reset of the interpreter puts it
    // back to 1. The second round uses the same trick to show that no reset took place.
    emu.autowrap = 0;
    apply_settings();
    EXPECT_EQ(emu.autowrap, 1) << "a new emulation resets the interpreter";
    emu.autowrap = 0;
    apply_settings();
    EXPECT_EQ(emu.autowrap, 0) << "the same emulation leaves it alone";

    settings.capture_kb = 64;
    apply_settings();
    EXPECT_EQ(capture.capacity, 64u * 1024) << "the capture is resized";
}

TEST_F(DispatchTest, MenusAreSetOnceAndThenOnlyOnChange) {
    shell_install_sink(&kRecordingSink);
    settings.valid_cd = 1;
    carrier_present = 0;
    phone_timer.running = 1;
    // The items come in groups, each with its own remembered state. 8142 stands in both the script
    // and the line group, so it is set twice in one pass, and the later call decides what the user
    // sees.
    const std::vector<std::pair<int, bool>> first = {
        {8044, true},  {8142, true},  {8047, false},                                // script
        {8039, false}, {8038, true},                                                // timer
        {8131, false}, {8132, false}, {8133, false}, {8134, false}, {8135, false},  // clip
        {8141, true},  {8148, true},  {8142, true},  {8149, false}, {8049, false},
        {8077, false}, {8074, false}, {8051, false},  // line
        {8087, true},  {8088, false},                 // macros
        {8018, false}, {8022, false}, {8092, false},  // capture
        {8014, false}, {8015, true},                  // log_open 2
        {8094, false},                                // no plug-ins
    };
    update_menus();
    EXPECT_EQ(g_sink.enabled, first);

    g_sink.enabled.clear();
    update_menus();
    EXPECT_TRUE(g_sink.enabled.empty()) << "nothing changed, nothing is set";
    // Two calls to update_menus make two probes. Clipboard text can change without the dispatcher
    // being told, so its state cannot be remembered like the others.
    EXPECT_EQ(g_sink.clipboard_probes, 2) << "but the clipboard is asked every time";

    // Every change stays in force for the rows after it. A row lists the whole group whose state
    // changed: when the script starts, 8142 is set to false again although the carrier row already
    // did so, because the two groups do not know of each other.
    struct {
        const char* reason;
        void (*change)();
        std::vector<std::pair<int, bool>> set;
    } cases[] = {
        {"carrier",
         [] { carrier_present = 1; },
         {{8141, false},
          {8148, false},
          {8142, false},
          {8149, true},
          {8049, true},
          {8077, true},
          {8074, true},
          {8051, true}}},
        {"macros locked", [] { settings.macros_locked = 1; }, {{8087, false}, {8088, true}}},
        {"clipboard text",
         [] { g_sink.clipboard = true; },
         {{8131, true}, {8132, true}, {8133, true}, {8134, true}, {8135, true}}},
        {"captured text",
         [] { capture_append("x", 1); },
         {{8018, true}, {8022, true}, {8092, true}}},
        {"log closed", [] { settings.log_open = 0; }, {{8014, true}, {8015, false}}},
        {"timer stopped", [] { phone_timer.running = 0; }, {{8039, true}, {8038, false}}},
        {"a script runs (online)",
         [] { g_script.running = true; },
         {{8044, false}, {8142, false}, {8047, true}}},
        {"a plug-in is loaded",
         [] { dispatch_set_plugin_count([] { return 1; }); },
         {{8094, true}}},
    };
    // Installed only now, while g_script.running is still false. That equals the state without
    // hooks, so the script group stays quiet until its own row.
    dispatch_set_script_hooks(&kRecordingScript);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        g_sink.enabled.clear();
        c.change();
        update_menus();
        EXPECT_EQ(g_sink.enabled, c.set);
    }

    // Installing a sink, even the same one, forgets the remembered states, because a new window
    // starts with menus in an unknown state. Only the number of calls is compared, since the rows
    // above changed the values.
    g_sink.enabled.clear();
    shell_install_sink(&kRecordingSink);
    update_menus();
    EXPECT_EQ(g_sink.enabled.size(), first.size()) << "a new sink is given every item again";
}

// ---- A carrier that cannot be read ------------------------------------------------------------

std::vector<int> g_carrier_steps;  // the carrier of every call-log step

// Hook called with the carrier on a tick. The list shows both the value and how many ticks took a
// step, so a tick without a step leaves a visible gap.
void record_carrier_step(int carrier) {
    g_carrier_steps.push_back(carrier);
}

// The state an item was given last, -1 when it was never set.
int last_enabled(int id) {
    // Reads the whole list instead of stopping at the first match, because an item can be set
    // several times and the last call is the one in force.
    int state = -1;
    for (const auto& [item, on] : g_sink.enabled)
        if (item == id) state = on ? 1 : 0;
    return state;
}

TEST_F(DispatchTest, ACarrierThatCannotBeReadEnablesTransfersWithoutConnecting) {
    struct Case {
        const char* why;
        bool pty;        // a real pseudo-terminal, else the loop device
        uint8_t dcd;     // the loop device's DCD
        int line_items;  // 8074 Download, 8077 Upload, 8051 ASCII-Send, 8149 Hangup
        int dial;        // 8141
        std::vector<int> steps;
    };
    const Case cases[] = {
        {"a pseudo-terminal cannot report its modem lines: usable, and no call is invented",
         true,
         0,
         1,
         1,
         {}},
        {"DCD off: no carrier, so nothing to transfer over", false, 0, 0, 1, {0, 0, 0}},
        {"DCD on: online", false, kDcd, 1, 0, {1, 1, 1}},
    };
    // The pseudo-terminals are opened under their real device paths, so the lock files are sent to
    // a directory of the test. lockfile_reset at the end undoes this for later tests.
    TempDir locks(false);
    lockfile_set_dir(locks.path().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Pty line;
        // The fixture left the loop device open. It is closed before device_name changes, so that
        // each row opens its own line from scratch.
        serial_close();
        if (c.pty) {
            ASSERT_TRUE(line.open());
            SETTINGS_SET_TEXT(device_name, line.slave_path.c_str());
        } else {
            loopdev_set_modem_input(c.dcd);
            SETTINGS_SET_TEXT(device_name, "loop:a");
        }
        ASSERT_EQ(serial_open(), 0);
        settings.valid_cd = 1;
        // Starts from a stopped timer, so that the check after the ticks can show that none of the
        // rows began a connection by itself.
        phone_timer.running = 0;
        g_carrier_steps.clear();
        dispatch_set_call_log_step(record_carrier_step);
        shell_install_sink(&kRecordingSink);
        g_sink.enabled.clear();
        // Three ticks with a readable carrier make three steps of the call log. With an unknown
        // carrier no step is taken at all, which gives the empty list of the pseudo-terminal row.
        for (int i = 0; i < 3; i++) do_command(8012);  // ticks
        update_menus();                                // the last tick's carrier reaches the menus
        // Unknown is a state of its own: for the pseudo-terminal carrier_present stays 0 while
        // carrier_unknown is 1. Transfers are then allowed and Dial is as well, whereas a known
        // carrier permits only one of the two.
        EXPECT_EQ(carrier_unknown, c.pty ? 1 : 0);
        EXPECT_EQ(carrier_present, c.dcd ? 1 : 0);
        for (int id : {8074, 8077, 8051, 8149}) EXPECT_EQ(last_enabled(id), c.line_items) << id;
        EXPECT_EQ(last_enabled(8141), c.dial);
        EXPECT_EQ(g_carrier_steps, c.steps);
        EXPECT_EQ(phone_timer.running, 0);
        serial_close();
    }
    lockfile_reset();
}

TEST_F(DispatchTest, AModemLineQueryThatFailsForAWhileIsNoDisconnect) {
    settings.valid_cd = 1;
    loopdev_set_modem_input(kDcd);
    dispatch_set_call_log_step(record_carrier_step);
    g_carrier_steps.clear();
    shell_install_sink(&kRecordingSink);
    // Takes the first step with carrier 1. The two ticks with the failing query take none, and the
    // tick after the recovery adds the second 1. A failure read as "no carrier" would put zeros
    // between them and end the call.
    do_command(8012);
    loopdev_fail({"modem_input"});  // an adapter that stops answering for a moment
    do_command(8012);
    do_command(8012);
    update_menus();
    EXPECT_EQ(last_enabled(8074), 1) << "the line stays usable meanwhile";
    loopdev_fail({});
    do_command(8012);
    EXPECT_EQ(g_carrier_steps, (std::vector<int>{1, 1})) << "no 0 between: the call goes on";
}

// ---- A line that goes away and comes back -----------------------------------------------------

std::string g_line_field;  // the status line's line field as last set

// How many info lines began with prefix.
int info_lines_starting(const std::string& prefix) {
    int n = 0;
    // rfind with position 0 can match only at the start of the string, so this tests for the
    // prefix without searching the rest.
    for (const std::string& t : ui_script_texts("info"))
        if (t.rfind(prefix, 0) == 0) n++;
    return n;
}

// Ticks (as the timer would, every 100 ms) until done() holds or 20 s passed.
bool tick_until(const std::function<bool()>& done) {
    // At least one tick runs before done() is asked, and at most 200 do. The condition is checked
    // before the sleep, so a tick that fulfils it returns at once.
    for (int waited = 0; waited < 20000; waited += 100) {
        do_command(8012);
        if (done()) return true;
        clock_sleep_ms(100);
    }
    return false;
}

// A pseudo-terminal behind a link that keeps its name, as /dev/serial/by-id names an adapter:
// closing the pseudo-terminal hangs up the program's side as unplugging does (EIO), and a new
// one under the same link is the adapter plugged in again.
TEST_F(DispatchTest, ALostLineIsToldDropsTheCarrierAndComesBackByItself) {
    // The lambdas have no captures, so the text goes to the global g_line_field. The sink is
    // static so that the pointer handed over stays valid after the test body ends.
    static const StatusSink status_line = {[](int field, const char* text) {
                                               if (field == kFieldLine) g_line_field = text;
                                               return true;
                                           },
                                           [](int) { return true; }};
    status_install_sink(&status_line);
    g_line_field.clear();
    TempDir locks(false);
    lockfile_set_dir(locks.path().c_str());
    const std::string link = dir_.path() + "/usb-adapter-if00";
    auto plug_in = [&](Pty& pty) {
        ASSERT_TRUE(pty.open());
        // create_symlink fails when the name is taken, so an old link goes first. Removing a
        // missing one is no error, which lets the same lambda serve the first plugging in as well.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(pty.slave_path, link);
    };
    Pty first;
    plug_in(first);
    serial_close();
    SETTINGS_SET_TEXT(device_name, link.c_str());
    settings.valid_cd = 1;
    // Differs from the 9600 the settings start with, so that the rate found on the second
    // pseudo-terminal can only come from applying these settings again.
    settings.baud = 2400;
    ASSERT_EQ(serial_open(), 0);
    serial_apply();
    dispatch_set_call_log_step(record_carrier_step);
    g_carrier_steps.clear();
    do_command(8012);
    EXPECT_EQ(g_line_field, " 2400-8N1");
    EXPECT_TRUE(g_carrier_steps.empty()) << "a pseudo-terminal cannot tell its carrier";

    // Unplugged: the link goes as udev takes it away (first, so that no retry can reach a
    // pseudo-terminal of another test that got the freed number).
    std::filesystem::remove(link);
    first.close();
    const std::string lost = "Line lost: " + link + " (Input/output error)";
    ASSERT_TRUE(tick_until([&] { return info_lines_starting("Line lost") > 0; }));
    EXPECT_EQ(ui_script_texts("info").back(), lost);
    EXPECT_EQ(g_line_field, "LINE LOST");
    EXPECT_EQ(carrier_present, 0);
    EXPECT_EQ(carrier_unknown, 0) << "a line that is gone is known to carry nothing";
    ASSERT_FALSE(g_carrier_steps.empty());
    EXPECT_EQ(g_carrier_steps.back(), 0) << "the call log sees the hang-up";
    // 256 lies outside the byte range and stands for "nothing received", so a lost line cannot be
    // mistaken for one that delivers data.
    EXPECT_EQ(serial_getc(), 256);
    // Retries while the name leads nowhere stay quiet: no box, no second info line.
    for (int i = 0; i < 15; i++) {
        do_command(8012);
        clock_sleep_ms(100);
    }
    EXPECT_EQ(info_lines_starting("Line lost"), 1);
    EXPECT_TRUE(ui_script_texts("box").empty());
    EXPECT_NE(serial_line_lost(), 0);

    Pty second;
    plug_in(second);  // plugged in again
    ASSERT_TRUE(tick_until([] { return serial_line_lost() == 0; })) << "the line never came back";
    // One more tick after the line is open again, so that its message and the line field are up to
    // date before they are checked.
    do_command(8012);
    EXPECT_EQ(ui_script_texts("info").back(), "Line back: " + link);
    EXPECT_EQ(info_lines_starting("Line back"), 1);
    EXPECT_EQ(g_line_field, " 2400-8N1");
    termios t{};
    // Terminal settings belong to the pseudo-terminal and not to a descriptor, so the test's own
    // slave descriptor shows the rate the program set through its port.
    ASSERT_EQ(tcgetattr(second.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400)) << "the settings are applied again";
    ASSERT_TRUE(pty_write_all(second.master, "x"));
    ASSERT_EQ(serial_wait_readable(10000), 1);
    EXPECT_EQ(serial_getc(), 'x');
    serial_close();
}

// A network host that closes is lost as a device is, but nothing opens it again by itself:
// Dial does, and the line is back.
TEST_F(DispatchTest, AHostThatClosesIsLostUntilDialOpensItAgain) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port number in the address is 0, so the system picks a free one. getsockname below reads
    // it back for the device name, which keeps the test clear of ports already in use.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string name = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // Whether a connection waits within ms.
    auto connection_waits = [&](int ms) {
        // A connection waiting to be accepted makes the listener readable. With 0 ms this is an
        // immediate look, used further down to show that nobody called.
        pollfd p{listener, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    };
    serial_close();
    SETTINGS_SET_TEXT(device_name, name.c_str());
    // Succeeds before the test accepts anything, because the system completes the connection and
    // holds it in the listener's queue. One thread can therefore play both sides.
    ASSERT_EQ(serial_open(), 0);
    ASSERT_TRUE(connection_waits(10000));
    close(accept(listener, nullptr, nullptr));  // the host hangs up
    ASSERT_TRUE(tick_until([] { return info_lines_starting("Line lost") > 0; }));
    EXPECT_EQ(ui_script_texts("info").back(), "Line lost: " + name + " (Connection reset by peer)");
    for (int i = 0; i < 15; i++) {
        do_command(8012);
        clock_sleep_ms(100);
    }
    EXPECT_FALSE(connection_waits(0)) << "the host was called again by itself";
    EXPECT_NE(serial_line_lost(), 0);

    SETTINGS_SET_TEXT(settings.dial_prefix, "ATDT");
    // Dialling on a lost network line first opens it again and then sends the dial string. The
    // nine bytes read from the new connection are "ATDT", a space, "123" and a carriage return.
    modem_dial(kDialNumber, "123");
    ASSERT_TRUE(connection_waits(10000)) << "Dial did not open the line again";
    const int host = accept(listener, nullptr, nullptr);
    EXPECT_EQ(pty_read(host, 9), "ATDT 123\r");
    EXPECT_EQ(serial_line_lost(), 0);
    // The line is open before this tick, but the "Line back" message is checked only after it,
    // since the tick is what notices the change.
    do_command(8012);
    EXPECT_EQ(ui_script_texts("info").back(), "Line back: " + name);
    serial_close();
    close(host);
    close(listener);
}

// Only a terminal device comes back by itself: a network host that closed waits for Dial.
TEST_F(DispatchTest, OnlyTerminalDevicesAreOpenedAgainByThemselves) {
    const struct {
        const char* name;
        bool reopens;
    } cases[] = {
        {"/dev/serial/by-id/usb-FTDI-if00-port0", true},
        {"/dev/ttyUSB0", true},
        {"telnet://host:23", false},
        {"tcp://host:4000", false},
        {"rfc2217://host:2217", false},
    };
    for (const auto& c : cases) {
        // The answer depends on the form of the name alone. Nothing is opened here, so the devices
        // and hosts need not exist.
        SETTINGS_SET_TEXT(device_name, c.name);
        EXPECT_EQ(port_reopens_by_itself(), c.reopens) << c.name;
    }
}

// ---- Prompts of the timer and the macro lock --------------------------------------------------

TimeStamp g_now;

TEST_F(DispatchTest, SetTimerStartsWithTheElapsedText) {
    static const StatusSink status_line = {[](int, const char*) { return true; },
                                           [](int) { return true; }};
    status_install_sink(&status_line);
    status_set_clock([] { return g_now; });
    g_now = {1, 600, 0};
    timer_reset();
    // 65 units of the second field after the reset are minutes, giving 01:05, and 350 units of the
    // third are fiftieths of a second, giving 7 seconds. Together they make the expected 01:05:07.
    g_now = {1, 665, 7 * 50};
    update_status();
    const std::string shown = timer_elapsed_text();
    ASSERT_EQ(shown, "01:05:07");
    ui_script_answer(kDidOk, {{kEntryField, "01:30:00"}});
    do_command(8085);
    ASSERT_EQ(ui_script_texts("dialog"), std::vector<std::string>{"Timer= ? (hh:mm:ss)"});
    EXPECT_EQ(ui_script_events().at(0).dialog.text(kEntryField), shown);
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"OK"}) << "the text was set";

    ui_script_reset();
    // No answer is queued, and the script treats that as a cancelled dialog.
    do_command(8085);  // cancelled
    EXPECT_TRUE(ui_script_texts("info").empty()) << "a cancelled entry sets nothing";
}

TEST_F(DispatchTest, LockAndUnlockMacros) {
    SETTINGS_SET_TEXT(settings.macro_password, "pw");
    // Locking asks for nothing, while unlocking asks for the password. A wrong one shows a box and
    // leaves the lock on, which is why there are only two info lines for the three commands.
    do_command(8087);
    EXPECT_EQ(settings.macros_locked, 1);
    ui_script_answer(kDidOk, {{kEntryField, "guess"}});
    do_command(8088);
    EXPECT_EQ(settings.macros_locked, 1);
    ui_script_answer(kDidOk, {{kEntryField, "pw"}});
    do_command(8088);
    EXPECT_EQ(settings.macros_locked, 0);
    EXPECT_EQ(ui_script_texts("info"),
              (std::vector<std::string>{"F-Keys locked", "F-Keys now unlocked"}));
    EXPECT_EQ(ui_script_texts("box"), std::vector<std::string>{"Wrong password"});
}

// ---- Hooks and registered commands ------------------------------------------------------------

TEST_F(DispatchTest, ScriptCommandsGoThroughTheHooks) {
    dispatch_set_script_hooks(&kRecordingScript);
    do_command(8045);
    do_command(8047);
    EXPECT_TRUE(g_script.calls.empty()) << "no script: events and Stop do nothing";

    // From here the script runs. The tick becomes event 8048 and the wait timeout event 8046, No
    // at 8089 leaves no call, and Yes stops the script and starts QUEDIAL from script_dir. The
    // tick during the transfer adds nothing, and 8047 gives the last stop.
    do_command(8044, 0, "LOGIN");
    do_command(8012);
    route_event(kEventWaitTimeout);
    ui_script_answer(kNo);
    do_command(8089);
    ui_script_answer(kYes);
    do_command(8089);
    transfer_active = 1;
    do_command(8012);
    transfer_active = 0;
    do_command(8047);
    EXPECT_EQ(g_script.calls,
              (std::vector<std::string>{"start LOGIN", "event 8048", "event 8046", "stop",
                                        "start " + std::string(settings.script_dir) + "/QUEDIAL",
                                        "stop"}))
        << "No to the question keeps the running script; the tick of a transfer steps nothing";
    EXPECT_EQ(ui_script_texts("dialog"),
              (std::vector<std::string>{"Cancel currently running script?",
                                        "Cancel currently running script?"}));
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Script stopped"});
    EXPECT_TRUE(confirm_stop_script()) << "no script left: nothing to ask";
}

TEST_F(DispatchTest, PollShowsTheChunkAndPassesItsResult) {
    dispatch_register(8010, record_command);
    dispatch_register(8045, record_command);
    // Static so that the lambda, which must convert to a plain function pointer, can return a
    // different value on each round.
    static int result;
    dispatch_set_receive_poll([] { return result; });
    for (int r : {-1, 0, 8045}) {
        result = r;
        route_event(kEventPoll);
    }
    EXPECT_EQ(g_commands, (std::vector<std::string>{"8010 0 -", "8010 0 -", "8045 0 -"}));
}

TEST_F(DispatchTest, IdsAbove8200ReachThe8200HandlerWithTheId) {
    dispatch_register(8200, record_command);
    dispatch_register(8077, record_command);
    dispatch_register(8074, record_command);
    // 8203 has no handler of its own. It goes to the one for 8200 with its number as text in the
    // data, recorded as "8200 0 8203", while 8200 itself passes on the data it was given.
    do_command(8203);
    do_command(8200, 0, "given");
    route_key(KeyMessage{false, false, false, false, 0, kVkPageUp, 0});
    route_key(KeyMessage{false, false, false, false, 0, kVkPageDown, 0});
    EXPECT_EQ(g_commands,
              (std::vector<std::string>{"8200 0 8203", "8200 0 given", "8077 0 -", "8074 0 -"}));

    g_commands.clear();
    // Registering a null handler takes the old one away. An id in the 8200 range then does nothing
    // and returns 0, just like the ids that never had a handler.
    dispatch_register(8200, nullptr);
    EXPECT_EQ(do_command(8204), 0);
    EXPECT_EQ(do_command(8199), 0);
    EXPECT_EQ(do_command(8040), 0);
    EXPECT_TRUE(g_commands.empty()) << "unknown ids do nothing";
    EXPECT_TRUE(ui_script_events().empty());

    // A handler that returns 1 must not be taken for an accepted Exit: route_event turns the
    // result into 0 and the sink gets no quit call.
    dispatch_register(8141, [](int, int, const char*) { return 1; });
    shell_install_sink(&kRecordingSink);
    EXPECT_EQ(route_event(8141), 0) << "only Exit ends the message loop";
    EXPECT_EQ(g_sink.quits, 0);
}

TEST_F(DispatchTest, HelpCommandsGoToTheWindowSystem) {
    // No sink is installed yet, so the requests are dropped without a trace. After the
    // installation each is passed on with its id, and 8123 alone carries a panel number.
    for (int id : {8120, 8123}) route_event(id);
    EXPECT_TRUE(g_sink.help.empty());
    shell_install_sink(&kRecordingSink);
    for (int id : {8120, 8121, 8122, 8123}) route_event(id);
    EXPECT_EQ(g_sink.help,
              (std::vector<std::pair<int, int>>{{8120, 0}, {8121, 0}, {8122, 0}, {8123, 10600}}));
}

TEST_F(DispatchTest, BrowseStartsOnceThenActivates) {
    // The first Browse starts the thread and sends no request, the second finds it running and
    // sends Activate. The cancelled load adds Repaint.
    do_command(8092);
    ASSERT_NE(worker_request(kWorkerQuery, 0, 0), 0);
    do_command(8092);
    fill_capture("x");
    ui_script_answer_file("");
    do_command(8021);  // a cancelled load still repaints
    // Ends the browse thread before the list is read, which also adds the closing request that the
    // expectation ends with.
    worker_request(kWorkerStop, 0, 0);
    EXPECT_EQ(browse_requests(),
              (std::vector<int>{kRequestActivate, kRequestRepaint, kRequestClose}));
}

}  // namespace
