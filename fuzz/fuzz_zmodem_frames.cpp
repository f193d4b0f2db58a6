// Fuzz target for the ZModem header and subpacket readers: line bytes read as headers and data,
// results in range and buffers respected, and frames of our own sender reading back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_line.h"
#include "transfer/zmodem.h"

namespace {

constexpr int kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

// Input: flags, a variant byte (a buffer length, and the ends of the round trip's subpackets),
// then the line.
//   flags bits 0-1 line speed, bit 2 escape every control, bits 3-4 subpacket buffer length,
//   bit 5 read a subpacket after every header, bits 6-7 the header form of the round trip.
constexpr int kSpeeds[4] = {2400, 9600, 115200, 300};
constexpr int kLongest = ZMAX_SUBPACKET + 1;  // the variant's buffers reach one byte beyond

int buffer_length(int flags, int variant) {
    switch ((flags >> 3) & 3) {
        case 0:
            return 1024;  // the header buffer
        case 1:
            return 32;  // the attention string
        case 2:
            // Every short length, then steps of about 64 up to kLongest.
            return variant < 128 ? variant : 128 + (variant - 128) * (kLongest - 128) / 127;
        default:
            return ZMAX_SUBPACKET;  // the receiver's data buffer
    }
}

bool is_end(int r) {
    return r >= GOTCRCE && r <= GOTCRCW;
}

bool carries_data(int type) {
    return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND;
}

// Headers and subpackets straight from the input, as a receiver would read them.
void read_frames(int flags, int length) {
    uint8_t header[4 + kGuard];
    static uint8_t buffer[kLongest + kGuard];
    for (int frame = 0; frame < 64; frame++) {
        std::memset(header + 4, kGuardByte, kGuard);
        proto.zmodem_seen = 0;
        const int r = zgethdr(header);
        if (r < ZTIMEOUT || r > 255) std::abort();
        for (int i = 4; i < 4 + kGuard; i++)
            if (header[i] != kGuardByte) std::abort();
        const int kind = zframe.rx_frame_kind;
        if (kind != 0 && kind != ZBIN && kind != ZHEX && kind != ZBIN32) std::abort();
        if (zframe.rx_crc32 != (kind == ZBIN32 ? 1 : 0) && kind != 0) std::abort();
        // A cancel comes back as ZCAN too; every other type is a header that passed its CRC.
        if (r >= 0 && r != ZCAN) {
            if (kind == 0 || !proto.zmodem_seen) std::abort();
            if (zframe.rx_pos != get_position(header)) std::abort();
        }
        if (r == ZTIMEOUT) return;
        if (r < 0 || !(carries_data(r) || (flags & 0x20))) continue;

        for (int packet = 0; packet < 64; packet++) {
            std::memset(buffer + length, kGuardByte, kGuard);
            const int e = zrdat32(buffer, length);
            if (!is_end(e) && e != ZCAN && e != ZERROR && e != ZTIMEOUT) std::abort();
            if (zframe.rx_count < 0 || zframe.rx_count > length) std::abort();
            if (!is_end(e) && zframe.rx_count != 0) std::abort();
            for (int i = length; i < length + kGuard; i++)
                if (buffer[i] != kGuardByte) std::abort();
            if (e == ZTIMEOUT) return;
            if (e != GOTCRCG && e != GOTCRCQ) break;
        }
    }
}

// Our own sender's header and subpackets, behind noise that holds no header start and no CAN,
// read back as they were sent.
void round_trip(int flags, int variant, const uint8_t* data, size_t size) {
    static const int kForms[4] = {ZBIN, ZHEX, ZBIN32, ZBIN32};
    const int form = kForms[(flags >> 6) & 3];
    uint8_t sent_header[4] = {0, 0, 0, 0};
    const int type = size > 0 ? data[0] : static_cast<int>(ZDATA);
    for (size_t i = 0; i < 4 && i + 1 < size; i++) sent_header[i] = data[i + 1];
    const uint8_t* payload = size > 5 ? data + 5 : data;
    const size_t payload_len = size > 5 ? size - 5 : 0;

    std::string wire;
    for (size_t i = 0; i < payload_len && wire.size() < 200; i++)
        if (payload[i] != ZPAD && payload[i] != (ZPAD | 0x80) && payload[i] != ZDLE)
            wire.push_back(static_cast<char>(payload[i]));

    fuzz_line::take_sent();
    zframe.tx_crc32_allowed = form == ZBIN32;
    if (form == ZHEX)
        zshhdr(type, sent_header);
    else
        zsbhdr(type, sent_header);
    // Three subpackets cut from the data, each as long as the receiver takes at most; the last
    // one ends the frame.
    size_t cuts[4] = {0, payload_len / 3, payload_len * 2 / 3, payload_len};
    for (int k = 0; k < 3; k++)
        if (cuts[k + 1] - cuts[k] > ZMAX_SUBPACKET) cuts[k + 1] = cuts[k] + ZMAX_SUBPACKET;
    const int ends[3] = {(variant & 1) ? ZCRCG : ZCRCQ, (variant & 2) ? ZCRCQ : ZCRCG,
                         (variant & 4) ? ZCRCE : ZCRCW};
    for (int k = 0; k < 3; k++)
        zsdata(payload + cuts[k], static_cast<int>(cuts[k + 1] - cuts[k]), ends[k]);
    wire += fuzz_line::take_sent();
    fuzz_line::load(wire);

    uint8_t header[4];
    if (zgethdr(header) != type) std::abort();
    if (std::memcmp(header, sent_header, 4) != 0) std::abort();
    if (zframe.rx_frame_kind != form || zframe.rx_pos != get_position(sent_header)) std::abort();
    static uint8_t buffer[ZMAX_SUBPACKET];
    for (int k = 0; k < 3; k++) {
        if (zrdat32(buffer, ZMAX_SUBPACKET) != GOTOR + ends[k]) std::abort();
        const size_t n = cuts[k + 1] - cuts[k];
        if (zframe.rx_count != static_cast<int>(n)) std::abort();
        if (n > 0 && std::memcmp(buffer, payload + cuts[k], n) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int flags = data[0];
    const int variant = data[1];
    const int length = buffer_length(flags, variant);
    data += 2;
    size -= 2;

    fuzz_line::start(data, size, kSpeeds[flags & 3]);
    zframe.escape_all = (flags >> 2) & 1;
    try {
        read_frames(flags, length);
        round_trip(flags, variant, data, size);
    } catch (const TransferAbort&) {
        std::abort();  // nobody asked to abort
    }
    fuzz_line::finish();
    return 0;
}
