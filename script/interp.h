// The script interpreter's inside: the interpreter state, the command table's row type, the
// context loader and the external-script call; the context records and the services the
// commands use on them come with script/context.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/context.h"
#include "script/script.h"

constexpr int kScriptSlice = 33;  // counted commands per slice

// What a command asks of the interpreter when it returns.
enum ScriptAction {
    kScriptNext,     // go on with the next command
    kScriptPause,    // the slice ends here (delay, wait, waitline)
    kScriptExit,     // as exit: back to the calling script, or the end
    kScriptRunRest,  // an if command whose condition holds: run the rest of the line
};

using ScriptHandler = ScriptAction (*)(ScriptContext* c);

struct ScriptCommand {
    const char* name;
    int opcode;
    int min_args;
    int max_args;
    ScriptHandler run;
};

// In table order; lookup is by the exact, lower-cased name.
extern const ScriptCommand script_commands[];
extern const int script_command_count;
constexpr int kOpcodeDelay = 0;
constexpr int kOpcodeWait = 1;
constexpr int kOpcodeWaitline = 2;
constexpr int kOpcodeBeep = 27;
constexpr int kOpcodeExit = 72;

// The most beeps one beep command sounds (about 3.5 minutes): a larger count is a slip, such
// as a variable that holds something else.
constexpr int32_t kScriptBeepsMax = 1000;

// At the script timer's end during a beep command: sounds the next beep and restarts the
// timer, true; false when the command has sounded all its beeps (or the program ends).
bool script_beep_next();

struct ScriptState {
    ScriptContext* ctx;  // the current context; null when no script runs
    int32_t pos;         // offset of the next line in ctx->text
    bool running;        // a script is loaded
    bool executing;      // the interpreter is inside a slice
    bool stop_pending;   // a stop came while executing; it takes effect when the command returns
    bool debug;
    // The command just executed put a result into the line buffer; a slice that ends right
    // after it leaves the result for the first command of the next slice.
    bool result_fresh;
    int32_t beeps_left;               // beeps the current beep command has still to sound
    char line[kScriptLineMax + 1];    // the line after substitution ("Parsed")
    char source[kScriptLineMax + 1];  // the line as read ("Source")
};
extern ScriptState script_state;

// extern: starts file as a script called by the current one, with param (or "NULL") as its
// parameter in the line buffer.
void script_extern(ScriptContext* c, const char* file, const char* param);

// The context loader: nullptr (after its info line) when the file cannot be read or there is
// no memory. The new context's parent is parent.
ScriptContext* load_script(ScriptContext* parent, const char* name);

// Zeroed memory for contexts and variables from the allocator in use; freed with std::free.
void* script_zalloc(size_t n);

// Tests: observes each context just before it is freed (at its exit, end or stop).
void script_set_free_observer(void (*observer)(const ScriptContext* c));
// Tests: the allocator of contexts and variables (zeroed memory, freed with std::free);
// nullptr restores calloc.
void script_set_alloc_hook(void* (*alloc)(size_t n));
