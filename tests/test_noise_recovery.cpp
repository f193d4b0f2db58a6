// ZModem over a paced line with one damaged byte placed in a subpacket or a header: downloads
// from sz complete identical and the damage costs one reposition request, not a series;
// uploads to rz on a line whose driver queues have what it holds dropped on that request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui_script.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/peer_watch.h"
#include "tests/support/relay.h"
#include "tests/support/requests.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"

namespace {

constexpr int kPiece = 16;

// Text that needs no escapes, each 16 bytes its own offset, so any piece is found once.
std::string numbered_data(size_t size) {
    std::string data;
    char piece[32];
    for (size_t off = 0; off < size; off += kPiece) {
        std::snprintf(piece, sizeof piece, "%015zu.", off);
        data += piece;
    }
    return data;
}

// How often our ZRPOS asked for the position it had asked for just before, from the trace of
// what went to the peer. A repeat means the first request went unanswered.
int repeated_positions(const std::string& trace) {
    std::string sent;
    FILE* f = std::fopen(trace.c_str(), "r");
    if (!f) return -1;
    char line[65536];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = std::strstr(line, " > ");
        if (p) sent += std::string(p + 3);
    }
    std::fclose(f);
    sent.erase(std::remove(sent.begin(), sent.end(), '\n'), sent.end());
    const std::string zrpos = "\\x18B09";
    int repeats = 0;
    std::string last;
    for (size_t at = sent.find(zrpos); at != std::string::npos; at = sent.find(zrpos, at + 1)) {
        const std::string position = sent.substr(at + zrpos.size(), 8);
        if (position == last) ++repeats;
        last = position;
    }
    return repeats;
}

struct Damage {
    const char* reason;
    long offset;  // of the file byte damaged, or -1 for the header below
    std::string header;
    size_t size = 16384;
    int setting = 115200;  // the bit rate the program is set to; the line runs at 115200
    std::string lost;      // a request of ours the sender does not hear
    // At most this many bytes reach the program.
    size_t most = 3 * 16384;
};

TEST(NoiseRecovery, OneDamagedByteCostsOneRepositionRequest) {
    const Damage table[] = {
        {"first byte of a subpacket", 4096, ""},
        {"middle of a subpacket", 4096 + 512, ""},
        {"last piece of a subpacket", 4096 + 1024 - kPiece, ""},
        // The file's end header: ZDLE, CRC-32 binary form, ZEOF, its position.
        {"end-of-file header", -1,
         std::string("\x18"
                     "C\x0b\x00\x40\x00\x00",
                     7)},
        // The program set to a twelfth of what the line carries (a pseudo-terminal left at its
        // setting), and our request after the damage reaches the sender damaged: it is made
        // again, and the heard one is answered.
        {"request lost, line faster than set", 4096, "", 131072, 9600, "B0900100000",
         131072 * 3 / 2},
    };
    for (const Damage& d : table) {
        SCOPED_TRACE(d.reason);
        const std::string data = numbered_data(d.size);
        TempDir ours{false}, theirs{false};
        core_reset();
        settings.baud = d.setting;
        Relay line;
        RelayOptions options;
        options.bit_rate = 115200;
        options.peer_on_pipes = true;
        options.to_program.mark = d.offset >= 0 ? data.substr(d.offset, kPiece) : d.header;
        options.to_peer.mark = d.lost;
        options.trace = ours.file("trace");
        ASSERT_TRUE(line.start(options));
        SETTINGS_SET_TEXT(device_name, line.program_path().c_str());
        ASSERT_EQ(serial_open(), 0);
        ui_script_set_pump_hook(peer_watch_pump);
        write_file(theirs.file("n.bin"), data);
        peer_watch = PeerWatch{};
        peer_watch.pid =
            line.spawn_peer({"sz", "-b", "-q", "n.bin"}, theirs.path(), ours.file("peer.log"));
        ASSERT_GT(peer_watch.pid, 0);
        EXPECT_EQ(receive_main(receive_request('z', "", ours.path() + "/")), 0);
        peer_watch_exit(60000);
        ui_script_set_pump_hook(nullptr);
        EXPECT_EQ(line.counts().damaged, d.lost.empty() ? 1 : 2);
        EXPECT_LE(static_cast<size_t>(line.counts().to_program), d.most);
        EXPECT_TRUE(read_file(ours.file("n.bin")) == data);
        // The damaged position is asked for once in a form the sender hears, and answered.
        EXPECT_EQ(repeated_positions(ours.file("trace")), 0);
        peer_watch = PeerWatch{};
        core_reset();
        line.stop();
    }
}

// An upload over a line whose driver holds what we wrote (the relay's UART model: 4 KiB
// queued, the writer stopped beyond it) with one byte damaged on its way to rz: the reposition
// request finds the queue full of data the receiver will drop, and the sender has the driver
// drop it instead of waiting for it to go out. What reaches rz is the file, the data sent
// between the damage and the request, and the 16 bytes the UART had taken already.
TEST(NoiseRecovery, ARepositionedUploadDropsWhatTheDriverStillHolds) {
    const struct {
        const char* reason;
        long offset;  // of the file byte damaged
    } table[] = {
        {"in the first frame, the queue full", 16384 + 512},
        {"late in the file", 49152 + 100},
    };
    constexpr size_t kSize = 65536;
    for (const auto& d : table) {
        SCOPED_TRACE(d.reason);
        const std::string data = numbered_data(kSize);
        TempDir ours{false}, theirs{false};
        core_reset();
        settings.baud = 115200;
        Relay line;
        RelayOptions options;
        options.bit_rate = 115200;
        options.peer_on_pipes = true;
        options.uart = true;
        options.to_peer.mark = data.substr(d.offset, kPiece);
        ASSERT_TRUE(line.start(options));
        SETTINGS_SET_TEXT(device_name, line.program_path().c_str());
        ASSERT_EQ(serial_open(), 0);
        ui_script_set_pump_hook(peer_watch_pump);
        write_file(ours.file("n.bin"), data);
        peer_watch = PeerWatch{};
        peer_watch.pid = line.spawn_peer({"rz", "-b", "-q"}, theirs.path(), ours.file("peer.log"));
        ASSERT_GT(peer_watch.pid, 0);
        const int code = send_main(send_request('z', "", ours.file("n.bin")));
        EXPECT_EQ(peer_watch_exit(60000), 0) << read_file(ours.file("peer.log"));
        EXPECT_TRUE(peer_watch_upload_through(code)) << code;
        ui_script_set_pump_hook(nullptr);
        serial_reset();
        const RelayCounts counts = line.counts();
        line.stop();
        EXPECT_EQ(counts.damaged, 1);
        EXPECT_TRUE(read_file(theirs.file("n.bin")) == data);
        EXPECT_GE(counts.output_flushes, 1) << "the driver's queue was not dropped";
        EXPECT_GT(counts.flushed, 0) << "nothing was queued when the request came";
        // The file, its headers and the data resent from the damaged subpacket on, which
        // began less than a subpacket and a reply's way before the request came: a queue the
        // line sent out first would be as much again as the driver holds (4 KiB).
        EXPECT_LE(counts.to_peer, static_cast<long>(kSize) + 4096)
            << "data the receiver had asked to have again went out all the same";
        peer_watch = PeerWatch{};
        core_reset();
    }
}

}  // namespace
