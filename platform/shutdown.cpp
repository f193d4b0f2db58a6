// The program's end request as one lock-free flag, so that a signal handler may set it and
// code without any window system can test it between two waits; and the file-size signal,
// which must not end the program.
#include "platform/shutdown.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_reason{0};  // 0: no request
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

}  // namespace

void shutdown_request(int reason) {
    int none = 0;
    g_reason.compare_exchange_strong(none, reason == 0 ? kShutdownByWindowSystem : reason);
}

bool shutdown_requested() {
    return g_reason.load() != 0;
}

int shutdown_reason() {
    return g_reason.load();
}

void shutdown_reset() {
    g_reason.store(0);
}

static void on_file_size_limit(int) {}  // the write that crossed the limit returns EFBIG

void shutdown_survive_file_size_limit() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_file_size_limit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &sa, nullptr);
}
