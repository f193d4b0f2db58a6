// Transfers against lrzsz over a paced, noisy relayed line: light noise still gives identical
// files; noise no protocol can get through ends as a failure that leaves no complete-looking file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_script.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/peer_watch.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/requests.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"

namespace {

constexpr int kBitRate = 230400;
constexpr int kPeerWaitMs = 60000;
constexpr size_t kFileSize = 64 * 1024;

// Damage at a total per-byte rate: mostly flips, a tenth each drops and inserts. A dropped byte
// costs an XModem receiver a whole time-out, so more of them would only make the test long.
LineNoise noise_of(double rate) {
    return {.flip = rate * 0.8, .drop = rate / 10, .insert = rate / 10};
}

struct Way {
    const char* reason;
    std::vector<std::string> peer;  // lrzsz's command, run in its own directory
    char key;                       // the program's protocol and option letters
    const char* options;
    bool upload;
    bool peer_on_pipes;
    const char* end_row = "Retry ";  // a row the status list shows when heavy noise ends it
};

class Noise : public ::testing::Test {
   protected:
    void TearDown() override { stop_line(); }

    void start_line(double rate, uint32_t seed, bool peer_on_pipes = false) {
        stop_line();
        settings.baud = 115200;
        RelayOptions options;
        options.bit_rate = kBitRate;
        options.to_peer = noise_of(rate);
        options.to_program = noise_of(rate);
        options.seed = seed;
        options.peer_on_pipes = peer_on_pipes;
        // NOISE_TRACE=FILE keeps the relay's record of every delivery, for a failure to be read.
        if (const char* trace = std::getenv("NOISE_TRACE")) options.trace = trace;
        ASSERT_TRUE(line_.start(options));
        SETTINGS_SET_TEXT(device_name, line_.program_path().c_str());
        ASSERT_EQ(serial_open(), 0);
        ui_script_set_pump_hook(peer_watch_pump);
    }
    void stop_line() {
        ui_script_set_pump_hook(nullptr);
        if (peer_watch.pid > 0 && !peer_watch.reaped) wait_for_exit(peer_watch.pid, 1000);
        peer_watch = PeerWatch{};
        core_reset();
        line_.stop();
    }

    void spawn(const std::vector<std::string>& argv) {
        peer_watch = PeerWatch{};
        peer_watch.grace_ms = 3000;  // a noisy line is slow to give up on its own, too
        peer_watch.pid = line_.spawn_peer(argv, theirs_.path(), ours_.file("peer.log"));
        ASSERT_GT(peer_watch.pid, 0);
    }
    int peer_exit(int timeout_ms = kPeerWaitMs) { return peer_watch_exit(timeout_ms); }
    int receive(char key, const char* options, const std::string& target) {
        return receive_main(receive_request(key, options, target));
    }
    int send(char key, const char* options, const std::string& name) {
        return send_main(send_request(key, options, name));
    }
    bool upload_through(int code) { return peer_watch_upload_through(code); }
    std::string all_rows() {
        std::string out;
        for (const auto& r : status_rows()) out += r + "\n";
        return out;
    }

    void through_light_noise(const Way& way, unsigned seed, size_t size = kFileSize) {
        SCOPED_TRACE(way.reason);
        const std::string data = xmodem_file_data(size, seed);
        start_line(1e-4, seed, way.peer_on_pipes);
        const std::string mine = ours_.file("n.bin"), theirs = theirs_.file("n.bin");
        unlink(mine.c_str());
        unlink(theirs.c_str());
        write_file(way.upload ? mine : theirs, data);
        spawn(way.peer);
        if (way.upload) {
            EXPECT_TRUE(upload_through(send(way.key, way.options, mine))) << all_rows();
            EXPECT_EQ(peer_exit(), 0) << read_file(ours_.file("peer.log"));
            // XModem receivers keep the fill of the last block.
            std::string got = read_file(theirs);
            if (got.size() > data.size() &&
                got.find_first_not_of('\0', data.size()) == std::string::npos)
                got.resize(data.size());
            EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
        } else {
            const std::string target = way.key == 'x' ? mine : ours_.path() + "/";
            EXPECT_EQ(receive(way.key, way.options, target), 0) << all_rows();
            EXPECT_EQ(peer_exit(), 0) << read_file(ours_.file("peer.log"));
            const std::string got = read_file(mine);
            EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
        }
        EXPECT_GT(line_.counts().damaged, 0) << "the line was meant to be noisy";
    }

    // At 2 % of bytes damaged hardly a block gets through: the program gives up with exit code
    // 128, the status list says why, and what was written is visibly incomplete.
    void heavy_noise_download(const Way& way, unsigned seed) {
        SCOPED_TRACE(way.reason);
        const std::string data = xmodem_file_data(kFileSize, seed);
        start_line(2e-2, seed, way.peer_on_pipes);
        const std::string mine = ours_.file("n.bin");
        unlink(mine.c_str());
        write_file(theirs_.file("n.bin"), data);
        spawn(way.peer);
        const std::string target = way.key == 'x' ? mine : ours_.path() + "/";
        EXPECT_EQ(receive(way.key, way.options, target), 128) << all_rows();
        // The list shows the errors that led to the end.
        EXPECT_TRUE(status_has_row(way.end_row)) << all_rows();
        peer_exit();
        struct stat st;
        if (stat(mine.c_str(), &st) == 0) {
            const std::string got = read_file(mine);
            EXPECT_FALSE(got == data) << "a failed transfer left a complete-looking file";
            EXPECT_LT(got.size(), data.size());
        }
    }

    // A ZModem download from sz and an upload to rz through noise of the given rate.
    void zmodem_both_ways(double rate, unsigned seed, size_t size) {
        const std::string data = xmodem_file_data(size, seed);
        // sz's last words are lost on a terminal as it exits; on pipes they survive.
        start_line(rate, seed, true);
        write_file(theirs_.file("n.bin"), data);
        unlink(ours_.file("n.bin").c_str());
        spawn({"sz", "-b", "-q", "n.bin"});
        EXPECT_EQ(receive('z', "", ours_.path() + "/"), 0) << all_rows();
        peer_exit();
        EXPECT_TRUE(read_file(ours_.file("n.bin")) == data) << "received through noise";

        start_line(rate, seed + 1);
        unlink(theirs_.file("n.bin").c_str());
        write_file(ours_.file("n.bin"), data);
        spawn({"rz", "-b", "-q"});
        EXPECT_TRUE(upload_through(send('z', "", ours_.file("n.bin")))) << all_rows();
        peer_exit();
        EXPECT_TRUE(read_file(theirs_.file("n.bin")) == data) << "sent through noise";
    }

    Relay line_;
    TempDir ours_{false};
    TempDir theirs_{false};
};

// ---- Light noise: identical files -------------------------------------------------------------

const std::vector<Way> kXyWays = {
    {"XModem-CRC to rx", {"rx", "-c", "n.bin"}, 'x', "", true, false},
    {"YModem-1K from sb", {"sb", "-k", "n.bin"}, 'y', "", false, false},
    {"YModem-1K to rb", {"rb"}, 'y', "k", true, false},
};

TEST_F(Noise, XAndYModemCompleteThroughLightNoise) {
    unsigned seed = 11;
    for (const Way& way : kXyWays) through_light_noise(way, seed++);
}

// After a damaged block our XModem receiver waits for the line to be quiet for 10 s before it
// asks again, so a smaller file keeps this one within the suite's time.
TEST_F(Noise, XModemDownloadFromSxThroughLightNoise) {
    through_light_noise({"XModem-CRC from sx", {"sx", "n.bin"}, 'x', "cC", false, false}, 10,
                        kFileSize / 4);
}

// ---- Heavy noise: a failure that says so ------------------------------------------------------

TEST_F(Noise, HeavyNoiseEndsAsFailureWithoutACompleteFile) {
    heavy_noise_download({"XModem-CRC from sx", {"sx", "n.bin"}, 'x', "cC", false, false}, 41);
    heavy_noise_download({"YModem-1K from sb", {"sb", "-k", "n.bin"}, 'y', "", false, false}, 42);
}

// ZModem's handshake does not get through either; the list shows its damaged headers.
TEST_F(Noise, HeavyNoiseEndsAZModemDownloadAsFailure) {
    heavy_noise_download(
        {"ZModem from sz", {"sz", "-b", "-q", "n.bin"}, 'z', "", false, true, "Bad CRC"}, 43);
}

// The other direction: the receiver hardly ever sees a good block, the program's retries run
// out, it says so, and the peer is left with less than the file.
TEST_F(Noise, HeavyNoiseEndsAnUploadAsFailure) {
    const std::string data = xmodem_file_data(kFileSize, 83);
    start_line(2e-2, 83);
    write_file(ours_.file("n.bin"), data);
    unlink(theirs_.file("n.bin").c_str());
    spawn({"rx", "-c", "n.bin"});
    EXPECT_EQ(send('x', "", ours_.file("n.bin")), 128) << all_rows();
    EXPECT_TRUE(status_has_row("Retry count exceeded")) << all_rows();
    peer_exit();
    EXPECT_LT(read_file(theirs_.file("n.bin")).size(), data.size());
}

// ---- ZModem ------------------------------------------------------------------------------------

TEST_F(Noise, ZModemCompletesThroughLightNoise) {
    zmodem_both_ways(1e-4, 71, kFileSize);
}

// At one damaged byte in a thousand most subpackets of 1 KiB are hit and many headers too; the
// line still carries most of its bytes and both sides still answer, so the transfer goes on.
TEST_F(Noise, ZModemCompletesThroughHeavierNoise) {
    zmodem_both_ways(1e-3, 73, kFileSize / 2);
}

// sz --start-8k keeps 8 KiB subpackets until it is asked to reposition. At one damaged byte in
// ten thousand more than half of them are hit (this seed hits one of the first ones): each must
// cost a reposition, not the transfer, and none may be refused for its length.
TEST_F(Noise, EightKiBSubpacketsRecoverFromDamage) {
    const std::string data = xmodem_file_data(kFileSize, 75);
    start_line(1e-4, 75, true);
    write_file(theirs_.file("n.bin"), data);
    unlink(ours_.file("n.bin").c_str());
    spawn({"sz", "-b", "-q", "--start-8k", "n.bin"});
    EXPECT_EQ(receive('z', "", ours_.path() + "/"), 0) << all_rows();
    EXPECT_EQ(peer_exit(), 0) << read_file(ours_.file("peer.log"));
    EXPECT_TRUE(read_file(ours_.file("n.bin")) == data) << "received through noise";
    EXPECT_TRUE(status_has_row("Bad CRC")) << all_rows();
    EXPECT_FALSE(status_has_row("Data subpacket too long")) << all_rows();
}

}  // namespace
