// The built qnt as a test's child process: environment and argument vectors made before the
// fork, the child's user and directory set after it, and the waits on its end and its log.
#include "tests/support/qnt_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/clock.h"
#include "tests/support/tempdir.h"

// Runs the built program as a child with its own environment, user and directory, and follows it
// through its wait status and its log. start forks and leaves the pid; wait_end and running poll
// it, and whichever sees the end stores the status and sets pid to -1, so nothing signals or waits
// for that id again. exit_code means something only after that, since status starts at 0.
extern char** environ;

std::string qnt_built_path() {
    char dir[4096];
    if (access("./qnt", X_OK) != 0 || !getcwd(dir, sizeof dir)) return "";
    // Absolute, because the child may change directory before execve looks the path up.
    return std::string(dir) + "/qnt";
}

QntProcess::~QntProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

bool QntProcess::start(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& log) {
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        bool replaced = false;
        for (const auto& v : env) {
            const size_t eq = v.find('=');
            const std::string name = v.substr(0, eq);
            // The '=' must follow directly, so an entry for PATH does not drop PATH_X=1.
            if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=')
                replaced = true;
        }
        if (!replaced) envs.push_back(*e);
    }
    // A bare NAME has already dropped the inherited variable and adds nothing here.
    for (const auto& v : env)
        if (v.find('=') != std::string::npos) envs.push_back(v);
    std::vector<char*> envp, argv{const_cast<char*>(path.c_str())};
    // Pointers are taken only once envs is complete, as growing it could move the strings.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Opened before the fork, so a relative log path counts from the test's directory, not from
    // cwd.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return false;
    pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // Groups and gid go first: after setuid the child would no longer have the right to change
        // them.
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // _exit leaves the test's exit handlers and copied stdio buffers alone. A failed execve
        // thus shows as exit code 127, while start still returns true.
        _exit(127);
    }
    close(out);
    return pid > 0;
}

bool QntProcess::wait_end(int timeout_ms) {
    const int64_t deadline = clock_monotonic_ms() + timeout_ms;
    while (clock_monotonic_ms() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return true;
        }
        clock_sleep_ms(50);
    }
    // The child is left running, and its pid is kept for another wait or for the destructor.
    return false;
}

bool QntProcess::running() {
    if (pid <= 0) return false;
    if (waitpid(pid, &status, WNOHANG) != pid) return true;
    pid = -1;
    return false;
}

int QntProcess::exit_code() const {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool qnt_wait_for_text(const std::string& path, const std::string& text, QntProcess* qnt,
                       int timeout_ms) {
    const int64_t deadline = clock_monotonic_ms() + timeout_ms;
    while (clock_monotonic_ms() < deadline) {
        if (read_file(path).find(text) != std::string::npos) return true;
        // Reads once more, since the program may have written the text between the first read and
        // its end.
        if (!qnt->running()) return read_file(path).find(text) != std::string::npos;
        clock_sleep_ms(50);
    }
    return false;
}
