// Events and commands: keys and timers become bytes for the line or command ids, and every
// action of the program is one command id carried out by do_command.
#pragma once

#include <cstdint>

#include "screen/keys.h"

// Internal event codes.
constexpr int kEventPoll = 4096;
constexpr int kEventChar = 4098;
constexpr int kEventMacro = 4099;
constexpr int kEventVirtualKey = 4100;
constexpr int kEventKeypad = 4101;
constexpr int kEventTick = 4103;
constexpr int kEventWaitTimeout = 4104;

// A key message as the window system reports it, already in this program's terms.
struct KeyMessage {
    bool release = false;
    bool shift = false, ctrl = false, alt = false;
    int character = 0;    // 0 = none; the code page 437 byte, or the code point in a mode of them
    int virtual_key = 0;  // one of the VirtualKey values (screen/keys.h), 0 = none
    int scan_code = 0;    // scan code in the keypad table's numbering
};

// Classifies a key message; returns 1 when it was taken (the event was routed), 0 when it
// goes on to default processing (where the menu and accelerators see it). Every virtual key
// without modifiers is taken, so the window system tries the accelerator table first.
int route_key(const KeyMessage& key);

// Performs one event or command id; returns what do_command returned (1 = Exit accepted: the
// caller ends the message loop).
int route_event(int code, int value = 0, int flags = 0);
// Performs one command; key is the byte for 8011, data a text for commands that take one.
// An id above 8200 is performed as 8200 with data = the id as decimal text.
int do_command(int id, int key = 0, const char* data = nullptr);

// Re-applies the settings after a change: port, font, display part, status line, menus, and
// marks the settings changed.
void apply_settings();
// The display part alone: capture size, hex-dump switch, emulation reset, toolbar and status
// line visibility; each acts only when its setting differs from the value it last applied.
void apply_display_settings();
// Enables the menu items and buttons by their rules, sending only groups whose state changed.
// A carrier that cannot be read (carrier_unknown) counts as present for what needs a line
// (Hang-up, Break, Upload, Download, ASCII-Send) and as absent for being online (Dial).
void update_menus();
void enable_command(int id, bool on);
bool confirm_stop_script();

// The window system installs these; without them the calls do nothing.
struct ShellSink {
    void (*enable_command)(int id, bool on);  // menu item and toolbar button
    bool (*clipboard_has_text)();
    void (*quit)();  // ends the message loop
    void (*set_toolbar_visible)(bool on);
    void (*set_statusline_visible)(bool on);
    void (*help)(int request, int panel);  // 8120..8123; panel for a display request
    void (*relayout_frame)();  // after a bar changed: one pixel wider, so the layout runs again
};
// A new sink starts with nothing set: every menu group and both bars are sent again.
void shell_install_sink(const ShellSink* sink);

// ---- Hooks of the subsystems that plug into the dispatcher ----------------------------------

// A stand-in for the script interpreter (tests); nullptr: the interpreter of script/script.h.
struct ScriptHooks {
    bool (*running)();
    void (*stop)();
    void (*event)(int id);            // 8045 wait string found, 8046 wait timed out, 8048 step
    void (*start)(const char* name);  // nullptr: chosen in the script file dialog
};
void dispatch_set_script_hooks(const ScriptHooks* hooks);

// A stand-in for the poll event's receive poll (tests); nullptr: receive_poll_event. The poll
// returns -1 when no byte was waiting, else 0 or a command id.
void dispatch_set_receive_poll(int (*poll)());
// The calling log's carrier step of every tick.
void dispatch_set_call_log_step(void (*step)(int carrier));
// The number of loaded plug-ins (the Plugs item is enabled from one on).
void dispatch_set_plugin_count(int (*count)());

// A command handler; its return value is do_command's (only Exit returns 1).
using CommandHandler = int (*)(int id, int key, const char* data);
// Adds a row to the command table for id, replacing an earlier registration of it (a
// registered row also takes precedence over a built-in one); nullptr removes it. False when
// the table of registrations is full.
bool dispatch_register(int id, CommandHandler handler);

// Installs the shell's calls for the lower layers (platform/upcalls.h): do_command, the status
// line and the phone-unit timer. Start-up calls it; dispatch_reset installs them again.
void dispatch_install();

// Clears the remembered menu and display states, the sink, every hook and every registration,
// then installs the shell's calls (tests).
void dispatch_reset();
