// lrzsz as a transfer peer in tests: the watch over its process that presses Cancel once it
// has been gone a while.
#include "tests/support/peer_watch.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/clock.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "tests/support/relay.h"
#include "transfer/session.h"

PeerWatch peer_watch;

namespace {

constexpr int kStatusDialog = 20032;

void press_cancel() {
    peer_watch.pressed_cancel = true;
    ui_script_queue_command(kStatusDialog, kDidCancel, 0);
}

}  // namespace

void peer_watch_pump() {
    PeerWatch& w = peer_watch;
    if (w.pid <= 0 || w.pressed_cancel || transfer_session.state != 1) return;
    if (!w.cancel_file.empty() && file_size_of(w.cancel_file) >= w.cancel_size) {
        press_cancel();
        return;
    }
    if (!w.reaped) {
        int status = 0;
        if (waitpid(w.pid, &status, WNOHANG) != w.pid) return;
        w.reaped = true;
        w.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        w.gone_at = clock_monotonic_ms();
        return;
    }
    if (clock_monotonic_ms() - w.gone_at > w.grace_ms) press_cancel();
}

int peer_watch_exit(int timeout_ms) {
    if (!peer_watch.reaped) {
        peer_watch.code = wait_for_exit(peer_watch.pid, timeout_ms);
        peer_watch.reaped = true;
    }
    return peer_watch.code;
}

bool peer_watch_upload_through(int exit_code) {
    return exit_code == 0 || (peer_watch.pressed_cancel && exit_code == 146);
}

long file_size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}
