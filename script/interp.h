// The script interpreter's inside: contexts and variables, the interpreter state, the command
// table's row type, and the services the commands use (variables, jumps, external scripts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/script.h"

constexpr int kScriptLineMax = 199;  // characters of a line, before and after substitution
constexpr int kScriptArgsMax = 10;   // arguments of a command; text beyond the tenth is ignored
constexpr int kScriptNameMax = 34;   // characters of a variable name
constexpr int kScriptTextMax = 255;  // characters of a text variable and of a result
constexpr int kScriptCallsMax = 10;  // pending calls
constexpr int kScriptSlice = 33;     // counted commands per slice
constexpr int kScriptArgText = 280;  // bytes of the argument copy

// One variable: 'a' text, 'n' number, 's' special (num says which special, 0..6).
struct ScriptVar {
    ScriptVar* next;
    ScriptVar* prev;
    char kind;
    char name[kScriptNameMax + 1];
    int32_t num;
    char text[kScriptTextMax + 1];
};

// One loaded script file: the running one, and each script that called it with extern. The file
// text lives in the same allocation, behind the record.
struct ScriptContext {
    ScriptContext* parent;  // the script that started this one with extern; null at the top
    ScriptVar* vars;        // newest first
    int file;               // the data file of openfile (handle), 0 when none
    char arg_text[kScriptArgText];
    // The arguments, pointers into arg_text; the entry after the last is null, so it needs a
    // slot beyond the tenth argument.
    char* argv[kScriptArgsMax + 1];
    int32_t argc;
    char* text;
    int32_t return_stack[kScriptCallsMax];
    int32_t resume_pos;  // where this script goes on when the external script it started ends
    char meta_char;
    char quote_char;
    int32_t text_len;  // file size + 16: the appended "\nexit\n" and zeros
    int32_t argn[kScriptArgsMax];
    int32_t lastcc;
    int32_t timed_out;  // -1 when the timer ran out during wait or waitline
    int32_t timeout_s;
    int32_t cur_cmd;  // index in script_commands, -1 before the first
    int32_t cmp_result;
    int32_t found;
    int32_t exact;  // -1 whole strings, 0 the length of the shorter
    int32_t maxscan;
    int32_t callnest;
};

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
constexpr int kOpcodeExit = 72;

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
    char line[kScriptLineMax + 1];    // the line after substitution ("Parsed")
    char source[kScriptLineMax + 1];  // the line as read ("Source")
};
extern ScriptState script_state;

// The three-line error report on the terminal.
void script_error(const char* message);

// The variable of that name (the whole text; specials case-insensitively), or nullptr.
ScriptVar* script_find_var(ScriptContext* c, const char* name);
// As script_find_var, but a missing one is reported as "Meta not found: name".
ScriptVar* script_need_var(ScriptContext* c, const char* name);
// Finds the variable silently or creates it at the head of the list; nullptr when there is no
// memory for it.
ScriptVar* script_make_var(ScriptContext* c, const char* name);
// Removes a text or number variable; missing ones and specials are left alone.
void script_kill_var(ScriptContext* c, const char* name);
// The value as text: a text, a number as "%d", or a special's current value. buf holds 256.
const char* script_var_value(const ScriptContext* c, const ScriptVar* v, char* buf);

// The number of an argument: its leading decimal number with an optional sign, 0 if none;
// numbers beyond 32 bits stop at the nearest limit.
int32_t script_number(const char* text);

// goto (call false) and call (call true) of a label.
void script_goto(ScriptContext* c, const char* label, bool call);
void script_return(ScriptContext* c);
// extern: starts file as a script called by the current one, with param (or "NULL") as its
// parameter in the line buffer.
void script_extern(ScriptContext* c, const char* file, const char* param);

// Caret notation decoded into out (at most 255 characters): "^^" is "^", "^" and c is c & 0x1F,
// a caret at the very end is dropped, and a resulting NUL ends the text. Returns the length.
int script_caret_decode(const char* text, char* out);

// Puts a result text into the line buffer ("lastline").
void script_result(const char* text);

// The context loader: nullptr (after its info line) when the file cannot be read or there is
// no memory. The new context's parent is parent.
ScriptContext* load_script(ScriptContext* parent, const char* name);

// Tests: observes each context just before it is freed (at its exit, end or stop).
void script_set_free_observer(void (*observer)(const ScriptContext* c));
// Tests: the allocator of contexts and variables (zeroed memory, freed with std::free);
// nullptr restores calloc.
void script_set_alloc_hook(void* (*alloc)(size_t n));
