// The telnet codec: the receive parser, option negotiation for both sides, and the escaping of
// data and subnegotiations for sending.
#include "platform/telnet.h"

namespace {

// Turns a received byte stream into data, negotiation replies and subnegotiations, one byte at a
// time, and builds the escaped bytes for sending. telnet_feed keeps its place in the codec, so a
// sequence may break off at any byte and go on in the next call. Its verbs go to negotiate, which
// updates the us and him tables; telnet_offer and telnet_ask mark an option as wanted there first,
// so that the peer's agreement counts as an answer and not as a new request. The binary option in
// these tables decides how a CR travels.
enum ParserState { kStData, kStIac, kStVerb, kStSb, kStSbIac };

// A subnegotiation longer than this is cut: nothing we understand comes near it.
constexpr size_t kSbLimit = 1024;

void put3(std::string* out, uint8_t a, uint8_t b, uint8_t c) {
    out->push_back(static_cast<char>(a));
    out->push_back(static_cast<char>(b));
    out->push_back(static_cast<char>(c));
}

// The answer to one negotiation verb, as RFC 1143 has it: reply only when a state changes, so
// that two sides never answer each other for ever.
void negotiate(TelnetCodec* tn, uint8_t verb, uint8_t opt, std::string* reply) {
    // WILL and WONT speak of the peer's own options, so they change him and are answered DO or
    // DONT; DO and DONT speak of ours, kept in us, and are answered WILL or WONT.
    const bool peer_side = verb == kTelnetWill || verb == kTelnetWont;
    uint8_t& s = peer_side ? tn->him[opt] : tn->us[opt];
    const bool allowed = peer_side ? tn->allow_him[opt] : tn->allow_us[opt];
    const uint8_t yes = peer_side ? kTelnetDo : kTelnetWill;
    const uint8_t no = peer_side ? kTelnetDont : kTelnetWont;
    const bool enable = verb == kTelnetWill || verb == kTelnetDo;
    if (enable) {
        if (s == kTnNo) {
            if (allowed) {
                s = kTnYes;
                put3(reply, kTelnetIac, yes, opt);
            } else {
                put3(reply, kTelnetIac, no, opt);
            }
        } else if (s == kTnWantYes) {
            // The answer to our own telnet_offer or telnet_ask, so no reply goes out: after our
            // WILL 0, the peer's DO 0 moves us[0] from kTnWantYes to kTnYes.
            s = kTnYes;
        } else if (s == kTnWantNo) {
            s = kTnNo;  // our refusal was answered by an offer: it stays off
        }
    } else {
        // Only the end of an option that was on is acknowledged; a refusal of one we asked for
        // just clears kTnWantYes.
        if (s == kTnYes) put3(reply, kTelnetIac, no, opt);
        s = kTnNo;
    }
}

}  // namespace

void telnet_reset(TelnetCodec* tn) {
    *tn = TelnetCodec{};
}

void telnet_offer(TelnetCodec* tn, uint8_t option, std::string* out) {
    if (tn->us[option] == kTnYes || tn->us[option] == kTnWantYes) return;
    tn->us[option] = kTnWantYes;
    put3(out, kTelnetIac, kTelnetWill, option);
}

void telnet_ask(TelnetCodec* tn, uint8_t option, std::string* out) {
    if (tn->him[option] == kTnYes || tn->him[option] == kTnWantYes) return;
    tn->him[option] = kTnWantYes;
    put3(out, kTelnetIac, kTelnetDo, option);
}

void telnet_feed(TelnetCodec* tn, const uint8_t* in, int n, std::string* data, std::string* reply,
                 std::vector<std::string>* subnegs) {
    for (int i = 0; i < n; i++) {
        const uint8_t b = in[i];
        switch (tn->state) {
            case kStData:
                if (b == kTelnetIac) {
                    tn->state = kStIac;
                    break;
                }
                // Outside binary mode a bare CR travels as CR NUL; the NUL is not data.
                if (tn->after_cr && b == 0 && tn->him[kOptBinary] != kTnYes) {
                    tn->after_cr = false;
                    break;
                }
                data->push_back(static_cast<char>(b));
                // Set anew by each data byte, so only a NUL right after a CR is dropped: 13 0 0
                // yields 13 0.
                tn->after_cr = b == '\r';
                break;
            case kStIac:
                tn->state = kStData;
                if (b == kTelnetIac) {
                    data->push_back(static_cast<char>(b));
                    tn->after_cr = false;
                } else if (b >= kTelnetWill) {
                    tn->verb = b;
                    tn->state = kStVerb;
                } else if (b == kTelnetSb) {
                    tn->sb.clear();
                    tn->state = kStSb;
                } else {
                    tn->commands_seen++;
                }
                break;
            case kStVerb:
                negotiate(tn, tn->verb, b, reply);
                tn->state = kStData;
                break;
            case kStSb:
                if (b == kTelnetIac)
                    tn->state = kStSbIac;
                else if (tn->sb.size() < kSbLimit)
                    tn->sb.push_back(static_cast<char>(b));
                break;
            case kStSbIac:
                if (b == kTelnetIac) {
                    // Bytes past the limit are dropped but still parsed, so the closing IAC SE is
                    // found and the cut subnegotiation is handed over.
                    if (tn->sb.size() < kSbLimit) tn->sb.push_back(static_cast<char>(b));
                    tn->state = kStSb;
                } else if (b == kTelnetSe) {
                    subnegs->push_back(tn->sb);
                    tn->sb.clear();
                    tn->state = kStData;
                } else {
                    // A command inside a subnegotiation ends it unfinished; the command counts.
                    tn->sb.clear();
                    tn->state = kStIac;
                    // Steps back so that the loop reads this byte again as the one after an IAC:
                    // IAC SB 24 IAC NOP drops the 24 and counts one command.
                    i--;
                }
                break;
        }
    }
}

void telnet_escape(const TelnetCodec* tn, const uint8_t* in, int n, std::string* out) {
    const bool binary = tn->us[kOptBinary] == kTnYes;
    for (int i = 0; i < n; i++) {
        out->push_back(static_cast<char>(in[i]));
        if (in[i] == kTelnetIac)
            out->push_back(static_cast<char>(kTelnetIac));
        else if (in[i] == '\r' && !binary)
            out->push_back('\0');
    }
}

// Has to agree with telnet_escape byte for byte; the result for CR changes when negotiation turns
// our binary option on or off.
size_t telnet_escaped_size(const TelnetCodec* tn, uint8_t b) {
    if (b == kTelnetIac) return 2;
    if (b == '\r' && tn->us[kOptBinary] != kTnYes) return 2;
    return 1;
}

void telnet_subneg(uint8_t option, const std::string& payload, std::string* out) {
    out->push_back(static_cast<char>(kTelnetIac));
    out->push_back(static_cast<char>(kTelnetSb));
    out->push_back(static_cast<char>(option));
    // Only IAC is doubled. A CR gets no NUL here, just as telnet_feed keeps CR NUL as it stands
    // inside a subnegotiation.
    for (const char c : payload) {
        out->push_back(c);
        if (static_cast<uint8_t>(c) == kTelnetIac) out->push_back(c);
    }
    out->push_back(static_cast<char>(kTelnetIac));
    out->push_back(static_cast<char>(kTelnetSe));
}

bool telnet_terminal_type_answer(const std::string& subneg, const char* name, std::string* out) {
    if (subneg.size() != 2 || static_cast<uint8_t>(subneg[0]) != kOptTerminalType ||
        static_cast<uint8_t>(subneg[1]) != kTtypeSend)
        return false;
    // The option's names are upper-case NVT ASCII; anything else would reach the host's
    // terminal database as noise.
    std::string payload(1, static_cast<char>(kTtypeIs));
    // payload already holds the IS byte, so the test still lets in the 40th name character and
    // stops at 41 bytes. A null name adds nothing and ends as UNKNOWN.
    for (const char* p = name; p && *p && payload.size() <= kTtypeMax; p++) {
        const char c = *p;
        // Bytes from 128 up are dropped whether char is signed (below the space) or unsigned
        // (above '~').
        if (c <= ' ' || c > '~') continue;
        payload.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (payload.size() == 1) payload += "UNKNOWN";
    telnet_subneg(kOptTerminalType, payload, out);
    return true;
}

void telnet_window_size(int columns, int rows, std::string* out) {
    auto clamp = [](int v) { return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v; };
    const int c = clamp(columns), r = clamp(rows);
    // High byte first: 80 by 24 gives 0 80 0 24. A width of 255 gives 0 255, and telnet_subneg
    // doubles that 255.
    const char payload[4] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF),
                             static_cast<char>(r >> 8), static_cast<char>(r & 0xFF)};
    telnet_subneg(kOptWindowSize, std::string(payload, sizeof payload), out);
}
