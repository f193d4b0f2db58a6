// The XModem and YModem block engine: block framing, the sender's start wait, block and EOT
// handshakes, the receiver's block reader with its double buffer, fill removal and status texts.
#include "transfer/xymodem.h"

#include <cstdio>
#include <cstring>

#include "extensions/tap.h"
#include "platform/clock.h"
#include "platform/prompts.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/zmodem.h"

namespace {

constexpr int kTimeout = -2;
constexpr int kEndOfFile = -10;
constexpr int kBlockOverhead = 5;        // header, number pair and check of a block
constexpr int64_t kAnswerMarginMs = 30;  // the receiver's time to answer
// A receiver clears its input around its request; scheduled late (a busy machine), it does so
// only after the first bytes of a copy sent at once have arrived, and then takes the rest of
// that copy for a run of bad headers. A copy that answers a request waits this long first.
constexpr int kRequestPauseTenths = 1;
// A request that came while our copy was still on its way means the receiver is reading that
// copy out of step: it will complain again once it has read the rest, after a pause of its own
// and a clearing that would swallow a copy sent meanwhile. Its next word is awaited this long.
constexpr int kOutOfStepTenths = 20;
constexpr int kSettleBytes = 64;  // the most replies a settling wait drops

// The engine's own memory: the previous reply or header byte for the two-CAN rule, and the
// receiver's two block buffers, of which one holds the block not yet proven to be written.
struct XyState {
    int last_rx;
    uint8_t block_buf[2][1025];
    int block_lens[2];
    int blocks_stored;
};
XyState xy;

const char* check_name() {
    return proto.use_crc ? "CRC" : "chksum";
}

void put_request() {
    line_put(proto.use_crc ? 'C' : NAK);
    line_flush();
}

// When a block of length bytes sent at sent_at can have reached the receiver and been answered
// at the line speed.
int64_t answer_due(int64_t sent_at, int length) {
    const int64_t speed = transfer_session.line_speed > 0 ? transfer_session.line_speed : 1;
    return sent_at + (length + kBlockOverhead) * 10 * 1000 / speed + kAnswerMarginMs;
}

// A further reply until the time due, or kTimeout when that time passes (or has passed).
int answer_until(int64_t due) {
    const int64_t left = due - clock_monotonic_ms();
    if (left <= 0) return kTimeout;
    return line_read(static_cast<int>((left + 99) / 100));
}

// Waits until the receiver has been quiet for `tenths`, dropping its further requests (one
// copy answers them all). CAN after two CANs, else 0.
int settle(int tenths) {
    int last = 0;
    for (int i = 0; i < kSettleBytes; i++) {
        const int c = line_read(tenths);
        if (c == kTimeout) break;
        if (c == CAN && last == CAN) return CAN;
        last = c;
    }
    return 0;
}

// The receiver's next word within `tenths`: a request, ACK, CAN after CAN, or kTimeout.
int next_word(int tenths) {
    const int64_t until = clock_monotonic_ms() + tenths * 100;
    int last = 0;
    for (;;) {
        const int64_t left = until - clock_monotonic_ms();
        if (left <= 0) return kTimeout;
        const int c = line_read(static_cast<int>((left + 99) / 100));
        if (c == kTimeout || c == ACK || c == NAK || c == 'C') return c;
        if (c == CAN && last == CAN) return CAN;
        last = c;
    }
}

}  // namespace

uint16_t block_crc16(const uint8_t* data, size_t n) {
    return zcrc16_run(0, data, n);  // the same CRC-16, from the ZModem side's table
}

uint8_t block_checksum(const uint8_t* data, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) sum += data[i];
    return static_cast<uint8_t>(sum);
}

void xymodem_reset() {
    std::memset(&xy, 0, sizeof xy);
}

// ---- Sending ----

int await_start() {
    xy.last_rx = 0;
    for (;;) {
        const int c = line_read(250);
        if (c == kTimeout) {
            report_error("Timeout on pathname");
            return 1;
        }
        const int c2 = line_read(10);
        if (c == '*') {
            return receive_capabilities() == -1 ? -1 : 0;
        }
        if (c == 'G' && c2 == kTimeout) {
            proto.g_mode = 1;
            proto.block_len = 1024;
            proto.use_crc = 1;
            return 0;
        }
        if (c == 'C' && c2 == kTimeout) {
            proto.use_crc = 1;
            return 0;
        }
        if (c == NAK && c2 == kTimeout) return 0;
        if (c == CAN && (c2 == CAN || line_read(10) == CAN) && xy.last_rx == CAN) return 1;
        xy.last_rx = c;
    }
}

int send_block(const uint8_t* buffer, int number, int length) {
    int units = proto.sectors_sent - (transfer_session.protocol_letter == 'Y' ? 1 : 0);
    status_progress("Sector %3d %2dk %cModem%s %s ", units, units < 0 ? 0 : units / 8,
                    transfer_session.protocol_letter, length == 1024 ? "-1k" : "", check_name());

    int reply = 0;
    for (int attempt = 0; attempt < 6; attempt++) {
        xy.last_rx = reply;
        line_put(length == 1024 ? STX : SOH);
        line_put(number & 0xFF);
        line_put(255 - (number & 0xFF));
        line_put_run(buffer, length);
        if (proto.use_crc) {
            const uint16_t crc = block_crc16(buffer, static_cast<size_t>(length));
            line_put(crc >> 8);
            line_put(crc & 0xFF);
        } else {
            line_put(block_checksum(buffer, static_cast<size_t>(length)));
        }
        line_flush();
        if (proto.g_mode) {
            proto.first_block = 0;
            return 0;
        }
        const int64_t sent_at = clock_monotonic_ms();

        reply = line_read(proto.reply_timeout);
        // After the first reply only a request, a second CAN or silence ends the wait.
        bool reading_on = false;
        bool looked_behind = false;
        bool early = false;  // the request came while the block was still on its way
        for (;;) {
            if (reply == kTimeout) {
                if (!reading_on) report_error("Timeout on sector ACK");
                break;
            }
            if ((reply == 'C' || reply == NAK) && !looked_behind) {
                // A request that arrives before the block can have reached the receiver may
                // be an older one (a receiver that asked twice). Sending the block again for
                // it makes two copies, two acknowledgements, and every later reply is then
                // taken for the block after the one it answers, until a NAK repeats without
                // end. So the block's own answer is awaited that long; none: the request
                // stands.
                looked_behind = true;
                const int64_t due = answer_due(sent_at, length);
                early = clock_monotonic_ms() < due;
                const int newer = answer_until(due);
                if (newer != kTimeout) {
                    reply = newer;
                    continue;
                }
            }
            if (reply == 'C' || reply == NAK) {
                if (reply == 'C' && proto.first_block) proto.use_crc = 1;
                if (early) {
                    const int word = next_word(kOutOfStepTenths);
                    if (word == ACK) {  // the copy was taken after all
                        reply = ACK;
                        reading_on = false;
                        continue;
                    }
                    if (word == CAN) {
                        report_error("Receiver CANcelled");
                        return -1;
                    }
                    if (word == 'C' && proto.first_block) proto.use_crc = 1;
                }
                if (settle(kRequestPauseTenths) == CAN) {
                    report_error("Receiver CANcelled");
                    return -1;
                }
                report_error("NAK on sector");
                break;
            }
            if (reply == CAN && xy.last_rx == CAN) {
                report_error("Receiver CANcelled");
                return -1;
            }
            if (!reading_on) {
                if (reply == ACK) {
                    proto.first_block = 0;
                    proto.sectors_sent += length / 128;
                    status_block_speed(length);
                    return 0;
                }
                if (reply != CAN) report_error("Got %02x for sector ACK", reply);
            }
            reading_on = true;
            xy.last_rx = reply;
            reply = line_read(proto.reply_timeout);
        }
    }
    report_error("Retry count exceeded");
    return -1;
}

// The block's length, 0 at the end of the file, -1 when the file cannot be read (an I/O error
// must not pass for the end, or a truncated file would be reported as sent).
int fill_block(uint8_t* buffer, int length) {
    const size_t got = tap_read(buffer, 1, static_cast<size_t>(length), proto.in_file);
    if (got < static_cast<size_t>(length) && tap_error(proto.in_file)) {
        report_error("File read ERROR");
        return -1;
    }
    if (got == 0) return 0;
    if (got < static_cast<size_t>(length)) {
        // The receiver's chop rule strips exactly this fill: SUB after a 0, else 0.
        const uint8_t fill = buffer[got - 1] == 0 ? SUB : 0;
        std::memset(buffer + got, fill, static_cast<size_t>(length) - got);
    }
    return length;
}

int wctx(long length) {
    proto.first_block = 1;
    int current = proto.block_len;

    for (;;) {
        const int c = line_read(proto.reply_timeout);
        if (c == CAN) {
            report_error("Receiver CANcelled");
            if (proto.in_file) tap_close(proto.in_file);
            proto.in_file = nullptr;
            return -1;
        }
        if (c == 'C' || c == 'G') proto.use_crc = 1;
        if (c == NAK || c == 'C' || c == 'G' || c == kTimeout) break;
    }

    static uint8_t buffer[1024];
    int number = 0;
    long sent = 0;
    for (;;) {
        if (sent + 896 >= length) current = 128;
        const int n = fill_block(buffer, current);
        if (n == 0) break;
        number++;
        if (n == -1 || send_block(buffer, number, n) == -1) {
            tap_close(proto.in_file);
            proto.in_file = nullptr;
            return -1;
        }
        sent += n;
    }
    tap_close(proto.in_file);
    proto.in_file = nullptr;

    bool acked = false;
    for (int i = 0; i < 5 && !acked; i++) {
        line_purge();
        line_put(EOT);
        line_flush();
        acked = line_read(proto.reply_timeout) == ACK;
    }
    if (!acked) {
        report_error("No ACK on EOT");
        return -1;
    }
    status_row("File accepted by receiver");
    return 0;
}

// ---- Receiving ----

int receive_block(uint8_t* buffer, int first_timeout) {
    xy.last_rx = 0;
    int timeout = first_timeout;
    for (receive_errors = 0; receive_errors < 5; receive_errors++) {
        const int c = line_read(timeout);
        bool timed_out = false;
        if (c == SOH || c == STX) {
            proto.block_len = c == SOH ? 128 : 1024;
            const int number = line_read(100);
            const int complement = line_read(100);
            if (number + complement != 255) {
                report_error("Sector number garbled");
            } else {
                int i = 0;
                for (; i < proto.block_len; i++) {
                    const int b = line_read(100);
                    if (b < 0) break;
                    buffer[i] = static_cast<uint8_t>(b);
                }
                int check_hi = kTimeout, check_lo = 0;
                if (i == proto.block_len) {
                    check_hi = line_read(100);
                    if (proto.use_crc && check_hi >= 0) check_lo = line_read(100);
                }
                if (check_hi < 0 || check_lo < 0) {
                    timed_out = true;
                } else {
                    status_block_speed(proto.block_len);
                    const size_t n = static_cast<size_t>(proto.block_len);
                    bool good;
                    if (proto.use_crc) {
                        good = block_crc16(buffer, n) == ((check_hi << 8) | check_lo);
                        if (!good) report_error("CRC");
                    } else {
                        good = block_checksum(buffer, n) == check_hi;
                        if (!good) report_error("Checksum");
                    }
                    if (good) {
                        proto.first_block = 0;
                        return number;
                    }
                }
            }
        } else if (c == EOT && line_read(3) == kTimeout) {
            return kEndOfFile;
        } else if (c == CAN) {
            if (xy.last_rx == CAN) {
                report_error("Sender CANcelled");
                return -1;
            }
            xy.last_rx = CAN;
            continue;
        } else if (c == kTimeout) {
            timed_out = !proto.first_block;
        } else {
            report_error("Got 0%o sector header", c);
        }
        if (timed_out) report_error("TIMEOUT");

        // Let the line go quiet, then ask again.
        xy.last_rx = 0;
        while (line_read(100) != kTimeout) {
        }
        if (proto.first_block) {
            line_put(proto.use_crc ? 'C' : NAK);
        } else {
            line_put(NAK);
            timeout = 40;
        }
        line_flush();
    }
    send_cancel();
    return -1;
}

int receive_pathname(uint8_t* header) {
    line_purge();
    proto.first_block = 1;
    for (;;) {
        // A short block 0 must not leave the previous header's bytes behind its name.
        std::memset(header, 0, sizeof proto.header);
        put_request();
        const int r = receive_block(header, 200);
        if (r >= 0) {
            // A longer block 0 that failed its check on an earlier try left its bytes there.
            std::memset(header + proto.block_len, 0, sizeof proto.header - proto.block_len);
            line_put(ACK);
            line_flush();
            return 0;
        }
        if (r != kEndOfFile) return -1;
        report_error("Pathname fetch returned %d", r);
        line_put(ACK);
        line_flush();
        line_read(100);
        sleep_ticks(1);
    }
}

int write_block(const uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    const size_t n = static_cast<size_t>(length);
    if (!proto.out_file || tap_write(buffer, 1, n, proto.out_file) != n ||
        tap_error(proto.out_file)) {
        report_error("File write ERROR");
        return -1;
    }
    return 0;
}

int close_received() {
    TapFile* file = proto.out_file;
    proto.out_file = nullptr;
    if (file && tap_close(file) == -1) {
        status_row("File close ERROR");
        return -1;
    }
    return 0;
}

namespace {

void show_block_status(int last_good) {
    const char* kind = proto.block_len == 1024 ? "-1k" : "";
    if (proto.bytes_left < SIZE_KNOWN_LIMIT)
        status_progress("Sector %03d (%dk to go) %cModem%s %s", last_good,
                        static_cast<int>(proto.bytes_left / 1024), transfer_session.protocol_letter,
                        kind, check_name());
    else
        status_progress("Sector %03d (%dk received) %cModem%s %s", last_good,
                        static_cast<int>((SIZE_UNKNOWN - proto.bytes_left) / 1024),
                        transfer_session.protocol_letter, kind, check_name());
}

// Removes the fill a sender put behind the last data byte: a run of 0 or SUB, keeping one byte.
int chop_fill(const uint8_t* block, int length) {
    const uint8_t last = block[length - 1];
    if (last != 0 && last != SUB) return length;
    int kept = length;
    while (kept > 1 && block[kept - 1] == last) kept--;
    if (kept < length) status_row("%d bytes chopped", length - kept);
    return kept;
}

}  // namespace

int receive_file_blocks() {
    proto.first_block = 1;
    int expected = 0;
    int reply = proto.use_crc ? 'C' : NAK;
    xy.blocks_stored = 0;

    for (;;) {
        line_put(reply);
        line_flush();

        const int slot = xy.blocks_stored % 2;
        const int r = receive_block(xy.block_buf[slot], xy.blocks_stored % 128 == 0 ? 200 : 150);
        xy.block_lens[slot] = proto.block_len;
        show_block_status(expected);

        const int pending = (xy.blocks_stored + 1) % 2;
        if (r >= 0 && r == ((expected + 1) & 0xFF)) {
            expected++;
            reply = ACK;
            if (xy.blocks_stored > 0) {
                long n = xy.block_lens[pending];
                if (n > proto.bytes_left) n = proto.bytes_left;
                if (write_block(xy.block_buf[pending], static_cast<int>(n)) == -1) return -1;
                proto.bytes_left -= n;
                if (proto.bytes_left < 0) proto.bytes_left = 0;
            }
            xy.blocks_stored++;
            show_block_status(expected);
        } else if (r >= 0 && r == (expected & 0xFF)) {
            report_error("Received dup sector");
            reply = ACK;
        } else if (r == kEndOfFile) {
            if (xy.blocks_stored > 0) {
                int n = xy.block_lens[pending];
                if (n > proto.bytes_left) n = static_cast<int>(proto.bytes_left);
                if (proto.chop && xy.block_lens[pending] < proto.bytes_left)
                    n = chop_fill(xy.block_buf[pending], n);
                if (write_block(xy.block_buf[pending], n) == -1) return -1;
                proto.bytes_left -= n;
                if (proto.bytes_left < 0) proto.bytes_left = 0;
            }
            if (close_received() == -1) return -1;
            line_put(ACK);
            line_flush();
            status_row("Normal end of file");
            status_summary(proto.file_length ? proto.file_length : SIZE_UNKNOWN - proto.bytes_left);
            return 0;
        } else if (r == -1) {
            return -1;
        } else {
            report_error("Sync error");
            return -1;
        }
    }
}
