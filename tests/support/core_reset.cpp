// Resets every global record of the core for tests; records what a browse worker is sent.
#include "tests/support/core_reset.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/emu_line.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/status.h"

void core_reset(int emulation) {
    worker_reset();
    serial_reset();
    ui_script_reset();
    prompts_reset();
    dispatch_reset();
    status_reset();
    capture_reset();
    clock_pin(0);
    const char* argv[] = {"qnt", "/dev/null"};
    set_defaults(2, argv);
    settings = default_settings;
    settings.emulation = emulation;
    settings_dirty = 0;
    options_file[0] = '\0';
    screen_reset();
    output_reset();
    emu_state_reset();
    emu_line_install();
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
