// The network serial backend (RFC 2217, Telnet Com Port Control) and the telnet codec it shares
// with the modem simulator's server side: option negotiation, IAC escaping, subnegotiations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

// Telnet commands and the options the serial line uses.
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
constexpr uint8_t kOptComPort = 44;

// Com Port Control commands as the client sends them; the server answers with code + 100.
enum ComPortCommand : uint8_t {
    kCpSignature = 0,
    kCpSetBaudrate = 1,
    kCpSetDatasize = 2,
    kCpSetParity = 3,
    kCpSetStopsize = 4,
    kCpSetControl = 5,
    kCpNotifyLinestate = 6,
    kCpNotifyModemstate = 7,
    kCpFlowSuspend = 8,
    kCpFlowResume = 9,
    kCpSetLinestateMask = 10,
    kCpSetModemstateMask = 11,
    kCpPurgeData = 12,
};
constexpr uint8_t kCpServerOffset = 100;

// SET-CONTROL values.
enum ComPortControl : uint8_t {
    kCtlFlowRequest = 0,
    kCtlFlowNone = 1,
    kCtlFlowXon = 2,
    kCtlFlowHardware = 3,
    kCtlBreakRequest = 4,
    kCtlBreakOn = 5,
    kCtlBreakOff = 6,
    kCtlDtrRequest = 7,
    kCtlDtrOn = 8,
    kCtlDtrOff = 9,
    kCtlRtsRequest = 10,
    kCtlRtsOn = 11,
    kCtlRtsOff = 12,
    kCtlInFlowRequest = 13,
    kCtlInFlowNone = 14,
    kCtlInFlowXon = 15,
    kCtlInFlowHardware = 16,
    kCtlFlowDcd = 17,
    kCtlInFlowDtr = 18,
    kCtlFlowDsr = 19,
};

// NOTIFY-LINESTATE bits.
constexpr uint8_t kLineBreak = 0x10;
constexpr uint8_t kLineFraming = 0x08;
constexpr uint8_t kLineParity = 0x04;
constexpr uint8_t kLineOverrun = 0x02;
// NOTIFY-MODEMSTATE: the high nibble is CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80 (the same bits as
// the driver's modem input byte); the low nibble flags changes.
constexpr uint8_t kModemDeltaCts = 0x01;
constexpr uint8_t kModemDeltaDsr = 0x02;
constexpr uint8_t kModemRingEnd = 0x04;
constexpr uint8_t kModemDeltaDcd = 0x08;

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
// Asks to enable an option on our side (WILL) or the peer's (DO); appends what to send.
void telnet_offer(TelnetCodec* tn, uint8_t option, std::string* out);
void telnet_ask(TelnetCodec* tn, uint8_t option, std::string* out);
// Parses received bytes: data goes to data, answers to the peer's negotiation to reply, and each
// complete subnegotiation (option byte first, IAC doubling undone) to subnegs. Sequences split
// across calls are kept in the codec.
void telnet_feed(TelnetCodec* tn, const uint8_t* in, int n, std::string* data, std::string* reply,
                 std::vector<std::string>* subnegs);
// Escapes data for sending: IAC doubled; outside binary mode, CR padded with NUL.
void telnet_escape(const TelnetCodec* tn, const uint8_t* in, int n, std::string* out);
// IAC SB option payload IAC SE, with IAC doubled inside.
void telnet_subneg(uint8_t option, const std::string& payload, std::string* out);
// A Com Port Control subnegotiation: command and value bytes.
std::string telnet_com_port(uint8_t command, const std::string& value);

// "rfc2217://HOST:PORT": the host (brackets of an IPv6 literal removed) and the port; false
// when the name does not have that form.
bool rfc2217_parse_name(const char* name, std::string* host, std::string* port);

// How long opening waits for the connection and for the server's answers, and how long a line
// setting waits for its acknowledgement (milliseconds). Tests shorten them.
void rfc2217_set_timeouts(int connect_ms, int answer_ms);
// Back to the default time-outs.
void rfc2217_reset();

// The backend for "rfc2217://" names.
const DeviceOps* device_rfc2217_ops();
