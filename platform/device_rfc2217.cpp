// The network serial backend: a telnet client speaking Com Port Control (RFC 2217) over the
// shared socket core, that maps the driver's control functions onto the server's commands and
// keeps what its notifications say.
#include "platform/device_rfc2217.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/netsock.h"

// ---- Names and commands ----

std::string telnet_com_port(uint8_t command, const std::string& value) {
    // The command byte leads and its value bytes follow; the option code is passed apart from
    // them. In the strings that subneg_received gets, the option comes first, so there the command
    // is byte 1 and the value starts at byte 2.
    std::string payload(1, static_cast<char>(command));
    payload += value;
    std::string out;
    telnet_subneg(kOptComPort, payload, &out);
    return out;
}

namespace {

std::string rfc2217_name_read(const char* name, std::string* host, std::string* port) {
    return net_read_name(name, "rfc2217://", nullptr, host, port);
}

}  // namespace

bool rfc2217_parse_name(const char* name, std::string* host, std::string* port) {
    return rfc2217_name_read(name, host, port).empty();
}

// ---- The backend ----

namespace {

struct Rfc2217Config {
    int connect_ms = 5000;
    int answer_ms = 3000;
};

// Shared by all devices of this backend and read again at each use, so a change of answer_ms also
// reaches devices that are already open.
Rfc2217Config g_rfc;

// How long opening waits for the first modem-state notification.
constexpr int kFirstStateMs = 1000;

// Commands 0 to 12 index the two answer tables. A command added above kCpPurgeData needs this
// raised first, or its answers are dropped and set_and_check would index past the tables.
constexpr int kComPortCodes = 13;

// Allocated by n_open and deleted by n_close, or by n_open itself when the negotiation fails.
struct NetDevice {
    NetSock sock;
    TelnetCodec tn;
    bool have_modem_state = false;
    uint8_t modem_state = 0;                    // CTS/DSR/RI/DCD as last notified
    uint8_t modem_out = kModemDtr | kModemRts;  // as last requested
    // A count rather than a flag, so that a waiter can tell a new answer from an old one even when
    // both carry the same value.
    uint32_t acks[kComPortCodes] = {};          // answers seen, by command
    uint32_t ack_value[kComPortCodes] = {};     // the value of the last answer
    bool breaking = false;
    bool hard_flow = false;
    bool suspended = false;  // the server asked us to stop sending
    std::string signature;
};

// The device's context is its socket core, whose owner is the device record.
NetDevice* dev(void* ctx) {
    // The void pointer was made from a NetSock*, so it has to be cast back to that type before its
    // owner is read.
    return static_cast<NetDevice*>(static_cast<NetSock*>(ctx)->owner);
}

// A line whose server is gone has no carrier, nor any other modem line.
void connection_lost(NetSock* s) {
    // A line that was already low raises no event. The events are worked out before the state is
    // cleared, because they depend on the old levels.
    NetDevice* d = dev(s);
    if (d->modem_state & kModemDcd) s->events |= kEventDcd;
    if (d->modem_state & kModemCts) s->events |= kEventCts;
    if (d->modem_state & kModemDsr) s->events |= kEventDsr;
    d->modem_state = 0;
}

// Takes an event from either of two signs: a level that differs from the last one kept, or the
// server's own change flag. With 0x30 kept, a notification of 0xB0 gives changed = 0x80 and so a
// DCD event, even without the flag 0x08.
void modem_notified(NetDevice* d, uint8_t v) {
    const uint8_t now = v & 0xF0;
    // The first notification has no earlier level to be compared with, so only its change flags
    // can raise events.
    const uint8_t changed = d->have_modem_state ? (now ^ d->modem_state) : 0;
    uint16_t& events = d->sock.events;
    // The flag matters for a short pulse: CTS may drop and rise again between two notifications,
    // which leaves the level the same but the flag set.
    if ((changed & kModemCts) || (v & kModemDeltaCts)) events |= kEventCts;
    if ((changed & kModemDsr) || (v & kModemDeltaDsr)) events |= kEventDsr;
    if ((changed & kModemDcd) || (v & kModemDeltaDcd)) events |= kEventDcd;
    // Ring is reported when it ends: by the server's flag, or by RI going from high to low. RI
    // going high raises nothing.
    if ((v & kModemRingEnd) || ((changed & kModemRi) && !(now & kModemRi))) events |= kEventRing;
    d->modem_state = now;
    d->have_modem_state = true;
}

void subneg_received(NetDevice* d, const std::string& s) {
    if (s.size() < 2 || static_cast<uint8_t>(s[0]) != kOptComPort) return;
    const uint8_t code = static_cast<uint8_t>(s[1]);
    // Server codes run from 100 to 112. This check also keeps c within the answer tables.
    if (code < kCpServerOffset || code >= kCpServerOffset + kComPortCodes) return;
    const int c = code - kCpServerOffset;
    const std::string value = s.substr(2);
    uint32_t v = 0;
    // The value is read with its high byte first, up to four bytes: 00 00 25 80 gives 9600, and a
    // single byte 08 gives 8. An empty value gives 0.
    for (size_t i = 0; i < value.size() && i < 4; i++) v = v << 8 | static_cast<uint8_t>(value[i]);
    // Counted before the switch, so commands without a case of their own, such as the baud rate,
    // are still recorded for set_and_check and n_bit_rate.
    d->acks[c]++;
    d->ack_value[c] = v;
    switch (c) {
        case kCpSignature:
            d->signature = value;
            break;
        case kCpNotifyModemstate:
            // An empty notification is skipped, since taking it as 0 would report all the lines as
            // low.
            if (!value.empty()) modem_notified(d, static_cast<uint8_t>(value[0]));
            break;
        case kCpNotifyLinestate:
            if (!value.empty()) {
                const auto l = static_cast<uint8_t>(value[0]);
                if (l & kLineBreak) d->sock.events |= kEventBreak;
                if (l & (kLineFraming | kLineParity | kLineOverrun)) d->sock.events |= kEventError;
            }
            break;
        case kCpFlowSuspend:
            // Holds back n_write until a resume arrives; commands are still sent meanwhile.
            d->suspended = true;
            break;
        case kCpFlowResume:
            d->suspended = false;
            break;
        default:
            break;
    }
}

// What the server sent, decoded: data to rx, negotiation answered, Com Port Control kept.
void take_in(NetSock* s, const uint8_t* bytes, int n) {
    NetDevice* d = dev(s);
    std::vector<std::string> subnegs;
    // Data goes to rx and negotiation answers to tx during decoding; the subnegotiations are
    // collected and handled after the whole block has been decoded.
    telnet_feed(&d->tn, bytes, n, &s->rx, &s->tx, &subnegs);
    for (const auto& sub : subnegs) subneg_received(d, sub);
}

const NetSockProtocol kRfc2217Protocol = {take_in, connection_lost};

// Queues a command and sends it whole, or fails after the answer time-out.
int send_command(NetDevice* d, uint8_t command, const std::string& value) {
    // A return of 0 means the command has left, not that the server accepted it. The loss is
    // tested again after the flush so that a connection dropped meanwhile reports its own error
    // instead of a time-out.
    NetSock* s = &d->sock;
    if (s->lost) return s->error;
    s->tx += telnet_com_port(command, value);
    const bool sent = netsock_flush(s, g_rfc.answer_ms);
    if (s->lost) return s->error;
    return sent ? 0 : ETIMEDOUT;
}

// Does not wait for the server's answer, unlike set_and_check, so a control the server turns down
// still returns 0 here.
int send_control(NetDevice* d, uint8_t value) {
    return send_command(d, kCpSetControl, std::string(1, static_cast<char>(value)));
}

// Sends a line setting and waits for the server's answer, which carries the value in force.
int set_and_check(NetDevice* d, uint8_t command, const std::string& value, uint32_t expect) {
    // The count is taken before sending, so an answer that comes in while the command is still
    // being flushed is not missed.
    const uint32_t seen = d->acks[command];
    if (const int rc = send_command(d, command, value)) return rc;
    if (!netsock_wait_for(&d->sock, g_rfc.answer_ms,
                          [d, command, seen] { return d->acks[command] != seen; }))
        return d->sock.lost ? d->sock.error : ETIMEDOUT;
    // A server may answer with another value than the one asked for. If 115200 is requested and
    // the answer says 57600, this returns EINVAL, and n_bit_rate then gives 57600.
    return d->ack_value[command] == expect ? 0 : EINVAL;
}

int refuse(int err, const std::string& why, std::string* reason) {
    *reason = why;
    return err;
}

// Connects, negotiates Com Port Control and asks for notifications before handing out the context.
// On failure it sets reason and leaves *ctx untouched.
int n_open(const char* name, void** ctx, std::string* reason) {
    std::string host, port;
    if (!rfc2217_parse_name(name, &host, &port))
        return refuse(EINVAL, "a network serial port is named rfc2217://HOST:PORT", reason);
    int fd = -1;
    if (const int rc = net_connect(host, port, g_rfc.connect_ms, &fd, reason)) return rc;

    auto* d = new NetDevice;
    NetSock* s = &d->sock;
    netsock_start(s, fd, host + ":" + port, &kRfc2217Protocol, d);
    TelnetCodec& tn = d->tn;
    telnet_reset(&tn);
    // The permissions are set before the offers go out and before any input is decoded. Com Port
    // Control is allowed on our side alone, as the client is the one that offers it.
    tn.allow_us[kOptBinary] = tn.allow_us[kOptSga] = tn.allow_us[kOptComPort] = true;
    tn.allow_him[kOptBinary] = tn.allow_him[kOptSga] = true;
    telnet_offer(&tn, kOptComPort, &s->tx);
    telnet_offer(&tn, kOptBinary, &s->tx);
    telnet_ask(&tn, kOptBinary, &s->tx);
    telnet_offer(&tn, kOptSga, &s->tx);
    telnet_ask(&tn, kOptSga, &s->tx);
    // Waits for the answer to the Com Port Control offer, whether yes or no. Binary and SGA may
    // still be open when this ends.
    const bool answered =
        netsock_flush(s, g_rfc.answer_ms) &&
        netsock_wait_for(s, g_rfc.answer_ms, [d] { return d->tn.us[kOptComPort] != kTnWantYes; });
    if (!answered || d->tn.us[kOptComPort] != kTnYes) {
        int rc;
        std::string why;
        // Loss is tested first because it also ends the wait without an answer and would otherwise
        // be reported as a time-out.
        if (s->lost) {
            rc = s->error;
            why = s->where + " closed the connection during the telnet negotiation";
        } else if (!answered) {
            rc = ETIMEDOUT;
            why = "no telnet answer from " + s->where + " (not an RFC 2217 server?)";
        } else {
            rc = EPROTONOSUPPORT;
            why = s->where + " refuses serial port control (RFC 2217)";
        }
        // The message has been built from s->where by now; s lies inside d and is gone after the
        // delete.
        netsock_close(s, 0);
        delete d;
        return refuse(rc, why, reason);
    }
    // Notifications of breaks and line errors, and of every modem line.
    send_command(
        d, kCpSetLinestateMask,
        std::string(1, static_cast<char>(kLineBreak | kLineFraming | kLineParity | kLineOverrun)));
    // 0xFF selects the four levels and the four change flags. Neither mask command's result is
    // checked, so opening goes on without them; a lost connection shows up in the next command.
    send_command(d, kCpSetModemstateMask, std::string(1, static_cast<char>(0xFF)));
    // Servers tell the modem lines as soon as the option is on; until then they read as low.
    netsock_wait_for(s, kFirstStateMs < g_rfc.answer_ms ? kFirstStateMs : g_rfc.answer_ms,
                     [d] { return d->have_modem_state; });
    // Whatever was raised during opening is dropped, so the driver starts without pending events.
    // The modem levels themselves are kept.
    s->events = 0;
    *ctx = s;
    return 0;
}

// Ends a break that is still on before closing, so that the remote line is not left in it.
void n_close(void* ctx) {
    NetDevice* d = dev(ctx);
    if (d->breaking && !d->sock.lost) send_control(d, kCtlBreakOff);
    netsock_close(&d->sock, g_rfc.answer_ms);
    delete d;
}

// While the server has suspended us, waits up to the write time-out that n_set_dcb stored. The
// resume comes in through take_in, which clears the flag during the wait.
int n_write(void* ctx, const void* bytes, int n, int* written) {
    NetDevice* d = dev(ctx);
    if (d->sock.lost) return d->sock.error;
    // Flow control from the server holds the data, as CTS would.
    if (d->suspended)
        netsock_wait_for(&d->sock, d->sock.write_timeout_ms, [d] { return !d->suspended; });
    if (d->suspended) return 0;
    return netsock_write(&d->sock, &d->tn, bytes, n, written);
}

// Sends whatever part of the settings has a command and returns ENOTSUP at the end for the rest; a
// failed command takes precedence over that. For handshake 0x09 and flow_replace 0x80, it sends
// hardware flow control (3) and DTR on (8), with no separate inbound or RTS command.
int n_set_dcb(void* ctx, const DeviceControlBlock& dcb) {
    NetDevice* d = dev(ctx);
    const uint8_t hs = dcb.handshake;
    const uint8_t rts_mode = dcb.flow_replace & 0xC0;
    bool unsupported = false;

    // One outbound flow control: the commands for "outbound/both" also set the inbound side.
    const int outbound_lines = !!(hs & 0x08) + !!(hs & 0x10) + !!(hs & 0x20);
    uint8_t out = kCtlFlowNone;
    if (hs & 0x08)
        out = kCtlFlowHardware;
    else if (hs & 0x10)
        out = kCtlFlowDsr;
    else if (hs & 0x20)
        out = kCtlFlowDcd;
    else if (dcb.flow_replace & 0x01)
        out = kCtlFlowXon;
    // The first match above wins, in the order CTS, DSR, DCD, XON. Handshake 0x18 therefore sends
    // hardware flow control, and the DSR part is reported as unsupported.
    if (outbound_lines > 1 || (outbound_lines && (dcb.flow_replace & 0x01))) unsupported = true;

    uint8_t in = kCtlInFlowNone;
    if (rts_mode == 0x80)
        in = kCtlInFlowHardware;
    else if ((hs & 0x03) == 0x02)
        in = kCtlInFlowDtr;
    else if (dcb.flow_replace & 0x02)
        in = kCtlInFlowXon;
    if (rts_mode == 0x80 && (dcb.flow_replace & 0x02)) unsupported = true;
    // The inbound mode that the outbound command brings with it. With flow_replace 0x01 alone, XON
    // (2) implies inbound XON (15) while none (14) is wanted, so both 2 and 14 are sent.
    const uint8_t implied = out == kCtlFlowHardware ? kCtlInFlowHardware
                            : out == kCtlFlowXon    ? kCtlInFlowXon
                                                    : kCtlInFlowNone;
    // DSR input sensitivity and toggling RTS have no command.
    if ((hs & 0x40) || rts_mode == 0xC0) unsupported = true;

    // Outbound goes first: sent after the inbound command, it would overwrite that setting.
    int rc = send_control(d, out);
    if (!rc && in != implied) rc = send_control(d, in);
    // When DTR does the input flow control (0x02), no fixed level is sent and modem_out keeps its
    // last DTR bit.
    if (!rc && (hs & 0x03) != 0x02) {
        rc = send_control(d, (hs & 0x03) == 0x01 ? kCtlDtrOn : kCtlDtrOff);
        if (hs & 0x01)
            d->modem_out |= kModemDtr;
        else
            d->modem_out &= ~kModemDtr;
    }
    // RTS gets a fixed level just for modes 0x40 (on) and 0x00 (off); in handshake mode 0x80 the
    // server drives it.
    if (!rc && (rts_mode == 0x40 || rts_mode == 0x00)) {
        rc = send_control(d, rts_mode == 0x40 ? kCtlRtsOn : kCtlRtsOff);
        if (rts_mode == 0x40)
            d->modem_out |= kModemRts;
        else
            d->modem_out &= ~kModemRts;
    }
    d->hard_flow = out == kCtlFlowHardware;
    // The block counts in units of 10 ms, so 50 becomes 500 ms.
    d->sock.write_timeout_ms = dcb.write_timeout * 10;
    if (rc) return rc;
    return unsupported ? ENOTSUP : 0;
}

int n_set_bit_rate(void* ctx, uint32_t rate) {
    // Rate 0 would ask for the current rate instead of setting one.
    if (rate == 0) return EINVAL;
    std::string value;
    // Four bytes, high byte first: 115200 is sent as 00 01 C2 00. subneg_received puts the answer
    // together in the same order.
    for (int shift = 24; shift >= 0; shift -= 8) value.push_back(static_cast<char>(rate >> shift));
    return set_and_check(dev(ctx), kCpSetBaudrate, value, rate);
}

// The rate of the server's last answer to a rate request: the one its line runs at.
int n_bit_rate(void* ctx, uint32_t* rate) {
    const NetDevice* d = dev(ctx);
    // Tests the count, not the value, to know whether any answer has come yet.
    if (!d->acks[kCpSetBaudrate]) return ENOTSUP;
    *rate = d->ack_value[kCpSetBaudrate];
    return 0;
}

// Sends size, parity and stop bits in turn and waits for each answer. A failure stops there, and
// the settings already confirmed stay in force.
int n_set_line_control(void* ctx, const LineControl& line) {
    NetDevice* d = dev(ctx);
    // Also keeps stop_bits within the three entries of kStop.
    if (line.data_bits < 5 || line.data_bits > 8 || line.parity > 4 || line.stop_bits > 2)
        return EINVAL;
    // The RFC counts parity from 1 (none, odd, even, mark, space) and has 1.5 stop bits as 3.
    static const uint8_t kStop[] = {1, 3, 2};
    const uint8_t size = line.data_bits;
    // For 7 data bits, even parity (2) and two stop bits (2), the values sent are 7, 3 and 2.
    const uint8_t parity = static_cast<uint8_t>(line.parity + 1);
    const uint8_t stop = kStop[line.stop_bits];
    if (const int rc =
            set_and_check(d, kCpSetDatasize, std::string(1, static_cast<char>(size)), size))
        return rc;
    if (const int rc =
            set_and_check(d, kCpSetParity, std::string(1, static_cast<char>(parity)), parity))
        return rc;
    return set_and_check(d, kCpSetStopsize, std::string(1, static_cast<char>(stop)), stop);
}

int n_break_on(void* ctx) {
    NetDevice* d = dev(ctx);
    const int rc = send_control(d, kCtlBreakOn);
    if (rc == 0) d->breaking = true;
    return rc;
}

int n_break_off(void* ctx) {
    NetDevice* d = dev(ctx);
    const int rc = send_control(d, kCtlBreakOff);
    // If sending fails, the flag stays set, so n_close tries once more to end the break while the
    // connection stands.
    if (rc == 0) d->breaking = false;
    return rc;
}

// A bit in on_mask raises the line; a bit missing from both masks lowers it; a bit in off_mask
// alone leaves it as it is. With on_mask = kModemDtr and off_mask = 0xFF, DTR goes on and RTS is
// not touched.
int n_set_modem_control(void* ctx, uint8_t on_mask, uint8_t off_mask) {
    NetDevice* d = dev(ctx);
    int rc = 0;
    if (on_mask & kModemDtr) {
        rc = send_control(d, kCtlDtrOn);
        if (!rc) d->modem_out |= kModemDtr;
    } else if (!(off_mask & kModemDtr)) {
        rc = send_control(d, kCtlDtrOff);
        if (!rc) d->modem_out &= ~kModemDtr;
    }
    // A failed DTR command ends the call before RTS is tried. modem_out changes just for commands
    // that were sent.
    if (rc) return rc;
    if (on_mask & kModemRts) {
        rc = send_control(d, kCtlRtsOn);
        if (!rc) d->modem_out |= kModemRts;
    } else if (!(off_mask & kModemRts)) {
        rc = send_control(d, kCtlRtsOff);
        if (!rc) d->modem_out &= ~kModemRts;
    }
    return rc;
}

int n_com_status(void* ctx, uint8_t* out) {
    NetDevice* d = dev(ctx);
    // Takes in waiting notifications first, so that the CTS level tested below is current.
    netsock_pump(&d->sock);
    uint8_t b = 0;
    // Before the first notification the zero in modem_state means unknown, not CTS low, so no hold
    // is reported.
    if (d->hard_flow && d->have_modem_state && !(d->modem_state & kModemCts))
        b |= kComStatusCtsHold;
    if (d->breaking) b |= kComStatusBreaking;
    *out = b;
    return 0;
}

int n_modem_output(void* ctx, uint8_t* out) {
    *out = dev(ctx)->modem_out;
    return 0;
}

// Reads 0 both before the first notification and after the connection is lost, and returns success
// in both cases.
int n_modem_input(void* ctx, uint8_t* out) {
    NetDevice* d = dev(ctx);
    netsock_pump(&d->sock);
    *out = d->modem_state;
    return 0;
}

// The netsock_ entries are shared with the telnet and TCP backend and work on the context
// directly, which is why the context is the socket core and not the device record.
const DeviceOps kRfc2217Ops = {
    .open = n_open,
    .close = n_close,
    .read = netsock_read,
    .write = n_write,
    .rx_count = netsock_rx_count,
    .set_dcb = n_set_dcb,
    .set_bit_rate = n_set_bit_rate,
    .set_line_control = n_set_line_control,
    .break_on = n_break_on,
    .break_off = n_break_off,
    .set_modem_control = n_set_modem_control,
    .com_status = n_com_status,
    .xmit_status = netsock_xmit_status,
    .modem_output = n_modem_output,
    .modem_input = n_modem_input,
    .com_event = netsock_com_event,
    .wait_readable = netsock_wait_readable,
    .fd = netsock_fd,
    .bit_rate = n_bit_rate,
};

}  // namespace

// The values are stored without a range check. Opening waits at most kFirstStateMs for the first
// modem state, or answer_ms if that is shorter.
void rfc2217_set_timeouts(int connect_ms, int answer_ms) {
    g_rfc.connect_ms = connect_ms;
    g_rfc.answer_ms = answer_ms;
}

void rfc2217_reset() {
    g_rfc = Rfc2217Config{};
}

const DeviceOps* device_rfc2217_ops() {
    return &kRfc2217Ops;
}

DeviceNameForms device_rfc2217_names() {
    static const DeviceNameForm kForms[] = {
        {"rfc2217://HOST:PORT", "a network serial port (RFC 2217, as ser2net serves it)",
         "rfc2217://", rfc2217_name_read, &kRfc2217Ops},
    };
    // The count must match the rows of kForms, which is static so that it outlives this call.
    return {kForms, 1};
}
