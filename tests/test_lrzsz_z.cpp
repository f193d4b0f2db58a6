// ZModem against lrzsz's sz and rz as black boxes, over two pseudo-terminals joined by a relay:
// both directions, their escape and CRC options, batches, resume, existing files and cancels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/lockfile.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "resources/dialog2.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopback.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/peer_watch.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/requests.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/status.h"

namespace {

constexpr int kOverwrite = 20190;  // the buttons of "FILE EXISTS!" in the ZModem-first mode
// In this mode the second button is RESUME and NEW_NAME comes third; in the YModem-only mode the
// second is NEW_NAME. The numbers cannot be shared between the two.
constexpr int kResume = 20191;
constexpr int kNewName = 20192;
constexpr int kEntryField = 20331;
constexpr int kPeerWaitMs = 60000;

// Tells a missing file from an empty one, which a comparison of contents does not do by itself;
// the batch with a file of 0 bytes depends on it.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Byte-for-byte comparison that reports sizes and the first difference, not the contents.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // Stops at the end of the shorter string, so when one is the beginning of the other the
    // position reported is the shorter length: "abc" against "abcde" differ at 3.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << i;
}

// lrzsz writes its last words ("OO", or a cancel) and flushes its terminal as it exits, which
// on a pseudo-terminal drops them unless they were read within microseconds; we then wait out
// the closing exchange (three 10 s reads). On pipes they survive, so the tests where sz talks
// last put it on pipes; rz, whose normal last words are not lost that way, keeps a terminal.
RelayOptions sz_line(RelayOptions options = {}) {
    // Changes just this one field of its own copy, so a bit rate or noise settings passed in are
    // kept.
    options.peer_on_pipes = true;
    return options;
}

class Lrzsz : public ::testing::Test {
   protected:
    void SetUp() override { start_line({}); }
    void TearDown() override {
        core_reset();
        relay.stop();
    }

    // Safe to call repeatedly: the old line goes down first. The lock directory is set before
    // serial_open, so that lock files land in a directory of the test's own, and the relay must be
    // running before its path becomes the device name.
    void start_line(const RelayOptions& options) {
        core_reset();
        relay.stop();
        lockfile_set_dir(locks.path().c_str());
        settings.baud = 115200;
        ASSERT_TRUE(relay.start(options));
        SETTINGS_SET_TEXT(device_name, relay.program_path().c_str());
        ASSERT_EQ(serial_open(), 0);
        // The result is not looked at, because from the second call on the directories exist.
        // Their files stay too, so tests that loop must remove what would be in the way of the
        // next case.
        mkdir(src().c_str(), 0755);
        mkdir(dst().c_str(), 0755);
    }

    std::string src() const { return work.file("src"); }
    std::string dst() const { return work.file("dst"); }
    std::string in_src(const std::string& name) const { return src() + "/" + name; }
    std::string in_dst(const std::string& name) const { return dst() + "/" + name; }

    pid_t peer(std::vector<std::string> argv, const std::string& cwd) {
        const pid_t pid = relay.spawn_peer(argv, cwd, work.file("peer.log"));
        EXPECT_GT(pid, 0) << "cannot start " << argv[0];
        return pid;
    }
    int qnt_receive() {
        const std::string target = dst() + "/";
        return receive_main(receive_request('z', "", target));
    }
    int qnt_send(const std::string& file) { return send_main(send_request('z', "", file)); }
    std::string peer_log() { return read_file(work.file("peer.log")); }

    // The list as it stands at the end, for failure messages.
    std::string all_rows() {
        const UiModeless d = ui_script_modeless(kDlgFiletransfer);
        std::string s;
        // The status list is ten text fields with consecutive ids, read out of the file transfer
        // dialog.
        for (int id = 20690; id <= 20699; ++id) s += d.dialog.text(id) + "\n";
        return s;
    }

    // Members are destroyed in reverse order, so the relay goes before the directories that hold
    // the peer's log and the locks.
    TempDir locks{false};
    TempDir work{false};
    Relay relay;
};

struct SzCase {
    const char* why;
    std::vector<std::string> options;
    std::vector<size_t> sizes;
};

// ---- sz sends, we receive --------------------------------------------------------------------

TEST_F(Lrzsz, BatchesFromSzArriveByteForByte) {
    const std::vector<size_t> all = {0, 1, 127, 128, 129, 1023, 1024, 1025, 3u << 20};
    const std::vector<size_t> some = {1, 129, 1024, 1025, 70000};
    // The options go to sz alone; the receiver is called the same way in each case and has to
    // adapt to what arrives.
    const SzCase cases[] = {
        {"CRC-32, every size in one batch", {}, all},
        {"escape every control character", {"-e"}, some},
        {"CRC-16 data", {"-o"}, some},
        {"8K subpackets", {"-8"}, {70000, 300000}},
    };
    uint32_t seed = 10;
    for (const auto& c : cases) {
        start_line(sz_line());
        std::vector<std::string> names;
        std::vector<std::string> argv = {"sz", "-b", "-q"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        for (size_t size : c.sizes) {
            const std::string name = "f" + std::to_string(size) + ".bin";
            // The seed goes up with each file, so no two share it, and data stored under the wrong
            // name would show up in the comparison.
            write_file(in_src(name), random_bytes(size, seed++));
            names.push_back(name);
            argv.push_back(name);
        }
        const pid_t pid = peer(argv, src());
        const int code = qnt_receive();
        // Waited for after the program has finished. -1 means that sz was still running when the
        // time was up, which is reported apart from a bad exit code.
        const int peer_code = wait_for_exit(pid, kPeerWaitMs);
        EXPECT_NE(peer_code, -1) << c.why << ": sz did not end";
        EXPECT_EQ(code, 0) << c.why << "\n" << all_rows();
        EXPECT_EQ(peer_code, 0) << c.why << "\n" << peer_log();
        for (const auto& name : names) {
            EXPECT_TRUE(exists(in_dst(name))) << c.why << ": " << name;
            EXPECT_TRUE(same_bytes(read_file(in_dst(name)), read_file(in_src(name))))
                << c.why << ": " << name;
        }
        // Clean directories for the next case.
        for (const auto& name : names) {
            // Sizes such as 129 and 1024 come back in the following cases under the same names. A
            // file left in dst would then raise the question about existing files, for which
            // nothing is queued.
            std::remove(in_src(name).c_str());
            std::remove(in_dst(name).c_str());
        }
    }
}

TEST_F(Lrzsz, PartialFileResumedFromSz) {
    start_line(sz_line());
    const std::string data = random_bytes(300000, 3);
    write_file(in_src("big.bin"), data);
    // The partial file is a true beginning of the source, so a correct resume gives exactly the
    // source again.
    write_file(in_dst("big.bin"), data.substr(0, 100000));
    ui_script_answer(kResume);
    const pid_t pid = peer({"sz", "-b", "-q", "big.bin"}, src());
    EXPECT_EQ(qnt_receive(), 0) << all_rows();
    EXPECT_EQ(wait_for_exit(pid, kPeerWaitMs), 0) << peer_log();
    EXPECT_TRUE(same_bytes(read_file(in_dst("big.bin")), data));
    // 200000 bytes are left to send. The limit allows for escapes and headers on top, yet lies
    // below the 300000 that a transfer from the start would need.
    EXPECT_LT(relay.counts().to_program, 250000) << "the first 100000 bytes went again";
    // The statistics row of a resumed file is a single blank.
    const auto r = status_rows();
    EXPECT_NE(std::find(r.begin(), r.end(), " "), r.end()) << all_rows();
}

struct ExistsCase {
    const char* why;
    std::vector<int> answers;  // commands of the dialogs, in order
    std::string new_name;      // for NEW_NAME
    std::string expect_old;    // the existing file afterwards
    std::string expect_new;    // the renamed file afterwards ("" when none)
};

TEST_F(Lrzsz, FileExistsAnsweredEachWay) {
    const std::string incoming = "incoming data\n";
    const std::string old = "OLD-T";
    // The old text differs from the start of the incoming one, so RESUME leaves a visible mixture:
    // the 5 bytes "OLD-T" stay and "ing data" with its line end is appended, 14 bytes in all.
    const ExistsCase cases[] = {
        {"OVERWRITE replaces the file", {kOverwrite}, "", incoming, ""},
        {"RESUME appends what goes beyond the present length",
         {kResume},
         "",
         old + incoming.substr(old.size()),
         ""},
        {"NEW_NAME keeps the old file and writes the new name",
         {kNewName, kDidOk},
         "renamed.txt",
         old,
         incoming},
        {"no answer skips the file", {}, "", old, ""},
    };
    for (const auto& c : cases) {
        start_line(sz_line());
        write_file(in_src("a.txt"), incoming);
        write_file(in_dst("a.txt"), old);
        std::remove(in_dst("renamed.txt").c_str());
        for (int a : c.answers) {
            // OK answers the dialog that asks for the new name, so it also has to supply the text
            // of the entry field; the other commands are plain buttons.
            if (a == kDidOk)
                ui_script_answer(a, {{kEntryField, in_dst(c.new_name)}});
            else
                ui_script_answer(a);
        }
        // An empty list still needs one answer, since the dialog does come up; it is closed with
        // Cancel.
        if (c.answers.empty()) ui_script_answer(kDidCancel);
        const pid_t pid = peer({"sz", "-b", "-q", "a.txt"}, src());
        // Skipping a file is not a failure in ZModem: the result is 0 for all four answers.
        EXPECT_EQ(qnt_receive(), 0) << c.why << "\n" << all_rows();
        wait_for_exit(pid, kPeerWaitMs);
        EXPECT_TRUE(same_bytes(read_file(in_dst("a.txt")), c.expect_old)) << c.why;
        // An empty expect_new means that the renamed file must not exist at all, not that it is
        // empty.
        if (!c.expect_new.empty())
            EXPECT_TRUE(same_bytes(read_file(in_dst(c.new_name)), c.expect_new)) << c.why;
        else
            EXPECT_FALSE(exists(in_dst("renamed.txt"))) << c.why;
    }
}

TEST_F(Lrzsz, ProtectedFileIsKeptWithoutAQuestion) {
    start_line(sz_line());
    write_file(in_src("keep.txt"), "new");
    write_file(in_src("next.txt"), "second file");
    write_file(in_dst("keep.txt"), "old");
    // "-p" makes sz ask the receiver to leave existing files alone. The second file shows that the
    // session continues behind the one that was refused.
    const pid_t pid = peer({"sz", "-b", "-q", "-p", "keep.txt", "next.txt"}, src());
    EXPECT_EQ(qnt_receive(), 0) << all_rows();
    wait_for_exit(pid, kPeerWaitMs);
    EXPECT_TRUE(same_bytes(read_file(in_dst("keep.txt")), "old"));
    EXPECT_TRUE(same_bytes(read_file(in_dst("next.txt")), "second file"))
        << "the batch goes on after a skip";
    // No answer was queued either; the empty list proves that no dialog was opened.
    EXPECT_TRUE(ui_script_texts("dialog").empty());
}

// Lengths of the data subpackets the peer sent, read back from a relay trace: the bytes towards
// the program between one subpacket end (ZDLE and "h" to "k") and the next, escapes undone, the
// CRC-32 behind each end left out. The first subpacket of a frame counts its header too, a few
// bytes that make no difference here.
std::vector<int> peer_subpackets(const std::string& trace) {
    std::string wire;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        // "time direction bytes": the bytes hold no blanks, each of the others is printed \xNN.
        const std::string line = trace.substr(at, end - at);
        at = end + 1;
        const size_t lane = line.find(" < ");
        if (lane == std::string::npos) continue;
        for (size_t i = lane + 3; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
                wire.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
                i += 3;
            } else {
                wire.push_back(line[i]);
            }
        }
    }
    std::vector<int> lengths;
    int n = 0;
    bool escaped = false;
    for (unsigned char c : wire) {
        if (escaped) {
            escaped = false;
            if (c >= 'h' && c <= 'k') {
                lengths.push_back(n);
                n = -4;
                continue;
            }
            ++n;
        } else if (c == 24) {
            escaped = true;
        } else {
            ++n;
        }
    }
    return lengths;
}

struct EightKCase {
    const char* why;
    int bit_rate;
    size_t size;
};

// sz --start-8k sends 8 KiB subpackets and goes down to shorter ones only when they are refused.
TEST_F(Lrzsz, SzKeepsItsEightKiBSubpackets) {
    const EightKCase cases[] = {
        {"pseudo-terminals at full speed", 0, 1u << 20},
        // A quarter of a MiB: the whole one takes a minute and a half at this rate.
        {"a line paced at 115200 bit/s", 115200, 256u << 10},
    };
    uint32_t seed = 40;
    for (const auto& c : cases) {
        const std::string trace = work.file("trace");
        std::remove(trace.c_str());
        std::remove(in_dst("f.bin").c_str());
        start_line(sz_line({.bit_rate = c.bit_rate, .trace = trace}));
        const std::string data = random_bytes(c.size, seed++);
        write_file(in_src("f.bin"), data);
        const pid_t pid = peer({"sz", "-b", "-q", "--start-8k", "f.bin"}, src());
        EXPECT_EQ(qnt_receive(), 0) << c.why << "\n" << all_rows();
        EXPECT_EQ(wait_for_exit(pid, kPeerWaitMs), 0) << c.why << "\n" << peer_log();
        EXPECT_TRUE(same_bytes(read_file(in_dst("f.bin")), data)) << c.why;
        relay.stop();  // the trace is complete
        const std::vector<int> lengths = peer_subpackets(read_file(trace));
        long in_8k = 0;  // file bytes that came in subpackets of 8 KiB
        for (int n : lengths)
            if (n >= 8192 && n < 8192 + 64) in_8k += 8192;
        EXPECT_GE(in_8k, static_cast<long>(c.size) * 9 / 10)
            << c.why << ": " << lengths.size() << " subpackets";
    }
}

// Puts of a text the field showed already, from the dialog's record of every put, with the
// field, the text and how often; "" when there are none.
std::string repeated_puts(const std::vector<std::pair<int, std::string>>& sets) {
    std::map<int, std::string> shown;
    std::map<std::pair<int, std::string>, int> repeats;
    for (const auto& [id, text] : sets) {
        const auto it = shown.find(id);
        if (it != shown.end() && it->second == text) ++repeats[{id, text}];
        shown[id] = text;
    }
    std::string out;
    for (const auto& [what, n] : repeats)
        out += std::to_string(what.first) + " \"" + what.second + "\" " + std::to_string(n) + "x\n";
    return out;
}

// A paced transfer of many subpackets: the dialog is given a text only when a field's text
// changes. The time field, formatted at every show of the per-block figures, changes once a
// second; the block speed repeats; each put is a repaint of the window.
TEST_F(Lrzsz, TheTransferDialogIsGivenOnlyTextsThatChange) {
    constexpr size_t kSize = 32u << 10;  // 32 subpackets, about three seconds
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload to rz" : "download from sz");
        start_line(sz_line({.bit_rate = 115200}));
        const std::string data = random_bytes(kSize, upload ? 71 : 70);
        write_file(in_src("f.bin"), data);
        std::remove(in_dst("f.bin").c_str());
        const pid_t pid =
            upload ? peer({"rz", "-b", "-q"}, dst()) : peer({"sz", "-b", "-q", "f.bin"}, src());
        const int code = upload ? qnt_send(in_src("f.bin")) : qnt_receive();
        EXPECT_EQ(code, 0) << all_rows();
        EXPECT_EQ(wait_for_exit(pid, kPeerWaitMs), 0) << peer_log();
        EXPECT_TRUE(same_bytes(read_file(in_dst("f.bin")), data));
        const UiModeless d = ui_script_modeless(kDlgFiletransfer);
        EXPECT_GT(d.sets.size(), 10u) << "the dialog was filled";
        EXPECT_EQ(repeated_puts(d.sets), "");
    }
}

// The puts of the fields that change with every subpacket, from the dialog's record: the time,
// the block speed, the bar, and the progress texts the overwritten row is given (a text the list
// showed before, moved by its scrolling, is not counted).
struct PerBlockPuts {
    int time = 0;
    int speed = 0;
    int bar = 0;
    int progress = 0;
};

bool progress_text(const std::string& text) {
    return text.find(" to go)") != std::string::npos;
}

PerBlockPuts per_block_puts(const std::vector<std::pair<int, std::string>>& sets) {
    PerBlockPuts n;
    std::vector<std::string> listed;
    for (const auto& [id, text] : sets) {
        if (id == kFtTime) ++n.time;
        if (id == kFtBlockspeed) ++n.speed;
        if (id == kFtProgress) ++n.bar;
        if (id < kFtRowFirst || id > kFtRowLast || !progress_text(text)) continue;
        if (std::find(listed.begin(), listed.end(), text) == listed.end()) ++n.progress;
        listed.push_back(text);
    }
    return n;
}

// For every file's summary row, what its file showed last: the progress text before it and the
// bar's value before the next file's name (or the end); a summary moved by the list's scrolling
// is not a new one. "" when every file ended at its size and 100 %.
std::string stale_ends(const std::vector<std::pair<int, std::string>>& sets,
                       const std::vector<size_t>& sizes) {
    std::string out;
    size_t file = 0;
    std::string progress;
    std::string bar;
    std::vector<std::string> summaries;
    bool summed = false;
    auto end_file = [&] {
        if (summed && bar != "100") out += "file " + std::to_string(file) + " bar " + bar + "\n";
        summed = false;
    };
    for (const auto& [id, text] : sets) {
        if (id == kFtFilename) end_file();
        if (id == kFtProgress) bar = text;
        if (id < kFtRowFirst || id > kFtRowLast) continue;
        if (progress_text(text)) progress = text;
        if (text.find(" chrs, ") == std::string::npos) continue;
        if (std::find(summaries.begin(), summaries.end(), text) != summaries.end()) continue;
        summaries.push_back(text);
        const std::string want = std::to_string(file < sizes.size() ? sizes[file] : 0);
        if (progress.find("(0 to go)") == std::string::npos ||
            progress.find(want + " ") == std::string::npos)
            out += "file " + std::to_string(file) + " last progress \"" + progress + "\"\n";
        summed = true;
        ++file;
    }
    end_file();
    if (file != sizes.size()) out += std::to_string(file) + " summaries\n";
    return out;
}

// A paced transfer: the fields that change with every subpacket are put a few times a second,
// not once per subpacket (each put is a repaint of the window), and every file still ends with
// its exact figures. The bound is the transfer's own length over the show interval, with room
// for the shows a file's start and summary force.
TEST_F(Lrzsz, TheTransferDialogShowsThePerBlockFiguresAFewTimesASecond) {
    struct Case {
        const char* why;
        bool upload;
        std::vector<size_t> sizes;
    };
    const std::vector<Case> cases = {
        {"one file from sz", false, {48u << 10}},
        {"two files from sz: each ends with its own figures", false, {24u << 10, 20u << 10}},
        {"one file to rz", true, {48u << 10}},
    };
    uint32_t seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        start_line(sz_line({.bit_rate = 115200}));
        std::vector<std::string> names;
        size_t blocks = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            names.push_back("f" + std::to_string(i) + ".bin");
            write_file(in_src(names.back()), random_bytes(c.sizes[i], seed++));
            std::remove(in_dst(names.back()).c_str());
            blocks += c.sizes[i] / 1024;
        }
        std::vector<std::string> argv = {"sz", "-b", "-q"};
        argv.insert(argv.end(), names.begin(), names.end());
        const pid_t pid = c.upload ? peer({"rz", "-b", "-q"}, dst()) : peer(argv, src());
        const int64_t began = clock_monotonic_ms();
        const int code = c.upload ? qnt_send(in_src(names[0])) : qnt_receive();
        const int64_t took = clock_monotonic_ms() - began;
        EXPECT_EQ(code, 0) << all_rows();
        EXPECT_EQ(wait_for_exit(pid, kPeerWaitMs), 0) << peer_log();
        for (const std::string& name : names)
            EXPECT_TRUE(same_bytes(read_file(in_dst(name)), read_file(in_src(name)))) << name;
        const UiModeless d = ui_script_modeless(kDlgFiletransfer);
        const PerBlockPuts n = per_block_puts(d.sets);
        const int most = static_cast<int>(took / kStatusShowIntervalMs) +
                         4 * static_cast<int>(c.sizes.size()) + 2;
        EXPECT_LE(n.time, most) << took << " ms, " << blocks << " blocks";
        EXPECT_LE(n.speed, most) << took << " ms, " << blocks << " blocks";
        EXPECT_LE(n.bar, most) << took << " ms, " << blocks << " blocks";
        EXPECT_LE(n.progress, most) << took << " ms, " << blocks << " blocks";
        EXPECT_GT(n.progress, 2) << "the progress row moved on while the file went";
        EXPECT_EQ(stale_ends(d.sets, c.sizes), "");
    }
}

// ---- We send, rz receives ----------------------------------------------------------------------

struct RzCase {
    const char* why;
    std::vector<std::string> options;
    size_t size;
};

TEST_F(Lrzsz, FilesToRzArriveByteForByte) {
    std::vector<RzCase> cases;
    // Starts at 1, because the program does not send empty files; EmptyFileIsNotSent covers that.
    // Each file gets a session of its own, unlike the batches from sz.
    for (size_t size : {1u, 127u, 128u, 129u, 1023u, 1024u, 1025u, 3u << 20})
        cases.push_back({"plain", {}, size});
    for (size_t size : {129u, 70000u}) cases.push_back({"rz escapes controls", {"-e"}, size});
    uint32_t seed = 100;
    for (const auto& c : cases) {
        start_line({});
        const std::string name = "up" + std::to_string(c.size) + ".bin";
        write_file(in_src(name), random_bytes(c.size, seed++));
        std::remove(in_dst(name).c_str());  // rz would skip a file it has
        std::vector<std::string> argv = {"rz", "-b", "-q"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // rz stores what it receives in its working directory, hence dst here, while the program
        // is given the full path of the source.
        const pid_t pid = peer(argv, dst());
        const int code = qnt_send(in_src(name));
        const int peer_code = wait_for_exit(pid, kPeerWaitMs);
        EXPECT_EQ(code, 0) << c.why << " " << c.size << "\n" << all_rows();
        EXPECT_EQ(peer_code, 0) << c.why << " " << c.size << "\n" << peer_log();
        EXPECT_TRUE(same_bytes(read_file(in_dst(name)), read_file(in_src(name))))
            << c.why << " " << c.size;
    }
}

TEST_F(Lrzsz, EmptyFileIsNotSent) {
    write_file(in_src("empty.bin"), "");
    const pid_t pid = peer({"rz", "-b", "-q"}, dst());
    EXPECT_EQ(qnt_send(in_src("empty.bin")), 129) << all_rows();
    EXPECT_TRUE(status_has_row("Can't open any of the files."));
    // Just the end of rz within the time is asked for; its exit code is left open.
    EXPECT_NE(wait_for_exit(pid, kPeerWaitMs), -1) << "rz ends on the cancel sequence";
    EXPECT_FALSE(exists(in_dst("empty.bin")));
}

TEST_F(Lrzsz, RzResumesAPartialFile) {
    const std::string data = random_bytes(200000, 5);
    write_file(in_src("part.bin"), data);
    write_file(in_dst("part.bin"), data.substr(0, 150000));
    // "-r" lets rz resume, so here the receiver decides where to start and the program has to
    // follow the position it asks for.
    const pid_t pid = peer({"rz", "-b", "-q", "-r"}, dst());
    EXPECT_EQ(qnt_send(in_src("part.bin")), 0) << all_rows();
    EXPECT_EQ(wait_for_exit(pid, kPeerWaitMs), 0) << peer_log();
    EXPECT_TRUE(same_bytes(read_file(in_dst("part.bin")), data));
    // 50000 bytes are missing at the receiver. Less than 100000 on the line leaves room for
    // escapes and headers, but not for the whole 200000.
    EXPECT_LT(relay.counts().to_peer, 100000) << "the sender started at the receiver's length";
}

TEST_F(Lrzsz, RzSkipsAFileItHas) {
    write_file(in_src("have.txt"), "new content");
    write_file(in_dst("have.txt"), "what rz has");
    const pid_t pid = peer({"rz", "-b", "-q"}, dst());
    // rz refuses the file, and the program counts that as a normal end: 0, not 128.
    EXPECT_EQ(qnt_send(in_src("have.txt")), 0) << all_rows();
    wait_for_exit(pid, kPeerWaitMs);
    EXPECT_TRUE(same_bytes(read_file(in_dst("have.txt")), "what rz has"));
}

// ---- Cancels -----------------------------------------------------------------------------------

// The peer is killed mid-transfer and sends its cancel sequence (on pipes nothing is lost): the
// program must end the transfer as failed on that cancel by itself, at once, not on a time-out
// and not by a Cancel from the test.
TEST_F(Lrzsz, SzCancelsWhileWeReceive) {
    // The bit rate stretches the transfer: 1 MiB is over 8 million bits, more than 36 seconds at
    // 230400. The signal after some 20000 bytes therefore comes early, with most of the file still
    // to go.
    start_line(sz_line({.bit_rate = 230400}));
    write_file(in_src("long.bin"), random_bytes(1 << 20, 10));
    const pid_t pid = peer({"sz", "-b", "-q", "long.bin"}, src());
    PeerInterrupt cancel;
    // The condition reads the relay's counters through this, so peer_interrupt_finish has to be
    // called before the relay is stopped or replaced.
    peer_interrupt_start(&cancel, pid, SIGTERM, relay,
                         [this] { return relay.counts().to_program > 20000; });
    const int code = qnt_receive();
    const int64_t after_ms = peer_interrupt_finish(&cancel);
    EXPECT_EQ(code, 128) << all_rows();
    // Inside a data subpacket or between headers.
    EXPECT_TRUE(status_has_row("Sender Canceled") || status_has_row("Got ZCAN")) << all_rows();
    EXPECT_LT(after_ms, kCancelReactionMs) << "the cancel was not acted on\n" << all_rows();
    // Rules out that the transfer ended through a Cancel on the program's side, which also gives
    // 128 in other downloads.
    EXPECT_FALSE(status_has_row("Processing userabort")) << all_rows();
    EXPECT_NE(wait_for_exit(pid, kPeerWaitMs), -1);
    EXPECT_TRUE(exists(in_dst("long.bin"))) << "the partial file stays";
}

TEST_F(Lrzsz, RzCancelsWhileWeSend) {
    // On a terminal rz's cancel would go with its exit flush; then we would stream the rest
    // into a dead line first.
    start_line(sz_line({.bit_rate = 230400}));
    write_file(in_src("long.bin"), random_bytes(1 << 20, 11));
    const pid_t pid = peer({"rz", "-b", "-q"}, dst());
    PeerInterrupt cancel;
    // The same as for the download, but counting the bytes towards rz, since the data now flows
    // that way.
    peer_interrupt_start(&cancel, pid, SIGTERM, relay,
                         [this] { return relay.counts().to_peer > 20000; });
    const int code = qnt_send(in_src("long.bin"));
    const int64_t after_ms = peer_interrupt_finish(&cancel);
    EXPECT_EQ(code, 128) << all_rows();
    EXPECT_TRUE(status_has_row("Got ZCAN")) << all_rows();
    EXPECT_LT(after_ms, kCancelReactionMs) << "the cancel was not acted on\n" << all_rows();
    EXPECT_FALSE(status_has_row("Processing userabort")) << all_rows();
    EXPECT_NE(wait_for_exit(pid, kPeerWaitMs), -1);
}

// ---- A network host ----------------------------------------------------------------------------

// sz behind socat on a loopback port, the program's line a tcp:// name: nothing between them
// paces the bytes or bounds the reads, so the read buffer is filled to the last byte.
class SzHost {
   public:
    bool start(const std::string& dir, const std::string& file) {
        const std::string port = std::to_string(loopback_free_port());
        name_ = "tcp://127.0.0.1:" + port;
        return socat_.start({"sh", "-c",
                             "cd \"$0\" && exec socat TCP-LISTEN:$1,bind=127.0.0.1,reuseaddr "
                             "\"EXEC:sz -b -q $2\"",
                             dir, port, file});
    }
    // Opens the program's line once socat listens.
    bool open_line() {
        SETTINGS_SET_TEXT(device_name, name_.c_str());
        const int64_t deadline = clock_monotonic_ms() + 20000;
        while (serial_open() != 0)
            if (clock_monotonic_ms() > deadline)
                return false;
            else
                clock_sleep_ms(50);
        return true;
    }
    pid_t pid() const { return socat_.pid; }

   private:
    ChildProcess socat_;
    std::string name_;
};

// The rows of errors (report_error) since the last file began: none on a clean line.
int error_rows() {
    return transfer_session.retry_count;
}

TEST_F(Lrzsz, ACleanNetworkLineGivesAnExactFileWithoutErrorRows) {
    relay.stop();
    const std::string data = random_bytes(3 << 20, 21);
    write_file(in_src("net.bin"), data);
    SzHost host;
    ASSERT_TRUE(host.start(src(), "net.bin"));
    ASSERT_TRUE(host.open_line());
    EXPECT_EQ(qnt_receive(), 0) << all_rows();
    EXPECT_TRUE(same_bytes(read_file(in_dst("net.bin")), data));
    EXPECT_EQ(error_rows(), 0) << all_rows();
    EXPECT_FALSE(status_has_row("Bad CRC")) << all_rows();
}

// The line goes in the middle of a download: the transfer ends on that at once with the row
// that names the line, not on the receiver's time-outs ("Got TIMEOUT" after 10 s).
std::string g_growing_file;
std::function<void()> g_close_line;
void close_line_once_the_file_grows() {
    if (g_close_line && file_size_of(g_growing_file) > (1 << 20)) {
        g_close_line();
        g_close_line = nullptr;
    }
}

TEST_F(Lrzsz, ALineThatGoesMidDownloadEndsItAsLost) {
    struct Row {
        const char* reason;
        bool network;
        const char* why;  // the reason the row gives
    };
    const Row table[] = {
        {"a network host closes: socat killed under sz", true, "Connection reset by peer"},
        {"the far end of the pseudo-terminal closes", false, "Input/output error"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        start_line(sz_line());
        write_file(in_src("big.bin"), random_bytes(32 << 20, 22));
        std::remove(in_dst("big.bin").c_str());
        SzHost host;
        if (row.network) {
            relay.stop();
            ASSERT_TRUE(host.start(src(), "big.bin"));
            ASSERT_TRUE(host.open_line());
            const pid_t pid = host.pid();
            g_close_line = [pid] { kill(pid, SIGKILL); };
        } else {
            peer({"sz", "-b", "-q", "big.bin"}, src());
            g_close_line = [this] { relay.stop(); };
        }
        const std::string line = device_name;
        g_growing_file = in_dst("big.bin");
        ui_script_set_pump_hook(close_line_once_the_file_grows);
        const int code = qnt_receive();
        ui_script_set_pump_hook(nullptr);
        EXPECT_FALSE(g_close_line) << "the line was not closed during the download";
        g_close_line = nullptr;
        EXPECT_EQ(code, 128) << all_rows();
        EXPECT_TRUE(status_has_row("Line lost: " + line + " (" + row.why + ")")) << all_rows();
        EXPECT_FALSE(status_has_row("Got TIMEOUT")) << "it waited for the time-out\n" << all_rows();
        EXPECT_LT(file_size_of(in_dst("big.bin")), 32 << 20);
    }
}

// ---- A noisy line ------------------------------------------------------------------------------

TEST_F(Lrzsz, NoisyLineStillDeliversExactFiles) {
    const std::string data = random_bytes(200000, 12);
    RelayOptions noisy;
    noisy.to_peer = {.flip = 2e-5, .drop = 1e-5, .insert = 1e-5};
    // The same rates apply both ways, so the receiver's headers can be damaged as well as the file
    // data. The fixed seed keeps the choice of damage from changing at random between runs.
    noisy.to_program = noisy.to_peer;
    noisy.seed = 77;

    start_line(sz_line(noisy));
    write_file(in_src("n.bin"), data);
    pid_t pid = peer({"sz", "-b", "-q", "n.bin"}, src());
    EXPECT_EQ(qnt_receive(), 0) << all_rows();
    wait_for_exit(pid, kPeerWaitMs);
    EXPECT_TRUE(same_bytes(read_file(in_dst("n.bin")), data)) << "received through noise";
    // Without any damage the exact file would prove nothing. It is checked here because the next
    // start_line sets up a new line.
    EXPECT_GT(relay.counts().damaged, 0);

    // rz skips a file it already has, and the copy from the first half would then pass for a good
    // upload.
    std::remove(in_dst("n.bin").c_str());
    // rz stays on a terminal, so the noisy options are used without sz_line.
    start_line(noisy);
    pid = peer({"rz", "-b", "-q"}, dst());
    EXPECT_EQ(qnt_send(in_src("n.bin")), 0) << all_rows();
    wait_for_exit(pid, kPeerWaitMs);
    EXPECT_TRUE(same_bytes(read_file(in_dst("n.bin")), data)) << "sent through noise";
}

}  // namespace
