// Fuzz target for the line-parameter text of phone-book entries and scripts and for a bit rate
// on its own (command line, the notebook's Other field): any text through port_set_params with
// the port closed leaves only framing values the device can take and a speed that is the old
// one or the text's own digits; a rate taken on its own is exactly the text's number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"

namespace {

bool blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text's digits as settings_parse_speed must read them: blanks around, leading zeros gone.
std::string digits_of(const char* text) {
    const char* p = text;
    while (blank(*p)) p++;
    std::string d;
    while (*p >= '0' && *p <= '9') d += *p++;
    while (blank(*p)) p++;
    if (*p) return "";
    const size_t nonzero = d.find_first_not_of('0');
    return nonzero == std::string::npos ? "" : d.substr(nonzero);
}

}  // namespace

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
    if (settings.baud != 9600) {
        // A new speed is the text's leading number, never one cut down from a longer one.
        const char* p = text.data();
        while (blank(*p)) p++;
        if (*p == '+') p++;
        const std::string shown = std::to_string(settings.baud);
        const char* q = p;
        while (*q == '0') q++;
        if (std::strncmp(q, shown.c_str(), shown.size()) != 0) std::abort();
        if (q[shown.size()] >= '0' && q[shown.size()] <= '9') std::abort();
    }

    uint32_t rate = 7;
    std::string reason;
    const bool taken = settings_parse_speed(text.data(), &rate, &reason);
    const std::string digits = digits_of(text.data());
    if (taken) {
        if (rate == 0 || !reason.empty()) std::abort();
        if (std::to_string(rate) != digits) std::abort();
    } else {
        if (rate != 7 || reason.empty()) std::abort();
        const bool fits = digits.size() < 10 || (digits.size() == 10 && digits <= "4294967295");
        if (!digits.empty() && fits) std::abort();  // a rate that fits was refused
    }
    return 0;
}
