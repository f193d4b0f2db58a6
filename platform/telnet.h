// The telnet codec: option negotiation for both sides of a connection, IAC escaping, CR NUL
// padding and subnegotiations. It turns bytes into bytes and owns no connection, so a client
// and a server use it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Telnet commands and the option numbers in use here.
constexpr uint8_t kTelnetSe = 240;
constexpr uint8_t kTelnetNop = 241;
constexpr uint8_t kTelnetBreak = 243;
constexpr uint8_t kTelnetSb = 250;
constexpr uint8_t kTelnetWill = 251;
constexpr uint8_t kTelnetWont = 252;
constexpr uint8_t kTelnetDo = 253;
constexpr uint8_t kTelnetDont = 254;
constexpr uint8_t kTelnetIac = 255;
constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;
constexpr uint8_t kOptTerminalType = 24;
constexpr uint8_t kOptWindowSize = 31;  // NAWS
constexpr uint8_t kOptComPort = 44;
// TERMINAL-TYPE subnegotiation codes.
constexpr uint8_t kTtypeIs = 0;
constexpr uint8_t kTtypeSend = 1;
// Longest terminal-type name the option carries.
constexpr size_t kTtypeMax = 40;

// One side of a telnet connection: the state of every option on both sides (RFC 1143 without
// its queue), which options it agrees to, and the receive parser.
enum TelnetOptionState : uint8_t { kTnNo = 0, kTnYes = 1, kTnWantYes = 2, kTnWantNo = 3 };

struct TelnetCodec {
    uint8_t us[256];         // options on our side (WILL/WONT)
    uint8_t him[256];        // options on the peer's side (DO/DONT)
    bool allow_us[256];      // options we enable when the peer asks (DO)
    bool allow_him[256];     // options we let the peer enable (WILL)
    int state;               // receive parser state
    uint8_t verb;            // WILL/WONT/DO/DONT being read
    bool after_cr;           // the last data byte was CR (NUL after it is padding)
    std::string sb;          // subnegotiation being collected
    uint32_t commands_seen;  // other telnet commands (NOP, BREAK, ...), for tests
};

// No option on, none allowed, parser at rest.
void telnet_reset(TelnetCodec* tn);
// Asks to enable an option on our side (WILL) or the peer's (DO); appends what to send. Nothing
// is sent for an option already on or asked for.
void telnet_offer(TelnetCodec* tn, uint8_t option, std::string* out);
void telnet_ask(TelnetCodec* tn, uint8_t option, std::string* out);
// Parses received bytes: data goes to data, answers to the peer's negotiation to reply, and each
// complete subnegotiation (option byte first, IAC doubling undone, cut at 1024 bytes) to
// subnegs. Sequences split across calls are kept in the codec.
void telnet_feed(TelnetCodec* tn, const uint8_t* in, int n, std::string* data, std::string* reply,
                 std::vector<std::string>* subnegs);
// Escapes data for sending: IAC doubled; outside binary mode (our side), CR padded with NUL.
void telnet_escape(const TelnetCodec* tn, const uint8_t* in, int n, std::string* out);
// How many bytes telnet_escape makes of one data byte (1 or 2).
size_t telnet_escaped_size(const TelnetCodec* tn, uint8_t b);
// IAC SB option payload IAC SE, with IAC doubled inside.
void telnet_subneg(uint8_t option, const std::string& payload, std::string* out);
// A client's answer to one received subnegotiation (as telnet_feed hands it over): TERMINAL-TYPE
// SEND is answered IS name, the name in capitals, cut to kTtypeMax and kept to printable ASCII
// (an empty or unprintable name goes as UNKNOWN). Returns false, appending nothing, for every
// other subnegotiation.
bool telnet_terminal_type_answer(const std::string& subneg, const char* name, std::string* out);
// The NAWS subnegotiation telling the window size (columns, rows; each cut to 0..65535).
void telnet_window_size(int columns, int rows, std::string* out);
