// ZModem: the framing layer (CRCs, ZDLE escaping, headers, data subpackets), the receiver and
// the sender, with the ZModem-only state kept beside the shared protocol record.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Characters and codes ----------------------------------------------------------------

constexpr int ZPAD = '*';  // header start; 170 ("*" with bit 7) is accepted too
constexpr int ZDLE = 24;   // escape character (CAN)
constexpr int ZBIN = 'A';  // binary header, CRC-16
constexpr int ZHEX = 'B';  // hex header, CRC-16
constexpr int ZBIN32 = 'C';
constexpr int ZCRCE = 'h';  // frame ends, header follows
constexpr int ZCRCG = 'i';  // more data follows, no reply
constexpr int ZCRCQ = 'j';  // more data follows, receiver answers ZACK
constexpr int ZCRCW = 'k';  // receiver answers, sender waits
constexpr int ZRUB0 = 'l';  // ZDLE "l" stands for 127
constexpr int ZRUB1 = 'm';  // ZDLE "m" stands for 255

// Results of the read routines beside a byte 0..255.
constexpr int ZERROR = -1;
constexpr int ZTIMEOUT = -2;
constexpr int ZCARRIER = -3;  // a name only: the serial wrappers never produce it
constexpr int GOTOR = 256;    // a subpacket end read after ZDLE comes back as 256 + the end
constexpr int GOTCRCE = GOTOR + ZCRCE;  // 360
constexpr int GOTCRCG = GOTOR + ZCRCG;
constexpr int GOTCRCQ = GOTOR + ZCRCQ;
constexpr int GOTCRCW = GOTOR + ZCRCW;  // 363
constexpr int GOTCAN = GOTOR + 24;      // five CAN in a row, the ZDLE included

// Frame types.
enum ZFrameType {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};

// Header byte indexes: a position is P0..P3 little-endian; flags are named from the far end.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF0 = 3, ZF1 = 2, ZF2 = 1, ZF3 = 0;

// ZRINIT capability bits (ZF0) and the ZCOMMAND acknowledge flag.
constexpr int CANFDX = 1;
constexpr int CANOVIO = 2;
constexpr int CANBRK = 4;
constexpr int CANFC32 = 32;
constexpr int TESCCTL = 64;
constexpr int ZCACK1 = 1;

// The longest data subpacket the receiver takes: 8 KiB, as many senders use them and other
// receivers take them (refused, they cost a reposition each, or the whole file). Our sender
// keeps to 1024.
constexpr int ZMAX_SUBPACKET = 8192;

// ---- Layer state -------------------------------------------------------------------------

// Time-outs, the garbage allowance and zmodem_seen live in the shared protocol record (proto).
struct ZFrameState {
    uint8_t tx_header[4];  // header to send
    uint8_t rx_header[4];  // last received header
    long rx_pos;           // position of the last received header
    int rx_frame_kind;     // 'A', 'B' or 'C': form of the last received header, 0 before
    int rx_crc32;          // the last received header used CRC-32, so its data does too
    int tx_crc32_allowed;  // the receiver offers CRC-32 and it is wanted
    int tx_crc32;          // the header being sent and its data use CRC-32
    int escape_all;        // escape every control character (TESCCTL)
    int last_sent;         // last character sent by send_escaped
    int high_bit_pad;      // the ZPAD that opened the current header had bit 7 set
    int rx_count;          // length of the last received subpacket
    // When not 0, zgethdr gives up with ZTIMEOUT at this monotonic time (ms) unless a header
    // has begun: a receiver waiting for the answer to its ZRPOS asks again sooner.
    int64_t header_deadline_ms;
    // When not 0, the longest silence (tenths) zgethdr waits out before a header begins.
    int quiet_tenths;
    // Block-speed counters since the last report: subpackets per direction, bytes received.
    int tx_blocks;
    int rx_blocks;
    long rx_bytes;
};

extern ZFrameState zframe;

// Receiver state beside proto (whose byte_count is the bytes of the current file written).
struct ZReceiveState {
    uint8_t attention[33];  // from ZSINIT, NUL-terminated; 221 = break, 222 = pause 1 s
    int tries;              // tolerance of the data phase
    // After a damaged subpacket the sender is clocked: each subpacket that asks for an answer
    // gets a ZRPOS for the next position instead of a ZACK, so the sender sends one subpacket
    // at a time until clean_bytes have arrived without damage.
    int clocked;
    long clean_bytes;
    // Good data since the first subpacket of the transfer, and when that came: the rate the
    // line really carries, which the configured bit rate (a pseudo-terminal's, say) may not be.
    int64_t rate_since_ms;
    long rate_bytes;
    uint8_t data[ZMAX_SUBPACKET];  // the data subpacket being read
};

extern ZReceiveState zreceive;

// Sender state beside proto (block_len, byte_count and the read-ahead fields live there).
struct ZSendState {
    int rx_flags;    // ZF0 of the receiver's ZRINIT
    int rx_buf_len;  // receiver's buffer length, 0 = no limit
    long tx_pos;     // file position of the next byte to send
    long last_sync;  // position of the last ZRPOS taken
    long ack_pos;    // last position the receiver acknowledged
    int repeats;     // ZRPOS for the same position as last_sync in this file
    int good_blocks;
    int junk;   // stray reverse-channel characters in this frame
    long room;  // bytes left in the receiver's buffer (or our window) in this frame
    // Our own bound on a frame's bytes before a ZCRCW, 0 for none: set by the receiver's
    // reposition requests, shrunk by every further one and widened by runs of good windows.
    long window;
    long window_good;   // bytes acknowledged in windows since the last reposition request
    int probe;          // the next frame's first subpacket asks for an answer (ZCRCW)
    int same_position;  // reposition requests in a row for one position
    int64_t heard_ms;   // monotonic time of the last good header from the receiver
    uint8_t data[1024];
};

extern ZSendState zsend;

// Clears the three records; the main routines call it at every transfer start, tests too.
void zmodem_reset();

// ---- Framing -----------------------------------------------------------------------------

uint16_t zcrc16(uint16_t crc, uint8_t c);  // CRC-16/XMODEM step
uint32_t zcrc32(uint32_t crc, uint8_t c);  // CRC-32 (ISO-HDLC) step, reflected, no complement
// The same over n bytes at once (CRC-32 sliced by eight): equal to n steps.
uint16_t zcrc16_run(uint16_t crc, const uint8_t* bytes, size_t n);
uint32_t zcrc32_run(uint32_t crc, const uint8_t* bytes, size_t n);

// Frame-type name for "Got %s": type -3 .. 20 ("Carrier Lost" .. "xxxxx").
const char* zframe_name(int type);

void put_position(long position);  // into tx_header, little-endian
long get_position(const uint8_t* header);

void send_escaped(int c);
// The same for n bytes: runs that need no escape go out at once.
void send_escaped_run(const uint8_t* bytes, int n);
void send_hex(int c);
void zsbhdr(int type, const uint8_t* header);  // binary header (CRC-32 when tx_crc32_allowed)
void zshhdr(int type, const uint8_t* header);  // hex header
void zsdata(const uint8_t* buffer, int length, int end);

int read_escaped();
int read_7bit();
int read_hex_byte();
// Reads a header into header; the frame type or a negative result. Sets rx_pos. With
// zframe.header_deadline_ms set, garbage or silence past that time ends it with ZTIMEOUT,
// without an error row.
int zgethdr(uint8_t* header);
// Reads a data subpacket: the end 360..363, ZCAN, -1 or -2. Sets rx_count.
int zrdata(uint8_t* buffer, int length);
int zrdat32(uint8_t* buffer, int length);

// ---- Receiver ----------------------------------------------------------------------------

// 0 (YModem only, or no ZModem sender), ZFILE (header buffer filled), ZCOMPL or -1.
int zmodem_start();
// Receives files into the target prefix until the batch ends: 0 or -1.
int zmodem_files(const char* target);
// The file whose header is in the header buffer: ZEOF, ZSKIP or -1.
int zmodem_file();
void send_attention();
void answer_finish();

// ---- Sender ------------------------------------------------------------------------------

// Waits for the receiver's ZRINIT and takes its capabilities: 0 or -1.
int receive_capabilities();
// Offers the file and sends it: 0 (done), 5 (receiver skipped it) or -1.
int send_file_header(const uint8_t* buffer, int length);
int send_file_data();
// Reads the receiver's replies: ZACK, ZRPOS, ZRINIT, ZSKIP, ZTIMEOUT, ZERROR (a damaged
// header: the caller asks again at once instead of waiting out a time-out) or ZCAN (the
// receiver cancelled, aborted or finished).
int resync(int flag);
void say_goodbye();
