// One place that puts every global record of the core back to its start, so each test begins
// from a clean program; and a stand-in browse worker that records the requests it receives.
#pragma once

#include <vector>

#include "platform/worker.h"

// Every global record of the core back to its start, as in a program that has just begun:
// ends worker threads, a script, a transfer, the port, the log and the transfer queues; clears
// the UI record and installs the scripted service; forgets the backends, the lock directory,
// the profile path, the hooks and an end request; loads the factory settings with the given
// emulation; blanks the screen and the emulation (the line's callbacks installed); and
// installs the shell's record of upcalls with no commands registered.
void core_reset(int emulation = 1);

// Installs a procedure in slot 0 that records every message it gets until it is told to end.
void browse_recorder_install();
std::vector<WorkerMessage> browse_recorder_messages();
void browse_recorder_clear();
