// The ZModem sender: the receiver's capabilities, the ZFILE offer, streaming ZDATA frames from
// the position asked for, subpacket-length adaptation, the reverse channel, ZEOF and ZFIN.
#include <cstdio>

#include "extensions/tap.h"
#include "resources/control_chars.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"
#include "transfer/zmodem.h"

namespace {

constexpr int kMaxBlock = 1024;
constexpr int kMinBlock = 32;
constexpr int kEofTries = 5;  // ZEOF, or a frame after ZCRCW, sent this often into silence

bool is_xoff(int c) {
    return c == XOFF || c == (XOFF | kParityBit);
}

void close_input() {
    if (proto.in_file) tap_close(proto.in_file);
    proto.in_file = nullptr;
}

const char* crc32_text() {
    return zframe.tx_crc32 ? " CRC-32" : "";
}

void show_progress(long position) {
    const long size = proto.file_size;
    transfer_status("\033E%ld ZMODEM%s (%ld to go)     ", position, crc32_text(), size - position);
    if (size > 0) {
        const int p = static_cast<int>(position * 100 / size);
        if (p >= 5 || position > 8192) status_togo(remaining_time(p, elapsed_seconds()), p);
    }
}

// Where the receiver wants the data from: the buffer in memory when it starts there, else
// the file itself.
void take_position(long position) {
    if (proto.last_read_len >= 0 && proto.last_read_pos == position)
        proto.reuse_buffer = 1;
    else if (proto.in_file)
        tap_seek(proto.in_file, position, SEEK_SET);
}

enum Step { kFrameStart, kWait, kReply };

// Drains the reverse channel after a reply; a new header there becomes the next reply.
// Returns the reply to act on, or 0 when the frame starts again.
int drain_reverse_channel() {
    while (line_waiting()) {
        const int c = line_read(100);
        if (c == CAN || c == ZPAD) return resync(1);
        if (is_xoff(c)) line_read(120);
    }
    return 0;
}

}  // namespace

int receive_capabilities() {
    for (int t = 0; t < 10; ++t) {
        const int c = zgethdr(zframe.rx_header);
        switch (c) {
            case ZCHALLENGE:
                put_position(zframe.rx_pos);
                zshhdr(ZACK, zframe.tx_header);
                break;
            case ZCOMMAND:
                put_position(0);
                zshhdr(ZRQINIT, zframe.tx_header);
                break;
            case ZRINIT: {
                zsend.rx_flags = zframe.rx_header[ZF0];
                zframe.tx_crc32_allowed = proto.want_crc32 && (zsend.rx_flags & CANFC32);
                if (zsend.rx_flags & TESCCTL) zframe.escape_all = 1;
                zsend.rx_buf_len = zframe.rx_header[ZP0] + 256 * zframe.rx_header[ZP1];
                const int speed = transfer_session.line_speed;
                if (speed > 2400)
                    proto.block_len = 1024;
                else if (speed > 1200)
                    proto.block_len = 512;
                else if (speed > 300)
                    proto.block_len = 256;
                if (zsend.rx_buf_len != 0 && zsend.rx_buf_len < proto.block_len)
                    proto.block_len = zsend.rx_buf_len;
                proto.zmodem_receiver = 1;
                return 0;
            }
            case ZCAN:
            case ZTIMEOUT:
                return -1;
            case ZRQINIT:
                if (zframe.rx_header[ZF0] == ZCOMMAND) break;
                zshhdr(ZNAK, zframe.tx_header);
                break;
            default:
                zshhdr(ZNAK, zframe.tx_header);
                break;
        }
    }
    return -1;
}

int send_file_header(const uint8_t* buffer, int length) {
    for (;;) {
        for (int i = 0; i < 4; ++i) zframe.tx_header[i] = 0;
        zframe.tx_header[ZF0] = 1;  // binary: the data travels unchanged
        zsbhdr(ZFILE, zframe.tx_header);
        zsdata(buffer, length, ZCRCW);
        for (bool read_reply = true; read_reply;) {
            read_reply = false;
            const int c = zgethdr(zframe.rx_header);
            switch (c) {
                case ZRINIT: {
                    // The receiver has not seen the offer: wait for its next header, or for
                    // quiet before offering again.
                    int d;
                    while ((d = line_read(200)) > 0) {
                        if (d == ZPAD) {
                            read_reply = true;
                            break;
                        }
                    }
                    break;
                }
                case ZCAN:
                case ZTIMEOUT:
                case ZABORT:
                case ZFIN:
                    return -1;
                case ZSKIP:
                    close_input();
                    return ZSKIP;
                case ZRPOS:
                    zsend.tx_pos = proto.byte_count = zframe.rx_pos;
                    zsend.last_sync = zframe.rx_pos - 1;
                    if (proto.in_file) tap_seek(proto.in_file, zframe.rx_pos, SEEK_SET);
                    proto.reuse_buffer = 0;
                    return send_file_data();
                default:
                    break;
            }
        }
    }
}

int send_file_data() {
    zsend.ack_pos = 0;
    zsend.junk = 0;
    zsend.repeats = 0;
    zsend.good_blocks = 0;
    Step step = kFrameStart;
    int reply = 0;
    int unanswered = 0;  // waits in a row after ZCRCW that brought no answer
    for (;;) {
        if (step == kFrameStart) {
            zsend.room = zsend.rx_buf_len;
            put_position(zsend.tx_pos);
            zsbhdr(ZDATA, zframe.tx_header);
            int n;
            step = kReply;
            reply = 0;
            do {
                if (proto.reuse_buffer) {
                    n = proto.last_read_len;
                } else {
                    if (zsend.good_blocks >= 5 && proto.block_len < kMaxBlock) {
                        zsend.good_blocks = 0;
                        proto.block_len *= 2;
                    }
                    n = static_cast<int>(tap_read(
                        zsend.data, 1, static_cast<size_t>(proto.block_len), proto.in_file));
                    proto.last_read_pos = zsend.tx_pos;
                    proto.last_read_len = n;
                    // An I/O error must not pass for the end of the file.
                    if (n < proto.block_len && tap_error(proto.in_file)) {
                        report_error("File read ERROR");
                        close_input();
                        return -1;
                    }
                }
                proto.reuse_buffer = 0;

                int end;
                if (n < proto.block_len)
                    end = ZCRCE;
                else if (zsend.junk > 3)
                    end = ZCRCW;
                else if (proto.byte_count == zsend.last_sync)
                    end = ZCRCW;
                else if (zsend.rx_buf_len != 0 && (zsend.room -= n) <= 0)
                    end = ZCRCW;
                else
                    end = ZCRCG;

                show_progress(zsend.tx_pos);
                zsdata(zsend.data, n, end);
                zsend.tx_pos += n;
                proto.byte_count = zsend.tx_pos;
                if (end == ZCRCW) {
                    step = kWait;
                    break;
                }

                // The reverse channel is read only when something is waiting.
                while (line_waiting()) {
                    zsend.good_blocks = 0;
                    const int c = line_read(100);
                    if (c == CAN || c == ZPAD) {
                        const int r = resync(1);
                        if (r == ZACK) continue;
                        zsdata(zsend.data, 0, ZCRCE);  // so that the receiver does not wait
                        reply = r;
                        break;
                    }
                    if (is_xoff(c)) line_read(120);
                    zsend.junk++;
                }
                if (reply != 0) break;
                zsend.good_blocks++;
            } while (n == proto.block_len);
            if (step == kReply && reply == 0) {
                // End of file: ZEOF until the receiver takes it or asks for data again.
                show_progress(proto.file_size);
                for (int silent = 0;;) {
                    put_position(zsend.tx_pos);
                    zsbhdr(ZEOF, zframe.tx_header);
                    const int c = resync(0);
                    if (c == ZACK) continue;
                    if (c == ZRPOS) break;
                    if (c == ZRINIT) return 0;
                    // A reposition request lost on a noisy line leaves the receiver waiting
                    // too; a repeated ZEOF makes it ask again.
                    if (c == ZTIMEOUT && ++silent < kEofTries) continue;
                    close_input();
                    return c == ZSKIP ? ZSKIP : -1;
                }
                step = kFrameStart;
                continue;
            }
        }
        if (step == kWait) {
            zsend.junk = 0;
            reply = resync(0);
            step = kReply;
            // The answer may have been lost on the line: the frame starts again where the
            // data stand, which a receiver that missed the subpacket answers with ZRPOS.
            if (reply == ZTIMEOUT && ++unanswered < kEofTries) {
                step = kFrameStart;
                continue;
            }
            if (reply != ZTIMEOUT) unanswered = 0;
        }
        // Reply.
        switch (reply) {
            case ZCAN:
                close_input();
                return -1;
            case ZSKIP:
                close_input();
                return ZSKIP;
            case ZRINIT:
                return 0;
            case ZACK:
            case ZRPOS: {
                const int next = drain_reverse_channel();
                if (next != 0) {
                    reply = next;
                    continue;
                }
                step = kFrameStart;
                break;
            }
            default:
                close_input();
                return -1;
        }
    }
}

int resync(int flag) {
    for (;;) {
        const int c = zgethdr(zframe.rx_header);
        switch (c) {
            case ZTIMEOUT:
                return ZTIMEOUT;
            case ZCAN:
            case ZABORT:
            case ZFIN:
                return -1;
            case ZRPOS:
                take_position(zframe.rx_pos);
                zsend.tx_pos = zsend.ack_pos = proto.byte_count = zframe.rx_pos;
                if (zframe.rx_pos == zsend.last_sync) {
                    if (++zsend.repeats > 4 && proto.block_len > kMinBlock) proto.block_len /= 2;
                }
                zsend.last_sync = zframe.rx_pos;
                return ZRPOS;
            case ZACK:
                zsend.ack_pos = zframe.rx_pos;
                if (flag || zsend.tx_pos == zframe.rx_pos) return ZACK;
                break;
            case ZRINIT:
            case ZSKIP:
                close_input();
                return c;
            default:
                zsbhdr(ZNAK, zframe.tx_header);
                break;
        }
    }
}

void say_goodbye() {
    for (;;) {
        put_position(0);
        zshhdr(ZFIN, zframe.tx_header);
        const int c = zgethdr(zframe.rx_header);
        if (c == ZFIN) {
            // The main routine's final flush sends them.
            line_put('O');
            line_put('O');
            return;
        }
        if (c == ZCAN || c == ZTIMEOUT) return;
    }
}
