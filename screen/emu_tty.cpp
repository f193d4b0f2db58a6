// The TTY mode's row: no interpreter; the bytes go to the screen's write operation as they are
// and ESC is shown as ^[.
#include "resources/emulation_modes.h"
#include "screen/emulation.h"

// TTY interprets nothing but the controls of "dumb".
constinit const EmuMode kEmuModeTty = {
    .id = kEmulationTty,
    .name = "TTY",
    .terminal_types = "DUMB",
    .dialect = nullptr,
    .reset = nullptr,
    .keys = {.cursor = kEmuCursorKeys, .keypad = {}, .macro_keys = {}},
    .raw_line_ends = false,
    .escape_as_caret = true,
};
