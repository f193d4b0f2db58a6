// ZModem through a noisy line against lrzsz: seeded bit flips at several rates, both directions,
// several seeds, each run on a relay paced at 115200 bit/s, with sz/rz on the same relay as the
// yardstick. Every run is a child process of its own (the transfer state is one global record),
// so the runs of the matrix go side by side; a run prints one result line that the parent
// collects into completion counts and efficiency median [min, max] per cell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/lockfile.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "resources/dialog2.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/peer_watch.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/requests.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/session.h"

// Measures how long file transfers take over a simulated line that corrupts bits, and compares our
// transfer code with sz and rz. The same executable plays two parts: main either expands the
// options into a list of runs, or, given --run, carries out one of them. The parent starts copies
// of itself through start_child, reads each one's result line from a pipe and sorts it into a cell
// of figures. A child sets up a relay, a peer and our role in run_one, then judges the received
// file. The hook state is global and is not reset between runs, so a process may call run_one only
// once.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBitRate = 115200;
constexpr int kLingerMs = 1000;  // a sender still running this long after the receiver ended

struct Options {
    std::vector<double> rates = {1e-5, 1e-4, 1e-3};
    int seeds = 3;
    long kib = 1024;
    int jobs = 12;
    int deadline_min = 45;       // a run still going after this is stopped and counted as failed
    std::string sides = "both";  // "both", "ours" or "lrzsz"
};

// One run: the rate, the direction from our side's view, the seed and who plays our role.
struct Run {
    double rate = 0;
    bool upload = false;
    int seed = 0;
    bool lrzsz = false;
};

struct Result {
    bool ok = false;
    double seconds = 0;
    std::string why;
};

// Names the cell that a run's figures go to. An upload by our side at 1e-5 gives "1e-05 1 0". The
// rate keeps a single digit, so rates must differ in that digit or in the exponent to get cells of
// their own.
std::string run_key(double rate, bool upload, bool lrzsz) {
    char k[64];
    std::snprintf(k, sizeof k, "%.0e %d %d", rate, upload ? 1 : 0, lrzsz ? 1 : 0);
    return k;
}

// ---- One run, in its own process ---------------------------------------------------------------

struct Proc {
    pid_t pid = -1;
    bool done = false;
    int code = -1;
    Clock::time_point end{};
};

// Checks for the child's end without blocking and returns whether it has ended. Once done is set,
// waitpid is not called again, because a pid can be reaped only once. The end time is when the
// exit was noticed, so it is as exact as the caller's polling interval.
bool poll_proc(Proc& p) {
    if (p.pid <= 0 || p.done) return p.done;
    int status = 0;
    if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
        p.done = true;
        p.end = Clock::now();
        // A child ended by a signal gets 128 plus the signal number, as in a shell: SIGKILL,
        // number 9, gives 137.
        p.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return p.done;
}

// Polls first, so a child that has already ended keeps its own exit code and is not signalled.
// After the kill it waits until the child is reaped, so end and code are set on return.
void stop_proc(Proc& p) {
    if (p.pid <= 0 || poll_proc(p)) return;
    kill(p.pid, SIGKILL);
    while (!poll_proc(p)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Our side's pump hook: the peer watch (Cancel once lrzsz has been gone a while, since its last
// reply can be lost as it exits), Cancel at the deadline, and the stamp of the protocol's end
// (the last pump before the end-of-transfer tones, which are the user's signal).
Clock::time_point g_deadline{};
Clock::time_point g_last_pump{};
// The default time point means that the closing tone has not been seen yet.
Clock::time_point g_protocol_end{};
bool g_deadline_cancel = false;

void our_pump() {
    const auto now = Clock::now();
    const std::vector<UiEvent>& events = ui_script_events();
    // The tone is noticed one pump late, so the previous pump's time is the one to keep. This test
    // must therefore come before g_last_pump is overwritten below.
    if (g_protocol_end == Clock::time_point{} && !events.empty() && events.back().kind == "tone" &&
        events.back().id == 550)
        g_protocol_end = g_last_pump;
    g_last_pump = now;
    peer_watch_pump();
    // The flag lets the Cancel be queued only once, and run_one later reads it to report the run
    // as stopped at the deadline.
    if (!g_deadline_cancel && now > g_deadline && transfer_session.state == 1) {
        g_deadline_cancel = true;
        ui_script_queue_command(kDlgFiletransfer, kDidCancel, 0);
    }
}

// Carries out one run and times it from just before the peer starts. The peer takes the opposite
// role to ours: rz in dst for an upload, sz in src for a download. Success depends on the received
// bytes, the receiver's exit code and the deadline; the sender's exit code appears only in the
// text of a failure.
Result run_one(const Run& r, size_t size, int deadline_min) {
    Result out;
    TempDir work{false};
    TempDir locks{false};
    const std::string src = work.file("src"), dst = work.file("dst"), log = work.file("peer.log");
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    const std::string data = random_bytes(size, static_cast<uint32_t>(r.seed));
    write_file(src + "/f.bin", data);

    // Bit flips only, both ways, from one seed per run.
    RelayOptions options;
    options.bit_rate = kBitRate;
    options.peer_on_pipes = true;
    options.to_peer.flip = options.to_program.flip = r.rate;
    // Depends on the run's seed alone, so our side and lrzsz get the same relay seed for the same
    // seed number. Seed 1 gives 7919 + 17 = 7936.
    options.seed = static_cast<uint32_t>(r.seed) * 7919u + 17u;
    if (const char* trace = getenv("NOISE_TRACE")) options.trace = trace;
    // The UART-like transmit side (a 4 KiB driver buffer that an output flush empties).
    options.uart = getenv("NOISE_UART") != nullptr;
    Relay relay;
    if (!relay.start(options)) {
        out.why = "relay did not start";
        return out;
    }
    const std::vector<std::string> sz = {"sz", "-b", "-q", "f.bin"};
    const std::vector<std::string> rz = {"rz", "-b", "-q"};
    const auto start = Clock::now();
    g_deadline = start + std::chrono::minutes(deadline_min);
    Proc peer;
    peer.pid = relay.spawn_peer(r.upload ? rz : sz, r.upload ? dst : src, log);
    if (peer.pid <= 0) {
        out.why = "cannot start the peer";
        return out;
    }
    // The end of our role, and its exit code.
    Clock::time_point role_end{};
    int role_code = -1;
    if (r.lrzsz) {
        Proc role;
        role.pid =
            spawn_on_terminal(r.upload ? sz : rz, relay.program_path(), r.upload ? src : dst, log);
        while (role.pid > 0 && !poll_proc(role)) {
            // Stopping the role also marks it done, so the loop ends at its next test.
            if (Clock::now() > g_deadline) stop_proc(role);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        role_end = role.end;
        role_code = role.code;
    } else {
        core_reset();
        // Each run has its own lock directory, so runs going side by side do not share lock files.
        lockfile_set_dir(locks.path().c_str());
        settings.baud = kBitRate;
        settings.time_critical = 0;
        SETTINGS_SET_TEXT(device_name, relay.program_path().c_str());
        if (serial_open() != 0) {
            stop_proc(peer);
            out.why = "cannot open the line";
            return out;
        }
        peer_watch = PeerWatch{};
        peer_watch.pid = peer.pid;
        peer_watch.grace_ms = 3000;
        ui_script_set_pump_hook(our_pump);
        // An upload names the file to send, a download the directory to receive into.
        const std::string target = r.upload ? src + "/f.bin" : dst + "/";
        role_code = r.upload ? send_main(send_request('z', "", target))
                             : receive_main(receive_request('z', "", target));
        // Without a closing tone, the return from the transfer call counts as the end.
        role_end = g_protocol_end != Clock::time_point{} ? g_protocol_end : Clock::now();
        ui_script_set_pump_hook(nullptr);
        serial_reset();
        // The watch may have reaped the peer already.
        if (peer_watch.reaped) {
            // A reaped pid cannot be waited for again: poll_proc would never report it done, and
            // stop_proc would loop forever. The result is copied from the watch instead, with our
            // role's end standing in for the exit time.
            peer.done = true;
            peer.code = peer_watch.code;
            peer.end = role_end;
        }
    }
    // The peer gets a little while to finish after our role has ended.
    const auto peer_deadline = std::min(g_deadline, Clock::now() + std::chrono::seconds(35));
    while (!poll_proc(peer) && Clock::now() < peer_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must be read before stop_proc, which marks a killed peer as done too.
    const bool peer_ended = peer.done;
    stop_proc(peer);
    relay.stop();
    lockfile_reset();

    // The receiver's end is the end of the transfer; a sender that waits on for a lost last
    // word is not charged for it.
    const Clock::time_point receiver_end = r.upload ? peer.end : role_end;
    const Clock::time_point sender_end = r.upload ? role_end : peer.end;
    Clock::time_point end = std::max(receiver_end, sender_end);
    // If the receiver ends at 100.0 s and the sender at 100.6 s, the run ends at 100.6 s. If the
    // sender lasts until 110 s, the run ends at 100.0 s.
    if (sender_end - receiver_end > std::chrono::milliseconds(kLingerMs)) end = receiver_end;
    out.seconds = std::chrono::duration<double>(end - start).count();
    const int receiver_code = r.upload ? peer.code : role_code;
    const bool same = read_file(dst + "/f.bin") == data;
    // The causes are tested in order, and the first that applies is reported. A run that is past
    // its deadline here fails even if the file arrived whole.
    if (Clock::now() > g_deadline || g_deadline_cancel) {
        out.why = "stopped at the deadline";
    } else if (!same) {
        // The right length with different bytes is a wrong file; any other length counts as
        // incomplete.
        out.why = file_size_of(dst + "/f.bin") == static_cast<long>(size) ? "WRONG FILE"
                                                                          : "file incomplete";
    } else if (receiver_code != 0) {
        out.why = "receiver exit " + std::to_string(receiver_code);
    } else {
        out.ok = true;
    }
    if (!out.ok) {
        out.why += ", ours " + std::to_string(role_code) + ", peer " +
                   (peer_ended ? std::to_string(peer.code) : std::string("killed"));
    }
    return out;
}

// ---- The matrix ---------------------------------------------------------------------------------

struct Running {
    Run run;
    pid_t pid;
    int out_fd;
    std::string text;
    Clock::time_point start;
};

// Starts this executable again for one run, with its standard output on a pipe, and adds it to
// running. The argument order must match what main reads back by position, and the count must stay
// at eight, since main recognises a child by it.
void start_child(const char* self, const Run& r, const Options& o, std::vector<Running>& running) {
    int fds[2];
    // Close-on-exec keeps the pipe's original descriptors out of the spawned programs; the copy
    // made on descriptor 1 stays open in the child.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    char rate[32], seed[16], kib[16], deadline[16];
    std::snprintf(rate, sizeof rate, "%g", r.rate);
    std::snprintf(seed, sizeof seed, "%d", r.seed);
    std::snprintf(kib, sizeof kib, "%ld", o.kib);
    std::snprintf(deadline, sizeof deadline, "%d", o.deadline_min);
    const char* args[] = {
        self, "--run",  rate,   r.upload ? "up" : "down", seed, r.lrzsz ? "lrzsz" : "ours",
        kib,  deadline, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or reading the pipe would never report end of file
    // after the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return;
    }
    running.push_back({r, pid, fds[0], {}, Clock::now()});
}

// Results of one cell. The eff and secs lists hold complete runs only, while runs also counts
// failed ones.
struct Figures {
    int runs = 0, done = 0;
    std::vector<double> eff;
    std::vector<double> secs;
    std::vector<std::string> failures;
};

// Median [min, max] with the given number of decimals.
std::string spread(std::vector<double> v, int decimals) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char t[96];
    std::snprintf(t, sizeof t, "%.*f [%.*f, %.*f]", decimals, v[v.size() / 2], decimals, v.front(),
                  decimals, v.back());
    return t;
}

// For an even count this takes the upper of the two middle values: of four sorted values, the
// third.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs every run of the matrix, at most jobs at a time, the slowest (noisiest) first.
int run_matrix(const char* self, const Options& o) {
    std::vector<Run> todo;
    std::vector<double> rates = o.rates;
    std::sort(rates.rbegin(), rates.rend());
    for (double rate : rates)
        for (int seed = 1; seed <= o.seeds; ++seed)
            for (bool upload : {false, true})
                for (bool lrzsz : {false, true}) {
                    // The defaults give 3 rates x 3 seeds x 2 directions x 2 sides = 36 runs;
                    // naming one side halves that. Any other value of sides keeps both.
                    if (o.sides == "ours" && lrzsz) continue;
                    if (o.sides == "lrzsz" && !lrzsz) continue;
                    todo.push_back({rate, upload, seed, lrzsz});
                }
    std::printf(
        "bench_noise: ZModem, %ld KiB of random data, relay paced at %d bit/s, seeded bit flips "
        "both ways; %zu runs, %d at a time; efficiency = file bytes / (seconds x bit rate / 10)\n",
        o.kib, kBitRate, todo.size(), o.jobs);
    std::fflush(stdout);
    std::map<std::string, Figures> figures;
    std::vector<Running> running;
    size_t next = 0;
    const size_t size = static_cast<size_t>(o.kib) << 10;
    const auto begin = Clock::now();
    while (next < todo.size() || !running.empty()) {
        while (next < todo.size() && static_cast<int>(running.size()) < o.jobs)
            start_child(self, todo[next++], o, running);
        std::vector<pollfd> fds;
        // Rebuilt each round so that fds[i] belongs to running[i]; the loop below relies on this
        // pairing.
        for (const Running& r : running) fds.push_back({r.out_fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 1000);
        for (size_t i = 0; i < running.size();) {
            Running& r = running[i];
            char buf[512];
            // The -1 stands for nothing to read yet. Only a read of 0, the end of the pipe, means
            // that the child has finished, so text may arrive over several rounds.
            const ssize_t n = (fds[i].revents != 0) ? read(r.out_fd, buf, sizeof buf) : -1;
            if (n > 0) r.text.append(buf, static_cast<size_t>(n));
            if (n != 0) {
                ++i;
                continue;
            }
            close(r.out_fd);
            int status = 0;
            waitpid(r.pid, &status, 0);
            Figures& f = figures[run_key(r.run.rate, r.run.upload, r.run.lrzsz)];
            f.runs++;
            int ok = 0;
            double seconds = 0;
            char why[256] = "";
            // Two converted fields are enough, because a complete run has an empty reason. Fewer
            // mean that the child ended without a proper result line.
            if (std::sscanf(r.text.c_str(), "result %d %lf %255[^\n]", &ok, &seconds, why) < 2)
                std::snprintf(why, sizeof why, "no result (%s)", r.text.c_str());
            const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
            std::printf("bench_noise:   [%5.0f s] %.0e %-8s seed %d %-5s %s %.1f s%s%s\n", wall,
                        r.run.rate, r.run.upload ? "upload" : "download", r.run.seed,
                        r.run.lrzsz ? "lrzsz" : "ours", ok ? "complete" : "FAILED", seconds,
                        ok ? "" : ": ", ok ? "" : why);
            std::fflush(stdout);
            if (ok) {
                f.done++;
                // A byte takes ten bits on the line, so 115200 bit/s carries 11520 bytes per
                // second. For 1024 KiB in 100 s that is 1048576 / 1152000 = 0.91.
                f.eff.push_back(static_cast<double>(size) / (seconds * kBitRate / 10.0));
                f.secs.push_back(seconds);
            } else {
                f.failures.push_back(why);
            }
            // Both lists lose the same index, and i stays put because the next entry moves into
            // its place.
            running.erase(running.begin() + static_cast<long>(i));
            fds.erase(fds.begin() + static_cast<long>(i));
        }
    }
    bool all = true;
    for (double rate : rates) {
        for (bool upload : {false, true}) {
            // Looking up a cell that had no runs creates an empty one, which prints as 0/0 with
            // "-" for its figures. Adding the second cell leaves the first reference valid, as
            // std::map does not move its elements.
            const Figures& ours = figures[run_key(rate, upload, false)];
            const Figures& theirs = figures[run_key(rate, upload, true)];
            char ratio[48] = "";
            // The ratio needs a complete run on both sides, which also keeps the divisor from
            // being the 0 of an empty list.
            if (!ours.eff.empty() && !theirs.eff.empty())
                std::snprintf(ratio, sizeof ratio, "  ours/lrzsz %.2f",
                              median(ours.eff) / median(theirs.eff));
            std::printf(
                "bench_noise: %.0e %-16s ours %d/%d eff %s time %s s  lrzsz %d/%d eff %s time %s "
                "s%s\n",
                rate, upload ? "ZModem upload" : "ZModem download", ours.done, ours.runs,
                spread(ours.eff, 3).c_str(), spread(ours.secs, 0).c_str(), theirs.done, theirs.runs,
                spread(theirs.eff, 3).c_str(), spread(theirs.secs, 0).c_str(), ratio);
            // Only our side's failures affect the exit status; those of lrzsz are just printed.
            if (ours.done != ours.runs) all = false;
        }
    }
    std::printf("bench_noise: whole matrix %.0f s\n",
                std::chrono::duration<double>(Clock::now() - begin).count());
    return all ? 0 : 1;
}

// Splits at commas, so "1e-5,1e-3" gives two rates. A trailing comma adds nothing, but an empty
// field between commas becomes 0, as atof returns 0 for text without a number.
std::vector<double> parse_rates(const char* text) {
    std::vector<double> out;
    std::string s(text);
    size_t at = 0;
    while (at < s.size()) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos) comma = s.size();
        out.push_back(std::atof(s.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return out;
}

void usage() {
    std::fprintf(stderr,
                 "usage: bench_noise [--jobs N] [--rates R,R,...] [--seeds N] [--kib N] "
                 "[--deadline-min N] [--sides both|ours|lrzsz]\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A child: one run, one result line.
    if (argc == 8 && std::strcmp(argv[1], "--run") == 0) {
        Run r;
        r.rate = std::atof(argv[2]);
        r.upload = std::strcmp(argv[3], "up") == 0;
        r.seed = std::atoi(argv[4]);
        r.lrzsz = std::strcmp(argv[5], "lrzsz") == 0;
        const size_t size = static_cast<size_t>(std::atol(argv[6])) << 10;
        // Our own output would share the result pipe.
        const int result_fd = dup(1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        const Result res = run_one(r, size, std::atoi(argv[7]));
        // The parent parses this line with sscanf, so the two formats must change together. The
        // exit code is 0 even for a failed run; the outcome travels only in this line.
        dprintf(result_fd, "result %d %.3f %s\n", res.ok ? 1 : 0, res.seconds, res.why.c_str());
        return 0;
    }
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Options come in pairs, so a last argument without a value ends in the usage text and
        // status 2.
        if (!v) {
            usage();
            return 2;
        }
        if (a == "--jobs")
            o.jobs = std::max(1, std::atoi(v));
        else if (a == "--rates")
            o.rates = parse_rates(v);
        else if (a == "--seeds")
            o.seeds = std::max(1, std::atoi(v));
        else if (a == "--kib")
            o.kib = std::max(1L, std::atol(v));
        else if (a == "--deadline-min")
            o.deadline_min = std::max(1, std::atoi(v));
        else if (a == "--sides")
            o.sides = v;
        else {
            usage();
            return 2;
        }
        ++i;
    }
    char self[4096];
    // Finds the running executable whatever argv[0] says. readlink adds no terminator, so one byte
    // is held back for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    return run_matrix(self, o);
}
