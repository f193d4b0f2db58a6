// Program starts: editors, shells and attached programs, optionally waiting for their end.
#pragma once

// Starts executable (a command line split at blanks, never through a shell) with parameters
// appended as one argument when not empty. With wait, returns after the program ended,
// keeping the window system alive through the wait pump. 1 when started, 0 otherwise.
int start_program(const char* executable, const char* parameters, const char* title, bool wait);

// The same inside a terminal window (for the editor and the shell): the command named by
// $QNT_TERMINAL, else x-terminal-emulator, with "-T title -e"; with no display, or with
// QNT_TERMINAL set to "none", the program runs without a terminal window.
int start_program_in_terminal(const char* executable, const char* parameters, const char* title,
                              bool wait);

// Installed by the window system: called repeatedly while a start waits for the program's end.
void program_set_wait_pump(void (*pump)());
// Installed by the window system: told of the end of a program started without waiting.
void program_set_end_notify(void (*ended)(int pid, int status));
