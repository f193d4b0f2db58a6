// Fuzz target for the XModem/YModem block reader: line bytes read as blocks and block 0, results
// in range, every block taken really arrived whole, and only requests or a cancel go back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_line.h"
#include "transfer/xymodem.h"

namespace {

constexpr int kEndOfFile = -10;
constexpr int kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

// Input: flags, then the line.
//   bit 0 CRC-16 (else checksum), bit 1 no good block yet, bits 2-3 first time-out,
//   bits 4-5 line speed, bit 6 read block 0 (receive_pathname) instead of blocks.
constexpr int kTimeouts[4] = {200, 150, 40, 10};
constexpr int kSpeeds[4] = {115200, 2400, 9600, 300};

const std::string kCancel = std::string(10, CAN) + std::string(10, '\b');

std::string received_line() {
    std::string all;
    for (const auto& b : fuzz_line::g_line.bursts) all += b;
    return all;
}

// Whether the block came down the line in one piece: header, number pair (number, or any when it
// is -1), data and check.
bool arrived(const uint8_t* data, int length, int number, const std::string& line) {
    std::string tail(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (proto.use_crc) {
        const uint16_t crc = block_crc16(data, static_cast<size_t>(length));
        tail += static_cast<char>(crc >> 8);
        tail += static_cast<char>(crc & 0xFF);
    } else {
        tail += static_cast<char>(block_checksum(data, static_cast<size_t>(length)));
    }
    const char head = static_cast<char>(length == 1024 ? STX : SOH);
    for (size_t at = line.find(tail, 3); at != std::string::npos; at = line.find(tail, at + 1)) {
        const int n = static_cast<uint8_t>(line[at - 2]);
        if (line[at - 3] == head && n + static_cast<uint8_t>(line[at - 1]) == 255 &&
            (number < 0 || n == number))
            return true;
    }
    return false;
}

// What went back: the allowed bytes, then at most one cancel sequence, at the very end.
void check_sent(const std::string& sent, const std::string& allowed, bool may_cancel) {
    std::string body = sent;
    if (body.size() >= kCancel.size() &&
        body.compare(body.size() - kCancel.size(), kCancel.size(), kCancel) == 0) {
        if (!may_cancel) std::abort();
        body.resize(body.size() - kCancel.size());
    }
    if (body.find_first_not_of(allowed) != std::string::npos) std::abort();
}

void check_block(const uint8_t* buffer, int r, int number, const std::string& line) {
    if (proto.block_len != 128 && proto.block_len != 1024) std::abort();
    if (receive_errors < 0 || receive_errors > 5) std::abort();
    if (r < 0) return;
    if (r > 255 || proto.first_block) std::abort();
    if (!arrived(buffer, proto.block_len, number, line)) std::abort();
}

void read_blocks(int flags) {
    const std::string line = received_line();
    uint8_t buffer[1024 + kGuard];
    std::memset(buffer + 1024, kGuardByte, kGuard);
    for (int call = 0; call < 16; call++) {
        const int first_block = proto.first_block;
        fuzz_line::take_sent();
        const int r = receive_block(buffer, kTimeouts[(flags >> 2) & 3]);
        if (r != -1 && r != kEndOfFile && (r < 0 || r > 255)) std::abort();
        check_block(buffer, r, r, line);
        for (int i = 1024; i < 1024 + kGuard; i++)
            if (buffer[i] != kGuardByte) std::abort();
        // A request repeats the first one while no block is good, and is a NAK after that.
        const std::string requests(1, first_block && proto.use_crc ? 'C' : NAK);
        const std::string sent = fuzz_line::take_sent();
        check_sent(sent, requests, r == -1);
        if (sent.size() > 5 + kCancel.size()) std::abort();
        if (r == -1) return;
    }
}

void read_block0() {
    const std::string line = received_line();
    const int r = receive_pathname(proto.header);
    if (r != 0 && r != -1) std::abort();
    check_sent(fuzz_line::take_sent(), std::string{'C', NAK, ACK}, r == -1);
    if (r == -1) return;
    check_block(proto.header, 0, -1, line);  // block 0 is taken whatever its number
    // Nothing of an earlier, longer try stays behind a short block 0.
    for (size_t i = static_cast<size_t>(proto.block_len); i < sizeof proto.header; i++)
        if (proto.header[i] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int flags = data[0];
    fuzz_line::start(data + 1, size - 1, kSpeeds[(flags >> 4) & 3]);
    proto.use_crc = flags & 1;
    proto.first_block = (flags >> 1) & 1;
    try {
        if (flags & 0x40)
            read_block0();
        else
            read_blocks(flags);
    } catch (const TransferAbort&) {
        std::abort();  // nobody asked to abort
    }
    fuzz_line::finish();
    return 0;
}
