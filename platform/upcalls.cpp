// The record of calls from the lower layers up to the application shell.
#include "platform/upcalls.h"

namespace {
ShellCalls g_calls = {};
}  // namespace

// The record is copied, so the caller's own need not outlive this call. A second install replaces
// the whole set: a member left null there does not keep its earlier function.
void shell_calls_install(const ShellCalls* calls) {
    g_calls = calls ? *calls : ShellCalls{};
}

// A result of 0 may also be the handler's own, so it doesn't prove that none is installed.
int shell_do_command(int id, int key, const char* data) {
    return g_calls.do_command ? g_calls.do_command(id, key, data) : 0;
}

void shell_update_status() {
    if (g_calls.update_status) g_calls.update_status();
}

void shell_timer_mark_start() {
    if (g_calls.timer_mark_start) g_calls.timer_mark_start();
}

void shell_timer_set_running() {
    if (g_calls.timer_set_running) g_calls.timer_set_running();
}

void shell_timer_stop() {
    if (g_calls.timer_stop) g_calls.timer_stop();
}

void shell_timer_reset() {
    if (g_calls.timer_reset) g_calls.timer_reset();
}

// The pointer is passed on unchecked, null included.
void shell_set_timer_text(const char* text) {
    if (g_calls.set_timer_text) g_calls.set_timer_text(text);
}
