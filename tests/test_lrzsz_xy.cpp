// XModem and YModem against lrzsz as a black box: sx/rx and sb/rb run as child processes on one
// end of a relayed pair of pseudo-terminals, the program's main routines on the other end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"

namespace {

// The button ids follow one another, so the tests add to this one: +1 is SKIP in the XModem
// question but NEW_NAME in the YModem one, where SKIP is +2.
constexpr int kButton1 = 20190;  // OVERWRITE; NEW_NAME and SKIP in the YModem-only mode
constexpr int kEntryField = 20331;
constexpr int kPeerWaitMs = 60000;

// Each block size has a neighbour on both sides: 127 leaves one fill byte in a 128-byte block, 128
// fills it exactly, and 129 puts a single byte into a second block. The same holds around 1024.
const std::vector<size_t> kSizes = {1, 127, 128, 129, 1023, 1024, 1025};
// 2 MiB is 2048 blocks of 1K, so the one-byte block number wraps eight times. It is also long
// enough for a cancel at 64 KiB to fall well inside the transfer.
constexpr size_t kBig = 2 * 1024 * 1024;

// Each test writes its files, spawns the lrzsz peer and then calls receive() or send(), which run
// the program's side to its end before returning. Meanwhile the pump hook lets peer_watch follow
// the child, so answers to dialogs and cancel conditions must be set up before that call. The
// peer's exit status is collected afterwards with peer_exit().
class InteropXy : public ::testing::Test {
   protected:
    void SetUp() override {
        start_line({});
        log_ = ours_.file("peer.log");
        ui_script_set_pump_hook(peer_watch_pump);
    }
    // The hook goes first, so that nothing pumps the watch while it is being cleared. A test that
    // stopped early may leave its peer unreaped, and that one is waited for here while its pid is
    // still known.
    void TearDown() override {
        ui_script_set_pump_hook(nullptr);
        if (peer_watch.pid > 0 && !peer_watch.reaped) wait_for_exit(peer_watch.pid, 1000);
        peer_watch = PeerWatch{};
        core_reset();
        line_.stop();
    }

    // SetUp calls this with default options, and a test may call it again to swap in another kind
    // of line, hence the reset and stop at the start. The device name exists only once the relay
    // has started, so the order start, name, open is fixed. It returns void because ASSERT_ macros
    // need that.
    void start_line(const RelayOptions& options) {
        core_reset();
        line_.stop();
        settings.baud = 115200;
        ASSERT_TRUE(line_.start(options));
        SETTINGS_SET_TEXT(device_name, line_.program_path().c_str());
        ASSERT_EQ(serial_open(), 0);
    }

    // The watch is replaced by a fresh one for each peer, so cancel_file, cancel_size and grace_ms
    // must be set after this call; set before it, they would be lost. The peer runs in theirs_,
    // which is why its command lines use bare file names.
    void spawn(const std::vector<std::string>& argv) {
        peer_watch = PeerWatch{};
        peer_watch.pid = line_.spawn_peer(argv, theirs_.path(), log_);
        ASSERT_GT(peer_watch.pid, 0);
    }
    int peer_exit(int timeout_ms = kPeerWaitMs) { return peer_watch_exit(timeout_ms); }
    bool upload_through(int code) { return peer_watch_upload_through(code); }
    std::string peer_log() { return read_file(log_); }

    // The key picks the protocol. For 'x' the target is the file itself, since XModem sends no
    // name; for 'y' it is a directory with a trailing slash, and the names come from the sender.
    int receive(char key, const char* options, const std::string& target) {
        return receive_main(receive_request(key, options, target));
    }
    int send(char key, const char* options, const std::string& name) {
        return send_main(send_request(key, options, name));
    }

    // Every row written, for failure messages.
    std::string all_rows() {
        std::string out;
        for (const auto& r : status_rows()) out += r + "\n";
        return out;
    }
    // Interrupts the peer once the file being written has passed the given size.
    void interrupt_peer_when(PeerInterrupt* cancel, const std::string& path, long size) {
        // The condition holds its own copies of path and size, as it is tested after this function
        // has returned. file_size_of gives -1 for a file that does not exist yet, so the interrupt
        // waits for it to appear. The caller's PeerInterrupt has to live until
        // peer_interrupt_finish.
        peer_interrupt_start(cancel, peer_watch.pid, SIGINT, line_,
                             [path, size] { return file_size_of(path) >= size; });
    }

    Relay line_;
    // ours_ holds the program's files and the peer's log, theirs_ is the peer's working directory.
    // Keeping them apart lets both sides use the same file name.
    TempDir ours_{false};
    TempDir theirs_{false};
    std::string log_;
};

// ---- XModem ----------------------------------------------------------------------------------

TEST_F(InteropXy, XModemDownloadFromSx) {
    struct Mode {
        std::vector<std::string> sx;
        const char* options;
        std::vector<size_t> sizes;
        const char* reason;
    };
    // Every row has the C option, because the files are compared whole and the fill would
    // otherwise remain. The small c asks for CRC instead of the checksum.
    const std::vector<Mode> modes = {
        {{"sx"}, "C", kSizes, "128-byte blocks with checksum"},
        {{"sx"}, "cC", {1, 129, 1025}, "128-byte blocks with CRC"},
        {{"sx", "-k"}, "cC", {127, 1023, 1024, 1025, kBig}, "1K blocks with CRC"},
    };
    for (const Mode& mode : modes) {
        for (size_t size : mode.sizes) {
            SCOPED_TRACE(std::string(mode.reason) + ", size " + std::to_string(size));
            // The size also seeds the contents, so data left from another size would not pass for
            // this one.
            const std::string data = xmodem_file_data(size, static_cast<unsigned>(size));
            write_file(theirs_.file("up.bin"), data);
            std::vector<std::string> argv = mode.sx;
            argv.push_back("up.bin");
            spawn(argv);
            const std::string target = ours_.file("down.bin");
            // A target left by the previous round would bring up the existing-file question, for
            // which no answer is scripted here.
            unlink(target.c_str());
            EXPECT_EQ(receive('x', mode.options, target), 0);
            EXPECT_EQ(peer_exit(), 0) << peer_log();
            // XModem carries no size: chopping takes the sender's fill off again.
            EXPECT_TRUE(read_file(target) == data) << "size " << file_size_of(target);
        }
    }
}

TEST_F(InteropXy, XModemDownloadIgnoresWhatTheLineHeldBefore) {
    // A host's prompt leaves its line end on the line before sx starts; taken for the first
    // block's header, it would bring an error row and the ten-second quiet wait.
    const std::string data = xmodem_file_data(1025, 7);
    write_file(theirs_.file("up.bin"), data);
    // With exec, sx takes over the shell's process, so the pid being watched and the exit status
    // collected are those of sx.
    spawn({"sh", "-c", "printf 'ok\\r\\n'; exec sx up.bin"});
    const std::string target = ours_.file("down.bin");
    unlink(target.c_str());
    usleep(300000);  // the stray bytes are on the line before the receive starts
    EXPECT_EQ(receive('x', "cC", target), 0);
    EXPECT_EQ(peer_exit(), 0) << peer_log();
    EXPECT_TRUE(read_file(target) == data) << "size " << file_size_of(target);
    // A misread header can be recovered from, with exit code 0 and correct data all the same. Only
    // the status rows would show it.
    for (const std::string& row : status_rows())
        EXPECT_EQ(row.find("sector header"), std::string::npos) << all_rows();
}

TEST_F(InteropXy, XModemUploadToRx) {
    struct Mode {
        std::vector<std::string> rx;
        const char* options;
        std::vector<size_t> sizes;
        const char* reason;
    };
    // The receiver chooses between checksum and CRC, so the first two rows send with the same
    // empty options and differ only in rx's -c. The k option concerns the block size, which is the
    // sender's choice.
    const std::vector<Mode> modes = {
        {{"rx"}, "", kSizes, "128-byte blocks with checksum"},
        {{"rx", "-c"}, "", {1, 1025}, "128-byte blocks with CRC"},
        {{"rx", "-c"}, "k", {1023, 1024, 1025, kBig}, "1K blocks with CRC"},
    };
    for (const Mode& mode : modes) {
        for (size_t size : mode.sizes) {
            SCOPED_TRACE(std::string(mode.reason) + ", size " + std::to_string(size));
            const std::string data = xmodem_file_data(size, static_cast<unsigned>(size) + 7);
            const std::string name = ours_.file("up.bin");
            write_file(name, data);
            // Without this, the output of the previous size could be taken for a new arrival.
            unlink(theirs_.file("down.bin").c_str());
            std::vector<std::string> argv = mode.rx;
            argv.push_back("down.bin");
            spawn(argv);
            EXPECT_TRUE(upload_through(send('x', mode.options, name))) << all_rows();
            EXPECT_EQ(peer_exit(), 0) << peer_log();
            // The receiver keeps the fill of the last block: 0 behind data ending in 'Z'.
            const std::string got = read_file(theirs_.file("down.bin"));
            // This must stop the test: with a shorter file the unsigned subtraction below would
            // wrap to a huge number.
            ASSERT_GE(got.size(), data.size());
            // The largest fill comes from 1025 bytes in 1K blocks: two blocks hold 2048 bytes,
            // which leaves 1023. In 128-byte blocks the same file takes nine, 1152 bytes, with 127
            // of fill.
            EXPECT_LT(got.size() - data.size(), 1024u);
            EXPECT_TRUE(got.substr(0, data.size()) == data);
            // For a file that ends on a block boundary the search starts at the end of the string
            // and also gives npos.
            EXPECT_EQ(got.find_first_not_of('\0', data.size()), std::string::npos);
        }
    }
}

TEST_F(InteropXy, XModemExistingTargetAnsweredEachWay) {
    const std::string data = xmodem_file_data(300, 1);
    write_file(theirs_.file("up.bin"), data);
    const std::string target = ours_.file("down.bin");

    write_file(target, "old");
    ui_script_answer(kButton1);  // OVERWRITE
    spawn({"sx", "up.bin"});
    EXPECT_EQ(receive('x', "cC", target), 0);
    EXPECT_EQ(peer_exit(), 0) << peer_log();
    EXPECT_TRUE(read_file(target) == data);

    // The first half replaced the contents, so "old" is written again to show that SKIP leaves the
    // file alone.
    write_file(target, "old");
    ui_script_answer(kButton1 + 1);  // SKIP
    spawn({"sx", "up.bin"});
    // Skipping the only file ends the transfer as failed, and the non-zero exit below shows that
    // sx was told so.
    EXPECT_EQ(receive('x', "cC", target), 128);
    EXPECT_NE(peer_exit(), 0);
    EXPECT_EQ(read_file(target), "old");
}

// ---- YModem ----------------------------------------------------------------------------------

TEST_F(InteropXy, YModemBatchDownloadFromSb) {
    struct Mode {
        std::vector<std::string> sb;
        const char* reason;
    };
    const std::vector<Mode> modes = {
        {{"sb"}, "128-byte blocks"},
        {{"sb", "-k"}, "1K blocks"},
    };
    // An empty file is possible here because YModem's header block carries name and size; the
    // XModem lists leave 0 out.
    std::vector<size_t> sizes = {0};
    sizes.insert(sizes.end(), kSizes.begin(), kSizes.end());
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.reason);
        std::vector<std::string> argv = mode.sb;
        std::vector<std::string> contents;
        for (size_t size : sizes) {
            const std::string name = "f" + std::to_string(size) + ".bin";
            contents.push_back(xmodem_file_data(size, static_cast<unsigned>(size) + 3));
            write_file(theirs_.file(name), contents.back());
            unlink(ours_.file(name).c_str());
            argv.push_back(name);
        }
        // Only the -k row has more than one word, so the 2 MiB file goes in 1K blocks alone; in
        // 128-byte blocks it would take 16384 of them.
        if (mode.sb.size() > 1) {
            contents.push_back(xmodem_file_data(kBig, 5));
            write_file(theirs_.file("big.bin"), contents.back());
            unlink(ours_.file("big.bin").c_str());
            argv.push_back("big.bin");
        }
        spawn(argv);
        EXPECT_EQ(receive('y', "", ours_.path() + "/"), 0);
        EXPECT_EQ(peer_exit(), 0) << peer_log();
        for (size_t i = 0; i < contents.size(); i++) {
            // The names follow the command's own words in argv. For "sb -k" that is an offset of
            // 2, so contents[0] belongs to argv[2], f0.bin, and contents[8] to argv[10], big.bin.
            const std::string& name = argv[mode.sb.size() + i];
            EXPECT_TRUE(read_file(ours_.file(name)) == contents[i]) << name;
        }
    }
}

TEST_F(InteropXy, YModemUploadToRb) {
    struct Row {
        const char* options;
        size_t size;
        const char* reason;
    };
    const std::vector<Row> table = {
        {"", 1, "one byte in a 128-byte block"},
        {"", 128, "exactly one block"},
        {"", 129, "one byte into a second block"},
        {"k", 1023, "one 1K block with a single fill byte"},
        {"k", 1025, "one byte more"},
        {"k", kBig, "2 MiB in 1K blocks"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        const std::string data = xmodem_file_data(row.size, static_cast<unsigned>(row.size) + 11);
        const std::string name = ours_.file("Y" + std::to_string(row.size) + ".bin");
        write_file(name, data);
        spawn({"rb"});
        EXPECT_TRUE(upload_through(send('y', row.options, name))) << all_rows();
        EXPECT_EQ(peer_exit(), 0) << peer_log();
        // Unlike the XModem upload, the file must match to the last byte: the header gives rb the
        // length, and it cuts the fill off.
        EXPECT_TRUE(read_file(theirs_.file("Y" + std::to_string(row.size) + ".bin")) == data);
    }
}

// The ZModem-first sender goes on in YModem when the receiver asks with "C".
TEST_F(InteropXy, ZModemFirstUploadFallsBackToYModem) {
    const std::string data = xmodem_file_data(5000, 41);
    const std::string name = ours_.file("fall.bin");
    write_file(name, data);
    spawn({"rb"});
    EXPECT_TRUE(upload_through(send('z', "", name))) << all_rows();
    EXPECT_EQ(peer_exit(), 0) << peer_log();
    EXPECT_TRUE(read_file(theirs_.file("fall.bin")) == data);
}

TEST_F(InteropXy, YModemUploadOfAnEmptyFileSendsNothing) {
    const std::string name = ours_.file("empty.bin");
    write_file(name, "");
    spawn({"rb"});
    // 129 is the failure code 128 with bit 0 added, the bit that tells of skipped files.
    EXPECT_EQ(send('y', "", name), 129);
    EXPECT_TRUE(status_has_row("Can't open any of the files."));
    // rb may have flushed the cancel away at its start; it is not waited for long.
    EXPECT_NE(peer_exit(5000), 0);
    // -1 means that there is no such file, whereas 0 would mean that rb had created an empty one.
    EXPECT_EQ(file_size_of(theirs_.file("empty.bin")), -1);
}

TEST_F(InteropXy, YModemExistingFileAnsweredEachWay) {
    const std::string a = xmodem_file_data(700, 21), b = xmodem_file_data(900, 22);
    write_file(theirs_.file("a.bin"), a);
    write_file(theirs_.file("b.bin"), b);

    // OVERWRITE the first, NEW_NAME for the second.
    write_file(ours_.file("a.bin"), "old a");
    write_file(ours_.file("b.bin"), "old b");
    // The answers are used in the order they are queued: the question for a.bin, the question for
    // b.bin, then the name dialog that NEW_NAME opens.
    ui_script_answer(kButton1);
    ui_script_answer(kButton1 + 1);
    ui_script_answer(kDidOk, {{kEntryField, ours_.file("b2.bin")}});
    spawn({"sb", "a.bin", "b.bin"});
    EXPECT_EQ(receive('y', "", ours_.path() + "/"), 0);
    EXPECT_EQ(peer_exit(), 0) << peer_log();
    EXPECT_TRUE(read_file(ours_.file("a.bin")) == a);
    EXPECT_EQ(read_file(ours_.file("b.bin")), "old b");
    EXPECT_TRUE(read_file(ours_.file("b2.bin")) == b);

    // SKIP ends the whole batch with the cancel sequence.
    ui_script_answer(kButton1 + 2);
    // Both names exist from the first part, yet one answer is enough: SKIP on a.bin ends the batch
    // before b.bin is asked about.
    spawn({"sb", "a.bin", "b.bin"});
    EXPECT_EQ(receive('y', "", ours_.path() + "/"), 128);
    EXPECT_NE(peer_exit(), 0);
    EXPECT_TRUE(read_file(ours_.file("a.bin")) == a);
}

// ---- Cancels ----------------------------------------------------------------------------------

// The peer sees the cancel sequence and gives up; the partial file stays on the program's side.
TEST_F(InteropXy, UserAbortOfAnUpload) {
    const std::string name = ours_.file("big.bin");
    write_file(name, xmodem_file_data(kBig, 31));
    spawn({"rb"});
    // Progress is judged by the file rb writes, so the cancel comes only after data has really
    // arrived on the other side.
    peer_watch.cancel_file = theirs_.file("big.bin");
    peer_watch.cancel_size = 64 * 1024;
    EXPECT_EQ(send('y', "k", name), 146);
    EXPECT_TRUE(status_has_row("Processing userabort"));
    EXPECT_NE(peer_exit(), 0);
    // The cast keeps the comparison signed; against an unsigned size, a -1 for a missing file
    // would turn into a huge value.
    EXPECT_LT(file_size_of(theirs_.file("big.bin")), static_cast<long>(kBig));
}

TEST_F(InteropXy, UserAbortOfADownload) {
    write_file(theirs_.file("big.bin"), xmodem_file_data(kBig, 32));
    spawn({"sb", "-k", "big.bin"});
    peer_watch.cancel_file = ours_.file("big.bin");
    peer_watch.cancel_size = 64 * 1024;
    EXPECT_EQ(receive('y', "", ours_.path() + "/"), 128);
    EXPECT_TRUE(status_has_row("Processing userabort"));
    EXPECT_NE(peer_exit(), 0);
    const long size = file_size_of(ours_.file("big.bin"));
    // The cancel was due at 64 KiB, so at least that much must have been kept.
    EXPECT_GE(size, 64 * 1024);
    EXPECT_LT(size, static_cast<long>(kBig));
}

// An interrupted lrzsz sends its cancel sequence. On pipes it survives the peer's exit, so the
// program must end the transfer as failed on it by itself: at once, not on a time-out, and not
// by a Cancel from the watch (which waits longer than the program may take).
TEST_F(InteropXy, InterruptedSenderEndsTheDownload) {
    // This replaces the line from SetUp by one whose peer is on pipes.
    start_line({.peer_on_pipes = true});
    write_file(theirs_.file("big.bin"), xmodem_file_data(kBig, 33));
    spawn({"sb", "-k", "big.bin"});
    peer_watch.grace_ms = kCancelReactionMs;
    PeerInterrupt cancel;
    interrupt_peer_when(&cancel, ours_.file("big.bin"), 64 * 1024);
    const int code = receive('y', "", ours_.path() + "/");
    // Taken directly after the receive returns, so that the time does not include the wait for the
    // peer's exit.
    const int64_t after_ms = peer_interrupt_finish(&cancel);
    EXPECT_EQ(code, 128) << all_rows();
    EXPECT_TRUE(status_has_row("Sender CANcelled")) << all_rows();
    EXPECT_LT(after_ms, kCancelReactionMs) << "the cancel was not acted on\n" << all_rows();
    EXPECT_FALSE(peer_watch.pressed_cancel);
    EXPECT_NE(peer_exit(), 0);
    EXPECT_GE(file_size_of(ours_.file("big.bin")), 64 * 1024) << "the partial file stays";
}

// The mirror case: the watched file is now rb's output in theirs_. The code is 128 here, against
// 146 when the user aborts an upload, which tells the receiver's cancel from one on the program's
// side.
TEST_F(InteropXy, InterruptedReceiverEndsTheUpload) {
    start_line({.peer_on_pipes = true});
    const std::string name = ours_.file("big.bin");
    write_file(name, xmodem_file_data(kBig, 34));
    spawn({"rb"});
    peer_watch.grace_ms = kCancelReactionMs;
    PeerInterrupt cancel;
    interrupt_peer_when(&cancel, theirs_.file("big.bin"), 64 * 1024);
    const int code = send('y', "k", name);
    const int64_t after_ms = peer_interrupt_finish(&cancel);
    EXPECT_EQ(code, 128) << all_rows();
    EXPECT_TRUE(status_has_row("Receiver CANcelled")) << all_rows();
    EXPECT_LT(after_ms, kCancelReactionMs) << "the cancel was not acted on\n" << all_rows();
    EXPECT_FALSE(peer_watch.pressed_cancel);
    EXPECT_NE(peer_exit(), 0);
}

}  // namespace
