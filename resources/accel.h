// The accelerator table of the main window (resource 1000): key, modifiers and command id, in a
// key encoding of our own that the window system maps from its key events.
#pragma once

#include <span>
#include <string>

// A key is either a character key, given by its lower-case character ('x', '/'), or one of
// these keys without a character. Letters match in either case.
enum AccelKey : int {
    kKeyF1 = 0x101,
    kKeyF2,
    kKeyF3,
    kKeyF4,
    kKeyF5,
    kKeyF6,
    kKeyF7,
    kKeyF8,
    kKeyF9,
    kKeyF10,
    kKeyF11,
    kKeyF12,
    kKeyInsert,
    kKeyDelete,
    kKeyHome,
    kKeyEnd,
    kKeyPageUp,
    kKeyPageDown,
};

enum AccelModifier : int {
    kModShift = 1,
    kModCtrl = 2,
    kModAlt = 4,
};

struct Accel {
    int key;        // a character or an AccelKey
    int modifiers;  // AccelModifier bits, all of which must be held and no others
    int command;
};

std::span<const Accel> accel_table();

// The command of a key with exactly these modifiers, or 0. Letters are compared in lower case.
// With host_keys (an emulation whose host takes the function keys and Alt as Meta), every
// accelerator on a bare function key, on Alt or on Ctrl with an editing key (Ctrl+End) moves to
// Ctrl+Shift with the same key, and one already on Ctrl+Shift gains Alt; Shift+Insert stays.
int accel_command(int key, int modifiers, bool host_keys = false);
// An accelerator's modifiers in the one or the other case.
int accel_modifiers(const Accel& a, bool host_keys);
// A menu item's text with the keys it names ("E~xit\tF3") as they are with host_keys: the
// part after the tab moves as accel_modifiers moves the key, and PgUp / PgDn (the transfers)
// move to Ctrl+Shift too; without host_keys, or without a key part, the text as it is.
std::string accel_menu_text(const char* text, bool host_keys);
