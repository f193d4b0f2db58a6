// File-transfer speed against lrzsz on the same lines: ZModem throughput and CPU time per MiB
// through an unpaced relay, and line efficiency and CPU time per MiB through a relay paced at
// 115200 bit/s, each as median [least, greatest] of several runs per side and as ratios.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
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

extern char** environ;

namespace {

using Clock = BenchClock;

constexpr int kPacedRate = 115200;
constexpr int kStallGraceMs = 3000;  // our side still waiting this long after the peer ended
constexpr int kLingerMs = 1000;      // the peer still running this long after the other end

// One transfer direction and protocol. Our side always sits on the relay's terminal end, the
// lrzsz peer on its pipes (where nothing it writes last is lost). The reference run puts lrzsz
// in our place on the very same terminal end. "f.bin" is the file in every argument vector.
struct Case {
    const char* what;
    bool upload;              // our side sends
    const char* our_program;  // what our side is called in the lines printed
    char our_key;             // our request's protocol and option letters
    const char* our_options;
    std::vector<std::string> stand_in;  // lrzsz in our role, on the terminal end
    std::vector<std::string> peer;      // lrzsz on the far end
};

const Case kZDown = {
    .what = "ZModem download",
    .upload = false,
    .our_program = "rz",
    .our_key = 'z',
    .our_options = "",
    .stand_in = {"rz", "-b", "-q"},
    .peer = {"sz", "-b", "-q", "f.bin"},
};
// The same with sz's 8 KiB subpackets, which our receiver takes as they come.
const Case kZDown8k = {
    .what = "ZModem download 8K",
    .upload = false,
    .our_program = "rz",
    .our_key = 'z',
    .our_options = "",
    .stand_in = {"rz", "-b", "-q"},
    .peer = {"sz", "-b", "-q", "--start-8k", "f.bin"},
};
const Case kZUp = {
    .what = "ZModem upload",
    .upload = true,
    .our_program = "sz",
    .our_key = 'z',
    .our_options = "",
    .stand_in = {"sz", "-b", "-q", "f.bin"},
    .peer = {"rz", "-b", "-q"},
};
const Case kYUp = {
    .what = "YModem-1K upload",
    .upload = true,
    .our_program = "sb",
    .our_key = 'y',
    .our_options = "k",
    .stand_in = {"sb", "-k", "-q", "f.bin"},
    .peer = {"rb", "-q"},
};
const Case kXDown = {
    .what = "XModem-1K download",
    .upload = false,
    .our_program = "rx",
    .our_key = 'x',
    .our_options = "cC",
    .stand_in = {"rx", "-b", "-c", "-q", "f.bin"},
    .peer = {"sx", "-k", "-q", "f.bin"},
};
const Case kXUp = {
    .what = "XModem-1K upload",
    .upload = true,
    .our_program = "sx",
    .our_key = 'x',
    .our_options = "k",
    .stand_in = {"sx", "-k", "-q", "f.bin"},
    .peer = {"rx", "-c", "-q", "f.bin"},
};

// The file arrived: exactly, or followed only by the fill of a last XModem block.
bool arrived(const std::string& got, const std::string& want) {
    if (got.size() < want.size() || got.size() - want.size() >= 1024) return false;
    if (got.compare(0, want.size(), want) != 0) return false;
    return std::all_of(got.begin() + static_cast<long>(want.size()), got.end(),
                       [](char c) { return c == 0 || c == 0x1A; });
}

// The pump hook, at every pump of our transfer. It stamps the end of the protocol: the last
// pump before the end-of-transfer alert (three tones 200 ms apart) and the OK dialog, which are
// the user's signal, not part of moving the file. It also keeps our side from waiting out a
// reply lost with an exiting peer: once the peer has been gone a while, it presses Cancel (and
// the run is marked).
const Child* g_peer = nullptr;
Clock::time_point g_peer_seen_gone{};
Clock::time_point g_last_pump{};
Clock::time_point g_protocol_end{};
size_t g_events_seen = 0;
bool g_pressed_cancel = false;

void watch_peer() {
    const auto now = Clock::now();
    const std::vector<UiEvent>& events = ui_script_events();
    if (events.size() != g_events_seen) {
        const UiEvent& last = events.back();
        if (g_protocol_end == Clock::time_point{} && last.kind == "tone" && last.id == 550 &&
            last.ms == 100)
            g_protocol_end = g_last_pump;
        g_events_seen = events.size();
    }
    g_last_pump = now;
    if (!g_peer || g_pressed_cancel || transfer_session.state != 1 || !g_peer->done) return;
    if (g_peer_seen_gone == Clock::time_point{}) g_peer_seen_gone = now;
    if (now - g_peer_seen_gone > std::chrono::milliseconds(kStallGraceMs)) {
        g_pressed_cancel = true;
        ui_script_queue_command(kDlgFiletransfer, kDidCancel, 0);
    }
}

struct Outcome {
    bool ok = false;
    std::string why;        // what went wrong, when not ok
    double seconds = 0;     // start until the file is written and both ends have ended
    double role_cpu = 0;    // user+sys of whoever played our role (our thread, or lrzsz)
    double role_sys = 0;    // the system part of it
    double peer_cpu = 0;    // user+sys of the lrzsz peer
    double end_frame = 0;   // our main routine's time after the protocol (alert, OK dialog)
    bool lingered = false;  // the peer waited on after the other end had finished
};

// One transfer of size random bytes, which must then compare equal. Timed: from starting the
// peer (and the stand-in) until both ends are through, a lrzsz process when it exits, our side
// at the end of its protocol as the pump hook stamped it. So neither side's figure holds our
// end-of-transfer alert or the OK dialog (whose 10 s wait the scripted UI service ends at once
// on its timer). Our CPU is the calling thread's own (RUSAGE_THREAD) for the whole main
// routine: the relay thread shares our process but is part of neither program.
Outcome run_case(const Case& c, bool reference, size_t size, int bit_rate, uint32_t seed) {
    Outcome out;
    TempDir locks{false};
    TempDir work{false};
    const std::string src = work.file("src"), dst = work.file("dst");
    const std::string log = work.file("peer.log");
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    const std::string data = xmodem_file_data(size, seed);
    write_file(src + "/f.bin", data);
    std::remove((dst + "/f.bin").c_str());

    RelayOptions options;
    options.bit_rate = bit_rate;
    options.peer_on_pipes = true;
    // BENCH_TRACE=file: every delivery of the runs into the file, to see where the line idles.
    if (const char* trace = getenv("BENCH_TRACE")) options.trace = trace;
    Relay relay;
    if (!relay.start(options)) {
        out.why = "relay did not start";
        return out;
    }
    const std::string peer_dir = c.upload ? dst : src;
    const std::string role_dir = c.upload ? src : dst;
    const double budget_s = bit_rate > 0 ? 3.0 * size / (bit_rate / 10.0) + 60 : 120;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(budget_s * 1000));

    Child peer, stand_in;
    rusage before{}, after{};
    Clock::time_point role_end{};
    int role_code = -1;
    bool role_in_time = true;
    if (!reference) {
        serial_reset();
        core_reset();
        transfer_reset();
        lockfile_set_dir(locks.path().c_str());
        settings.baud = bit_rate > 0 ? bit_rate : 115200;
        settings.time_critical = 0;  // lrzsz runs at normal priority too
        SETTINGS_SET_TEXT(device_name, relay.program_path().c_str());
        if (serial_open() != 0) {
            out.why = "cannot open the line";
            return out;
        }
        g_peer = &peer;
        g_peer_seen_gone = g_last_pump = g_protocol_end = {};
        g_events_seen = 0;
        g_pressed_cancel = false;
        ui_script_set_pump_hook(watch_peer);
    }

    const auto start = Clock::now();
    peer.pid = relay.spawn_peer(c.peer, peer_dir, log);
    if (peer.pid > 0) child_watch(peer);
    if (peer.pid <= 0) {
        out.why = "cannot start " + c.peer[0];
    } else if (reference) {
        stand_in.pid = spawn_on_terminal(c.stand_in, relay.program_path(), role_dir, log);
        if (stand_in.pid > 0) {
            child_watch(stand_in);
            role_in_time = child_finish(stand_in, deadline);
            role_end = stand_in.end;
            role_code = stand_in.code;
            out.role_cpu = cpu_seconds(stand_in.usage);
            out.role_sys = seconds_of(stand_in.usage.ru_stime);
        }
    } else {
        // XModem carries no name: its receiver is given the file, the batch ones a directory.
        const bool named = c.upload || c.our_key == 'x';
        const std::string target = (c.upload ? src : dst) + (named ? "/f.bin" : "/");
        getrusage(RUSAGE_THREAD, &before);
        role_code = c.upload ? send_main(send_request(c.our_key, c.our_options, target))
                             : receive_main(receive_request(c.our_key, c.our_options, target));
        getrusage(RUSAGE_THREAD, &after);
        role_end = Clock::now();
        if (g_protocol_end != Clock::time_point{}) {
            out.end_frame = std::chrono::duration<double>(role_end - g_protocol_end).count();
            role_end = g_protocol_end;
        }
        out.role_cpu = cpu_seconds(after) - cpu_seconds(before);
        out.role_sys = seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
    }
    const bool peer_in_time = peer.pid > 0 && child_finish(peer, deadline);
    out.peer_cpu = cpu_seconds(peer.usage);
    // lrzsz in our role may exit before its last bytes have left the terminal; the peer then
    // waits for them (rz for "OO" up to 30 s) with the file long complete. A peer that outlives
    // the other end by more than a second is therefore timed to that end, and the run marked.
    auto end = std::max(role_end, peer.end);
    if (peer.end - role_end > std::chrono::milliseconds(kLingerMs)) {
        end = role_end;
        out.lingered = true;
    }
    out.seconds = std::chrono::duration<double>(end - start).count();

    if (!reference) {
        ui_script_set_pump_hook(nullptr);
        g_peer = nullptr;
        serial_reset();
    }
    relay.stop();
    lockfile_reset();

    const std::string role_name = reference ? c.stand_in[0] : std::string("our ") + c.our_program;
    if (!out.why.empty()) {
        // The peer did not start.
    } else if (reference && stand_in.pid <= 0) {
        out.why = "cannot start " + c.stand_in[0];
    } else if (!role_in_time || !peer_in_time) {
        out.why = "did not end in time";
    } else if (!arrived(read_file(dst + "/f.bin"), data)) {
        out.why = "file differs";
    } else if (g_pressed_cancel && !reference) {
        out.why = "our side waited on after the peer had ended";
    } else if (role_code != 0 || peer.code != 0) {
        out.why = role_name + " exit " + std::to_string(role_code) + ", " + c.peer[0] + " exit " +
                  std::to_string(peer.code);
    } else {
        out.ok = true;
    }
    if (!out.ok) out.why += " (" + read_file(log).substr(0, 200) + ")";
    return out;
}

bool g_all_ok = true;
double g_end_frame = 0;  // the longest time our main routine spent after the protocol
int g_runs = 3;          // runs per side of every case

// Runs in which the peer outlived the other end (see run_case), so that none goes unseen.
void note_lingered(const char* what, const char* side, int runs) {
    if (runs > 0)
        std::printf(
            "bench_transfer: %-18s note: in %d %s run(s) the peer waited on after the other end "
            "had finished; timed to that end\n",
            what, runs, side);
}

// Both sides of a case, run by turns (ours, lrzsz, ours, ...) so that a busy spell of the
// machine falls on both. A failed run is reported and left out of the figures.
struct Sides {
    std::vector<Outcome> ours, theirs;
};

Sides run_sides(const Case& c, size_t size, int bit_rate, uint32_t seed) {
    Sides out;
    for (int i = 0; i < g_runs; i++) {
        const uint32_t run_seed = seed + static_cast<uint32_t>(i);
        for (const bool reference : {false, true}) {
            const Outcome o = run_case(c, reference, size, bit_rate, run_seed);
            if (o.ok) {
                (reference ? out.theirs : out.ours).push_back(o);
                continue;
            }
            std::printf("bench_transfer: %-18s %s run failed: %s\n", c.what,
                        reference ? "lrzsz" : "our", o.why.c_str());
            if (!reference) g_all_ok = false;
        }
    }
    auto lingered = [](const std::vector<Outcome>& runs) {
        return static_cast<int>(
            std::count_if(runs.begin(), runs.end(), [](const Outcome& o) { return o.lingered; }));
    };
    note_lingered(c.what, "our", lingered(out.ours));
    note_lingered(c.what, "lrzsz", lingered(out.theirs));
    for (const Outcome& o : out.ours) g_end_frame = std::max(g_end_frame, o.end_frame);
    return out;
}

double system_share(const std::vector<Outcome>& runs) {
    double cpu = 0, sys = 0;
    for (const Outcome& o : runs) cpu += o.role_cpu, sys += o.role_sys;
    return cpu > 0 ? 100 * sys / cpu : 0;
}

constexpr double kCpuRatioGoal = 3;     // unpaced: at most this many times lrzsz's CPU
constexpr double kRateRatioGoal = 0.5;  // unpaced: at least this share of lrzsz's rate
constexpr double kPacedCpuGoal = 1.5;   // at the paced rate: CPU seconds per MiB at most

// CPU per MiB of whoever played our role, both sides and their ratio, with the goal.
void print_cpu(const Case& c, const char* line, const Sides& r, size_t size, const char* goal) {
    const double mib = size / 1048576.0;
    const auto per_mib = [mib](const Outcome& o) { return o.role_cpu / mib; };
    const Spread ours = figure(r.ours, per_mib), theirs = figure(r.theirs, per_mib);
    std::printf(
        "bench_transfer: %-18s %-8s CPU s per MiB (%s): ours %s (%.0f %% system)  %s %s "
        "(%.0f %% system)  ours/lrzsz %s  (goal: %s)\n",
        c.what, line, c.upload ? "sender" : "receiver", side_text(r.ours.size(), ours, 3).c_str(),
        system_share(r.ours), c.stand_in[0].c_str(), side_text(r.theirs.size(), theirs, 3).c_str(),
        system_share(r.theirs), ratio_text(r.ours.size(), r.theirs.size(), ours, theirs, 2).c_str(),
        goal);
}

void paced_case(const Case& c, size_t size, uint32_t seed) {
    // BENCH_ONLY=text: only the cases whose name holds it.
    const char* only = getenv("BENCH_ONLY");
    if (only && !std::strstr(c.what, only)) return;
    const Sides r = run_sides(c, size, kPacedRate, seed);
    const double line = kPacedRate / 10.0;
    const auto efficiency = [&](const Outcome& o) { return size / (o.seconds * line); };
    const Spread ours = figure(r.ours, efficiency), theirs = figure(r.theirs, efficiency);
    std::printf("bench_transfer: %-18s %-8s line efficiency ours %s  lrzsz %s  ours/lrzsz %s\n",
                c.what, "115200", side_text(r.ours.size(), ours, 3).c_str(),
                side_text(r.theirs.size(), theirs, 3).c_str(),
                ratio_text(r.ours.size(), r.theirs.size(), ours, theirs, 3).c_str());
    char goal[48];
    std::snprintf(goal, sizeof goal, "ours at most %.1f s", kPacedCpuGoal);
    print_cpu(c, "115200", r, size, goal);
}

// Our median rate in MB/s, 0 when none of our runs succeeded.
double raw_case(const Case& c, size_t size, uint32_t seed) {
    const Sides r = run_sides(c, size, 0, seed);
    const auto rate = [size](const Outcome& o) { return size / o.seconds / 1e6; };
    const Spread ours = figure(r.ours, rate), theirs = figure(r.theirs, rate);
    std::printf(
        "bench_transfer: %-18s %-8s MB/s (%zu MiB) ours %s  lrzsz %s  ours/lrzsz %s  (goal: at "
        "least %.1f)\n",
        c.what, "unpaced", size >> 20, side_text(r.ours.size(), ours, 2).c_str(),
        side_text(r.theirs.size(), theirs, 2).c_str(),
        ratio_text(r.ours.size(), r.theirs.size(), ours, theirs, 3).c_str(), kRateRatioGoal);
    char goal[48];
    std::snprintf(goal, sizeof goal, "ours/lrzsz at most %.0f", kCpuRatioGoal);
    print_cpu(c, "unpaced", r, size, goal);
    const double mib = size / 1048576.0;
    const auto peer_ms = [mib](const Outcome& o) { return o.peer_cpu * 1000 / mib; };
    std::printf(
        "bench_transfer: %-18s %-8s CPU ms per MiB of the lrzsz peer (%s): facing ours %s  "
        "facing lrzsz %s\n",
        c.what, "unpaced", c.peer[0].c_str(),
        side_text(r.ours.size(), figure(r.ours, peer_ms), 1).c_str(),
        side_text(r.theirs.size(), figure(r.theirs, peer_ms), 1).c_str());
    return r.ours.empty() ? 0 : ours.median;
}

}  // namespace

// Arguments: KiB for the paced runs (256), MiB for the unpaced ones (16), runs per side (3);
// a size of 0 leaves that part out.
int main(int argc, char** argv) {
    const long paced_kib = argc > 1 ? std::atol(argv[1]) : 256;
    const long raw_mib = argc > 2 ? std::atol(argv[2]) : 16;
    g_runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const size_t paced_size = static_cast<size_t>(paced_kib) << 10;
    const size_t raw_size = static_cast<size_t>(raw_mib) << 20;
    std::printf(
        "bench_transfer: %d runs per side, taken by turns; figures are median [least, greatest]; "
        "ratios compare the medians\n",
        g_runs);
    if (raw_mib > 0) {
        std::printf("bench_transfer: unpaced relay, %ld MiB of random data; MB = 10^6 bytes\n",
                    raw_mib);
        const double rate_1k = raw_case(kZDown, raw_size, 10);
        const double rate_8k = raw_case(kZDown8k, raw_size, 10);
        if (rate_1k > 0 && rate_8k > 0)
            std::printf(
                "bench_transfer: %-18s %-8s our rate with 8 KiB subpackets / with 1 KiB ones %.3f  "
                "(goal: at least 1.0)\n",
                kZDown8k.what, "unpaced", rate_8k / rate_1k);
        raw_case(kZUp, raw_size, 20);
        // XModem waits for every block's answer: a quarter of the size is enough to show it.
        raw_case(kXDown, raw_size / 4, 30);
        raw_case(kXUp, raw_size / 4, 40);
    }
    if (paced_kib > 0) {
        std::printf(
            "bench_transfer: relay paced at %d bit/s (10 bits per byte), %ld KiB of random data; "
            "line efficiency = file bytes / (seconds x bit rate / 10)\n",
            kPacedRate, paced_kib);
        paced_case(kZDown, paced_size, 1);
        paced_case(kZUp, paced_size, 2);
        paced_case(kXDown, paced_size, 5);
        paced_case(kXUp, paced_size, 4);
        paced_case(kYUp, paced_size, 3);
        std::printf(
            "bench_transfer: not timed: our main routine goes on for up to %.2f s after the "
            "protocol (end alert, OK dialog)\n",
            g_end_frame);
    }
    return g_all_ok ? 0 : 1;
}
