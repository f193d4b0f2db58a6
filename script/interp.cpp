// The script interpreter: loading script files, reading and substituting lines, splitting
// arguments, labels, calls, external scripts, the error report, and the slices it runs in.
#include "script/interp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "serial/receive.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/prompts.h"
#include "shell/status.h"
#include "shell/timers.h"

ScriptState script_state;

namespace {

constexpr char kPlaceholder = 0x7F;  // stands for a meta character until the passes are done
const char kAppended[] = "\nexit\n";
constexpr int kAppendedRoom = 16;  // the appended text and zeros behind the file

enum Special { kMeta, kLastline, kWith, kDate, kTime, kLastcc, kCallnest, kSpecials };
const char* const kSpecialNames[kSpecials] = {"meta", "lastline", "with",    "date",
                                              "time", "lastcc",   "callnest"};

void (*g_free_observer)(const ScriptContext*) = nullptr;
void* (*g_alloc)(size_t) = nullptr;

void* zalloc(size_t n) {
    return g_alloc ? g_alloc(n) : std::calloc(1, n);
}

bool is_alnum(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

char to_lower(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Names compare on their first kScriptNameMax characters, the most a variable keeps.
int name_len(int len) {
    return len > kScriptNameMax ? kScriptNameMax : len;
}

bool same_name(const ScriptVar* v, const char* name, int len, bool fold) {
    len = name_len(len);
    if (static_cast<int>(std::strlen(v->name)) != len) return false;
    for (int i = 0; i < len; i++) {
        const char a = fold ? to_lower(v->name[i]) : v->name[i];
        const char b = fold ? to_lower(name[i]) : name[i];
        if (a != b) return false;
    }
    return true;
}

ScriptVar* find_var(ScriptContext* c, const char* name, int len) {
    for (ScriptVar* v = c->vars; v; v = v->next)
        if (same_name(v, name, len, v->kind == 's')) return v;
    return nullptr;
}

ScriptVar* new_var(ScriptContext* c, const char* name, int len) {
    auto* v = static_cast<ScriptVar*>(zalloc(sizeof(ScriptVar)));
    if (!v) return nullptr;
    len = name_len(len);
    std::memcpy(v->name, name, len);
    v->name[len] = '\0';
    v->next = c->vars;
    if (c->vars) c->vars->prev = v;
    c->vars = v;
    return v;
}

void unlink_var(ScriptContext* c, ScriptVar* v) {
    if (v->prev)
        v->prev->next = v->next;
    else
        c->vars = v->next;
    if (v->next) v->next->prev = v->prev;
    std::free(v);
}

void free_context(ScriptContext* c) {
    if (g_free_observer) g_free_observer(c);
    while (c->vars) unlink_var(c, c->vars);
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

// One substitution pass; true when it replaced a reference.
bool substitute_pass(ScriptContext* c, char* line) {
    char out[kScriptLineMax + 1];
    int n = 0;
    auto put = [&](char ch) {
        if (n < kScriptLineMax) out[n++] = ch;
    };
    const char meta = c->meta_char;
    bool any = false;
    const char* p = line;
    while (*p) {
        if (*p != meta) {
            put(*p++);
            continue;
        }
        const char* name = p + 1;
        const char* end = name;
        while (is_alnum(*end)) end++;
        if (end > name && *end == meta) {
            any = true;
            const int len = static_cast<int>(end - name);
            if (const ScriptVar* v = find_var(c, name, len)) {
                char buf[kScriptTextMax + 1];
                for (const char* t = script_var_value(c, v, buf); *t; t++) put(*t);
            } else {
                const int32_t code = script_number(name);
                if (code >= 1 && code <= 255) {
                    put(static_cast<char>(code));
                } else {
                    put(kPlaceholder);
                    for (const char* t = name; t < end; t++) put(*t);
                    put(kPlaceholder);
                }
            }
            p = end + 1;
        } else {
            put(kPlaceholder);
            p++;
            if (*p == meta) p++;
        }
    }
    out[n] = '\0';
    std::memcpy(line, out, n + 1);
    return any;
}

// Up to maxscan passes, ending after a pass that replaced nothing. A pass depends only on the
// line, so once a line comes back the rest repeats: the passes still due are then reduced to
// what the cycle leaves (a checkpoint moved at doubling distances finds every cycle), and a
// self-referencing variable under a huge maxscan costs a few passes instead of hanging.
void substitute(ScriptContext* c, char* line) {
    char checkpoint[kScriptLineMax + 1];
    std::memcpy(checkpoint, line, std::strlen(line) + 1);
    int32_t at = 0, distance = 1;
    for (int32_t done = 0; done < c->maxscan;) {
        if (!substitute_pass(c, line)) break;
        done++;
        if (std::strcmp(line, checkpoint) == 0) {
            for (int32_t left = (c->maxscan - done) % (done - at); left > 0; left--)
                substitute_pass(c, line);
            break;
        }
        if (done - at == distance) {
            std::memcpy(checkpoint, line, std::strlen(line) + 1);
            at = done;
            distance = distance > INT32_MAX / 2 ? INT32_MAX : distance * 2;
        }
    }
    for (char* p = line; *p; p++)
        if (*p == kPlaceholder) *p = c->meta_char;
}

void split_arguments(ScriptContext* c, const char* rest) {
    while (*rest == ' ' || *rest == '\t') rest++;
    std::snprintf(c->arg_text, sizeof c->arg_text, "%s", rest);
    char* p = c->arg_text;
    int n = 0;
    while (n < kScriptArgsMax && *p) {
        char* start;
        if (*p == '"' || *p == c->quote_char) {
            const char q = *p++;
            start = p;
            while (*p && *p != q) p++;
        } else {
            start = p;
            while (*p && *p != ' ' && *p != '\t') p++;
        }
        if (*p) *p++ = '\0';
        while (*p == ' ' || *p == '\t') p++;
        c->argv[n] = start;
        c->argn[n] = script_number(start);
        n++;
    }
    for (int i = n; i <= kScriptArgsMax; i++) c->argv[i] = nullptr;
    for (int i = n; i < kScriptArgsMax; i++) c->argn[i] = 0;
    c->argc = n;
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

// Step 7: the command of text, and for an if command whose condition holds, the rest of the
// line after it.
ScriptAction dispatch(ScriptContext* c, const char* text) {
    for (;;) {
        if (script_state.debug) debug_trace(text);
        char word[kScriptLineMax + 1];
        int n = 0;
        while (is_alnum(text[n])) {
            word[n] = to_lower(text[n]);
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
        split_arguments(c, text + n);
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
        substitute(c, s.line);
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

int label_search(const ScriptContext* c, const char* label) {
    const char* t = c->text;
    for (int i = 0; i < c->text_len; i++) {
        if (t[i] != ':') continue;
        int j = i + 1;
        while (j < c->text_len && t[j] == ' ') j++;
        const int name = j;
        while (j < c->text_len && is_alnum(t[j])) j++;
        const int len = j - name;
        if (len != static_cast<int>(std::strlen(label)) || std::memcmp(t + name, label, len))
            continue;
        while (j < c->text_len && t[j] != '\n') j++;
        return j + 1;
    }
    return -1;
}

void format_special(const ScriptContext* c, int which, char* buf) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const int n = kScriptTextMax + 1;
    switch (which) {
        case kMeta:
            std::snprintf(buf, n, "%c", c->meta_char);
            break;
        case kLastline:
            std::snprintf(buf, n, "%s", line_buffer);
            break;
        case kWith:
            std::snprintf(buf, n, "with");
            break;
        case kDate: {
            const std::tm t = clock_local();
            std::snprintf(buf, n, "%s-%02d-%02d-%s", kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday,
                          t.tm_year + 1900, kDays[(t.tm_wday % 7 + 7) % 7]);
            break;
        }
        case kTime: {
            const std::tm t = clock_local();
            std::snprintf(buf, n, "%02d.%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec);
            break;
        }
        case kLastcc:
            std::snprintf(buf, n, "%d", c->lastcc);
            break;
        case kCallnest:
            std::snprintf(buf, n, "%d", c->callnest);
            break;
        default:
            buf[0] = '\0';
    }
}

}  // namespace

// ---- Services of the commands -------------------------------------------------------------

void script_error(const char* message) {
    char out[kScriptLineMax * 2 + 64];
    std::snprintf(out, sizeof out, "\r\n*** SCRIPT-ERROR: %s\r\n", message);
    term_puts(out, -1);
    std::snprintf(out, sizeof out, "*** Source:  %s\r\n", script_state.source);
    term_puts(out, -1);
    std::snprintf(out, sizeof out, "*** Parsed:  %s\r\n\n\a\a\a", script_state.line);
    term_puts(out, -1);
}

ScriptVar* script_find_var(ScriptContext* c, const char* name) {
    return find_var(c, name, static_cast<int>(std::strlen(name)));
}

ScriptVar* script_need_var(ScriptContext* c, const char* name) {
    ScriptVar* v = script_find_var(c, name);
    if (!v) {
        char message[kScriptLineMax + 32];
        std::snprintf(message, sizeof message, "Meta not found: %s", name);
        script_error(message);
    }
    return v;
}

ScriptVar* script_make_var(ScriptContext* c, const char* name) {
    ScriptVar* v = script_find_var(c, name);
    return v ? v : new_var(c, name, static_cast<int>(std::strlen(name)));
}

void script_kill_var(ScriptContext* c, const char* name) {
    ScriptVar* v = script_find_var(c, name);
    if (v && v->kind != 's') unlink_var(c, v);
}

const char* script_var_value(const ScriptContext* c, const ScriptVar* v, char* buf) {
    if (v->kind == 'a') return v->text;
    if (v->kind == 'n')
        std::snprintf(buf, kScriptTextMax + 1, "%d", v->num);
    else
        format_special(c, v->num, buf);
    return buf;
}

int32_t script_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (n <= INT32_MAX) n = n * 10 + (*p - '0');
    if (negative) n = -n;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

void script_goto(ScriptContext* c, const char* label, bool call) {
    ScriptState& s = script_state;
    if (call) {
        if (c->callnest >= kScriptCallsMax) {
            script_error("Calls nested too deep");
            return;
        }
        c->return_stack[c->callnest++] = s.pos;
    }
    const int target = label_search(c, label);
    if (target < 0) {
        script_error("Label not found");
        return;
    }
    s.pos = target;
}

void script_return(ScriptContext* c) {
    if (c->callnest <= 0) {
        script_error("Sorry, no calls pending");
        return;
    }
    script_state.pos = c->return_stack[--c->callnest];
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

int script_caret_decode(const char* text, char* out) {
    int n = 0;
    for (const char* p = text; *p && n < kScriptTextMax;) {
        char ch = *p++;
        if (ch == '^') {
            if (!*p) break;
            const char next = *p++;
            ch = next == '^' ? '^' : static_cast<char>(next & 0x1F);
            if (!ch) break;
        }
        out[n++] = ch;
    }
    out[n] = '\0';
    return n;
}

void script_result(const char* text) {
    receive_set_line(text);
    script_state.result_fresh = true;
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
    auto* c =
        size > INT32_MAX - 2 * kAppendedRoom
            ? nullptr
            : static_cast<ScriptContext*>(zalloc(sizeof(ScriptContext) + size + kAppendedRoom + 1));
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
    for (int i = 0; i < kSpecials; i++) {
        ScriptVar* v =
            new_var(c, kSpecialNames[i], static_cast<int>(std::strlen(kSpecialNames[i])));
        if (!v) {
            free_context(c);
            info_line("No memory (2)");
            return nullptr;
        }
        v->kind = 's';
        v->num = i;
    }
    initial_values(c);
    c->parent = parent;
    return c;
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
        case 8045:
            receive_clear_wait();
            break;
        case 8046:
            receive_clear_wait();
            if (c->cur_cmd < 0 || script_commands[c->cur_cmd].opcode != kOpcodeDelay)
                c->timed_out = -1;
            break;
        case 8048:
            if (c->cur_cmd >= 0) {
                const int op = script_commands[c->cur_cmd].opcode;
                if (op == kOpcodeDelay || op == kOpcodeWait || op == kOpcodeWaitline) return;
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
        name = select_file(load_string(9165), settings.script_dir);  // "Select Script File"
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
    update_status();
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

namespace {

bool hook_running() {
    return script_is_running();
}
void hook_stop() {
    script_stop();
}
void hook_event(int id) {
    run_script(id);
}
void hook_start(const char* name) {
    start_script(name);
}
const ScriptHooks kHooks = {hook_running, hook_stop, hook_event, hook_start};

}  // namespace

void script_install() {
    dispatch_set_script_hooks(&kHooks);
}

void script_startup() {
    const char* name = "SCRIPT/Startup";
    const int h = file_open(name, 3);
    if (!h) return;
    file_close(h);
    start_script(name);
}

void script_set_free_observer(void (*observer)(const ScriptContext*)) {
    g_free_observer = observer;
}

void script_set_alloc_hook(void* (*alloc)(size_t)) {
    g_alloc = alloc;
}

void script_reset() {
    ScriptState& s = script_state;
    g_free_observer = nullptr;
    s.executing = false;
    while (s.ctx) {
        ScriptContext* parent = s.ctx->parent;
        while (s.ctx->vars) unlink_var(s.ctx, s.ctx->vars);
        if (s.ctx->file) file_close(s.ctx->file);
        std::free(s.ctx);
        s.ctx = parent;
    }
    s = ScriptState{};
    g_alloc = nullptr;
    script_set_services(nullptr);
}
