// Fuzz target for the line-parameter text of phone-book entries and scripts: any text through
// port_set_params with the port closed leaves only framing values the device can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    std::memset(&settings, 0, sizeof settings);
    settings.baud = 9600;
    settings.data_bits = 8;
    settings.parity = 0;
    settings.stop_bits = 1;
    port_set_params(text.data());

    if (settings.data_bits != 7 && settings.data_bits != 8) std::abort();
    if (settings.parity < 0 || settings.parity > 4) std::abort();
    if (settings.stop_bits != 1 && settings.stop_bits != 2) std::abort();
    if (settings.baud == 0) std::abort();
    return 0;
}
