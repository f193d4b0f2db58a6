// Fuzz target for the terminal interpreters: host bytes in random-size pieces under ANSI, VT100,
// TTY or XTERM (UTF-8 of every kind, regions of no lines or beyond the screen), the grid now and
// then resized between pieces; the cursor must stay on the screen and the sequence collector within
// its 80 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "screen/scrollback.h"
#include "settings/settings.h"

namespace {

void check() {
    if (screen.rows < 1 || screen.rows > kMaxRows) std::abort();
    if (screen.columns < 1 || screen.columns > kMaxColumns) std::abort();
    if (screen.cursor_row < 0 || screen.cursor_row >= screen.rows) std::abort();
    if (screen.cursor_col < 0 || screen.cursor_col >= screen.columns) std::abort();
    if (settings.emulation == 4) {
        if (!emu_xterm_sound()) std::abort();
        if (screen.cursor_row < 0 || screen.cursor_row >= screen.rows) std::abort();
        return;
    }
    if (emu.collected < 0 || emu.collected > kCollectorSize) std::abort();
    if (std::strlen(emu.collector) > static_cast<size_t>(kCollectorSize)) std::abort();
    if (emu.top < 0 || emu.bottom >= screen.rows || emu.top > emu.bottom) std::abort();
    if (settings.emulation != 3 && (emu.row != screen.cursor_row || emu.col != screen.cursor_col))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        const char* argv[] = {"qnt", "/dev/null"};
        set_defaults(2, argv);
        settings = default_settings;
        settings.capture_kb = 2;  // small, so that trimming runs too
        capture_resize();
        return true;
    }();
    (void)started;
    if (size == 0) return 0;

    // First byte: emulation, then the flags that change what reaches the screen.
    const uint8_t mode = data[0];
    ui_script_reset();
    settings.emulation = 1 + mode % 4;
    settings.no_log_escapes = (mode >> 2) & 1;
    const bool through_display_rules = (mode >> 3) & 1;
    settings.show_ctrl = (mode >> 4) & 1;
    settings.destructive_bs = (mode >> 5) & 1;
    settings.cr_to_crlf = (mode >> 6) & 3;
    screen_reset();
    scrollback_set_capacity(64);  // the ring's reuse comes soon; memory stays small
    output_reset();
    emu_state_reset();
    emu_xterm_state_reset();
    emu_reset();

    uint32_t rng = 0x9E3779B9u ^ static_cast<uint32_t>(size) ^ (mode * 0x01000193u);
    std::vector<uint8_t> prepared;
    size_t pos = 1;
    while (pos < size) {
        rng = rng * 1103515245u + 12345u;
        size_t piece = 1 + (rng >> 16) % 97;
        if (piece > size - pos) piece = size - pos;
        const uint8_t* p = data + pos;
        // A window resized in the middle of the flow: any grid, the tiny ones included.
        if ((rng >> 8) % 16 == 0) {
            rng = rng * 1103515245u + 12345u;
            const int rows = (rng >> 4) % 8 == 0 ? 1 + (rng >> 8) % 3 : 1 + (rng >> 8) % kMaxRows;
            const int columns =
                (rng >> 4) % 8 == 1 ? 1 + (rng >> 12) % 3 : 1 + (rng >> 12) % kMaxColumns;
            screen_set_grid(rows, columns);
            emu_grid_changed();
            check();
        }
        if (through_display_rules) {
            prepared.resize(piece * kDisplayMaxOut);
            const int n = display_prepare(p, static_cast<int>(piece), prepared.data());
            display_chunk(prepared.data(), n);
        } else {
            term_puts(p, static_cast<int>(piece));
        }
        check();
        pos += piece;
    }
    // An empty text writes a held character.
    term_puts("", 0);
    check();
    return 0;
}
