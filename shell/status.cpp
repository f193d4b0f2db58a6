// Status-line refresh hook: lets the Qt-free core ask for a redraw of the status line.
#include "shell/status.h"

static void (*g_refresh)() = nullptr;

void status_set_refresh(void (*refresh)()) { g_refresh = refresh; }

void update_status() {
    if (g_refresh) g_refresh();
}
