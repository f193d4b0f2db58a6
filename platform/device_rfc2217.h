// The network serial backend (RFC 2217, Telnet Com Port Control): the option's command and
// notification values, shared with the modem simulator's server side, and the client backend.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device.h"
#include "platform/telnet.h"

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

// The backend for "rfc2217://" names, and that form.
const DeviceOps* device_rfc2217_ops();
DeviceNameForms device_rfc2217_names();
