// Test pieces in a forked child: the answer comes back through a pipe; an alarm ends a child
// that blocks.
#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

std::string run_in_child(const std::function<std::string()>& body, int alarm_seconds) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no fork";
    }
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(alarm_seconds));
        const std::string answer = body();
        if (write(fds[1], answer.data(), answer.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return got;
}
