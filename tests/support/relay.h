// A serial line for tests: the program opens a pseudo-terminal's path, a peer program sits on
// another one (or on pipes); a thread copies both ways, optionally paced at a bit rate and noisy.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty.h"

// Per-byte probabilities of damage in one direction; the same seed gives the same damage.
struct LineNoise {
    double flip = 0;    // one random bit of the byte inverted
    double drop = 0;    // the byte lost
    double insert = 0;  // a random byte added before it
    // When set, the first byte of the first run of these bytes on the lane has its low bit
    // inverted: one damaged byte at a place the test chooses.
    std::string mark;
};

struct RelayOptions {
    int bit_rate = 0;  // 0: as fast as the pseudo-terminals go; else 10 bits per byte
    LineNoise to_peer;
    LineNoise to_program;
    uint32_t seed = 1;
    // The peer's end is a pair of pipes instead of a terminal. A peer that flushes its
    // terminal as it exits can drop its last reply on a terminal; on pipes nothing is lost.
    bool peer_on_pipes = false;
    // When set, every delivery is appended to this file: the monotonic clock in milliseconds, the
    // direction (">" to the peer, "<" to the program) and the bytes as printed.
    std::string trace;
    // The program's transmit side behaves like a UART driver: the relay takes what the program
    // writes at once, holds at most 4 KiB for the line and stops the program's writes
    // (tcflow TCOOFF) while more is queued; the program's tcflush(TCOFLUSH) drops what is
    // queued but the 16 bytes a UART's FIFO has taken already. Bytes the relay has not read by
    // the flush are not dropped (the kernel keeps what reached the pseudo-terminal's line
    // discipline) and arrive after the FIFO's: a program that needs the exact model waits until
    // `taken` counts all it wrote before it flushes.
    bool uart = false;
};

struct RelayCounts {
    long to_peer = 0;  // bytes delivered
    long to_program = 0;
    long taken = 0;    // bytes read from the program, before damage
    long damaged = 0;  // flips, drops and inserts, both ways
    // The UART-like transmit side: the program's output flushes seen, and the bytes they
    // dropped from the queue.
    long output_flushes = 0;
    long flushed = 0;
};

class Relay {
   public:
    Relay() = default;
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    ~Relay() { stop(); }

    bool start(const RelayOptions& options = {});
    void stop();

    // The device path the program opens.
    const std::string& program_path() const { return program_.slave_path; }
    // Starts the peer program on its end of the line, in the directory cwd, with its standard
    // error appended to log. The process id, or -1.
    pid_t spawn_peer(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& log);
    RelayCounts counts() const;

   private:
    void run();

    Pty program_;
    Pty peer_;
    int to_peer_pipe_[2] = {-1, -1};    // the peer reads [0]
    int from_peer_pipe_[2] = {-1, -1};  // the peer writes [1]
    RelayOptions options_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> to_peer_{0};
    std::atomic<long> to_program_{0};
    std::atomic<long> taken_{0};
    std::atomic<long> damaged_{0};
    std::atomic<long> flushes_{0};
    std::atomic<long> dropped_{0};
};

// Starts a program with its standard input and output on the terminal at path, in the
// directory cwd, with its standard error appended to log. The process id, or -1.
pid_t spawn_on_terminal(const std::vector<std::string>& argv, const std::string& path,
                        const std::string& cwd, const std::string& log);

// Waits up to timeout_ms for the process to end: its exit status (128 + signal when killed by
// one), or -1 when it did not end in time, in which case it is killed and reaped.
int wait_for_exit(pid_t pid, int timeout_ms);
