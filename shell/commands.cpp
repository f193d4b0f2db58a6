// The command table: what each built-in command id does, as rows of ids and handlers; the
// rows of the modem, transfer and script commands call down into those subsystems. A row
// registered with dispatch_register takes precedence.
#include "shell/commands.h"

#include <cstdio>
#include <string>

#include "extensions/plugins.h"
#include "platform/program.h"
#include "platform/prompts.h"
#include "platform/worker.h"
#include "resources/control_chars.h"
#include "resources/dialog1.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "serial/dial.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "shell/chooser.h"
#include "shell/notebook.h"
#include "shell/password.h"
#include "shell/phone.h"
#include "shell/status.h"
#include "transfer/ascii.h"
#include "transfer/session.h"

namespace {

int show_received(int, int, const char*) {
    display_received();
    return 0;
}

// Runs once for each byte that send_keys passes on, so macros and mapped emulation keys go through
// the swap too. With swap_del_bs set, a typed 0x08 leaves as 0x7F and 0x7F as 0x08; the local echo
// gets the byte as sent, after the swap.
int send_typed_byte(int, int key, const char*) {
    int b = key & 0xFF;
    if (settings.swap_del_bs) {
        if (b == BS)
            b = DEL;
        else if (b == DEL)
            b = BS;
    }
    serial_putc(b);
    local_echo(static_cast<uint8_t>(b));
    return 0;
}

// The line lost or back, told once each; the status line shows the state meanwhile.
void tell_line_news() {
    const int news = serial_line_news();
    if (news == kLineNewsNone) return;
    info_line((news == kLineNewsLost ? port_lost_text() : port_back_text()).c_str());
    update_status();
}

// The dispatcher lets this command through during a transfer, so steps that must not run then test
// transfer_active themselves. The carrier is refreshed before the call log step and the script
// step, which therefore work with this tick's state.
int tick(int, int, const char*) {
    local_clock_refresh();
    update_status();
    update_menus();
    serial_rx_count();  // refreshes carrier_present
    tell_line_news();
    // A running transfer fails on a lost line first; the line comes back after it.
    if (!transfer_active) port_retry_lost();
    // Asked a second time so that a line the retry has just brought back is told in this tick and
    // not in the next.
    tell_line_news();
    // A lost line has no carrier: the call log sees the hang-up.
    // A line that cannot tell brings no news: no connect or disconnect is made of it.
    if (!carrier_unknown) dispatch_call_log_step(carrier_present);
    // Without the transfer test the dispatcher would refuse the step and give the busy beep on
    // each tick. Going through do_command lets a registered row replace the built-in step.
    if (script_running() && !transfer_active) do_command(kCmdScriptStep);
    return 0;
}

// The result 1 means the exit was accepted: do_command hands it on for this id alone, and
// route_event then calls the window's quit. A No to either question returns 0 and the program goes
// on.
int exit_program(int, int, const char*) {
    if (settings.ask_exit && !ask_yes_no(load_string(kStrAreYouSure))) return 0;
    if (settings.valid_cd && carrier_present == 1 && !ask_yes_no(load_string(kStrCarrierQuit)))
        return 0;
    // Stopping the worker and saving wait until both questions are passed, so a refused exit has
    // changed nothing.
    worker_request(kWorkerStop, 0, 0);
    options_save_at_exit();
    return 1;
}

// Serves the whole id range from kCmdLogOpen to kCmdLogToggle without looking at the id. Open and
// close differ only in when update_menus enables them: open unless log_open is 2, close unless it
// is 0.
int toggle_log(int, int, const char*) {
    log_toggle();
    update_status();
    settings_dirty = 1;
    return 0;
}

// The part after the last ":", "\" or "/": the log always lies in log_dir.
const char* last_component(const char* path) {
    // The result points into path and lives no longer than it. "C:\logs/a.txt" gives "a.txt"; a
    // path ending in a separator gives "", which name_log ignores.
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == ':' || *p == '\\' || *p == '/') name = p + 1;
    return name;
}

int name_log(int, int, const char*) {
    const char* chosen = select_file(load_string(kStrNameCapture), settings.log_dir);
    if (!chosen || !*chosen) return 0;
    const char* name = last_component(chosen);
    if (*name) set_log_name(name);
    return 0;
}

int clear_capture(int id, int, const char*) {
    // Only the first id of the row's range asks, and only when the option wants it;
    // kCmdCaptureClearNow clears at once.
    if (id == kCmdCaptureClear && settings.ask_clear_capture &&
        !ask_yes_no(load_string(kStrAreYouSure)))
        return 0;
    capture_clear();
    info_line(load_string(kStrCaptureCleared));
    update_status();
    return 0;
}

int default_log_name(int, int, const char*) {
    set_log_name(settings.log_name);
    return 0;
}

int load_capture(int, int, const char*) {
    capture_load(nullptr);
    worker_request(kRequestRepaint, 0, 0);
    return 0;
}

int print_capture(int, int, const char*) {
    capture_save("PRN");
    return 0;
}

int edit_capture(int, int, const char*) {
    capture_edit();
    return 0;
}

int save_options_command(int, int, const char*) {
    // The dirty mark is cleared only after a successful save, so a failed one leaves the changes
    // marked as unsaved.
    if (save_options(nullptr) != 0)
        info_line(load_string(kStrCantSavePrefs));
    else
        settings_dirty = 0;
    return 0;
}

int load_options_command(int, int, const char* data) {
    if (load_options(data, static_cast<long long>(capture_used())) == 0) {
        apply_settings();
        // A line that already carries a connection is not disturbed.
        if (settings.init_on_load && settings.modem_init[0] &&
            (!settings.valid_cd || !carrier_present)) {
            // Sent after apply_settings, so port_apply has already run for the loaded options.
            // With valid_cd off the carrier is not consulted and the string goes out regardless.
            modem_send(settings.modem_init);
            modem_send("\r");
        }
        settings_dirty = 1;
    }
    return 0;
}

int reset_options(int, int, const char*) {
    settings = default_settings;
    // The name of the options file is dropped with its settings, so the defaults do not stay tied
    // to the file loaded before.
    options_file[0] = '\0';
    apply_settings();
    settings_dirty = 1;
    return 0;
}

int open_device(int, int, const char*) {
    chooser_open_device();
    return 0;
}

int report_serial(int, int, const char*) {
    port_report();
    return 0;
}

int not_implemented(int, int, const char*) {
    ask_buttons("I'm deeply sorry, but it's not yet implemented", "OK", nullptr, nullptr);
    return 0;
}

// Two rows lead here. Whatever is neither reset nor stop starts the timer, so an id added between
// kCmdStopTimer and kCmdGoTimer would start it too.
int timer_command(int id, int, const char*) {
    if (id == kCmdResetTimer)
        timer_reset();
    else if (id == kCmdStopTimer)
        timer_stop();
    else
        timer_go();
    return 0;
}

// confirm_stop_script is true when no script runs, or when the user agreed and the running one was
// stopped; a No keeps the old script and drops the new start.
int start_script_command(int, int, const char* data) {
    if (confirm_stop_script()) dispatch_script_start(data);
    return 0;
}

// Takes found, timeout and step alike and passes the id on, which tells the interpreter what
// happened. An event that arrives after the script has ended is dropped.
int script_event(int id, int, const char*) {
    if (script_running()) dispatch_script_event(id);
    return 0;
}

int stop_script_command(int, int, const char*) {
    if (!script_running()) return 0;
    dispatch_script_stop();
    info_line(load_string(kStrScriptStopped));
    return 0;
}

int download(int, int, const char* data) {
    transfer_download(data);
    return 0;
}

int upload(int, int, const char* data) {
    transfer_upload(data);
    return 0;
}

int autostart(int id, int, const char*) {
    transfer_autostart(id);
    return 0;
}

// A null or empty number opens the prompt, unlike xdial, where only null does and an empty string
// ends without dialing.
int dial(int, int, const char* data) {
    if (data && *data)
        modem_dial(kDialNumber, data);
    else
        modem_dial(kDialPrompt);
    return 0;
}

int xdial(int, int, const char* data) {
    start_xdial(data);
    return 0;
}

int redial(int, int, const char*) {
    modem_dial(kDialRedial);
    return 0;
}

int hangup(int, int, const char*) {
    modem_hangup();
    return 0;
}

int send_break(int, int, const char*) {
    serial_break();
    return 0;
}

int ascii_send_command(int, int, const char* file) {
    ascii_send(file);  // no file: asked in the file dialog
    return 0;
}

int plugs(int, int, const char*) {
    pip_dialog();
    return 0;
}

int edit_file(int, int, const char*) {
    start_program_in_terminal(settings.editor, "", load_string(kStrEditorTitle), false);
    return 0;
}

int set_timer(int, int, const char*) {
    // The entry starts with the elapsed time the timer shows, so it can be corrected in place.
    char text[160];
    // Copied because the dialog edits the buffer in place; snprintf cuts a longer text to 159
    // characters. The timer changes only if the dialog is accepted.
    std::snprintf(text, sizeof text, "%s", timer_elapsed_text());
    if (ask_text(load_string(kStrAskTimer), text, false)) set_timer_text(text);
    return 0;
}

// Locking needs no password, unlocking does. While locked, macro_key shows this same message
// instead of sending the macro, but keys it finds in the emulation's map still go out.
int lock_macros(int, int, const char*) {
    settings.macros_locked = 1;
    info_line(load_string(kStrKeysLocked));
    return 0;
}

int unlock_macros(int, int, const char*) {
    if (ask_password()) {
        info_line(load_string(kStrKeysUnlocked));
        settings.macros_locked = 0;
    }
    return 0;
}

int call_next(int, int, const char*) {
    // Twice the directory's size leaves room for the slash and the name: a directory of 20
    // characters needs 20 + 1 + 7 and the terminator, 29 bytes.
    char name[2 * sizeof settings.script_dir];
    std::snprintf(name, sizeof name, "%s/%s", settings.script_dir, "QUEDIAL");
    do_command(kCmdStartScript, 0, name);
    return 0;
}

int browse(int, int, const char*) {
    // A worker that answers the query is brought forward; a new one is started only when none
    // answers.
    if (worker_request(kWorkerQuery, 0, 0))
        worker_request(kRequestActivate, 0, 0);
    else
        worker_request(kWorkerStart, 0, 0);
    return 0;
}

int open_shell(int, int, const char*) {
    start_program_in_terminal(settings.shell, "", load_string(kStrShellTitle), false);
    return 0;
}

int mark_text(int, int, const char*) {
    ask_buttons("Don't call this function. Just mark with the mouse (left or right button)", "OK",
                nullptr, nullptr);
    return 0;
}

// Ranges are inclusive and the first matching row wins, so overlapping rows would depend on their
// order. Handlers shared by several ids tell them apart by the id they receive.
const CommandRow kCommands[] = {
    {kCmdShowChunk, kCmdShowChunk, show_received},
    {kCmdSendByte, kCmdSendByte, send_typed_byte},
    {kCmdTick, kCmdTick, tick},
    {kCmdExit, kCmdExit, exit_program},
    {kCmdLogOpen, kCmdLogToggle, toggle_log},
    {kCmdLogName, kCmdLogName, name_log},
    {kCmdCaptureClear, kCmdCaptureClearNow, clear_capture},
    {kCmdLogDefaultName, kCmdLogDefaultName, default_log_name},
    {kCmdCaptureLoad, kCmdCaptureLoad, load_capture},
    {kCmdCapturePrint, kCmdCapturePrint, print_capture},
    {kCmdCaptureEdit, kCmdCaptureEdit, edit_capture},
    {kCmdSaveOptions, kCmdSaveOptions, save_options_command},
    {kCmdLoadOptions, kCmdLoadOptions, load_options_command},
    {kCmdResetOptions, kCmdResetOptions, reset_options},
    {kCmdSerialReport, kCmdSerialReport, report_serial},
    {kCmdOpenDevice, kCmdOpenDevice, open_device},
    {kCmdNotImplemented1, kCmdNotImplemented2, not_implemented},
    {kCmdResetTimer, kCmdResetTimer, timer_command},
    {kCmdStopTimer, kCmdGoTimer, timer_command},
    {kCmdStartScript, kCmdStartScript, start_script_command},
    {kCmdScriptFound, kCmdScriptTimeout, script_event},
    {kCmdStopScript, kCmdStopScript, stop_script_command},
    {kCmdScriptStep, kCmdScriptStep, script_event},
    {kCmdSendBreak, kCmdSendBreak, send_break},
    {kCmdEditFile, kCmdEditFile, edit_file},
    {kCmdAsciiSend, kCmdAsciiSend, ascii_send_command},
    {kCmdDownload, kCmdDownload, download},
    {kCmdAutoDownload, kCmdAutoDownload, autostart},
    {kCmdUpload, kCmdUpload, upload},
    {kCmdAutoUpload, kCmdAutoUpload, autostart},
    {kCmdSetTimer, kCmdSetTimer, set_timer},
    {kCmdLockMacros, kCmdLockMacros, lock_macros},
    {kCmdUnlockMacros, kCmdUnlockMacros, unlock_macros},
    {kCmdCallNext, kCmdCallNext, call_next},
    {kCmdBrowse, kCmdBrowse, browse},
    {kCmdShell, kCmdShell, open_shell},
    {kCmdJumpSerial, kCmdSettings, notebook_command},
    {kCmdPlugs, kCmdPlugs, plugs},
    {kCmdClipMark, kCmdClipMark, mark_text},
    {kCmdPhonebook, kCmdPhonebook, phonebook_command},
    {kCmdDial, kCmdDial, dial},
    {kCmdXDial, kCmdXDial, xdial},
    {kCmdRedial, kCmdRedial, redial},
    {kCmdHangup, kCmdHangup, hangup},
};

}  // namespace

// A number that is passed in is appended to what the line buffer already holds: "Smith" and "123"
// become "Smith|TEL=123". When the number is asked for, the buffer is emptied first, even if the
// prompt then yields nothing.
void start_xdial(const char* number) {
    if (!number) {
        number = modem_dial(kDialPromptOnly);
        receive_set_line("");
    }
    // Checked before anything is appended, so an empty number or a script the user keeps running
    // adds nothing to the buffer. Stopping the old script here also spares a second question from
    // the start command below.
    if (!number[0] || !confirm_stop_script()) return;
    receive_append_line("|TEL=");
    receive_append_line(number);
    const std::string script = std::string(settings.script_dir) + "/XDIAL";
    do_command(kCmdStartScript, 0, script.c_str());
}

const CommandRow* command_builtin(int id) {
    // Registered rows are searched before this is called. For an id in no row the result is
    // nullptr, and do_command then does nothing and returns 0.
    for (const CommandRow& row : kCommands)
        if (id >= row.first_id && id <= row.last_id) return &row;
    return nullptr;
}
