// The script command set: the table of the 71 command names with their argument counts and
// handlers, and the services of other subsystems that the handlers call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/timers.h"
#include "platform/upcalls.h"
#include "resources/dialog1.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "script/interp.h"
#include "serial/dial.h"
#include "serial/port.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "transfer/ascii.h"
#include "transfer/request.h"
#include "transfer/session.h"

namespace {

// ---- Services -----------------------------------------------------------------------------

void default_dial(const char* number) {
    // The null number comes from cmd_dial when the script gave no argument; it selects the prompt
    // instead of a direct call.
    modem_dial(number ? kDialNumber : kDialPrompt, number);
}
void default_redial() {
    modem_dial(kDialRedial);
}
// The initialisers go by position, so their order must follow the fields of ScriptServices. Upload
// and download share transfer_run, because the direction already travels in the request that
// transfer() fills.
const ScriptServices kDefaultServices = {
    default_dial, default_redial, modem_hangup, transfer_run, transfer_run, ascii_send,
    nullptr,  // so is the phone-unit zone selection
    beep,
};
ScriptServices g_services = kDefaultServices;

// ---- Helpers ------------------------------------------------------------------------------

const char* arg(const ScriptContext* c, int i) {
    // Optional arguments go through here, so a slot past argc is never read. Arguments the table
    // makes required are indexed directly.
    return i < c->argc ? c->argv[i] : nullptr;
}

int clamp_ms(int64_t seconds) {
    // The product is formed in 64 bits and held at INT32_MAX: 2147483 seconds give 2147483000 ms,
    // while 2147484 would pass the limit and give 2147483647. There is no lower bound, as both
    // callers pass only positive seconds.
    const int64_t ms = seconds * 1000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// The timer of wait and waitline: timeout_s seconds, 200 ms for 0, none below 0.
void start_wait_timer(const ScriptContext* c) {
    if (c->timeout_s > 0)
        wait_timer(clamp_ms(c->timeout_s));
    else if (c->timeout_s == 0)
        wait_timer(200);
    else
        wait_timer(0);
}

int32_t wrap(int64_t v) {
    // Going through uint32_t keeps the low 32 bits, so an overflow wraps instead of being
    // undefined: 2147483647 + 1 comes in as 2147483648 and goes out as -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

void show_decoded(const char* text, const char* tail) {
    char out[kScriptTextMax + 1];
    // A missing text counts as empty, so writeln without an argument still puts out its line end.
    // The tail is not decoded; it goes out as it stands.
    const int n = script_caret_decode(text ? text : "", out);
    term_puts(out, n);
    if (tail) term_puts(tail, -1);
}

char ascii_lower(char ch) {
    // Tests the ASCII range itself rather than asking the locale, so bytes above 127 pass
    // unchanged.
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}
char ascii_upper(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// A text or number variable that must exist; specials and missing ones give nullptr.
ScriptVar* need(ScriptContext* c, char kind) {
    ScriptVar* v = script_need_var(c, c->argv[0]);
    // The trim and case commands ask for kind 'a', which makes them do nothing to a number
    // variable.
    return v && v->kind == kind ? v : nullptr;
}

// ---- Waiting ------------------------------------------------------------------------------

ScriptAction cmd_delay(ScriptContext* c) {
    // A missing, zero or negative argument still gives a short pause of 200 ms; otherwise the
    // argument is in seconds, so 3 sets 3000 ms.
    wait_timer(c->argc > 0 && c->argn[0] > 0 ? clamp_ms(c->argn[0]) : 200);
    return kScriptPause;
}

ScriptAction cmd_wait(ScriptContext* c) {
    receive_set_wait(arg(c, 0));
    // Cleared before the timer starts, so that ifbrk and ifnbrk afterwards speak of this wait and
    // not of an earlier one.
    c->timed_out = 0;
    start_wait_timer(c);
    return kScriptPause;
}

ScriptAction cmd_waitline(ScriptContext* c) {
    // Differs from wait only in what the receiver looks for; timeout_s, timed_out and the timer
    // are shared, so timeout, ifbrk and ifnbrk serve both commands.
    receive_set_wait_line();
    c->timed_out = 0;
    start_wait_timer(c);
    return kScriptPause;
}

// ---- Flow ---------------------------------------------------------------------------------

ScriptAction cmd_goto(ScriptContext* c) {
    script_goto(c, c->argv[0], false);
    return kScriptNext;
}
ScriptAction cmd_call(ScriptContext* c) {
    // The same jump as goto; the last argument alone marks it as a call.
    script_goto(c, c->argv[0], true);
    return kScriptNext;
}
ScriptAction cmd_return(ScriptContext* c) {
    script_return(c);
    return kScriptNext;
}
ScriptAction cmd_exit(ScriptContext*) {
    return kScriptExit;
}
ScriptAction cmd_extern(ScriptContext* c) {
    script_extern(c, c->argv[0], arg(c, 1));
    return kScriptNext;
}

ScriptAction when(bool condition) {
    // The if commands differ only in the field they test: cmp_result is left by compa or compn,
    // found by compa, and timed_out belongs to wait and waitline. Testing changes none of them, so
    // several ifs can follow one comparison.
    return condition ? kScriptRunRest : kScriptNext;
}
ScriptAction cmd_iflow(ScriptContext* c) {
    return when(c->cmp_result < 0);
}
ScriptAction cmd_ifequ(ScriptContext* c) {
    return when(c->cmp_result == 0);
}
ScriptAction cmd_ifhigh(ScriptContext* c) {
    return when(c->cmp_result > 0);
}
ScriptAction cmd_ifnlow(ScriptContext* c) {
    return when(c->cmp_result >= 0);
}
ScriptAction cmd_ifnequ(ScriptContext* c) {
    return when(c->cmp_result != 0);
}
ScriptAction cmd_ifnhigh(ScriptContext* c) {
    return when(c->cmp_result <= 0);
}
ScriptAction cmd_ifin(ScriptContext* c) {
    return when(c->found == 1);
}
ScriptAction cmd_ifnin(ScriptContext* c) {
    return when(c->found == 0);
}
ScriptAction cmd_ifbrk(ScriptContext* c) {
    return when(c->timed_out != 0);
}
ScriptAction cmd_ifnbrk(ScriptContext* c) {
    return when(c->timed_out == 0);
}

int sign(int v) {
    // Reduces any result to -1, 0 or 1, since strcmp and strncmp promise only the sign of what
    // they return.
    return (v > 0) - (v < 0);
}

ScriptAction cmd_compa(ScriptContext* c) {
    // The operands are the first and third arguments; the one between them is not read here.
    const char* a = c->argv[0];
    const char* b = c->argv[2];
    if (c->exact) {
        c->cmp_result = sign(std::strcmp(a, b));
    } else {
        const size_t la = std::strlen(a), lb = std::strlen(b);
        // Without exact only the length of the shorter text is compared: "abc" and "abcdef" come
        // out equal, and an empty text equals anything. Upper and lower case still differ.
        c->cmp_result = sign(std::strncmp(a, b, la < lb ? la : lb));
    }
    // Set whatever the exact mode is: 1 when the second operand occurs anywhere in the first. An
    // empty second operand is found in every text.
    c->found = std::strstr(a, b) ? 1 : 0;
    return kScriptNext;
}

ScriptAction cmd_compn(ScriptContext* c) {
    // Compares rather than subtracts, because a difference such as 2147483647 - (-1) would
    // overflow. The found flag keeps its value from the last compa.
    c->cmp_result = sign((c->argn[0] > c->argn[2]) - (c->argn[0] < c->argn[2]));
    return kScriptNext;
}

ScriptAction cmd_exact(ScriptContext* c) {
    char mode[kScriptArgText];
    int n = 0;
    // Lowered into a local copy, so ON and On are accepted and the argument itself stays as it
    // was. The bound leaves room for the terminator.
    for (const char* p = c->argv[0]; *p && n < kScriptArgText - 1; p++) mode[n++] = ascii_lower(*p);
    mode[n] = '\0';
    // A digit is judged by the first character alone, while the words must match whole. Anything
    // else is reported and leaves the mode unchanged.
    if (mode[0] == '1' || std::strcmp(mode, "on") == 0)
        c->exact = -1;
    else if (mode[0] == '0' || std::strcmp(mode, "off") == 0)
        c->exact = 0;
    else
        script_error("Not 0/off or 1/on");
    return kScriptNext;
}

// ---- Variables ----------------------------------------------------------------------------

ScriptAction cmd_seta(ScriptContext* c) {
    ScriptVar* v = script_make_var(c, c->argv[0]);
    // Lack of room for the variable ends the script, whereas the other handlers that report an
    // error go on with the next command.
    if (!v) {
        script_error("No space for meta");
        return kScriptExit;
    }
    const char* text = c->argv[1];
    const int64_t len = static_cast<int64_t>(std::strlen(text));
    // start and n describe the part to be stored, at first the whole text. The selector narrows
    // it, then the count, and only then is anything copied.
    const char* start = text;
    int64_t n = len;
    if (const char* select = arg(c, 2)) {
        if (select[0] == '|') {
            const char* key = select + 1;
            // Picks a field by its key. With text "a=1|b=2" and selector "|b=", start lands behind
            // "b=" and the field runs to the next bar or the end, giving "2". A key that is not
            // found gives an empty text.
            const char* at = std::strstr(text, key);
            if (at) {
                start = at + std::strlen(key);
                n = static_cast<int64_t>(std::strcspn(start, "|"));
            } else {
                n = 0;
            }
        } else if (select[0] == '+') {
            const int64_t from = script_number(select);
            // Positions count from 1: with from = 3, "abcdef" gives "cdef". A position beyond the
            // end gives an empty text, and 0 or less leaves the text whole.
            if (from > 0) {
                start = text + (from > len ? len : from - 1);
                n = from > len ? 0 : len - (from - 1);
            }
        } else if (select[0] == '-') {
            // Takes the last characters: with last = 2, "abcdef" gives "ef". A number as long as
            // the text or longer keeps all of it. Widening before the negation keeps the smallest
            // 32-bit number from overflowing.
            const int64_t last = -static_cast<int64_t>(script_number(select));
            if (last > 0 && last < len) {
                start = text + len - last;
                n = last;
            }
        }
    }
    // The count applies to what the selector left: "cdef" with a count of 2 becomes "cd". A
    // negative count is taken as 0, and one larger than the rest changes nothing.
    if (c->argc > 3) {
        const int64_t count = c->argn[3] < 0 ? 0 : c->argn[3];
        if (n > count) n = count;
    }
    // Overlong text is cut, which also bounds the index of the terminator written below.
    if (n > kScriptTextMax) n = kScriptTextMax;
    v->kind = 'a';
    // memmove permits the source to overlap the variable's own text, which memcpy would not.
    std::memmove(v->text, start, static_cast<size_t>(n));
    v->text[n] = '\0';
    return kScriptNext;
}

ScriptAction cmd_setn(ScriptContext* c) {
    ScriptVar* v = script_make_var(c, c->argv[0]);
    if (!v) {
        script_error("No space for meta");
        return kScriptExit;
    }
    v->kind = 'n';
    v->num = c->argn[1];
    // Leaves no earlier text behind in a variable that is now a number.
    v->text[0] = '\0';
    return kScriptNext;
}

ScriptAction cmd_kill(ScriptContext* c) {
    script_kill_var(c, c->argv[0]);
    return kScriptNext;
}

// Texts count in the digits 0-9 then A-Z, from the last character backwards.
void count_text(char* t, bool up) {
    for (int i = static_cast<int>(std::strlen(t)) - 1; i >= 0; i--) {
        int r = static_cast<unsigned char>(t[i]) + (up ? 1 : -1);
        // Steps over the characters that lie between '9' and 'A': going up, ':' becomes 'A' and
        // anything past 'Z' becomes '0'; going down, '@' becomes '9' and anything below '0'
        // becomes 'Z'.
        if (up) {
            if (r > 'Z')
                r = '0';
            else if (r == ':')
                r = 'A';
        } else {
            if (r < '0')
                r = 'Z';
            else if (r == 'A' - 1)
                r = '9';
        }
        t[i] = static_cast<char>(r);
        if (r != (up ? 'A' : '9')) break;
    }
}

ScriptAction step(ScriptContext* c, bool up) {
    ScriptVar* v = script_need_var(c, c->argv[0]);
    if (!v) return kScriptNext;
    // Numbers wrap at 32 bits, texts count by characters, and a variable of any other kind is left
    // alone.
    if (v->kind == 'n')
        v->num = wrap(static_cast<int64_t>(v->num) + (up ? 1 : -1));
    else if (v->kind == 'a')
        count_text(v->text, up);
    return kScriptNext;
}
ScriptAction cmd_inc(ScriptContext* c) {
    return step(c, true);
}
ScriptAction cmd_dec(ScriptContext* c) {
    return step(c, false);
}

ScriptAction cmd_add(ScriptContext* c) {
    ScriptVar* v = script_need_var(c, c->argv[0]);
    if (!v) return kScriptNext;
    // The variable's kind decides the meaning: a number takes the numeric value of the argument, a
    // text has the argument's characters appended, so "ab" plus "12" is "ab12".
    if (v->kind == 'n') {
        v->num = wrap(static_cast<int64_t>(v->num) + c->argn[1]);
    } else if (v->kind == 'a') {
        const size_t have = std::strlen(v->text);
        // The size passed is the room left behind the present text, terminator included, so a
        // result that is too long is cut and not written past the buffer.
        std::snprintf(v->text + have, sizeof v->text - have, "%s", c->argv[1]);
    }
    return kScriptNext;
}

enum Arith { kSub, kMul, kDiv, kMod };

ScriptAction arith(ScriptContext* c, Arith op) {
    ScriptVar* v = script_need_var(c, c->argv[0]);
    // Unlike add, these four have no meaning for texts and leave them unchanged.
    if (!v || v->kind != 'n') return kScriptNext;
    const int64_t a = v->num, b = c->argn[1];
    switch (op) {
        case kSub:
            v->num = wrap(a - b);
            break;
        case kMul:
            // Two 32-bit factors always fit in 64 bits, and wrap then keeps the low half: 65536 *
            // 65536 gives 0.
            v->num = wrap(a * b);
            break;
        // Computed in 64 bits: the one quotient that does not fit, INT32_MIN / -1, wraps.
        case kDiv:
            // Division by zero yields 0 instead of a fault in the program, and so does the
            // remainder. The quotient is cut towards zero, so -7 / 2 is -3.
            v->num = b == 0 ? 0 : wrap(a / b);
            break;
        case kMod:
            // The remainder takes the sign of the dividend: -7 mod 2 is -1.
            v->num = b == 0 ? 0 : wrap(a % b);
            break;
    }
    return kScriptNext;
}
ScriptAction cmd_sub(ScriptContext* c) {
    return arith(c, kSub);
}
ScriptAction cmd_mul(ScriptContext* c) {
    return arith(c, kMul);
}
ScriptAction cmd_div(ScriptContext* c) {
    return arith(c, kDiv);
}
ScriptAction cmd_mod(ScriptContext* c) {
    return arith(c, kMod);
}

bool blank(char ch) {
    // The terminator does not count as blank, which is what stops the scan in ltrim on a text of
    // nothing but blanks.
    return ch == ' ' || ch == '\t';
}

ScriptAction cmd_ltrim(ScriptContext* c) {
    if (ScriptVar* v = need(c, 'a')) {
        size_t k = 0;
        while (blank(v->text[k])) k++;
        // Source and target overlap, hence memmove; the extra byte carries the terminator along.
        // For "  ab" k is 2 and three bytes move.
        std::memmove(v->text, v->text + k, std::strlen(v->text + k) + 1);
    }
    return kScriptNext;
}

ScriptAction cmd_rtrim(ScriptContext* c) {
    if (ScriptVar* v = need(c, 'a')) {
        // Works backwards from the end; the test n > 0 comes first so that an empty or all-blank
        // text never reads before its start.
        size_t n = std::strlen(v->text);
        while (n > 0 && blank(v->text[n - 1])) n--;
        v->text[n] = '\0';
    }
    return kScriptNext;
}

ScriptAction cmd_upper(ScriptContext* c) {
    if (ScriptVar* v = need(c, 'a'))
        for (char* p = v->text; *p; p++) *p = ascii_upper(*p);
    return kScriptNext;
}

ScriptAction cmd_lower(ScriptContext* c) {
    if (ScriptVar* v = need(c, 'a'))
        for (char* p = v->text; *p; p++) *p = ascii_lower(*p);
    return kScriptNext;
}

ScriptAction cmd_meta(ScriptContext* c) {
    // Only the first character counts; an empty argument stores the zero character.
    c->meta_char = c->argv[0][0];
    return kScriptNext;
}
ScriptAction cmd_quote(ScriptContext* c) {
    c->quote_char = c->argv[0][0];
    return kScriptNext;
}
ScriptAction cmd_maxscan(ScriptContext* c) {
    c->maxscan = c->argn[0] < 0 ? 0 : c->argn[0];
    return kScriptNext;
}
ScriptAction cmd_timeout(ScriptContext* c) {
    // Takes effect with the next wait or waitline, which reads it when starting its timer.
    c->timeout_s = c->argn[0];
    return kScriptNext;
}
ScriptAction cmd_debug(ScriptContext* c) {
    script_state.debug = c->argn[0] != 0;
    return kScriptNext;
}

// ---- Terminal and line --------------------------------------------------------------------

ScriptAction cmd_send(ScriptContext* c) {
    char out[kScriptTextMax + 1];
    const int n = script_caret_decode(c->argv[0], out);
    // Nothing is added behind the text; a script that wants a line end must put it into the
    // argument, unlike with writeln.
    io_serputs(out, n);
    return kScriptNext;
}

ScriptAction cmd_sendkey(ScriptContext* c) {
    const int32_t key = c->argn[0];
    if (settings.macros_locked) {
        script_error("F-Keys locked");
    } else if (key < 1 || key > 20) {
        script_error("Invalid F-Key-Number");
    } else {
        // The extra byte guarantees a terminator even when a macro fills its whole field.
        char macro[sizeof settings.macros[0] + 1];
        std::memcpy(macro, settings.macros[key - 1], sizeof settings.macros[0]);
        macro[sizeof settings.macros[0]] = '\0';
        char out[kScriptTextMax + 1];
        const int n = script_caret_decode(macro, out);
        io_serputs(out, n);
    }
    return kScriptNext;
}

ScriptAction cmd_write(ScriptContext* c) {
    show_decoded(c->argv[0], nullptr);
    return kScriptNext;
}
ScriptAction cmd_writeln(ScriptContext* c) {
    show_decoded(arg(c, 0), "\r\n");
    return kScriptNext;
}
ScriptAction cmd_cls(ScriptContext*) {
    // In caret notation "^[" is ESC, so the terminal receives ESC [ 2 J, the standard sequence for
    // erasing the display, by the same path as written text.
    show_decoded("^[[2J", nullptr);
    return kScriptNext;
}

// One beep and the 10 ms pause after it on the script timer, which ends the slice as delay
// does: the window lives between beeps, and Stop Script ends the rest.
ScriptAction beep_once() {
    if (g_services.tone) g_services.tone(550, 200);
    // Counted down before the pause, so script_beep_next sees only the beeps still to come. For
    // "beep 3" this first one leaves 2.
    script_state.beeps_left--;
    wait_timer(10);
    return kScriptPause;
}

ScriptAction cmd_beep(ScriptContext* c) {
    // No argument, 0 or a negative number still gives one beep; the upper bound is applied in the
    // next line.
    const int32_t n = c->argc > 0 && c->argn[0] >= 1 ? c->argn[0] : 1;
    script_state.beeps_left = n < kScriptBeepsMax ? n : kScriptBeepsMax;
    return beep_once();
}

ScriptAction cmd_notify(ScriptContext* c) {
    info_line(c->argv[0]);
    return kScriptNext;
}
ScriptAction cmd_control(ScriptContext*) {
    return kScriptNext;
}

// ---- Modem and line settings --------------------------------------------------------------

ScriptAction cmd_dial(ScriptContext* c) {
    if (g_services.dial) g_services.dial(arg(c, 0));
    return kScriptNext;
}
ScriptAction cmd_redial(ScriptContext*) {
    if (g_services.redial) g_services.redial();
    return kScriptNext;
}
ScriptAction cmd_hangup(ScriptContext*) {
    if (g_services.hangup) g_services.hangup();
    return kScriptNext;
}
ScriptAction cmd_baud(ScriptContext* c) {
    port_set_params(c->argv[0]);
    return kScriptNext;
}
ScriptAction cmd_loadprefs(ScriptContext* c) {
    shell_do_command(kCmdLoadOptions, 0,
                     arg(c, 0));  // Load Options with the loaded-options sequence
    return kScriptNext;
}

// ---- Capture and log ----------------------------------------------------------------------

ScriptAction cmd_capture(ScriptContext* c) {
    // Any number but 0 opens the capture. The setting, the message and the log file all follow
    // this one flag, so they cannot disagree.
    const bool open = c->argn[0] != 0;
    settings.log_open = open ? 2 : 0;
    info_line(load_string(open ? kStrCaptureOpen : kStrCaptureClosed));
    log_file(open);
    return kScriptNext;
}
ScriptAction cmd_captname(ScriptContext* c) {
    set_log_name(c->argv[0]);
    return kScriptNext;
}
ScriptAction cmd_clrcapt(ScriptContext*) {
    shell_do_command(kCmdCaptureClearNow);  // Capture Clear without asking
    return kScriptNext;
}

// ---- Timer and phone units ----------------------------------------------------------------

ScriptAction cmd_restimer(ScriptContext*) {
    shell_timer_reset();
    return kScriptNext;
}

ScriptAction cmd_settimer(ScriptContext* c) {
    const char* t = c->argv[0];
    // The length is tested first, so the two colon positions are known to lie inside the text.
    // "01:30:00" has the right shape, "1:30:00" has not.
    if (std::strlen(t) != 8 || t[2] != ':' || t[5] != ':')
        script_error("Improper time-format");
    else
        shell_set_timer_text(t);
    return kScriptNext;
}

ScriptAction cmd_setunit(ScriptContext* c) {
    const char* t = c->argv[0];
    // Exactly one character is accepted; an empty or longer argument only beeps. The cast keeps
    // codes above 127 from arriving as negative numbers.
    if (std::strlen(t) == 1) {
        if (g_services.select_zone) g_services.select_zone(static_cast<unsigned char>(t[0]));
        shell_update_status();
    } else {
        beep_error();
    }
    return kScriptNext;
}

// ---- Dialogs ------------------------------------------------------------------------------

ScriptAction cmd_ask(ScriptContext* c) {
    char entry[160] = "";
    const char* prompt = c->argc > 0 ? c->argv[0] : " ";
    // The dialogs answer through the script's result, with a marker text for a cancelled one, so
    // the script can test it like any other text.
    script_result(ask_text(prompt, entry, false) ? entry : "##CANCEL##");
    return kScriptNext;
}

ScriptAction cmd_request(ScriptContext* c) {
    // Two to four arguments: buttons the script left out are passed as nullptr.
    const char* chosen = ask_buttons(c->argv[0], c->argv[1], arg(c, 2), arg(c, 3));
    script_result(chosen ? chosen : "##CANCEL##");
    return kScriptNext;
}

ScriptAction cmd_getfilename(ScriptContext* c) {
    const char* chosen = select_file(c->argv[0], "");
    // An empty name counts as cancelled, just as no name does.
    script_result(chosen && *chosen ? chosen : "##CANCEL##");
    return kScriptNext;
}

// ---- Environment --------------------------------------------------------------------------

ScriptAction cmd_getenv(ScriptContext* c) {
    const char* value = std::getenv(c->argv[0]);
    // The marker stands for a variable that does not exist; one that exists with an empty value
    // gives an empty result.
    script_result(value ? value : "##ERROR##");
    return kScriptNext;
}

ScriptAction cmd_dos(ScriptContext*) {
    info_line("COMMAND DOS");
    return kScriptNext;
}

// ---- Files --------------------------------------------------------------------------------

void close_data_file(ScriptContext* c) {
    if (c->file) file_close(c->file);
    // 0 means that no file is open, so a second call finds nothing to close.
    c->file = 0;
}

bool file_needed(const ScriptContext* c) {
    // Callers leave at once on false, so the script's result keeps its earlier value after the
    // error.
    if (c->file) return true;
    script_error("File not open");
    return false;
}

ScriptAction cmd_openfile(ScriptContext* c) {
    // A context holds a single file, so the previous one is closed first and stays closed even
    // when the new one cannot be opened.
    close_data_file(c);
    // Only the first letter of the mode matters, in either case. An unknown mode leaves the handle
    // at 0 from the close above and so ends in ##ERR##.
    switch (ascii_lower(c->argv[1][0])) {
        case 'r':
            c->file = file_open(c->argv[0], 3);
            break;
        case 'w':
            c->file = file_open(c->argv[0], 2);
            break;
        case 'a':
            c->file = file_open(c->argv[0], 4);
            break;
        default:
            break;
    }
    script_result(c->file ? "##OK##" : "##ERR##");
    return kScriptNext;
}

ScriptAction cmd_getfile(ScriptContext* c) {
    if (!file_needed(c)) return kScriptNext;
    char line[kScriptTextMax + 1];
    int n = 0;
    for (;;) {
        unsigned char b;
        if (file_read(c->file, &b, 1) != 1) {
            script_result("##EOF##");
            return kScriptNext;
        }
        // The carriage return ends a line and line feeds are skipped. With "ab\r\ncd\r\n" the
        // first call gives "ab" and leaves the line feed, the second skips it and gives "cd", and
        // the third meets the end and gives ##EOF##.
        if (b == '\r') break;
        if (b == '\n') continue;
        // Characters beyond the limit are dropped but still read, so the next call begins at the
        // next line and not in the middle of this one.
        if (n < kScriptTextMax) line[n++] = static_cast<char>(b);
    }
    line[n] = '\0';
    script_result(line);
    return kScriptNext;
}

ScriptAction cmd_putfile(ScriptContext* c) {
    if (!file_needed(c)) return kScriptNext;
    file_write(c->file, c->argv[0], static_cast<long>(std::strlen(c->argv[0])));
    // Ends the line the way getfile expects to read it back.
    file_write(c->file, "\r\n", 2);
    return kScriptNext;
}

ScriptAction cmd_closefile(ScriptContext* c) {
    // Closing with nothing open is reported here, whereas openfile calls close_data_file directly
    // and stays silent about it.
    if (file_needed(c)) close_data_file(c);
    return kScriptNext;
}

// ---- Transfers ----------------------------------------------------------------------------

// The flags hold for this one transfer: they go into its request, never into the settings.
ScriptAction transfer(ScriptContext* c, bool upload) {
    const char* flags = c->argv[0];
    const char* file = c->argv[1];
    // An upload whose flags begin with 'a' goes to the ASCII service, without a request and with
    // its other flags unread. In a download an 'a' is looked up like any other flag.
    if (!upload || flags[0] != 'a') {
        TransferRequest r;
        transfer_request_fill(&r, upload ? kTransferSend : kTransferReceive, file);
        bool k = false, with_crc = false;
        for (const char* p = flags; *p; p++) {
            // The protocol keys are tried first, so a letter that names a protocol is never taken
            // as k or c. When several protocols are named, the last one wins.
            const TransferProtocol* named = transfer_protocol_by_key(*p);
            if (named)
                r.protocol = named;
            else if (ascii_lower(*p) == 'k')
                k = true;
            else if (ascii_lower(*p) == 'c')
                with_crc = true;
        }
        // Both options are written even when their flags are absent, replacing whatever the filled
        // request held: without c there is no CRC, without k no 1k blocks.
        r.crc = with_crc ? 1 : 0;
        r.block_1k = k ? 1 : 0;
        void (*run)(const TransferRequest&) = upload ? g_services.upload : g_services.download;
        // A service that is not installed makes the command do nothing, and the script goes on.
        if (run) run(r);
    } else if (g_services.ascii_upload) {
        g_services.ascii_upload(file);
    }
    return kScriptNext;
}
ScriptAction cmd_upload(ScriptContext* c) {
    return transfer(c, true);
}
ScriptAction cmd_download(ScriptContext* c) {
    return transfer(c, false);
}

}  // namespace

bool script_beep_next() {
    // A shutdown drops the beeps still owed, so the call returns false and no further pause is
    // started.
    if (shutdown_requested()) script_state.beeps_left = 0;
    if (script_state.beeps_left <= 0) return false;
    // True tells the caller that another beep has sounded and its pause is running; false, that
    // the series is finished.
    beep_once();
    return true;
}

// ---- The table ----------------------------------------------------------------------------

const ScriptCommand script_commands[] = {
    {"delay", 0, 0, 1, cmd_delay},
    {"wait", 1, 0, 1, cmd_wait},
    {"waitline", 2, 0, 0, cmd_waitline},
    {"dial", 22, 0, 1, cmd_dial},
    {"redial", 23, 0, 0, cmd_redial},
    {"hangup", 3, 0, 0, cmd_hangup},
    {"capture", 4, 1, 1, cmd_capture},
    {"captname", 5, 1, 1, cmd_captname},
    {"clrcapt", 6, 0, 0, cmd_clrcapt},
    {"baud", 7, 1, 1, cmd_baud},
    {"loadprefs", 8, 0, 1, cmd_loadprefs},
    {"compa", 9, 3, 3, cmd_compa},
    {"compn", 10, 3, 3, cmd_compn},
    {"iflow", 11, 0, 99, cmd_iflow},
    {"ifequ", 12, 0, 99, cmd_ifequ},
    {"ifhigh", 13, 0, 99, cmd_ifhigh},
    {"ifnlow", 36, 0, 99, cmd_ifnlow},
    {"ifnequ", 37, 0, 99, cmd_ifnequ},
    {"ifnhigh", 38, 0, 99, cmd_ifnhigh},
    {"ifbrk", 14, 0, 99, cmd_ifbrk},
    {"ifnbrk", 15, 0, 99, cmd_ifnbrk},
    {"ifin", 70, 0, 99, cmd_ifin},
    {"ifnin", 71, 0, 99, cmd_ifnin},
    {"seta", 16, 2, 4, cmd_seta},
    {"setn", 17, 2, 2, cmd_setn},
    {"inc", 18, 1, 1, cmd_inc},
    {"dec", 19, 1, 1, cmd_dec},
    {"write", 20, 1, 1, cmd_write},
    {"writeln", 21, 0, 1, cmd_writeln},
    {"exit", kOpcodeExit, 0, 0, cmd_exit},
    {"endscript", kOpcodeExit, 0, 0, cmd_exit},
    {"kill", 24, 1, 1, cmd_kill},
    {"send", 25, 1, 1, cmd_send},
    {"timeout", 26, 1, 1, cmd_timeout},
    {"beep", 27, 0, 1, cmd_beep},
    {"goto", 29, 1, 1, cmd_goto},
    {"ask", 30, 0, 1, cmd_ask},
    {"request", 54, 2, 4, cmd_request},
    {"dos", 32, 1, 1, cmd_dos},
    {"getenv", 33, 1, 1, cmd_getenv},
    {"debug", 34, 1, 1, cmd_debug},
    {"exact", 35, 1, 1, cmd_exact},
    {"call", 39, 1, 1, cmd_call},
    {"return", 40, 0, 0, cmd_return},
    {"control", 41, 1, 1, cmd_control},
    {"sendkey", 42, 1, 1, cmd_sendkey},
    {"restimer", 31, 0, 0, cmd_restimer},
    {"settimer", 52, 1, 1, cmd_settimer},
    {"setunit", 53, 1, 1, cmd_setunit},
    {"ltrim", 43, 1, 1, cmd_ltrim},
    {"rtrim", 44, 1, 1, cmd_rtrim},
    {"upper", 46, 1, 1, cmd_upper},
    {"lower", 47, 1, 1, cmd_lower},
    {"cls", 45, 0, 0, cmd_cls},
    {"notify", 48, 1, 1, cmd_notify},
    {"upload", 49, 2, 2, cmd_upload},
    {"download", 50, 2, 2, cmd_download},
    {"extern", 69, 1, 2, cmd_extern},
    {"getfilename", 55, 1, 1, cmd_getfilename},
    {"openfile", 56, 2, 2, cmd_openfile},
    {"getfile", 58, 0, 0, cmd_getfile},
    {"putfile", 57, 1, 1, cmd_putfile},
    {"closefile", 59, 0, 0, cmd_closefile},
    {"meta", 61, 1, 1, cmd_meta},
    {"quote", 62, 1, 1, cmd_quote},
    {"maxscan", 63, 1, 1, cmd_maxscan},
    {"add", 64, 2, 2, cmd_add},
    {"sub", 65, 2, 2, cmd_sub},
    {"mul", 67, 2, 2, cmd_mul},
    {"div", 66, 2, 2, cmd_div},
    {"mod", 68, 2, 2, cmd_mod},
};
const int script_command_count = sizeof script_commands / sizeof script_commands[0];
// Adding or removing a row stops the build until this number is changed as well. A second name for
// a handler counts too: exit and endscript are two rows.
static_assert(sizeof script_commands / sizeof script_commands[0] == 71);

const ScriptServices& script_services() {
    return g_services;
}

void script_set_services(const ScriptServices* services) {
    // The record is copied, so the caller's need not live on, and it replaces the whole set: a
    // null field is not filled from the defaults but makes its command skip the call. nullptr
    // brings the defaults back.
    g_services = services ? *services : kDefaultServices;
}
