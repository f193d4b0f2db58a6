// The script interpreter: loading script files and freeing them, reading lines, finding and
// running each line's command, external scripts and the chain back to their callers, the slices
// it runs in, and its events, start, stop and hooks.
#include "script/interp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "platform/upcalls.h"
#include "resources/dialog1.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "serial/receive.h"
#include "settings/settings.h"

ScriptState script_state;

namespace {

const char kAppended[] = "\nexit\n";
constexpr int kAppendedRoom = 16;  // the appended text and zeros behind the file

// What tests put in: an observer of freed contexts and the contexts' allocator.
struct InterpHooks {
    void (*free_observer)(const ScriptContext*) = nullptr;
    void* (*alloc)(size_t) = nullptr;
};
InterpHooks g_interp_hooks{};

void free_context(ScriptContext* c) {
    if (g_interp_hooks.free_observer) g_interp_hooks.free_observer(c);
    script_free_vars(c);
    if (c->file) file_close(c->file);
    std::free(c);
}

void line_buffer_empty() {
    line_buffer[0] = '\0';
}

void initial_values(ScriptContext* c) {
    c->timed_out = 0;
    c->timeout_s = 30;
    c->lastcc = 0;
    c->callnest = 0;
    c->maxscan = 10;
    c->exact = -1;
    c->cur_cmd = -1;
}

// End: the whole chain of scripts goes, the wait and its timer with it.
void end_all() {
    ScriptState& s = script_state;
    while (s.ctx) {
        ScriptContext* parent = s.ctx->parent;
        free_context(s.ctx);
        s.ctx = parent;
    }
    s.running = false;
    s.stop_pending = false;
    s.pos = 0;
    s.beeps_left = 0;
    receive_clear_wait();
    wait_timer(0);
    line_buffer_empty();
    s.executing = false;
}

// exit, endscript, an unknown command or a refused argument count: back to the caller, or End.
// True while a script is still current.
bool exit_context() {
    ScriptState& s = script_state;
    ScriptContext* c = s.ctx;
    if (!c || !c->parent) {
        end_all();
        return false;
    }
    s.ctx = c->parent;
    s.pos = s.ctx->resume_pos;
    free_context(c);
    return true;
}

// Reads the next line at pos into out: up to LF, NUL, a ";" outside quotes, or 199 characters
// (the character at such a split is lost). Tabs become blanks.
void read_line(ScriptContext* c, char* out) {
    ScriptState& s = script_state;
    int n = 0;
    bool in_double = false, in_single = false;
    while (s.pos < c->text_len) {
        const char ch = c->text[s.pos++];
        if (ch == '\n' || ch == '\0' || (ch == ';' && !in_double && !in_single)) break;
        if (n == kScriptLineMax) break;
        if (ch == '"' && !in_single)
            in_double = !in_double;
        else if (ch == c->quote_char && !in_double)
            in_single = !in_single;
        out[n++] = ch == '\t' ? ' ' : ch;
    }
    out[n] = '\0';
}

const char* skip_blanks(const char* p) {
    while (*p == ' ') p++;
    return p;
}

bool skipped(const char* p) {
    return *p == '\0' || *p == '#' || *p == ':' || (p[0] == '/' && p[1] == '/');
}

void debug_trace(const char* text) {
    conputs("\r\n\x1b[7m", -1);
    conputs(text, -1);
    conputs("\x1b[0m\r\n", -1);
    capture_append(">> ", 3);
    capture_append(text, static_cast<int>(std::strlen(text)));
    capture_append("\r\n", 2);
}

const ScriptCommand* find_command(const char* word, int* index) {
    for (int i = 0; i < script_command_count; i++)
        if (std::strcmp(script_commands[i].name, word) == 0) {
            *index = i;
            return &script_commands[i];
        }
    return nullptr;
}

// The command of text, and for an if command whose condition holds, the rest of the
// line after it.
ScriptAction dispatch(ScriptContext* c, const char* text) {
    for (;;) {
        if (script_state.debug) debug_trace(text);
        char word[kScriptLineMax + 1];
        int n = 0;
        while (script_name_char(text[n])) {
            word[n] = script_fold(text[n]);
            n++;
        }
        word[n] = '\0';
        int index = -1;
        const ScriptCommand* cmd = find_command(word, &index);
        if (!cmd) {
            term_puts("\a\a\a", 3);
            char message[kScriptLineMax + 32];
            std::snprintf(message, sizeof message, "Unknown command: %s", word);
            script_error(message);
            return kScriptExit;
        }
        if (cmd->opcode == kOpcodeExit) return kScriptExit;
        c->cur_cmd = index;
        script_split_arguments(c, text + n);
        if (c->argc < cmd->min_args || c->argc > cmd->max_args) {
            script_error("Inapropriate number of arguments");
            return kScriptExit;
        }
        const ScriptAction action = cmd->run(c);
        if (action != kScriptRunRest) return action;
        text = skip_blanks(text + n);
    }
}

void slice() {
    ScriptState& s = script_state;
    s.executing = true;
    int counted = 0;
    while (s.ctx) {
        ScriptContext* c = s.ctx;
        if (s.pos >= c->text_len) {
            // Only a jump can get here past the appended exit; it ends like exit.
            if (!exit_context()) return;
            continue;
        }
        read_line(c, s.line);
        const char* start = skip_blanks(s.line);
        if (skipped(start)) continue;
        std::memmove(s.line, start, std::strlen(start) + 1);
        std::memcpy(s.source, s.line, sizeof s.source);
        script_substitute(c, s.line);
        start = skip_blanks(s.line);
        if (*start == '\0' || *start == '#' || *start == ':') continue;

        s.result_fresh = false;
        const ScriptAction action = dispatch(c, start);
        if (s.stop_pending) {
            end_all();
            return;
        }
        if (action == kScriptExit) {
            if (!exit_context()) return;
            continue;
        }
        if (action == kScriptPause || ++counted >= kScriptSlice) break;
    }
    // A result is for the next command, which may be the first of the next slice.
    if (!s.result_fresh) line_buffer_empty();
    s.result_fresh = false;
    s.executing = false;
}

}  // namespace

// ---- Contexts -----------------------------------------------------------------------------

void* script_zalloc(size_t n) {
    return g_interp_hooks.alloc ? g_interp_hooks.alloc(n) : std::calloc(1, n);
}

ScriptContext* load_script(ScriptContext* parent, const char* name) {
    const int h = name ? file_open(name, 3) : 0;
    if (!h) {
        info_line("Can't open scriptfile");
        return nullptr;
    }
    long size = file_size(h);
    if (size < 0) size = 0;
    // Positions are 32-bit; a larger file cannot be held.
    auto* c = size > INT32_MAX - 2 * kAppendedRoom
                  ? nullptr
                  : static_cast<ScriptContext*>(
                        script_zalloc(sizeof(ScriptContext) + size + kAppendedRoom + 1));
    if (!c) {
        file_close(h);
        info_line("No memory (2)");
        return nullptr;
    }
    c->text = reinterpret_cast<char*>(c + 1);
    long got = file_read(h, c->text, size);
    file_close(h);
    if (got < 0) got = 0;
    std::memcpy(c->text + got, kAppended, sizeof kAppended - 1);
    c->text_len = static_cast<int32_t>(got + kAppendedRoom);
    for (int32_t i = 0; i < c->text_len; i++)
        if (c->text[i] == '\r') c->text[i] = c->text[i + 1] == '\n' ? ' ' : '\n';
    c->meta_char = '%';
    c->quote_char = '\'';
    if (!script_add_specials(c)) {
        free_context(c);
        info_line("No memory (2)");
        return nullptr;
    }
    initial_values(c);
    c->parent = parent;
    return c;
}

void script_extern(ScriptContext* c, const char* file, const char* param) {
    ScriptContext* child = load_script(c, file);
    if (!child) {
        script_error("Can't start external script");
        return;
    }
    script_result(param ? param : "NULL");
    c->resume_pos = script_state.pos;
    script_state.ctx = child;
    script_state.pos = 0;
}

// ---- The interpreter ----------------------------------------------------------------------

void run_script(int event) {
    ScriptState& s = script_state;
    if (event == kScriptEventStop) {
        script_stop();
        return;
    }
    ScriptContext* c = s.ctx;
    if (!c || !s.running || s.executing) return;
    switch (event) {
        case kScriptEventStart:
            initial_values(c);
            s.debug = false;
            receive_clear_wait();
            break;
        case kCmdScriptFound:
            receive_clear_wait();
            break;
        case kCmdScriptTimeout: {
            receive_clear_wait();
            if (script_beep_next()) return;
            const int op = c->cur_cmd < 0 ? -1 : script_commands[c->cur_cmd].opcode;
            if (op != kOpcodeDelay && op != kOpcodeBeep) c->timed_out = -1;
            break;
        }
        case kCmdScriptStep:
            if (c->cur_cmd >= 0) {
                const int op = script_commands[c->cur_cmd].opcode;
                if (op == kOpcodeDelay || op == kOpcodeWait || op == kOpcodeWaitline ||
                    op == kOpcodeBeep)
                    return;
            }
            break;
        default:
            return;
    }
    slice();
}

void start_script(const char* name) {
    ScriptState& s = script_state;
    if (s.executing) return;  // no script starts from inside a command
    if (!name) {
        name = select_file(load_string(kStrSelectScript), settings.script_dir);
        if (!name || !*name) return;
    }
    if (s.ctx) end_all();
    ScriptContext* c = load_script(nullptr, name);
    if (!c) return;
    s.ctx = c;
    s.pos = 0;
    s.running = true;
    s.stop_pending = false;
    receive_clear_wait();
    shell_update_status();
    run_script(kScriptEventStart);
}

void script_stop() {
    ScriptState& s = script_state;
    if (!s.ctx) return;
    if (s.executing) {
        // A command is still using the context; it goes when that command returns.
        s.stop_pending = true;
        s.running = false;
        return;
    }
    end_all();
}

bool script_is_running() {
    return script_state.running;
}

void script_startup() {
    const char* name = "SCRIPT/Startup";
    const int h = file_open(name, 3);
    if (!h) return;
    file_close(h);
    start_script(name);
}

void script_set_free_observer(void (*observer)(const ScriptContext*)) {
    g_interp_hooks.free_observer = observer;
}

void script_set_alloc_hook(void* (*alloc)(size_t)) {
    g_interp_hooks.alloc = alloc;
}

void script_reset() {
    ScriptState& s = script_state;
    g_interp_hooks.free_observer = nullptr;
    s.executing = false;
    while (s.ctx) {
        ScriptContext* parent = s.ctx->parent;
        script_free_vars(s.ctx);
        if (s.ctx->file) file_close(s.ctx->file);
        std::free(s.ctx);
        s.ctx = parent;
    }
    s = ScriptState{};
    g_interp_hooks = InterpHooks{};
    script_set_services(nullptr);
}
