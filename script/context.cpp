// What the commands do with a running script's context: variables and their specials, the
// substitution of references, argument splitting, numbers and caret text, the result in the
// line buffer, the three-line error report, and the jumps to labels.
#include "script/context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "screen/output.h"
#include "script/interp.h"
#include "serial/receive.h"

namespace {

constexpr char kPlaceholder = 0x7F;  // stands for a meta character until the passes are done

// The values index kSpecialNames and are stored in num of the special variables, so the enum and
// the name list must keep the same order.
enum Special { kMeta, kLastline, kWith, kDate, kTime, kLastcc, kCallnest, kSpecials };
const char* const kSpecialNames[kSpecials] = {"meta", "lastline", "with",    "date",
                                              "time", "lastcc",   "callnest"};

// Names compare on their first kScriptNameMax characters, the most a variable keeps.
int name_len(int len) {
    return len > kScriptNameMax ? kScriptNameMax : len;
}

// The name is given with a length because it may point into the middle of a line. Lengths are
// compared first, so "ab" does not match "abc".
bool same_name(const ScriptVar* v, const char* name, int len, bool fold) {
    len = name_len(len);
    if (static_cast<int>(std::strlen(v->name)) != len) return false;
    for (int i = 0; i < len; i++) {
        const char a = fold ? script_fold(v->name[i]) : v->name[i];
        const char b = fold ? script_fold(name[i]) : name[i];
        if (a != b) return false;
    }
    return true;
}

// Specials match in either case of letters, the script's own variables only as written.
ScriptVar* find_var(ScriptContext* c, const char* name, int len) {
    for (ScriptVar* v = c->vars; v; v = v->next)
        if (same_name(v, name, len, v->kind == 's')) return v;
    return nullptr;
}

// Puts the variable at the head of the list. Its prev is not set here, so the memory has to come
// zeroed: unlink_var takes a null prev as the sign of the head.
ScriptVar* new_var(ScriptContext* c, const char* name, int len) {
    auto* v = static_cast<ScriptVar*>(script_zalloc(sizeof(ScriptVar)));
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
    // The memory comes from script_zalloc, which therefore has to stay compatible with free.
    std::free(v);
}

// Works out a special's value at the moment it is read; buf must hold kScriptTextMax + 1 bytes.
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
            // The double modulo keeps the index inside the name table even for an odd month value:
            // -1 gives 11.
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

// One substitution pass; true when it replaced a reference.
bool substitute_pass(ScriptContext* c, char* line) {
    // The result is built aside, because a value may be longer than the reference it replaces.
    // What exceeds kScriptLineMax is dropped by put.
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
        while (script_name_char(*end)) end++;
        // A reference is one or more letters or digits between two meta characters. It counts as
        // replaced even if the name is unknown, so one more pass follows.
        if (end > name && *end == meta) {
            any = true;
            const int len = static_cast<int>(end - name);
            if (const ScriptVar* v = find_var(c, name, len)) {
                char buf[kScriptTextMax + 1];
                // The value is copied as it is, meta characters included; references inside it are
                // resolved by the next pass.
                for (const char* t = script_var_value(c, v, buf); *t; t++) put(*t);
            } else {
                // With no such variable, a number from 1 to 255 stands for that character code:
                // with '%' as meta, "%65%" becomes "A". A variable named by the same digits goes
                // first.
                const int32_t code = script_number(name);
                if (code >= 1 && code <= 255) {
                    put(static_cast<char>(code));
                } else {
                    // An unknown name stays in the line, with placeholders around it so that later
                    // passes do not look it up again.
                    put(kPlaceholder);
                    for (const char* t = name; t < end; t++) put(*t);
                    put(kPlaceholder);
                }
            }
            p = end + 1;
        } else {
            // A doubled meta character becomes a single one, and a lone one stays; both wait as
            // placeholders until the passes are done.
            put(kPlaceholder);
            p++;
            if (*p == meta) p++;
        }
    }
    out[n] = '\0';
    std::memcpy(line, out, n + 1);
    return any;
}

// Returns the position after the label's line, or -1. A colon starts a candidate wherever it
// stands, blanks may follow it, and the first match wins. In ":loop\nsend" the label "loop" ends
// at 5, so the result is 6. Case counts.
int label_search(const ScriptContext* c, const char* label) {
    const char* t = c->text;
    for (int i = 0; i < c->text_len; i++) {
        if (t[i] != ':') continue;
        int j = i + 1;
        while (j < c->text_len && t[j] == ' ') j++;
        const int name = j;
        while (j < c->text_len && script_name_char(t[j])) j++;
        const int len = j - name;
        if (len != static_cast<int>(std::strlen(label)) || std::memcmp(t + name, label, len))
            continue;
        while (j < c->text_len && t[j] != '\n') j++;
        return j + 1;
    }
    return -1;
}

}  // namespace

// ---- Variables ----------------------------------------------------------------------------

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

// Returns null only when memory for a new variable runs out.
ScriptVar* script_make_var(ScriptContext* c, const char* name) {
    ScriptVar* v = script_find_var(c, name);
    return v ? v : new_var(c, name, static_cast<int>(std::strlen(name)));
}

void script_kill_var(ScriptContext* c, const char* name) {
    ScriptVar* v = script_find_var(c, name);
    // Specials cannot be killed, and an unknown name is ignored.
    if (v && v->kind != 's') unlink_var(c, v);
}

// Returns the variable's own text or buf, so the result lasts no longer than either of them. For
// specials num holds the enum value.
const char* script_var_value(const ScriptContext* c, const ScriptVar* v, char* buf) {
    if (v->kind == 'a') return v->text;
    if (v->kind == 'n')
        std::snprintf(buf, kScriptTextMax + 1, "%d", v->num);
    else
        format_special(c, v->num, buf);
    return buf;
}

// On false the specials added so far stay in the list, for script_free_vars to release.
bool script_add_specials(ScriptContext* c) {
    for (int i = 0; i < kSpecials; i++) {
        ScriptVar* v =
            new_var(c, kSpecialNames[i], static_cast<int>(std::strlen(kSpecialNames[i])));
        if (!v) return false;
        v->kind = 's';
        v->num = i;
    }
    return true;
}

void script_free_vars(ScriptContext* c) {
    while (c->vars) unlink_var(c, c->vars);
}

// ---- Lines and arguments ------------------------------------------------------------------

// A pass depends only on the line, so once a line comes back the rest repeats: the passes still
// due are then reduced to what the cycle leaves (a checkpoint moved at doubling distances finds
// every cycle), and a self-referencing variable under a huge maxscan costs a few passes instead
// of hanging.
void script_substitute(ScriptContext* c, char* line) {
    char checkpoint[kScriptLineMax + 1];
    std::memcpy(checkpoint, line, std::strlen(line) + 1);
    int32_t at = 0, distance = 1;
    // The passes stop when one finds no reference or when maxscan is used up.
    for (int32_t done = 0; done < c->maxscan;) {
        if (!substitute_pass(c, line)) break;
        done++;
        if (std::strcmp(line, checkpoint) == 0) {
            // The cycle is done - at passes long. If a line alternates between two forms and
            // maxscan is 1000, the match comes at pass 3 with the checkpoint at 1; (1000 - 3) % 2
            // = 1 more pass gives the same line as 1000 would.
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
    // Has to wait for the last pass, or a restored meta character would be read as the start of a
    // reference.
    for (char* p = line; *p; p++)
        if (*p == kPlaceholder) *p = c->meta_char;
}

void script_split_arguments(ScriptContext* c, const char* rest) {
    while (*rest == ' ' || *rest == '\t') rest++;
    // The arguments are cut inside this copy, so argv stays valid until the next split of the same
    // context.
    std::snprintf(c->arg_text, sizeof c->arg_text, "%s", rest);
    char* p = c->arg_text;
    int n = 0;
    while (n < kScriptArgsMax && *p) {
        char* start;
        // A quoted argument ends at the same character that opened it, so the other quote can
        // stand inside. It may be empty and still counts.
        if (*p == '"' || *p == c->quote_char) {
            const char q = *p++;
            start = p;
            while (*p && *p != q) p++;
        } else {
            start = p;
            while (*p && *p != ' ' && *p != '\t') p++;
        }
        // Steps over the separator or closing quote, but not over the end of the text.
        if (*p) *p++ = '\0';
        while (*p == ' ' || *p == '\t') p++;
        c->argv[n] = start;
        c->argn[n] = script_number(start);
        n++;
    }
    // argv has one slot more than argn, so a null follows even a full list.
    for (int i = n; i <= kScriptArgsMax; i++) c->argv[i] = nullptr;
    for (int i = n; i < kScriptArgsMax; i++) c->argn[i] = 0;
    c->argc = n;
}

bool script_name_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

char script_fold(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Reads blanks, a sign and digits, and stops at the first other character: "12ab" gives 12 and
// "ab" gives 0. Values out of range are held at the 32-bit limits.
int32_t script_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t n = 0;
    // Digits are still skipped once n is past INT32_MAX, but no longer added, so the 64-bit value
    // cannot overflow.
    for (; *p >= '0' && *p <= '9'; p++)
        if (n <= INT32_MAX) n = n * 10 + (*p - '0');
    if (negative) n = -n;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

// "^M" becomes 0x4D & 0x1F = 0x0D, a CR, and "^^" a single caret. out needs kScriptTextMax + 1
// bytes; the return value is the length.
int script_caret_decode(const char* text, char* out) {
    int n = 0;
    for (const char* p = text; *p && n < kScriptTextMax;) {
        char ch = *p++;
        if (ch == '^') {
            // A caret at the very end has nothing to apply to and is dropped.
            if (!*p) break;
            const char next = *p++;
            ch = next == '^' ? '^' : static_cast<char>(next & 0x1F);
            // A pair that decodes to 0, such as "^@", ends the text there.
            if (!ch) break;
        }
        out[n++] = ch;
    }
    out[n] = '\0';
    return n;
}

// ---- Reports ------------------------------------------------------------------------------

void script_result(const char* text) {
    receive_set_line(text);
    script_state.result_fresh = true;
}

// Reports and returns; whether the script goes on is up to the caller. The second and third lines
// show the source line and its form after substitution.
void script_error(const char* message) {
    char out[kScriptLineMax * 2 + 64];
    std::snprintf(out, sizeof out, "\r\n*** SCRIPT-ERROR: %s\r\n", message);
    term_puts(out, -1);
    std::snprintf(out, sizeof out, "*** Source:  %s\r\n", script_state.source);
    term_puts(out, -1);
    std::snprintf(out, sizeof out, "*** Parsed:  %s\r\n\n\a\a\a", script_state.line);
    term_puts(out, -1);
}

// ---- Jumps --------------------------------------------------------------------------------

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
    // Goes back to the position that script_goto pushed, the latest call first.
    script_state.pos = c->return_stack[--c->callnest];
}
