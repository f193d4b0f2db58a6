// The program that ships, timed as a user runs it: the built qnt (offscreen window system, a
// data directory of its own) on a relay's terminal end moves a file with ZModem against lrzsz
// on the far end, a download that sz starts by itself and an upload that the start-up script
// starts against rz; lrzsz in qnt's place on the same relay is the other side. Each process's
// time and CPU come from the kernel (wait4), figures are median [least, greatest].
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "tests/support/qnt_process.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kPacedRate = 115200;
constexpr int kReadyWaitMs = 60000;  // qnt's start until its script has run
constexpr int kLingerMs = 1000;      // the far side still running this long after lrzsz's end

std::string g_qnt;  // the built qnt
int g_runs = 3;     // runs per side of every row
bool g_all_ok = true;

// One row's line and direction. The far side is lrzsz on the relay's pipes; in our place on
// the terminal end runs qnt, or lrzsz as the other side.
struct Line {
    const char* what;
    bool upload;  // qnt sends
    int bit_rate;
    bool uart;
    double noise;              // bit flips per byte, both ways
    size_t size;               // bytes of random data
    bool one_damaged = false;  // one byte of the file damaged on its way, mid-file
};

struct Outcome {
    bool ok = false;
    std::string why;
    double seconds = 0;   // the far side's start until its exit
    double role_cpu = 0;  // whoever was in our place, from its start of the transfer
    double role_sys = 0;
    double far_cpu = 0;   // the lrzsz far side
    double exit_cpu = 0;  // qnt's part of role_cpu after SIGTERM, as /proc saw it
    bool lingered = false;
};

// Sixteen bytes of the data from its middle on that go on the line as they are (none that
// ZModem escapes, nor the '@' before an escaped CR), so that the relay finds them there.
std::string plain_piece(const std::string& data) {
    const std::string escaped("\x10\x11\x13\x18\x90\x91\x93\x0d\x8d\x40\x7f\xff", 12);
    for (size_t at = data.size() / 2; at + 16 <= data.size(); ++at) {
        const std::string piece = data.substr(at, 16);
        if (piece.find_first_of(escaped) == std::string::npos) return piece;
    }
    return "";
}

RelayOptions relay_options(const Line& l, uint32_t seed) {
    RelayOptions o;
    o.bit_rate = l.bit_rate;
    o.peer_on_pipes = true;  // lrzsz's last words survive its exit on pipes
    o.uart = l.uart;
    o.to_peer.flip = o.to_program.flip = l.noise;
    o.seed = seed;
    if (l.one_damaged) {
        const std::string mark = plain_piece(random_bytes(l.size, seed));
        (l.upload ? o.to_peer : o.to_program).mark = mark;
    }
    return o;
}

std::vector<std::string> far_side(const Line& l) {
    if (l.upload) return {"rz", "-b", "-q"};
    return {"sz", "-b", "-q", "f.bin"};
}

// A generous deadline: three times the line time and a minute, two minutes unpaced.
BenchClock::time_point deadline_of(const Line& l, size_t size) {
    double s = l.bit_rate > 0 ? 3.0 * size / (l.bit_rate / 10.0) + 60 : 120;
    if (l.noise > 0) s *= 3;
    return BenchClock::now() + std::chrono::milliseconds(static_cast<long>(s * 1000));
}

void write_script(const std::string& home, const std::string& upload_path) {
    std::string s =
        "openfile ready.txt w\n"
        "putfile \"ready\"\n"
        "closefile\n";
    if (!upload_path.empty()) s += "upload z \"" + upload_path + "\"\n";
    s += "exit\n";
    write_file(home + "/SCRIPT/Startup", s);
}

// qnt in our place. Its start-up script writes ready.txt, then (upload) sends f.bin; a
// download starts when sz's request arrives. Timed from starting the far side until it exits;
// qnt then gets SIGTERM, as from a session manager, and its CPU is what it used from that
// start until its exit.
Outcome run_qnt(const Line& l, size_t size, uint32_t seed) {
    Outcome out;
    TempDir work{false};
    const std::string home = work.file("home"), far = work.file("far");
    for (const std::string& d :
         {home, home + "/SCRIPT", far, work.file("config"), work.file("run")})
        mkdir(d.c_str(), 0700);
    const std::string data = random_bytes(size, seed);
    const std::string ours = l.upload ? work.file("f.bin") : home + "/DOWNLOAD/f.bin";
    const std::string theirs = far + "/f.bin";
    write_file(l.upload ? ours : theirs, data);
    write_script(home, l.upload ? ours : "");

    Relay relay;
    if (!relay.start(relay_options(l, seed))) {
        out.why = "relay did not start";
        return out;
    }
    const auto deadline = deadline_of(l, size);
    QntProcess q;
    const std::string log = work.file("qnt.log");
    if (!q.start(g_qnt, {relay.program_path()},
                 {"QT_QPA_PLATFORM=offscreen", "QNT_HOME=" + home,
                  "XDG_CONFIG_HOME=" + work.file("config"), "XDG_RUNTIME_DIR=" + work.file("run")},
                 log)) {
        out.why = "cannot start qnt";
        return out;
    }
    Child qnt, peer;
    qnt.pid = q.pid;
    q.pid = -1;  // reaped here, with its resource use
    child_watch(qnt);
    const auto ready_by = BenchClock::now() + std::chrono::milliseconds(kReadyWaitMs);
    while (read_file(home + "/ready.txt").empty() && !qnt.done && BenchClock::now() < ready_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A download waits for the script to have ended and the window to be idle.
    if (!l.upload) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double sys_before = 0;
    const double cpu_before = proc_cpu(qnt.pid, &sys_before);
    const auto start = BenchClock::now();
    if (!qnt.done && BenchClock::now() < ready_by) {
        peer.pid = relay.spawn_peer(far_side(l), far, work.file("peer.log"));
        if (peer.pid > 0) child_watch(peer);
    }
    const bool peer_in_time = peer.pid > 0 && child_finish(peer, deadline);
    double sys_at_end = 0;
    const double cpu_at_end = qnt.done ? 0 : proc_cpu(qnt.pid, &sys_at_end);
    if (!qnt.done) kill(qnt.pid, SIGTERM);
    const bool qnt_in_time =
        child_finish(qnt, std::max(deadline, BenchClock::now()) + std::chrono::seconds(30));
    relay.stop();
    out.seconds = std::chrono::duration<double>(peer.end - start).count();
    out.role_cpu = cpu_seconds(qnt.usage) - cpu_before;
    out.role_sys = seconds_of(qnt.usage.ru_stime) - sys_before;
    out.far_cpu = cpu_seconds(peer.usage);
    out.exit_cpu = cpu_seconds(qnt.usage) - cpu_at_end;
    if (peer.pid <= 0) {
        out.why = "qnt did not get ready, or the far side did not start";
    } else if (!peer_in_time || !qnt_in_time) {
        out.why = "did not end in time";
    } else if (read_file(l.upload ? theirs : ours) != data) {
        out.why = "file differs";
    } else if (peer.code != 0 || qnt.code != 0) {
        out.why = "qnt exit " + std::to_string(qnt.code) + ", " + far_side(l)[0] + " exit " +
                  std::to_string(peer.code);
    } else {
        out.ok = true;
    }
    if (!out.ok) out.why += " (" + read_file(work.file("peer.log")).substr(0, 200) + ")";
    return out;
}

// lrzsz in our place on the same terminal end: timed from starting the far side until it
// exits, as qnt's run is, unless it outlives lrzsz in our place by more than a second (it then
// waits for a last byte lost with that exit, see PEERS), when the run is timed to that exit.
Outcome run_lrzsz(const Line& l, size_t size, uint32_t seed) {
    Outcome out;
    TempDir work{false};
    const std::string ours_dir = work.file("ours"), far = work.file("far");
    mkdir(ours_dir.c_str(), 0700);
    mkdir(far.c_str(), 0700);
    const std::string data = random_bytes(size, seed);
    write_file((l.upload ? ours_dir : far) + "/f.bin", data);
    Relay relay;
    if (!relay.start(relay_options(l, seed))) {
        out.why = "relay did not start";
        return out;
    }
    const auto deadline = deadline_of(l, size);
    const std::vector<std::string> role = l.upload
                                              ? std::vector<std::string>{"sz", "-b", "-q", "f.bin"}
                                              : std::vector<std::string>{"rz", "-b", "-q"};
    const std::string log = work.file("peer.log");
    Child peer, stand_in;
    const auto start = BenchClock::now();
    peer.pid = relay.spawn_peer(far_side(l), far, log);
    if (peer.pid > 0) {
        child_watch(peer);
        stand_in.pid = spawn_on_terminal(role, relay.program_path(), ours_dir, log);
        if (stand_in.pid > 0) child_watch(stand_in);
    }
    const bool role_in_time = stand_in.pid > 0 && child_finish(stand_in, deadline);
    const bool peer_in_time = peer.pid > 0 && child_finish(peer, deadline);
    relay.stop();
    auto end = peer.end;
    if (peer.end - stand_in.end > std::chrono::milliseconds(kLingerMs)) {
        end = stand_in.end;
        out.lingered = true;
    }
    out.seconds = std::chrono::duration<double>(end - start).count();
    out.role_cpu = cpu_seconds(stand_in.usage);
    out.role_sys = seconds_of(stand_in.usage.ru_stime);
    out.far_cpu = cpu_seconds(peer.usage);
    if (stand_in.pid <= 0) {
        out.why = "cannot start lrzsz";
    } else if (!role_in_time || !peer_in_time) {
        out.why = "did not end in time";
    } else if (read_file((l.upload ? far : ours_dir) + "/f.bin") != data) {
        out.why = "file differs";
    } else if (peer.code != 0 || stand_in.code != 0) {
        out.why = role[0] + " exit " + std::to_string(stand_in.code) + ", " + far_side(l)[0] +
                  " exit " + std::to_string(peer.code);
    } else {
        out.ok = true;
    }
    if (!out.ok) out.why += " (" + read_file(log).substr(0, 200) + ")";
    return out;
}

struct Sides {
    std::vector<Outcome> qnt, lrzsz;
};

void keep(const Line& l, bool reference, const Outcome& o, Sides& s) {
    if (o.ok) {
        (reference ? s.lrzsz : s.qnt).push_back(o);
        return;
    }
    std::printf("bench_ship: %-26s %s run failed: %s\n", l.what, reference ? "lrzsz" : "qnt",
                o.why.c_str());
    if (!reference) g_all_ok = false;
}

// Unpaced runs load the machine, so they go one at a time, by turns. Paced runs are bound by
// the line: each round runs every row's two sides at once, on relays of their own, so that a
// busy spell of the machine falls on both and the rows fit in a few line times.
std::vector<Sides> run_rows(const std::vector<Line>& rows, uint32_t seed, bool together) {
    std::vector<Sides> sides(rows.size());
    for (int i = 0; i < g_runs; i++) {
        const uint32_t run_seed = seed + static_cast<uint32_t>(i);
        std::vector<Outcome> outcomes(rows.size() * 2);
        std::vector<std::thread> threads;
        for (size_t r = 0; r < rows.size(); r++) {
            for (const bool reference : {false, true}) {
                Outcome& o = outcomes[r * 2 + (reference ? 1 : 0)];
                auto job = [&o, &rows, r, reference, run_seed] {
                    o = reference ? run_lrzsz(rows[r], rows[r].size, run_seed)
                                  : run_qnt(rows[r], rows[r].size, run_seed);
                };
                if (together)
                    threads.emplace_back(job);
                else
                    job();
            }
        }
        for (auto& t : threads) t.join();
        for (size_t r = 0; r < rows.size(); r++) {
            keep(rows[r], false, outcomes[r * 2], sides[r]);
            keep(rows[r], true, outcomes[r * 2 + 1], sides[r]);
        }
    }
    return sides;
}

double system_share(const std::vector<Outcome>& runs) {
    double cpu = 0, sys = 0;
    for (const Outcome& o : runs) cpu += o.role_cpu, sys += o.role_sys;
    return cpu > 0 ? 100 * sys / cpu : 0;
}

void report(const Line& l, const Sides& r) {
    const size_t size = l.size;
    const double mib = size / 1048576.0;
    const char* stand_in = l.upload ? "sz" : "rz";
    if (l.bit_rate == 0) {
        const auto rate = [size](const Outcome& o) { return size / o.seconds / 1e6; };
        const Spread q = figure(r.qnt, rate), z = figure(r.lrzsz, rate);
        std::printf("bench_ship: %-26s MB/s qnt %s  %s %s  qnt/lrzsz %s  (goal: at least 0.9)\n",
                    l.what, side_text(r.qnt.size(), q, 2).c_str(), stand_in,
                    side_text(r.lrzsz.size(), z, 2).c_str(),
                    ratio_text(r.qnt.size(), r.lrzsz.size(), q, z, 2).c_str());
    } else {
        const double line = l.bit_rate / 10.0;
        const auto eff = [size, line](const Outcome& o) { return size / (o.seconds * line); };
        const Spread q = figure(r.qnt, eff), z = figure(r.lrzsz, eff);
        std::printf("bench_ship: %-26s line efficiency qnt %s  %s %s  qnt/lrzsz %s%s\n", l.what,
                    side_text(r.qnt.size(), q, 3).c_str(), stand_in,
                    side_text(r.lrzsz.size(), z, 3).c_str(),
                    ratio_text(r.qnt.size(), r.lrzsz.size(), q, z, 2).c_str(),
                    l.noise > 0 ? "  (goal at 1e-4: qnt at least 0.7)" : "");
    }
    const auto per_mib = [mib](const Outcome& o) { return o.role_cpu / mib; };
    const auto far_per_mib = [mib](const Outcome& o) { return o.far_cpu / mib; };
    const Spread q = figure(r.qnt, per_mib), z = figure(r.lrzsz, per_mib);
    std::printf(
        "bench_ship: %-26s CPU s per MiB (%s) qnt %s (%.0f %% system)  %s %s (%.0f %% "
        "system)  qnt/lrzsz %s  (goal: %s); far side %s facing qnt %s, facing %s %s\n",
        l.what, l.upload ? "sending" : "receiving", side_text(r.qnt.size(), q, 4).c_str(),
        system_share(r.qnt), stand_in, side_text(r.lrzsz.size(), z, 4).c_str(),
        system_share(r.lrzsz), ratio_text(r.qnt.size(), r.lrzsz.size(), q, z, 2).c_str(),
        l.bit_rate == 0 ? "qnt/lrzsz at most 1.3"
        : l.noise > 0   ? "-"
                        : "qnt at most 0.5",
        far_side(l)[0].c_str(), side_text(r.qnt.size(), figure(r.qnt, far_per_mib), 4).c_str(),
        stand_in, side_text(r.lrzsz.size(), figure(r.lrzsz, far_per_mib), 4).c_str());
    if (!r.qnt.empty())
        std::printf(
            "bench_ship: %-26s of qnt's CPU, its exit after SIGTERM: %s s per run\n", l.what,
            spread_text(figure(r.qnt, [](const Outcome& o) { return o.exit_cpu; }), 3).c_str());
    const long lingered =
        std::count_if(r.lrzsz.begin(), r.lrzsz.end(), [](const Outcome& o) { return o.lingered; });
    if (lingered > 0)
        std::printf(
            "bench_ship: %-26s note: in %ld lrzsz run(s) the far side waited on after %s had "
            "ended; timed to that end\n",
            l.what, lingered, stand_in);
}

// What one damaged byte cost: the median time of the damaged row beyond the clean row's of
// the same direction and size.
void report_damage(const std::vector<Line>& rows, const std::vector<Sides>& sides) {
    const auto secs = [](const Outcome& o) { return o.seconds; };
    for (size_t d = 0; d < rows.size(); d++) {
        if (!rows[d].one_damaged) continue;
        for (size_t c = 0; c < rows.size(); c++) {
            const Line& clean = rows[c];
            if (clean.one_damaged || clean.noise > 0 || clean.uart ||
                clean.upload != rows[d].upload || clean.size != rows[d].size)
                continue;
            const Sides& a = sides[d];
            const Sides& b = sides[c];
            if (a.qnt.empty() || b.qnt.empty() || a.lrzsz.empty() || b.lrzsz.empty()) continue;
            std::printf(
                "bench_ship: %-26s one damaged byte costs qnt %.2f s, %s %.2f s of line time "
                "(median against the clean row; goal: about 1 s at most)\n",
                rows[d].what, figure(a.qnt, secs).median - figure(b.qnt, secs).median,
                rows[d].upload ? "sz" : "rz",
                figure(a.lrzsz, secs).median - figure(b.lrzsz, secs).median);
        }
    }
}

void run_and_report(const std::vector<Line>& rows, uint32_t seed, bool together) {
    if (rows.empty()) return;
    const std::vector<Sides> sides = run_rows(rows, seed, together);
    for (size_t r = 0; r < rows.size(); r++) report(rows[r], sides[r]);
    report_damage(rows, sides);
}

}  // namespace

// Arguments: MiB for the unpaced rows (16), KiB for the paced ones (1024), KiB for the noisy
// paced ones on the UART-like line (64), runs per side (3), bit flips per byte on that line
// (1e-4); a size of 0 leaves those rows out.
int main(int argc, char** argv) {
    const long raw_mib = argc > 1 ? std::atol(argv[1]) : 16;
    const long paced_kib = argc > 2 ? std::atol(argv[2]) : 1024;
    const long noisy_kib = argc > 3 ? std::atol(argv[3]) : 64;
    g_runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const double flips = argc > 5 ? std::atof(argv[5]) : 1e-4;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_qnt = bench_built_qnt();
    if (g_qnt.empty()) {
        std::printf("bench_ship: no qnt built beside the benchmarks; left out\n");
        return 0;
    }
    std::printf(
        "bench_ship: the built qnt (offscreen, no X server) against lrzsz in its place on the "
        "same relay, %d runs per side; median [least, greatest]; a run ends when the far side "
        "exits (qnt then gets SIGTERM); CPU from wait4, qnt's from the far side's start\n",
        g_runs);
    const size_t raw = static_cast<size_t>(raw_mib) << 20;
    if (raw_mib > 0) {
        std::printf("bench_ship: unpaced relay, %ld MiB of random data, runs by turns\n", raw_mib);
        run_and_report({{"ZModem download unpaced", false, 0, false, 0, raw}}, 10, false);
        run_and_report({{"ZModem upload unpaced", true, 0, false, 0, raw}}, 20, false);
    }
    // Paced runs are bound by the line: each round runs all their rows and both sides at once.
    std::vector<Line> paced;
    const size_t clean = static_cast<size_t>(paced_kib) << 10;
    const size_t noisy = static_cast<size_t>(noisy_kib) << 10;
    if (paced_kib > 0) {
        std::printf("bench_ship: relay paced at %d bit/s, %ld KiB of random data\n", kPacedRate,
                    paced_kib);
        paced.push_back({"ZModem download 115200", false, kPacedRate, false, 0, clean});
        paced.push_back({"ZModem upload 115200", true, kPacedRate, false, 0, clean});
        // The same with one byte damaged mid-file: what the recovery costs, whatever the
        // sender's streaming habit (sz streams without a window).
        paced.push_back({"ZModem download 1 damaged", false, kPacedRate, false, 0, clean, true});
        paced.push_back({"ZModem upload 1 damaged", true, kPacedRate, false, 0, clean, true});
    }
    if (noisy_kib > 0) {
        std::printf(
            "bench_ship: UART-like relay (4 KiB transmit buffer, output flush keeps 16 bytes) "
            "paced at %d bit/s, %g bit flips per byte both ways, %ld KiB\n",
            kPacedRate, flips, noisy_kib);
        paced.push_back({"ZModem download UART noisy", false, kPacedRate, true, flips, noisy});
        paced.push_back({"ZModem upload UART noisy", true, kPacedRate, true, flips, noisy});
    }
    if (!paced.empty())
        std::printf(
            "bench_ship: paced rows: each round runs every paced row's two sides at once, each on "
            "a relay of its own\n");
    run_and_report(paced, 30, true);
    return g_all_ok ? 0 : 1;
}
