// The emulation modes and the ANSI and VT100 interpreter behind term_puts: one row per mode
// (name, terminal types, byte handling, reset, key map); the interpreter's escape sequences,
// control characters and text runs with deferred wrap, drawn through the screen primitives;
// its replies to the host, the bell and the capture share leave through one record of
// callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "screen/screen.h"

constexpr int kCollectorSize = 80;  // bytes of one escape sequence, ESC included

// ---- Modes ----------------------------------------------------------------------------------

// One key and the bytes it sends to the host.
struct EmuKey {
    int code;
    const char* bytes;
};

// What a mode sends for the keys that are no characters.
struct EmuKeyMap {
    std::span<const EmuKey> cursor;  // by virtual key (screen/keys.h)
    std::span<const EmuKey>
        keypad;  // Ctrl+Shift keys (XTERM: the application keypad), by scan code
    // By macro index: sent instead of the macro while the keyboard is set up for the mode
    // (settings.swap_del_bs).
    std::span<const EmuKey> macro_keys;
    // A mode that forms its key bytes itself: the bytes of a virtual key with its modifier
    // flags (screen/keys.h) into out (16 bytes), their number, 0 for a key it does not send.
    int (*function)(int virtual_key, int flags, char* out) = nullptr;
};

// The rows of the CSI table a dialect takes.
constexpr int kCsiAnsi = 1;
constexpr int kCsiVt100 = 2;

// How the shared interpreter reads the bytes of one mode.
struct EmuDialect {
    const std::array<bool, 256>* controls;  // control characters (ESC is the scanner's)
    int csi_set;                            // kCsiAnsi or kCsiVt100
    bool escape_sequences;  // ESC with other than '[': index, save and restore, charsets, ...
    bool character_sets;    // SO and SI between G0 and G1, the DEC graphics set
    // SGR colours, concealed and underline off; erasures in the current colours, which come
    // back with a restored cursor.
    bool colours;
    bool clear_homes;  // erasing the whole display also homes the cursor
    bool blink_green;  // blinking text is shown green
};

struct EmuMode {
    int id;            // the settings value: kEmulationAnsi, ...
    const char* name;  // on the status line
    // The terminal types a network host is told, best first, separated by commas: each one's
    // terminfo entry uses only what the mode does, so full-screen programs on the host draw
    // with nothing it lacks. The later names are those that every host's terminal database
    // has, for hosts without the first.
    const char* terminal_types;
    const EmuDialect* dialect;  // nullptr: bytes go to the screen as they are, and captured
    // A mode with an interpreter of its own: received text goes there instead (dialect unused).
    void (*interpret)(const uint8_t* text, int n) = nullptr;
    void (*reset)();  // the switch to the mode; nullptr: nothing to reset
    EmuKeyMap keys;
    // Display rules of received bytes: CR and LF pass unconverted and a backspace is never
    // destructive; ESC is shown as ^[.
    bool raw_line_ends;
    bool escape_as_caret;
    // The mode's cells hold Unicode code points: typed characters, pastes, the capture share
    // and marked text are UTF-8.
    bool unicode = false;
    // The grid takes the window's size in whole cells, up to kMaxRows x kMaxColumns, instead
    // of 24 x 80 with the window snapped to it.
    bool grid_follows_window = false;
};

// The rows, each in its own file; emulation.cpp lists them.
extern const EmuMode kEmuModeAnsi;
extern const EmuMode kEmuModeVt100;
extern const EmuMode kEmuModeTty;
extern const EmuMode kEmuModeXterm;
// Control characters C0 and C1 (0x00-0x1F, 0x80-0x9F), for a dialect that takes them all.
extern const std::array<bool, 256> kEmuC0C1Controls;
// The cursor keys, the same in every mode.
extern const EmuKey kEmuCursorKeys[6];

// The row of an emulation number; an unknown number gets a row named "#ERR#" that interprets
// nothing, as TTY, but keeps the line ends' and ESC's display rules plain.
const EmuMode& emu_mode(int emulation);
// The current mode forms its keys itself (keys.function): the function keys, PgUp/PgDn and Alt
// as Meta go to the host, and the program's accelerators on them move to Ctrl+Shift.
bool emu_host_keys();
// The bytes of a key in one part of a key map, or nullptr.
const char* emu_key(std::span<const EmuKey> keys, int code);

// The interpreter's reset, the reset of the modes that have a dialect.
void emu_interpreter_reset();

// ---- The interpreter ------------------------------------------------------------------------

struct EmuState {
    int16_t col, row;  // the cursor, moved on the screen with every change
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
    uint8_t tab_stops[kMaxColumns / 8];  // bit c mod 8 of byte c / 8 marks column c
    Cell fill_cell;                      // written by erase and scroll
    uint8_t pending;                     // character held in the last column, 0 = none
    uint8_t pending_attr;
    char collector[kCollectorSize + 1];  // the open sequence, NUL-terminated
    int collected;
    int32_t in_escape;
    int32_t seen_bracket;
};

extern EmuState emu;

// Text through the interpreter (term_puts under ANSI and VT100).
void emu_puts(const uint8_t* text, int n);
// The current mode's reset. For the interpreter: modes, margins, colours, character sets and
// tab stops back to their start; the screen, the cursor, the rendition, the shift and a held
// character stay. Does nothing under TTY.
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
// The capture share and the bell through the installed callbacks.
void emu_capture(const void* text, int n);
void emu_bell();

// The terminal types of an emulation's row (1 ANSI, 2 VT100, 3 TTY, 4 XTERM).
const char* emu_terminal_types(int emulation);

// The DEC special graphics glyph of a byte 0x5F-0x7E (others unchanged).
uint8_t emu_dec_graphics(uint8_t b);

// After the screen's grid changed size: the cursor from the screen, the scroll region the whole
// new grid, saved positions held inside it, a held last-column character let go.
void emu_grid_changed();

// Every field to its start value, the collector empty, the default callbacks (tests, start-up).
void emu_state_reset();

// ---- The code-point mode (screen/emu_xterm.cpp) ----------------------------------------------

// The last window title the host set (OSC 0 or 2), UTF-8; empty before the first.
const char* emu_window_title();
// Bracketed paste is on: a paste goes to the host between ESC [200~ and ESC [201~.
bool emu_bracketed_paste();
// The cells a character takes in the code-point mode: 0 (a combining mark), 1 or 2.
int emu_char_width(char32_t u);
// The host set the keypad to application mode (DECKPAM) in the code-point mode: its keys send
// the keypad part of the key map instead of their characters.
bool emu_application_keypad();
// The host hid the cursor (DECTCEM) in the code-point mode.
bool emu_cursor_hidden();
// The host's alternate screen is shown in the code-point mode (it keeps no scrollback).
bool emu_alternate_screen();
// A palette colour the host set (OSC 4) as kColourRgb | rgb, or 0 for the built-in one.
uint32_t emu_palette(int index);
// The code-point mode's cursor, region and tab stops follow a new grid (emu_grid_changed).
void emu_xterm_grid_changed();
// The code-point mode's limits hold: its cursor and region on the grid, its open sequence,
// string and title within their limits (for the fuzz target).
bool emu_xterm_sound();
// The code-point mode's state to its start (tests, start-up); the screen is left alone.
void emu_xterm_state_reset();
