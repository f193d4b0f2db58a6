// Keyboard classification, the event router, the command dispatcher with its transfer guard,
// the settings apply step and the enabling of menu items and toolbar buttons.
#include "shell/dispatch.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string>

#include "extensions/plugins.h"
#include "platform/prompts.h"
#include "platform/upcalls.h"
#include "resources/control_chars.h"
#include "resources/dialog1.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "script/script.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/font.h"
#include "settings/settings.h"
#include "shell/commands.h"
#include "shell/status.h"
#include "transfer/session.h"

namespace {

// Key messages, polls and ticks are turned into command ids and carried out in one place.
// route_key classifies a key and hands it to route_event, which sends bytes one by one as
// kCmdSendByte or runs a command; do_command applies the transfer guard, then looks up the handler
// among the registrations and after them in the built-in table. Changed settings flow through
// apply_settings to the port, the screen and the window sink, and update_menus sends only what
// differs from its remembered state. The installed pointers are optional: a missing one is skipped
// or replaced by a default.
constexpr int kMacroCount = 20;
constexpr int kMaxRegistered = 64;
// Must differ from each value a menu group or display setting can take, or the first send would be
// skipped as unchanged.
constexpr int kNotSet = -99;

struct Registration {
    int id;
    CommandHandler handler;
};

// What the dispatcher is linked with: the window's sink, the stand-ins tests put in, the
// subsystems' hooks and the registered command rows.
struct DispatchLinks {
    const ShellSink* sink = nullptr;
    const ScriptHooks* script = nullptr;
    int (*receive_poll)() = nullptr;
    void (*call_log_step)(int) = nullptr;
    int (*plugin_count)() = nullptr;
    Registration registered[kMaxRegistered] = {};
    int registered_count = 0;
};
DispatchLinks g_links{};

// ---- Keys -----------------------------------------------------------------------------------

// Sends the bytes of one key. While a transfer runs the first byte is refused with the busy
// beep and the rest of the key is dropped: a long macro must not stall the transfer's message
// pumping with a beep per byte.
void send_keys(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; i++) {
        do_command(kCmdSendByte, bytes[i]);
        // do_command returns 0 for a refused byte as well as for a sent one, so the flag itself is
        // tested.
        if (transfer_active) return;
    }
}

// A key of the current emulation's key map, when the map has it; false otherwise.
bool send_mapped_key(std::span<const EmuKey> EmuKeyMap::*part, int code) {
    const char* bytes = emu_key(emu_mode(settings.emulation).keys.*part, code);
    if (!bytes) return false;
    send_keys(reinterpret_cast<const uint8_t*>(bytes), static_cast<int>(std::strlen(bytes)));
    return true;
}

void macro_key(int index) {
    if (index < 0 || index >= kMacroCount) return;
    // Some macro keys are keys of the emulation when the keyboard is set up for it.
    if (settings.swap_del_bs && send_mapped_key(&EmuKeyMap::macro_keys, index)) return;
    const char* macro = settings.macros[index];
    const size_t len = strnlen(macro, sizeof settings.macros[0]);
    if (len == 0) return;
    if (settings.macros_locked) {
        info_line(load_string(kStrKeysLocked));
        return;
    }
    char text[sizeof settings.macros[0] + 1];
    std::memcpy(text, macro, len);
    text[len] = '\0';
    uint8_t bytes[sizeof text];
    int n = 0;
    for (const char* p = text; *p;) bytes[n++] = static_cast<uint8_t>(caret_decode(&p));
    send_keys(bytes, n);
}

void virtual_key_event(int vk, int flags) {
    uint8_t b = 0;
    switch (vk) {
        case kVkEnter:
        case kVkPadEnter:
            b = (flags & kKeyFlagCtrl) ? LF : CR;
            break;
        case kVkDelete:
            b = DEL;
            break;
        case kVkEsc:
            b = ESC;
            break;
        case kVkPageUp:
            do_command(kCmdUpload);
            return;
        case kVkPageDown:
            do_command(kCmdDownload);
            return;
        default:
            send_mapped_key(&EmuKeyMap::cursor, vk);
            return;
    }
    send_keys(&b, 1);
}

// Ctrl+Shift keys: the keypad of the emulation, when it has one.
void keypad_key(int scan_code) {
    send_mapped_key(&EmuKeyMap::keypad, scan_code);
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// "1".."9" are 0..8 and "0" is 9.
int digit_index(int c) {
    // c must already be known to be a digit; '3' gives 2.
    return c == '0' ? 9 : c - '1';
}

// ---- Menus ----------------------------------------------------------------------------------

bool online() {
    return settings.valid_cd && carrier_present == 1;
}

struct MenuItemRule {
    int id;
    bool (*enabled)(int value);  // value: what the group depends on, as computed this call
};

// An item is sent again only when its group's value changes, so whatever a rule reads must show in
// that value or in the value of another group that lists the item too.
struct MenuGroup {
    int (*value)();
    std::span<const MenuItemRule> items;
};

int script_value() {
    return script_running() ? 1 : 0;
}
int timer_value() {
    return phone_timer.running ? 1 : 0;
}
int clipboard_value() {
    return g_links.sink && g_links.sink->clipboard_has_text && g_links.sink->clipboard_has_text()
               ? 1
               : 0;
}
int line_value() {
    return (settings.valid_cd ? 1 : 0) | (carrier_present ? 2 : 0) | (carrier_unknown ? 4 : 0);
}
int macros_value() {
    return settings.macros_locked ? 1 : 0;
}
int capture_value() {
    return capture_used() != 0 ? 1 : 0;
}
int log_value() {
    return settings.log_open;
}
int plugins_value() {
    return g_links.plugin_count ? g_links.plugin_count() : 0;
}

bool when_set(int v) {
    return v != 0;
}
bool when_clear(int v) {
    return v == 0;
}
bool xdial_allowed(int) {
    return !script_running() && !online();
}
bool offline(int) {
    return !online();
}
// A line that cannot report its carrier may carry one: its transfers and hang-up stay usable.
bool line_usable(int) {
    return !settings.valid_cd || carrier_present == 1 || carrier_unknown;
}
// Together with log_not_closed: at 0 only Open is enabled, at 2 only Close, at 1 both.
bool log_not_open(int v) {
    return v != 2;
}
bool log_not_closed(int v) {
    return v != 0;
}

// XDial depends on the script and on the line, so it is listed here and in kLineItems; a change of
// either then sends it again.
const MenuItemRule kScriptItems[] = {
    {kCmdStartScript, when_clear}, {kCmdXDial, xdial_allowed}, {kCmdStopScript, when_set}};
const MenuItemRule kTimerItems[] = {{kCmdGoTimer, when_clear}, {kCmdStopTimer, when_set}};
const MenuItemRule kClipboardItems[] = {{kCmdClipSend, when_set},
                                        {kCmdClipSendNoCr, when_set},
                                        {kCmdClipSendQuoted, when_set},
                                        {kCmdClipEdit, when_set},
                                        {kCmdClipPrint, when_set}};
const MenuItemRule kLineItems[] = {{kCmdDial, offline},          {kCmdRedial, offline},
                                   {kCmdXDial, xdial_allowed},   {kCmdHangup, line_usable},
                                   {kCmdSendBreak, line_usable}, {kCmdUpload, line_usable},
                                   {kCmdDownload, line_usable},  {kCmdAsciiSend, line_usable}};
const MenuItemRule kMacroItems[] = {{kCmdLockMacros, when_clear}, {kCmdUnlockMacros, when_set}};
const MenuItemRule kCaptureItems[] = {
    {kCmdCaptureClear, when_set}, {kCmdCapturePrint, when_set}, {kCmdBrowse, when_set}};
const MenuItemRule kLogItems[] = {{kCmdLogOpen, log_not_open}, {kCmdLogClose, log_not_closed}};
const MenuItemRule kPluginItems[] = {{kCmdPlugs, when_set}};

// A group's position is also its index in MenuStates. The count follows from the table, so a new
// group needs only a row.
const MenuGroup kMenuGroups[] = {
    {script_value, kScriptItems}, {timer_value, kTimerItems},    {clipboard_value, kClipboardItems},
    {line_value, kLineItems},     {macros_value, kMacroItems},   {capture_value, kCaptureItems},
    {log_value, kLogItems},       {plugins_value, kPluginItems},
};
constexpr int kMenuGroupCount = static_cast<int>(std::size(kMenuGroups));

// Remembered per group; kNotSet so that the first call sets every item.
struct MenuStates {
    int value[kMenuGroupCount];
    constexpr MenuStates() : value() {
        for (int& v : value) v = kNotSet;
    }
};

// ---- Display part of the apply step ---------------------------------------------------------

struct DisplayState {
    // The other members start as kNotSet and are applied on the first call in any case.
    int hexdump = 0;  // so that start-up with the dump on resets it once
    int emulation = kNotSet;
    int toolbar = kNotSet;
    int statusline = kNotSet;
};
// What the last menu update and apply step set, so the next ones change only what differs.
struct Remembered {
    MenuStates menu_state;
    DisplayState display;
};
Remembered g_remembered{};

void forget_menu_states() {
    g_remembered.menu_state = MenuStates{};
}

int registered_index(int id) {
    for (int i = 0; i < g_links.registered_count; i++)
        if (g_links.registered[i].id == id) return i;
    return -1;
}

CommandHandler find_handler(int id) {
    if (const int i = registered_index(id); i >= 0) return g_links.registered[i].handler;
    const CommandRow* row = command_builtin(id);
    return row ? row->handler : nullptr;
}

}  // namespace

// ---- Shared with the command table ------------------------------------------------------------

bool script_running() {
    if (!g_links.script) return script_is_running();
    return g_links.script->running && g_links.script->running();
}

void dispatch_script_start(const char* name) {
    if (!g_links.script)
        start_script(name);
    else if (g_links.script->start)
        g_links.script->start(name);
}

void dispatch_script_event(int id) {
    if (!g_links.script)
        run_script(id);
    else if (g_links.script->event)
        g_links.script->event(id);
}

void dispatch_script_stop() {
    if (!g_links.script)
        script_stop();
    else if (g_links.script->stop)
        g_links.script->stop();
}

void dispatch_call_log_step(int carrier) {
    if (g_links.call_log_step) g_links.call_log_step(carrier);
}

// ---- Keys and events --------------------------------------------------------------------------

// Keys under a mode that forms its key bytes itself: characters as UTF-8, Alt as an ESC
// before the key, Ctrl+Space NUL; virtual keys with any modifiers through the mode's function.
// Ctrl+Shift keys with a character stay the program's (the accelerators moved there before the
// key comes here), as do Ctrl+Shift+PgUp/PgDn for the transfers and Ctrl+Shift with a digit for
// the Alt macros, whose Alt is Meta here; other Ctrl+Shift keys go with their modifier.
static int route_host_key(const KeyMessage& key, int flags) {
    const int ch = key.character == CR ? 0 : key.character;
    if (key.ctrl && key.shift) {
        if (key.virtual_key == kVkPageUp || key.virtual_key == kVkPageDown) {
            do_command(key.virtual_key == kVkPageUp ? kCmdUpload : kCmdDownload);
            return 1;
        }
        if (is_digit(ch)) {
            route_event(kEventMacro, 10 + digit_index(ch));
            return 1;
        }
        if (key.virtual_key == kVkNone) return 0;
    }
    if (key.virtual_key != kVkNone) {
        char out[16];
        const int n = emu_mode(settings.emulation).keys.function(key.virtual_key, flags, out);
        if (n <= 0) return 0;
        send_keys(reinterpret_cast<const uint8_t*>(out), n);
        return 1;
    }
    if (!ch) return 0;
    // A keypad key in the host's application keypad mode sends its SS3 form.
    if (const char* pad = emu_application_keypad() && !key.ctrl && !key.alt
                              ? emu_key(emu_mode(settings.emulation).keys.keypad, key.scan_code)
                              : nullptr) {
        send_keys(reinterpret_cast<const uint8_t*>(pad), static_cast<int>(std::strlen(pad)));
        return 1;
    }
    if (key.ctrl && is_digit(ch)) {
        route_event(kEventMacro, digit_index(ch));
        return 1;
    }
    int c = ch;
    if (key.ctrl) {
        if (c == ' ' || c == '@' || c == '2')
            c = NUL;
        else if (c == '?')
            c = DEL;
        else if ((c >= '@' && c <= '_') || (c >= 'a' && c <= 'z'))
            c &= 0x1F;
    }
    if (key.alt) {
        const uint8_t esc = ESC;
        send_keys(&esc, 1);
    }
    if (c < 0x80) {
        route_event(kEventChar, c);
    } else {
        std::string utf8;
        utf8_append(utf8, static_cast<char32_t>(c));
        send_keys(reinterpret_cast<const uint8_t*>(utf8.data()), static_cast<int>(utf8.size()));
    }
    return 1;
}

int route_key(const KeyMessage& key) {
    if (key.release) return 0;
    // Enter is handled as a virtual key, never as the character CR.
    const int ch = key.character == CR ? 0 : key.character;
    int flags = 0;
    if (key.shift) flags |= kKeyFlagShift;
    if (key.ctrl) flags |= kKeyFlagCtrl;
    if (key.alt) flags |= kKeyFlagAlt;
    if (emu_host_keys()) return route_host_key(key, flags);

    if (ch && !key.ctrl && !key.alt) {
        route_event(kEventChar, ch);
        return 1;
    }
    if (key.virtual_key != kVkNone && !key.shift && !key.ctrl && !key.alt) {
        route_event(kEventVirtualKey, key.virtual_key, flags);
        return 1;
    }
    if (key.ctrl && !key.alt) {
        if (key.shift)
            route_event(kEventKeypad, key.scan_code);
        else if (is_digit(ch))
            route_event(kEventMacro, digit_index(ch));
        else if (ch)
            route_event(kEventChar, ch & 0x1F);
        else
            route_event(kEventVirtualKey, key.virtual_key, flags);
        return 1;
    }
    if (key.alt && !key.shift && !key.ctrl && is_digit(ch)) {
        route_event(kEventMacro, 10 + digit_index(ch));
        return 1;
    }
    return 0;
}

int route_event(int code, int value, int flags) {
    switch (code) {
        case kEventPoll: {
            if (transfer_active) return 0;
            // The chunks of one event reach the log in one write.
            capture_log_hold();
            ReceiveFound r = g_links.receive_poll ? ReceiveFound{g_links.receive_poll(), 0, false}
                                                  : receive_poll_event();
            if (r.speed_changed) update_status();
            // A ZModem start or a plug-in's trigger runs its transfer before the chunk that
            // holds it is shown; the chunk then goes on filling with what follows on the line.
            while (r.start_command || r.trigger) {
                capture_log_flush();  // the log is complete before the transfer
                bool more;
                if (r.start_command) {
                    do_command(r.start_command);
                    more = receive_hide_start();
                } else {
                    pip_check_triggers(line_buffer, line_length);
                    more = receive_trigger_done();
                }
                if (!more) break;
                r = receive_poll_event();
                if (r.speed_changed) update_status();
                if (r.status < 0) r.status = 0;  // nothing followed: the chunk is still shown
            }
            if (r.status >= 0) do_command(kCmdShowChunk);
            capture_log_release();
            if (r.status > 0) do_command(r.status);
            return 0;
        }
        case kEventChar: {
            const uint8_t b = static_cast<uint8_t>(value);
            send_keys(&b, 1);
            return 0;
        }
        case kEventMacro:
            macro_key(value);
            return 0;
        case kEventVirtualKey:
            virtual_key_event(value, flags);
            return 0;
        case kEventKeypad:
            keypad_key(value);
            return 0;
        case kEventTick:
            return do_command(kCmdTick);
        case kEventWaitTimeout:
            return do_command(kCmdScriptTimeout);
        case kCmdHelpContents:
        case kCmdHelpGeneral:
        case kCmdHelpUsing:
        case kCmdHelpKeys:
            // The window system knows whether help is available; without it nothing happens.
            if (g_links.sink && g_links.sink->help)
                g_links.sink->help(code, code == kCmdHelpKeys ? 10600 : 0);
            return 0;
        default:
            break;
    }
    const int r = do_command(code, value);
    if (r && g_links.sink && g_links.sink->quit) g_links.sink->quit();
    return r;
}

int do_command(int id, int key, const char* data) {
    // These three ids pass during a transfer; the rest get the beep and a 0, which the caller
    // cannot tell from success. The test comes first, so no handler behind it is reached.
    if (transfer_active && id != kCmdTick && id != kCmdExit && id != kCmdBrowse) {
        beep_busy(1);
        return 0;
    }
    char id_text[16];
    if (id > kCmdQuickSeparator) {
        // The text lies on this stack frame, so a handler that needs it after returning must copy
        // it. It replaces any data the caller gave.
        std::snprintf(id_text, sizeof id_text, "%d", id);
        data = id_text;
        // The lookup sees only the shared id, so a registration for a single id above it would not
        // be reached; register kCmdQuickSeparator and read the text.
        id = kCmdQuickSeparator;
    }
    const CommandHandler handler = find_handler(id);
    if (!handler) return 0;
    const int r = handler(id, key, data);
    // Only an accepted Exit ends the message loop.
    return id == kCmdExit && r ? 1 : 0;
}

// ---- Settings apply and menus -----------------------------------------------------------------

void apply_display_settings() {
    capture_resize();

    const int hexdump = settings.show_hexdump ? 1 : 0;
    if (hexdump != g_remembered.display.hexdump) {
        g_remembered.display.hexdump = hexdump;
        hexdump_puts(nullptr, -2);
        term_puts("\r\n\n", 3);
    }

    bool changed = false;
    if (settings.emulation != g_remembered.display.emulation) {
        g_remembered.display.emulation = settings.emulation;
        emu_reset();
        changed = true;  // the grid may follow the window now, or no longer
    }

    if (!g_links.sink) return;
    const int toolbar = settings.show_toolbar ? 1 : 0;
    if (toolbar != g_remembered.display.toolbar) {
        g_remembered.display.toolbar = toolbar;
        if (g_links.sink->set_toolbar_visible) g_links.sink->set_toolbar_visible(toolbar != 0);
        changed = true;
    }
    const int statusline = settings.show_statusline ? 1 : 0;
    if (statusline != g_remembered.display.statusline) {
        g_remembered.display.statusline = statusline;
        if (g_links.sink->set_statusline_visible)
            g_links.sink->set_statusline_visible(statusline != 0);
        changed = true;
    }
    if (changed && g_links.sink->relayout_frame) g_links.sink->relayout_frame();
}

void apply_settings() {
    port_apply();
    screen_set_font();
    // Has to follow screen_set_font, as it hands the size the screen then holds back to the
    // settings.
    settings_take_font(screen.font_width, screen.font_height);
    apply_display_settings();
    update_status();
    update_menus();
    // A caller that wants the settings to count as saved must clear the flag after this call.
    settings_dirty = 1;
}

void update_menus() {
    for (int g = 0; g < kMenuGroupCount; g++) {
        const MenuGroup& group = kMenuGroups[g];
        const int v = group.value();
        if (v == g_remembered.menu_state.value[g]) continue;
        g_remembered.menu_state.value[g] = v;
        for (const MenuItemRule& item : group.items) enable_command(item.id, item.enabled(v));
    }
}

void enable_command(int id, bool on) {
    if (g_links.sink && g_links.sink->enable_command) g_links.sink->enable_command(id, on);
}

bool confirm_stop_script() {
    if (!script_running()) return true;
    if (!ask_yes_no(load_string(kStrCancelScript))) return false;
    dispatch_script_stop();
    return true;
}

// ---- Installation -----------------------------------------------------------------------------

void shell_install_sink(const ShellSink* sink) {
    g_links.sink = sink;
    forget_menu_states();
    g_remembered.display.toolbar = kNotSet;
    g_remembered.display.statusline = kNotSet;
}

void dispatch_set_script_hooks(const ScriptHooks* hooks) {
    g_links.script = hooks;
}

void dispatch_set_receive_poll(int (*poll)()) {
    g_links.receive_poll = poll;
}

void dispatch_set_call_log_step(void (*step)(int carrier)) {
    g_links.call_log_step = step;
}

void dispatch_set_plugin_count(int (*count)()) {
    g_links.plugin_count = count;
}

bool dispatch_register(int id, CommandHandler handler) {
    const int i = registered_index(id);
    if (!handler) {
        if (i >= 0) g_links.registered[i] = g_links.registered[--g_links.registered_count];
        return true;
    }
    if (i >= 0) {
        g_links.registered[i].handler = handler;
        return true;
    }
    if (g_links.registered_count == kMaxRegistered) return false;
    g_links.registered[g_links.registered_count++] = {id, handler};
    return true;
}

namespace {
// The entries are matched by position, so their order must follow the members of ShellCalls.
const ShellCalls kShellCalls = {
    do_command, update_status, timer_mark_start, timer_set_running,
    timer_stop, timer_reset,   set_timer_text,
};
}  // namespace

void dispatch_install() {
    shell_calls_install(&kShellCalls);
}

void dispatch_reset() {
    g_links = DispatchLinks{};
    g_remembered = Remembered{};
    dispatch_install();
}
