// The script's one-shot wait timer (timer 3 of the client window): started, restarted with a
// new period, or stopped; the window system owns the timer itself and installs the hook.
#pragma once

// ms > 0 starts timer 3 with that period, replacing a running one; otherwise stops it. When it
// fires, the window stops it and routes the wait time-out event 4104.
void wait_timer(int ms);

// The window system's timer 3: start(ms > 0) or stop(ms <= 0). Without one, wait_timer does
// nothing.
void timers_set_wait_hook(void (*hook)(int ms));

// Forgets the hook (tests).
void timers_reset();
