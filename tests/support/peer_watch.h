// lrzsz as a transfer peer in tests: a watch over its process that presses Cancel once it has
// been gone a while, since its last reply can be lost as it exits, and the peer's own cancel,
// timed against the program's reaction.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class Relay;

// lrzsz flushes its output when it exits, so its last reply can be lost on the way. The
// program's side then waits for a byte that never comes; once the peer has been gone for
// grace_ms, the watch (run at every pump of the transfer) presses Cancel, and the run is judged
// by the peer's exit code and the bytes.
struct PeerWatch {
    pid_t pid = -1;
    int grace_ms = 1000;
    bool reaped = false;
    int code = -1;
    long long gone_at = 0;
    bool pressed_cancel = false;
    // Also presses Cancel once this file has grown to this size (a user abort mid-transfer).
    std::string cancel_file;
    long cancel_size = 0;
};
extern PeerWatch peer_watch;

// The pump hook (ui_script_set_pump_hook) that keeps the watch.
void peer_watch_pump();
// Ends the watch: the hook removed, a peer still running given a second, then killed and
// reaped.
void peer_watch_stop();
// The peer's exit code; waits up to timeout_ms (then kills it) when it has not ended yet.
int peer_watch_exit(int timeout_ms);
// An upload is through when it ended well, or when the peer finished and only its lost last
// reply kept the program waiting until the watch pressed Cancel.
bool peer_watch_upload_through(int exit_code);

long file_size_of(const std::string& path);  // -1 when it does not exist

// The program's read time-outs are 10 s when receiving and 15 s when sending; a transfer that
// ends within this time after the peer's last byte reached it ended on what the peer said, not
// on a time-out.
constexpr int kCancelReactionMs = 5000;

// The peer cancels by itself: a thread signals it once ready() holds (or after 30 s), then
// follows the bytes the relay delivers to the program, so that a test can tell how long the
// program went on after the peer's last words had reached it.
struct PeerInterrupt {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<int64_t> last_byte_at{0};  // monotonic ms of the last delivery to the program
    ~PeerInterrupt() {
        done = true;
        if (thread.joinable()) thread.join();
    }
};
void peer_interrupt_start(PeerInterrupt* p, pid_t pid, int signal, const Relay& relay,
                          std::function<bool()> ready);
// Ends the thread: the milliseconds from the last byte that reached the program until now.
int64_t peer_interrupt_finish(PeerInterrupt* p);
