// The keys that are no characters, in this program's terms: what the window reports in a key
// message and what each emulation's key map gives bytes for.
#pragma once

enum VirtualKey {
    kVkNone = 0,
    kVkEnter,
    kVkPadEnter,
    kVkDelete,
    kVkEsc,
    kVkPageUp,
    kVkPageDown,
    kVkUp,
    kVkDown,
    kVkRight,
    kVkLeft,
    kVkHome,
    kVkEnd,
    kVkBackspace,
    kVkTab,
    kVkInsert,
    kVkF1,  // F1 .. F12 follow in order
};

// Modifier bits of the flags that go with a virtual-key event.
constexpr int kKeyFlagShift = 1;
constexpr int kKeyFlagCtrl = 2;
constexpr int kKeyFlagAlt = 4;
