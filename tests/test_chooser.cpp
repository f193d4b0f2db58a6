// The device chooser through the scripted user interface: its rows over a fake sysfs tree, the
// name field and what it refuses, the last device in the profile, and the opening of the device
// chosen on real pseudo-terminals: at start without a device, from a refused open's box, and
// from File -> Open Device....
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/lockfile.h"
#include "platform/profile.h"
#include "platform/ui_script.h"
#include "resources/dialog1.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/chooser.h"
#include "shell/dispatch.h"
#include "tests/support/core_reset.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "transfer/session.h"

namespace {

constexpr const char* kFtdiById = "usb-FTDI_FT232R_A50285BI-if00-port0";

bool locked_by_us(const std::string& device) {
    return lockfile_read_pid(lockfile_path(device.c_str())) == getpid();
}

class Chooser : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        profile_set_path(home_.file("profile.ini").c_str());
        lockfile_set_dir(home_.path().c_str());
        set_defaults(1, nullptr);
        settings = default_settings;
    }
    void TearDown() override {
        serial_close();
        core_reset();
    }

    // An FTDI adapter with its stable name and a port held by another program.
    void two_ports() {
        tree_.tty("ttyUSB0", "ftdi_sio");
        ASSERT_TRUE(tree_.link(std::string("dev/serial/by-id/") + kFtdiById, "../../ttyUSB0"));
        tree_.tty("ttyACM0", "cdc_acm");
        tree_.file("run/lock/LCK..ttyACM0", "      4242\n");
        tree_.file("proc/4242/comm", "minicom\n");
    }

    // The chooser as it was last shown: its rows, the name field and the note.
    static UiDialog last_chooser() {
        for (auto it = ui_script_events().rbegin(); it != ui_script_events().rend(); ++it)
            if (it->kind == "dialog" && it->id == kDlgChooser) return it->dialog;
        return UiDialog{};
    }
    static std::vector<std::string> row_texts(const UiDialog& d) {
        std::vector<std::string> out;
        if (const UiControl* list = d.find(kCtlChooserList))
            for (const UiListItem& item : list->items) out.push_back(item.text);
        return out;
    }
    // Picks the row with that text and takes it with Enter.
    static UiScriptTurn take(const std::string& row) {
        return UiScriptTurn{0, {{kCtlChooserList, row}}, false, kChooserRowTaken};
    }
    static UiScriptTurn type(const std::string& name) {
        return UiScriptTurn{0, {{kCtlChooserName, name}}, false, 0};
    }

    TempDir home_{false};
    FakeSysfs tree_;
};

TEST(ChooserRows, TheLastDeviceFirstThenThePortsThenTheNetworkForms) {
    PortInfo usb;
    usb.name = "ttyUSB0";
    usb.device = "/dev/ttyUSB0";
    usb.by_id = std::string("/dev/serial/by-id/") + kFtdiById;
    usb.driver = "ftdi_sio";
    usb.may_open = true;
    PortInfo acm;
    acm.name = "ttyACM0";
    acm.device = "/dev/ttyACM0";
    acm.driver = "cdc_acm";
    acm.group = "dialout";
    acm.lock_pid = 4242;
    acm.holder = "minicom";
    struct Row {
        std::string last;
        std::vector<std::string> names;  // the ports' rows, before the network forms
        const char* why;
    };
    const Row rows[] = {
        {"", {usb.by_id, "/dev/ttyACM0"}, "no last device: the ports in their order"},
        {"/dev/ttyACM0", {"/dev/ttyACM0", usb.by_id}, "the last device's port comes first"},
        {"/dev/ttyUSB0",
         {"/dev/ttyUSB0", "/dev/ttyACM0"},
         "a port remembered by its kernel name keeps that name"},
        {"telnet://bbs.example",
         {"telnet://bbs.example", usb.by_id, "/dev/ttyACM0"},
         "a last device that is no port found has a row of its own"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        const std::vector<ChooserRow> got = chooser_rows({usb, acm}, r.last);
        ASSERT_EQ(got.size(), r.names.size() + 3);
        for (size_t i = 0; i < r.names.size(); i++) {
            EXPECT_EQ(got[i].name, r.names[i]);
            EXPECT_FALSE(got[i].hint);
            EXPECT_EQ(got[i].text.find("(opened last time)") != std::string::npos,
                      i == 0 && !r.last.empty());
        }
        std::vector<std::string> schemes;
        for (size_t i = r.names.size(); i < got.size(); i++) {
            EXPECT_TRUE(got[i].hint);
            schemes.push_back(got[i].name);
        }
        EXPECT_EQ(schemes, (std::vector<std::string>{"rfc2217://", "telnet://", "tcp://"}));
    }
    // Each port's row reads as its line of qnt --list; the note says what stands in the way.
    const std::vector<ChooserRow> got = chooser_rows({usb, acm}, "");
    EXPECT_EQ(got[0].text, portlist_line(usb));
    EXPECT_EQ(got[0].note, "");
    EXPECT_EQ(got[1].text, portlist_line(acm));
    EXPECT_EQ(got[1].note,
              "You may not open it: join the group dialout. Process 4242 (minicom) holds it.");
    EXPECT_EQ(got[2].text.rfind("rfc2217://HOST:PORT  ", 0), 0u) << got[2].text;
}

// The dialog over the fake tree: the ports --list finds, the field offering the first, a row
// taken with Enter gives its stable name, a network form only fills the field.
TEST_F(Chooser, ListsTheTreesPortsAndGivesTheRowTaken) {
    two_ports();
    const std::vector<PortInfo> ports = portlist_scan();
    ASSERT_EQ(ports.size(), 2u);
    const std::string ftdi = std::string("/dev/serial/by-id/") + kFtdiById;
    ui_script_answer_presses(kDidCancel, {take(portlist_line(ports[1]))});
    EXPECT_EQ(chooser_run(), ftdi);
    const UiDialog shown = ui_script_events().front().dialog;
    const std::vector<std::string> rows = row_texts(shown);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], portlist_line(ports[0]));
    EXPECT_EQ(rows[1], portlist_line(ports[1]));
    EXPECT_EQ(shown.text(kCtlChooserName), "/dev/ttyACM0") << "the first port is offered";
    EXPECT_NE(shown.text(kCtlChooserNote).find("minicom"), std::string::npos);
    EXPECT_FALSE(shown.watch.empty()) << "the rows follow the devices while it is open";
    EXPECT_EQ(shown.watch[0], tree_.root.path() + "/dev");

    ui_script_reset();
    const std::string telnet_row = row_texts(shown)[3];
    ui_script_answer_presses(kDidCancel, {take(telnet_row)});
    EXPECT_EQ(chooser_run(), "") << "a form to complete opens nothing";
    EXPECT_EQ(last_chooser().text(kCtlChooserName), "telnet://");
}

// What the field refuses keeps the dialog open with the reason on its note.
TEST_F(Chooser, ANameOfNoDeviceFormStaysInTheDialogWithItsReason) {
    struct Row {
        const char* typed;
        const char* note;
        const char* why;
    };
    const Row rows[] = {
        {"", "Choose a device in the list or type its name.", "an empty field"},
        {"   ", "Choose a device in the list or type its name.", "blanks only"},
        {"telnet://", "telnet://: no host (telnet://HOST[:PORT])",
         "a network form without its host"},
        {"tcp://host:0", "tcp://host:0: the port 0 is outside 1 to 65535 (tcp://HOST:PORT)",
         "a port out of range"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        ui_script_reset();
        ui_script_answer_presses(kDidCancel, {type(r.typed), {0, {}, false, kDidOk}});
        EXPECT_EQ(chooser_run(), "");
        EXPECT_EQ(last_chooser().text(kCtlChooserNote), r.note);
    }
    ui_script_reset();
    ui_script_answer_presses(kDidOk, {type("  ttyUSB7 ")});
    EXPECT_EQ(chooser_run(), "ttyUSB7") << "a typed name as given, without its blanks";
}

// Started without a device: the chooser comes instead of the box; the device chosen opens and
// is offered first the next time; Cancel ends as a start without a device did.
TEST_F(Chooser, AStartWithoutADeviceOpensTheOneChosenAndRemembersIt) {
    Pty line;
    ASSERT_TRUE(line.open());
    ui_script_answer_presses(kDidOk, {type(line.slave_path)});
    int code = -1;
    ASSERT_EQ(chooser_open_port(&code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(device_name, line.slave_path.c_str());
    EXPECT_GE(serial_fd(), 0);
    EXPECT_TRUE(ui_script_texts("box").empty());
    EXPECT_EQ(chooser_last(), line.slave_path);
    serial_close();

    ui_script_reset();
    device_name[0] = '\0';
    code = -1;
    EXPECT_EQ(chooser_open_port(&code), 1);  // Esc
    EXPECT_EQ(code, kExitBadName);
    const UiDialog offered = last_chooser();
    ASSERT_FALSE(row_texts(offered).empty());
    EXPECT_EQ(row_texts(offered)[0], line.slave_path + "  (opened last time)");
    EXPECT_EQ(offered.text(kCtlChooserName), line.slave_path);
}

// A refused open's box offers the chooser; pressed, the device chosen opens. Closed with OK,
// the start fails as before with its own exit code.
TEST_F(Chooser, TheRefusedOpensBoxLeadsToTheChooser) {
    Pty line;
    ASSERT_TRUE(line.open());
    SETTINGS_SET_TEXT(device_name, "/nonexistent/ttyQ9");
    ui_script_answer_box(true);
    ui_script_answer_presses(kDidOk, {type(line.slave_path)});
    int code = -1;
    ASSERT_EQ(chooser_open_port(&code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(device_name, line.slave_path.c_str());
    UiEvent box;
    for (const UiEvent& ev : ui_script_events())
        if (ev.kind == "box") box = ev;
    EXPECT_EQ(box.button, "Choose Device...");
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text.rfind("can't open /nonexistent/ttyQ9\n", 0), 0u) << box.text;
    serial_close();

    ui_script_reset();
    SETTINGS_SET_TEXT(device_name, "/nonexistent/ttyQ9");
    code = -1;
    EXPECT_NE(chooser_open_port(&code), 0);
    EXPECT_EQ(code, kExitCantOpen);
    EXPECT_EQ(ui_script_texts("dialog").size(), 0u) << "OK on the box: no chooser";
}

// File -> Open Device...: the line open is closed and the one chosen opened, greeted with the
// modem initialisation; what does not open brings the line of before back; a transfer refuses.
TEST_F(Chooser, OpenDeviceReplacesTheLine) {
    Pty first, second;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    SETTINGS_SET_TEXT(device_name, first.slave_path.c_str());
    ASSERT_EQ(port_open(), 0);
    ASSERT_TRUE(locked_by_us(first.slave_path));

    ui_script_answer_presses(kDidOk, {type(second.slave_path)});
    do_command(kCmdOpenDevice);
    EXPECT_STREQ(device_name, second.slave_path.c_str());
    EXPECT_EQ(pty_read(second.master, 4), "ATZ\r");
    EXPECT_FALSE(locked_by_us(first.slave_path)) << "the line before was closed";
    EXPECT_EQ(chooser_last(), second.slave_path);

    // A name that does not open, the box closed with OK: the line before is back.
    ui_script_answer_presses(kDidOk, {type("/nonexistent/ttyQ9")});
    do_command(kCmdOpenDevice);
    EXPECT_STREQ(device_name, second.slave_path.c_str());
    EXPECT_GE(serial_fd(), 0);
    EXPECT_EQ(ui_script_texts("box").size(), 1u);
    EXPECT_EQ(chooser_last(), second.slave_path) << "only a device that opened is remembered";

    // Cancel leaves the line alone.
    do_command(kCmdOpenDevice);
    EXPECT_STREQ(device_name, second.slave_path.c_str());
    EXPECT_GE(serial_fd(), 0);

    // Started with --no-init: no device opened later is greeted either.
    chooser_set_modem_init(false);
    ui_script_answer_presses(kDidOk, {type(first.slave_path)});
    do_command(kCmdOpenDevice);
    EXPECT_STREQ(device_name, first.slave_path.c_str());
    EXPECT_EQ(pty_drain(first.master, 300), "");
    ui_script_answer_presses(kDidOk, {type(second.slave_path)});
    do_command(kCmdOpenDevice);
    ASSERT_STREQ(device_name, second.slave_path.c_str());

    // While a transfer runs the command is refused as the others are.
    ui_script_reset();
    transfer_active = 1;
    ui_script_answer_presses(kDidOk, {type(first.slave_path)});
    do_command(kCmdOpenDevice);
    transfer_active = 0;
    EXPECT_STREQ(device_name, second.slave_path.c_str());
    EXPECT_TRUE(ui_script_texts("dialog").empty());
}

}  // namespace
