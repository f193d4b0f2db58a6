// Terminal output: conputs, term_puts, the hex dump, line-end conversion, the rules that
// prepare received bytes for display, the received-data chunk and the local echo.
#pragma once

#include <cstdint>

#include "screen/capture.h"  // term_capture and its observer

// Raw text at the cursor through the screen's write operation; length -1: NUL-terminated.
// No emulation, no capture. Above 65535 bytes it reports an internal error and writes nothing.
void conputs(const void* text, int length);

// length -1: NUL-terminated. Goes through the emulation, or straight to the screen under TTY.
void term_puts(const void* text, int length);

// Bytes as a hex dump through term_puts; count -2 makes the next byte start a new dump line.
void hexdump_puts(const uint8_t* bytes, int count);

// Line-end conversion with one remembered byte: mode 0 none, 1 CR LF, 2 CR, 3 LF.
// Writes 0, 1 or 2 bytes to out and returns how many.
int convert_line_end(uint8_t byte, int mode, uint8_t* out);

// The display rules for one received byte (high bit, receive table, line ends, caret notation,
// destructive backspace); writes at most kDisplayMaxOut bytes to out and returns how many.
constexpr int kDisplayMaxOut = 3;
int display_rules_byte(uint8_t byte, uint8_t* out);
// The same over n bytes; out must hold n * kDisplayMaxOut bytes.
int display_prepare(const uint8_t* in, int n, uint8_t* out);

// The received-data chunk: the receive poll fills buffer[current] and raises count; the
// display shows it and switches to the other buffer.
constexpr int kChunkSize = 128;
constexpr int kChunkFull = 62;  // the poll stops filling at this count (or after an LF)
struct ReceivedChunk {
    uint8_t buffer[2][kChunkSize];
    int current;
    int count;
};
extern ReceivedChunk received_chunk;
// Hex dump or term_puts, then, with host_echo, the same bytes back to the host through the
// emulation's reply callback.
void display_chunk(const uint8_t* chunk, int count);
// The data-received command: shows the filled chunk, swaps the buffers and resets the count.
void display_received();

// Echo of a typed byte as it was sent, when local_echo is set.
void local_echo(uint8_t byte);

// Hex-dump state, the remembered line end, the chunk and the observer back to their start.
void output_reset();
