// The modem simulator's shared records: the configuration, the line to the terminal (a
// pseudo-terminal or one RFC 2217 client), the modem's state, and the calls between its parts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_rfc2217.h"
#include "platform/telnet.h"

namespace modemsim {

// ---- Configuration (main.cpp) ----

struct DirEntry {
    std::string number;
    std::string action;
};

struct Config {
    std::string pty_link;
    int rfc2217_port = -1;  // -1: serve on the pseudo-terminal
    std::vector<DirEntry> directory;
    int connect_speed = 9600;
    std::string suffix = "/ARQ";
    int dial_delay_ms = 800;
    std::string autoconnect;
    std::string gif;
    bool verbose = false;
};

extern Config g_cfg;

// One line on standard error with -v; nothing otherwise.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The monotonic clock in milliseconds.
int64_t now_ms();
void set_nonblock(int fd);

// ---- The line to the terminal (line.cpp) ----

// Beyond this much queued towards the terminal, the answering program is not read.
constexpr size_t kQueueLimit = 64 * 1024;

struct Line {
    int pty_master = -1;
    int pty_slave = -1;  // held open so that the line stays up between the terminal's opens
    std::string pty_path;
    int listen_fd = -1;
    int client = -1;  // the RFC 2217 client
    TelnetCodec tn{};
    bool announced = false;  // first modem state sent
    std::string out;         // bytes waiting for the descriptor (escaped on the network)
    // What the RFC 2217 client set.
    uint32_t baud = 9600;
    uint8_t datasize = 8, parity = 1, stopsize = 1;
    uint8_t flow = kCtlFlowNone, inflow = kCtlInFlowNone;
    bool dtr = true, rts = true, breaking = false, suspended = false;
    int breaks = 0;
    uint8_t modem_mask = 0xFF, line_mask = 0;
    uint8_t modem_sent = 0;
};

extern Line g_line;

// True when the modem is served over RFC 2217 rather than on the pseudo-terminal.
bool networked();
// The descriptor towards the terminal: the client's socket or the pseudo-terminal's master; -1
// while no client is connected.
int line_fd();
// Queues data for the terminal (telnet-escaped on the network); dropped with no terminal.
void line_send(const std::string& bytes);
// Queues bytes as they are (telnet commands on the network).
void line_send_raw(const std::string& bytes);
// Writes what the descriptor takes now; the rest stays queued.
void line_flush();
// Tells the RFC 2217 client the modem lines: CTS and DSR always, DCD as given.
void line_modem_state(bool dcd);
// The "LINE:" line of AT&V: the settings the terminal gave the line.
std::string line_report();
// Opens the pseudo-terminal in raw mode (and its link): false with errno on failure.
bool open_pty();

// ---- The modem and its phone directory (modem.cpp) ----

enum ModemMode { kCommand, kDialing, kOnline, kOnlineCommand };

struct Dying {
    pid_t pid;
    int64_t kill_at;
};

struct Modem {
    int s[100];
    bool echo, verbose, quiet;
    int x_level, dcd_mode, dtr_mode;
    ModemMode mode;
    // Command line assembly: 0 waiting for A, 1 after A, 2 collecting after AT.
    int scan;
    std::string line;
    std::string last_command;
    bool line_too_long;
    // Dialing.
    int64_t dial_done_at;
    std::string dial_number;
    std::string dial_action;
    // The "+++" escape.
    int plus_count;
    int64_t last_rx_at;
    // The answering program.
    pid_t child;
    int to_child, from_child;
    std::string to_child_q;
    bool autoconnect_done;
    bool first_line_done;
    std::vector<Dying> dying;
};

extern Modem g_modem;

// Factory settings, no call, no program.
void modem_reset();
// A call is up (online or in online command mode).
bool connected();
// The carrier line as &C says.
bool dcd();
// The answering program is told to go (SIGHUP) and killed later if it stays.
void drop_program();
// The call ends; with report, the terminal is told NO CARRIER.
void hang_up(bool report);
// Bytes from the terminal, taken as commands or passed on to the call.
void terminal_bytes(const uint8_t* bytes, size_t n);
// DTR dropped (or the terminal went away): what &D asks for.
void dtr_dropped();
// Ended programs collected; the call ends with its program.
void reap();
// Dials that are due and the "+++" guard time.
void timers();

// ---- The RFC 2217 server (rfc2217_server.cpp) ----

// Listens on loopback at g_cfg.rfc2217_port (0: any free port, stored back): false with errno.
bool open_server();
// A new client: the line starts afresh and the telnet negotiation opens.
void client_accepted(int fd);
// The client's connection ended: the call ends as with DTR dropped.
void client_closed();
// Bytes from the client: telnet commands answered, data to the modem.
void client_bytes(const uint8_t* bytes, size_t n);

// ---- The built-in demo host (demo_host.cpp) ----

// Serves one call on in/out (menu, pages, a ZModem download) until the caller hangs up.
void demo_host(int in, int out);

}  // namespace modemsim
