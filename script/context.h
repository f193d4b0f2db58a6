// A running script's context and what the commands do with it: the limits of lines, names and
// texts, the context and variable records, variables and their specials, the substitution of
// references, argument splitting, numbers and caret text, the result, the error report, jumps.
#pragma once

#include <cstdint>

constexpr int kScriptLineMax = 199;  // characters of a line, before and after substitution
constexpr int kScriptArgsMax = 10;   // arguments of a command; text beyond the tenth is ignored
constexpr int kScriptNameMax = 34;   // characters of a variable name
constexpr int kScriptTextMax = 255;  // characters of a text variable and of a result
constexpr int kScriptCallsMax = 10;  // pending calls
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

// ---- Variables ----------------------------------------------------------------------------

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

// The specials of a new context (meta, lastline, with, date, time, lastcc, callnest); false
// when memory ran out, with the ones made so far left in the list.
bool script_add_specials(ScriptContext* c);
// Frees every variable of c, specials included.
void script_free_vars(ScriptContext* c);

// ---- Lines and arguments ------------------------------------------------------------------

// Replaces the references meta-name-meta of line in place: by the variable's value, else by the
// character of a code 1..255, else kept as written; a doubled meta character gives one. Up to
// maxscan passes, stopping after one that replaced nothing; the result stays within
// kScriptLineMax characters.
void script_substitute(ScriptContext* c, char* line);
// The arguments of a command: rest, leading blanks skipped, copied into arg_text and split at
// blanks and tabs, a double quote or the quote character grouping up to its partner; argv, argn
// and argc are set for at most kScriptArgsMax arguments, the unused slots cleared.
void script_split_arguments(ScriptContext* c, const char* rest);

// Characters of names, labels and command words: ASCII letters and digits.
bool script_name_char(char ch);
// ASCII upper case to lower case; every other character unchanged.
char script_fold(char ch);

// The number of an argument: its leading decimal number with an optional sign, 0 if none;
// numbers beyond 32 bits stop at the nearest limit.
int32_t script_number(const char* text);

// Caret notation decoded into out (at most 255 characters): "^^" is "^", "^" and c is c & 0x1F,
// a caret at the very end is dropped, and a resulting NUL ends the text. Returns the length.
int script_caret_decode(const char* text, char* out);

// ---- Reports ------------------------------------------------------------------------------

// Puts a result text into the line buffer ("lastline").
void script_result(const char* text);
// The three-line error report on the terminal.
void script_error(const char* message);

// ---- Jumps --------------------------------------------------------------------------------

// goto (call false) and call (call true) of a label.
void script_goto(ScriptContext* c, const char* label, bool call);
void script_return(ScriptContext* c);
