// Child processes for tests: the modem simulator and black-box peers, started with a pipe on
// their standard output and always reaped, also when a test fails half-way.
#include "tests/support/modemsim_proc.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// Runs another program as a child with its standard output on a pipe, so that a test can read its
// first line and end it afterwards. start() keeps the process id and the read end in the object,
// first_line() reads from that end, and stop() ends the process and closes the pipe.
// modemsim_start() chains the path search, the start and the first read.
std::string modemsim_path() {
    if (access("./modemsim", X_OK) == 0) return "./modemsim";
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        dir = dir.substr(0, dir.rfind('/'));
        for (const char* rel : {"/../modemsim", "/modemsim"})
            if (access((dir + rel).c_str(), X_OK) == 0) return dir + rel;
    }
    return "modemsim";
}

bool ChildProcess::start(const std::vector<std::string>& argv) {
    stop();
    int fds[2];
    // Both ends close on exec; the copy that dup2 puts on descriptor 1 does not inherit the flag,
    // so just the child's standard output survives.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // A failed exec shows up only here, after start() has returned true in the parent;
        // first_line() then meets end of file and returns "".
        _exit(127);
    }
    // While the parent held this write end, reading would never report end of file after the
    // child's exit.
    close(fds[1]);
    out = fds[0];
    return true;
}

std::string ChildProcess::first_line(int timeout_ms) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        char c;
        // Reading single bytes leaves everything after the newline in the pipe. End of file before
        // a newline discards the partial line.
        const ssize_t r = read(out, &c, 1);
        if (r <= 0) return "";
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

void ChildProcess::stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        // 100 tries 50 ms apart give the child about 5 seconds to end on SIGTERM.
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    pid = -1;
    if (out >= 0) close(out);
    out = -1;
}

std::string modemsim_start(ChildProcess* sim, const std::vector<std::string>& args) {
    std::vector<std::string> argv{modemsim_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!sim->start(argv)) return "";
    return sim->first_line();
}
