// noiserelay: a noisy serial line for trying transfers by hand. Joins two new pseudo-terminals,
// paces the bytes at a bit rate and damages them at seeded random per-byte rates.
//
// Usage: noiserelay [options] LINK_A LINK_B
//   --bits-per-second N   pace each direction at N bit/s, 10 bits per byte (default: unpaced)
//   --flip P              per-byte probability that one random bit is inverted
//   --drop P              per-byte probability that the byte is lost
//   --insert P            per-byte probability that a random byte is added before it
//   --seed S              seed of the damage; the same seed gives the same damage (default 1)
// LINK_A and LINK_B become symbolic links to the two terminals, whose paths are printed as
// "A PATH" and "B PATH". SIGINT and SIGTERM remove the links and end the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

struct End {
    int master = -1;
    int slave = -1;  // held open so the master never reports a hang-up between peers
    std::string path;
};

// One direction: bytes read from one master wait here until their time on the wire.
struct Way {
    std::deque<unsigned char> queue;
    long long due_ns = 0;
};

double g_flip = 0, g_drop = 0, g_insert = 0;
long g_bps = 0;
std::mt19937 g_rng(1);

long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool open_end(End& e) {
    e.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (e.master < 0 || grantpt(e.master) != 0 || unlockpt(e.master) != 0) return false;
    const char* name = ptsname(e.master);
    if (!name) return false;
    e.path = name;
    e.slave = open(name, O_RDWR | O_NOCTTY);
    if (e.slave < 0) return false;
    termios t;
    if (tcgetattr(e.slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(e.slave, TCSANOW, &t);
    }
    fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
    return true;
}

bool chance(double p) {
    return p > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(g_rng) < p;
}

// Reads what is waiting and queues it, damaged as the options say.
void take(int from, Way& way) {
    unsigned char buf[4096];
    const ssize_t n = read(from, buf, sizeof buf);
    for (ssize_t i = 0; i < n; i++) {
        if (chance(g_insert)) way.queue.push_back(static_cast<unsigned char>(g_rng() & 0xFF));
        if (chance(g_drop)) continue;
        unsigned char c = buf[i];
        if (chance(g_flip)) c = static_cast<unsigned char>(c ^ (1u << (g_rng() % 8)));
        way.queue.push_back(c);
    }
}

// Writes the bytes whose time has come: all of them when unpaced, else one per 10 bit times.
void give(int to, Way& way) {
    const long long now = now_ns();
    while (!way.queue.empty()) {
        if (g_bps > 0) {
            if (way.due_ns > now) return;
            // A line idle for a while does not owe a burst of bytes.
            if (way.due_ns < now - 1000000) way.due_ns = now;
        }
        const unsigned char c = way.queue.front();
        if (write(to, &c, 1) != 1) return;  // terminal full: try again later
        way.queue.pop_front();
        if (g_bps > 0) way.due_ns += 10000000000LL / g_bps;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: noiserelay [--bits-per-second N] [--flip P] [--drop P] [--insert P] "
                 "[--seed S] LINK_A LINK_B\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string links[2];
    int nlinks = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--bits-per-second" && has_value)
            g_bps = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--flip" && has_value)
            g_flip = std::strtod(argv[++i], nullptr);
        else if (a == "--drop" && has_value)
            g_drop = std::strtod(argv[++i], nullptr);
        else if (a == "--insert" && has_value)
            g_insert = std::strtod(argv[++i], nullptr);
        else if (a == "--seed" && has_value)
            g_rng.seed(static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        else if (a.rfind("--", 0) != 0 && nlinks < 2)
            links[nlinks++] = a;
        else
            return usage();
    }
    if (nlinks != 2 || g_bps < 0) return usage();

    End ends[2];
    for (int k = 0; k < 2; k++) {
        if (!open_end(ends[k])) {
            std::fprintf(stderr, "noiserelay: cannot open a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return 1;
        }
        unlink(links[k].c_str());
        if (symlink(ends[k].path.c_str(), links[k].c_str()) != 0) {
            std::fprintf(stderr, "noiserelay: cannot link %s: %s\n", links[k].c_str(),
                         std::strerror(errno));
            if (k == 1) unlink(links[0].c_str());
            return 1;
        }
    }
    std::printf("A %s\nB %s\n", ends[0].path.c_str(), ends[1].path.c_str());
    std::fflush(stdout);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Way ways[2];  // [0]: A to B, [1]: B to A
    while (!g_stop) {
        pollfd fds[2];
        for (int k = 0; k < 2; k++) {
            fds[k].fd = ends[k].master;
            // Read no more while a long queue waits, so a paced line pushes back on its writer.
            fds[k].events = ways[k].queue.size() < 4096 ? POLLIN : 0;
            // Paced bytes wait for their time, not for room, so only unpaced ones ask for it.
            if (g_bps == 0 && !ways[1 - k].queue.empty()) fds[k].events |= POLLOUT;
        }
        int timeout_ms = 100;
        if (g_bps > 0)
            for (const Way& w : ways)
                if (!w.queue.empty()) timeout_ms = 1;
        if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; k++)
            if (fds[k].revents & POLLIN) take(ends[k].master, ways[k]);
        give(ends[1].master, ways[0]);
        give(ends[0].master, ways[1]);
    }
    unlink(links[0].c_str());
    unlink(links[1].c_str());
    return 0;
}
