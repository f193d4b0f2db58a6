// The ZModem receiver: ZRINIT announcements, file headers, positioning (resume included), the
// data phase with its acknowledgements, and the closing ZFIN exchange. Commands are never run.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "resources/control_chars.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"
#include "transfer/zmodem.h"

namespace {

constexpr int kTries = 20;
constexpr int64_t kAnswerWaitMs = 3000;
constexpr int64_t kBurstBytes = 16384;
constexpr long kCleanBytes = 65536;  // undamaged bytes after which the sender streams again
constexpr int kQuietTenths = 5;
constexpr int64_t kMeasureMs = 500;  // data time before the line's rate counts
constexpr int kBreakByte = 221;
constexpr int kPauseByte = 222;

const char* crc32_text() {
    return zframe.rx_crc32 ? " CRC-32" : "";
}

// The capabilities of every announcement: full duplex, overlapped I/O, CRC-32.
void announce(int type) {
    put_position(0);
    zframe.tx_header[ZF0] =
        static_cast<uint8_t>(CANFDX | CANOVIO | CANFC32 | (zframe.escape_all ? TESCCTL : 0));
    zshhdr(type, zframe.tx_header);
}

// Reads a data subpacket into the header buffer, so that no earlier, longer header shows
// through behind a shorter one.
int read_header_data() {
    std::memset(proto.header, 0, sizeof proto.header);
    return zrdat32(proto.header, sizeof proto.header);
}

// A received command is acknowledged and shown, never run.
int handle_command(int flag) {
    char text[sizeof proto.header + 1];
    std::memcpy(text, proto.header, sizeof proto.header);
    text[sizeof proto.header] = 0;
    if (!(flag & ZCACK1)) {
        status_row("ZCOMMAND (shell):");
        status_row("  %s", text);
    }
    put_position(0);
    line_purge();
    for (;;) {
        zshhdr(ZCOMPL, zframe.tx_header);
        if (zgethdr(zframe.rx_header) == ZFIN) break;
        if (++receive_errors >= kTries) break;
    }
    answer_finish();
    if (flag & ZCACK1) {
        status_row("ZCOMMAND (exec):");
        status_row("  %s", text);
    }
    return ZCOMPL;
}

void show_progress() {
    const long received = proto.byte_count;
    if (proto.bytes_left == SIZE_UNKNOWN) {
        status_row("%ld ZMODEM%s    ", received, crc32_text());
        return;
    }
    long to_go = proto.bytes_left - received;
    if (to_go < 0) to_go = 0;
    status_progress("%7ld received (%d to go) ZMODEM%s", received, static_cast<int>(to_go),
                    crc32_text());
    if (proto.file_length != 0) {
        const int p = static_cast<int>(received * 100 / proto.file_length);
        if (p >= 5 || received > 8192)
            status_togo(p, "(%s min to go)", remaining_time(p, elapsed_seconds()));
    }
}

// Writes the part of one good subpacket that lies past what the file holds, and moves the
// sender's stream position on; false when the file cannot take it. A frame that restarts
// behind us (the answer to a reposition request that crossed a later one) is taken this way
// instead of being refused: refusing it asks for yet another restart, and against a streaming
// sender such requests can chase each other until the tries run out.
bool store(long* stream, int count) {
    zreceive.tries = kTries;
    if (zreceive.rate_since_ms == 0)
        zreceive.rate_since_ms = clock_monotonic_ms();
    else
        zreceive.rate_bytes += count;
    zreceive.clean_bytes += count;
    if (zreceive.clean_bytes >= kCleanBytes) zreceive.clocked = 0;
    const long end = *stream + count;
    *stream = end;
    if (end <= proto.byte_count) return true;
    const long skip = proto.byte_count - (end - count);
    const int offset = skip > 0 ? static_cast<int>(skip) : 0;
    if (write_block(zreceive.data + offset, count - offset) == -1) return false;
    proto.byte_count = end;
    return true;
}

// One try of the current position is used up: 0 while tries are left, else a row of what
// the header read returned, and -1.
int lose_try(const char* returned) {
    if (--zreceive.tries >= 0) return 0;
    status_row("GETHEADER returned %s", returned);
    return -1;
}

// Bits per second of good data seen so far, 0 before there is a fair measure.
int64_t measured_speed() {
    const int64_t elapsed = clock_monotonic_ms() - zreceive.rate_since_ms;
    if (zreceive.rate_since_ms == 0 || elapsed < kMeasureMs) return 0;
    return static_cast<int64_t>(zreceive.rate_bytes) * 10 * 1000 / elapsed;
}

// How long an answer to our ZRPOS may take: at least a few seconds, and long enough for what a
// streaming sender may still have on the way before it sees the request, at the rate the line
// is seen to carry when that is above its setting: a line set far slower than it runs would
// otherwise wait out many seconds of a burst that ended long before.
int64_t answer_wait_ms() {
    const int64_t speed = std::max<int64_t>(
        {transfer_session.line_speed > 0 ? transfer_session.line_speed : 1, measured_speed()});
    const int64_t burst_ms = kBurstBytes * 10 * 1000 / speed;
    return burst_ms > kAnswerWaitMs ? burst_ms : kAnswerWaitMs;
}

// Limits on the wait for the answer to our ZRPOS: a deadline for the burst still on the way,
// and a short silence, since a sender that answers at all begins at once; a sender that stays
// silent is given twice as long each time, up to the read time-out.
void await_answer(int silences) {
    zframe.header_deadline_ms = clock_monotonic_ms() + answer_wait_ms();
    const int quiet = kQuietTenths << std::min(silences, 8);
    zframe.quiet_tenths = std::min(quiet, proto.rx_timeout);
}

void answer_taken() {
    zframe.header_deadline_ms = 0;
    zframe.quiet_tenths = 0;
}

// What the data phase tells the header loop.
enum Next { kPosition, kHeader, kFail };

// A damaged subpacket: the line is noisy, so the sender is clocked from now on.
Next damaged() {
    zreceive.clocked = 1;
    zreceive.clean_bytes = 0;
    return kPosition;
}

// `stream` is where the sender's frame starts; it may lie behind what the file holds.
Next data_phase(long stream) {
    for (;;) {
        show_progress();
        const int c = zrdat32(zreceive.data, sizeof zreceive.data);
        switch (c) {
            case ZCAN:
                status_row("GETHEADER returned ZCAN");
                return kFail;
            case ZERROR:
                if (--zreceive.tries < 0) {
                    status_row("GETHEADER returned ERROR");
                    return kFail;
                }
                send_attention();
                return damaged();
            case ZTIMEOUT:
                if (--zreceive.tries < 0) {
                    status_row("GETHEADER returned TIMEOUT");
                    return kFail;
                }
                return damaged();
            case GOTCRCW:
            case GOTCRCQ:
                if (!store(&stream, zframe.rx_count)) return kFail;
                // On a noisy line a streaming sender has kilobytes on the way before it
                // sees a ZRPOS, all of them lost with every damaged subpacket. A ZRPOS for
                // the next position instead of the ZACK keeps it to one subpacket at a
                // time, each of which it sends asking for an answer.
                if (c == GOTCRCW && zreceive.clocked && stream == proto.byte_count)
                    return kPosition;
                // Acknowledged at the sender's own position, which it can make sense of.
                put_position(stream);
                zshhdr(ZACK, zframe.tx_header);
                if (c == GOTCRCW) {
                    // The XON leaves at once, right behind the ZACK. Left queued, it would
                    // go out in front of our next header, and a streaming sender that takes
                    // that XON for stray noise may not look again until more bytes arrive.
                    line_put(XON);
                    line_flush();
                    return kHeader;
                }
                break;
            case GOTCRCG:
                if (!store(&stream, zframe.rx_count)) return kFail;
                break;
            case GOTCRCE:
                if (!store(&stream, zframe.rx_count)) return kFail;
                return kHeader;
            default:
                return damaged();
        }
    }
}

// The end of the file at the position received: close it and show the summary.
int end_of_file() {
    status_progress("%7ld received (0 to go) ZMODEM%s   ", proto.byte_count, crc32_text());
    if (close_received() == -1 || proto.always_discard) {
        proto.reply_type = ZFERR;
        return -1;
    }
    status_row("Normal end of file");
    // Without an announced size, the count is what was written.
    status_summary(proto.file_length ? proto.file_length : proto.byte_count);
    status_blank_row();
    return ZEOF;
}

}  // namespace

void send_attention() {
    for (const uint8_t* p = zreceive.attention; *p; ++p) {
        if (*p == kBreakByte) {
            line_break();
        } else if (*p == kPauseByte) {
            line_flush();
            sleep_ticks(50);
        } else {
            line_put(*p);
        }
    }
}

void answer_finish() {
    status_row("Transmission complete!");
    transfer_session.closing = 1;  // a sender may hang up instead of its "OO"
    put_position(0);
    for (int i = 0; i < 3; ++i) {
        line_purge();
        zshhdr(ZFIN, zframe.tx_header);
        const int c = line_read(100);
        if (c == 'O') {
            line_read(100);
            return;
        }
        if (c == ZCARRIER) return;
    }
}

int zmodem_start() {
    if (proto.mode == PROTO_YMODEM) return 0;
    const int tries = proto.zmodem_seen ? 15 : 5;
    for (int t = 0; t < tries; ++t) {
        announce(proto.reply_type);
        if (proto.reply_type == ZSKIP) proto.reply_type = ZRINIT;
        for (bool read_next = true; read_next;) {
            read_next = false;
            const int c = zgethdr(zframe.rx_header);
            switch (c) {
                case ZFILE:
                    proto.file_conversion = zframe.rx_header[ZF0];
                    proto.file_management = zframe.rx_header[ZF1];
                    proto.reply_type = ZRINIT;
                    if (read_header_data() == GOTCRCW) return ZFILE;
                    zshhdr(ZNAK, zframe.tx_header);
                    read_next = true;
                    break;
                case ZSINIT: {
                    zframe.escape_all = zframe.rx_header[ZF0] & TESCCTL;
                    std::memset(zreceive.attention, 0, sizeof zreceive.attention);
                    const int end = zrdat32(zreceive.attention, sizeof zreceive.attention - 1);
                    if (end == GOTCRCW) {
                        put_position(1);
                        zshhdr(ZACK, zframe.tx_header);
                    } else {
                        std::memset(zreceive.attention, 0, sizeof zreceive.attention);
                        zshhdr(ZNAK, zframe.tx_header);
                    }
                    read_next = true;
                    break;
                }
                case ZFREECNT:
                    put_position(0xFFFFFFFFL);
                    zshhdr(ZACK, zframe.tx_header);
                    read_next = true;
                    break;
                case ZCOMMAND: {
                    const int flag = zframe.rx_header[ZF0];
                    if (read_header_data() == GOTCRCW) return handle_command(flag);
                    zshhdr(ZNAK, zframe.tx_header);
                    read_next = true;
                    break;
                }
                case ZCOMPL:
                    read_next = true;
                    break;
                case ZFIN:
                    answer_finish();
                    return ZCOMPL;
                case ZCAN:
                    return -1;
                default:  // ZRQINIT, ZEOF, time-out, anything else: announce again
                    break;
            }
        }
    }
    return 0;
}

int zmodem_file() {
    proto.byte_count = 0;
    if (process_header(proto.header) == -1) {
        proto.reply_type = ZSKIP;
        return ZSKIP;
    }
    zreceive.tries = kTries;
    int code = 0;
    int silences = 0;  // answers in a row that did not come
    for (bool position = true; code == 0;) {
        // Position the sender where the file stands; the answer is awaited only so long.
        if (position) {
            put_position(proto.byte_count);
            zshhdr(ZRPOS, zframe.tx_header);
            await_answer(silences);
            position = false;
        }
        const int c = zgethdr(zframe.rx_header);
        switch (c) {
            case ZNAK:
            case ZTIMEOUT:
                position = true;
                ++silences;
                code = lose_try("TIMEOUT");
                break;
            case ZFILE:
                // The sender repeats its offer: it has not seen the position yet.
                zrdat32(proto.header, sizeof proto.header);
                position = true;
                break;
            case ZEOF:
                // An end from behind the position asked for is the tail of the burst that
                // was sent before our request arrived; its answer follows.
                if (zframe.rx_pos == proto.byte_count) code = end_of_file();
                receive_errors = 0;
                break;
            case ZERROR:
                // A damaged header is most likely the tail of that burst or a damaged answer;
                // asking again now would start a second answer behind the first. The header
                // deadline asks again if no good answer comes. Outside such a wait it was the
                // sender's own header (its end of file, say), after which it waits for us: a
                // short silence asks again instead of the whole read time-out.
                if (zframe.header_deadline_ms == 0) zframe.quiet_tenths = kQuietTenths;
                break;
            case ZSKIP:
                answer_taken();
                close_received();
                status_row("Sender SKIPPED file");
                code = ZSKIP;
                break;
            case ZDATA:
                if (zframe.rx_pos > proto.byte_count) {
                    send_attention();
                    position = true;
                    code = lose_try("ERROR");
                    break;
                }
                answer_taken();
                silences = 0;
                switch (data_phase(zframe.rx_pos)) {
                    case kFail:
                        code = -1;
                        break;
                    case kPosition:
                        position = true;
                        break;
                    case kHeader:
                        // The sender goes on with a header of its own: no deadline for it.
                        break;
                }
                break;
            default:
                answer_taken();
                status_row("GETHEADER returned %d", c);
                code = -1;
                break;
        }
    }
    answer_taken();
    return code;
}

int zmodem_files(const char* target) {
    for (;;) {
        std::snprintf(proto.pathname, sizeof proto.pathname, "%s", target);
        const int c = zmodem_file();
        if (c != ZEOF && c != ZSKIP) return -1;
        const int next = zmodem_start();
        if (next == ZCOMPL) return 0;
        if (next != ZFILE) return -1;
    }
}
