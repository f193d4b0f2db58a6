// The ZModem sender: the receiver's capabilities, the ZFILE offer, streaming ZDATA frames from
// the position asked for, subpacket-length adaptation, the reverse channel, ZEOF and ZFIN.
#include <algorithm>
#include <cstdio>

#include "extensions/tap.h"
#include "platform/clock.h"
#include "resources/control_chars.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"
#include "transfer/zmodem.h"

namespace {

constexpr int kMaxBlock = 1024;
constexpr int kMinBlock = 32;
// Without a good header from the receiver for this many read time-outs the sender gives up;
// damaged headers do not count, so a receiver that still answers through the noise is given
// the whole time.
constexpr int kSilentTimeouts = 4;
// Reposition requests in a row for one position before the sender gives up.
constexpr int kPositionTries = 40;
// The window of a noisy line: set by the first reposition request, halved by each further
// one down to kMinWindow, doubled after kGoodWindows good windows in a row; beyond kMaxWindow
// the frames stream without a bound again.
constexpr long kFirstWindow = 4096;
constexpr long kMinWindow = 512;
constexpr long kMaxWindow = 32768;
constexpr int kGoodWindows = 4;
// A frame's bytes beside its data (header, subpacket ends, CRCs), and the time allowed beyond
// the frame's own time on the line before a reposition request counts as its answer.
constexpr long kFrameOverhead = 64;
constexpr int64_t kStaleMarginMs = 50;
// How long the answer to a frame's end may take beyond the frame's own time on the line. A
// damaged end of subpacket leaves the receiver reading data that never ends, waiting as we
// wait; after this a frame from where the data stand asks again (see the time-out reply).
constexpr int64_t kAnswerMarginMs = 500;

// When bytes of a frame that began at start_ms can have reached the receiver: the first
// count of them, at the line's speed. The frame begins on an empty queue (after an answer, or
// after the queue was dropped).
int64_t arrival_ms(int64_t start_ms, long count) {
    const int64_t speed = transfer_session.line_speed > 0 ? transfer_session.line_speed : 1;
    return start_ms + (count + kFrameOverhead) * 10 * 1000 / speed;
}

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
    status_progress("%ld ZMODEM%s (%ld to go)     ", position, crc32_text(), size - position);
    if (size > 0) {
        const int p = static_cast<int>(position * 100 / size);
        if (p >= 5 || position > 8192)
            status_togo(p, "(%s min to go)", remaining_time(p, elapsed_seconds()));
    }
}

// Where the receiver wants the data from: the buffer in memory when it starts there, else
// the file itself.
void take_position(long position) {
    // The file always goes on right after what is sent next: an earlier request may have
    // moved it elsewhere since the buffer was read.
    long next = position;
    if (proto.last_read_len >= 0 && proto.last_read_pos == position) {
        proto.reuse_buffer = 1;
        next += proto.last_read_len;
    } else {
        // A buffer kept for an earlier request no longer fits: it would go out as the data
        // of this position.
        proto.reuse_buffer = 0;
    }
    if (proto.in_file) tap_seek(proto.in_file, next, SEEK_SET);
}

enum Step { kFrameStart, kWait, kReply };

// A reposition request says the line damaged data: bound the frames (tighter each time).
void narrow_window() {
    zsend.window = zsend.window == 0 ? kFirstWindow : std::max(kMinWindow, zsend.window / 2);
    zsend.window_good = 0;
}

// A window acknowledged whole: after a run of them the bound widens, and goes away at last.
void widen_window() {
    if (zsend.window == 0) return;
    zsend.window_good += zsend.window;
    if (zsend.window_good < kGoodWindows * zsend.window) return;
    zsend.window_good = 0;
    zsend.window *= 2;
    if (zsend.window > kMaxWindow) zsend.window = 0;
}

// The bytes a frame may carry before a ZCRCW: the receiver's buffer or our window, the
// smaller of the two that are set; 0 for no bound.
long frame_room() {
    const long buffer = zsend.rx_buf_len;
    if (zsend.window == 0) return buffer;
    return buffer == 0 ? zsend.window : std::min(buffer, zsend.window);
}

// A request to send the frame again that reached us before the frame's first subpacket can
// have reached the receiver was sent before the receiver saw the frame: a second request for
// one damaged subpacket, say, or its answer to a frame that came behind. Taken as the answer,
// it makes us send the frame twice; the copy then arrives behind the receiver, which asks to
// be positioned again, and so on, one stale request always under way. So until that
// subpacket can have arrived, the answer that counts is awaited: its acknowledgement takes it
// as it stands. Later the request is the receiver's answer to the frame (its first subpacket
// damaged), and waiting out the rest of the frame would only cost its time. The frame ran
// from frame_pos to sent_end and began at frame_start_ms.
int check_stale_reposition(long frame_pos, long sent_end, int64_t frame_start_ms) {
    const int64_t arrival =
        arrival_ms(frame_start_ms, std::min<long>(sent_end - frame_pos, proto.block_len));
    if (clock_monotonic_ms() >= arrival) return ZRPOS;
    zframe.header_deadline_ms = arrival + kStaleMarginMs;
    int reply = ZRPOS;
    for (;;) {
        const int c = resync(1);
        if (c == ZACK && zframe.rx_pos == sent_end) {
            // The frame was taken: go on after it.
            take_position(sent_end);
            zsend.tx_pos = zsend.ack_pos = proto.byte_count = sent_end;
            reply = ZACK;
            break;
        }
        if (c == ZACK) continue;
        if (c != ZTIMEOUT && c != ZERROR) reply = c;
        break;
    }
    zframe.header_deadline_ms = 0;
    return reply;
}

// True when the receiver has not been heard for too long; says so.
bool given_up() {
    const int64_t silent = clock_monotonic_ms() - zsend.heard_ms;
    if (silent < int64_t{kSilentTimeouts} * proto.rx_timeout * 100) return false;
    report_error("No answer from the receiver for %d s", static_cast<int>(silent / 1000));
    return true;
}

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
    zsend.same_position = 0;
    zsend.heard_ms = clock_monotonic_ms();
    Step step = kFrameStart;
    int reply = 0;
    long frame_pos = 0;          // where the current frame started
    int64_t frame_start_ms = 0;  // and when
    for (;;) {
        if (step == kFrameStart) {
            zsend.room = frame_room();
            frame_pos = zsend.tx_pos;
            frame_start_ms = clock_monotonic_ms();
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
                else if (proto.byte_count == zsend.last_sync || zsend.probe)
                    end = ZCRCW;
                else if (zsend.room != 0 && (zsend.room -= n) <= 0)
                    end = ZCRCW;
                else
                    end = ZCRCG;
                zsend.probe = 0;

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
                for (;;) {
                    put_position(zsend.tx_pos);
                    zsbhdr(ZEOF, zframe.tx_header);
                    const int c = resync(0);
                    if (c == ZACK) continue;
                    if (c == ZRPOS) {
                        // The end of the data may still be on its way: not wanted either.
                        line_drop_output();
                        break;
                    }
                    if (c == ZRINIT) return 0;
                    // A lost or damaged answer: ZEOF again, which the receiver answers anew.
                    if ((c == ZTIMEOUT || c == ZERROR) && !given_up()) continue;
                    close_input();
                    return c == ZSKIP ? ZSKIP : -1;
                }
                step = kFrameStart;
                continue;
            }
        }
        if (step == kWait) {
            zsend.junk = 0;
            const long sent_end = zsend.tx_pos;
            // A receiver with a buffer of its own length may be busy emptying it: more data
            // before its answer could be lost, so it is given the whole read time-out.
            if (zsend.rx_buf_len == 0)
                zframe.header_deadline_ms =
                    arrival_ms(frame_start_ms, sent_end - frame_pos) + kAnswerMarginMs;
            reply = resync(0);
            zframe.header_deadline_ms = 0;
            if (reply == ZRPOS && zframe.rx_pos == frame_pos)
                reply = check_stale_reposition(frame_pos, sent_end, frame_start_ms);
            step = kReply;
            if (reply == ZACK) widen_window();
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
            case ZTIMEOUT:
            case ZERROR:
                // The answer was lost or damaged on the line. Rather than wait for the
                // receiver to time out too, a frame starts again where the data stand and
                // asks for an answer at once: a receiver that missed data answers it with
                // ZRPOS, one that has everything takes it.
                if (given_up()) {
                    close_input();
                    return -1;
                }
                zsend.probe = 1;
                step = kFrameStart;
                break;
            case ZACK:
            case ZRPOS: {
                // What the line still holds of the frame is not wanted: the receiver waits for
                // the next header and drops data until then.
                if (reply == ZRPOS) line_drop_output();
                if (zsend.same_position > kPositionTries) {
                    report_error("Retry count exceeded");
                    close_input();
                    return -1;
                }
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
        if (c >= 0) zsend.heard_ms = clock_monotonic_ms();
        switch (c) {
            case ZTIMEOUT:
            case ZERROR:
                return c;
            case ZCAN:
            case ZABORT:
            case ZFIN:
                return ZCAN;
            case ZRPOS:
                take_position(zframe.rx_pos);
                zsend.tx_pos = zsend.ack_pos = proto.byte_count = zframe.rx_pos;
                if (zframe.rx_pos == zsend.last_sync) {
                    zsend.same_position++;
                    if (++zsend.repeats > 4 && proto.block_len > kMinBlock) proto.block_len /= 2;
                } else {
                    zsend.same_position = 0;
                }
                zsend.last_sync = zframe.rx_pos;
                narrow_window();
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
