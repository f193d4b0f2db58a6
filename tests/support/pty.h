// Pseudo-terminal pairs for tests: a real line whose far end the test reads and writes, with
// waits that collect bytes under generous time-outs.
#pragma once

#include <cstddef>
#include <string>

// Both ends raw and non-blocking; the slave path is what the program opens as its device.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slave_path;

    Pty() = default;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { close(); }

    bool open();
    // Closes only the slave end the test holds, leaving the device to whoever opened its path.
    void close_slave();
    void close();
};

// Puts a terminal descriptor into raw mode (no echo, no line editing, 8-bit bytes).
bool pty_set_raw(int fd);
// Writes every byte, waiting for room as needed.
bool pty_write_all(int fd, const void* bytes, size_t n);
bool pty_write_all(int fd, const std::string& bytes);
// Collects bytes until n have arrived or timeout_ms passed without reaching n.
std::string pty_read(int fd, size_t n, int timeout_ms = 10000);
// Collects whatever arrives until the line has been quiet for quiet_ms.
std::string pty_drain(int fd, int quiet_ms = 200);
