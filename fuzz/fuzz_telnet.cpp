// Fuzz target for the telnet codec: server bytes in random pieces decode as in one piece, the
// decoded data survives a round trip through the escaping, every subnegotiation gets a well-formed
// answer or none, and the same bytes read as a host name give a sound host and port or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/device_telnet.h"
#include "platform/telnet.h"

namespace {

struct Decoded {
    std::string data, reply;
    std::vector<std::string> subnegs;
};

void prepare(TelnetCodec* tn, bool binary) {
    telnet_reset(tn);
    tn->allow_us[kOptBinary] = tn->allow_us[kOptSga] = tn->allow_us[kOptComPort] = true;
    tn->allow_him[kOptBinary] = tn->allow_him[kOptSga] = true;
    if (binary) tn->us[kOptBinary] = tn->him[kOptBinary] = kTnYes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t seed = data[0];
    const bool binary = seed & 0x80;
    data++;
    size--;

    TelnetCodec whole;
    prepare(&whole, binary);
    Decoded a;
    telnet_feed(&whole, data, static_cast<int>(size), &a.data, &a.reply, &a.subnegs);

    TelnetCodec pieces;
    prepare(&pieces, binary);
    Decoded b;
    size_t at = 0, step = (seed & 0x0F) + 1;
    while (at < size) {
        const size_t n = size - at < step ? size - at : step;
        telnet_feed(&pieces, data + at, static_cast<int>(n), &b.data, &b.reply, &b.subnegs);
        at += n;
        step = step * 5 % 17 + 1;
    }
    if (a.data != b.data || a.reply != b.reply || a.subnegs != b.subnegs) std::abort();
    if (a.data.size() > size) std::abort();
    for (const auto& s : a.subnegs)
        if (s.size() > 1024) std::abort();
    // Answers are whole negotiation triples.
    if (a.reply.size() % 3 != 0) std::abort();
    for (size_t i = 0; i < a.reply.size(); i += 3)
        if (static_cast<uint8_t>(a.reply[i]) != kTelnetIac ||
            static_cast<uint8_t>(a.reply[i + 1]) < kTelnetWill)
            std::abort();

    // What was decoded, escaped by a sender in binary mode, decodes to itself.
    TelnetCodec sender, receiver;
    prepare(&sender, true);
    prepare(&receiver, true);
    std::string wire;
    telnet_escape(&sender, reinterpret_cast<const uint8_t*>(a.data.data()),
                  static_cast<int>(a.data.size()), &wire);
    Decoded c;
    telnet_feed(&receiver, reinterpret_cast<const uint8_t*>(wire.data()),
                static_cast<int>(wire.size()), &c.data, &c.reply, &c.subnegs);
    if (c.data != a.data || !c.reply.empty() || !c.subnegs.empty()) std::abort();

    // A terminal-type answer reads back as one IS subnegotiation of a printable name.
    for (const auto& s : a.subnegs) {
        std::string answer;
        if (!telnet_terminal_type_answer(s, a.data.c_str(), &answer)) continue;
        TelnetCodec host;
        prepare(&host, false);
        Decoded d;
        telnet_feed(&host, reinterpret_cast<const uint8_t*>(answer.data()),
                    static_cast<int>(answer.size()), &d.data, &d.reply, &d.subnegs);
        if (!d.data.empty() || d.subnegs.size() != 1) std::abort();
        const std::string& is = d.subnegs[0];
        if (is.size() < 3 || is.size() > 2 + kTtypeMax) std::abort();
        if (static_cast<uint8_t>(is[0]) != kOptTerminalType || is[1] != kTtypeIs) std::abort();
        for (size_t i = 2; i < is.size(); i++)
            if (is[i] <= ' ' || is[i] > '~' || (is[i] >= 'a' && is[i] <= 'z')) std::abort();
    }

    // The input as a device name: a host and a port in range, or a refusal.
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* scheme : {"telnet://", "tcp://"}) {
        std::string host, port;
        bool telnet = false;
        if (!net_parse_name((scheme + text).c_str(), &host, &port, &telnet)) continue;
        const long value = std::strtol(port.c_str(), nullptr, 10);
        if (host.empty() || value < 1 || value > 65535) std::abort();
        if (telnet != (scheme[1] == 'e')) std::abort();
    }
    return 0;
}
