// The binding tables and the options notebook over the scripted UI service and a loopback line:
// slot limits and their diagnostics, fill and read-back rules, the pages made on first show,
// the password gate, the conversions on OK, Cancel, and which OK re-programs the line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/ui_script.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "settings/profile_settings.h"
#include "settings/settings.h"
#include "shell/bindings.h"
#include "shell/dispatch.h"
#include "shell/notebook.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopdev.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kPasswordEntry = 20331;  // the entry of the password request

// Trailing blanks are cut, so an unused row compares equal to "" and a diagnostic compares without
// its padding. The cells lie row after row, screen.columns to a row.
std::string screen_row(int row) {
    std::string s;
    for (int c = 0; c < screen.columns; c++)
        s += static_cast<char>(screen.cells[row * screen.columns + c].ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The last notebook the scripted service ran, as the user left it.
const UiDialog* last_notebook() {
    // The search runs from the newest event backwards, since a test may run the notebook more than
    // once. The result points into the script's own event list, so use it before ui_script_reset()
    // or another dialog changes that list.
    const auto& ev = ui_script_events();
    for (auto it = ev.rbegin(); it != ev.rend(); ++it)
        if (it->kind == "dialog" && it->id == kDlgOptions) return &it->dialog;
    return nullptr;
}

// Gives nullptr for an id that is not among the pages. Most callers dereference the result at
// once, relying on the notebook to carry a record even for pages that were not shown.
const UiPage* page_of(const UiDialog& d, int id) {
    for (const UiPage& p : d.pages)
        if (p.template_id == id) return &p;
    return nullptr;
}

// The ids come in the order the events were recorded. The password test expects the notebook after
// the requests raised while it was open, so this is not the order in which the dialogs appeared.
std::vector<int> dialogs_shown() {
    std::vector<int> ids;
    for (const UiEvent& e : ui_script_events())
        if (e.kind == "dialog") ids.push_back(e.id);
    return ids;
}

// The binding tables outlive a test and hold bare addresses, so these tests start from empty
// tables and leave them empty.
class Bindings : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        clear_bindings();
    }
    // The tests bind their own locals, which are gone once the body returns. Clearing here keeps a
    // later fill or read from following those addresses.
    void TearDown() override { clear_bindings(); }
};

// ---- Binding tables ---------------------------------------------------------------------------

TEST_F(Bindings, SlotsBeyondATableAreRefusedWithTheirDiagnostic) {
    struct Case {
        const char* why;
        // One signature serves the number tables and the text tables; a lambda ignores the
        // argument it has no use for. The lambdas capture nothing, so they convert to plain
        // function pointers.
        void (*bind)(int32_t*, char*);
        const char* line;  // "" when accepted
    };
    // The cases sit on both sides of the limits: radio groups 0 to 15, check boxes 0 to 39,
    // entries 0 to 79, lists 0 to 3. The group -1 shows that the lower end is tested as well.
    const Case cases[] = {
        {"last radio group", [](int32_t* v, char*) { bind_radio(15, v); }, ""},
        {"radio group 16", [](int32_t* v, char*) { bind_radio(16, v); }, "AsocRadioErr"},
        {"negative group", [](int32_t* v, char*) { bind_radio(-1, v); }, "AsocRadioErr"},
        {"last check box", [](int32_t* v, char*) { bind_check(39, v); }, ""},
        {"check box 40", [](int32_t* v, char*) { bind_check(40, v); }, "AsocCheckErr"},
        {"last entry", [](int32_t*, char* b) { bind_entry(79, b, 8); }, ""},
        {"entry 80", [](int32_t*, char* b) { bind_entry(80, b, 8); }, "AsocEntryErr"},
        {"last list", [](int32_t*, char* b) { bind_list(3, b, 8); }, ""},
        {"list 4", [](int32_t*, char* b) { bind_list(4, b, 8); }, "AsocListboxErr"},
    };
    for (const Case& c : cases) {
        // The reset also empties the screen. Without it the "AsocRadioErr" of the negative group
        // would still stand in row 0 when the accepted check box 39 expects a blank row.
        core_reset();
        int32_t value = 0;
        char buffer[8] = "";
        c.bind(&value, buffer);
        EXPECT_EQ(screen_row(0), c.line) << c.why;
        EXPECT_EQ(screen_row(1), "") << c.why << ": one line only";
    }
}

TEST_F(Bindings, RadioGroupsAndCheckBoxesFillAndReadBack) {
    // The start values cover the cases: 2 has a button, 11 has none, and 5 is true without being
    // 1. The last, 1, would turn to 0 if a control missing from the page were read back.
    int32_t parity = 2, speed = 11, flag = 5, unbound_flag = 1;
    bind_radio(kGroupParity, &parity);
    bind_radio(kGroupBaud, &speed);  // outside 0..9: no button
    bind_check(kChkRtsCts - kCheckBase, &flag);
    bind_check(kChkShowCtrl - kCheckBase, &unbound_flag);  // not on the Serial page
    UiDialog d;
    d.template_id = kPageSerial;
    fill_controls(d);
    // A group's value is the number of its checked button, so parity 2 checks button 2 and leaves
    // 0, 1, 3 and 4 clear.
    for (int v = 0; v <= 4; v++) EXPECT_EQ(d.find(radio_id(kGroupParity, v))->value, v == 2) << v;
    for (int v = 0; v <= 8; v++) EXPECT_EQ(d.find(radio_id(kGroupBaud, v))->value, 0) << v;
    // The box shows 1 although the variable holds 5: a nonzero value counts as checked.
    EXPECT_EQ(d.find(kChkRtsCts)->value, 1);
    EXPECT_EQ(d.find(kChkRtsCts)->text, "~RTS/CTS handshake") << "the label stays the template's";
    EXPECT_EQ(d.find(kChkShowCtrl), nullptr) << "a control the template lacks is skipped";

    // Reading back right after the fill, with no edit between, shows what a plain round trip does
    // to values the controls cannot represent.
    read_controls(d);
    EXPECT_EQ(speed, 11) << "no button checked: unchanged";
    EXPECT_EQ(flag, 1) << "checked reads back as 1";
    // Both buttons have to be changed by hand, because the record does not clear the rest of a
    // group when one button is set.
    d.control(radio_id(kGroupParity, 2)).value = 0;
    d.control(radio_id(kGroupParity, 4)).value = 1;
    d.control(kChkRtsCts).value = 0;
    d.control(kChkShowCtrl).value = 0;  // in the record, not in the template
    read_controls(d);
    EXPECT_EQ(parity, 4);
    EXPECT_EQ(flag, 0);
    // The record now holds a 0 for this box, yet the variable stays 1: reading goes by the
    // template's controls and not by whatever the record contains.
    EXPECT_EQ(unbound_flag, 1);
}

TEST_F(Bindings, EntriesReadNoFurtherThanTheirBufferAndStoreCutAndTrimmed) {
    // A text field of an options file without its NUL, and bytes of 0x80 and up.
    struct {
        // Two char arrays in a struct lie back to back, so a read or write past the 16 bytes of
        // text lands in after and shows up there.
        char text[16];
        char after[4];
    } field;
    std::memset(field.text, '\xe9', sizeof field.text);
    std::memcpy(field.after, "XYZ", 4);
    bind_entry(kEntDialPrefix - kEntryBase, field.text, sizeof field.text);
    UiDialog d;
    d.template_id = kPageModem;
    fill_controls(d);
    // The field has 16 bytes and no NUL, so the fill stops at 15 characters, leaving room for the
    // terminator. The same number becomes the entry's typing limit.
    EXPECT_EQ(d.find(kEntDialPrefix)->text, std::string(15, '\xe9'));
    EXPECT_EQ(d.find(kEntDialPrefix)->limit, 15);

    struct Case {
        std::string typed, stored, why;
    } cases[] = {
        {"ATD  ", "ATD", "trailing blanks are removed"},
        {" AT D", " AT D", "leading and inner blanks stay"},
        {std::string(40, 'x'), std::string(15, 'x'), "cut to capacity - 1"},
        {std::string(14, 'y') + "   ", std::string(14, 'y'), "cut, then trimmed"},
        {"", "", "empty"},
    };
    // The order of the cases matters, as each finds the text of the one before. After 15 x's, the
    // 14 y's with three blanks are cut to 15 characters and trimmed to 14, so byte 14, an x until
    // then, must become NUL. The empty text must then wipe the y's.
    for (const Case& c : cases) {
        d.control(kEntDialPrefix).text = c.typed;
        read_controls(d);
        EXPECT_EQ(std::string(field.text), c.stored) << c.why;
        for (size_t i = c.stored.size(); i < sizeof field.text; i++)
            EXPECT_EQ(field.text[i], '\0') << c.why << ": nothing of an older text stays";
        EXPECT_STREQ(field.after, "XYZ") << c.why;
    }
}

TEST_F(Bindings, ListTakesTheSelectedItemCutToItsBuffer) {
    char font[8] = "keep";
    bind_list(kLstFont - kListBase, font, sizeof font);
    UiDialog d;
    d.template_id = kPageWindow;
    fill_controls(d);
    // fill_controls leaves lists out, so the test has to make the control itself, as the page
    // would.
    EXPECT_EQ(d.find(kLstFont), nullptr) << "a list is filled by its page";
    // The items are joined by newlines and value is the selected row counted from 0, with -1 for
    // none. Here the valid rows are 0 and 1.
    d.control(kLstFont).text = "first\nsecond item";
    d.control(kLstFont).value = -1;
    read_controls(d);
    EXPECT_STREQ(font, "keep") << "nothing selected";
    d.control(kLstFont).value = 5;
    read_controls(d);
    EXPECT_STREQ(font, "keep") << "no such row";
    d.control(kLstFont).value = 1;
    read_controls(d);
    // The item "second item" has 11 characters and the buffer takes 7 and the NUL, which cuts it
    // just after the blank. That blank stays: unlike entries, list items are not trimmed.
    EXPECT_STREQ(font, "second ") << "at most capacity - 1 characters and the NUL";
}

TEST_F(Bindings, RunBoundDialogCopiesBackUnlessCancelled) {
    char init[80] = "ATZ";
    int32_t on_load = 0;
    bind_entry(kEntModemInit - kEntryBase, init, sizeof init);
    bind_check(kChkInitOnLoad - kCheckBase, &on_load);

    // Answers are queued before the dialog runs, because run_bound_dialog returns only once it is
    // closed. This one types new values and then cancels, so a copy-back in spite of Cancel would
    // show in both variables.
    ui_script_answer(kDidCancel, {{kEntModemInit, "AT&F"}, {kChkInitOnLoad, "1"}});
    EXPECT_EQ(run_bound_dialog(kPageModem), 0);
    EXPECT_FALSE(bound_dialog_result());
    EXPECT_STREQ(init, "ATZ");
    EXPECT_EQ(on_load, 0);
    // The answer typed "AT&F", yet the event holds "ATZ": for a plain dialog the record is taken
    // as filled, before the scripted edits.
    EXPECT_EQ(ui_script_events().back().dialog.find(kEntModemInit)->text, "ATZ") << "shown filled";

    // An id that is neither OK nor Cancel shows that the button is returned as it is and that the
    // copy-back depends on Cancel alone.
    const int kOtherButton = 20100;
    ui_script_answer(kOtherButton, {{kEntModemInit, "AT&F"}, {kChkInitOnLoad, "1"}});
    EXPECT_EQ(run_bound_dialog(kPageModem), kOtherButton);
    EXPECT_TRUE(bound_dialog_result()) << "any button but Cancel";
    EXPECT_STREQ(init, "AT&F");
    EXPECT_EQ(on_load, 1);
}

// ---- The notebook ------------------------------------------------------------------------------

class Notebook : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        // The loopback device has to be installed before serial_open, which looks up the name
        // "loop:a".
        loopdev_install();
        SETTINGS_SET_TEXT(device_name, "loop:a");
        ASSERT_EQ(serial_open(), 0);
        // Cleared last, so that a flag found set later comes from the notebook and not from this
        // preparation.
        settings_dirty = 0;
    }
    void TearDown() override {
        core_reset();
        clear_bindings();
    }

    // Counts the recorded calls that set the speed or the line parameters. Tests compare a reading
    // from before with one from after, so the calls made while opening the line do not matter. One
    // apply may add more than one.
    static int line_programmings() {
        int n = 0;
        for (const std::string& c : loopdev_record().calls) n += c == "rate" || c == "dcb";
        return n;
    }
};

TEST_F(Notebook, EachCommandOpensItsPageOfTheElevenInTabOrder) {
    const std::vector<std::string> tabs = {"Serial",      "Terminal", "Capture",   "Emulation",
                                           "Transfer",    "Modem",    "Pathnames", "Key Macros",
                                           "Phone Units", "Safety",   "Window"};
    // Twelve commands lead to eleven pages, since the general settings command and the Serial one
    // open the same page.
    struct Case {
        int command, page;
    } cases[] = {
        {kCmdSettings, kPageSerial},         {kCmdJumpSerial, kPageSerial},
        {kCmdJumpTerminal, kPageTerminal},   {kCmdJumpModem, kPageModem},
        {kCmdJumpTransfer, kPageTransfer},   {kCmdJumpEmulation, kPageEmulation},
        {kCmdJumpPath, kPagePath},           {kCmdJumpSafety, kPageSafety},
        {kCmdJumpMacroKeys, kPageMacroKeys}, {kCmdJumpTimerunits, kPagePhoneUnits},
        {kCmdJumpWindow, kPageWindow},       {kCmdJumpCapture, kPageCapture},
    };
    for (const Case& c : cases) {
        // Drops the events of the previous round, so last_notebook cannot find an older notebook
        // when a command opens none. No answer is queued either, so the notebook closes at once
        // and just its first page is ever on top.
        ui_script_reset();
        notebook_command(c.command, 0, nullptr);
        const UiDialog* d = last_notebook();
        ASSERT_NE(d, nullptr) << c.command;
        std::vector<std::string> shown;
        for (const UiPage& p : d->pages) {
            shown.push_back(p.tab);
            EXPECT_EQ(p.created, p.template_id == c.page)
                << c.command << ": only the page on top is made, " << p.template_id;
        }
        EXPECT_EQ(shown, tabs);
        // top_page is an index into pages, not a template id, and has to be looked up before the
        // comparison.
        EXPECT_EQ(d->pages[static_cast<size_t>(d->top_page)].template_id, c.page) << c.command;
    }
}

TEST_F(Notebook, CancelAfterEditingSeveralPagesLeavesTheSettingsByteForByte) {
    settings.baud = 2400;
    // The whole structure is kept for memcmp, so a change to a field that no page touches is
    // caught too.
    const Settings before = settings;
    // A turn names a page and the edits made on it. A radio button needs no text: naming it
    // presses it, so the text is left empty.
    ui_script_answer_notebook(kDidCancel,
                              {
                                  {kPageSerial, {{radio_id(kGroupBaud, 8), ""}}},
                                  {kPageModem, {{kEntModemInit, "AT&F"}, {kEntBreakMs, "9"}}},
                                  {kPageCapture, {{kChkLogOpen, "0"}, {kEntCaptureKb, "1K"}}},
                                  {kPageMacroKeys, {{kEntMacroFirst, "hello^M"}}},
                                  {kPageWindow, {{kLstFont, "10 X 20 (Script Mono)"}}},
                              });
    const int calls = line_programmings();
    // Run directly, the notebook reports Cancel as 0 and OK as 1. The second pass below goes
    // through notebook_command, which is also where settings_dirty and the line are dealt with
    // after an OK.
    EXPECT_EQ(options_notebook(0), 0);
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
    notebook_command(kCmdSettings, 0, nullptr);  // unanswered: closed with Esc
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
    EXPECT_EQ(settings_dirty, 0);
    EXPECT_EQ(line_programmings(), calls);
}

TEST_F(Notebook, OkStoresThePagesShownWithTheirConversions) {
    settings.log_open = 1;  // possible only from an options file written elsewhere
    ui_script_answer_notebook(
        kDidOk,
        {
            {kPageSerial,
             {{radio_id(kGroupBaud, 5), ""}, {radio_id(kGroupParity, 2), ""}, {kChkRtsCts, "1"}}},
            {kPageModem, {{kEntModemInit, "AT&F  "}, {kEntBreakMs, "500ms"}}},
            {kPageCapture, {{kEntCaptureKb, "64K"}}},
            {kPageTerminal, {{kEntQuoteWidth, "abc"}}},  // letters: 0
            {kPageTransfer, {{kChkBlock1024, "1"}, {kEntAsciiDelay, " 35"}}},
            {kPagePhoneUnits,
             {{kEntUnitSecsFirst + 7, "99"},
              {kEntUnitCost, "5"},
              {radio_id(kGroupUnitZone, 5), ""},
              {kEntUnitWarnPct, "90"}}},
            {kPageWindow, {{kLstFont, "10 X 20 (Script Mono)"}}},
        });
    // Turns are played in order, and a page is made when its turn brings it to the top. The pages
    // in the script are therefore the ones read back here.
    ASSERT_EQ(options_notebook(0), 1);
    // The setting holds the speed itself, not the button's number: button 5 stands for 19200, and
    // button 2 for 2400 in a later test. Parity, by contrast, stores the button's number.
    EXPECT_EQ(settings.baud, 19200);
    EXPECT_EQ(settings.parity, 2);
    EXPECT_EQ(settings.rts_cts, 1);
    EXPECT_STREQ(settings.modem_init, "AT&F");
    // The number is read up to the first character that is not a digit: "500ms" gives 500 and
    // "64K" gives 64. Leading blanks are skipped, so " 35" gives 35, and "abc" has no digits and
    // gives 0.
    EXPECT_EQ(settings.break_ms, 500);
    EXPECT_EQ(settings.capture_kb, 64);
    // The box was not edited. The 1 in the settings showed it as checked, and reading a checked
    // box stores 2, so this value changes just by showing the page.
    EXPECT_EQ(settings.log_open, 2) << "a checked Now open stores 2";
    EXPECT_EQ(settings.quote_width, 0);
    EXPECT_EQ(settings.xmodem_block, 1024);
    EXPECT_EQ(settings.ascii_delay_ms, 35);
    EXPECT_STREQ(settings.unit_secs[7], "99");
    EXPECT_STREQ(settings.unit_cost, "5");
    // A "5" here would mean that the cost had been stored over the first rate.
    EXPECT_STREQ(settings.unit_secs[0], "360") << "the cost shares slot 0 with rate 0";
    EXPECT_EQ(settings.unit_zone, 5);
    EXPECT_EQ(settings.unit_warn_pct, 90);
    // Width and height are taken from the front of the list text "10 X 20 (Script Mono)"; the name
    // in brackets follows them.
    EXPECT_EQ(settings.font_width, 10);
    EXPECT_EQ(settings.font_height, 20);
    EXPECT_TRUE(notebook_needs_apply());
}

TEST_F(Notebook, EverySpeedButtonShowsItsSpeedAndGivesItBack) {
    struct Case {
        int32_t baud;
        const char* why;
    };
    const Case cases[] = {
        {300, "the first button: index 0 is a speed, not none"},
        {1200, "second"},
        {2400, "third"},
        {4800, "fourth"},
        {9600, "the factory speed"},
        {19200, "sixth"},
        {38400, "seventh"},
        {57600, "eighth"},
        {115200, "the last button: no index beyond the list"},
    };
    const int count = static_cast<int>(std::size(cases));
    for (int i = 0; i < count; i++) {
        const Case& c = cases[i];
        // Shown, and OK without a change: the speed stays and the line keeps it.
        settings.baud = c.baud;
        ui_script_reset();
        ui_script_answer_notebook(kDidOk, {{kPageSerial, {}}});
        ASSERT_EQ(options_notebook(0), 1) << c.why;
        const UiDialog& page = page_of(*last_notebook(), kPageSerial)->dialog;
        for (int v = 0; v < count; v++)
            EXPECT_EQ(page.find(radio_id(kGroupBaud, v))->value, v == i) << c.why << ", " << v;
        EXPECT_EQ(settings.baud, c.baud) << c.why << ": OK without a change";

        // Clicked while another speed is set: the button gives its own speed to the line.
        settings.baud = cases[(i + 1) % count].baud;
        ui_script_answer_notebook(kDidOk, {{kPageSerial, {{radio_id(kGroupBaud, i), ""}}}});
        notebook_command(kCmdJumpSerial, 0, nullptr);
        EXPECT_EQ(settings.baud, c.baud) << c.why << ": clicked";
        ASSERT_FALSE(loopdev_record().rates.empty());
        EXPECT_EQ(loopdev_record().rates.back(), static_cast<uint32_t>(c.baud)) << c.why;
    }
}

// The Other field beside the nine buttons: it shows a rate of none of them, a rate typed into it
// wins over the buttons and reaches the line, and a text that is no rate is refused with its
// reason while the speed stays.
TEST_F(Notebook, TheOtherFieldTakesAnyRateAndRefusesWhatIsNone) {
    const int kNone = -1;
    const struct {
        uint32_t before;
        int button;         // clicked, or kNone
        const char* typed;  // nullptr: the field left as it was shown
        uint32_t after;
        const char* shown;  // the Other field as the page opened
        const char* box;    // "" when none
        const char* why;
    } rows[] = {
        {9600, kNone, "250000", 250000, "", "", "a custom rate typed in"},
        {9600, kNone, "3000000", 3000000, "", "", "a rate of today's adapters"},
        {9600, kNone, "4000000", 4000000, "", "", "the largest standard rate"},
        {9600, kNone, " 74880 ", 74880, "", "", "blanks around the digits"},
        {74880, kNone, nullptr, 74880, "74880", "", "a rate of no button shows in the field"},
        {74880, 8, nullptr, 115200, "74880", "", "a button clicked, the field untouched"},
        {9600, 5, "3000000", 3000000, "", "", "a typed rate wins over a clicked button"},
        {250000, kNone, "", 250000, "250000", "", "the field emptied, no button: no change"},
        {250000, 2, "", 2400, "250000", "", "the field emptied and a button clicked"},
        {9600, kNone, "0", 9600, "", "Other speed: 0 is no bit rate\nThe speed stays 9600 bit/s.",
         "zero"},
        {9600, kNone, "9999999999", 9600, "",
         "Other speed: 9999999999 is more than the largest bit rate, 4294967295\nThe speed "
         "stays 9600 bit/s.",
         "beyond 32 bits"},
        {19200, kNone, "fast", 19200, "",
         "Other speed: \"fast\" is no bit rate (a number of bits per second)\nThe speed stays "
         "19200 bit/s.",
         "a word"},
    };
    for (const auto& r : rows) {
        settings.baud = r.before;
        ui_script_reset();
        loopdev_install();
        std::vector<std::pair<int, std::string>> fields;
        if (r.button != kNone) fields.push_back({radio_id(kGroupBaud, r.button), ""});
        if (r.typed) fields.push_back({kEntOtherSpeed, r.typed});
        ui_script_answer_notebook(kDidOk, {{kPageSerial, fields}});
        notebook_command(kCmdJumpSerial, 0, nullptr);
        EXPECT_EQ(settings.baud, r.after) << r.why;
        ASSERT_FALSE(loopdev_record().rates.empty()) << r.why;
        EXPECT_EQ(loopdev_record().rates.back(), r.after) << r.why << ": the line's rate";
        const std::vector<std::string> boxes = ui_script_texts("box");
        EXPECT_EQ(boxes, *r.box ? std::vector<std::string>{r.box} : std::vector<std::string>{})
            << r.why;
        // The field as the page opened: read back from a Cancel on the same speed.
        settings.baud = r.before;
        ui_script_reset();
        ui_script_answer_notebook(kDidCancel, {{kPageSerial, {}}});
        options_notebook(kPageSerial);
        const UiDialog& page = page_of(*last_notebook(), kPageSerial)->dialog;
        EXPECT_EQ(page.find(kEntOtherSpeed)->text, r.shown) << r.why;
        settings.baud = r.after;
    }
}

TEST_F(Notebook, PagesNeverShownAndFieldsLeftAloneKeepTheirValues) {
    // Values an options file may hold that the pages cannot show as they are.
    settings.cr_to_crlf = 3;
    // The page has just a check box for this, which stores 1024 when checked. Neither of its
    // states means 512, so the value survives only if an untouched box is not converted back.
    settings.xmodem_block = 512;
    settings.capture_kb = 100000;  // "100000K" does not fit its five bytes
    settings.baud = 14400;
    settings.font_width = 7;
    settings.font_height = 13;
    const Settings before = settings;
    // An empty list of edits shows the page and leaves it alone. Serial is then the one page made,
    // so the odd values of the other pages must stay because those pages were never read.
    ui_script_answer_notebook(kDidOk, {{kPageSerial, {}}});
    ASSERT_EQ(options_notebook(kPageSerial), 1);
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);

    // Shown, but nothing changed on them.
    ui_script_answer_notebook(
        kDidOk, {{kPageTerminal, {}}, {kPageCapture, {}}, {kPageTransfer, {}}, {kPageWindow, {}}});
    ASSERT_EQ(options_notebook(kPageSerial), 1);
    const UiDialog* d = last_notebook();
    for (int v = 0; v <= 8; v++)
        EXPECT_EQ(page_of(*d, kPageSerial)->dialog.find(radio_id(kGroupBaud, v))->value, 0)
            << "14400 is none of the nine speeds";
    // With no row selected the read-back has nothing to convert, so 7 x 13 stays although the list
    // does not offer it.
    EXPECT_EQ(page_of(*d, kPageWindow)->dialog.find(kLstFont)->value, -1) << "no cell 7 x 13";
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
}

TEST_F(Notebook, PathnamesAloneMarkChangedWithoutReprogrammingTheLine) {
    // The path edit must set settings_dirty and leave this count alone, which separates "has to be
    // saved" from "has to be sent to the line".
    int calls = line_programmings();
    ui_script_answer_notebook(kDidOk, {{kPagePath, {{kEntDownloadDir, "/tmp/in"}}}});
    notebook_command(kCmdJumpPath, 0, nullptr);
    EXPECT_STREQ(settings.download_dir, "/tmp/in");
    EXPECT_EQ(settings_dirty, 1);
    EXPECT_EQ(line_programmings(), calls);

    // Opened on Pathnames, the user turns to Serial as well: the new speed reaches the line.
    settings_dirty = 0;
    ui_script_answer_notebook(kDidOk, {{kPageSerial, {{radio_id(kGroupBaud, 2), ""}}}});
    // The command is the same as before, so the difference comes from the pages shown during the
    // run and not from the page the notebook opened on.
    notebook_command(kCmdJumpPath, 0, nullptr);
    EXPECT_EQ(settings.baud, 2400);
    EXPECT_EQ(settings_dirty, 1);
    EXPECT_GT(line_programmings(), calls);
    EXPECT_EQ(loopdev_record().rates.back(), 2400u);
}

TEST_F(Notebook, PasswordGateOnKeyMacrosAndSafety) {
    SETTINGS_SET_TEXT(settings.macro_password, "secret");
    SETTINGS_SET_TEXT(settings.macros[0], "old");
    // Opened on Key Macros: asked before the notebook shows; Cancel leaves the page empty and
    // what is typed there goes nowhere. Turning back asks again: a wrong word, then the right.
    ui_script_answer_notebook(kDidOk, {
                                          {kPageMacroKeys, {{kEntMacroFirst, "lost"}}},
                                          {kPageSerial, {}},
                                          {kPageMacroKeys, {{kEntMacroFirst, "lost too"}}},
                                          {kPageSerial, {}},
                                          {kPageMacroKeys, {{kEntMacroFirst, "ATZ^M"}}},
                                      });
    ui_script_answer(kDidCancel);
    ui_script_answer(kDidOk, {{kPasswordEntry, "guess"}});
    ui_script_answer(kDidOk, {{kPasswordEntry, "secret"}});
    ASSERT_EQ(options_notebook(kPageMacroKeys), 1);
    EXPECT_EQ(dialogs_shown(), (std::vector<int>{kDlgRequestHidden, kDlgRequestHidden,
                                                 kDlgRequestHidden, kDlgOptions}));
    EXPECT_EQ(ui_script_texts("box"), std::vector<std::string>{"Wrong password"});
    EXPECT_STREQ(settings.macros[0], "ATZ^M");
    EXPECT_TRUE(page_of(*last_notebook(), kPageMacroKeys)->created);

    // Safety asks for itself; refused, it stays empty and its fields are never read back.
    settings.macros_locked = 1;
    ui_script_reset();
    ui_script_answer_notebook(kDidOk, {{kPageSafety, {{kChkMacrosLocked, "0"}}}});
    ui_script_answer(kDidCancel);
    ASSERT_EQ(options_notebook(kPageSafety), 1);
    EXPECT_FALSE(page_of(*last_notebook(), kPageSafety)->created);
    EXPECT_EQ(settings.macros_locked, 1);

    // Without a password nothing is asked.
    settings.macro_password[0] = '\0';
    ui_script_reset();
    ui_script_answer_notebook(kDidOk, {{kPageSafety, {{kChkMacrosLocked, "0"}}}});
    ASSERT_EQ(options_notebook(kPageSafety), 1);
    EXPECT_EQ(dialogs_shown(), std::vector<int>{kDlgOptions});
    EXPECT_EQ(settings.macros_locked, 0);
}

// A wrong password is said in an error box, over the prompt the user just typed into; the info
// line would lie behind the notebook, or be missed after the prompt closed.
TEST_F(Notebook, WrongPasswordIsSaidInABoxWhereverItIsAsked) {
    SETTINGS_SET_TEXT(settings.macro_password, "secret");
    struct Case {
        const char* why;
        int command;
        int page;  // the notebook's page that asks, 0 for none
    } cases[] = {
        {"Unlock Macros", kCmdUnlockMacros, 0},
        {"the Key Macros page", kCmdJumpMacroKeys, kPageMacroKeys},
        {"the Safety page", kCmdJumpSafety, kPageSafety},
    };
    for (const Case& c : cases) {
        ui_script_reset();
        settings.macros_locked = 1;
        // A notebook's own answer comes first; its page asks while it runs.
        if (c.page) ui_script_answer_notebook(kDidOk, {{c.page, {{kChkMacrosLocked, "0"}}}});
        ui_script_answer(kDidOk, {{kPasswordEntry, "guess"}});
        do_command(c.command);
        std::vector<std::string> boxes;
        for (const UiEvent& e : ui_script_events())
            if (e.kind == "box") boxes.push_back(e.title + ": " + e.text);
        EXPECT_EQ(boxes, std::vector<std::string>{"Error: Wrong password"}) << c.why;
        EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{}) << c.why;
        EXPECT_EQ(settings.macros_locked, 1) << c.why << ": nothing changes";
    }
}

// The Browse button beside each path field asks for a directory or a file, starting where the
// field points, and puts the choice into the field; OK stores it. A choice under the current
// (data) directory is kept relative, as the factory names are; Cancel leaves the field.
TEST_F(Notebook, BrowseButtonsFillTheirPathFields) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    struct Case {
        int entry;
        const char* kind;  // the dialog asked
        const char* title;
        char* field;
        const char* answer;  // "" cancels
        std::string stored;
        const char* why;
    };
    const Case cases[] = {
        {kEntDownloadDir, "directory", "Select Download Directory", settings.download_dir,
         "/srv/incoming", "/srv/incoming", "a directory elsewhere stays absolute"},
        {kEntUploadDir, "directory", "Select Upload Directory", settings.upload_dir, "/srv/out",
         "/srv/out", "upload directory"},
        {kEntLogDir, "directory", "Select Log File Directory", settings.log_dir, "", "LOG",
         "cancelled: the field keeps its text"},
        {kEntScriptDir, "directory", "Select Script Directory", settings.script_dir, nullptr,
         "scripts/board", "under the current directory: relative"},
        {kEntOptionsDir, "directory", "Select Options Directory", settings.options_dir, nullptr,
         ".", "the current directory itself"},
        {kEntCallLog, "file", "Select Calling Log File", settings.call_log_file, "/var/log/calls",
         "/var/log/calls", "the calling log is a file"},
        {kEntShell, "file", "Select Shell Program", settings.shell, "/bin/bash", "/bin/bash",
         "shell program"},
        {kEntEditor, "file", "Select Editor Program", settings.editor, "/usr/bin/vim",
         "/usr/bin/vim", "editor program"},
    };
    const DialogTemplate* page = dialog_find(kPagePath);
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        core_reset();
        // The button is the control beside the field, right after it in the page's order.
        const ControlTemplate* field = dialog_control(*page, c.entry);
        ASSERT_NE(field, nullptr) << c.why;
        const ControlTemplate& button = field[1];
        ASSERT_EQ(button.kind, ControlKind::Button) << c.why;
        EXPECT_STREQ(button.text, "Browse...") << c.why;
        const std::string before = c.field;
        std::string answer = c.answer ? c.answer : "";
        if (!c.answer) answer = c.stored == "." ? here : here + "/" + c.stored;
        ui_script_answer_file(answer);
        UiScriptTurn turn{kPagePath, {}, false, button.id};
        ui_script_answer_notebook(kDidOk, {turn});
        ASSERT_EQ(options_notebook(kPagePath), 1) << c.why;
        std::vector<const UiEvent*> asked;
        for (const UiEvent& e : ui_script_events())
            if (e.kind == "file" || e.kind == "directory") asked.push_back(&e);
        ASSERT_EQ(asked.size(), 1u) << c.why;
        EXPECT_EQ(asked[0]->kind, c.kind) << c.why;
        EXPECT_EQ(asked[0]->title, c.title) << c.why;
        const std::string start = before[0] == '/' ? before : here + "/" + before;
        EXPECT_EQ(asked[0]->text.rfind(start, 0), 0u)
            << c.why << ": starts where the field points, " << asked[0]->text;
        EXPECT_EQ(page_of(*last_notebook(), kPagePath)->dialog.text(c.entry), c.stored) << c.why;
        EXPECT_EQ(std::string(c.field), c.stored) << c.why;
    }
}

TEST_F(Notebook, PasswordLongerThanItsFieldIsCutToTheField) {
    // A known text in the neighbouring field. Twenty characters written without a limit would run
    // past the password and spoil it.
    SETTINGS_SET_TEXT(settings.modem_init, "ATZ");
    ui_script_answer_notebook(kDidOk, {{kPageSafety, {{kEntPassword, std::string(20, 'p')}}}});
    ASSERT_EQ(options_notebook(kPageSafety), 1);
    // Eight characters and a NUL fit the field, so 8 is both the length stored and the typing
    // limit checked below.
    EXPECT_EQ(std::string(settings.macro_password), std::string(8, 'p'));
    EXPECT_STREQ(settings.modem_init, "ATZ") << "the field behind it";
    EXPECT_EQ(page_of(*last_notebook(), kPageSafety)->dialog.find(kEntPassword)->limit, 8);
}

TEST_F(Notebook, OptionsFileTextsWithoutNulShowWhatTheFieldHolds) {
    std::memset(settings.modem_init, 'A', sizeof settings.modem_init);  // no NUL
    // Bytes above 0x7f are negative where char is signed, so this also checks that they pass
    // through the page unchanged.
    std::memset(settings.dial_prefix, '\xb0', sizeof settings.dial_prefix);
    ui_script_answer_notebook(kDidOk, {{kPageModem, {}}});
    ASSERT_EQ(options_notebook(kPageModem), 1);
    const UiDialog& page = page_of(*last_notebook(), kPageModem)->dialog;
    // The fill takes one character less than the field holds: 79 of 80 here and 15 of 16 for the
    // dial prefix.
    EXPECT_EQ(page.find(kEntModemInit)->text, std::string(79, 'A'));
    EXPECT_EQ(page.find(kEntDialPrefix)->text, std::string(15, '\xb0'));
    // Read back whole: the texts end within their fields again.
    EXPECT_EQ(std::string(settings.modem_init), std::string(79, 'A'));
    // Building a string from the bare field needs a NUL inside it, which is there only because OK
    // wrote the shown text back. Before that, the read would run on into the next field.
    EXPECT_EQ(std::string(settings.dial_prefix), std::string(15, '\xb0'));
}

TEST_F(Notebook, FontListOffersTheCellSizesWithTheOneInUseSelected) {
    // A font is given as width, height and name. Two sizes have a one-digit width, to show how the
    // list lines them up.
    ui_script_set_fonts({{7, 14, "Mono A"}, {8, 16, "Mono A"}, {12, 24, "Mono A"}});
    settings.font_width = 8;
    settings.font_height = 16;
    ui_script_answer_notebook(kDidOk, {{kPageWindow, {{kLstFont, "12 X 24 (Mono A)"}}}});
    ASSERT_EQ(options_notebook(kPageWindow), 1);
    // The list's items come from the page itself and not from the bindings, so they are looked up
    // in the page's own dialog record.
    const UiControl* list = page_of(*last_notebook(), kPageWindow)->dialog.find(kLstFont);
    ASSERT_NE(list, nullptr);
    // Widths are padded to two characters, so " 7 X 14" and "12 X 24" line up. The scripted choice
    // has to match such an item's text.
    EXPECT_EQ(list->text, " 7 X 14 (Mono A)\n 8 X 16 (Mono A)\n12 X 24 (Mono A)");
    EXPECT_EQ(settings.font_width, 12);
    EXPECT_EQ(settings.font_height, 24);
}

TEST_F(Notebook, HelpShowsThePanelOfThePageOnTop) {
    // The last member of a turn presses Help while that page is on top. Cancel closes the notebook
    // afterwards, as no setting matters here.
    UiScriptTurn serial{kPageSerial, {}, true};
    UiScriptTurn modem{kPageModem, {}, true};
    ui_script_answer_notebook(kDidCancel, {serial, modem});
    options_notebook(0);
    std::vector<int> panels;
    for (const UiEvent& e : ui_script_events())
        if (e.kind == "help") panels.push_back(e.id);
    // A panel has the same id as its page. Two different ids in turn order show that Help follows
    // the page on top and not the one the notebook opened with.
    EXPECT_EQ(panels, (std::vector<int>{kPageSerial, kPageModem}));
}

// The Capture page's time-stamp box is the profile's: shown as the profile (or --log-time) has
// it, written to the profile only when changed, never into the options.
TEST_F(Notebook, LogTimeStampBoxIsTheProfilesAndWrittenOnlyWhenChanged) {
    TempDir dir(false);
    profile_set_path(dir.file("profile.ini").c_str());
    struct Row {
        int32_t before;   // profile_settings.log_times as the page opens
        const char* box;  // what the user leaves in the box ("" untouched)
        int32_t after;
        bool written;
        const char* why;
    } rows[] = {
        {0, "1", 1, true, "switched on"},
        {1, "0", 0, true, "switched off"},
        {1, "", 1, false, "left as --log-time gave it: stays this run's"},
    };
    for (const Row& r : rows) {
        std::remove(dir.file("profile.ini").c_str());
        profile_settings.log_times = r.before;
        const Settings before = settings;
        std::vector<std::pair<int, std::string>> edits;
        if (*r.box) edits.push_back({kChkLogTimes, r.box});
        ui_script_answer_notebook(kDidOk, {UiScriptTurn{kPageCapture, edits}});
        ASSERT_EQ(options_notebook(kPageCapture), 1);
        EXPECT_EQ(profile_settings.log_times, r.after) << r.why;
        int32_t stored = -1;
        const int got = profile_read("Quennet ", "LogTimes", &stored, sizeof stored);
        EXPECT_EQ(got == 4, r.written) << r.why;
        if (r.written) {
            EXPECT_EQ(stored, r.after) << r.why;
        }
        EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0) << r.why;
        ui_script_reset();
    }
    profile_set_path(nullptr);
}

}  // namespace
