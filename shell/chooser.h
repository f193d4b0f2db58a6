// The device chooser: the rows of the devices qnt --list finds and of the network forms, the
// name field, the last device opened (kept in the profile), and the opening of the one chosen
// at start-up, after a refused open and from File -> Open Device....
#pragma once

#include <string>
#include <vector>

#include "platform/portlist.h"

struct ChooserRow {
    std::string name;   // what the name field takes: a device's stable name, a network scheme
    std::string text;   // the row as the list shows it
    std::string note;   // what the note under the field says of it ("" nothing)
    bool hint = false;  // a network form: its scheme goes into the field, to be completed
};

// The commands of the dialog besides its buttons: a row made current (it fills the field), a
// row taken with Enter or a double click (a device opens, a network form fills the field).
constexpr int kChooserRowChosen = 20466;
constexpr int kChooserRowTaken = 20467;

// The rows: the last device opened first (the port it names, else a row of its own), then the
// ports found in their order, then the network forms. A port's row reads as its line of
// qnt --list; its name is the stable /dev/serial/by-id name where there is one.
std::vector<ChooserRow> chooser_rows(const std::vector<PortInfo>& ports, const std::string& last);

// The last device opened, from the profile ("" when none was).
std::string chooser_last();
// Keeps name as the last device opened.
void chooser_remember(const char* name);

// Runs the dialog "Open Device" (kDlgChooser) over the ports found now; the rows follow the
// devices while it is open. The name chosen, as typed or as its row gives it (never one of no
// device form: the dialog says why and stays), or "" after Cancel.
std::string chooser_run();

// The port at start-up under a window system: without a device name the chooser comes first
// (Cancel: 1 and *exit_code kExitBadName, as without a name); a refused open's box offers the
// chooser, again and again, until a device opens or the user gives up (the last refusal's
// code and exit code). The device opened is remembered.
int chooser_open_port(int* exit_code);

// File -> Open Device...: the device chosen replaces the open line (programmed from the
// settings, the modem initialisation sent as at start-up); a refused open's box offers the
// chooser again. When nothing new opens, the line of before is opened again.
void chooser_open_device();

// Whether a device opened by Open Device gets the modem initialisation (not when the command
// line said --no-init); it does until told otherwise.
void chooser_set_modem_init(bool send);

// Forgets the dialog's rows and choice and sends the modem initialisation again (tests).
void chooser_reset();
