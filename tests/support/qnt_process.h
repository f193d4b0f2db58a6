// The built qnt program as a child process of a test, started as a user starts it: its
// arguments, environment, working directory and user, its standard output and error in a log
// file, its exit status; killed if the test ends before it does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The qnt of the build directory (the tests' working directory) as an absolute path; "" when
// it was not built.
std::string qnt_built_path();

struct QntProcess {
    pid_t pid = -1;
    int status = 0;   // the wait status once it ended
    std::string cwd;  // where it starts ("" keeps the test's own)
    uid_t uid = 0;    // with gid: run as that user, no supplementary groups (0 keeps the test's)
    gid_t gid = 0;

    QntProcess() = default;
    QntProcess(const QntProcess&) = delete;
    QntProcess& operator=(const QntProcess&) = delete;
    ~QntProcess();

    // env: "NAME=value" sets or replaces a variable of the test's environment, "NAME" alone
    // removes it. Output and errors both go to log.
    bool start(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& log);
    // True when the program ended within the time; status then holds its wait status.
    bool wait_end(int timeout_ms);
    bool running();
    // The exit code, or 128 + the signal that ended it.
    int exit_code() const;
};

// Waits until the file holds text (true) or the process ended or timeout_ms passed (false).
bool qnt_wait_for_text(const std::string& path, const std::string& text, QntProcess* qnt,
                       int timeout_ms);
