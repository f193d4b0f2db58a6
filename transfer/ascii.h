// The ASCII send: a text file uploaded as plain characters in small chunks, paced by the
// per-character delay, optionally with every line end sent as CR LF, beside its own small
// dialog. Not a protocol transfer: no session, no status list, no line setting changed.
#pragma once

#include <cstdint>

// Set by the dialog's Cancel button or its closing (and by the program's end); cleared when
// the send ends.
extern int ascii_abort;

// Sends the named file; nullptr asks for it in the file dialog, starting in upload_dir. An
// empty name or a cancelled dialog ends at once; a file that cannot be opened gives the
// error box "Can't open uploadfile". Returns when the file has been sent or the user cancelled
// ("Upload aborted: Operatorrequest"). A call made while a send runs returns at once.
void ascii_send(const char* name);

// Sends count bytes with the configured pacing: with ascii_delay_ms above 0 one byte at a
// time, each followed by the delay (four times as long after CR or LF), the local echo and
// whatever was received (shown and captured); with 0 all at once, the sent bytes captured and
// the received ones shown. Window events are dispatched during every pause. With abortable
// set it returns as soon as ascii_abort is set, within one character time.
void send_paced(const uint8_t* bytes, int count, bool abortable);

// The chunk length L for the settings in force: 3, 5 or 17 by the delay, or by the line speed
// (8, 17, 65) without one.
int ascii_chunk_length();

// Reads the file (a handle of file_open) through the line-end conversion of mode (0 none,
// 1 CR LF) into buffer until at least length - 1 bytes are stored or the file ends; NUL bytes
// are not stored. buffer must hold length + 1 bytes. at_end becomes true once the file has
// ended. A run of bytes that store nothing (NULs) returns early with what was stored, so
// that the caller keeps serving window events. Returns the number of bytes stored.
int read_converted(int file, int mode, uint8_t* buffer, int length, bool* at_end);

// Forgets a send's state and the read-ahead (tests).
void ascii_reset();
