// lrzsz as a transfer peer in tests: the watch over its process that presses Cancel once it
// has been gone a while, and the peer's own cancel with the time of its last delivered byte.
#include "tests/support/peer_watch.h"
#include "resources/dialog2.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "tests/support/relay.h"
#include "transfer/session.h"

// Keeps a transfer test from hanging on a peer process that has ended, and times how fast the
// program reacts when the peer cancels. The pump hook works on this one shared record: it reaps
// the peer, notes when it was gone and queues Cancel after the grace time. The exit code must be
// fetched before peer_watch_stop, which resets the record. The interrupt part is separate and runs
// on its own thread, following the relay's byte counts.
PeerWatch peer_watch;

namespace {

constexpr int kReadyWaitMs = 30000;
constexpr int kSampleMs = 5;

void press_cancel() {
    // Stops later pumps from queueing a second Cancel.
    peer_watch.pressed_cancel = true;
    ui_script_queue_command(kDlgFiletransfer, kDidCancel, 0);
}

}  // namespace

void peer_watch_pump() {
    PeerWatch& w = peer_watch;
    if (w.pid <= 0 || w.pressed_cancel || transfer_session.state != 1) return;
    // A missing file has size -1, so even a cancel_size of 0 waits until the file exists.
    if (!w.cancel_file.empty() && file_size_of(w.cancel_file) >= w.cancel_size) {
        press_cancel();
        return;
    }
    if (!w.reaped) {
        int status = 0;
        if (waitpid(w.pid, &status, WNOHANG) != w.pid) return;
        // A process can be waited for only once; from here on the pump just measures the time
        // since gone_at.
        w.reaped = true;
        w.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        w.gone_at = clock_monotonic_ms();
        return;
    }
    if (clock_monotonic_ms() - w.gone_at > w.grace_ms) press_cancel();
}

void peer_watch_stop() {
    // The hook goes first, so no pump works on the record while it is wound up.
    ui_script_set_pump_hook(nullptr);
    if (peer_watch.pid > 0 && !peer_watch.reaped) wait_for_exit(peer_watch.pid, 1000);
    peer_watch = PeerWatch{};
}

int peer_watch_exit(int timeout_ms) {
    if (!peer_watch.reaped) {
        peer_watch.code = wait_for_exit(peer_watch.pid, timeout_ms);
        // Keeps the code for later calls and stops the pump from waiting for the same pid again.
        peer_watch.reaped = true;
    }
    return peer_watch.code;
}

bool peer_watch_upload_through(int exit_code) {
    // 146 passes only together with the watch's own Cancel; alone it is a failure.
    return exit_code == 0 || (peer_watch.pressed_cancel && exit_code == 146);
}

long file_size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void peer_interrupt_start(PeerInterrupt* p, pid_t pid, int signal, const Relay& relay,
                          std::function<bool()> ready) {
    p->done = false;
    p->last_byte_at = clock_monotonic_ms();
    // The thread uses p and relay by reference, so both must outlive it, and p must not still hold
    // a running thread.
    p->thread = std::thread([p, pid, signal, &relay, ready = std::move(ready)] {
        const int64_t give_up = clock_monotonic_ms() + kReadyWaitMs;
        while (!p->done && !ready() && clock_monotonic_ms() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
        // Once the transfer is over the peer may have been reaped and its id reused.
        if (p->done) return;
        kill(pid, signal);
        long seen = relay.counts().to_program;
        p->last_byte_at = clock_monotonic_ms();
        while (!p->done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
            const long now = relay.counts().to_program;
            if (now != seen) {
                seen = now;
                p->last_byte_at = clock_monotonic_ms();
            }
        }
    });
}

int64_t peer_interrupt_finish(PeerInterrupt* p) {
    // Taken before the join, so the thread's last sleep is not counted: last byte at 12000, called
    // at 12800, gives 800.
    const int64_t end = clock_monotonic_ms();
    p->done = true;
    if (p->thread.joinable()) p->thread.join();
    return end - p->last_byte_at;
}
