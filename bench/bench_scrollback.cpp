// The scrollback under a flood: 1 GiB of text lines through the interpreter onto a 24 x 80 and
// a 60 x 200 grid, with the default 10000-line scrollback; the rate, and the process's peak
// memory beside the bound the number of lines sets (lines x widest grid x cell size).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "screen/scrollback.h"
#include "settings/settings.h"

namespace {

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void flood(int rows, int columns, size_t bytes) {
    const char* argv[] = {"qnt", "/dev/null"};
    set_defaults(2, argv);
    settings = default_settings;
    settings.emulation = 2;
    screen_reset();
    emu_state_reset();
    emu_reset();
    scrollback_set_capacity(kScrollbackDefaultLines);
    screen_set_grid(rows, columns);
    emu_grid_changed();
    // Lines of every length up to the width, some coloured, so the ring holds all sizes.
    std::string chunk;
    for (int i = 0; chunk.size() < (1u << 20); i++) {
        const int n = 1 + (i * 37) % columns;
        if (i % 5 == 0) chunk += "\x1b[3" + std::to_string(i % 8) + "m";
        chunk += std::string(static_cast<size_t>(n), static_cast<char>('a' + i % 26));
        chunk += "\x1b[m\r\n";
    }
    const long before = peak_kib();
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0;
    for (; sent < bytes; sent += chunk.size())
        term_puts(chunk.data(), static_cast<int>(chunk.size()));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double bound_mib =
        static_cast<double>(kScrollbackDefaultLines) * kMaxColumns * sizeof(Cell) / (1 << 20);
    std::printf(
        "bench_scrollback: %d x %d grid, %zu MiB: %.0f MB/s; %llu lines taken, %d kept, ring %.1f "
        "MiB, peak memory grew %.1f MiB (bound %.1f MiB)\n",
        rows, columns, sent >> 20, static_cast<double>(sent) / s / 1e6,
        static_cast<unsigned long long>(scrollback.taken), scrollback.count,
        static_cast<double>(scrollback_bytes()) / (1 << 20),
        static_cast<double>(peak_kib() - before) / 1024, bound_mib);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 1024;
    flood(24, 80, mib << 20);
    flood(60, 200, mib << 20);
    return 0;
}
