// The "Filetransfer" status dialog and the status-text protocol that fills it: routing of the
// texts by their letter, the list rows, the time and percentage fields, and the time
// estimates the protocols put into their texts.
#pragma once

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

int elapsed_seconds();
void speed_mark();
int speed_elapsed();  // 1/25 s since speed_mark, at least 1
// "%d:%02d" texts from one of eight rotating buffers.
const char* estimate_minutes(long files, long bytes);
const char* remaining_time(int percent, int seconds);

// The dialog's life, for the transfer frame and the pump. Open closes a dialog left over
// from an earlier transfer, opens a fresh one when the window system offers the service,
// and clears the rows and the end request.
void status_dialog_open();
// Dispatches pending window events and takes the dialog's waiting commands, up to one that
// ends the end wait: Cancel and Close request an abort while the transfer runs. Before that,
// when 100 ms have passed since they were last shown, the fields that change with every block
// (time, block speed, the overwritten progress row) are put into the dialog; every other text
// reaches it as soon as it is routed.
void status_dialog_pump();
// Puts those fields into the dialog now (the end of a transfer does so before its alert).
void status_dialog_show_now();
// The end of a transfer: while the program ends the dialog closes at once; otherwise OK is
// offered, the alert beeps and the dialog waits ten seconds for OK, then closes. Nothing
// without a dialog.
void status_dialog_finish();

// The rotating estimate buffers as at program start (tests, with transfer_reset).
void transfer_status_reset();
