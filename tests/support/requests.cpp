// Transfer requests for the tests that call a main routine directly.
#include "tests/support/requests.h"

#include <cstring>

namespace {

// Builds requests for both directions: it starts from the reset state, looks the protocol up by
// its key and sets flags by whether their letters occur in options, in any order. Case matters, as
// "c" and "C" set different flags. The string must not be null.
TransferRequest request(int direction, char key, const char* options, const std::string& path) {
    TransferRequest r;
    transfer_request_reset(&r);
    r.direction = direction;
    r.protocol = transfer_protocol_by_key(key);
    r.crc = std::strchr(options, 'c') != nullptr;
    r.chop = std::strchr(options, 'C') != nullptr;
    r.always_discard = std::strchr(options, '0') != nullptr;
    r.block_1k = std::strchr(options, 'k') != nullptr;
    r.ask = false;
    r.path = path;
    return r;
}

}  // namespace

TransferRequest receive_request(char key, const char* options, const std::string& target) {
    return request(kTransferReceive, key, options, target);
}

TransferRequest send_request(char key, const char* options, const std::string& file) {
    return request(kTransferSend, key, options, file);
}
