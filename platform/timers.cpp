// The wait timer's entry point for the script interpreter; it forwards to the window system's
// timer 3, so that the interpreter stays free of any window code.
#include "platform/timers.h"

static void (*g_wait_hook)(int) = nullptr;

void wait_timer(int ms) {
    if (g_wait_hook) g_wait_hook(ms > 0 ? ms : 0);
}

void timers_set_wait_hook(void (*hook)(int)) {
    g_wait_hook = hook;
}

void timers_reset() {
    g_wait_hook = nullptr;
}
