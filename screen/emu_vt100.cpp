// The VT100 mode's row: the shared interpreter with scroll regions, insert and delete, index
// and reverse index, modes, tab stops, the two character sets and the status reports; its
// keypad and PF keys.
#include <array>

#include "resources/control_chars.h"
#include "resources/emulation_modes.h"
#include "screen/emulation.h"

namespace {

// NUL and BEL..SI; every other byte below 0x20 is shown.
constexpr std::array<bool, 256> kVt100Controls = [] {
    std::array<bool, 256> t{};
    t[NUL] = true;
    for (int b = BEL; b <= SI; b++) t[b] = true;
    return t;
}();

constexpr EmuDialect kVt100Dialect = {
    .controls = &kVt100Controls,
    .csi_set = kCsiVt100,
    .escape_sequences = true,
    .character_sets = true,
    .colours = false,
    .clear_homes = false,
    .blink_green = true,
};

// Ctrl+Shift keys: the PF keys and the application keypad, by scan code.
constexpr EmuKey kKeypad[] = {
    {0x3B, "\033OP"}, {0x3C, "\033OQ"}, {0x3D, "\033OR"}, {0x3E, "\033OS"}, {0x52, "\033Op"},
    {0x4F, "\033Oq"}, {0x50, "\033Or"}, {0x51, "\033Os"}, {0x4B, "\033Ot"}, {0x4C, "\033Ou"},
    {0x4D, "\033Ov"}, {0x47, "\033Ow"}, {0x48, "\033Ox"}, {0x49, "\033Oy"}, {0x53, "\033On"},
    {0x4A, "\033Om"}, {0x4E, "\033Ol"}, {0x5A, "\033OM"},
};

// Ctrl-1 .. Ctrl-4 are PF1 .. PF4 when the keyboard is set up for VT100.
constexpr EmuKey kMacroKeys[] = {
    {0, "\033OP"},
    {1, "\033OQ"},
    {2, "\033OR"},
    {3, "\033OS"},
};

}  // namespace

// VT100 does all of "vt100".
constinit const EmuMode kEmuModeVt100 = {
    .id = kEmulationVt100,
    .name = "VT100",
    .terminal_types = "VT100",
    .dialect = &kVt100Dialect,
    .reset = emu_interpreter_reset,
    .keys = {.cursor = kEmuCursorKeys, .keypad = kKeypad, .macro_keys = kMacroKeys},
    .raw_line_ends = true,
    .escape_as_caret = false,
};
