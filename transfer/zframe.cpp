// ZModem framing: CRC tables, ZDLE escaping, hex and binary headers, data subpackets, the
// reading of a header out of a noisy line and the block-speed reports of both directions.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/clock.h"
#include "resources/control_chars.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"
#include "transfer/zmodem.h"

// Turns ZModem headers and data subpackets into escaped bytes on the line, and reads them back out
// of it. A header comes before its data in both directions: zsbhdr and zshhdr leave in tx_crc32
// the CRC width that zsdata then uses, and zgethdr leaves in rx_frame_kind the form by which
// zrdat32 picks its check. Escaping on both sides follows zframe.escape_all, and last_sent carries
// the previous byte from one send call to the next. The escaped-byte reader returns 0..255 for
// data, a negative value for a failure and a value above 255 for a subpacket end or a cancel, so
// callers must sort the three ranges before storing a byte.
ZFrameState zframe;
ZReceiveState zreceive;
ZSendState zsend;

namespace {

// What the CRC-32 register holds after a message and its own complemented CRC, low byte first,
// have both run through it. The readers compare against this instead of assembling the received
// CRC.
constexpr uint32_t kCrc32Residue = 0xDEBB20E3;

// Each index enters at the top of the register and is shifted out bit by bit. Index 1 starts as
// 0x0100, reaches 0x8000 after seven shifts, and the eighth drops that bit and leaves 0x1021.
constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        t[i] = crc;
    }
    return t;
}

// The reflected form shifts to the right, so the low bit decides. Index 128 reaches 1 after seven
// shifts and the eighth turns it into 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        t[i] = crc;
    }
    return t;
}

// Slicing by eight: slice k holds the CRC of a byte followed by k zero bytes, so eight bytes
// cost eight independent lookups instead of a chain of eight dependent ones.
using Crc32Slices = std::array<std::array<uint32_t, 256>, 8>;
// An entry of slice k is the same entry of slice k - 1 advanced by one zero byte, so slice 0 must
// be filled first and k must rise.
constexpr Crc32Slices make_crc32_slices() {
    Crc32Slices t{};
    t[0] = make_crc32_table();
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr std::array<uint16_t, 256> kCrc16 = make_crc16_table();
constexpr Crc32Slices kCrc32Slices = make_crc32_slices();
constexpr const std::array<uint32_t, 256>& kCrc32 = kCrc32Slices[0];

// Built from single bytes, so the result depends neither on the host's byte order nor on the
// alignment of p. The casts come before the shifts because a byte of 128 or more shifted by 24
// would not fit a signed int.
uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Indexed by type + 3, so the order has to follow ZFrameType with the three negative results in
// front: ZRINIT, 1, is entry 4. The last entry serves every type outside the known range.
const char* const kFrameNames[24] = {
    "Carrier Lost", "TIMEOUT",   "ERROR",  "ZRQINIT", "ZRINIT",   "ZSINIT",   "ZACK",    "ZFILE",
    "ZSKIP",        "ZNAK",      "ZABORT", "ZFIN",    "ZRPOS",    "ZDATA",    "ZEOF",    "ZFERR",
    "ZCRC",         "ZCHALENGE", "ZCOMPL", "ZCAN",    "ZFREECNT", "ZCOMMAND", "ZSTDERR", "xxxxx",
};

// Subpackets between two block-speed reports: slow lines report every subpacket.
int speed_interval() {
    const int speed = transfer_session.line_speed;
    if (speed <= 4800) return 1;
    if (speed <= 9600) return 2;
    return 4;
}

// True for 0..31 and 128..159, where bits 5 and 6 are both clear. 127 does not count as a control
// here.
constexpr bool is_control(int c) {
    return (c & 0x60) == 0;
}
constexpr bool is_flow(int c) {
    return c == XON || c == (XON | kParityBit) || c == XOFF || c == (XOFF | kParityBit);
}

// Flipping bit 6 moves a control into the printable columns: 24 goes out as ZDLE "X" (88).
// last_sent takes the byte as it went on the line, not the original, because the CR rule looks at
// the line.
void send_escape_pair(int c) {
    line_put(ZDLE);
    c ^= 64;
    line_put(c);
    zframe.last_sent = c;
}

// How a data byte goes out: as it is, or through send_escaped (the escaped ones, and CR, whose
// form depends on the byte sent before it).
enum SendKind : uint8_t { kAsIs, kThroughEscape };
using SendTable = std::array<SendKind, 256>;

// Must agree with send_escaped: a byte marked kAsIs skips that function, so it has to be one that
// send_escaped would pass unchanged in the same mode.
constexpr SendTable make_send_table(bool escape_all) {
    SendTable t{};
    for (int c = 0; c < 256; ++c) {
        const int low = c & 0x7F;
        if (!is_control(c))
            t[c] = kAsIs;
        else if (c == ZDLE || low == CR || low == DLE || low == XON || low == XOFF || escape_all)
            t[c] = kThroughEscape;
        else
            t[c] = kAsIs;
    }
    return t;
}

constexpr SendTable kSend = make_send_table(false);
constexpr SendTable kSendEscapeAll = make_send_table(true);

// The end of a subpacket as it is put on the line and counted in its CRC.
bool is_end_code(int c) {
    // The range is 360..363. GOTCAN is 280 and falls outside it, so a cancel is not taken for the
    // end of a subpacket.
    return c >= GOTCRCE && c <= GOTCRCW;
}

}  // namespace

// Everything becomes zero, including escape_all, the header deadline and the CRC-32 permission, so
// such settings must be made after this call.
void zmodem_reset() {
    zframe = ZFrameState{};
    zreceive = ZReceiveState{};
    zsend = ZSendState{};
}

// The top byte of the register picks the table entry. Running a message and then its CRC, high
// byte first, through this step leaves 0, which is what the readers test for.
uint16_t zcrc16(uint16_t crc, uint8_t c) {
    return static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ c) & 0xFF]);
}

// The caller supplies the start value 0xFFFFFFFF and the final complement; neither is applied
// here, so steps can be chained freely.
uint32_t zcrc32(uint32_t crc, uint8_t c) {
    return kCrc32[(crc ^ c) & 0xFF] ^ (crc >> 8);
}

uint16_t zcrc16_run(uint16_t crc, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

uint32_t zcrc32_run(uint32_t crc, const uint8_t* bytes, size_t n) {
    const auto& t = kCrc32Slices;
    for (; n >= 8; n -= 8, bytes += 8) {
        // The register overlaps the first four bytes of the group, so it is folded into lo alone.
        // The first byte still has seven bytes behind it and takes slice 7; the eighth has none
        // and takes slice 0.
        const uint32_t lo = crc ^ load_le32(bytes);
        const uint32_t hi = load_le32(bytes + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    // The up to seven bytes left over go one at a time; with n below 8 this loop does all the
    // work.
    for (; n > 0; --n, ++bytes) crc = kCrc32[(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return crc;
}

const char* zframe_name(int type) {
    // A type read from the line can be as high as 255, so the index is bounded before the lookup.
    if (type < -3 || type > 20) type = 20;
    return kFrameNames[type + 3];
}

// Keeps the low 32 bits: 0x12345678 is stored as 78 56 34 12.
void put_position(long position) {
    const uint32_t p = static_cast<uint32_t>(position);
    for (int i = 0; i < 4; ++i) zframe.tx_header[i] = static_cast<uint8_t>(p >> (8 * i));
}

long get_position(const uint8_t* header) {
    uint32_t p = 0;
    for (int i = 3; i >= 0; --i) p = (p << 8) | header[i];
    return static_cast<long>(p);
}

// ---- Sending -----------------------------------------------------------------------------

void send_escaped(int c) {
    c &= 0xFF;
    if (!is_control(c)) {
        line_put(c);
        zframe.last_sent = c;
        return;
    }
    switch (c) {
        case ZDLE:
            send_escape_pair(c);
            return;
        case CR:
        case CR | kParityBit:
            // A CR goes out bare unless the byte before it on the line was "@", with or without
            // bit 7. This is why every path through the escaping code has to keep last_sent up to
            // date.
            if (zframe.escape_all || (zframe.last_sent & 0x7F) == '@') {
                send_escape_pair(c);
                return;
            }
            break;
        case DLE:
        case XON:
        case XOFF:
        case DLE | kParityBit:
        case XON | kParityBit:
        case XOFF | kParityBit:
            send_escape_pair(c);
            return;
        default:
            // The remaining controls travel bare unless every control has to be escaped.
            if (zframe.escape_all) {
                send_escape_pair(c);
                return;
            }
            break;
    }
    line_put(c);
    zframe.last_sent = c;
}

// Splits the input into runs that need no escape and single bytes that go through send_escaped.
// For "A@", CR, "B" the run "A@" goes out first, the CR then sees "@" in last_sent and leaves as
// ZDLE "M", and "B" follows as a new run.
void send_escaped_run(const uint8_t* bytes, int n) {
    const SendTable& kind = zframe.escape_all ? kSendEscapeAll : kSend;
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && kind[bytes[j]] == kAsIs) ++j;
        if (j > i) {
            line_put_run(bytes + i, j - i);
            // Needed before the next byte is judged: a CR right after this run depends on the
            // run's last byte.
            zframe.last_sent = bytes[j - 1];
        }
        if (j < n) send_escaped(bytes[j++]);
        i = j;
    }
}

void send_hex(int c) {
    // Lower case matters, as read_hex_byte rejects "A" to "F".
    static const char kDigits[] = "0123456789abcdef";
    line_put(kDigits[(c >> 4) & 0x0F]);
    line_put(kDigits[c & 0x0F]);
}

void zsbhdr(int type, const uint8_t* header) {
    line_put(ZPAD);
    line_put(ZDLE);
    // Fixed here for the header and the subpackets after it, so that zsdata uses the width this
    // header announces.
    zframe.tx_crc32 = zframe.tx_crc32_allowed;
    if (zframe.tx_crc32) {
        line_put(ZBIN32);
        send_escaped(type);
        uint32_t crc = zcrc32(0xFFFFFFFFu, static_cast<uint8_t>(type));
        for (int i = 0; i < 4; ++i) {
            send_escaped(header[i]);
            crc = zcrc32(crc, header[i]);
        }
        // The complement sent low byte first is what brings the reader's register to
        // kCrc32Residue. The CRC bytes are escaped like data, since they can take any value.
        crc = ~crc;
        for (int i = 0; i < 4; ++i) send_escaped(static_cast<int>((crc >> (8 * i)) & 0xFF));
    } else {
        line_put(ZBIN);
        send_escaped(type);
        uint16_t crc = zcrc16(0, static_cast<uint8_t>(type));
        for (int i = 0; i < 4; ++i) {
            send_escaped(header[i]);
            crc = zcrc16(crc, header[i]);
        }
        send_escaped(crc >> 8);
        send_escaped(crc & 0xFF);
    }
    // ZDATA's first subpacket follows at once and leaves in the same write.
    if (type != ZDATA) line_flush();
}

// Every field goes out as hex digits, so nothing needs escaping and last_sent is not touched. The
// CRC is taken over the binary values, not over the digits.
void zshhdr(int type, const uint8_t* header) {
    line_put(ZPAD);
    line_put(ZPAD);
    line_put(ZDLE);
    line_put(ZHEX);
    send_hex(type);
    uint16_t crc = zcrc16(0, static_cast<uint8_t>(type));
    for (int i = 0; i < 4; ++i) {
        send_hex(header[i]);
        crc = zcrc16(crc, header[i]);
    }
    send_hex(crc >> 8);
    send_hex(crc & 0xFF);
    line_put(CR);
    line_put(LF);
    // The XON releases a peer whose output was stopped by a stray XOFF. ZFIN and ZACK go without
    // it.
    if (type != ZFIN && type != ZACK) line_put(XON);
    // A hex header announces CRC-16, so subpackets sent after it must use that too, even when
    // CRC-32 is allowed.
    zframe.tx_crc32 = 0;
    line_flush();
}

// The CRC covers the data before escaping and then the end character, but not the ZDLE in front of
// that character. An empty subpacket is valid and its CRC covers just the end character.
void zsdata(const uint8_t* buffer, int length, int end) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    send_escaped_run(buffer, length);
    line_put(ZDLE);
    line_put(end);
    if (zframe.tx_crc32) {
        const uint32_t crc = ~zcrc32(zcrc32_run(0xFFFFFFFFu, buffer, n), static_cast<uint8_t>(end));
        for (int i = 0; i < 4; ++i) send_escaped(static_cast<int>((crc >> (8 * i)) & 0xFF));
    } else {
        const uint16_t crc = zcrc16(zcrc16_run(0, buffer, n), static_cast<uint8_t>(end));
        send_escaped(crc >> 8);
        send_escaped(crc & 0xFF);
    }
    // After ZCRCW the sender waits for an answer, so the bytes must leave now. Other ends are not
    // flushed here.
    if (end == ZCRCW) {
        line_put(XON);
        line_flush();
    }
    if (++zframe.tx_blocks >= speed_interval()) {
        // The figure counts the subpackets of the interval at the length of the current one: four
        // of 1024 bytes report 4096.
        status_block_speed(zframe.tx_blocks * length);
        zframe.tx_blocks = 0;
    }
}

// ---- Receiving ---------------------------------------------------------------------------

int read_escaped() {
    // The first loop returns plain data and drops flow control; it leaves for the second loop only
    // on a ZDLE. With escape_all set a bare control cannot be data, so it is dropped as line
    // noise.
    int c;
    for (;;) {
        c = line_read(proto.rx_timeout);
        if (c < 0) return c;
        if (!is_control(c)) return c;
        if (c == ZDLE) break;
        if (is_flow(c)) continue;
        if (zframe.escape_all) continue;
        return c;
    }
    for (;;) {
        c = line_read(proto.rx_timeout);
        if (c < 0) return c;
        // The ZDLE counts as the first of five CAN that cancel.
        for (int cans = 2; c == CAN; ++cans) {
            // A ZDLE followed by four CAN makes five and cancels. With fewer, the first other
            // character is decoded as if it followed a single ZDLE.
            if (cans == 5) return GOTCAN;
            c = line_read(proto.rx_timeout);
            if (c < 0) return c;
        }
        switch (c) {
            case ZCRCE:
            case ZCRCG:
            case ZCRCQ:
            case ZCRCW:
                // The offset keeps an end apart from a data byte of the same value: ZCRCE, 104,
                // comes back as 360.
                return GOTOR + c;
            case ZRUB0:
                return 127;
            case ZRUB1:
                return 255;
            default:
                break;
        }
        // Flow control may slip in between the ZDLE and its partner; it is skipped and the wait
        // for the partner goes on.
        if (is_flow(c)) continue;
        if (is_control(c) && zframe.escape_all) continue;
        // Undoes the flip of send_escape_pair: 64..95 give 0..31 and 192..223 give 128..159.
        // Anything else after a ZDLE is damage.
        if ((c & 0x60) == 0x40) return c ^ 64;
        return ZERROR;
    }
}

// Drops bit 7 first, so the tests below also cover characters that arrive with parity. CR, LF and
// ZDLE get through even when all controls are escaped, because header scanning depends on them.
int read_7bit() {
    for (;;) {
        int c = line_read(proto.rx_timeout);
        if (c < 0) return c;
        c &= 0x7F;
        if (c == XON || c == XOFF) continue;
        if (c == CR || c == LF || c == ZDLE) return c;
        if (is_control(c) && zframe.escape_all) continue;
        return c;
    }
}

// High digit first: "1f" gives 1 * 16 + 15 = 31. Any other character, a line end included, is
// ZERROR.
int read_hex_byte() {
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        const int c = read_7bit();
        if (c < 0) return c;
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return ZERROR;
        }
        value = (value << 4) | digit;
    }
    return value;
}

namespace {

// A byte of a binary header. A subpacket end inside a header is a damaged header: it is
// reported as an error (like a bad CRC) so the callers retry instead of taking it as a type.
int header_byte() {
    // GOTCAN still passes through as 280, so a cancel inside a header reaches zgethdr, which turns
    // it into ZCAN.
    const int c = read_escaped();
    if (is_end_code(c)) return ZERROR;
    return c;
}

int bad_header_crc() {
    // high_bit_pad was set by the ZPAD that opened this header. A line that alters bit 7 cannot
    // carry a binary header, so the extra row names a likely cause.
    if (zframe.high_bit_pad) report_error("8 bit transparent path required");
    report_error("Bad CRC");
    return ZERROR;
}

int read_binary_header16(uint8_t* header) {
    const int type = header_byte();
    // Above 255 can only be GOTCAN here, as header_byte has already turned subpacket ends into
    // errors.
    if (type < 0 || type > 255) return type;
    uint16_t crc = zcrc16(0, static_cast<uint8_t>(type));
    for (int i = 0; i < 4; ++i) {
        const int c = header_byte();
        if (c < 0 || c > 255) return c;
        header[i] = static_cast<uint8_t>(c);
        crc = zcrc16(crc, header[i]);
    }
    for (int i = 0; i < 2; ++i) {
        const int c = header_byte();
        if (c < 0 || c > 255) return c;
        crc = zcrc16(crc, static_cast<uint8_t>(c));
    }
    // The two CRC bytes ran through the register as well, so an intact header leaves 0. On failure
    // the caller's header may already be partly overwritten.
    if (crc != 0) return bad_header_crc();
    proto.zmodem_seen = 1;
    return type;
}

int read_binary_header32(uint8_t* header) {
    const int type = header_byte();
    if (type < 0 || type > 255) return type;
    uint32_t crc = zcrc32(0xFFFFFFFFu, static_cast<uint8_t>(type));
    for (int i = 0; i < 4; ++i) {
        const int c = header_byte();
        if (c < 0 || c > 255) return c;
        header[i] = static_cast<uint8_t>(c);
        crc = zcrc32(crc, header[i]);
    }
    for (int i = 0; i < 4; ++i) {
        const int c = header_byte();
        if (c < 0 || c > 255) return c;
        crc = zcrc32(crc, static_cast<uint8_t>(c));
    }
    // The received CRC is not undone or compared by itself: an intact header leaves the register
    // at the fixed residue.
    if (crc != kCrc32Residue) return bad_header_crc();
    proto.zmodem_seen = 1;
    return type;
}

// The digits are checked with the CRC-16 of their binary values, as zshhdr computes it. An XON
// behind the line end is not consumed here and is left to the next read.
int read_hex_header(uint8_t* header) {
    const int type = read_hex_byte();
    if (type < 0) return type;
    uint16_t crc = zcrc16(0, static_cast<uint8_t>(type));
    for (int i = 0; i < 4; ++i) {
        const int c = read_hex_byte();
        if (c < 0) return c;
        header[i] = static_cast<uint8_t>(c);
        crc = zcrc16(crc, header[i]);
    }
    for (int i = 0; i < 2; ++i) {
        const int c = read_hex_byte();
        if (c < 0) return c;
        crc = zcrc16(crc, static_cast<uint8_t>(c));
    }
    if (crc != 0) {
        report_error("Bad CRC");
        return ZERROR;
    }
    // The line end after the header: CR LF, or a single character (peers differ).
    if (line_read(1) == CR) line_read(1);
    proto.zmodem_seen = 1;
    return type;
}

// The wait for the next character before a header: the read time-out or the quiet limit, or
// what is left until the header deadline (at least a tenth). False when the deadline has
// passed.
bool header_wait(int* tenths) {
    *tenths = proto.rx_timeout;
    // The shorter of the two limits applies; a quiet limit of 0 leaves the read time-out alone.
    if (zframe.quiet_tenths > 0 && zframe.quiet_tenths < *tenths) *tenths = zframe.quiet_tenths;
    if (zframe.header_deadline_ms == 0) return true;
    const int64_t left = zframe.header_deadline_ms - clock_monotonic_ms();
    if (left <= 0) return false;
    // Rounds up, so that line_read is not asked to wait 0 tenths: 250 ms left give 3 tenths and 40
    // ms give 1.
    if (left / 100 + 1 < *tenths) *tenths = static_cast<int>(left / 100 + 1);
    return true;
}

}  // namespace

// Scans for ZPAD, ZDLE and a kind character, then hands over to the reader of that form. The
// deadline is checked only in kRead, so once a ZPAD has arrived the header is read under the
// normal time-out.
int zgethdr(uint8_t* header) {
    long allowance = proto.garbage_base + transfer_session.line_speed;
    // Cleared first, so that after a failed scan zrdat32 does not go by the form of an older
    // header.
    zframe.rx_frame_kind = 0;
    int result = ZERROR;
    int cancels = 5;
    int c = 0;
    // The states of the scan; each case says where the next character goes.
    enum { kStart, kRead, kCancel, kAfterPad, kGarbage, kKind, kDone } state = kStart;
    while (state != kDone) {
        switch (state) {
            case kStart:
                // Reached after garbage, so the CAN that cancel must not have other characters
                // between them.
                cancels = 5;
                state = kRead;
                break;
            case kRead: {
                int tenths;
                // The deadline is the caller's own limit, not a fault of the line: no row.
                if (!header_wait(&tenths)) return ZTIMEOUT;
                c = line_read(tenths);
                if (c == ZTIMEOUT || c == ZCARRIER) {
                    result = c;
                    state = kDone;
                } else if (c == ZPAD || c == (ZPAD | 0x80)) {
                    zframe.high_bit_pad = (c & 0x80) ? 1 : 0;
                    state = kAfterPad;
                } else if (c == CAN) {
                    state = kCancel;
                } else {
                    state = kGarbage;
                }
                break;
            }
            case kCancel:
                // Each CAN costs one of the five, whether it is read in kRead or below: the count
                // runs 4, 3, 2, 1, 0 and the fifth in a row gives ZCAN.
                if (--cancels <= 0) {
                    result = ZCAN;
                    state = kDone;
                    break;
                }
                c = line_read(1);
                // A pause returns to kRead and not to kStart, so the CAN counted so far stay
                // counted.
                if (c == ZTIMEOUT) {
                    state = kRead;
                } else if (c == ZCRCW) {
                    result = ZERROR;
                    state = kDone;
                } else if (c == ZCARRIER) {
                    result = c;
                    state = kDone;
                } else if (c == CAN) {
                    if (--cancels <= 0) {
                        result = ZCAN;
                        state = kDone;
                    } else {
                        state = kRead;
                    }
                } else {
                    state = kGarbage;
                }
                break;
            case kAfterPad:
                cancels = 5;
                // Skips any number of further ZPAD, as a hex header opens with two and a binary
                // one with a single one.
                do c = read_7bit();
                while (c == ZPAD);
                if (c == ZTIMEOUT || c == ZCARRIER) {
                    result = c;
                    state = kDone;
                } else if (c == ZDLE) {
                    state = kKind;
                } else {
                    state = kGarbage;
                }
                break;
            case kGarbage:
                // Bounds the scan on a line that never falls silent, since steady noise would
                // otherwise keep it from timing out. The allowance grows with the line speed.
                if (--allowance <= 0) {
                    report_error("Garbage count exceeded");
                    result = ZERROR;
                    state = kDone;
                } else {
                    state = kStart;
                }
                break;
            case kKind:
                c = read_7bit();
                if (c == ZTIMEOUT || c == ZCARRIER) {
                    result = c;
                    state = kDone;
                    break;
                }
                if (c == ZBIN || c == ZBIN32 || c == ZHEX) {
                    zframe.rx_frame_kind = c;
                    zframe.rx_crc32 = c == ZBIN32;
                    if (c == ZBIN) result = read_binary_header16(header);
                    if (c == ZBIN32) result = read_binary_header32(header);
                    if (c == ZHEX) result = read_hex_header(header);
                    // Taken whatever the reader returned, so rx_pos has a meaning only when the
                    // result is a frame type.
                    zframe.rx_pos = get_position(header);
                    state = kDone;
                } else if (c == CAN) {
                    state = kCancel;
                } else {
                    state = kGarbage;
                }
                break;
            case kDone:
                break;
        }
    }
    if (result == GOTCAN) result = ZCAN;
    // ZNAK is an intact frame but gets a row too, as it tells of trouble at the other end. Other
    // frame types are returned silently.
    if (result == ZNAK || result == ZCAN || result == ZERROR || result == ZTIMEOUT ||
        result == ZCARRIER)
        report_error("Got %s", zframe_name(result));
    return result;
}

namespace {

// The shared tail of both subpacket readers: the verdict on a special value read in the data.
int subpacket_failure(int c) {
    // ZCAN is the positive frame type 16, so callers have to tell it from both the ends 360..363
    // and the negative failures.
    if (c == GOTCAN) {
        report_error("Sender Canceled");
        return ZCAN;
    }
    if (c == ZTIMEOUT) {
        report_error("TIMEOUT");
        return ZTIMEOUT;
    }
    report_error("Bad data subpacket");
    return c;
}

void count_received(int length) {
    // Bytes are summed because received subpackets may differ in length. Only those with a good
    // CRC get here.
    zframe.rx_bytes += length;
    if (++zframe.rx_blocks >= speed_interval()) {
        status_block_speed(static_cast<int>(zframe.rx_bytes));
        zframe.rx_blocks = 0;
        zframe.rx_bytes = 0;
    }
}

// How a byte that does not follow a ZDLE reads in a subpacket: data, dropped (XON and XOFF in
// both forms, and every other control while all controls are escaped) or the escape.
enum PlainKind : uint8_t { kData, kDrop, kEscape };
using PlainTable = std::array<PlainKind, 256>;

// Must give the same verdict as the first loop of read_escaped, as either may handle a given byte.
// ZDLE is tested before escape_all, or the escape itself would be dropped.
constexpr PlainTable make_plain_table(bool escape_all) {
    PlainTable t{};
    for (int c = 0; c < 256; ++c) {
        if (!is_control(c))
            t[c] = kData;
        else if (c == ZDLE)
            t[c] = kEscape;
        else if (is_flow(c) || escape_all)
            t[c] = kDrop;
        else
            t[c] = kData;
    }
    return t;
}

constexpr PlainTable kPlain = make_plain_table(false);
constexpr PlainTable kPlainEscapeAll = make_plain_table(true);

// Decodes what has already arrived into out, at most room bytes, as read_escaped would: runs
// of data copied at once, dropped bytes skipped, ZDLE pairs that stand for one data byte
// decoded. It stops in front of anything else (a subpacket end, cancels, a ZDLE whose pair has
// not all arrived or is not a plain data byte) and when nothing more has arrived, and leaves
// that to read_escaped. Returns the bytes stored.
int take_arrived(uint8_t* out, int room) {
    const PlainTable& kind = zframe.escape_all ? kPlainEscapeAll : kPlain;
    int stored = 0;
    while (stored < room) {
        const uint8_t* in;
        const int avail = line_span(&in);
        if (avail == 0) break;
        int i = 0;
        while (i < avail && stored < room) {
            int run = 0;
            // Bounded by what has arrived and by the space left, so neither the scan nor the copy
            // runs past either buffer.
            const int limit = std::min(avail - i, room - stored);
            while (run < limit && kind[in[i + run]] == kData) ++run;
            std::memcpy(out + stored, in + i, run);
            stored += run;
            i += run;
            if (i >= avail || stored >= room) break;
            if (kind[in[i]] == kDrop) {
                ++i;
                continue;
            }
            // The partner has not arrived yet. The ZDLE stays unconsumed, as read_escaped must see
            // it to decode the pair.
            if (i + 1 >= avail) break;
            const int next = in[i + 1];
            int value;
            if (next == ZRUB0)
                value = 127;
            else if (next == ZRUB1)
                value = 255;
            else if ((next & 0x60) == 0x40)
                value = next ^ 64;
            else
                break;
            out[stored++] = static_cast<uint8_t>(value);
            i += 2;
        }
        // Bytes left in the span mean that out is full or read_escaped is needed. A fully used
        // span may be followed by another, so the loop asks again.
        const bool stopped = i < avail;
        line_consume(i);
        if (stopped) break;
    }
    return stored;
}

// One reader for both CRC widths: run covers the data in bulk, step the end and the CRC bytes, and
// kGood is what an intact subpacket leaves in the register.
template <typename Crc, Crc (*run)(Crc, const uint8_t*, size_t), Crc (*step)(Crc, uint8_t),
          Crc kInit, Crc kGood, int kCrcBytes>
int read_subpacket(uint8_t* buffer, int length) {
    // Stays 0 unless the CRC proves good, so a failed read does not report a length even though
    // buffer may have been written.
    zframe.rx_count = 0;
    int n = 0;
    int c;
    for (;;) {
        n += take_arrived(buffer + n, length - n);
        // What stopped the run: read_escaped waits for the line when it must.
        c = read_escaped();
        if (c >= 0 && c <= 255) {
            // A full buffer is no error by itself: exactly length bytes followed by an end are
            // accepted, and one more data byte is refused.
            if (n >= length) {
                report_error("Data subpacket too long");
                return ZERROR;
            }
            buffer[n++] = static_cast<uint8_t>(c);
            continue;
        }
        // The CRC is computed once, when the data is complete, which lets take_arrived copy whole
        // runs without touching it.
        Crc crc = run(kInit, buffer, static_cast<size_t>(n));
        // A special value inside the CRC bytes is judged like one in the data.
        while (is_end_code(c)) {
            const int end = c;
            // The mask removes GOTOR and gives back the character the sender counted: 360 becomes
            // 104.
            crc = step(crc, static_cast<uint8_t>(end & 0xFF));
            int i = 0;
            for (; i < kCrcBytes; ++i) {
                c = read_escaped();
                if (c < 0 || c > 255) break;
                crc = step(crc, static_cast<uint8_t>(c));
            }
            // Another end found among the CRC bytes goes round the loop again with the CRC as it
            // stands; any other special value ends the loop and is reported as a failure.
            if (i < kCrcBytes) continue;
            if (crc != kGood) {
                report_error("Bad CRC");
                return ZERROR;
            }
            zframe.rx_count = n;
            count_received(n);
            return end;
        }
        return subpacket_failure(c);
    }
}

}  // namespace

int zrdata(uint8_t* buffer, int length) {
    return read_subpacket<uint16_t, zcrc16_run, zcrc16, 0, 0, 2>(buffer, length);
}

int zrdat32(uint8_t* buffer, int length) {
    // Call after zgethdr: data behind a ZBIN or ZHEX header carries CRC-16, so just a ZBIN32
    // header selects the four-byte check.
    if (zframe.rx_frame_kind != ZBIN32) return zrdata(buffer, length);
    return read_subpacket<uint32_t, zcrc32_run, zcrc32, 0xFFFFFFFFu, kCrc32Residue, 4>(buffer,
                                                                                       length);
}
