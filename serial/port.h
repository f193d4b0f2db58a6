// The port as the program's commands use it: opening and programming the line, the parameter
// texts and the status report, with what the user sees of the driver's results.
#pragma once

// Opens the port of device_name. Without a name the usage box is shown; a refused open beeps
// twice and shows the device's name with the reason. Returns what serial_open returned.
int port_open();

// Programs the port from the settings. Each device request that failed beeps; RTS/CTS asked
// for without CTS from the modem shows a box and switches rts_cts off, which is no change of
// the options (settings_dirty stays). Returns carrier_present.
int port_apply();

// A line-parameter text of scripts and phone-book entries ("2400,8N1", "19200", "9600-7e2"):
// a non-empty text goes into the settings, which are applied, shown on the status line and
// count as changed. Null or empty: nothing happens.
void port_set_params(const char* text);

// Serial Report (8031): the driver's status values as terminal text; nothing while closed.
void port_report();
