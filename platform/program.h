// Program starts: editors, shells and attached programs, optionally waiting for their end.
#pragma once

// Starts executable (a command line split at blanks, never through a shell) with parameters
// appended as one argument when not empty. With wait, returns after the program ended,
// keeping the window system alive through the wait pump. 1 when started, 0 otherwise.
int start_program(const char* executable, const char* parameters, const char* title, bool wait);

// The same inside a terminal window (for the editor and the shell): the first of the command
// in $QNT_TERMINAL, the one in $TERMINAL, x-terminal-emulator and the common terminal programs
// that is found, each given the title and the command in its own options (an unknown one as
// x-terminal-emulator: "-T title -e command"). With no display, or with QNT_TERMINAL set to
// "none", the program runs without a terminal window. When nothing could be started, an
// error box says "can't start" with the program's name (and that no terminal was found).
int start_program_in_terminal(const char* executable, const char* parameters, const char* title,
                              bool wait);

// Installed by the window system: called repeatedly while a start waits for the program's end.
void program_set_wait_pump(void (*pump)());
// Installed by the window system: told of the end of a program started without waiting.
void program_set_end_notify(void (*ended)(int pid, int status));

// Forgets the wait pump and the end notification (tests).
void program_reset();
