// The ANSI and VT100 interpreter behind term_puts: escape sequences, control characters and
// text runs with deferred wrap, drawn through the screen primitives; its replies to the host,
// the bell and the capture share leave through one record of callbacks.
#pragma once

#include <cstdint>

#include "screen/screen.h"

constexpr int kCollectorSize = 80;  // bytes of one escape sequence, ESC included

struct EmuState {
    int16_t col, row;  // mirror of the screen cursor, re-read after every operation
    int16_t saved_col, saved_row;
    int16_t fg, bg;  // colour codes, normally 30-37 and 40-47
    int16_t saved_fg, saved_bg;
    int16_t rendition;  // 2 bold, 0x10 underline, 0x20 blink
    int16_t saved_rendition;
    int16_t top, bottom;  // scroll region, inclusive
    int32_t origin_mode;
    int32_t autowrap;
    int32_t newline_mode;
    int32_t g0_graphics, g1_graphics;
    int16_t shift;  // 0 G0 (SI), 1 G1 (SO)
    int32_t graphics_active;
    uint8_t tab_stops[10];  // bit c mod 8 of byte c / 8 marks column c
    Cell fill_cell;         // written by erase and scroll
    uint8_t pending;        // character held in the last column, 0 = none
    uint8_t pending_attr;
    char collector[kCollectorSize + 1];  // the open sequence, NUL-terminated
    int collected;
    int32_t in_escape;
    int32_t seen_bracket;
};

extern EmuState emu;

// Text through the interpreter (term_puts under ANSI and VT100).
void emu_puts(const uint8_t* text, int n);
// Modes, margins, colours, character sets and tab stops back to their start; the screen, the
// cursor, the rendition, the shift and a held character stay. Does nothing under TTY.
void emu_reset();
// One complete sequence, ESC first; may rewrite it in place (CSI s/u become ESC 7/8).
// Returns the capture substitute, or nullptr.
const char* emu_sequence(char* sequence);
// One control character; 0 only writes a held last-column character.
void emu_control(uint8_t b);
// One run of printable text.
void emu_text(const uint8_t* text, int n);

// What the terminal output hands out of the screen: one record, filled once by the program's
// start-up (the line's side installs the serial output routine as reply).
struct EmuCallbacks {
    // Bytes for the host: the emulation's answers to status requests and the host echo of
    // received data. They are neither shown nor captured.
    void (*reply)(const void* bytes, int n);
    // BEL under ANSI and VT100.
    void (*bell)();
    // The emulation's share of the output, for the capture buffer and the log file.
    void (*capture)(const void* text, int n);
};
// Copies the record. A null record or field keeps the default: replies go nowhere (there is
// no line below the screen), the bell is the error beep, the capture share goes to
// term_capture.
void emu_install_callbacks(const EmuCallbacks* callbacks);
// Bytes for the host through the installed reply.
void emu_to_host(const void* bytes, int n);

// The terminal types a network host is told for an emulation (1 ANSI, 2 VT100, 3 TTY), best
// first, separated by commas: each one's terminfo entry uses only what the emulation does, so
// full-screen programs on the host draw with nothing it lacks. The later names are those that
// every host's terminal database has, for hosts without the first.
const char* emu_terminal_types(int emulation);

// The DEC special graphics glyph of a byte 0x5F-0x7E (others unchanged).
uint8_t emu_dec_graphics(uint8_t b);

// Every field to its start value, the collector empty, the default callbacks (tests, start-up).
void emu_state_reset();
