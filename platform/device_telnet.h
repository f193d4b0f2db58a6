// The network host backends: "telnet://HOST[:PORT]" (a telnet client: BINARY and SGA both ways,
// TERMINAL-TYPE, NAWS with the terminal's size, again whenever it changes) and "tcp://HOST:PORT"
// (the bytes as they are), with the carrier standing for the connection, over the shared socket
// core (platform/netsock.h); the name parser, the forms, and the time-outs tests shorten.
#pragma once

#include <string>

#include "platform/device.h"

// The window size NAWS tells the host until the terminal says another: the classic screen.
constexpr int kTelnetColumns = 80;
constexpr int kTelnetRows = 24;
// Port of telnet:// names that give none.
constexpr const char* kTelnetDefaultPort = "23";

// "telnet://HOST[:PORT]" or "tcp://HOST:PORT" (scheme in any case, an IPv6 literal in brackets, a
// trailing "/" allowed): the host without brackets, the port (1..65535, digits only) and whether
// the name is a telnet one. False when the name has neither form.
bool net_parse_name(const char* name, std::string* host, std::string* port, bool* telnet);

// The names TERMINAL-TYPE answers with, best first, separated by commas: the current
// emulation's, filled in by whoever opens the line ("ANSI" until then). A host that asks again
// walks through them; the last comes twice to end the list, and the next request starts again
// at the first.
void device_telnet_set_terminal_type(const char* names);

// The size NAWS tells hosts connected from now on (each open host is told through
// device_set_window_size).
void device_telnet_set_window_size(int columns, int rows);

// How long opening waits for the connection, and for the host's answers to our telnet offers
// before going on without them (milliseconds). Tests shorten them.
void device_telnet_set_timeouts(int connect_ms, int settle_ms);
// The default time-outs and terminal type.
void device_telnet_reset();

// The backend for "telnet://" and "tcp://" names (the name says which), and those two forms.
const DeviceOps* device_net_ops();
DeviceNameForms device_net_names();
