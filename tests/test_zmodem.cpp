// The ZModem receiver and sender against a scripted peer on a real pseudo-terminal: the peer
// decodes what the program sends with its own reader and answers frame by frame.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "extensions/tap.h"
#include "platform/lockfile.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "resources/dialog2.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/random_bytes.h"
#include "tests/support/requests.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/zmodem.h"

namespace {

constexpr int kOverwrite = 20190;
constexpr int kCan = 24;

// ---- The peer's own encoder: every control character escaped --------------------------------

void put_escaped(std::string& out, uint8_t c) {
    if ((c & 0x60) == 0) {
        out.push_back(static_cast<char>(ZDLE));
        out.push_back(static_cast<char>(c ^ 64));
    } else {
        out.push_back(static_cast<char>(c));
    }
}

std::string hex_header(int type, const uint8_t h[4]) {
    static const char* digits = "0123456789abcdef";
    std::string out =
        "**\x18"
        "B";
    uint16_t crc = zcrc16(0, static_cast<uint8_t>(type));
    auto hex = [&](int v) {
        out.push_back(digits[(v >> 4) & 15]);
        out.push_back(digits[v & 15]);
    };
    hex(type);
    for (int i = 0; i < 4; ++i) {
        hex(h[i]);
        crc = zcrc16(crc, h[i]);
    }
    hex(crc >> 8);
    hex(crc & 0xFF);
    out += "\r\n\x11";
    return out;
}

std::string hex_position(int type, long pos) {
    uint8_t h[4];
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(pos >> (8 * i));
    return hex_header(type, h);
}

std::string bin32_header(int type, const uint8_t h[4]) {
    std::string out =
        "*\x18"
        "C";
    uint32_t crc = zcrc32(0xFFFFFFFFu, static_cast<uint8_t>(type));
    put_escaped(out, static_cast<uint8_t>(type));
    for (int i = 0; i < 4; ++i) {
        put_escaped(out, h[i]);
        crc = zcrc32(crc, h[i]);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) put_escaped(out, static_cast<uint8_t>(crc >> (8 * i)));
    return out;
}

std::string bin32_position(int type, long pos) {
    uint8_t h[4];
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(pos >> (8 * i));
    return bin32_header(type, h);
}

std::string subpacket32(const std::string& data, int end) {
    std::string out;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        put_escaped(out, c);
        crc = zcrc32(crc, c);
    }
    out.push_back(static_cast<char>(ZDLE));
    out.push_back(static_cast<char>(end));
    crc = ~zcrc32(crc, static_cast<uint8_t>(end));
    for (int i = 0; i < 4; ++i) put_escaped(out, static_cast<uint8_t>(crc >> (8 * i)));
    return out;
}

// ---- The peer's own reader ---------------------------------------------------------------------

struct Frame {
    bool header = false;  // else a data subpacket
    int type = -1;
    uint8_t h[4] = {};
    long pos = 0;
    int end = 0;
    std::string data;
};

class Wire {
   public:
    explicit Wire(int fd) : fd_(fd) {}

    // A receiver that asks for a position drops what follows up to the next header, as a
    // real one does (the sender may cut the subpacket under way).
    void send(const std::string& s) {
        pty_write_all(fd_, s);
        if (s.compare(0, 6,
                      "**\x18"
                      "B09") == 0)
            data_ = false;
    }
    // The next header or subpacket; false after timeout_ms without a complete one.
    bool next(Frame& f, int timeout_ms = 20000) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        f = Frame{};
        return data_ ? read_subpacket(f) : read_header(f);
    }
    // Reads on until a header of the type arrives; every header seen goes into the log.
    bool expect(int type, Frame* out = nullptr, int timeout_ms = 20000) {
        Frame f;
        while (next(f, timeout_ms)) {
            if (f.header && f.type == type) {
                if (out) *out = f;
                return true;
            }
        }
        return false;
    }
    std::vector<int> headers;  // types of every header read, in order
    std::string raw;           // every byte read

   private:
    int get() {
        for (;;) {
            unsigned char c;
            const ssize_t n = read(fd_, &c, 1);
            if (n == 1) {
                raw.push_back(static_cast<char>(c));
                return c;
            }
            if (std::chrono::steady_clock::now() > deadline_) return -1;
            pollfd p = {fd_, POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    int get_escaped() {
        int c = get();
        while (c == 17 || c == 19) c = get();
        if (c != ZDLE) return c;
        c = get();
        if (c >= ZCRCE && c <= ZCRCW) return 256 + c;
        return c < 0 ? c : c ^ 64;
    }
    bool read_header(Frame& f) {
        int c;
        do {
            c = get();
            if (c < 0) return false;
        } while ((c & 0x7F) != '*');
        while ((c & 0x7F) == '*') c = get();
        if (c != ZDLE) return read_header(f);
        const int kind = get();
        int bytes[5];
        if (kind == 'B') {
            for (int i = 0; i < 7; ++i) {
                char two[3] = {static_cast<char>(get()), static_cast<char>(get()), 0};
                const int v = static_cast<int>(std::strtol(two, nullptr, 16));
                if (i < 5) bytes[i] = v;
            }
        } else if (kind == 'A' || kind == 'C') {
            for (int& b : bytes) b = get_escaped();
            for (int i = 0; i < (kind == 'C' ? 4 : 2); ++i) get_escaped();
        } else {
            return read_header(f);
        }
        f.header = true;
        f.type = bytes[0];
        for (int i = 0; i < 4; ++i) f.h[i] = static_cast<uint8_t>(bytes[i + 1]);
        f.pos = get_position(f.h);
        headers.push_back(f.type);
        crc32_ = kind == 'C';
        data_ = kind != 'B' &&
                (f.type == ZDATA || f.type == ZFILE || f.type == ZSINIT || f.type == ZCOMMAND);
        return true;
    }
    bool read_subpacket(Frame& f) {
        for (;;) {
            const int c = get_escaped();
            if (c < 0) return false;
            if (c >= 256 + ZCRCE && c <= 256 + ZCRCW) {
                f.end = c - 256;
                for (int i = 0; i < (crc32_ ? 4 : 2); ++i) get_escaped();
                if (f.end == ZCRCE || f.end == ZCRCW) data_ = false;
                return true;
            }
            f.data.push_back(static_cast<char>(c));
        }
    }

    int fd_;
    bool data_ = false;
    bool crc32_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

class ZPeer : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        lockfile_set_dir(locks.path().c_str());
        settings.baud = 115200;
        ASSERT_TRUE(line.open());
        SETTINGS_SET_TEXT(device_name, line.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        line.close_slave();
        wire = std::make_unique<Wire>(line.master);
    }
    void TearDown() override {
        if (peer.joinable()) peer.join();
        core_reset();
    }
    void run_peer(std::function<void(Wire&)> script) {
        peer = std::thread([this, script] { script(*wire); });
    }
    int receive(const char* options = "") {
        const std::string target = dir.path() + "/";
        const int code = receive_main(receive_request('z', options, target));
        peer.join();
        return code;
    }

    TempDir locks{false};
    TempDir dir{false};
    Pty line;
    std::unique_ptr<Wire> wire;
    std::thread peer;
};

// A ZFILE offer of name with the size text.
std::string offer(const std::string& name, size_t size) {
    std::string info = name + std::string(1, '\0') + std::to_string(size) + " 0 0 0 1 " +
                       std::to_string(size) + std::string(1, '\0');
    const uint8_t h[4] = {0, 0, 0, 1};
    return bin32_header(ZFILE, h) + subpacket32(info, ZCRCW);
}

// The sender's end of the batch: ZFIN answered by ZFIN, then "OO".
void finish(Wire& w) {
    w.send(hex_position(ZFIN, 0));
    w.expect(ZFIN);
    w.send("OO");
}

// ---- Receiver --------------------------------------------------------------------------------

TEST_F(ZPeer, EofAtAnotherPositionIsIgnored) {
    run_peer([](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("a.txt", 5));
        Frame f;
        ASSERT_TRUE(w.expect(ZRPOS, &f));
        EXPECT_EQ(f.pos, 0);
        w.send(bin32_position(ZDATA, 0) + subpacket32("hello", ZCRCE));
        w.send(hex_position(ZEOF, 3));
        w.send(hex_position(ZEOF, 5));
        ASSERT_TRUE(w.expect(ZRINIT));
        finish(w);
    });
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file(dir.file("a.txt")), "hello");
    // Nothing answered the ZEOF at 3: the next header after ZRPOS is the ZRINIT after ZEOF 5.
    const auto& h = wire->headers;
    EXPECT_EQ(std::vector<int>(h.begin(), h.begin() + 3),
              (std::vector<int>{ZRINIT, ZRPOS, ZRINIT}));
}

// A header that carries no size: the size field reads "unknown", every subpacket gets a row,
// and the summary counts what arrived. The second file's header is as long as the first one's
// name, so an old size left in the buffer would show through.
TEST_F(ZPeer, FileWithoutSizeCountsWhatArrived) {
    const uint8_t h[4] = {0, 0, 0, 1};
    run_peer([&](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("a.txt", 5));
        ASSERT_TRUE(w.expect(ZRPOS));
        w.send(bin32_position(ZDATA, 0) + subpacket32("hello", ZCRCE) + hex_position(ZEOF, 5));
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(bin32_header(ZFILE, h) + subpacket32(std::string("b.txt", 6), ZCRCW));
        ASSERT_TRUE(w.expect(ZRPOS));
        w.send(bin32_position(ZDATA, 0) + subpacket32("abc", ZCRCG) + subpacket32("defg", ZCRCE) +
               hex_position(ZEOF, 7));
        ASSERT_TRUE(w.expect(ZRINIT));
        finish(w);
    });
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file(dir.file("b.txt")), "abcdefg");
    const UiModeless d = ui_script_modeless(kDlgFiletransfer);
    std::vector<std::string> sizes;
    for (const auto& [id, text] : d.sets)
        if (id == 20681) sizes.push_back(text);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1], "unknown");
    EXPECT_TRUE(status_has_row("3 ZMODEM CRC-32")) << "a row per subpacket with the count so far";
    EXPECT_TRUE(status_has_row(" (7 chrs, ")) << "the summary counts the bytes written";
}

TEST_F(ZPeer, AcknowledgementsFollowTheSubpacketEnds) {
    const std::string part(100, 'x');
    run_peer([&](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("b.bin", 700));
        ASSERT_TRUE(w.expect(ZRPOS));
        // Streaming subpackets get no reply until the frame ends.
        w.send(bin32_position(ZDATA, 0));
        for (int i = 0; i < 3; ++i) w.send(subpacket32(part, ZCRCG));
        w.send(subpacket32(part, ZCRCQ));  // answered, the frame goes on
        w.send(subpacket32(part, ZCRCG));
        w.send(subpacket32(part, ZCRCW));  // answered, the sender waits
        Frame f;
        ASSERT_TRUE(w.expect(ZACK, &f));
        EXPECT_EQ(f.pos, 400) << "ZCRCQ is acknowledged with its position";
        ASSERT_TRUE(w.expect(ZACK, &f));
        EXPECT_EQ(f.pos, 600);
        w.send(bin32_position(ZDATA, 600) + subpacket32(part, ZCRCE));
        w.send(hex_position(ZEOF, 700));
        ASSERT_TRUE(w.expect(ZRINIT));
        finish(w);
    });
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file(dir.file("b.bin")), std::string(700, 'x'));
    EXPECT_EQ(wire->headers, (std::vector<int>{ZRINIT, ZRPOS, ZACK, ZACK, ZRINIT, ZFIN}));
}

// A sender that restarts behind us (it answered a reposition request that crossed a later
// one) is followed without a new request: what the file already holds is skipped, the reply
// carries the sender's own position. Only a frame ahead of the file is repositioned.
TEST_F(ZPeer, FrameRestartingBehindIsTakenAndOneAheadIsRepositioned) {
    run_peer([](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("r.txt", 10));
        ASSERT_TRUE(w.expect(ZRPOS));
        w.send(bin32_position(ZDATA, 0) + subpacket32("hello", ZCRCE));
        w.send(bin32_position(ZDATA, 3) + subpacket32("lo", ZCRCW));
        Frame f;
        ASSERT_TRUE(w.expect(ZACK, &f));
        EXPECT_EQ(f.pos, 5);
        w.send(bin32_position(ZDATA, 4) + subpacket32("owor", ZCRCE));
        w.send(bin32_position(ZDATA, 12) + subpacket32("xx", ZCRCE));
        ASSERT_TRUE(w.expect(ZRPOS, &f));
        EXPECT_EQ(f.pos, 8) << "the frame ahead is refused";
        w.send(bin32_position(ZDATA, 8) + subpacket32("ld", ZCRCE) + hex_position(ZEOF, 10));
        ASSERT_TRUE(w.expect(ZRINIT));
        finish(w);
    });
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file(dir.file("r.txt")), "helloworld");
    EXPECT_EQ(wire->headers, (std::vector<int>{ZRINIT, ZRPOS, ZACK, ZRPOS, ZRINIT, ZFIN}));
}

// A damaged header in answer to our ZRPOS is most likely the tail of a burst sent before the
// request arrived, or a damaged copy of the answer, whose good frame follows: asking again at
// once would start a second answer behind the first. The receiver holds its request until the
// deadline; the good frame that comes before it is taken with no second ZRPOS.
TEST_F(ZPeer, DamagedAnswerToZrposIsHeldUntilTheDeadline) {
    run_peer([](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("h.txt", 5));
        ASSERT_TRUE(w.expect(ZRPOS));
        std::string damaged = bin32_position(ZDATA, 0);
        damaged[4] ^= 0x01;  // a position byte: the header's CRC fails
        w.send(damaged + bin32_position(ZDATA, 0) + subpacket32("hello", ZCRCE) +
               hex_position(ZEOF, 5));
        ASSERT_TRUE(w.expect(ZRINIT));
        finish(w);
    });
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file(dir.file("h.txt")), "hello");
    EXPECT_TRUE(status_has_row("Bad CRC")) << "the damaged header was read as one";
    EXPECT_EQ(wire->headers, (std::vector<int>{ZRINIT, ZRPOS, ZRINIT, ZFIN}));
}

// After a damaged subpacket the receiver clocks the sender: a subpacket that asks for an
// answer gets a ZRPOS for the next position, not a ZACK, so a streaming sender goes on one
// subpacket at a time instead of putting kilobytes on the line that the next damage loses.
TEST_F(ZPeer, DamageMakesTheReceiverClockTheSender) {
    const std::string part(200, 'y');
    run_peer([&](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("c.txt", 600));
        ASSERT_TRUE(w.expect(ZRPOS));
        std::string bad = subpacket32(part, ZCRCG);
        bad[10] ^= 1;  // a data byte damaged on the way
        w.send(bin32_position(ZDATA, 0) + bad);
        Frame f;
        ASSERT_TRUE(w.expect(ZRPOS, &f));
        EXPECT_EQ(f.pos, 0);
        w.send(bin32_position(ZDATA, 0) + subpacket32(part, ZCRCW));
        ASSERT_TRUE(w.expect(ZRPOS, &f)) << "the next position is asked for";
        EXPECT_EQ(f.pos, 200);
        w.send(bin32_position(ZDATA, 200) + subpacket32(part, ZCRCW));
        ASSERT_TRUE(w.expect(ZRPOS, &f));
        EXPECT_EQ(f.pos, 400);
        w.send(bin32_position(ZDATA, 400) + subpacket32(part, ZCRCE) + hex_position(ZEOF, 600));
        ASSERT_TRUE(w.expect(ZRINIT));
        finish(w);
    });
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file(dir.file("c.txt")), part + part + part);
    const auto& h = wire->headers;
    EXPECT_EQ(std::count(h.begin(), h.end(), ZACK), 0) << "no subpacket was acknowledged";
}

TEST_F(ZPeer, RefusedFileIsAnsweredWithZskipThenZrinit) {
    write_file(dir.file("old.txt"), "keep");
    ui_script_answer(kDidCancel);  // the "FILE EXISTS!" question closed without an answer
    run_peer([](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("old.txt", 3));
        ASSERT_TRUE(w.expect(ZSKIP));
        w.send(offer("new.txt", 3));
        ASSERT_TRUE(w.expect(ZRPOS));
        w.send(bin32_position(ZDATA, 0) + subpacket32("abc", ZCRCE) + hex_position(ZEOF, 3));
        ASSERT_TRUE(w.expect(ZRINIT));
        finish(w);
    });
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file(dir.file("old.txt")), "keep");
    EXPECT_EQ(read_file(dir.file("new.txt")), "abc");
    EXPECT_EQ(wire->headers, (std::vector<int>{ZRINIT, ZSKIP, ZRPOS, ZRINIT, ZFIN}));
}

TEST_F(ZPeer, AlwaysDiscardEndsTheReceiveAfterTheFirstFile) {
    run_peer([](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("one.txt", 3));
        ASSERT_TRUE(w.expect(ZRPOS));
        w.send(bin32_position(ZDATA, 0) + subpacket32("one", ZCRCE) + hex_position(ZEOF, 3));
        Frame f;
        while (w.next(f, 3000)) {
        }
    });
    EXPECT_EQ(receive("0"), 128);
    EXPECT_EQ(read_file(dir.file("one.txt")), "one") << "the file is complete and closed";
    EXPECT_NE(wire->raw.find(std::string(10, kCan)), std::string::npos) << "cancel sequence";
}

TEST_F(ZPeer, CommandIsShownAndAnsweredButNeverRun) {
    const std::string canary = dir.file("canary");
    for (int flag : {0, ZCACK1}) {
        SetUp();
        run_peer([&](Wire& w) {
            ASSERT_TRUE(w.expect(ZRINIT));
            const uint8_t h[4] = {0, 0, 0, static_cast<uint8_t>(flag)};
            w.send(bin32_header(ZCOMMAND, h) +
                   subpacket32("touch " + canary + std::string(1, '\0'), ZCRCW));
            Frame f;
            ASSERT_TRUE(w.expect(ZCOMPL, &f));
            EXPECT_EQ(f.pos, 0) << "reported as success";
            finish(w);
        });
        EXPECT_EQ(receive(), 0);
        EXPECT_TRUE(status_has_row(flag ? "ZCOMMAND (exec):" : "ZCOMMAND (shell):"));
        EXPECT_TRUE(status_has_row("  touch " + canary));
        EXPECT_TRUE(read_file(canary).empty());
        EXPECT_NE(access(canary.c_str(), F_OK), 0) << "the command was run";
        TearDown();
    }
}

TEST_F(ZPeer, SilentSenderGetsFiveAnnouncements) {
    proto_reset_receiver();
    proto.mode = PROTO_ZMODEM;
    proto.rx_timeout = 2;
    transfer_begin("*DOWNLOAD");
    EXPECT_EQ(zmodem_start(), 0) << "the receive goes on as YModem";
    Frame f;
    int announcements = 0;
    while (wire->next(f, 500))
        if (f.header && f.type == ZRINIT) announcements++;
    EXPECT_EQ(announcements, 5);
    EXPECT_EQ(f.h[ZF0], 0) << "the last header read";
}

// A position the sender never comes to uses up the tries; the last one says why in a row.
TEST_F(ZPeer, UsedUpTriesAreShownInARow) {
    struct Case {
        const char* why;
        std::string answer;  // to every ZRPOS
        const char* row;
        const char* name;
    };
    const Case cases[] = {
        {"refused every time", hex_position(ZNAK, 0), "GETHEADER returned TIMEOUT", "n.txt"},
        {"data always ahead", bin32_position(ZDATA, 100) + subpacket32("x", ZCRCW),
         "GETHEADER returned ERROR", "d.txt"},
    };
    for (const Case& c : cases) {
        ui_script_reset();
        run_peer([&](Wire& w) {
            ASSERT_TRUE(w.expect(ZRINIT));
            w.send(offer(c.name, 5));
            while (w.expect(ZRPOS, nullptr, 3000)) w.send(c.answer);
        });
        EXPECT_EQ(receive(), 128) << c.why;
        EXPECT_TRUE(status_has_row(c.row)) << c.why;
    }
}

TEST_F(ZPeer, FailedWriteFailsTheReceive) {
    // /dev/full takes the open but refuses the data, like a full disk.
    ui_script_answer(kOverwrite);
    const std::string block = random_bytes(1024, 4);
    run_peer([&](Wire& w) {
        ASSERT_TRUE(w.expect(ZRINIT));
        w.send(offer("full", 16384));
        ASSERT_TRUE(w.expect(ZRPOS));
        w.send(bin32_position(ZDATA, 0));
        for (int i = 0; i < 15; ++i) w.send(subpacket32(block, ZCRCG));
        w.send(subpacket32(block, ZCRCE) + hex_position(ZEOF, 16384));
        Frame f;
        while (w.next(f, 3000)) {
        }
    });
    EXPECT_EQ(receive_main(receive_request('z', "", "/dev/")), 128);
    peer.join();
    EXPECT_TRUE(status_has_row("File write ERROR"));
    EXPECT_FALSE(status_has_row("Normal end of file"));
    EXPECT_NE(wire->raw.find(std::string(10, kCan)), std::string::npos) << "cancel sequence";
}

// ---- Sender ----------------------------------------------------------------------------------

// The data a receiver assembles from ZDATA positions and subpackets, and what it saw.
struct Assembly {
    std::string data;
    std::vector<int> lengths;  // of every subpacket, in order
    std::vector<int> ends;
    std::vector<long> positions;  // where each subpacket starts
};

class ZSender : public ZPeer {
   protected:
    void start(int speed, size_t size, int block_len = 128) {
        proto_reset_sender();
        proto.mode = PROTO_ZMODEM;
        proto.block_len = block_len;
        transfer_begin("*UPLOAD");
        transfer_session.line_speed = speed;
        source = random_bytes(size, 21);
        write_file(dir.file("src.bin"), source);
        proto.in_file = tap_open(dir.file("src.bin").c_str(), "rb");
        ASSERT_NE(proto.in_file, nullptr);
        proto.file_size = static_cast<long>(size);
    }
    // The receiver's ZRINIT with a buffer length, taken by the sender.
    void capabilities(int buffer_len) {
        const uint8_t h[4] = {static_cast<uint8_t>(buffer_len & 0xFF),
                              static_cast<uint8_t>(buffer_len >> 8), 0, CANFDX | CANFC32};
        wire->send(hex_header(ZRINIT, h));
        ASSERT_EQ(receive_capabilities(), 0);
    }
    int offer_file() {
        const char header[] =
            "src.bin\0"
            "0 0 0 0 1 0";
        const int code = send_file_header(reinterpret_cast<const uint8_t*>(header), sizeof header);
        peer.join();
        return code;
    }
    // The receiver's side of one file: ZRPOS 0, then every subpacket assembled; on_subpacket
    // may answer one (true: it did), else a ZCRCW gets its ZACK. ZEOF at the end gets ZRINIT.
    void receive_file(std::function<bool(Wire&, const Frame&, long pos)> on_subpacket = {}) {
        run_peer([this, on_subpacket](Wire& w) {
            ASSERT_TRUE(w.expect(ZFILE));
            Frame f;
            ASSERT_TRUE(w.next(f));  // the header data
            w.send(hex_position(ZRPOS, 0));
            long pos = 0;
            while (w.next(f)) {
                if (f.header && f.type == ZDATA) pos = f.pos;
                if (f.header && f.type == ZEOF) {
                    w.send(hex_position(ZRINIT, 0));
                    return;
                }
                if (f.header) continue;
                if (got.data.size() < pos + f.data.size()) got.data.resize(pos + f.data.size());
                got.data.replace(pos, f.data.size(), f.data);
                got.lengths.push_back(static_cast<int>(f.data.size()));
                got.ends.push_back(f.end);
                got.positions.push_back(pos);
                pos += static_cast<long>(f.data.size());
                const bool answered = on_subpacket && on_subpacket(w, f, pos);
                if (!answered && f.end == ZCRCW) w.send(hex_position(ZACK, pos));
            }
            ADD_FAILURE() << "the sender stopped before ZEOF";
        });
    }

    std::string source;
    Assembly got;
};

struct LengthCase {
    const char* why;
    int speed;
    int block_len;  // as the main routine set it ("k" gives 1024)
    std::vector<int> first;
};

TEST_F(ZSender, SubpacketLengthFollowsTheLineAndGrows) {
    const LengthCase cases[] = {
        {"9600 starts at 1024", 9600, 128, {1024, 1024, 1024}},
        {"1200 starts at 256 and doubles after five good ones",
         1200,
         128,
         {256, 256, 256, 256, 256, 512, 512, 512, 512, 512, 1024}},
        {"Block 1024 has no effect above 300", 1200, 1024, {256, 256, 256, 256, 256, 512}},
        {"300 keeps the main routine's length", 300, 128, {128, 128, 128, 128, 128, 256}},
    };
    for (const auto& c : cases) {
        SetUp();
        got = {};
        start(c.speed, 20000, c.block_len);
        capabilities(0);
        receive_file();
        EXPECT_EQ(offer_file(), 0) << c.why;
        EXPECT_TRUE(got.data == source) << c.why;
        ASSERT_GE(got.lengths.size(), c.first.size()) << c.why;
        EXPECT_EQ(std::vector<int>(got.lengths.begin(), got.lengths.begin() + c.first.size()),
                  c.first)
            << c.why;
        EXPECT_EQ(got.ends.back(), ZCRCE) << c.why;
        TearDown();
    }
}

TEST_F(ZSender, ReceiverBufferGetsAWaitEveryBufferFull) {
    start(115200, 10000);
    capabilities(2048);
    std::vector<long> stale_windows;  // bytes that arrived after a stale ZACK
    receive_file([&](Wire& w, const Frame& f, long pos) {
        if (f.end != ZCRCW) return false;
        // A ZACK for an older position first: the sender must go on waiting.
        w.send(hex_position(ZACK, pos - 1024));
        const size_t before = w.raw.size();
        Frame quiet;
        EXPECT_FALSE(w.next(quiet, 300)) << "the sender went on after a stale ZACK";
        const std::string late = w.raw.substr(before);
        stale_windows.push_back(
            static_cast<long>(late.size() - std::count(late.begin(), late.end(), '\x11')));
        w.send(hex_position(ZACK, pos));
        return true;
    });
    EXPECT_EQ(offer_file(), 0);
    EXPECT_TRUE(got.data == source);
    // 1024-byte subpackets: every second one ends with ZCRCW until the short last one.
    for (size_t i = 0; i + 1 < got.ends.size(); ++i)
        EXPECT_EQ(got.ends[i], i % 2 ? ZCRCW : ZCRCG) << "subpacket " << i;
    for (long n : stale_windows) EXPECT_EQ(n, 0) << "bytes other than the XON after ZCRCW";
}

TEST_F(ZSender, RepeatedPositionHalvesTheLength) {
    struct {
        int repeats;
        int length;
    } cases[] = {{4, 1024}, {5, 512}, {6, 256}, {9, 32}, {11, 32}};
    for (const auto& c : cases) {
        SetUp();
        got = {};
        start(115200, 100000);  // long enough that the first ZRPOS comes while streaming
        capabilities(0);
        int asked = 0;
        // Every first subpacket of a frame is refused again with ZRPOS 0, then acknowledged.
        receive_file([&](Wire& w, const Frame& f, long) {
            if (asked <= c.repeats && (asked == 0 || f.end == ZCRCW)) {
                ++asked;
                w.send(hex_position(ZRPOS, 0));
                return true;
            }
            return false;
        });
        EXPECT_EQ(offer_file(), 0);
        EXPECT_TRUE(got.data == source) << c.repeats;
        // The buffer in memory goes again at its old length; the next read has the new one.
        size_t first_fresh = 0;
        while (first_fresh < got.ends.size() && got.ends[first_fresh] != ZCRCW) ++first_fresh;
        for (size_t i = first_fresh; i < got.ends.size() && got.positions[i] == 0; ++i) {
            EXPECT_EQ(got.lengths[i], 1024) << "re-sent from memory, " << c.repeats;
            first_fresh = i + 1;
        }
        ASSERT_LT(first_fresh, got.lengths.size());
        EXPECT_EQ(got.lengths[first_fresh], c.length) << c.repeats << " repeats";
        TearDown();
    }
}

TEST_F(ZSender, ResyncFromTheReverseChannelResendsFromThere) {
    start(115200, 30000);
    capabilities(0);
    bool asked = false;
    receive_file([&](Wire& w, const Frame&, long pos) {
        if (!asked && pos >= 8192) {
            asked = true;
            w.send(hex_position(ZRPOS, 2048));  // as after a damaged subpacket
            return true;
        }
        return false;
    });
    EXPECT_EQ(offer_file(), 0);
    EXPECT_TRUE(got.data == source);
    EXPECT_GT(got.data.size(), 0u);
}

// Two reposition requests in a row, one for the buffer still in memory and one for another
// place, in either order: every position must carry the file's data, whether it comes from
// that buffer or from the file.
TEST_F(ZSender, TwoRepositionsInARowKeepBufferAndFileInStep) {
    for (const bool buffer_first : {true, false}) {
        SCOPED_TRACE(buffer_first ? "the buffer's position first" : "the buffer's position last");
        SetUp();
        got = {};
        start(115200, 12000);
        capabilities(2048);
        bool asked = false;
        receive_file([&](Wire& w, const Frame& f, long pos) {
            if (asked || f.end != ZCRCW || pos < 4096) return false;
            asked = true;
            const std::string buffer = hex_position(ZRPOS, pos - 1024);
            const std::string other = hex_position(ZRPOS, 0);
            w.send(buffer_first ? buffer + other : other + buffer);
            return true;
        });
        EXPECT_EQ(offer_file(), 0);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(got.data == source) << "the data at each position is the file's";
        TearDown();
    }
}

TEST_F(ZSender, SkipWhileStreamingEndsTheFile) {
    start(115200, 200000);
    capabilities(0);
    run_peer([](Wire& w) {
        ASSERT_TRUE(w.expect(ZFILE));
        Frame f;
        w.next(f);
        w.send(hex_position(ZRPOS, 0));
        ASSERT_TRUE(w.expect(ZDATA));
        w.send(hex_position(ZSKIP, 0));
        while (w.next(f, 2000)) {
        }
    });
    EXPECT_EQ(offer_file(), ZSKIP);
    EXPECT_EQ(proto.in_file, nullptr) << "the input file is closed";
}

// A file whose reads fail (a stream opened for writing stands in for an I/O error) ends the
// send with an error row; it is not taken for the end of the file and closed with ZEOF.
TEST_F(ZSender, ReadErrorFailsTheFileInsteadOfEndingIt) {
    start(115200, 5000);
    tap_close(proto.in_file);
    proto.in_file = tap_open(dir.file("src.bin").c_str(), "ab");
    capabilities(0);
    std::vector<int> types;
    run_peer([&](Wire& w) {
        ASSERT_TRUE(w.expect(ZFILE));
        Frame f;
        w.next(f);
        w.send(hex_position(ZRPOS, 0));
        while (w.next(f, 2000))
            if (f.header) types.push_back(f.type);
    });
    EXPECT_EQ(offer_file(), -1);
    EXPECT_TRUE(status_has_row("File read ERROR"));
    EXPECT_EQ(std::count(types.begin(), types.end(), ZEOF), 0) << "no end of file was claimed";
    EXPECT_EQ(proto.in_file, nullptr) << "the input file is closed";
}

// The receiver's answer to the first ZEOF is lost: the sender does not give up on the first
// silence but repeats ZEOF, and the file ends well when the answer to that one arrives.
TEST_F(ZSender, SilenceAfterZeofGetsZeofAgain) {
    start(115200, 3000);
    capabilities(0);
    proto.rx_timeout = 5;
    int eofs = 0;
    run_peer([&](Wire& w) {
        ASSERT_TRUE(w.expect(ZFILE));
        Frame f;
        w.next(f);
        w.send(hex_position(ZRPOS, 0));
        while (w.next(f, 5000)) {
            if (!f.header || f.type != ZEOF) continue;
            if (++eofs == 2) {
                w.send(hex_position(ZRINIT, 0));
                return;
            }
        }
    });
    EXPECT_EQ(offer_file(), 0);
    EXPECT_EQ(eofs, 2);
    EXPECT_TRUE(status_has_row("Got TIMEOUT")) << "the silence shows in the list";
}

// The acknowledgement of a ZCRCW subpacket is lost: after the silence the frame starts again
// at the data's position instead of failing, and the file arrives whole.
TEST_F(ZSender, SilenceAfterZcrcwStartsTheFrameAgain) {
    start(115200, 6000);
    capabilities(2048);
    proto.rx_timeout = 5;
    bool dropped = false;
    receive_file([&](Wire&, const Frame& f, long) {
        if (f.end != ZCRCW || dropped) return false;
        dropped = true;  // this one goes unanswered
        return true;
    });
    EXPECT_EQ(offer_file(), 0);
    EXPECT_TRUE(got.data == source);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(status_has_row("Got TIMEOUT")) << "the silence shows in the list";
    // Frames at 0 and 2048 (lost answer), then one at 4096 whose first subpacket asks for an
    // answer at once, and the last one.
    EXPECT_EQ(std::count(wire->headers.begin(), wire->headers.end(), ZDATA), 4);
    const auto at = std::find(got.positions.begin(), got.positions.end(), 4096L);
    ASSERT_NE(at, got.positions.end());
    EXPECT_EQ(got.ends[static_cast<size_t>(at - got.positions.begin())], ZCRCW)
        << "the frame after the silence asks for an answer with its first subpacket";
}

// A header whose CRC does not match: one digit of its position is changed on the way.
std::string damaged(const std::string& header) {
    std::string out = header;
    out[8] = out[8] == '0' ? '1' : '0';
    return out;
}

// Answers that keep arriving damaged (as on a noisy line) do not end the send: each one is
// followed at once by a frame that asks again, and when a good answer comes the file arrives.
TEST_F(ZSender, DamagedAnswersAreAskedAgainAtOnce) {
    start(115200, 30000);
    capabilities(2048);
    int damaged_answers = 0;
    receive_file([&](Wire& w, const Frame& f, long pos) {
        if (f.end != ZCRCW || damaged_answers == 8) return false;
        ++damaged_answers;
        w.send(damaged(hex_position(ZACK, pos)));
        return true;
    });
    EXPECT_EQ(offer_file(), 0);
    EXPECT_EQ(damaged_answers, 8);
    EXPECT_TRUE(got.data == source);
    EXPECT_FALSE(status_has_row("Got TIMEOUT")) << "no answer was waited out";
}

// A receiver that only ever answers with damaged headers: the sender goes on asking until it
// has had no good header for four read time-outs, then says so and fails.
TEST_F(ZSender, OnlyDamagedAnswersEndTheSendAtTheTimeLimit) {
    start(115200, 8000);
    capabilities(2048);
    proto.rx_timeout = 5;  // a limit of 2 s
    int answers = 0;
    run_peer([&](Wire& w) {
        ASSERT_TRUE(w.expect(ZFILE));
        Frame f;
        w.next(f);
        w.send(hex_position(ZRPOS, 0));
        while (w.next(f, 3000)) {
            if (f.header || f.end != ZCRCW) continue;
            ++answers;
            w.send(damaged(hex_position(ZACK, 1024)));
        }
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(offer_file(), -1);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(2000)) << "gave up before the time limit";
    EXPECT_GT(answers, 3) << "each damaged answer was followed by another try";
    EXPECT_TRUE(status_has_row("No answer from the receiver for ")) << "the end says why";
}

}  // namespace
