// Resets every global record of the core for tests; records what a browse worker is sent.
#include "tests/support/core_reset.h"

#include <mutex>

#include "extensions/tap.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/device_rfc2217.h"
#include "platform/device_telnet.h"
#include "platform/lockfile.h"
#include "platform/profile.h"
#include "platform/program.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/timers.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "resources/help.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "script/script.h"
#include "serial/dial.h"
#include "serial/emu_line.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/options.h"
#include "settings/phonebook.h"
#include "settings/profile_settings.h"
#include "settings/settings.h"
#include "shell/calllog.h"
#include "shell/chooser.h"
#include "shell/dispatch.h"
#include "shell/phone.h"
#include "shell/status.h"
#include "transfer/ascii.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"
#include "transfer/zmodem.h"

void core_reset(int emulation) {
    // The scripted service first: a test may have left its own service, or a window system
    // that has gone, and the closes below may still show something.
    ui_install(nullptr);

    // What is under way ends while the records it uses are still as it left them: the worker
    // threads, a script, a transfer or a text send, the port (before its backend and lock directory
    // are forgotten), the log file and the transfer queues.
    worker_reset();
    script_reset();
    transfer_reset();
    ascii_reset();
    proto_reset();
    xymodem_reset();
    zmodem_reset();
    serial_reset();
    capture_reset();
    tap_reset();

    // The services below every layer.
    ui_script_reset();
    prompts_reset();
    lockfile_reset();
    device_reset();
    rfc2217_reset();
    device_telnet_reset();
    profile_reset();
    timers_reset();
    program_reset();
    shutdown_reset();
    help_reset();
    clock_pin(0);
    clock_skip_sleeps(false);

    settings_reset();
    options_forget_overrides();
    profile_settings_reset();
    const char* argv[] = {"qnt", "/dev/null"};
    set_defaults(2, argv);
    settings = default_settings;
    settings.emulation = emulation;
    settings_dirty = 0;
    options_file[0] = '\0';
    phonebook_clear();

    // The screen before the emulation, which reads its cursor back from it; the emulation's
    // default callbacks before the line's side replaces them.
    screen_reset();
    output_reset();
    emu_state_reset();
    emu_xterm_state_reset();
    emu_line_install();
    receive_reset();
    dial_reset();

    // The shell last: dispatch_reset installs its record of the calls from below.
    status_reset();
    calllog_reset();
    chooser_reset();
    phone_reset();
    dispatch_reset();
}

namespace {
std::mutex g_mutex;
std::vector<WorkerMessage> g_messages;

void recording_browse(WorkerThread* slot) {
    if (worker_begin(slot)) {
        WorkerMessage m;
        bool more = true;
        while (more) {
            more = worker_get_message(slot, &m);
            std::lock_guard<std::mutex> lock(g_mutex);
            g_messages.push_back(m);
        }
    }
    worker_end(slot);
}
}  // namespace

void browse_recorder_install() {
    browse_recorder_clear();
    worker_set_procedure(0, recording_browse, 12288);
}

std::vector<WorkerMessage> browse_recorder_messages() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

void browse_recorder_clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.clear();
}
