// modemsim: a Hayes-style modem on a pseudo-terminal, or behind an RFC 2217 server on loopback
// whose carrier line follows the call, with a phone directory of programs that answer calls.
//
// Usage: modemsim [options]
//   --pty-link PATH        also make PATH a symbolic link to the pseudo-terminal
//   --rfc2217 PORT         serve the modem on 127.0.0.1:PORT (0: any free port) instead
//   --dir NUMBER=ACTION    what answers NUMBER: builtin:demo, exec:COMMAND (run by /bin/sh
//                          with its standard input and output on the call), busy, nodialtone,
//                          noanswer or nocarrier; other numbers give NO CARRIER
//   --connect-speed N      the speed in CONNECT messages (9600)
//   --suffix TEXT          what follows the speed, such as /ARQ ("/ARQ"; "" for none)
//   --dial-delay MS        from the dial command to its result (800)
//   --autoconnect NUMBER   dial NUMBER by itself once the first command line was answered
//   --gif PATH             the picture the demo host offers (else one it draws itself)
//   -v                     trace the modem's doings on standard error
// The first line on standard output is the device to open: the pseudo-terminal's path or
// rfc2217://127.0.0.1:PORT. The simulator ends with its parent process, on SIGTERM, SIGINT and
// SIGHUP. Answering programs get MODEMSIM_NUMBER and MODEMSIM_SPEED in their environment; the
// call ends (NO CARRIER) when the program ends, and the program gets SIGHUP when the call ends
// first (ATH, DTR drop, the RFC 2217 client leaving).
//
// This file owns the options, the signals and the main loop; the parts live beside it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tools/modemsim/modemsim.h"

namespace modemsim {

Config g_cfg;

void trace(const char* fmt, ...) {
    if (!g_cfg.verbose) return;
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "modemsim: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
}

int64_t now_ms() {
    return clock_monotonic_ms();
}

void set_nonblock(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

void cleanup() {
    drop_program();
    for (const auto& d : g_modem.dying) ::kill(-d.pid, SIGKILL);
    if (!g_cfg.pty_link.empty()) {
        char target[256] = {};
        const ssize_t n = ::readlink(g_cfg.pty_link.c_str(), target, sizeof target - 1);
        if (n > 0 && g_line.pty_path == target) ::unlink(g_cfg.pty_link.c_str());
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: modemsim [--pty-link PATH] [--rfc2217 PORT] [--dir NUMBER=ACTION]...\n"
                 "                [--connect-speed N] [--suffix TEXT] [--dial-delay MS]\n"
                 "                [--autoconnect NUMBER] [--gif PATH] [-v]\n");
    return 2;
}

bool parse_args(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-v") {
            g_cfg.verbose = true;
        } else if (a == "--pty-link") {
            if (!value(&g_cfg.pty_link)) return false;
        } else if (a == "--rfc2217") {
            if (!value(&v)) return false;
            g_cfg.rfc2217_port = std::atoi(v.c_str());
            if (g_cfg.rfc2217_port < 0 || g_cfg.rfc2217_port > 65535) return false;
        } else if (a == "--dir") {
            if (!value(&v)) return false;
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            g_cfg.directory.push_back({v.substr(0, eq), v.substr(eq + 1)});
        } else if (a == "--connect-speed") {
            if (!value(&v)) return false;
            g_cfg.connect_speed = std::atoi(v.c_str());
        } else if (a == "--suffix") {
            if (!value(&g_cfg.suffix)) return false;
        } else if (a == "--dial-delay") {
            if (!value(&v)) return false;
            g_cfg.dial_delay_ms = std::atoi(v.c_str());
        } else if (a == "--autoconnect") {
            if (!value(&g_cfg.autoconnect)) return false;
        } else if (a == "--gif") {
            if (!value(&g_cfg.gif)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

}  // namespace modemsim

int main(int argc, char** argv) {
    using namespace modemsim;
    if (!parse_args(argc, argv)) return usage();
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 0;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    modem_reset();

    if (networked() ? !open_server() : !open_pty()) {
        std::fprintf(stderr, "modemsim: cannot set up the line: %s\n", std::strerror(errno));
        cleanup();
        return 1;
    }
    if (networked())
        std::printf("rfc2217://127.0.0.1:%d\n", g_cfg.rfc2217_port);
    else
        std::printf("%s\n", g_line.pty_path.c_str());
    std::fflush(stdout);

    Modem& m = g_modem;
    Line& l = g_line;
    while (!g_stop && ::getppid() == parent) {
        std::vector<pollfd> fds;
        auto watch = [&](int fd, short events) {
            if (fd >= 0 && events) fds.push_back({fd, events, 0});
        };
        const bool room = l.out.size() < kQueueLimit;
        const int dte = line_fd();
        watch(dte, static_cast<short>((m.to_child_q.size() < kQueueLimit ? POLLIN : 0) |
                                      (l.out.empty() ? 0 : POLLOUT)));
        watch(l.listen_fd, POLLIN);
        if (m.mode == kOnline && room && !(networked() && l.suspended)) watch(m.from_child, POLLIN);
        if (!m.to_child_q.empty()) watch(m.to_child, POLLOUT);
        ::poll(fds.data(), fds.size(), 50);

        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == l.listen_fd) {
                const int fd = ::accept4(l.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && l.client >= 0)
                    ::close(fd);  // one terminal at a time
                else if (fd >= 0)
                    client_accepted(fd);
            } else if (p.fd == dte && dte == line_fd()) {
                if (p.revents & POLLOUT) line_flush();
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                    uint8_t buffer[4096];
                    const ssize_t r = ::read(dte, buffer, sizeof buffer);
                    if (r > 0 && networked())
                        client_bytes(buffer, static_cast<size_t>(r));
                    else if (r > 0)
                        terminal_bytes(buffer, static_cast<size_t>(r));
                    else if (networked() && (r == 0 || (errno != EAGAIN && errno != EINTR)))
                        client_closed();
                }
            } else if (p.fd == m.from_child && m.from_child >= 0) {
                char buffer[4096];
                const ssize_t r = ::read(m.from_child, buffer, sizeof buffer);
                if (r > 0) {
                    line_send(std::string(buffer, static_cast<size_t>(r)));
                } else if (r == 0) {
                    trace("the answering program closed its output");
                    hang_up(true);
                }
            } else if (p.fd == m.to_child && m.to_child >= 0) {
                const ssize_t w = ::write(m.to_child, m.to_child_q.data(), m.to_child_q.size());
                if (w > 0)
                    m.to_child_q.erase(0, static_cast<size_t>(w));
                else if (w < 0 && errno == EPIPE)
                    m.to_child_q.clear();
            }
        }
        reap();
        timers();
        line_flush();
    }
    cleanup();
    return 0;
}
