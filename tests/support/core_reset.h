// One place that puts every global record of the core back to its start, so each test begins
// from a clean program; and a stand-in browse worker that records the requests it receives.
#pragma once

#include <vector>

#include "platform/worker.h"

// Stops worker slots, clears the UI record, prompts, port, capture, screen, emulation, status
// and dispatch state, and loads the factory settings with the given emulation.
void core_reset(int emulation = 1);

// Installs a procedure in slot 0 that records every message it gets until it is told to end.
void browse_recorder_install();
std::vector<WorkerMessage> browse_recorder_messages();
void browse_recorder_clear();
