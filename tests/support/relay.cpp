// The test line: a poll loop that copies each way like a wire (no waiting for a reader that has
// gone), paces the bytes at the given bit rate and damages them by a seeded random draw.
#include "tests/support/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One direction of the line: bytes read but not yet delivered, and the pacing budget.
struct Lane {
    int from = -1;
    int to = -1;
    const LineNoise* noise = nullptr;
    std::string pending;
    double credit = 0;                // bytes the pacing allows now
    Clock::time_point stuck_since{};  // first write without progress, while it lasts
    std::string held;                 // bytes that may begin the mark, not yet let through
    bool marked = false;              // the mark was damaged already
};

// Lets c through, holding it back while the bytes held may still begin the mark, and damages
// the mark's first byte once the whole mark has come.
void pass(Lane& lane, char c, std::atomic<long>& damaged) {
    const std::string& mark = lane.noise->mark;
    if (mark.empty() || lane.marked) {
        lane.pending.push_back(c);
        return;
    }
    lane.held.push_back(c);
    while (!lane.held.empty() && mark.compare(0, lane.held.size(), lane.held) != 0) {
        lane.pending.push_back(lane.held[0]);
        lane.held.erase(0, 1);
    }
    if (lane.held.size() == mark.size()) {
        lane.held[0] = static_cast<char>(lane.held[0] ^ 1);
        damaged++;
        lane.pending += lane.held;
        lane.held.clear();
        lane.marked = true;
    }
}

constexpr size_t kLaneSize = 4096;
constexpr size_t kUartFifo = 16;  // what a UART has taken from its driver and still sends

// What a UART-like lane saw of the program's output flushes in one read.
struct UartCounts {
    long flushes = 0;
    long dropped = 0;
    long taken = 0;
};

// Damages and appends n read bytes to the lane.
void take(Lane& lane, const char* buf, size_t n, std::mt19937& rng,
          std::uniform_real_distribution<double>& chance, std::atomic<long>& damaged) {
    const LineNoise& noise = *lane.noise;
    for (size_t k = 0; k < n; ++k) {
        char c = buf[k];
        if (noise.insert > 0 && chance(rng) < noise.insert) {
            lane.pending.push_back(static_cast<char>(rng() & 0xFF));
            damaged++;
        }
        if (noise.drop > 0 && chance(rng) < noise.drop) {
            damaged++;
            continue;
        }
        if (noise.flip > 0 && chance(rng) < noise.flip) {
            c = static_cast<char>(c ^ (1 << (rng() % 8)));
            damaged++;
        }
        pass(lane, c, damaged);
    }
}

// The program's transmit side as a UART driver (packet mode on the master): reads all the
// program has written, and on the program's output flush drops all but the FIFO's bytes. The
// writer is stopped (slave: the program's end) the moment the queue is full, not after the
// read: a writer that keeps writing would otherwise queue far more than the driver holds.
void take_uart(Lane& lane, int slave, bool& stopped, std::mt19937& rng,
               std::uniform_real_distribution<double>& chance, UartCounts& counts,
               std::atomic<long>& damaged) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(lane.from, buf, sizeof buf);
        if (n <= 0) return;
        if (buf[0] != TIOCPKT_DATA) {
            if (buf[0] & TIOCPKT_FLUSHWRITE) {
                counts.flushes++;
                if (lane.pending.size() > kUartFifo) {
                    counts.dropped += static_cast<long>(lane.pending.size() - kUartFifo);
                    lane.pending.resize(kUartFifo);
                }
            }
            continue;
        }
        counts.taken += n - 1;
        take(lane, buf + 1, static_cast<size_t>(n - 1), rng, chance, damaged);
        if (!stopped && lane.pending.size() > kLaneSize) {
            stopped = true;
            tcflow(slave, TCOOFF);
        }
    }
}

// One delivery in the trace: printable bytes as they are, the others as \xNN.
void trace_delivery(FILE* f, double ms, int lane, const char* data, size_t n) {
    std::fprintf(f, "%10.1f %c ", ms, lane == 0 ? '>' : '<');
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x21 && c < 0x7F && c != '\\')
            std::fputc(c, f);
        else
            std::fprintf(f, "\\x%02x", c);
    }
    std::fputc('\n', f);
}

void close_pair(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = -1;
    }
}

}  // namespace

bool Relay::start(const RelayOptions& options) {
    stop();
    options_ = options;
    if (!program_.open()) return false;
    if (options.peer_on_pipes) {
        signal(SIGPIPE, SIG_IGN);  // a peer that has ended makes writes fail, not kill us
        if (pipe2(to_peer_pipe_, O_CLOEXEC) != 0 || pipe2(from_peer_pipe_, O_CLOEXEC) != 0)
            return false;
        // Small pipes hold about what a terminal holds, so a peer cannot run far ahead.
        for (int fd : {to_peer_pipe_[1], from_peer_pipe_[0]}) {
            fcntl(fd, F_SETPIPE_SZ, 4096);
            fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    } else if (!peer_.open()) {
        return false;
    }
    stopping_ = false;
    to_peer_ = to_program_ = taken_ = damaged_ = flushes_ = dropped_ = 0;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Relay::stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        thread_.join();
    }
    program_.close();
    peer_.close();
    close_pair(to_peer_pipe_);
    close_pair(from_peer_pipe_);
}

RelayCounts Relay::counts() const {
    RelayCounts c;
    c.to_peer = to_peer_;
    c.to_program = to_program_;
    c.taken = taken_;
    c.damaged = damaged_;
    c.output_flushes = flushes_;
    c.flushed = dropped_;
    return c;
}

void Relay::run() {
    std::mt19937 rng(options_.seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    Lane lanes[2];
    const int peer_in = options_.peer_on_pipes ? from_peer_pipe_[0] : peer_.master;
    const int peer_out = options_.peer_on_pipes ? to_peer_pipe_[1] : peer_.master;
    lanes[0] = {program_.master, peer_out, &options_.to_peer, {}, 0, {}, {}, false};
    lanes[1] = {peer_in, program_.master, &options_.to_program, {}, 0, {}, {}, false};
    std::atomic<long>* delivered[2] = {&to_peer_, &to_program_};
    const double bytes_per_second = options_.bit_rate > 0 ? options_.bit_rate / 10.0 : 0;
    auto last = Clock::now();
    FILE* trace = options_.trace.empty() ? nullptr : std::fopen(options_.trace.c_str(), "a");
    const bool uart = options_.uart;
    bool writer_stopped = false;
    if (uart) {
        int on = 1;
        ioctl(program_.master, TIOCPKT, &on);
    }

    while (!stopping_) {
        pollfd fds[4];
        for (int i = 0; i < 2; ++i) {
            const bool reads = kLaneSize > lanes[i].pending.size() || (uart && i == 0);
            fds[2 * i] = {lanes[i].from, static_cast<short>(reads ? POLLIN : 0), 0};
            // A paced lane is not woken by a writable end: that would spin, a byte at a time.
            const bool wants_out = !lanes[i].pending.empty() && bytes_per_second == 0;
            fds[2 * i + 1] = {lanes[i].to, static_cast<short>(wants_out ? POLLOUT : 0), 0};
        }
        // Lanes with bytes in hand wake up often to deliver them: paced ones every
        // millisecond, what the pacing allows by then in one write.
        const bool holding = !lanes[0].pending.empty() || !lanes[1].pending.empty();
        poll(fds, 4, holding ? (bytes_per_second > 0 ? 1 : 2) : 20);

        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - last).count();
        last = now;

        for (int i = 0; i < 2; ++i) {
            Lane& lane = lanes[i];
            if (uart && i == 0) {
                UartCounts seen;
                take_uart(lane, program_.slave, writer_stopped, rng, chance, seen, damaged_);
                flushes_ += seen.flushes;
                dropped_ += seen.dropped;
                taken_ += seen.taken;
            } else if (lane.pending.size() < kLaneSize) {
                // Read only what the lane can hold, so that a paced line pushes back on the
                // writer.
                char buf[kLaneSize];
                const ssize_t n = read(lane.from, buf, kLaneSize - lane.pending.size());
                if (n > 0) {
                    if (i == 0) taken_ += n;
                    take(lane, buf, static_cast<size_t>(n), rng, chance, damaged_);
                }
            }
            if (lane.pending.empty()) {
                lane.credit = 0;
                continue;
            }
            size_t allowed = lane.pending.size();
            if (bytes_per_second > 0) {
                lane.credit += elapsed * bytes_per_second;
                if (lane.credit > kLaneSize) lane.credit = kLaneSize;
                allowed = std::min(allowed, static_cast<size_t>(lane.credit));
            }
            if (allowed == 0) continue;
            const ssize_t w = write(lane.to, lane.pending.data(), allowed);
            if (w > 0) {
                if (trace)
                    trace_delivery(
                        trace,
                        std::chrono::duration<double, std::milli>(now.time_since_epoch()).count(),
                        i, lane.pending.data(), static_cast<size_t>(w));
                lane.pending.erase(0, static_cast<size_t>(w));
                if (bytes_per_second > 0) lane.credit -= static_cast<double>(w);
                *delivered[i] += w;
                lane.stuck_since = {};
                continue;
            }
            // A wire does not wait for a receiver that stopped reading (a peer that ended):
            // after a second without progress the bytes go nowhere, as on a real line.
            if (lane.stuck_since == Clock::time_point{}) lane.stuck_since = now;
            if (now - lane.stuck_since > std::chrono::seconds(1)) lane.pending.clear();
        }
        if (uart && writer_stopped != (lanes[0].pending.size() > kLaneSize)) {
            writer_stopped = !writer_stopped;
            tcflow(program_.slave, writer_stopped ? TCOOFF : TCOON);
        }
    }
    if (writer_stopped) tcflow(program_.slave, TCOON);
    if (trace) std::fclose(trace);
}

namespace {

// Runs argv with the given file actions, standard error appended to log; the pid or -1.
pid_t spawn_with(posix_spawn_file_actions_t* actions, const std::vector<std::string>& argv,
                 const std::string& log) {
    posix_spawn_file_actions_addopen(actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

pid_t spawn_on_terminal(const std::vector<std::string>& argv, const std::string& path,
                        const std::string& cwd, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    return spawn_with(&actions, argv, log);
}

pid_t Relay::spawn_peer(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& log) {
    if (!options_.peer_on_pipes) return spawn_on_terminal(argv, peer_.slave_path, cwd, log);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_adddup2(&actions, to_peer_pipe_[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_peer_pipe_[1], 1);
    return spawn_with(&actions, argv, log);
}

int wait_for_exit(pid_t pid, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
}
