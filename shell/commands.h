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

// XDial: number nullptr is asked for (and the line buffer emptied). A non-empty number goes
// with "|TEL=" onto the line buffer for the script XDIAL of the script directory, once a
// running script may be stopped.
void start_xdial(const char* number);

// The script interpreter, or the stand-in a test installed, as dispatch.cpp keeps them.
bool script_running();
void dispatch_script_start(const char* name);
void dispatch_script_event(int id);  // 8045, 8046, 8048
void dispatch_script_stop();
void dispatch_call_log_step(int carrier);
