// Tests of dialing phone-book entries on the loopback device: options, line, zone, the three
// types and the log file; the quick-access items built from the book and dialed by id; and the
// phone-book dialog driven through the scripted UI service, with the real file behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_termios.h"
#include "platform/lockfile.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "script/interp.h"
#include "script/script.h"
#include "serial/dial.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/options.h"
#include "settings/phonebook.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/phone.h"
#include "shell/status.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopdev.h"
#include "tests/support/phonebook_file.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

// Filled by record_script and emptied in SetUp. Starts add up within a test, so a test that dials
// twice compares the whole list, first start first.
std::vector<std::string> g_scripts;  // data of every 8044
// Overwritten by each start: after two script entries it holds the line of the second alone.
std::string g_line_at_start;         // line_buffer when the script was started
// Takes the place of the handler of command 8044, so a test sees which script would start and
// nothing runs. The line is copied during the call, since line_buffer may hold other text by the
// time the test looks.
int record_script(int, int, const char* data) {
    g_scripts.push_back(data ? data : "(none)");
    g_line_at_start = line_buffer;
    return 0;
}

std::vector<std::string> g_menu;  // the items the window system was last given
// Clears first, so g_menu holds one complete set rather than a history, and a call with count 0
// leaves it empty. An item with id 8201 and text "Call Alpha" becomes "8201 Call Alpha".
void record_menu(const QuickItem* items, int count) {
    g_menu.clear();
    for (int k = 0; k < count; k++)
        g_menu.push_back(std::to_string(items[k].id) + " " + items[k].text);
}

// The braces zero the whole entry, so book, zone and quick access start at 0 and the other texts
// empty. strcpy checks no length: name and value must fit their fields with the closing zero.
PhoneEntry entry(const char* name, int type, const char* value) {
    PhoneEntry e{};
    std::strcpy(e.name, name);
    e.type = type;
    std::strcpy(e.value, value);
    return e;
}

class Phone : public ::testing::Test {
   protected:
    // The order matters: the reset comes before the settings it would undo, the device is
    // installed and named before serial_open, and the far end is fetched once the port is open.
    void SetUp() override {
        core_reset();
        SETTINGS_SET_TEXT(settings.dial_prefix, "ATDT");
        SETTINGS_SET_TEXT(settings.dial_suffix, "");
        SETTINGS_SET_TEXT(settings.script_dir, "SCRIPT");
        loopdev_install();
        SETTINGS_SET_TEXT(device_name, "loop:p");
        ASSERT_EQ(serial_open(), 0);
        remote = loopdev_remote_fd();
        ASSERT_GE(remote, 0);
        // Tests that need a script to run really do not go through this command; dialed_by calls
        // start_script itself.
        dispatch_register(8044, record_script);
        g_scripts.clear();
        g_line_at_start.clear();
        g_menu.clear();
        // A weekday by day: zone c is rate 4.
        clock_pin(1702882800);  // Monday 18 December 2023, 07:00 UTC
        // Has to follow the pin, because local_clock is what the zone test reads to work out the
        // rate it expects.
        local_clock_refresh();
    }
    void TearDown() override { core_reset(); }
    // Draining takes the bytes away, so a second call sees only what came later. Keep the result
    // in a variable when it is needed twice.
    std::string sent() { return pty_drain(remote, 200); }
    // Tests mix relative names such as "LOG" and "SCRIPT/QUEDIAL" with dir.file(), so the working
    // directory must be this one. As a member it exists before SetUp and outlives TearDown.
    TempDir dir;
    int remote = -1;
};

TEST_F(Phone, ADialEntryDialsItsNumberWithItsLineZoneAndLog) {
    std::filesystem::create_directory("LOG");
    SETTINGS_SET_TEXT(settings.log_dir, "LOG");
    PhoneEntry e = entry("Box", kPhoneDial, "5551234");
    std::strcpy(e.serial_params, "2400,7E1");
    std::strcpy(e.logfile_name, "BOX.LOG");
    e.zone = 2;
    // Closed on purpose, to show that an entry with a log file's name opens its log by itself.
    settings_set_log_open(0);
    phone_dial_entry(e);
    const std::string out = sent();
    EXPECT_NE(std::string::npos, out.find("5551234")) << out;
    EXPECT_STREQ("5551234", last_number);
    EXPECT_EQ(2400, settings.baud);
    EXPECT_EQ(7, settings.data_bits);
    // Each zone has two rates: zone 2 gives 4 on weekdays from 8 to 17 and 5 otherwise. The pinned
    // 07:00 UTC is hour 8 one hour east of Greenwich, so 4, but hour 7 in UTC, so 5; the formula
    // follows the local time of the machine.
    EXPECT_EQ(2 * 2 + (local_clock.weekday >= 1 && local_clock.weekday <= 5 &&
                               local_clock.hour >= 8 && local_clock.hour <= 17
                           ? 0
                           : 1),
              settings.unit_zone);
    // The log was closed: the entry's log is open all the same, under its name.
    EXPECT_EQ(2, settings.log_open);
    EXPECT_TRUE(log_is_open());
    EXPECT_TRUE(g_scripts.empty());
}

// An entry's line parameters carry any rate its ten characters hold; dialed on a real
// pseudo-terminal, the rate is read back through termios2 from the far side.
TEST_F(Phone, AnEntrysRateReachesARealLine) {
    // The fixture has already opened the loopback device; it is closed before device_name is
    // pointed at the pseudo-terminal.
    serial_close();
    // Declared before the port is opened and destroyed after the closing serial_close, so the lock
    // directory exists for as long as the line is open.
    TempDir locks(false);
    lockfile_set_dir(locks.path().c_str());
    Pty line;
    ASSERT_TRUE(line.open());
    SETTINGS_SET_TEXT(device_name, line.slave_path.c_str());
    ASSERT_EQ(serial_open(), 0);
    // The rows share one open line and depend on their order: 9999999999 is refused, so the last
    // row expects the 460800 that the row before it set.
    const struct {
        const char* params;
        uint32_t rate;
        const char* info;
        const char* why;
    } rows[] = {
        {"250000,8N1", 250000, "", "a custom rate with framing, all ten characters"},
        {"3000000", 3000000, "", "a rate of today's adapters, alone"},
        {"74880-8N2", 74880, "", "the odd rate of a boot ROM"},
        {"460800", 460800, "", "standard, above 115200"},
        {"9999999999", 460800,
         "Speed not changed: 9999999999 is more than the largest bit rate, "
         "4294967295",
         "beyond 32 bits: the line keeps its rate"},
    };
    for (const auto& r : rows) {
        // Empties the recorded texts, so that the count below covers this row alone.
        ui_script_reset();
        PhoneEntry e = entry("Board", kPhoneDial, "1");
        std::strcpy(e.serial_params, r.params);
        phone_dial_entry(e);
        pty_drain(line.master, 50);
        EXPECT_EQ(settings.baud, r.rate) << r.why;
        uint32_t out = 0, in = 0;
        // On Linux the terminal settings asked for through the master are those of the slave side,
        // so this reads what the program really set and not what it remembers in settings.baud.
        ASSERT_EQ(termios2_get_rate(line.master, &out, &in), 0) << r.why;
        EXPECT_EQ(out, r.rate) << r.why;
        EXPECT_EQ(in, r.rate) << r.why;
        const std::vector<std::string> info = ui_script_texts("info");
        EXPECT_EQ(std::count(info.begin(), info.end(), std::string(r.info)), *r.info ? 1 : 0)
            << r.why;
    }
    serial_close();
}

TEST_F(Phone, XDialAndScriptEntriesHandTheirDataToTheScript) {
    PhoneEntry x = entry("Mail", kPhoneXDial, "0800");
    std::strcpy(x.logfile_name, "mail.log");
    std::strcpy(x.autologin, "w=login:| s=joe");
    phone_dial_entry(x);
    PhoneEntry s = entry("Run", kPhoneScript, "myscript");
    phone_dial_entry(s);
    // An XDIAL entry starts the script XDIAL from script_dir and passes its number in the line; a
    // script entry passes its own value as the file's name, with no directory put before it.
    EXPECT_EQ((std::vector<std::string>{"SCRIPT/XDIAL", "myscript"}), g_scripts);
    // This is the line of the second start. A script entry gets its name and an empty log field,
    // but no TEL, since its value is no number.
    EXPECT_EQ("|BOX=Run|LOG=|", g_line_at_start);
    // The prefix set in SetUp is the mark of a dial command on the line, so its absence shows that
    // the program left the dialing to the scripts.
    EXPECT_TRUE(sent().find("ATDT") == std::string::npos) << "neither dials itself";
}

TEST_F(Phone, XDialSeesTheEntrysDataThenTheNumber) {
    PhoneEntry x = entry("Mail", kPhoneXDial, "0800");
    std::strcpy(x.logfile_name, "mail.log");
    std::strcpy(x.autologin, "w=login:| s=joe");
    phone_dial_entry(x);
    // The autologin text "w=login:| s=joe" is taken apart at its bar, the blank before s is
    // dropped, and the keys come out in capitals with a number: W1=login: and S1=joe. TEL comes
    // last, after all of the entry's own text.
    EXPECT_EQ("|BOX=Mail|LOG=mail.log|W1=login:|S1=joe|TEL=0800", g_line_at_start);
}

TEST_F(Phone, QuickItemsFollowTheBookAndDialTheirEntry) {
    phone_set_menu_hook(record_menu);
    PhoneEntry a = entry("Alpha", kPhoneDial, "111");
    a.quick_access = 1;
    PhoneEntry b = entry("Beta", kPhoneDial, "222");
    PhoneEntry c = entry("Gamma", kPhoneDial, "333");
    c.quick_access = 1;
    phone_entries[0] = a;
    phone_entries[1] = b;
    phone_entries[2] = c;
    // The slots were filled by hand, so the count of entries in use is set by hand as well before
    // the save.
    phone_loaded = 3;
    ASSERT_EQ(0, save_phonebook());
    phone_startup();
    // Ids count the quick-access entries, not the slots: Beta is passed over, so Gamma in slot 2
    // gets 8202 and not 8203.
    EXPECT_EQ((std::vector<std::string>{"8201 Call Alpha", "8202 Call Gamma"}), g_menu);
    EXPECT_TRUE(ui_script_texts("box").empty());
    EXPECT_EQ(0, phone_loaded) << "the book is emptied after start-up";

    // The dispatcher routes an item's id to 8200 with the id as text.
    do_command(8202);
    EXPECT_STREQ("333", last_number);
    // Dialing an item reads the book from the file for the moment and empties it again, so the
    // state after start-up is kept.
    EXPECT_EQ(0, phone_loaded);

    // An id without an item, or an entry that lost quick access since, dials nothing.
    last_number[0] = '\0';
    // The book has two quick-access entries, so 8203 is the first id past the end.
    do_command(8203);
    ASSERT_EQ(3, load_phonebook());
    phone_entries[0].quick_access = 0;
    ASSERT_EQ(0, save_phonebook());
    // Memory is emptied, so the next command can learn of the lost quick access only from the
    // saved file. The menu still offers 8201 at this point.
    phonebook_clear();
    do_command(8201);
    EXPECT_STREQ("", last_number);
}

TEST_F(Phone, SeveralSelectedEntriesGoToTheQueueScriptOneIsDialed) {
    phone_entries[0] = entry("A", kPhoneDial, "1");
    phone_entries[1] = entry("S", kPhoneScript, "run");
    phone_entries[2] = entry("C", kPhoneXDial, "3");
    const int three[] = {0, 1, 2};
    // With more than one entry the types no longer choose the way of dialing: plain and XDIAL
    // entries both become lines of DIALQUE, and a single start of QUEDIAL follows.
    phone_dial_selection(three, 3);
    EXPECT_EQ((std::vector<std::string>{"SCRIPT/QUEDIAL"}), g_scripts);
    // One line for each queued entry, ended by CR LF. Zone 0 is written as the letter a, and an
    // empty field keeps its key, so the lines all have the same shape.
    EXPECT_EQ(
        "BOX=A|LOG=|ZONE=a|TEL=1|PARM=|OPTS=|\r\n"
        "BOX=C|LOG=|ZONE=a|TEL=3|PARM=|OPTS=|\r\n",
        read_file(dir.file("DIALQUE")))
        << "the script-file entry is not queued";
    EXPECT_STREQ("", last_number) << "nothing dialed by the program itself";

    const int one[] = {2};
    // A selection of one skips the queue and is dialed by its type, which for slot 2 is XDIAL.
    phone_dial_selection(one, 1);
    EXPECT_EQ((std::vector<std::string>{"SCRIPT/QUEDIAL", "SCRIPT/XDIAL"}), g_scripts);
}

TEST_F(Phone, TheEntryEditorStoresOnOkAndLeavesTheSlotOnCancel) {
    // A reference into the book, so the checks below read what the editor stored and not a copy.
    PhoneEntry& e = phone_entries[3];
    e = entry("Old", kPhoneDial, "1");
    e.book = 1;
    ui_script_answer(2, {{20301, "Changed"}});  // Cancel
    EXPECT_EQ(0, edit_phone_entry(3));
    EXPECT_STREQ("Old", e.name);
    // The dialog showed the slot: its book's and its type's buttons checked.
    EXPECT_EQ(20031, ui_script_events().back().id);
    // Counts the four buttons looked at. Without it the loop would pass just as well if the dialog
    // lacked them.
    int seen = 0;
    for (const UiControl& c : ui_script_events().back().dialog.controls) {
        seen += c.id == 20211 || c.id == 20200 || c.id == 20210 || c.id == 20201;
        if (c.id == 20211 || c.id == 20200) {
            EXPECT_EQ(1, c.value) << c.id;
        }
        if (c.id == 20210 || c.id == 20201) {
            EXPECT_EQ(0, c.value) << c.id;
        }
    }
    EXPECT_EQ(4, seen);

    // A radio button is chosen by naming its id with an empty text: 20202 makes the type a script,
    // 20213 gives book 3 and 20221 zone 1. The check box 20400 takes "1" for on.
    ui_script_answer(1, {{20301, "New name"},
                         {20304, "0049123"},
                         {20302, "9600,8N1"},
                         {20303, "OPTS"},
                         {20306, "x.log"},
                         {20305, "w=a|s=b"},
                         {20202, ""},
                         {20213, ""},
                         {20221, ""},
                         {20400, "1"}});
    EXPECT_EQ(1, edit_phone_entry(3));
    EXPECT_STREQ("New name", e.name);
    EXPECT_STREQ("0049123", e.value);
    EXPECT_STREQ("9600,8N1", e.serial_params);
    EXPECT_STREQ("OPTS", e.option_file);
    EXPECT_STREQ("x.log", e.logfile_name);
    EXPECT_STREQ("w=a|s=b", e.autologin);
    EXPECT_EQ(kPhoneScript, e.type);
    EXPECT_EQ(3, e.book);
    EXPECT_EQ(1, e.zone);
    EXPECT_EQ(1, e.quick_access);

    // An entry takes no more than its field holds.
    ui_script_answer(1, {{20302, "115200,8N1,extra"}});
    edit_phone_entry(3);
    // The sixteen characters typed are cut to ten, the length of "115200,8N1", which leaves the
    // line setting whole.
    EXPECT_EQ(10u, std::strlen(e.serial_params));
}

TEST_F(Phone, StartUpWithoutABookSaysNothingAndShowsNoItems) {
    phone_set_menu_hook(record_menu);
    // A leftover item makes the empty menu below a proof: it can vanish only if start-up calls the
    // hook with no items.
    g_menu.push_back("stale");
    phone_startup();
    EXPECT_TRUE(g_menu.empty()) << "the old items are taken away";
    EXPECT_TRUE(ui_script_texts("box").empty()) << "a new user has no book yet";
    // The same missing file is silent at start-up but gets a box when the book is asked for, so
    // the silence belongs to phone_startup and not to the loading.
    EXPECT_EQ(0, load_phonebook());
    EXPECT_EQ(std::vector<std::string>{"Phonebook not found"}, ui_script_texts("box"));
}

// ---- The phone-book dialog ----------------------------------------------------------------

constexpr int kList = 20701;
// kDial is also what phonebook_dialog returns when Dial closes it; the other commands here leave
// the dialog open.
constexpr int kDial = 20100, kDelete = 20101, kEdit = 20102, kNew = 20103, kClone = 20104;
constexpr int kBook0 = 20105, kBook1 = 20106, kBook2 = 20107, kBook3 = 20108;

PhoneEntry in_book(const char* name, int book, int quick = 0) {
    PhoneEntry e = entry(name, kPhoneDial, "1");
    e.book = book;
    e.quick_access = quick;
    return e;
}

// The phone-book dialog as the user left it at each press.
struct Shown {
    std::string title;
    std::vector<std::string> rows;  // "name@slot", with "*" when selected
    // Id of the button that ended this showing: one of the constants above, 1 for OK or 2 for
    // Cancel.
    int pressed;
};

// Keeps the events of dialog 20030 alone, so editors opened in between do not shift the positions.
// Four presses and the closing button give five entries, each with the list as it stood before its
// press.
std::vector<Shown> book_dialogs() {
    std::vector<Shown> out;
    for (const UiEvent& ev : ui_script_events()) {
        if (ev.kind != "dialog" || ev.id != 20030) continue;
        // For a dialog event the ms field carries the id of the pressed button.
        Shown s{ev.dialog.title, {}, ev.ms};
        if (const UiControl* list = ev.dialog.find(kList))
            for (const UiListItem& item : list->items)
                s.rows.push_back(item.text + "@" + std::to_string(item.data) +
                                 (item.selected ? "*" : ""));
        out.push_back(s);
    }
    return out;
}

// Counts the showings of the entry editor, dialog 20031, to prove that a command opened it or was
// refused before that.
int editor_count() {
    int n = 0;
    for (const UiEvent& ev : ui_script_events()) n += ev.kind == "dialog" && ev.id == 20031;
    return n;
}

// A press of button; with a selection the rows of those names ("\n" between) are selected
// first, without one the selection stays as the dialog left it.
UiScriptTurn press(int button, const char* selection = nullptr) {
    UiScriptTurn t;
    t.press = button;
    // A null pointer leaves the rows alone; this is how a test sees which selection the dialog
    // made by itself.
    if (selection) t.fields.emplace_back(kList, selection);
    return t;
}

TEST_F(Phone, TheDialogShowsOneBookSortedByNameAndSwitchesBooks) {
    // Three books; the file keeps them sorted by name, so the slots follow the names.
    ASSERT_TRUE(write_phonebook({in_book("Zulu", 0), in_book("Mike", 1), in_book("Alpha", 0),
                                 in_book("Kilo", 3), in_book("Bravo", 0)}));
    ui_script_answer_presses(2, {press(kBook1), press(kBook3), press(kBook2), press(kBook0)});
    do_command(8140);
    // The number after @ is the slot in the whole file: Alpha 0, Bravo 1, Kilo 2, Mike 3, Zulu 4.
    // The default book therefore shows 0, 1 and 4. The button in each row leads to the book in the
    // next one.
    const std::vector<Shown> want = {
        {"Phonebook (default)", {"Alpha@0", "Bravo@1", "Zulu@4"}, kBook1},
        {"Phonebook (1st alternate)", {"Mike@3"}, kBook3},
        {"Phonebook (3rd alternate)", {"Kilo@2"}, kBook2},
        {"Phonebook (2nd alternate)", {}, kBook0},
        {"Phonebook (default)", {"Alpha@0", "Bravo@1", "Zulu@4"}, 2},
    };
    const std::vector<Shown> shown = book_dialogs();
    // Must stop the test on a mismatch, since the loop indexes both lists by the size of one.
    ASSERT_EQ(want.size(), shown.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(want[i].title, shown[i].title) << "press " << i;
        EXPECT_EQ(want[i].rows, shown[i].rows) << "press " << i;
        EXPECT_EQ(want[i].pressed, shown[i].pressed) << "press " << i;
    }
}

TEST_F(Phone, RefusedCommandsShowTheirBoxAndChangeNothing) {
    struct Row {
        int entries;
        const char* selection;
        int button;
        const char* box;
        const char* why;
    };
    const Row rows[] = {
        {128, nullptr, kNew, "Sorry, phonebook full", "no free slot for a new entry"},
        {128, "E000", kClone, "Sorry, phonebook full", "no free slot for the copy"},
        {3, nullptr, kEdit, "Wrong numer of items selected", "nothing to edit"},
        {3, "E000\nE001", kEdit, "Wrong numer of items selected", "which of two?"},
        {3, nullptr, kClone, "Wrong numer of items selected", "nothing to copy"},
        {3, "E000\nE002", kClone, "Wrong numer of items selected", "which of two?"},
    };
    for (const Row& r : rows) {
        ui_script_reset();
        std::vector<PhoneEntry> book;
        for (int i = 0; i < r.entries; i++) {
            char name[16];
            // Three digits keep the order by name equal to the order by number, so the save has
            // nothing to move and the file can be compared byte for byte.
            std::snprintf(name, sizeof name, "E%03d", i);
            book.push_back(in_book(name, 0));
        }
        ASSERT_TRUE(write_phonebook(book));
        const std::string before = read_file(dir.file("PHONEBK"));
        // An editor, were one shown, would rename its entry.
        ui_script_answer_presses(1, {press(r.button, r.selection)});
        ui_script_answer(1, {{20301, "Changed"}});
        // The dialog stays open after the refusal and is then closed with OK, so the book is
        // saved; the file must come out the same even so.
        EXPECT_EQ(1, phonebook_dialog()) << r.why;
        EXPECT_EQ(std::vector<std::string>{r.box}, ui_script_texts("box")) << r.why;
        EXPECT_EQ(0, editor_count()) << r.why;
        EXPECT_EQ(before, read_file(dir.file("PHONEBK"))) << r.why;
    }
}

TEST_F(Phone, EntryCommandsChangeTheListAndOkSavesWhatItShows) {
    phone_set_menu_hook(record_menu);
    ASSERT_TRUE(write_phonebook({in_book("Bravo", 0), in_book("Delta", 0), in_book("Echo", 0)}));
    ui_script_answer_presses(1, {
                                    press(kNew),                       // "Alpha", quick access
                                    press(kNew),                       // cancelled
                                    press(kClone, "Delta"),            // copy named "Charlie"
                                    press(kClone),                     // of Charlie, cancelled
                                    press(kEdit, "Echo"),              // moved to book 1
                                    press(kDelete, "Bravo\nCharlie"),  // two at once
                                    press(kBook1),
                                });
    // The two queues are separate: the presses drive the list, and these five answers go to the
    // editors in the order they open, for New, New, Clone, Clone and Edit. Adding a press that
    // opens an editor needs an answer at the same place.
    ui_script_answer(1, {{20301, "Alpha"}, {20400, "1"}});
    ui_script_answer(2, {{20301, "Never"}});
    ui_script_answer(1, {{20301, "Charlie"}});
    ui_script_answer(2, {{20301, "Never"}});
    ui_script_answer(1, {{20211, ""}});
    EXPECT_EQ(1, phonebook_dialog());

    // The list is sorted by name while the slots stay put until the save: Alpha takes the first
    // free slot, 3, yet shows on top, and the copy takes 4. A star marks the selection at the time
    // of the press.
    const std::vector<std::vector<std::string>> want = {
        {"Bravo@0", "Delta@1", "Echo@2"},
        {"Alpha@3", "Bravo@0", "Delta@1", "Echo@2"},
        {"Alpha@3", "Bravo@0", "Delta@1*", "Echo@2"},
        // The copy is selected in place of its source; cancelled, its own copy adds nothing.
        {"Alpha@3", "Bravo@0", "Charlie@4*", "Delta@1", "Echo@2"},
        {"Alpha@3", "Bravo@0", "Charlie@4", "Delta@1", "Echo@2*"},
        // Echo now belongs to book 1 and has left this list.
        {"Alpha@3", "Bravo@0*", "Charlie@4*", "Delta@1"},
        {"Alpha@3", "Delta@1"},
        {"Echo@2"},
    };
    const std::vector<Shown> shown = book_dialogs();
    ASSERT_EQ(want.size(), shown.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(want[i], shown[i].rows) << "press " << i;
    EXPECT_EQ(5, editor_count());

    // Five entries less the two deleted. The save has sorted the slots, so Alpha has moved from 3
    // to 0.
    ASSERT_EQ(3, load_phonebook());
    EXPECT_STREQ("Alpha", phone_entries[0].name);
    EXPECT_STREQ("Delta", phone_entries[1].name);
    EXPECT_STREQ("Echo", phone_entries[2].name);
    EXPECT_EQ(1, phone_entries[2].book);
    // A new entry's quick access reaches the menu at once.
    EXPECT_EQ(std::vector<std::string>{"8201 Call Alpha"}, g_menu);
}

TEST_F(Phone, CancelKeepsTheFileByteForByteAndTheMenuAsItWas) {
    phone_set_menu_hook(record_menu);
    ASSERT_TRUE(write_phonebook({in_book("Alpha", 0, 1), in_book("Bravo", 0), in_book("Kilo", 2)}));
    const std::string before = read_file(dir.file("PHONEBK"));
    ui_script_answer_presses(2, {press(kDelete, "Alpha\nBravo"), press(kNew)});
    // The editor itself ends with OK, so Zulu is taken into the list; it is the Cancel of the
    // outer dialog that throws it away along with the two deletions.
    ui_script_answer(1, {{20301, "Zulu"}});
    EXPECT_EQ(2, phonebook_dialog());
    EXPECT_EQ(before, read_file(dir.file("PHONEBK")));
    EXPECT_TRUE(g_menu.empty()) << "no items rebuilt from changes that were thrown away";
    EXPECT_FALSE(std::filesystem::exists(dir.file("PHONEBK.tmp")));
}

TEST_F(Phone, EqualNamesWithQuickAccessLoseItAndLeaveTheMenu) {
    phone_set_menu_hook(record_menu);
    ASSERT_TRUE(write_phonebook({in_book("Box", 0, 1), in_book("Other", 1, 1)}));
    // The copy keeps its source's name and quick access.
    ui_script_answer_presses(1, {press(kClone, "Box")});
    // OK without a change, so the copy keeps the name Box and the book now holds two entries of
    // that name with quick access.
    ui_script_answer(1);
    EXPECT_EQ(1, phonebook_dialog());
    EXPECT_EQ(std::vector<std::string>{"Quick access for equal named entries disabled!"},
              ui_script_texts("box"));
    // With both Box entries out, Other moves up to the first id. It sits in another book, so the
    // menu is built from all books and not just the one shown.
    EXPECT_EQ(std::vector<std::string>{"8201 Call Other"}, g_menu);
    ASSERT_EQ(3, load_phonebook());
    // Slots 0 and 1 are the two Box entries after sorting: the source loses its quick access as
    // well as the copy.
    EXPECT_EQ(0, phone_entries[0].quick_access);
    EXPECT_EQ(0, phone_entries[1].quick_access);
}

TEST_F(Phone, DialTakesTheSelectedEntriesAlthoughTheSaveSortsTheSlots) {
    ASSERT_TRUE(
        write_phonebook({entry("Zeta", kPhoneDial, "900"), entry("Script", kPhoneScript, "run"),
                         entry("Mail", kPhoneXDial, "0800")}));
    // A new entry lands in the first free slot; the save sorts it to the front.
    ui_script_answer_presses(1, {press(kNew), press(kDial, "Aaron")});
    ui_script_answer(1, {{20301, "Aaron"}, {20304, "111"}});
    EXPECT_EQ(kDial, phonebook_dialog());
    // Aaron is selected in slot 3, behind Mail, Script and Zeta, and the save moves him to 0. Slot
    // 3 then holds Zeta, so a selection kept by slot number would have dialed 900.
    EXPECT_STREQ("111", last_number);
    EXPECT_NE(std::string::npos, sent().find("111"));
    EXPECT_TRUE(g_scripts.empty());

    // Several: the queue in list order, without the script file; QUEDIAL does the dialing.
    last_number[0] = '\0';
    // The names are given in reverse, yet the queue below starts with Mail: the order comes from
    // the list and not from the selection.
    ui_script_answer_presses(1, {press(kDial, "Zeta\nScript\nMail")});
    EXPECT_EQ(kDial, phonebook_dialog());
    EXPECT_EQ((std::vector<std::string>{"SCRIPT/QUEDIAL"}), g_scripts);
    EXPECT_EQ(
        "BOX=Mail|LOG=|ZONE=a|TEL=0800|PARM=|OPTS=|\r\n"
        "BOX=Zeta|LOG=|ZONE=a|TEL=900|PARM=|OPTS=|\r\n",
        read_file(dir.file("DIALQUE")));
    EXPECT_STREQ("", last_number);
    EXPECT_EQ(4, load_phonebook()) << "Dial saved the book";
}

TEST_F(Phone, AQueueThatCannotBeWrittenIsReportedAndNothingIsDialed) {
    struct Row {
        void (*spoil)(const std::string& path);
        const char* why;
    };
    const Row rows[] = {
        {[](const std::string& p) { std::filesystem::create_directory(p); },
         "DIALQUE cannot be created (a directory holds its name)"},
        {[](const std::string& p) { std::filesystem::create_symlink("/dev/full", p); },
         "a link at the name, here to a full disk: refused, nothing goes through it"},
    };
    for (const Row& r : rows) {
        ui_script_reset();
        g_scripts.clear();
        // Clears what the row before left at the name, be it a directory or a link; remove_all
        // takes away the link itself and does not follow it.
        std::filesystem::remove_all(dir.file("DIALQUE"));
        // Two entries are needed, as a single one would be dialed without the queue.
        ASSERT_TRUE(write_phonebook({entry("A", kPhoneDial, "1"), entry("B", kPhoneDial, "2")}));
        r.spoil(dir.file("DIALQUE"));
        ui_script_answer_presses(1, {press(kDial, "A\nB")});
        // The dialog still ends as after a good Dial; the failure shows only in the box and in the
        // script that was not started.
        EXPECT_EQ(kDial, phonebook_dialog()) << r.why;
        EXPECT_EQ(std::vector<std::string>{"Can't write dial queue"}, ui_script_texts("box"))
            << r.why;
        EXPECT_TRUE(g_scripts.empty()) << r.why << ": no queue script over an old queue";
        EXPECT_EQ(2, load_phonebook()) << r.why << ": the book itself was saved";
    }
}

// ---- Texts that look like the queue's own lines and keys ---------------------------------

std::vector<std::string> g_dialed;
// Stands in for the interpreter's dial service, so the numbers a script dials are collected and
// nothing goes to the line. A null number is noted as "(asked)".
void record_dial(const char* number) {
    g_dialed.push_back(number ? number : "(asked)");
}

// The queue script of the README without its waits, and an XDIAL that dials what it is given.
constexpr char kQueueScript[] =
    "openfile DIALQUE r\n:next\ngetfile\nseta line \"%lastline%\"\n"
    "compa \"%line%\" with \"##EOF##\"\nifequ goto done\nseta tel \"%line%\" \"|TEL=\"\n"
    "dial %tel%\ngoto next\n:done\nclosefile\n";
// Works on the last received line, which dialed_by sets to the text that phone_dial_entry had left
// for the script.
constexpr char kXDialScript[] = "seta tel \"%lastline%\" \"|TEL=\"\ndial %tel%\n";

// Runs a script with the real interpreter until it ends; the numbers it dialed.
std::vector<std::string> dialed_by(const char* file, const char* line = nullptr) {
    g_dialed.clear();
    // Starts from the real services and replaces dial alone, so opening and reading the queue file
    // work as they do in use.
    ScriptServices services = script_services();
    services.dial = record_dial;
    script_set_services(&services);
    if (line) receive_set_line(line);
    start_script(file);
    // Each command 8012 moves the script on. The limit of 100 ends the test if a script never
    // reaches its end.
    for (int i = 0; i < 100 && script_is_running(); i++) do_command(8012);
    // services is a local variable, so the interpreter must be taken off it before the function
    // returns.
    script_set_services(nullptr);
    return g_dialed;
}

TEST_F(Phone, NoFieldTextDialsANumberThatIsNotTheEntrys) {
    struct Row {
        const char* why;
        // Picks the field that gets the row's text, so one loop covers name, log file and
        // autologin. The text is copied with strcpy and has to fit that field.
        char* (*field)(PhoneEntry& e);
        const char* text;
    };
    const auto name = [](PhoneEntry& e) { return e.name; };
    const auto log = [](PhoneEntry& e) { return e.logfile_name; };
    const auto autologin = [](PhoneEntry& e) { return e.autologin; };
    const Row rows[] = {
        {"a bar and a key in the name", name, "Evil|TEL=900"},
        {"a key in the name without a bar: the selector finds TEL= anywhere", name, "HOTEL=900"},
        {"a line end in the name starts a queue line of its own", name, "Evil\r\nBOX=x|TEL=900|"},
        {"a CR alone in the log file's name ends the line for getfile", log, "x.log\rTEL=900|"},
        {"a key in the autologin text, which XDIAL sees before the number", autologin,
         "w=in:|TEL=900"},
        {"a line end in the autologin text", autologin, "w=in:\r\nBOX=x|TEL=900|"},
    };
    std::filesystem::create_directory("SCRIPT");
    write_file("SCRIPT/QUEDIAL", kQueueScript);
    write_file("SCRIPT/XDIAL", kXDialScript);
    for (const Row& r : rows) {
        phonebook_clear();
        phone_entries[0] = entry("A", kPhoneDial, "5551");
        phone_entries[1] = entry("B", kPhoneDial, "5552");
        std::strcpy(r.field(phone_entries[0]), r.text);
        const int both[] = {0, 1};
        phone_dial_selection(both, 2);
        // Both numbers, in order and nothing else: an extra 900 from a split line, a changed
        // number or a lost second entry would each fail here.
        EXPECT_EQ((std::vector<std::string>{"5551", "5552"}), dialed_by("SCRIPT/QUEDIAL"))
            << r.why << "\n"
            << read_file("DIALQUE");

        // The same entry with its odd text, now as XDIAL. The start is caught by record_script,
        // and the line it kept is then given to the real interpreter.
        PhoneEntry x = phone_entries[0];
        x.type = kPhoneXDial;
        phone_dial_entry(x);
        EXPECT_EQ(std::vector<std::string>{"5551"},
                  dialed_by("SCRIPT/XDIAL", g_line_at_start.c_str()))
            << r.why << "\n"
            << g_line_at_start;
    }
}

// The editor refuses such texts where the user types them: a box names the field, and the
// editor stays open with the text as typed, so the user can mend it; the slot changes only
// with an OK that passes.
TEST_F(Phone, TheEntryEditorRefusesTextsThatWouldSplitAQueueLine) {
    struct Row {
        const char* why;
        int id;
        const char* text;
        const char* box;  // nullptr: taken
    };
    const char* const kPlain = ": the dial queue would read them as its own lines and keys";
    // Two rules: plain fields refuse every bar and equals sign, while autologin needs both for its
    // own syntax, as in "w=login:|s=joe", and refuses only line ends and the queue's keys.
    const std::string plain = std::string(" cannot hold \"|\", \"=\" or a line end") + kPlain;
    const std::string keys =
        std::string(" cannot hold a line end or BOX=, LOG=, ZONE=, TEL=, PARM=, OPTS=") + kPlain;
    // The rows keep pointers from c_str(), so these strings are named variables that live as long
    // as the table.
    const std::string name_box = "\"Name\"" + plain, value_box = "\"Value\"" + plain;
    const std::string log_box = "\"Logfile\"" + plain, opts_box = "\"Option-file\"" + plain;
    const std::string auto_box = "\"Autologin\"" + keys;
    const Row rows[] = {
        {"a bar in the name", 20301, "A|TEL=9", name_box.c_str()},
        {"an equals sign in the name", 20301, "HOTEL=9", name_box.c_str()},
        {"a line end in the number", 20304, "1\r\n2", value_box.c_str()},
        {"a bar in the log file's name", 20306, "a|b.log", log_box.c_str()},
        {"an equals sign in the options file's name", 20303, "O=1", opts_box.c_str()},
        {"a queue key in the autologin text", 20305, "w=in:|TEL=9", auto_box.c_str()},
        {"a line end in the autologin text", 20305, "w=in:\ns=me", auto_box.c_str()},
        {"the autologin text's own bars and W/S fields", 20305, "w=login:|s=joe", nullptr},
    };
    for (const Row& r : rows) {
        ui_script_reset();
        phone_entries[3] = entry("Old", kPhoneDial, "1");
        UiScriptTurn typed;
        typed.fields = {{r.id, r.text}};
        typed.press = 1;  // OK
        // One OK, then Cancel in case the editor is still open. A refused text thus ends with 0
        // and an accepted one with 1, before the Cancel is needed.
        ui_script_answer_presses(2, {typed});
        const int result = edit_phone_entry(3);
        if (r.box) {
            EXPECT_EQ(std::vector<std::string>{r.box}, ui_script_texts("box")) << r.why;
            EXPECT_EQ(0, result) << r.why << ": still open after OK, then cancelled";
            EXPECT_STREQ("Old", phone_entries[3].name) << r.why;
            EXPECT_STREQ("1", phone_entries[3].value) << r.why;
            // The last event is the showing that Cancel closed, after the refusal, so its field
            // tells whether the typed text was kept.
            EXPECT_EQ(r.text, ui_script_events().back().dialog.find(r.id)->text)
                << r.why << ": the field as typed";
        } else {
            EXPECT_TRUE(ui_script_texts("box").empty()) << r.why;
            EXPECT_EQ(1, result) << r.why;
            // The one accepted row is an autologin text, so that field is compared directly;
            // another accepted row for a different field would need its own check.
            EXPECT_STREQ(r.text, phone_entries[3].autologin) << r.why;
        }
    }
}

}  // namespace
