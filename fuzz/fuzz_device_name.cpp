// Fuzz target for device names as the user gives them: any text, alone and after each network
// scheme, resolves without a crash (blank means no device, a network name stays as given), and
// a name found well formed is one its backend reads, with a host and a port in 1..65535.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/device.h"
#include "platform/device_rfc2217.h"
#include "platform/device_telnet.h"

namespace {

void check(const std::string& name) {
    const std::string resolved = device_resolve_name(name.c_str());
    const bool blank = name.find_first_not_of(" \t") == std::string::npos;
    // Only a relative path can come back empty (no current directory).
    if (blank ? !resolved.empty() : resolved.empty() && name.find('/') == std::string::npos)
        std::abort();
    const bool network = device_backend_for(name.c_str()) != device_termios_ops();
    if (network && resolved != name) std::abort();

    std::string why;
    const bool well_formed = device_name_well_formed(name.c_str(), &why);
    if (well_formed != why.empty()) std::abort();
    if (!well_formed || !network) return;
    std::string host, port;
    bool telnet = false;
    const bool read = device_backend_for(name.c_str()) == device_rfc2217_ops()
                          ? rfc2217_parse_name(name.c_str(), &host, &port)
                          : net_parse_name(name.c_str(), &host, &port, &telnet);
    const long value = std::strtol(port.c_str(), nullptr, 10);
    if (!read || host.empty() || value < 1 || value > 65535) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A name is a C string: it ends at the first NUL.
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    check(text);
    for (const char* scheme : {"telnet://", "TCP://", "rfc2217://"}) check(scheme + text);
    return 0;
}
