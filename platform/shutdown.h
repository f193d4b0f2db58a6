// The program's end request: set where an ending signal or the window system asks the program
// to end, and read by every loop that waits (transfers, boxes, pauses), so none holds the end.
#pragma once

// The reason of a request that came from the window system rather than from a signal.
constexpr int kShutdownByWindowSystem = -1;

// Asks the program to end: reason is the signal number or kShutdownByWindowSystem. Safe in a
// signal handler; the first reason is kept.
void shutdown_request(int reason);
// Whether an end was asked for.
bool shutdown_requested();
// The first request's reason, 0 when none came.
int shutdown_reason();
// No request, as at program start (tests).
void shutdown_reset();

// A write beyond the file-size limit (RLIMIT_FSIZE) fails with EFBIG, as on a full disk, instead
// of ending the program with SIGXFSZ. The signal is caught by a handler that does nothing rather
// than ignored, so that programs started later begin with the default action again.
void shutdown_survive_file_size_limit();
