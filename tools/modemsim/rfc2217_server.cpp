// The modem simulator's RFC 2217 server: one client at a time on loopback, the telnet
// negotiation through the shared codec, and the Com Port Control commands answered and kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modemsim/modemsim.h"

namespace modemsim {

namespace {

// Keeps a telnet client's serial-port settings in the shared g_line record, answers its commands
// from there and hands its plain data to the modem. open_server has to succeed first;
// client_accepted then takes over a connected descriptor, resets the telnet state and queues the
// opening negotiation. From there client_bytes splits each batch into data, telnet replies and
// subnegotiations, and com_port_command works through the last of these. Answers leave through
// line_send_raw because they are already framed as telnet commands, which escaping would spoil.
// client_closed gives up the descriptor and may end the call.
void reply_value(uint8_t command, const std::string& value) {
    line_send_raw(telnet_com_port(static_cast<uint8_t>(command + kCpServerOffset), value));
}

void reply_byte(uint8_t command, uint8_t v) {
    reply_value(command, std::string(1, static_cast<char>(v)));
}

// Expects the option byte, the command byte and then the value; anything shorter or for another
// option is ignored without an answer. The size, parity and speed commands answer with the setting
// now in force, so a refused value shows the client what was kept.
void com_port_command(const std::string& s) {
    Line& l = g_line;
    if (s.size() < 2 || static_cast<uint8_t>(s[0]) != kOptComPort) return;
    const auto cmd = static_cast<uint8_t>(s[1]);
    const std::string value = s.substr(2);
    // A missing value reads as 0, which is outside the ranges for data size, parity and stop size,
    // so it changes nothing and serves as a query.
    const uint8_t v = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
    switch (cmd) {
        case kCpSignature:
            // Only an empty signature asks for ours; one with text is the client naming itself and
            // gets no answer.
            if (value.empty()) reply_value(cmd, "QNT modemsim");
            break;
        case kCpSetBaudrate: {
            uint32_t rate = 0;
            // The rate comes highest byte first: 00 00 25 80 builds up to 0x2580, which is 9600.
            // Bytes after the fourth are ignored.
            for (size_t i = 0; i < value.size() && i < 4; i++)
                rate = rate << 8 | static_cast<uint8_t>(value[i]);
            // Zero, or no value at all, asks for the current rate and must not overwrite it.
            if (rate) l.baud = rate;
            std::string out;
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<char>(l.baud >> shift));
            reply_value(cmd, out);
            break;
        }
        case kCpSetDatasize:
            if (v >= 5 && v <= 8) l.datasize = v;
            reply_byte(cmd, l.datasize);
            break;
        case kCpSetParity:
            if (v >= 1 && v <= 5) l.parity = v;
            reply_byte(cmd, l.parity);
            break;
        case kCpSetStopsize:
            if (v >= 1 && v <= 3) l.stopsize = v;
            reply_byte(cmd, l.stopsize);
            break;
        case kCpSetControl:
            switch (v) {
                case kCtlFlowRequest:
                    reply_byte(cmd, l.flow);
                    break;
                case kCtlFlowNone:
                case kCtlFlowXon:
                case kCtlFlowHardware:
                case kCtlFlowDcd:
                case kCtlFlowDsr:
                    // The DCD and DSR choices match none of the three tests below, so they leave
                    // the inbound setting as it was.
                    l.flow = v;
                    // The commands for both directions set the inbound side too.
                    if (v == kCtlFlowNone) l.inflow = kCtlInFlowNone;
                    if (v == kCtlFlowXon) l.inflow = kCtlInFlowXon;
                    if (v == kCtlFlowHardware) l.inflow = kCtlInFlowHardware;
                    reply_byte(cmd, v);
                    break;
                case kCtlBreakRequest:
                    reply_byte(cmd, l.breaking ? kCtlBreakOn : kCtlBreakOff);
                    break;
                case kCtlBreakOn:
                    // Only the change from off to on counts, so on, on, off, on makes two breaks.
                    if (!l.breaking) l.breaks++;
                    l.breaking = true;
                    reply_byte(cmd, v);
                    break;
                case kCtlBreakOff:
                    l.breaking = false;
                    reply_byte(cmd, v);
                    break;
                case kCtlDtrRequest:
                    reply_byte(cmd, l.dtr ? kCtlDtrOn : kCtlDtrOff);
                    break;
                case kCtlDtrOn:
                case kCtlDtrOff: {
                    // The old state is kept because only a drop from on to off may reach the
                    // modem; a repeated off is just answered. The answer is queued before
                    // dtr_dropped runs, so it goes ahead of any output that call causes.
                    const bool was = l.dtr;
                    l.dtr = v == kCtlDtrOn;
                    reply_byte(cmd, v);
                    if (was && !l.dtr) dtr_dropped();
                    break;
                }
                case kCtlRtsRequest:
                    reply_byte(cmd, l.rts ? kCtlRtsOn : kCtlRtsOff);
                    break;
                case kCtlRtsOn:
                case kCtlRtsOff:
                    l.rts = v == kCtlRtsOn;
                    reply_byte(cmd, v);
                    break;
                case kCtlInFlowRequest:
                    reply_byte(cmd, l.inflow);
                    break;
                case kCtlInFlowNone:
                case kCtlInFlowXon:
                case kCtlInFlowHardware:
                case kCtlInFlowDtr:
                    l.inflow = v;
                    reply_byte(cmd, v);
                    break;
                default:
                    break;
            }
            break;
        case kCpFlowSuspend:
            l.suspended = true;
            break;
        case kCpFlowResume:
            l.suspended = false;
            break;
        case kCpSetLinestateMask:
            l.line_mask = v;
            reply_byte(cmd, v);
            break;
        case kCpSetModemstateMask:
            l.modem_mask = v;
            reply_byte(cmd, v);
            l.modem_sent = static_cast<uint8_t>(~l.modem_sent);  // tell the state again
            line_modem_state(dcd());
            break;
        case kCpPurgeData:
            reply_byte(cmd, v);
            break;
        default:
            break;
    }
}

}  // namespace

bool open_server() {
    Line& l = g_line;
    l.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l.listen_fd < 0) return false;
    const int one = 1;
    ::setsockopt(l.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Bound to the loopback address, the port can be reached only from this machine.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(g_cfg.rfc2217_port));
    if (::bind(l.listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    if (::listen(l.listen_fd, 4) != 0) return false;
    // With port 0 the system picks the port during bind, so the real number has to be read back
    // from the socket.
    socklen_t len = sizeof a;
    ::getsockname(l.listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    g_cfg.rfc2217_port = ntohs(a.sin_port);
    return true;
}

void client_accepted(int fd) {
    Line& l = g_line;
    set_nonblock(fd);
    // Without this, small writes such as a single echoed character could be held back until
    // earlier data is acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    l.client = fd;
    // Bytes left for an earlier client must go before the greeting is queued, or they would reach
    // the new client ahead of it.
    l.out.clear();
    l.announced = false;
    l.dtr = l.rts = true;
    l.breaking = l.suspended = false;
    l.modem_mask = 0xFF;
    l.line_mask = 0;
    telnet_reset(&l.tn);
    l.tn.allow_us[kOptBinary] = l.tn.allow_us[kOptSga] = true;
    // Com Port Control is allowed on the client's side only: the client performs the option and
    // this end asks for it, which is why it is asked for below but never offered.
    l.tn.allow_him[kOptBinary] = l.tn.allow_him[kOptSga] = l.tn.allow_him[kOptComPort] = true;
    std::string hello;
    telnet_offer(&l.tn, kOptBinary, &hello);
    telnet_ask(&l.tn, kOptBinary, &hello);
    telnet_offer(&l.tn, kOptSga, &hello);
    telnet_ask(&l.tn, kOptSga, &hello);
    telnet_ask(&l.tn, kOptComPort, &hello);
    line_send_raw(hello);
    trace("RFC 2217 client connected");
}

// With &D0 (dtr_mode 0) a call outlives its client; in the other modes it ends without a NO
// CARRIER report, as nobody is left to read it.
void client_closed() {
    trace("RFC 2217 client left");
    ::close(g_line.client);
    // Cleared before any hang-up, so that nothing uses a closed descriptor number, which the
    // system may hand out again.
    g_line.client = -1;
    g_line.out.clear();
    // The terminal is gone: as if it had dropped DTR.
    if (g_modem.dtr_mode != 0 && connected()) hang_up(false);
}

void client_bytes(const uint8_t* bytes, size_t n) {
    Line& l = g_line;
    std::string data, reply;
    std::vector<std::string> subnegs;
    telnet_feed(&l.tn, bytes, static_cast<int>(n), &data, &reply, &subnegs);
    line_send_raw(reply);
    // The modem lines are first told once the client has agreed to the option, and only once per
    // connection, since client_accepted alone clears the flag.
    if (!l.announced && l.tn.him[kOptComPort] == kTnYes) {
        l.announced = true;
        l.modem_sent = static_cast<uint8_t>(~0);
        line_modem_state(dcd());
    }
    // Commands are carried out before the batch's data is passed on, so the modem sees that data
    // with the new settings in place.
    for (const auto& s : subnegs) {
        com_port_command(s);
        // If a command leaves no client, the rest of the batch is dropped, its data included.
        if (l.client < 0) return;
    }
    terminal_bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

}  // namespace modemsim
