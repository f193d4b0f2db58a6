// The network host backend: telnet:// and tcp:// names over the shared socket core. The telnet
// form runs the shared codec as a client (its options, terminal types and window size); both
// stand the carrier for the connection and take the serial-only requests without effect.
#include "platform/device_telnet.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/netsock.h"
#include "platform/telnet.h"

// ---- Names ----

namespace {

std::string telnet_name_read(const char* name, std::string* host, std::string* port) {
    return net_read_name(name, "telnet://", kTelnetDefaultPort, host, port);
}

std::string tcp_name_read(const char* name, std::string* host, std::string* port) {
    return net_read_name(name, "tcp://", nullptr, host, port);
}

}  // namespace

bool net_parse_name(const char* name, std::string* host, std::string* port, bool* telnet) {
    if (telnet_name_read(name, host, port).empty()) {
        *telnet = true;
        return true;
    }
    *telnet = false;
    return tcp_name_read(name, host, port).empty();
}

// ---- The backend ----

namespace {

struct NetConfig {
    int connect_ms = 10000;
    int settle_ms = 2000;
    std::string terminal_types = "ANSI";  // best first, separated by commas
    int columns = kTelnetColumns;         // what NAWS tells a newly connected host
    int rows = kTelnetRows;
};

NetConfig g_net;

// A host asks the terminal type again to walk through a client's list of names; a host that
// keeps asking gets no more answers after these.
constexpr int kMaxTtypeAnswers = 16;
// How long opening and a break wait for the socket to take a few bytes.
constexpr int kControlSendMs = 3000;

struct NetHost {
    NetSock sock;
    bool telnet = false;
    TelnetCodec tn;
    uint8_t modem_out = kModemDtr | kModemRts;  // as last requested; nothing acts on it
    bool naws_sent = false;
    int columns = kTelnetColumns, rows = kTelnetRows;  // the terminal's size as NAWS tells it
    int ttype_answers = 0;
};

// The device's context is its socket core, whose owner is the host record.
NetSock* sock_of(void* ctx) {
    return static_cast<NetSock*>(ctx);
}

NetHost* host_of(void* ctx) {
    return static_cast<NetHost*>(sock_of(ctx)->owner);
}

// The name for the host's k-th request: the list in order, the last once more to end it, then
// from the start again.
std::string terminal_type_at(int k) {
    std::vector<std::string> names;
    size_t from = 0;
    for (;;) {
        const size_t comma = g_net.terminal_types.find(',', from);
        names.push_back(g_net.terminal_types.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    const size_t n = names.size();
    return names[std::min(static_cast<size_t>(k) % (n + 1), n - 1)];
}

// What the host sent, decoded: data to rx, and our answers to its negotiation queued.
void take_in(NetSock* s, const uint8_t* bytes, int n) {
    NetHost* d = host_of(s);
    if (!d->telnet) {
        s->rx.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        return;
    }
    std::vector<std::string> subnegs;
    telnet_feed(&d->tn, bytes, n, &s->rx, &s->tx, &subnegs);
    for (const auto& sub : subnegs) {
        if (d->tn.us[kOptTerminalType] != kTnYes || d->ttype_answers >= kMaxTtypeAnswers) continue;
        const std::string name = terminal_type_at(d->ttype_answers);
        if (telnet_terminal_type_answer(sub, name.c_str(), &s->tx)) d->ttype_answers++;
    }
    // The size goes once each time the host turns NAWS on.
    if (d->tn.us[kOptWindowSize] != kTnYes) {
        d->naws_sent = false;
    } else if (!d->naws_sent) {
        telnet_window_size(d->columns, d->rows, &s->tx);
        d->naws_sent = true;
    }
}

// Every line drops with the connection.
void connection_lost(NetSock* s) {
    s->events |= kEventDcd | kEventCts | kEventDsr;
}

const NetSockProtocol kHostProtocol = {take_in, connection_lost};

int refuse(int err, const std::string& why, std::string* reason) {
    *reason = why;
    return err;
}

// Our offers have all been answered (a host that answers none is waited for only so long).
bool settled(const NetHost* d) {
    for (const uint8_t o : {kOptBinary, kOptSga})
        if (d->tn.us[o] == kTnWantYes || d->tn.him[o] == kTnWantYes) return false;
    return d->tn.us[kOptWindowSize] != kTnWantYes;
}

int h_open(const char* name, void** ctx, std::string* reason) {
    std::string host, port;
    bool telnet = false;
    if (!net_parse_name(name, &host, &port, &telnet))
        return refuse(EINVAL, "a network host is named telnet://HOST[:PORT] or tcp://HOST:PORT",
                      reason);
    int fd = -1;
    if (const int rc = net_connect(host, port, g_net.connect_ms, &fd, reason)) return rc;

    auto* d = new NetHost;
    NetSock* s = &d->sock;
    netsock_start(s, fd, host + ":" + port, &kHostProtocol, d);
    d->telnet = telnet;
    d->columns = g_net.columns;
    d->rows = g_net.rows;
    telnet_reset(&d->tn);
    if (telnet) {
        TelnetCodec& tn = d->tn;
        // We send and take 8-bit data without the go-ahead, tell our type and size, and let the
        // host echo; every other option is refused.
        for (const uint8_t o : {kOptBinary, kOptSga, kOptTerminalType, kOptWindowSize})
            tn.allow_us[o] = true;
        for (const uint8_t o : {kOptBinary, kOptSga, kOptEcho}) tn.allow_him[o] = true;
        telnet_offer(&tn, kOptBinary, &s->tx);
        telnet_ask(&tn, kOptBinary, &s->tx);
        telnet_offer(&tn, kOptSga, &s->tx);
        telnet_ask(&tn, kOptSga, &s->tx);
        telnet_offer(&tn, kOptWindowSize, &s->tx);
        netsock_flush(s, kControlSendMs);
        netsock_wait_for(s, g_net.settle_ms, [d] { return settled(d); });
        if (s->lost && netsock_pending(s) == 0) {
            const int err = s->error;
            const std::string where = s->where;
            netsock_close(s, 0);
            delete d;
            return refuse(err, where + " closed the connection at once", reason);
        }
    }
    s->events = 0;
    *ctx = s;
    return 0;
}

void h_close(void* ctx) {
    NetHost* d = host_of(ctx);
    netsock_close(&d->sock, kControlSendMs);
    delete d;
}

int h_write(void* ctx, const void* bytes, int n, int* written) {
    NetHost* d = host_of(ctx);
    return netsock_write(&d->sock, d->telnet ? &d->tn : nullptr, bytes, n, written);
}

// The line settings have nothing to program on a network host; the write time-out is kept.
int h_set_dcb(void* ctx, const DeviceControlBlock& dcb) {
    sock_of(ctx)->write_timeout_ms = dcb.write_timeout * 10;
    return 0;
}

int h_set_bit_rate(void*, uint32_t) {
    return 0;
}

int h_set_line_control(void*, const LineControl&) {
    return 0;
}

// A break is the telnet BREAK command; a raw TCP stream has none.
int h_break_on(void* ctx) {
    NetHost* d = host_of(ctx);
    NetSock* s = &d->sock;
    if (s->lost) return s->error;
    if (!d->telnet) return 0;
    s->tx.push_back(static_cast<char>(kTelnetIac));
    s->tx.push_back(static_cast<char>(kTelnetBreak));
    netsock_flush(s, kControlSendMs);
    return s->lost ? s->error : 0;
}

int h_break_off(void*) {
    return 0;
}

int h_set_modem_control(void* ctx, uint8_t on_mask, uint8_t off_mask) {
    NetHost* d = host_of(ctx);
    d->modem_out = static_cast<uint8_t>((d->modem_out | on_mask) & off_mask);
    return 0;
}

int h_com_status(void*, uint8_t* out) {
    *out = 0;
    return 0;
}

int h_modem_output(void* ctx, uint8_t* out) {
    *out = host_of(ctx)->modem_out;
    return 0;
}

// The connection is the carrier: the lines are up while it stands.
int h_modem_input(void* ctx, uint8_t* out) {
    NetSock* s = sock_of(ctx);
    netsock_pump(s);
    *out = s->lost ? 0 : kModemCts | kModemDsr | kModemDcd;
    return 0;
}

// A new size goes to the host at once when NAWS is on; otherwise it waits for the host to turn
// NAWS on, which sends the size of that moment.
int h_set_window_size(void* ctx, int columns, int rows) {
    NetHost* d = host_of(ctx);
    NetSock* s = &d->sock;
    if (columns == d->columns && rows == d->rows) return 0;
    d->columns = columns;
    d->rows = rows;
    if (!d->telnet || s->lost || d->tn.us[kOptWindowSize] != kTnYes) return 0;
    telnet_window_size(columns, rows, &s->tx);
    d->naws_sent = true;
    netsock_send_now(s);
    return 0;
}

const DeviceOps kNetOps = {
    .open = h_open,
    .close = h_close,
    .read = netsock_read,
    .write = h_write,
    .rx_count = netsock_rx_count,
    .set_dcb = h_set_dcb,
    .set_bit_rate = h_set_bit_rate,
    .set_line_control = h_set_line_control,
    .break_on = h_break_on,
    .break_off = h_break_off,
    .set_modem_control = h_set_modem_control,
    .com_status = h_com_status,
    .xmit_status = netsock_xmit_status,
    .modem_output = h_modem_output,
    .modem_input = h_modem_input,
    .com_event = netsock_com_event,
    .wait_readable = netsock_wait_readable,
    .fd = netsock_fd,
    .set_window_size = h_set_window_size,
};

}  // namespace

void device_telnet_set_terminal_type(const char* names) {
    g_net.terminal_types = names ? names : "";
}

void device_telnet_set_window_size(int columns, int rows) {
    g_net.columns = columns;
    g_net.rows = rows;
}

void device_telnet_set_timeouts(int connect_ms, int settle_ms) {
    g_net.connect_ms = connect_ms;
    g_net.settle_ms = settle_ms;
}

void device_telnet_reset() {
    g_net = NetConfig{};
}

const DeviceOps* device_net_ops() {
    return &kNetOps;
}

DeviceNameForms device_net_names() {
    static const DeviceNameForm kForms[] = {
        {"telnet://HOST[:PORT]", "a telnet host, port 23 unless given", "telnet://",
         telnet_name_read, &kNetOps},
        {"tcp://HOST:PORT", "a raw TCP port: the bytes as they are", "tcp://", tcp_name_read,
         &kNetOps},
    };
    return {kForms, 2};
}
