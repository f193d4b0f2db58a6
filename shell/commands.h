// The built-in command table (ids, id ranges and their handlers) and the dispatcher state that
// the handlers share with it.
#pragma once

#include "shell/dispatch.h"

struct CommandRow {
    int first_id;
    int last_id;  // inclusive
    CommandHandler handler;
};

// The built-in row covering id, or nullptr.
const CommandRow* command_builtin(int id);

// Installed hooks, as dispatch.cpp keeps them.
bool script_running();
const ScriptHooks* dispatch_script_hooks();
void dispatch_call_log_step(int carrier);
