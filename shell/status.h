// Status-line refresh hook: the core asks for a refresh; the window system draws it.
#pragma once

void update_status();
// The window system installs its refresh; without one, update_status does nothing.
void status_set_refresh(void (*refresh)());
