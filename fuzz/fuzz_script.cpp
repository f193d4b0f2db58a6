// Fuzz target for the script interpreter: random script texts, raw or built from command words
// and script tokens, loaded and run with a quiet line; every limit of the interpreter must hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/timers.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "script/interp.h"
#include "script/script.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "transfer/request.h"

namespace {

// Services that would block or reach other programs do nothing here.
void no_text(const char*) {}
void no_call() {}
void no_transfer(const TransferRequest&) {}
int no_zone(int) {
    return 0;
}
void no_tone(int, int) {}
// The entries go by position, so their order must follow the members of ScriptServices.
const ScriptServices kQuiet = {no_text,     no_call, no_call, no_transfer,
                               no_transfer, no_text, no_zone, no_tone};

bool g_timer = false;
// Notes only whether a timer is running, not for how long; the main loop delivers it at its next
// round, so a script's waits cost no real time.
void on_timer(int ms) {
    g_timer = ms > 0;
}

std::filesystem::path g_dir;
void remove_dir() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

// The process moves into its own temporary directory, so relative file names in a script, and
// s.scr itself, land there.
void setup_once() {
    char tmpl[] = "/tmp/qnt-fuzz-script-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::atexit(remove_dir);
    if (chdir(tmpl) != 0) std::abort();
    const char* argv[] = {"qnt", "/dev/null"};
    set_defaults(2, argv);
}

void clear_dir() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(g_dir, ec))
        std::filesystem::remove_all(e.path(), ec);
}

// Words after a command; lines and ";" come only before commands, so that a script is a run
// of commands rather than of unknown words.
const char* const kTokens[] = {
    " ",       " ",    " ",   " ",           " ",     " ",          "\"",     "'",    "%",
    "%%",      "x",    "%x%", "y",           "%y%",   "%lastline%", "%meta%", "%13%", "%callnest%",
    "12",      "-3",   "0",   "99999999999", "on",    "off",        "|b=",    "+2",   "-2",
    "a=1|b=2", ":l",   "l",   "s.scr",       "f.txt", "r",          "w",      "a",    "^M",
    "^",       "with", "\t",  "#",           "//",    "$",          "xkc",    "ay",   "00:00:01",
    "b",       "ZZ",   "A9",  "\x7f",        "abc"};
constexpr size_t kTokenCount = sizeof kTokens / sizeof kTokens[0];

// An odd first byte takes the rest as raw text. Otherwise a byte below script_command_count starts
// a command, after ";" when odd and a newline when even: 3 gives ";", the name of command 3 and a
// space. Higher bytes pick a token, counted from script_command_count and wrapping at the table's
// end, so six above it gives a double quote. Tokens before the first command are dropped.
std::string build_script(const uint8_t* data, size_t size) {
    if (size == 0) return "";
    if (data[0] & 1) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    bool command = false;
    for (size_t i = 1; i < size; i++) {
        const size_t pick = data[i];
        if (pick < static_cast<size_t>(script_command_count)) {
            text += pick & 1 ? ";" : "\n";
            text += script_commands[pick].name;
            text += ' ';
            command = true;
        } else if (command) {
            text += kTokens[(pick - script_command_count) % kTokenCount];
        }
    }
    return text;
}

// The arguments must point into the context's own arg_text, with a null pointer after the last
// one. The strnlen calls are bounded by the arrays, so a text without its NUL is reported instead
// of being read past its end.
void check_context(const ScriptContext* c) {
    if (c->callnest < 0 || c->callnest > kScriptCallsMax) std::abort();
    if (c->argc < 0 || c->argc > kScriptArgsMax || c->argv[c->argc] != nullptr) std::abort();
    if (strnlen(c->arg_text, sizeof c->arg_text) >= sizeof c->arg_text) std::abort();
    for (int i = 0; i < c->argc; i++)
        if (c->argv[i] < c->arg_text || c->argv[i] >= c->arg_text + sizeof c->arg_text)
            std::abort();
    if (c->maxscan < 0 || c->text_len < 16) std::abort();
    int specials = 0;
    for (const ScriptVar* v = c->vars; v; v = v->next) {
        if (v->kind != 'a' && v->kind != 'n' && v->kind != 's') std::abort();
        if (strnlen(v->name, sizeof v->name) > static_cast<size_t>(kScriptNameMax)) std::abort();
        if (strnlen(v->text, sizeof v->text) > static_cast<size_t>(kScriptTextMax)) std::abort();
        // The list is linked both ways, so each neighbour must point back.
        if (v->next && v->next->prev != v) std::abort();
        if (v->kind == 's') specials++;
    }
    if (specials > 7) std::abort();
}

void check() {
    const ScriptState& s = script_state;
    if (strnlen(s.line, sizeof s.line) > static_cast<size_t>(kScriptLineMax)) std::abort();
    if (strnlen(s.source, sizeof s.source) > static_cast<size_t>(kScriptLineMax)) std::abort();
    if (strnlen(line_buffer, kLineBufferSize) >= static_cast<size_t>(kLineBufferSize)) std::abort();
    if (s.executing) std::abort();  // every slice returned
    // A script counts as running exactly as long as it has a context; the walk below goes from the
    // current one through its callers.
    if (s.running != (s.ctx != nullptr)) std::abort();
    for (const ScriptContext* c = s.ctx; c; c = c->parent) check_context(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        setup_once();
        return true;
    }();
    (void)started;

    settings = default_settings;
    // Emulation 1 to 3, chosen by the input's length: 4 bytes give 2.
    settings.emulation = 1 + (size % 3);
    settings.capture_kb = 2;
    settings.log_dir[0] = '\0';
    settings.log_open = 0;
    serial_reset();  // the line stays closed: sends go nowhere
    ui_script_reset();
    dispatch_reset();
    receive_reset();
    timers_reset();
    script_reset();
    screen_reset();
    output_reset();
    emu_state_reset();
    capture_resize();
    script_set_services(&kQuiet);
    timers_set_wait_hook(on_timer);
    // Cleared before the script starts, so a timer left from the previous input is not delivered
    // to this one.
    g_timer = false;

    const std::string text = build_script(data, size);
    FILE* f = std::fopen("s.scr", "wb");
    if (!f) std::abort();
    // Written by length, not as a C string, so NUL bytes in a raw script get into the file.
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    start_script("s.scr");
    check();
    // The window's events: the timer when one runs, a found text for an endless wait, ticks.
    for (int round = 0; round < 60 && script_is_running(); round++) {
        if (g_timer) {
            // Cleared before the command, since handling it may start a new timer through
            // on_timer; clearing it afterwards would lose that one.
            g_timer = false;
            do_command(8046);
        } else if (receive_wait_active() && round % 4 == 3) {
            do_command(8045);
        } else {
            do_command(8012);
        }
        check();
    }
    // A script that loops or waits for ever is still running after 60 rounds; stopping it must
    // leave no context behind.
    script_stop();
    check();
    if (script_is_running() || script_state.ctx) std::abort();

    log_file(false);
    // Files written by this script would otherwise be found by the next one, and a failure could
    // not be repeated from its input alone.
    clear_dir();
    return 0;
}
