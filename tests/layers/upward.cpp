// A unit that calls down into the platform and up into the shell: the layer link check must
// refuse it as a unit of the platform layer and accept it as a unit above the shell.
#include "platform/clock.h"
#include "shell/status.h"

int layer_probe() {
    local_clock_refresh();
    return static_cast<int>(clock_monotonic_ms() & 1);
}
