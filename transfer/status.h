// The "Filetransfer" status dialog and the status-text protocol that fills it: routing of the
// texts by their letter, the list rows, the time and percentage fields, and the time
// estimates the protocols put into their texts.
#pragma once

// Status texts, one call per routing letter; a text is cut to 97 characters. Without a dialog
// every call does nothing; while an abort unwinds each first runs the pump.
void status_file(const char* name);  // the file name field; resets the percentage
void status_size(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The block speed field: bytes over ticks of 1/25 s (0 counts as 1).
void status_speed(long bytes, long ticks);
// The speed of the bytes since the last speed_mark, and a new mark.
void status_block_speed(long bytes);
void status_row(const char* format, ...) __attribute__((format(printf, 1, 2)));
void status_blank_row();
// A progress row: it overwrites the row before when that was a progress row too.
void status_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An error row; counts towards the marks behind the file's summary line.
void status_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text behind the time field, and the percentage done (-1 for none).
void status_togo(int percent, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The end-of-file summary from the file's characters, on the terminal and in the list.
void status_summary(long chars);
// A new file: the time field starts again, the error count too; an empty row.
void status_new_file();
// A status text that arrives whole rather than through the calls above: ESC, the routing
// letter, the text (ESC + 'R' as status_error, and so on), taken literally. A text without ESC is a
// trace and is dropped; an unknown letter is shown as a row. The letters that carry numbers take
// none here: the block speed and the summary count 0 characters, the text to go gives no
// percentage.
void transfer_status(const char* text);
// An error row, after a "Retry n: " row while receive_errors is not 0.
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
// The fields that change with every block (time, block speed, the overwritten progress row,
// the percentage in the bar and in the minimised title) reach the dialog at most this often,
// since each change is a repaint in the window; every other text reaches it as soon as it is
// routed, and a file's summary shows its last figures at once.
constexpr int kStatusShowIntervalMs = 250;
// Dispatches pending window events and takes the dialog's waiting commands, up to one that
// ends the end wait: Cancel and Close request an abort while the transfer runs. Before that,
// when kStatusShowIntervalMs have passed since they were last shown, the fields that change
// with every block are put into the dialog.
void status_dialog_pump();
// Puts those fields into the dialog now (the end of a transfer does so before its alert).
void status_dialog_show_now();
// The end of a transfer: while the program ends the dialog closes at once; otherwise OK is
// offered, the alert beeps and the dialog waits ten seconds for OK, then closes. Nothing
// without a dialog.
void status_dialog_finish();

// The rotating estimate buffers as at program start (tests, with transfer_reset).
void transfer_status_reset();
