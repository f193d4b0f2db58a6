// The port as the program's commands use it: opening and programming the line, the parameter
// texts and the status report, with what the user sees of the driver's results.
#pragma once

#include <string>

// Exit codes of a start that ends because its device could not be opened.
constexpr int kExitCantOpen = 1;  // missing, no permission, not a terminal, host not reached
constexpr int kExitBadName = 2;   // no device named, or a name of none of the device forms
constexpr int kExitBusy = 3;      // another program holds the device

// Opens the port of device_name. Without a name the usage box is shown; a refused open beeps
// twice and shows the device's name with the reason; both boxes end with a line naming
// qnt --list, and their text goes to standard error as well. Returns what serial_open returned;
// *exit_code (when given) becomes 0 or the exit code for the failure. With choose given, the box
// of a refused open also offers "Choose Device...", and *choose says whether it was pressed.
int port_open(int* exit_code = nullptr, bool* choose = nullptr);

// Programs the port from the settings. Each device request that failed beeps; RTS/CTS asked
// for without CTS from the modem shows a box and switches rts_cts off, which is no change of
// the options (settings_dirty stays). Returns carrier_present.
int port_apply();

// The line the device took away (serial_line_lost), opened again under the same name without
// a box or a beep when that is refused; once open it is programmed as port_apply does. 0 when
// the line is back, else the open's error code.
int port_reopen();

// Whether a lost line comes back by itself: a terminal device does (an adapter plugged in
// again keeps its /dev/serial/by-id name), except a pseudo-terminal named by its bare
// /dev/pts/N (serial_open); a network host waits for Dial or a script.
bool port_reopens_by_itself();

// Called every tick: while the line is lost and comes back by itself, port_reopen at most once
// a second.
void port_retry_lost();

// What the user is told: "Line lost: NAME (reason)" and "Line back: NAME".
std::string port_lost_text();
std::string port_back_text();

// A line-parameter text of scripts and phone-book entries ("2400,8N1", "19200", "9600-7e2"):
// a non-empty text goes into the settings, which are applied, shown on the status line and
// count as changed. Null or empty: nothing happens.
void port_set_params(const char* text);

// Serial Report (8031): the driver's status values as terminal text; nothing while closed.
void port_report();
