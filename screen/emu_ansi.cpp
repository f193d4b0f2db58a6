// The ANSI mode's row: cursor moves, erasures, colours and save/restore of the cursor through
// the shared interpreter; every C0 and C1 byte is a control character.
#include "resources/emulation_modes.h"
#include "screen/emulation.h"

namespace {

constexpr EmuDialect kAnsiDialect = {
    .controls = &kEmuC0C1Controls,
    .csi_set = kCsiAnsi,
    .escape_sequences = false,
    .character_sets = false,
    .colours = true,
    .clear_homes = true,
    .blink_green = false,
};

}  // namespace

// ANSI has no insert or delete, no scroll region and no reverse index, and takes SGR 10 and 11
// for colours, so the "ansi" entry (and every colour one) draws wrongly; the entry of cursor
// moves, erasures, tabs and the scroll at the bottom is all it needs.
constinit const EmuMode kEmuModeAnsi = {
    .id = kEmulationAnsi,
    .name = "ANSI",
    .terminal_types = "ANSI-MTABS,DUMB",
    .dialect = &kAnsiDialect,
    .reset = emu_interpreter_reset,
    .keys = {.cursor = kEmuCursorKeys, .keypad = {}, .macro_keys = {}},
    .raw_line_ends = false,
    .escape_as_caret = false,
};
