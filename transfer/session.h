// The frame around every file transfer: entry points, the session record, the status-text
// protocol of the "Filetransfer" dialog, time estimates and the serial wrappers.
#pragma once

#include <cstdint>

#include "platform/clock.h"

// Thrown by transfer_pump on a user abort; caught by the send and receive main routines.
struct TransferAbort {};

struct TransferSession {
    char title[40];
    char protocol_letter;  // 'X', 'Y' or 'Z'
    int is_protocol_transfer;
    int dialog;  // handle of the status dialog, 0 when none
    int state;   // 1 running, 2 abort requested, 3 abort being processed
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
    uint8_t out_buf[2][256];
    int out_count;
    int out_index;
    int read_calls;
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

// Entry points of the commands, key macros, scripts and the ZModem autostart.
void transfer_download(const char* path);
void transfer_upload(const char* path);
// The ZModem autostart (id 8075 download, 8078 upload): nothing while auto_transfer is off;
// the transfer runs as ZModem; for an upload the receiver's start sequence is pushed back so
// that the sender reads it first.
void transfer_autostart(int id);

// Used by the main routines. The protocol letter comes from the mode the main routine took
// from its program name (proto.mode).
void transfer_begin(const char* title);
void transfer_end();

// Status texts: ESC, a routing letter and the text, printf-style (checked at compile time);
// the formatted text is cut to 99 characters. Three letters carry numbers as arguments behind
// the ones the format itself consumes (so those calls silence -Wformat-extra-args):
//   "\0333", int bytes, int time in 1/25 s       -> "%d chr/sec" in the block-speed field
//   "\033r<format>", <format's arguments>, int percent  -> the text behind the time, percent
//   "\033t", long characters of the file         -> the end-of-file summary
// Formats of these letters must not use positional ("%1$d") conversions.
void transfer_status(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An error row "\033R" + format, after a "Retry n: " row while receive_errors is not 0.
void report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void send_cancel();  // ten CAN and ten BS through line_put

int elapsed_seconds();
void speed_mark();
int speed_elapsed();  // 1/25 s since speed_mark, at least 1
// "%d:%02d" texts from one of eight rotating buffers.
const char* estimate_minutes(long files, long bytes);
const char* remaining_time(int percent, int seconds);

// Serial wrappers: every protocol uses only these.
int line_read(int tenths);  // 0..255, or -2 on time-out
void line_put(int byte);
void line_flush();
void line_purge();
int line_waiting();
void line_break();

// Dispatches pending window events and takes the status dialog's commands; throws
// TransferAbort when the user asked to abort a protocol transfer.
void transfer_pump();

// Replaces the main routines the entry points call (tests); nullptr restores send_main and
// receive_main.
using TransferMain = int (*)(int argc, const char* const* argv);
void transfer_set_main_routines(TransferMain send, TransferMain receive);

// Resets the session as at program start (tests).
void transfer_reset();
