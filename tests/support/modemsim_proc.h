// The modem simulator and other peers as child processes of a test: started with arguments,
// their first output line read back, stopped and reaped at the end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The built modemsim program (the working directory first, then beside the test program).
std::string modemsim_path();

struct ChildProcess {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv[0] found on PATH (or as a path) with its standard output on a pipe.
    bool start(const std::vector<std::string>& argv);
    // The first line the child writes, waiting up to timeout_ms; "" when none came.
    std::string first_line(int timeout_ms = 20000);
    // Sends SIGTERM and waits for the end (SIGKILL after a few seconds).
    void stop();
};

// Starts modemsim with args and returns the device it serves ("" on failure).
std::string modemsim_start(ChildProcess* sim, const std::vector<std::string>& args);
