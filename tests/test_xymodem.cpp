// The XModem/YModem block engine over a real pseudo-terminal, against scripted peers on the
// far end: block framing, fill and chop, duplicates, errors and cancels, EOT rules, "G" streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "extensions/tap.h"
#include "platform/ui_script.h"
#include "resources/dialog2.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/random_bytes.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"

namespace {

// One block as a sender puts it on the line.
std::string block(int number, const std::string& data, bool crc) {
    // Data goes in as it is, without padding, so callers pass exactly 128 or 1024 bytes.
    std::string b;
    // Only a length of 1024 gets STX; any other length is announced as SOH, which a reader takes
    // as 128 bytes.
    b += static_cast<char>(data.size() == 1024 ? STX : SOH);
    // The number wraps at 256 and is followed by its complement: block 257 goes out as 1 and then
    // 254.
    b += static_cast<char>(number & 0xFF);
    b += static_cast<char>(255 - (number & 0xFF));
    b += data;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    if (crc) {
        const uint16_t c = block_crc16(p, data.size());
        // High byte first, the order in which MiniReceiver::run() puts the two bytes together
        // again.
        b += static_cast<char>(c >> 8);
        b += static_cast<char>(c & 0xFF);
    } else {
        b += static_cast<char>(block_checksum(p, data.size()));
    }
    return b;
}

// Reads one byte from the far end, or -1 when none came within timeout_ms.
int read1(int fd, int timeout_ms = 30000) {
    const std::string s = pty_read(fd, 1, timeout_ms);
    // The cast keeps a byte such as 0xFF at 255; as a signed char it would become -1 and look like
    // a time-out.
    return s.empty() ? -1 : static_cast<unsigned char>(s[0]);
}

// Waits for a given byte from the program, skipping others; false on time-out.
bool await_byte(int fd, int want, int timeout_ms = 30000) {
    // The time-out starts anew with each skipped byte, so a talkative program can keep this
    // waiting longer than timeout_ms in total.
    for (;;) {
        const int c = read1(fd, timeout_ms);
        if (c < 0) return false;
        if (c == want) return true;
    }
}

// A test double of an XModem receiver on the far end: asks with start, reads every block the
// program sends, answers each with reply(index) (ACK by default), answers EOT with NAK for
// the first eot_naks of them and ACK after.
struct MiniReceiver {
    struct Frame {
        // As read from the wire, 0 to 255; the complement byte behind it is read but not compared.
        int number;
        int length;
        bool check_ok;
        // The check in force when this block was read, which can differ from one frame to the next
        // after a "C" reply.
        bool crc;
        std::string data;
    };
    int start = 'C';
    int eot_naks = 0;
    bool g_mode = false;
    std::function<std::string(size_t index, const Frame&)> reply;
    // When set, answers in place of reply, writing to the line itself.
    std::function<void(int fd, size_t index)> answer;
    std::vector<Frame> frames;
    int eots = 0;
    bool finished = false;

    void run(int fd) {
        bool crc = start != NAK;
        const char s = static_cast<char>(start);
        pty_write_all(fd, &s, 1);
        for (;;) {
            const int c = read1(fd);
            if (c < 0 || c == CAN) return;  // the program's cancel releases the double
            if (c == EOT) {
                eots++;
                const char r = static_cast<char>(eots <= eot_naks ? NAK : ACK);
                pty_write_all(fd, &r, 1);
                if (r == ACK) {
                    finished = true;
                    return;
                }
                continue;
            }
            if (c != SOH && c != STX) continue;
            Frame f;
            f.length = c == STX ? 1024 : 128;
            f.crc = crc;
            const std::string rest = pty_read(fd, 2 + f.length + (crc ? 2 : 1));
            if (rest.size() < static_cast<size_t>(2 + f.length + (crc ? 2 : 1))) return;
            f.number = static_cast<unsigned char>(rest[0]);
            f.data = rest.substr(2, f.length);
            const auto* p = reinterpret_cast<const uint8_t*>(f.data.data());
            const auto* check = reinterpret_cast<const uint8_t*>(rest.data() + 2 + f.length);
            f.check_ok = crc ? block_crc16(p, f.data.size()) == ((check[0] << 8) | check[1])
                             : block_checksum(p, f.data.size()) == check[0];
            frames.push_back(f);
            if (g_mode) continue;
            if (answer) {
                answer(fd, frames.size() - 1);
                continue;
            }
            std::string r = reply ? reply(frames.size() - 1, f) : std::string(1, ACK);
            if (r == "C") crc = true;
            pty_write_all(fd, r);
        }
    }
};

// Runs the program's side of a transfer on the test thread, with the far end of the line either
// filled in advance by arrive() or played by a thread from peer(). A test calls start() first,
// then receive_into() or send_from(), then the engine function, and joins its peer before looking
// at what that peer recorded.
class XyEngine : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        settings.baud = 115200;
    }
    void TearDown() override {
        // Destroying a std::thread that is still joinable ends the process, and a test left early
        // by a failed ASSERT may not have joined its peer.
        if (peer_.joinable()) peer_.join();
        // A test that fails midway can leave a file open; both pointers are cleared so that
        // nothing later uses a closed file.
        if (proto.out_file) tap_close(proto.out_file);
        if (proto.in_file) tap_close(proto.in_file);
        proto.out_file = proto.in_file = nullptr;
        core_reset();
    }

    // Opens the line and the transfer frame in the given direction and mode.
    void start(bool receiving, int mode = PROTO_SINGLE) {
        if (receiving)
            proto_reset_receiver();
        else
            proto_reset_sender();
        // Set after the reset, so that nothing the reset does can replace the mode the test asked
        // for.
        proto.mode = mode;
        // The order matters: the line must be open before its slave_path can become the device
        // name, and serial_open() must have the device before close_slave() is called, since a
        // pseudo-terminal with no open slave end counts as hung up on the master side.
        ASSERT_TRUE(line_.open());
        SETTINGS_SET_TEXT(device_name, line_.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        line_.close_slave();
        transfer_begin(receiving ? "*DOWNLOAD" : "*UPLOAD");
    }
    void peer(std::function<void(int fd)> body) {
        // The body is copied into the thread, but whatever it captured by reference must live
        // until the join. Only one peer can run at a time: assigning over a joinable thread ends
        // the process, so tests that loop over rows join in every round.
        peer_ = std::thread([this, body] { body(line_.master); });
    }
    void join() {
        if (peer_.joinable()) peer_.join();
    }
    // The bytes wait in the pseudo-terminal until the engine reads them, which suits scripts that
    // need not react to replies.
    void arrive(const std::string& s) { ASSERT_TRUE(pty_write_all(line_.master, s)); }
    // Ends a peer that still waits for the program: the cancel sequence tells it to stop.
    void release_peer() {
        // The cancel must be on the wire before the join; otherwise a MiniReceiver still waiting
        // for a block would hold the join until its read times out.
        send_cancel();
        line_flush();
        join();
    }

    // Opens a file to receive into with the size the header would have announced (0: none).
    void receive_into(const std::string& path, long size) {
        proto.out_file = tap_open(path.c_str(), "wb");
        ASSERT_NE(proto.out_file, nullptr);
        proto.file_length = size;
        // A size of 0 stands for "not announced", not for an empty file, and becomes SIZE_UNKNOWN.
        proto.bytes_left = size ? size : SIZE_UNKNOWN;
    }
    void send_from(const std::string& path) {
        proto.in_file = tap_open(path.c_str(), "rb");
        ASSERT_NE(proto.in_file, nullptr);
    }

    Pty line_;
    TempDir dir_{false};
    std::thread peer_;
};

// ---- Block framing ---------------------------------------------------------------------------

TEST(XyBlocks, CrcAndChecksumOfKnownData) {
    const std::string check = "123456789";
    const auto* p = reinterpret_cast<const uint8_t*>(check.data());
    // The CRC that XModem uses, with polynomial 0x1021 and start value 0, gives 0x31C3 for these
    // nine digits.
    EXPECT_EQ(block_crc16(p, check.size()), 0x31C3);
    // The character codes 0x31 to 0x39 add up to 477, or 0x1DD, of which the checksum keeps the
    // low byte 0xDD.
    EXPECT_EQ(block_checksum(p, check.size()), static_cast<uint8_t>(0x1DD));
    const std::string zeros(128, '\0');
    // Zeros give 0 only because the CRC starts from 0; any other start value would show here.
    EXPECT_EQ(block_crc16(reinterpret_cast<const uint8_t*>(zeros.data()), 128), 0);
}

// ---- Receiving -------------------------------------------------------------------------------

TEST_F(XyEngine, ReceivesMixedBlocksAndCutsTheFillAtTheAnnouncedSize) {
    start(true, PROTO_YMODEM);
    proto.use_crc = 1;
    // 1224 bytes travel as one 1024-byte block and two of 128, 1280 in all, so the announced size
    // has to cut 56 fill bytes.
    const std::string data = random_bytes(1024 + 200, 1);
    receive_into(dir_.file("out"), static_cast<long>(data.size()));
    std::string tail = data.substr(1024);
    tail.resize(128 * 2, '\0');
    arrive(block(1, data.substr(0, 1024), true) + block(2, tail.substr(0, 128), true) +
           block(3, tail.substr(128), true) + std::string(1, EOT));

    EXPECT_EQ(receive_file_blocks(), 0);
    // The engine closes the file itself on success, so read_file() sees everything written.
    EXPECT_EQ(proto.out_file, nullptr);
    EXPECT_EQ(read_file(dir_.file("out")), data);
    EXPECT_TRUE(status_has_row("Normal end of file"));
    // The first request asks for CRC; every block and the EOT are acknowledged.
    const std::string wire = pty_drain(line_.master, 300);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire[0], 'C');
    // Three blocks and one EOT make four.
    EXPECT_EQ(std::count(wire.begin(), wire.end(), ACK), 4);
}

TEST_F(XyEngine, ChecksumReceiverAsksWithNak) {
    start(true);
    proto.use_crc = 0;
    receive_into(dir_.file("out"), 0);
    const std::string data = random_bytes(128, 2);
    arrive(block(1, data, false) + std::string(1, EOT));
    EXPECT_EQ(receive_file_blocks(), 0);
    EXPECT_EQ(read_file(dir_.file("out")), data);
    const std::string wire = pty_drain(line_.master, 300);
    ASSERT_FALSE(wire.empty());
    // The first byte on the wire tells the sender which check to use: NAK for the checksum, 'C'
    // for the CRC.
    EXPECT_EQ(wire[0], NAK);
}

TEST_F(XyEngine, RepeatedBlockIsAcknowledgedAndWrittenOnce) {
    start(true);
    proto.use_crc = 1;
    // With 256 bytes announced, writing the repeated block twice would fill the file with a + a
    // and leave no room for b.
    receive_into(dir_.file("out"), 256);
    const std::string a = random_bytes(128, 3), b = random_bytes(128, 4);
    arrive(block(1, a, true) + block(1, a, true) + block(2, b, true) + std::string(1, EOT));
    EXPECT_EQ(receive_file_blocks(), 0);
    EXPECT_EQ(read_file(dir_.file("out")), a + b);
    EXPECT_TRUE(status_has_row("Received dup sector"));
}

TEST_F(XyEngine, BlockOutOfSequenceFailsWithSyncError) {
    start(true);
    proto.use_crc = 1;
    receive_into(dir_.file("out"), 0);
    // After block 1 the receiver can accept 2 as the next or 1 as a repeat; 3 is neither, so data
    // would be missing.
    arrive(block(1, random_bytes(128, 5), true) + block(3, random_bytes(128, 6), true));
    EXPECT_EQ(receive_file_blocks(), -1);
    EXPECT_TRUE(status_has_row("Sync error"));
}

TEST_F(XyEngine, TwoCansFromTheSenderCancel) {
    start(true);
    proto.use_crc = 1;
    receive_into(dir_.file("out"), 0);
    // The CANs stand where the next block would start; inside a block they would be plain data.
    arrive(block(1, random_bytes(128, 7), true) + std::string(2, CAN));
    EXPECT_EQ(receive_file_blocks(), -1);
    EXPECT_TRUE(status_has_row("Sender CANcelled"));
    EXPECT_FALSE(status_has_row("Normal end of file"));
}

TEST_F(XyEngine, BadCrcIsAskedForAgainAfterTheLineGoesQuiet) {
    start(true);
    proto.use_crc = 1;
    receive_into(dir_.file("out"), 128);
    const std::string data = random_bytes(128, 8);
    std::string bad = block(1, data, true);
    // Index 10 is the eighth data byte, behind three header bytes. The header stays valid, so only
    // the CRC check can reject the block.
    bad[10] ^= 0x55;
    bool resent = false;
    peer([&](int fd) {
        if (!await_byte(fd, 'C')) return;
        pty_write_all(fd, bad);
        // The receiver lets the line go quiet for 10 s, then asks again (still the first block).
        if (!await_byte(fd, 'C', 60000)) return;
        // Reached only after a second 'C', so a peer that timed out is told apart from one that
        // was asked again.
        resent = true;
        pty_write_all(fd, block(1, data, true));
        if (!await_byte(fd, ACK)) return;
        pty_write_all(fd, std::string(1, EOT));
    });
    EXPECT_EQ(receive_file_blocks(), 0);
    join();
    EXPECT_TRUE(resent);
    EXPECT_TRUE(status_has_row("CRC"));
    EXPECT_EQ(read_file(dir_.file("out")), data);
}

TEST_F(XyEngine, EotInsteadOfBlockZeroIsAcknowledgedAndAskedAgain) {
    start(true, PROTO_YMODEM);
    proto.use_crc = 1;
    std::string header(128, '\0');
    // The length is given because the string contains its own terminator; without it the copy
    // would stop at the zero.
    header.replace(0, 9, "NAME.TXT\0", 9);
    // The size text starts right behind the name's terminator, at offset 9, where the test looks
    // for it below.
    header.replace(9, 3, "300");
    peer([&](int fd) {
        if (!await_byte(fd, 'C')) return;
        pty_write_all(fd, std::string(1, EOT));
        if (!await_byte(fd, ACK)) return;
        pty_write_all(fd, std::string(1, EOT));  // repeated: the receiver swallows one byte
        if (!await_byte(fd, 'C')) return;
        pty_write_all(fd, block(0, header, true));
    });
    // The result is 0 although one fetch failed on the way: the retry happens inside this call.
    EXPECT_EQ(receive_pathname(proto.header), 0);
    join();
    EXPECT_STREQ(reinterpret_cast<char*>(proto.header), "NAME.TXT");
    EXPECT_STREQ(reinterpret_cast<char*>(proto.header) + 9, "300");
    EXPECT_TRUE(status_has_row("Pathname fetch returned -10"));
}

// The sender's fill and the receiver's chop rule, end to end through the line.
TEST_F(XyEngine, FillAndChopRestoreTheFileExactly) {
    struct Row {
        std::string content;
        int chop;
        bool size_known;
        std::string expect;
        int fill;  // the byte behind the data in the last block, -1 when it is full
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"hello", 1, false, "hello", 0, "text is filled with 0, and the 0s are chopped"},
        {std::string("ab\0\0", 4), 1, false, std::string("ab\0\0", 4), SUB,
         "a file ending in 0 is filled with SUB, so its own 0s survive"},
        {"ab\x1a", 1, false, "ab\x1a", 0, "a file ending in SUB is filled with 0"},
        {std::string(128, 'x'), 1, false, std::string(128, 'x'), -1,
         "a last block of ordinary text is never chopped"},
        {"hello", 0, false, "hello" + std::string(123, '\0'), 0,
         "without chopping the fill stays when the size is not known"},
        {"hello", 1, true, "hello", 0, "a known size cuts the fill without chopping"},
        {std::string(128, '\0'), 1, false, std::string(1, '\0'), -1,
         "chopping keeps at least one byte"},
    };
    start(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Clears the rows of the previous round, so that the "bytes chopped" check below sees only
        // this one.
        ui_script_reset();
        transfer_begin("*DOWNLOAD");
        write_file(dir_.file("in"), row.content);
        send_from(dir_.file("in"));
        std::string stream;
        uint8_t buf[1024];
        int number = 0;
        std::string last;
        // fill_block() is called directly and its output framed by block(), so one thread can
        // prepare the whole stream before receiving it. A return of 0 ends the file.
        while (int n = fill_block(buf, 128)) {
            last.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
            stream += block(++number, last, true);
        }
        tap_close(proto.in_file);
        proto.in_file = nullptr;
        ASSERT_EQ(last.size(), 128u);
        if (row.fill >= 0) {
            // For "hello", 5 characters and 123 fill bytes make the block, so its last byte is the
            // fill.
            EXPECT_EQ(static_cast<unsigned char>(last.back()), row.fill);
        }
        stream += static_cast<char>(EOT);

        proto.use_crc = 1;
        proto.chop = row.chop;
        receive_into(dir_.file("out"), row.size_known ? static_cast<long>(row.content.size()) : 0);
        arrive(stream);
        EXPECT_EQ(receive_file_blocks(), 0);
        EXPECT_EQ(read_file(dir_.file("out")), row.expect);
        // A chop shows when fewer than 128 bytes remain and no size did the cutting: "hello" with
        // chop 1 reports it, while chop 0 keeps all 128 bytes.
        EXPECT_EQ(status_has_row("bytes chopped"), row.expect.size() < 128 && !row.size_known);
        // Removes the receiver's requests and ACKs, so that they do not pile up on the far end
        // from row to row.
        pty_drain(line_.master, 100);
    }
}

// A failed write of received data fails the file instead of reporting it received.
TEST_F(XyEngine, WriteFailureFailsTheFile) {
    start(true);
    proto.use_crc = 1;
    // On Linux this device opens normally, but writes to it fail as if the disk were full.
    receive_into("/dev/full", 0);
    peer([&](int fd) {
        if (!await_byte(fd, 'C')) return;
        // Buffered output may fail only once the buffer is flushed, so the peer has up to 64 KiB
        // ready rather than a single block.
        for (int n = 1; n <= 64; n++) {
            pty_write_all(fd, block(n, random_bytes(1024, 100 + n), true));
            // Anything but an ACK ends the peer, a time-out included.
            if (read1(fd) != ACK) return;  // the cancel sequence ends the sender
        }
        pty_write_all(fd, std::string(1, EOT));
    });
    EXPECT_EQ(receive_file_blocks(), -1);
    if (proto.out_file) close_received();
    release_peer();
    EXPECT_TRUE(status_has_row("File write ERROR"));
    EXPECT_FALSE(status_has_row("Normal end of file"));
}

// ---- Sending ---------------------------------------------------------------------------------

TEST_F(XyEngine, BodyUsesShortBlocksForTheLast896BytesOrLess) {
    struct Row {
        long size;
        int block_len;
        const char* reason;
    };
    const std::vector<Row> table = {
        {768, 1024, "a multiple of 128 below 896 goes in 128-byte blocks even with 1K"},
        {1000, 1024, "a 1K block first, then 128-byte blocks"},
        {1048576, 1024, "a 1 MB file switches to 128-byte blocks for its last 896 bytes"},
        {300, 128, "128-byte blocks throughout"},
    };
    start(false);
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        const std::string data = random_bytes(static_cast<size_t>(row.size), 9);
        write_file(dir_.file("in"), data);
        proto.block_len = row.block_len;
        proto.use_crc = 0;
        send_from(dir_.file("in"));
        MiniReceiver rx;
        peer([&](int fd) { rx.run(fd); });
        // The double lives only for this round, so its thread must be joined before the round
        // ends.
        EXPECT_EQ(wctx(row.size), 0);
        join();
        EXPECT_EQ(proto.in_file, nullptr);
        ASSERT_TRUE(rx.finished);
        std::string got;
        long sent = 0;
        for (size_t i = 0; i < rx.frames.size(); i++) {
            const auto& f = rx.frames[i];
            EXPECT_TRUE(f.check_ok);
            // The 1 MB row needs 1024 blocks, so the number wraps there: the 256th block carries
            // 0.
            EXPECT_EQ(f.number, static_cast<int>((i + 1) & 0xFF));
            // At most 896 bytes left means short blocks. For 768 bytes that holds at once and
            // gives six of them; for 1000 bytes 896 is not enough, so a single 1024-byte block
            // carries the whole file and 24 fill bytes.
            const int want = sent + 896 >= row.size ? 128 : row.block_len;
            ASSERT_EQ(f.length, want) << "block " << i + 1;
            sent += f.length;
            got += f.data;
        }
        EXPECT_EQ(got.substr(0, data.size()), data);
        // A long block goes out only with at least 897 bytes left, so its fill is at most 127 too.
        // The subtraction is unsigned: too little data would wrap to a huge number and fail as
        // well.
        EXPECT_LT(got.size() - data.size(), 128u);
        EXPECT_TRUE(status_has_row("File accepted by receiver"));
    }
}

// A file whose reads fail (a stream opened for appending stands in for an I/O error) fails
// the send with an error row; no block and no EOT go out as if the file had ended.
TEST_F(XyEngine, ReadErrorFailsTheSendInsteadOfEndingTheFile) {
    start(false);
    write_file(dir_.file("in"), random_bytes(500, 13));
    proto.in_file = tap_open(dir_.file("in").c_str(), "ab");
    MiniReceiver rx;
    peer([&](int fd) { rx.run(fd); });
    EXPECT_EQ(wctx(500), -1);
    // The double may still be waiting for a block after its start byte.
    release_peer();
    EXPECT_TRUE(rx.frames.empty());
    EXPECT_EQ(rx.eots, 0);
    EXPECT_TRUE(status_has_row("File read ERROR"));
    EXPECT_EQ(proto.in_file, nullptr);
}

TEST_F(XyEngine, CrcRequestAsNakForTheFirstBlockSwitchesToCrc) {
    start(false);
    write_file(dir_.file("in"), random_bytes(200, 10));
    send_from(dir_.file("in"));
    MiniReceiver rx;
    rx.start = NAK;
    rx.reply = [](size_t index, const MiniReceiver::Frame&) {
        // The "C" reaches the sender as the answer to block 1 and also makes run() expect CRC
        // blocks from then on.
        return index == 0 ? std::string("C") : std::string(1, ACK);
    };
    peer([&](int fd) { rx.run(fd); });
    EXPECT_EQ(wctx(200), 0);
    join();
    // 200 bytes need two blocks, and the first goes twice.
    ASSERT_EQ(rx.frames.size(), 3u);
    EXPECT_FALSE(rx.frames[0].crc);
    EXPECT_TRUE(rx.frames[0].check_ok);
    EXPECT_TRUE(rx.frames[1].crc);  // the same block again, now with CRC
    EXPECT_TRUE(rx.frames[1].check_ok);
    EXPECT_EQ(rx.frames[1].number, 1);
    EXPECT_EQ(rx.frames[2].number, 2);
    EXPECT_TRUE(status_has_row("NAK on sector"));
}

TEST_F(XyEngine, StrayReplyIsReportedAndRequestsResend) {
    start(false);
    write_file(dir_.file("in"), random_bytes(100, 11));
    send_from(dir_.file("in"));
    MiniReceiver rx;
    rx.reply = [](size_t index, const MiniReceiver::Frame&) {
        // The 'x' has code 0x78, the hexadecimal value in the status row; the NAK behind it asks
        // for the block again.
        return index == 0 ? std::string("x") + char(NAK) : std::string(1, ACK);
    };
    peer([&](int fd) { rx.run(fd); });
    EXPECT_EQ(wctx(100), 0);
    join();
    ASSERT_EQ(rx.frames.size(), 2u);
    EXPECT_TRUE(status_has_row("Got 78 for sector ACK"));
    EXPECT_TRUE(status_has_row("NAK on sector"));
}

// A receiver that asks twice for one block (its second request on the way before the first
// copy reached it): the block goes once more, not twice, so the acknowledgements stay with
// their blocks and the file arrives in order. With two copies each later reply would be taken
// for the block after the one it answers.
TEST_F(XyEngine, RequestThatCrossedTheResentBlockSendsItOnce) {
    start(false);
    write_file(dir_.file("in"), random_bytes(500, 12));
    send_from(dir_.file("in"));
    MiniReceiver rx;
    rx.reply = [](size_t index, const MiniReceiver::Frame&) {
        // Both NAKs go out in one write, so the second is already on its way when the sender
        // answers the first.
        return index == 0 ? std::string(2, NAK) : std::string(1, ACK);
    };
    peer([&](int fd) { rx.run(fd); });
    EXPECT_EQ(wctx(500), 0);
    join();
    std::vector<int> numbers;
    for (const auto& f : rx.frames) numbers.push_back(f.number);
    // 500 bytes fill four blocks; a second resend would show as a third 1 at the front.
    EXPECT_EQ(numbers, (std::vector<int>{1, 1, 2, 3, 4}));
}

// A receiver scheduled late (a busy machine) clears its input a moment after it asks for a
// block again, as lrzsz's do: a copy sent into that moment loses its head, and the receiver then
// reads the rest of it as bad headers, each answered by another pause, clearing and request,
// until its retries run out. The copy must wait until the clearing is over. Two receivers: one
// that asks after the line went quiet, and one that read the first copy out of step, asked
// while it was still on its way and asks again after a pause of its own. A clearing counts
// only when the receiver did it in time (before the copy could be due); a late one proves
// nothing either way.
TEST_F(XyEngine, CopyAfterARequestWaitsUntilTheReceiverHasClearedItsInput) {
    struct Row {
        const char* reason;
        int block_len;
        int ask_after_ms;  // first request: after the line went quiet this long, or at once
        int again_ms;      // 0, or a second request this long after the first
    };
    const std::vector<Row> table = {
        {"a request after a quiet line gets its copy once the clearing is over", 128, 250, 0},
        {"a request while the copy was on its way: the copy waits for the second one", 1024, 0,
         300},
    };
    using Clock = std::chrono::steady_clock;
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        settings.baud = 9600;  // a 1 KiB block takes a second, the line itself is fast
        start(false);
        const std::string data = random_bytes(4000, 13);
        write_file(dir_.file("in"), data);
        send_from(dir_.file("in"));
        proto.block_len = row.block_len;
        MiniReceiver rx;
        size_t cleared_in_time = 0;  // bytes of a copy thrown away by a timely clearing
        rx.answer = [&](int fd, size_t index) {
            const char nak = NAK, ack = ACK;
            if (index != 0) {
                pty_write_all(fd, &ack, 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(row.ask_after_ms));
            pty_write_all(fd, &nak, 1);
            if (row.again_ms) {
                std::this_thread::sleep_for(std::chrono::milliseconds(row.again_ms));
                pty_write_all(fd, &nak, 1);
            }
            const auto asked = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const std::string gone = pty_drain(fd, 0);
            if (Clock::now() - asked < std::chrono::milliseconds(90))
                cleared_in_time += gone.size();
            if (!gone.empty()) pty_write_all(fd, &nak, 1);  // asks for what it lost
        };
        peer([&](int fd) { rx.run(fd); });
        EXPECT_EQ(wctx(static_cast<long>(data.size())), 0);
        join();
        EXPECT_EQ(cleared_in_time, 0u) << "a copy went out into the receiver's clearing";
        std::string got;
        for (size_t i = 1; i < rx.frames.size(); ++i) got += rx.frames[i].data;
        EXPECT_EQ(got.substr(0, data.size()), data);
        TearDown();
        line_.close();
        SetUp();
    }
}

TEST_F(XyEngine, TwoCansFromTheReceiverCancel) {
    start(false);
    write_file(dir_.file("in"), random_bytes(500, 12));
    send_from(dir_.file("in"));
    MiniReceiver rx;
    rx.reply = [](size_t, const MiniReceiver::Frame&) { return std::string(2, CAN); };
    peer([&](int fd) { rx.run(fd); });
    EXPECT_EQ(wctx(500), -1);
    release_peer();
    // One frame proves that the cancel was not taken as a request to resend.
    EXPECT_EQ(rx.frames.size(), 1u);
    EXPECT_TRUE(status_has_row("Receiver CANcelled"));
    EXPECT_EQ(proto.in_file, nullptr);
}

TEST_F(XyEngine, EotIsRepeatedUpToFiveTimes) {
    struct Row {
        int naks;
        int result;
        const char* reason;
    };
    const std::vector<Row> table = {
        {4, 0, "an ACK to the fifth EOT still completes the file"},
        {5, -1, "five EOTs without ACK fail"},
    };
    start(false);
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        write_file(dir_.file("in"), "abc");
        send_from(dir_.file("in"));
        MiniReceiver rx;
        rx.eot_naks = row.naks;
        peer([&](int fd) { rx.run(fd); });
        EXPECT_EQ(wctx(3), row.result);
        // Also called after the successful row, where the double has already returned and the join
        // is immediate.
        release_peer();  // after five NAKs the double waits for a sixth EOT
        EXPECT_EQ(rx.eots, 5);
        EXPECT_EQ(status_has_row("No ACK on EOT"), row.result == -1);
        // The double stops at the first CAN, so the rest of the cancel sequence can remain unread;
        // the next row's double would take it for a cancel and return at once.
        pty_drain(line_.master, 100);
    }
}

TEST_F(XyEngine, StreamingModeNeverWaitsForBlockAcknowledgements) {
    start(false, PROTO_YMODEM);
    const std::string data = random_bytes(5000, 13);
    write_file(dir_.file("in"), data);
    send_from(dir_.file("in"));
    // Laid down in advance for await_start(), which picks streaming, 1K blocks and CRC from this
    // one character.
    arrive("G");
    ASSERT_EQ(await_start(), 0);
    EXPECT_EQ(proto.g_mode, 1);
    EXPECT_EQ(proto.block_len, 1024);
    EXPECT_EQ(proto.use_crc, 1);
    MiniReceiver rx;
    // The first 'G' was used up by await_start(); run() sends another one for the body.
    rx.start = 'G';
    // No block gets an answer, so a sender that waited for an ACK could not get through the file.
    rx.g_mode = true;
    peer([&](int fd) { rx.run(fd); });
    EXPECT_EQ(wctx(5000), 0);
    join();
    std::string got;
    for (const auto& f : rx.frames) {
        EXPECT_TRUE(f.check_ok);
        got += f.data;
    }
    // The last block carries fill, so only the first 5000 bytes are compared.
    EXPECT_EQ(got.substr(0, data.size()), data);
}

TEST_F(XyEngine, AwaitStartTakesOnlyALoneRequest) {
    start(false, PROTO_YMODEM);
    // A "C" followed by another character at once is line noise, not a request.
    peer([&](int fd) {
        pty_write_all(fd, "CX");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The pause separates this NAK from the noise, so it arrives as a lone request.
        pty_write_all(fd, std::string(1, NAK));
    });
    EXPECT_EQ(await_start(), 0);
    join();
    // 0 proves that the NAK was taken; accepting the earlier "C" would have left 1.
    EXPECT_EQ(proto.use_crc, 0);

    arrive("C");
    EXPECT_EQ(await_start(), 0);
    EXPECT_EQ(proto.use_crc, 1);
    EXPECT_EQ(proto.g_mode, 0);

    // The receiver's cancel sequence gives up.
    arrive(std::string(10, CAN));
    // A cancel gives 1 here, unlike the -1 that wctx() returns.
    EXPECT_EQ(await_start(), 1);
}

}  // namespace
