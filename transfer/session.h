// The frame around every file transfer: the session record, the entry points and the begin
// and end of a transfer. It includes the status texts (transfer/status.h) and the serial
// wrappers (transfer/line.h), so that its users need this one header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "transfer/line.h"
#include "transfer/request.h"
#include "transfer/status.h"

struct TransferSession {
    char title[40];
    char protocol_letter;  // 'X', 'Y' or 'Z'
    int is_protocol_transfer;
    int dialog;  // handle of the status dialog, 0 when none
    int state;   // 1 running, 2 abort requested, 3 abort being processed
    // The closing exchange after the last file: a peer that closes the line now ends nothing.
    int closing;
    TimeStamp start_time;
    TimeStamp speed_mark;
    TimeStamp read_time;
    int list_row;
    char line_mode;  // 'e', 'E', or 1 before the first shown text of the program run
    int retry_count;
    char file_name[100];
    char togo_text[100];
    int percent;
    int shown_percent;
    int bar_percent;  // what the progress bar shows, -1 before the first estimate
    int resumed;
    int line_speed;
    // Two output buffers; a full one is written when it holds out_limit bytes.
    uint8_t out_buf[2][4096];
    int out_limit;
    int out_line_limit;    // out_limit for the line's bit rate (transfer_begin)
    long out_bytes;        // written since out_since_ms, to tell a line faster than its rate
    int64_t out_since_ms;  // monotonic time of the first such write, 0 before
    long in_bytes;         // read since in_since_ms, to tell a line faster than its rate
    int64_t in_since_ms;   // monotonic time of the first wait for the line, 0 before
    int in_fast;           // the line has brought far more than its rate: nothing to gather
    int out_count;
    int out_index;
    // A full buffer's write gave way to received bytes and kept the rest: until the next
    // whole flush the buffer fills to its size.
    int out_held;
    int read_calls;   // reads since the clock was last looked at for the pump
    int64_t pump_ms;  // monotonic time of the last pump
    int burst;        // reads since the line last had to be waited for
    int sent;         // bytes went out since then
    // The list rows as shown, top to bottom: scrolling copies them one row up.
    char rows[10][100];
    int saved_priority;  // nice value before a time-critical transfer raised it
    // OK, the end timer, or a close while the abort unwinds arrived: the end wait is over,
    // also when the command came in a pump before the wait began.
    int end_requested;
};

extern TransferSession transfer_session;
// Set while a transfer runs: the shell then refuses other commands and polls nothing.
extern int transfer_active;
extern int receive_errors;

// Runs the transfer the request asks for; it returns when the transfer has ended. A download
// programs the request's line for its duration. Without a path an upload, and a single-file
// download, asks for the file first (a cancel ends it; a batch upload then purges the line);
// a batch download goes into the request's download directory. The settings are only read.
void transfer_run(const TransferRequest& request);
// The commands' and key macros' entry points: a request filled from the settings, run.
void transfer_download(const char* path);
void transfer_upload(const char* path);
// The ZModem autostart (id 8075 download, 8078 upload): nothing while auto_transfer is off;
// the transfer runs as ZModem; for an upload the receiver's start sequence is pushed back so
// that the sender reads it first.
void transfer_autostart(int id);
// Files dropped on the terminal window: with a line open and no transfer running, the user is
// asked whether to upload them with the settings' protocol, and on Yes they go as the Upload
// command sends what its file dialog chose (several as one batch). Several files for a protocol
// that carries one are refused with transfer_one_file_text; a drop during a transfer beeps and
// is told on the info line, so that no box holds the transfer up.
void transfer_offer_upload(const std::vector<std::string>& files);
// Why several files cannot go with protocol p, and which protocols can send them.
std::string transfer_one_file_text(const TransferProtocol* p);

// Used by the main routines. The protocol letter comes from the mode the main routine took
// from its request's protocol (proto.mode).
void transfer_begin(const char* title);
void transfer_end();

// Replaces the protocol's main routines the entry points call (tests); nullptr restores the
// routines of the protocol table.
using TransferMain = int (*)(const TransferRequest& request);
void transfer_set_main_routines(TransferMain send, TransferMain receive);

// Resets the session as at program start (tests).
void transfer_reset();
