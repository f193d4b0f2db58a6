// Scripts for the rest of the program: starting, stopping and stepping the interpreter, the
// start-up script, and the services of other subsystems that script commands call.
#pragma once

#include "resources/dialog1.h"

struct TransferRequest;

// Events of run_script besides the command ids kCmdScriptFound (wait text found),
// kCmdScriptTimeout (wait timed out) and kCmdScriptStep (tick).
constexpr int kScriptEventStart = 1;
constexpr int kScriptEventStop = kCmdStopScript;

// name nullptr: chosen in the file dialog "Select Script File" in script_dir. Loads the file
// and runs its first slice; a script already running is stopped first.
void start_script(const char* name);
// Ends the running script and every script that called it with extern.
void script_stop();
void run_script(int event);
bool script_is_running();

// Start-up: runs SCRIPT/Startup when it can be opened for reading.
void script_startup();

// Operations of other subsystems that script commands use. A null entry makes its command do
// nothing; the defaults call the modem, transfer and tone routines of the program.
struct ScriptServices {
    void (*dial)(const char* number);  // nullptr: ask for the number
    void (*redial)();
    void (*hangup)();
    // The request is the settings' with the command's flags over them.
    void (*upload)(const TransferRequest& request);
    void (*download)(const TransferRequest& request);
    void (*ascii_upload)(const char* file);
    int (*select_zone)(int letter);  // stores and returns the phone-unit rate
    void (*tone)(int hz, int ms);    // one beep of the beep command
};
// nullptr restores the defaults. A subsystem adds its entry to the services in use:
//   ScriptServices s = script_services(); s.select_zone = ...; script_set_services(&s);
void script_set_services(const ScriptServices* services);
const ScriptServices& script_services();

// Stops any script without reports, forgets services, hooks and observers (tests).
void script_reset();
