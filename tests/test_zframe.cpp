// The ZModem framing layer over a real pseudo-terminal: CRC vectors, the escape table, every
// header form and subpacket end in both directions, noise in front of headers, cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui_script.h"
#include "resources/control_chars.h"
#include "resources/dialog2.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/random_bytes.h"
#include "tests/support/status_rows.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/zmodem.h"

namespace {

// The tests drive the header, subpacket and escape routines through the open serial device and
// watch the bytes from the far end of a pseudo-terminal. Sending tests compare those bytes with
// literal wire forms. Receiving tests write literal bytes to the line, or write the program's own
// output back with loop_back, and then call the readers. Sender, receiver and status list share
// global state, so a test sets the CRC kind, escape mode and time-outs it depends on. After a read
// that fails or leaves bytes behind, the line has to be emptied before the next exchange, or the
// leftovers would be read as its start.
constexpr int kBlockSpeedField = 20683;

// Takes ints because values above 127 in a braced list of char would be narrowing errors where
// char is signed. Building the string byte by byte also lets it hold zeros.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int c : list) s.push_back(static_cast<char>(c));
    return s;
}

class ZFrame : public ::testing::Test {
   protected:
    // The order matters: the reset comes first so that it cannot undo the settings made here, and
    // the device name must be in place before serial_open uses it.
    void SetUp() override {
        core_reset();
        proto_reset_receiver();
        settings.baud = 115200;
        ASSERT_TRUE(line.open());
        SETTINGS_SET_TEXT(device_name, line.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        // The test's own slave descriptor is closed only after the program has opened the device,
        // so the slave side is never without an open descriptor in between.
        line.close_slave();
        transfer_begin("*DOWNLOAD");
        transfer_session.line_speed = 115200;
    }
    void TearDown() override { core_reset(); }

    // What the program put on the line since the last call.
    std::string sent() {
        line_flush();
        std::string first = pty_read(line.master, 1, 10000);
        return first + pty_drain(line.master, 100);
    }
    void arrive(const std::string& s) { ASSERT_TRUE(pty_write_all(line.master, s)); }
    // The program's own bytes turned round: what it sent is what it reads next.
    std::string loop_back() {
        std::string wire = sent();
        arrive(wire);
        return wire;
    }
    // Rows of the status dialog's list, in the order written.
    int block_speed_reports() {
        int n = 0;
        for (const auto& [id, text] : ui_script_modeless(kDlgFiletransfer).sets)
            if (id == kBlockSpeedField) n++;
        return n;
    }
    // Reads until the line is quiet. (The program's purge asks only the device's queue, so
    // bytes already in the driver's read buffer would stay.)
    void discard() {
        while (line_read(2) >= 0) {
        }
    }
    // The first bytes of wire now, the rest from a thread a while later, when the reader has
    // long taken the first part and waits for the line. All at once when first is 0.
    std::thread arrive_in_two(const std::string& wire, size_t first) {
        if (first == 0 || first >= wire.size()) {
            arrive(wire);
            return std::thread([] {});
        }
        arrive(wire.substr(0, first));
        return std::thread([this, rest = wire.substr(first)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pty_write_all(line.master, rest);
        });
    }
    void send_escaped_string(const std::string& s) {
        for (unsigned char c : s) send_escaped(c);
    }

    Pty line;
};

// ---- CRCs ------------------------------------------------------------------------------------

TEST(ZCrc, KnownVectorsAndResidues) {
    const std::string check = "123456789";
    // The two CRCs start differently: CRC-16 from zero, CRC-32 from all ones. The CRC-32 is also
    // complemented before it is compared or sent.
    uint16_t c16 = 0;
    uint32_t c32 = 0xFFFFFFFFu;
    for (unsigned char c : check) {
        c16 = zcrc16(c16, c);
        c32 = zcrc32(c32, c);
    }
    EXPECT_EQ(c16, 0x31C3);
    EXPECT_EQ(~c32, 0xCBF43926u);

    // Receivers run the CRC over the CRC bytes too: 0 for CRC-16 (high byte first), the
    // residue 0xDEBB20E3 for the complemented CRC-32 sent low byte first.
    uint16_t r16 = zcrc16(zcrc16(c16, c16 >> 8), c16 & 0xFF);
    // Here the register 0x31C3 is fed 0x31 and then 0xC3, which brings it to zero. With the two
    // bytes swapped this check would not hold.
    EXPECT_EQ(r16, 0);
    const uint32_t sent32 = ~c32;
    // The receiver's register continues from the value before the complement; only the transmitted
    // copy is inverted. The loop then feeds 0x26, 0x39, 0xF4 and 0xCB.
    uint32_t r32 = c32;
    for (int i = 0; i < 4; ++i) r32 = zcrc32(r32, (sent32 >> (8 * i)) & 0xFF);
    EXPECT_EQ(r32, 0xDEBB20E3u);
}

// The run forms (sliced CRC-32, table CRC-16) against the byte steps: the check values, every
// length up to 64 at every start alignment of eight, and a run split anywhere.
TEST(ZCrc, RunsEqualTheByteSteps) {
    const auto* check = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(zcrc16_run(0, check, 9), 0x31C3);
    EXPECT_EQ(~zcrc32_run(0xFFFFFFFFu, check, 9), 0xCBF43926u);
    const std::string data = random_bytes(64 + 8, 77);
    const auto* base = reinterpret_cast<const uint8_t*>(data.data());
    for (int align = 0; align < 8; ++align) {
        for (size_t n = 0; n <= 64; ++n) {
            const uint8_t* p = base + align;
            uint16_t c16 = 0x1D0F;
            uint32_t c32 = 0xFFFFFFFFu;
            for (size_t i = 0; i < n; ++i) {
                c16 = zcrc16(c16, p[i]);
                c32 = zcrc32(c32, p[i]);
            }
            EXPECT_EQ(zcrc16_run(0x1D0F, p, n), c16) << "length " << n << " at " << align;
            EXPECT_EQ(zcrc32_run(0xFFFFFFFFu, p, n), c32) << "length " << n << " at " << align;
            const size_t cut = n / 3;
            EXPECT_EQ(zcrc32_run(zcrc32_run(0xFFFFFFFFu, p, cut), p + cut, n - cut), c32)
                << "length " << n << " cut at " << cut;
        }
    }
}

// The offset gives the negative results of the header reader names too: -3 falls on the first
// entry. Type 20, one past ZSTDERR, gets the placeholder text.
TEST(ZCrc, FrameNamesByTypePlusThree) {
    EXPECT_STREQ(zframe_name(-3), "Carrier Lost");
    EXPECT_STREQ(zframe_name(-2), "TIMEOUT");
    EXPECT_STREQ(zframe_name(-1), "ERROR");
    EXPECT_STREQ(zframe_name(ZRQINIT), "ZRQINIT");
    EXPECT_STREQ(zframe_name(ZCHALLENGE), "ZCHALENGE");
    EXPECT_STREQ(zframe_name(ZCAN), "ZCAN");
    EXPECT_STREQ(zframe_name(ZSTDERR), "ZSTDERR");
    EXPECT_STREQ(zframe_name(20), "xxxxx");
}

TEST(ZCrc, PositionsAreLittleEndian) {
    // This test does not use the fixture, so it clears the shared header buffer itself.
    core_reset();
    put_position(0x12345678);
    EXPECT_EQ(zframe.tx_header[ZP0], 0x78);
    EXPECT_EQ(zframe.tx_header[ZP3], 0x12);
    EXPECT_EQ(get_position(zframe.tx_header), 0x12345678);
    // With all 32 bits set the position must come back as 4294967295; a sign-extended top byte
    // would turn it into -1.
    put_position(0xFFFFFFFFL);
    EXPECT_EQ(get_position(zframe.tx_header), 0xFFFFFFFFL);
}

// ---- Escaping --------------------------------------------------------------------------------

struct EscapeCase {
    const char* why;
    int before;  // character sent just before (-1: none)
    int escape_all;
    int c;
    // What c alone must produce. The loop puts the preceding character in front of it.
    std::string wire;
};

TEST_F(ZFrame, EscapeTable) {
    // An escaped byte travels as ZDLE and the byte with bit 6 flipped, so CR (13) becomes 24, 77,
    // which is 'M'. Whether CR is escaped depends on the byte sent before it, and that memory
    // lasts from row to row. Each CR row therefore names its own preceding character instead of
    // relying on the row above.
    const EscapeCase cases[] = {
        {"printable goes as is", -1, 0, 'A', "A"},
        {"ZDLE is always escaped", -1, 0, 24, bytes({24, 'X'})},
        {"CR after an ordinary byte is plain", 'x', 0, 13, bytes({13})},
        {"CR after @ is escaped", '@', 0, 13, bytes({24, 'M'})},
        {"CR after @ with bit 7 is escaped", 0xC0, 0, 13, bytes({24, 'M'})},
        {"CR with bit 7 after @ is escaped", '@', 0, 141, bytes({24, 141 ^ 64})},
        {"CR with escape-all is escaped", 'x', 1, 13, bytes({24, 'M'})},
        {"DLE is escaped", -1, 0, 16, bytes({24, 16 ^ 64})},
        {"XON is escaped", -1, 0, 17, bytes({24, 'Q'})},
        {"XOFF is escaped", -1, 0, 19, bytes({24, 'S'})},
        {"DLE with bit 7 is escaped", -1, 0, 144, bytes({24, 144 ^ 64})},
        {"XON with bit 7 is escaped", -1, 0, 145, bytes({24, 145 ^ 64})},
        {"XOFF with bit 7 is escaped", -1, 0, 147, bytes({24, 147 ^ 64})},
        {"ZDLE with bit 7 is not escaped", -1, 0, 152, bytes({152})},
        {"other controls are plain", -1, 0, 1, bytes({1})},
        {"other controls are escaped with escape-all", -1, 1, 1, bytes({24, 'A'})},
        {"high controls are escaped with escape-all", -1, 1, 0x81, bytes({24, 0xC1})},
        {"DEL is plain", -1, 1, 127, bytes({127})},
        {"255 is plain", -1, 1, 255, bytes({255})},
    };
    for (const auto& c : cases) {
        zframe.escape_all = c.escape_all;
        std::string expected = c.wire;
        if (c.before >= 0) {
            send_escaped(c.before);
            // The preceding character is expected unchanged, so a row may only use one that needs
            // no escape, such as 'x', '@' or 0xC0.
            expected.insert(expected.begin(), static_cast<char>(c.before));
        }
        send_escaped(c.c);
        EXPECT_EQ(sent(), expected) << c.why;
    }
}

TEST_F(ZFrame, EveryByteSurvivesEscapingBothWays) {
    for (int all = 0; all <= 1; ++all) {
        zframe.escape_all = all;
        std::string data;
        for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
        send_escaped_string(data);
        // The wire is checked first for bytes that must not appear, then the same bytes are
        // decoded, so both halves of the escaping are tested on one transmission.
        const std::string wire = loop_back();
        for (unsigned char c : wire) {
            EXPECT_FALSE(c == 17 || c == 19 || c == 145 || c == 147 || c == 16 || c == 144)
                << "flow-control byte " << int(c) << " on the wire";
            if (all) {
                // The mask picks out 0 to 31 and 128 to 159. With escape-all the only one of these
                // left on the wire is ZDLE itself; 0x81, for example, goes out as 24, 0xC1.
                EXPECT_FALSE((c & 0x60) == 0 && c != 24) << "control " << int(c);
            }
        }
        // Stops at the first mismatch, since one lost or extra byte would shift all the later
        // ones.
        for (int i = 0; i < 256; ++i) ASSERT_EQ(read_escaped(), i) << "escape_all " << all;
    }
}

// The sender escapes data in runs: its wire is the byte-by-byte escaping of the same data, for
// every byte value, the "@" CR rule (also across the 256-byte output buffer's end and with
// bit 7 on either byte) and random data, with and without escaping every control.
TEST_F(ZFrame, DataRunsGoOutAsEscapedByteByByte) {
    std::string data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
    data += bytes({'@', CR, 0xC0, CR, '@', CR | 0x80, 'x', CR}) + std::string(245, 'z') + "@\r" +
            random_bytes(3000, 41);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    for (int all = 0; all <= 1; ++all) {
        SCOPED_TRACE(all ? "escape all" : "escape the usual");
        zframe.escape_all = all;
        zframe.last_sent = 0;
        send_escaped_string(data);
        const std::string by_bytes = sent();
        zframe.last_sent = 0;
        send_escaped_run(p, static_cast<int>(data.size()));
        EXPECT_EQ(sent(), by_bytes);
    }
}

TEST_F(ZFrame, ReadEscapedDecodesTheSpecialForms) {
    // The reads below consume this in pieces: 24 'l' and 24 'm' are the two rubout forms, 17 is
    // dropped before 'a', and 19 and 145 are dropped before the next ZDLE. The 17 after that ZDLE
    // is dropped as well, so 'Q' (81) is what gets unescaped, to 17.
    arrive(bytes({24, 'l', 24, 'm', 17, 'a', 19, 145, 24, 17, 'Q', 24, 'h', 24, '*'}));
    EXPECT_EQ(read_escaped(), 127);
    EXPECT_EQ(read_escaped(), 255);
    EXPECT_EQ(read_escaped(), 'a') << "XON and XOFF in the data are flow control, not data";
    EXPECT_EQ(read_escaped(), 17) << "XON between ZDLE and its character is skipped";
    // A subpacket end is reported as 256 plus its character, here 256 + 104 = 360, so it cannot be
    // mistaken for a data byte.
    EXPECT_EQ(read_escaped(), GOTCRCE);
    EXPECT_EQ(read_escaped(), -1) << "ZDLE before a character that is no escape";
}

// ---- Headers ---------------------------------------------------------------------------------

TEST_F(ZFrame, HexHeaderWireForm) {
    // The last of the four bytes is the one indexed by ZF0, so 35 appears as the final "23" before
    // the CRC.
    uint8_t h[4] = {0, 0, 0, 35};
    // After "B" the digits are the type 01, the four header bytes and the CRC be50, high byte
    // first. The expected text is split after \x18 because a hex escape takes in every hex digit
    // that follows, and "B01..." would become part of it.
    zshhdr(ZRINIT, h);
    // The same bytes a real receiver sends, but with a plain LF.
    EXPECT_EQ(sent(), std::string("**\x18"
                                  "B0100000023be50\r\n\x11"));
    zshhdr(ZACK, h);
    const std::string ack = sent();
    EXPECT_EQ(ack.substr(ack.size() - 2), "\r\n") << "ZACK ends without XON";
    zshhdr(ZFIN, h);
    const std::string fin = sent();
    EXPECT_EQ(fin.substr(fin.size() - 2), "\r\n") << "ZFIN ends without XON";
}

struct HeaderCase {
    const char* why;
    int form;  // ZHEX, ZBIN, ZBIN32
    int type;
    long position;
};

TEST_F(ZFrame, HeaderRoundTrips) {
    // Positions go out low byte first, so 0x11131810 is sent as DLE, ZDLE, XOFF, XON. 0x0D401018
    // ends in '@' and CR, which brings in the rule that CR after '@' is escaped.
    const HeaderCase cases[] = {
        {"hex, zero position", ZHEX, ZRQINIT, 0},
        {"hex, every byte set", ZHEX, ZRPOS, 0xFFFFFFFFL},
        {"binary 16, bytes that need escapes", ZBIN, ZDATA, 0x11131810L},
        {"binary 16, high flow bytes", ZBIN, ZEOF, 0x93919098L},
        {"binary 32, bytes that need escapes", ZBIN32, ZDATA, 0x0D401018L},
        {"binary 32, large position", ZBIN32, ZRPOS, 0x7FFFFFFFL},
        {"binary 32, the type is a flow byte itself", ZBIN32, 17, 3},
    };
    for (const auto& c : cases) {
        zmodem_reset();
        proto.zmodem_seen = 0;
        put_position(c.position);
        if (c.form == ZHEX) {
            zshhdr(c.type, zframe.tx_header);
        } else {
            // Binary headers have a single send routine; this flag decides whether it uses the
            // CRC-16 or the CRC-32 form.
            zframe.tx_crc32_allowed = c.form == ZBIN32;
            zsbhdr(c.type, zframe.tx_header);
            line_flush();
        }
        const std::string wire = loop_back();
        // Hex headers are left out because their ending contains a real XON.
        if (c.form != ZHEX) {
            for (unsigned char b : wire) {
                EXPECT_FALSE(b == 17 || b == 19) << c.why;
            }
        }
        uint8_t rx[4] = {};
        EXPECT_EQ(zgethdr(rx), c.type) << c.why;
        EXPECT_EQ(zframe.rx_pos, c.position) << c.why;
        EXPECT_EQ(std::memcmp(rx, zframe.tx_header, 4), 0) << c.why;
        EXPECT_EQ(zframe.rx_frame_kind, c.form) << c.why;
        EXPECT_EQ(zframe.rx_crc32, c.form == ZBIN32 ? 1 : 0) << c.why;
        EXPECT_EQ(proto.zmodem_seen, 1) << c.why;
    }
    // Headers that arrive intact leave no row in the status list, so any row here means that one
    // of the cases went through an error path.
    EXPECT_TRUE(status_rows().empty());
}

TEST_F(ZFrame, PeerHexHeaderEndingInCr8AXonThenNextHeader) {
    // A real receiver's ZRINIT ends CR, LF with bit 7, XON; the next header must still be read.
    arrive(
        std::string("**\x18"
                    "B0100000023be50\r\x8a\x11"));
    arrive(
        std::string("**\x18"
                    "B0100000023be50\n"));  // a peer that ends with LF alone
    put_position(4096);
    zframe.tx_crc32_allowed = 1;
    zsbhdr(ZDATA, zframe.tx_header);
    zsdata(reinterpret_cast<const uint8_t*>("abc"), 3, ZCRCE);
    // Everything is queued before the first read, so each zgethdr must stop exactly where its
    // header ends. A reader that took too much or too little would spoil the next header or the
    // data.
    loop_back();
    uint8_t rx[4];
    EXPECT_EQ(zgethdr(rx), ZRINIT);
    EXPECT_EQ(rx[ZF0], 35);
    EXPECT_EQ(zgethdr(rx), ZRINIT);
    EXPECT_EQ(zgethdr(rx), ZDATA);
    EXPECT_EQ(zframe.rx_pos, 4096);
    uint8_t data[1024];
    EXPECT_EQ(zrdat32(data, 1024), GOTCRCE);
    // The buffer has no terminating zero; rx_count gives the length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), zframe.rx_count), "abc");
    EXPECT_TRUE(status_rows().empty());
}

TEST_F(ZFrame, GarbageAllowance) {
    // With no line speed the allowance is just garbage_base, which makes the limit exact: nine
    // characters pass and the tenth fails.
    transfer_session.line_speed = 0;
    proto.garbage_base = 10;
    uint8_t h[4] = {0, 0, 0, 0};
    zshhdr(ZRQINIT, h);
    const std::string header = sent();

    arrive(std::string(9, 'x') + header);
    uint8_t rx[4];
    EXPECT_EQ(zgethdr(rx), ZRQINIT) << "nine characters of garbage fit an allowance of ten";
    // Rows stay in the list, so their absence has to be checked before the failing case adds them.
    EXPECT_FALSE(status_has_row("Garbage count exceeded"));

    arrive(std::string(10, 'x') + header);
    EXPECT_EQ(zgethdr(rx), ZERROR);
    EXPECT_TRUE(status_has_row("Garbage count exceeded"));
    EXPECT_TRUE(status_has_row("Got ERROR"));
    discard();

    // The allowance grows with the line speed: a line full of noise at speed still syncs.
    transfer_session.line_speed = 2400;
    // The fixed seed gives the same noise on every run.
    arrive(random_bytes(2000, 7) + std::string("\r\n") + header);
    EXPECT_EQ(zgethdr(rx), ZRQINIT);
}

struct CancelCase {
    const char* why;
    std::string before;  // in front of a good header
    int result;
};

TEST_F(ZFrame, CancelsInFrontOfAHeader) {
    uint8_t h[4] = {0, 0, 0, 0};
    zshhdr(ZRQINIT, h);
    const std::string header = sent();
    // The count is of CAN characters in a row. In the last case six arrive, but the "z" between
    // them keeps each run at three, below the five that cancel.
    const CancelCase cases[] = {
        {"five CAN cancel", std::string(5, '\x18'), ZCAN},
        {"five CAN after garbage cancel", "abc" + std::string(5, '\x18'), ZCAN},
        {"four CAN are no cancel", std::string(4, '\x18'), ZRQINIT},
        {"CAN then ZCRCW is an error", "\x18k", ZERROR},
        {"a garbage byte restarts the count", std::string(3, '\x18') + "z" + std::string(3, '\x18'),
         ZRQINIT},
    };
    for (const auto& c : cases) {
        arrive(c.before + header);
        uint8_t rx[4];
        EXPECT_EQ(zgethdr(rx), c.result) << c.why;
        // A cancel or an error returns before the good header has been read; left there, it would
        // answer the next case.
        discard();
    }
    EXPECT_TRUE(status_has_row("Got ZCAN"));
}

TEST_F(ZFrame, DamagedHeaders) {
    // Kept short because the last case waits out a real silence.
    proto.rx_timeout = 3;
    uint8_t rx[4];
    // Upper-case hex digits are not hex digits here.
    arrive(
        std::string("**\x18"
                    "B0100000023BE50\r\n"));
    EXPECT_EQ(zgethdr(rx), ZERROR);
    EXPECT_TRUE(status_has_row("Got ERROR"));
    discard();

    // A hex header with one digit changed fails its CRC.
    arrive(
        std::string("**\x18"
                    "B0100000023be51\r\n"));
    EXPECT_EQ(zgethdr(rx), ZERROR);
    EXPECT_TRUE(status_has_row("Bad CRC"));
    discard();

    // A binary header opened by "*" with bit 7 set and a bad CRC: the path strips bit 7.
    put_position(1000);
    zsbhdr(ZRPOS, zframe.tx_header);
    std::string wire = sent();
    // The wire is '*', ZDLE, the form letter, the type and then P0, so index 4 is the low byte of
    // 1000 (0x03E8). It can be changed in place only because neither it nor the type before it
    // needed an escape.
    ASSERT_EQ(static_cast<unsigned char>(wire[4]), 0xE8) << "P0 of 1000, sent plain";
    // 0xAA is '*' with bit 7 set. The message needs the bad CRC too: a pad like this in front of
    // an undamaged header is accepted.
    wire[0] = static_cast<char>(0xAA);
    wire[4] ^= 0x01;
    arrive(wire);
    EXPECT_EQ(zgethdr(rx), ZERROR);
    EXPECT_TRUE(status_has_row("8 bit transparent path required"));
    discard();

    // A subpacket end inside a binary header is damage, not a frame type of 360.
    arrive(
        std::string("*\x18"
                    "A\x18h"));
    EXPECT_EQ(zgethdr(rx), ZERROR);
    discard();

    // Silence is a time-out, reported as such.
    EXPECT_EQ(zgethdr(rx), ZTIMEOUT);
    EXPECT_TRUE(status_has_row("Got TIMEOUT"));
}

TEST_F(ZFrame, HighBitPadOpensAGoodHeader) {
    uint8_t h[4] = {0, 0, 0, 0};
    zshhdr(ZRQINIT, h);
    std::string wire = sent();
    wire[0] = static_cast<char>(0xAA);
    wire[1] = static_cast<char>(0xAA);
    arrive(wire);
    uint8_t rx[4];
    EXPECT_EQ(zgethdr(rx), ZRQINIT);
    // The header is accepted, but the odd pad is remembered, so a later CRC failure can be put
    // down to the path.
    EXPECT_EQ(zframe.high_bit_pad, 1);
}

// ---- Subpackets ------------------------------------------------------------------------------

struct SubpacketCase {
    const char* why;
    int crc32;
    int escape_all;
    int length;
    int end;
};

TEST_F(ZFrame, SubpacketRoundTrips) {
    // 1024 is the size of the receive buffer, so the full cases fill it to the last byte, and the
    // empty ones have nothing but the end mark and the CRC.
    const SubpacketCase cases[] = {
        {"empty ZCRCE, CRC-16", 0, 0, 0, ZCRCE},
        {"one byte ZCRCG, CRC-16", 0, 0, 1, ZCRCG},
        {"full ZCRCQ, CRC-16", 0, 0, 1024, ZCRCQ},
        {"full ZCRCW, CRC-16, escape all", 0, 1, 1024, ZCRCW},
        {"empty ZCRCE, CRC-32", 1, 0, 0, ZCRCE},
        {"odd length ZCRCG, CRC-32", 1, 0, 129, ZCRCG},
        {"full ZCRCQ, CRC-32, escape all", 1, 1, 1024, ZCRCQ},
        {"full ZCRCW, CRC-32", 1, 0, 1024, ZCRCW},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        zmodem_reset();
        zframe.escape_all = c.escape_all;
        zframe.tx_crc32_allowed = c.crc32;
        put_position(0);
        // A subpacket does not say which CRC it carries. The header in front of it does, so the
        // header must be sent and read first on both sides.
        zsbhdr(ZDATA, zframe.tx_header);
        const std::string data = random_bytes(c.length, seed++);
        zsdata(reinterpret_cast<const uint8_t*>(data.data()), c.length, c.end);
        loop_back();
        uint8_t rx[4];
        ASSERT_EQ(zgethdr(rx), ZDATA) << c.why;
        uint8_t buffer[1024];
        // The return value tells which end was seen: for ZCRCE it is 256 + 104. The amount of data
        // is reported separately in rx_count.
        EXPECT_EQ(zrdat32(buffer, 1024), GOTOR + c.end) << c.why;
        EXPECT_EQ(zframe.rx_count, c.length) << c.why;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), zframe.rx_count), data) << c.why;
        discard();  // the XON behind ZCRCW
    }
    EXPECT_TRUE(status_rows().empty());
}

struct LengthCase {
    const char* why;
    int length;
    bool accepted;
};

// The receiver's data buffer takes subpackets up to the 8 KiB that other senders use; one byte
// more is refused, with CRC-16 and CRC-32 alike.
TEST_F(ZFrame, SubpacketLengthsTheReceiverTakes) {
    const LengthCase cases[] = {
        {"our own sender's longest", 1024, true},     {"one byte beyond it", 1025, true},
        {"half of the longest", 4096, true},          {"the longest, 8 KiB", 8192, true},
        {"one byte beyond the longest", 8193, false},
    };
    unsigned seed = 20;
    for (int crc32 = 0; crc32 <= 1; ++crc32) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (crc32 ? ", CRC-32" : ", CRC-16"));
            zmodem_reset();
            const size_t rows_before = status_rows().size();
            zframe.tx_crc32 = crc32;
            zframe.rx_frame_kind = crc32 ? ZBIN32 : ZBIN;
            const std::string data = random_bytes(c.length, seed++);
            zsdata(reinterpret_cast<const uint8_t*>(data.data()), c.length, ZCRCE);
            loop_back();
            const int r = zrdat32(zreceive.data, sizeof zreceive.data);
            if (c.accepted) {
                EXPECT_EQ(r, GOTCRCE);
                EXPECT_EQ(zframe.rx_count, c.length);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(zreceive.data), zframe.rx_count),
                          data);
                EXPECT_EQ(status_rows().size(), rows_before) << "no error row";
            } else {
                EXPECT_EQ(r, ZERROR);
                EXPECT_EQ(zframe.rx_count, 0);
                const std::vector<std::string> rows = status_rows();
                ASSERT_GT(rows.size(), rows_before);
                EXPECT_EQ(rows[rows_before], "Data subpacket too long");
            }
            discard();
        }
    }
}

// The reader takes what has arrived in runs: escapes, ends and cancels split between two
// arrivals (the reader has taken the first and waits for the line when the rest comes), flow
// characters inside runs and at the split, and 8 KiB that the driver reads in pieces.
struct RunCase {
    const char* why;
    std::string data;
    int escape_all;
    // Changes to our own sender's wire: raw bytes put in at a place, or a plain 127 there
    // replaced by its ZRUB0 form.
    std::vector<std::pair<size_t, std::string>> inserts;
    size_t rub0_at;
    long split;  // bytes of the first arrival (negative: from the end); 0: all at once
};

TEST_F(ZFrame, SubpacketRunsAcrossArrivals) {
    const std::string a1999(1999, 'a');
    const std::string random = random_bytes(6000, 31);
    const std::string flow = bytes({XON, XOFF, XON | 0x80, XOFF | 0x80});
    const RunCase cases[] = {
        {"a ZDLE pair split between arrivals", a1999 + "\x18" + "bbb", 0, {}, 0, 2000},
        {"the end's ZDLE the last byte of an arrival", a1999, 0, {}, 0, 2000},
        {"the ZRUB0 form split between arrivals", a1999 + "\x7f" + "cc", 0, {}, 1999, 2000},
        {"XON and XOFF in both forms inside runs and at the split",
         random,
         0,
         {{10, flow}, {1998, flow}, {5000, flow}},
         0,
         2000},
        {"controls dropped inside runs and at the split when all are escaped",
         random,
         1,
         {{7, bytes({1, 2, 0x81})}, {1999, bytes({3})}},
         0,
         2000},
        {"a split inside a run", random, 0, {}, 0, 3000},
        {"a split inside the CRC", random, 0, {}, 0, -2},
        {"an 8 KiB subpacket all at once", random_bytes(8192, 32), 0, {}, 0, 0},
    };
    proto.rx_timeout = 100;
    for (int crc32 = 0; crc32 <= 1; ++crc32) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (crc32 ? ", CRC-32" : ", CRC-16"));
            zmodem_reset();
            const size_t rows_before = status_rows().size();
            zframe.escape_all = c.escape_all;
            zframe.tx_crc32 = crc32;
            zframe.rx_frame_kind = crc32 ? ZBIN32 : ZBIN;
            zsdata(reinterpret_cast<const uint8_t*>(c.data.data()), static_cast<int>(c.data.size()),
                   ZCRCG);
            std::string wire = sent();
            if (c.rub0_at) {
                ASSERT_EQ(wire[c.rub0_at], '\x7f');
                wire.replace(c.rub0_at, 1, bytes({ZDLE, ZRUB0}));
            }
            for (auto it = c.inserts.rbegin(); it != c.inserts.rend(); ++it)
                wire.insert(it->first, it->second);
            std::thread rest = arrive_in_two(wire, c.split < 0 ? wire.size() + c.split : c.split);
            uint8_t buffer[ZMAX_SUBPACKET];
            const int r = zrdat32(buffer, sizeof buffer);
            rest.join();
            EXPECT_EQ(r, GOTCRCG);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), zframe.rx_count), c.data);
            EXPECT_EQ(status_rows().size(), rows_before) << "no error row";
        }
    }
}

// Five CAN split between two arrivals still cancel; a damaged byte far into a run still
// spoils the CRC.
TEST_F(ZFrame, CancelAndDamageAcrossArrivals) {
    proto.rx_timeout = 30;
    uint8_t buffer[ZMAX_SUBPACKET];
    zframe.rx_frame_kind = ZBIN32;
    std::thread rest = arrive_in_two(std::string(1999, 'a') + std::string(5, '\x18'), 2001);
    EXPECT_EQ(zrdat32(buffer, sizeof buffer), ZCAN);
    rest.join();
    EXPECT_TRUE(status_has_row("Sender Canceled"));

    zframe.tx_crc32 = 1;
    const std::string data(5000, 'q');
    zsdata(reinterpret_cast<const uint8_t*>(data.data()), 5000, ZCRCE);
    std::string wire = sent();
    wire[4500] = 'r';
    arrive(wire);
    EXPECT_EQ(zrdat32(buffer, sizeof buffer), ZERROR);
    EXPECT_TRUE(status_has_row("Bad CRC"));
}

TEST_F(ZFrame, SubpacketFailures) {
    proto.rx_timeout = 3;
    uint8_t buffer[1024];
    const std::string big = random_bytes(1025, 3);

    for (int crc32 = 0; crc32 <= 1; ++crc32) {
        // No header is exchanged in this test, so the CRC kind that one would have set is put in
        // by hand for both directions. The two must agree, or even an undamaged subpacket would
        // fail its check.
        zframe.tx_crc32 = crc32;
        zframe.rx_frame_kind = crc32 ? ZBIN32 : ZBIN;

        // One byte more than the buffer holds.
        zsdata(reinterpret_cast<const uint8_t*>(big.data()), 1025, ZCRCE);
        loop_back();
        EXPECT_EQ(zrdat32(buffer, 1024), ZERROR);
        EXPECT_TRUE(status_has_row("Data subpacket too long"));
        // The reader gives up at the byte that does not fit, which leaves the end mark and the CRC
        // on the line.
        discard();

        // A damaged CRC byte.
        zsdata(reinterpret_cast<const uint8_t*>("hello"), 5, ZCRCE);
        std::string wire = sent();
        wire[0] ^= 0x01;  // "h" becomes "i"
        arrive(wire);
        EXPECT_EQ(zrdat32(buffer, 1024), ZERROR);
        EXPECT_TRUE(status_has_row("Bad CRC"));
        discard();

        // A line that stops in the middle.
        arrive("abc");
        // There is no end mark after "abc", so only the read time-out can end the call, and
        // nothing is left to discard.
        EXPECT_EQ(zrdat32(buffer, 1024), ZTIMEOUT);
        EXPECT_TRUE(status_has_row("TIMEOUT"));

        // A cancel in the middle.
        arrive("abc" + std::string(8, '\x18'));
        EXPECT_EQ(zrdat32(buffer, 1024), ZCAN);
        EXPECT_TRUE(status_has_row("Sender Canceled"));
        discard();

        // A bad escape.
        arrive(bytes({'a', 24, '*'}));
        EXPECT_EQ(zrdat32(buffer, 1024), ZERROR);
        EXPECT_TRUE(status_has_row("Bad data subpacket"));
        discard();
    }
}

TEST_F(ZFrame, AtSignCrIsEscapedInCrc32Data) {
    zframe.tx_crc32 = 1;
    zsdata(reinterpret_cast<const uint8_t*>("x@\r"), 3, ZCRCE);
    const std::string wire = sent();
    // Only the data part is compared; the end mark and CRC behind it are not the point here.
    EXPECT_EQ(wire.substr(0, 4), bytes({'x', '@', 24, 'M'}));
    zframe.tx_crc32 = 0;
    zsdata(reinterpret_cast<const uint8_t*>("x@\rx\r"), 5, ZCRCE);
    // The second CR follows 'x' and goes out plain, which shows that the '@' rule looks at the
    // immediately preceding byte only.
    EXPECT_EQ(sent().substr(0, 6), bytes({'x', '@', 24, 'M', 'x', 13}));
}

TEST_F(ZFrame, BlockSpeedIntervalFollowsTheLineSpeed) {
    const uint8_t data[64] = {};
    struct {
        int speed;
        int subpackets;
        int reports;
    } cases[] = {{2400, 4, 4}, {9600, 4, 2}, {19200, 8, 2}};
    for (const auto& c : cases) {
        transfer_session.line_speed = c.speed;
        zmodem_reset();
        const int before = block_speed_reports();
        // Each report is put into the dialog before the next one can replace it; the lengths
        // differ, so that each report's text does too (the dialog is given changed texts only).
        for (int i = 0; i < c.subpackets; ++i) {
            zsdata(data, 56 + i, ZCRCG);
            status_dialog_show_now();
        }
        EXPECT_EQ(block_speed_reports() - before, c.reports) << "sending at " << c.speed;
        const int after_send = block_speed_reports();
        zframe.rx_frame_kind = ZBIN;
        loop_back();
        uint8_t buffer[1024];
        for (int i = 0; i < c.subpackets; ++i) {
            ASSERT_EQ(zrdat32(buffer, 1024), GOTCRCG);
            status_dialog_show_now();
        }
        EXPECT_EQ(block_speed_reports() - after_send, c.reports) << "receiving at " << c.speed;
    }
}

}  // namespace
