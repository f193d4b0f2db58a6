// The network serial backend: a telnet client speaking Com Port Control (RFC 2217) that maps the
// driver's control functions onto the server's commands and keeps what its notifications say.
#include "platform/device_rfc2217.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/netsock.h"

// ---- Names and commands ----

std::string telnet_com_port(uint8_t command, const std::string& value) {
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

Rfc2217Config g_rfc;

// Received data waiting to be read; beyond this the rest stays in the socket (TCP holds the
// sender back as a full receive queue would).
constexpr size_t kRxLimit = 1 << 20;
// How long opening waits for the first modem-state notification.
constexpr int kFirstStateMs = 1000;

constexpr int kComPortCodes = 13;

struct NetDevice {
    int fd = -1;
    std::string where;  // HOST:PORT, for messages
    TelnetCodec tn;
    std::string rx;  // decoded data; rx_head is the next byte to read
    size_t rx_head = 0;
    bool lost = false;  // the connection is gone
    int error = 0;
    bool have_modem_state = false;
    uint8_t modem_state = 0;                    // CTS/DSR/RI/DCD as last notified
    uint8_t modem_out = kModemDtr | kModemRts;  // as last requested
    uint32_t acks[kComPortCodes] = {};          // answers seen, by command
    uint32_t ack_value[kComPortCodes] = {};     // the value of the last answer
    uint16_t events = 0;
    bool breaking = false;
    bool hard_flow = false;
    bool suspended = false;  // the server asked us to stop sending
    bool pumping = false;    // answering negotiation from inside pump(): no reading meanwhile
    int write_timeout_ms = 2500;
    std::string signature;
};

NetDevice* dev(void* ctx) {
    return static_cast<NetDevice*>(ctx);
}

size_t pending(const NetDevice* d) {
    return d->rx.size() - d->rx_head;
}

void connection_lost(NetDevice* d, int err) {
    if (d->lost) return;
    d->lost = true;
    d->error = err ? err : ECONNRESET;
    // A line whose server is gone has no carrier, nor any other modem line.
    if (d->modem_state & kModemDcd) d->events |= kEventDcd;
    if (d->modem_state & kModemCts) d->events |= kEventCts;
    if (d->modem_state & kModemDsr) d->events |= kEventDsr;
    d->modem_state = 0;
}

void modem_notified(NetDevice* d, uint8_t v) {
    const uint8_t now = v & 0xF0;
    const uint8_t changed = d->have_modem_state ? (now ^ d->modem_state) : 0;
    if ((changed & kModemCts) || (v & kModemDeltaCts)) d->events |= kEventCts;
    if ((changed & kModemDsr) || (v & kModemDeltaDsr)) d->events |= kEventDsr;
    if ((changed & kModemDcd) || (v & kModemDeltaDcd)) d->events |= kEventDcd;
    if ((v & kModemRingEnd) || ((changed & kModemRi) && !(now & kModemRi))) d->events |= kEventRing;
    d->modem_state = now;
    d->have_modem_state = true;
}

void subneg_received(NetDevice* d, const std::string& s) {
    if (s.size() < 2 || static_cast<uint8_t>(s[0]) != kOptComPort) return;
    const uint8_t code = static_cast<uint8_t>(s[1]);
    if (code < kCpServerOffset || code >= kCpServerOffset + kComPortCodes) return;
    const int c = code - kCpServerOffset;
    const std::string value = s.substr(2);
    uint32_t v = 0;
    for (size_t i = 0; i < value.size() && i < 4; i++) v = v << 8 | static_cast<uint8_t>(value[i]);
    d->acks[c]++;
    d->ack_value[c] = v;
    switch (c) {
        case kCpSignature:
            d->signature = value;
            break;
        case kCpNotifyModemstate:
            if (!value.empty()) modem_notified(d, static_cast<uint8_t>(value[0]));
            break;
        case kCpNotifyLinestate:
            if (!value.empty()) {
                const auto l = static_cast<uint8_t>(value[0]);
                if (l & kLineBreak) d->events |= kEventBreak;
                if (l & (kLineFraming | kLineParity | kLineOverrun)) d->events |= kEventError;
            }
            break;
        case kCpFlowSuspend:
            d->suspended = true;
            break;
        case kCpFlowResume:
            d->suspended = false;
            break;
        default:
            break;
    }
}

int send_raw(NetDevice* d, const char* bytes, size_t n, int timeout_ms, size_t* sent);

// Everything the socket holds now, decoded; negotiation is answered on the way.
void pump(NetDevice* d) {
    uint8_t buffer[4096];
    while (!d->lost && pending(d) < kRxLimit) {
        const ssize_t r = ::recv(d->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r == 0) {
            connection_lost(d, ECONNRESET);
            break;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) connection_lost(d, errno);
            break;
        }
        if (d->rx_head > 0 && d->rx_head == d->rx.size()) {
            d->rx.clear();
            d->rx_head = 0;
        } else if (d->rx_head > 65536) {
            d->rx.erase(0, d->rx_head);
            d->rx_head = 0;
        }
        const size_t before = d->rx.size();
        std::string reply;
        std::vector<std::string> subnegs;
        telnet_feed(&d->tn, buffer, static_cast<int>(r), &d->rx, &reply, &subnegs);
        if (d->rx.size() != before) d->events |= kEventReceived;
        for (const auto& s : subnegs) subneg_received(d, s);
        if (!reply.empty()) {
            size_t sent = 0;
            d->pumping = true;
            send_raw(d, reply.data(), reply.size(), g_rfc.answer_ms, &sent);
            d->pumping = false;
        }
    }
}

// Waits up to ms for the socket to bring something, then takes it in: false on time-out.
bool pump_wait(NetDevice* d, int ms) {
    if (d->lost) return false;
    pollfd pfd{d->fd, POLLIN, 0};
    int r;
    do r = ::poll(&pfd, 1, ms < 0 ? 0 : ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    pump(d);
    return true;
}

// Sends all n bytes unless the socket takes none for timeout_ms; received bytes are taken in
// while waiting, so that neither side blocks the other with full queues.
int send_raw(NetDevice* d, const char* bytes, size_t n, int timeout_ms, size_t* sent) {
    *sent = 0;
    int64_t last_progress = clock_monotonic_ms();
    while (*sent < n) {
        if (d->lost) return d->error;
        const ssize_t w = ::send(d->fd, bytes + *sent, n - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            *sent += static_cast<size_t>(w);
            last_progress = clock_monotonic_ms();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            connection_lost(d, errno);
            return d->error;
        }
        const int64_t left = timeout_ms - (clock_monotonic_ms() - last_progress);
        if (left <= 0) return 0;
        pollfd pfd{d->fd, POLLOUT, 0};
        if (pending(d) < kRxLimit && !d->pumping) pfd.events |= POLLIN;
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return errno;
        if (r > 0 && (pfd.revents & POLLIN)) pump(d);
    }
    return 0;
}

int send_command(NetDevice* d, uint8_t command, const std::string& value) {
    if (d->lost) return d->error;
    const std::string bytes = telnet_com_port(command, value);
    size_t sent = 0;
    const int rc = send_raw(d, bytes.data(), bytes.size(), g_rfc.answer_ms, &sent);
    if (rc) return rc;
    return sent == bytes.size() ? 0 : ETIMEDOUT;
}

int send_control(NetDevice* d, uint8_t value) {
    return send_command(d, kCpSetControl, std::string(1, static_cast<char>(value)));
}

// Sends a line setting and waits for the server's answer, which carries the value in force.
int set_and_check(NetDevice* d, uint8_t command, const std::string& value, uint32_t expect) {
    const uint32_t seen = d->acks[command];
    if (const int rc = send_command(d, command, value)) return rc;
    const int64_t deadline = clock_monotonic_ms() + g_rfc.answer_ms;
    while (d->acks[command] == seen) {
        if (d->lost) return d->error;
        const int64_t left = deadline - clock_monotonic_ms();
        if (left <= 0) return ETIMEDOUT;
        pump_wait(d, static_cast<int>(left));
    }
    return d->ack_value[command] == expect ? 0 : EINVAL;
}

int refuse(int err, const std::string& why, std::string* reason) {
    *reason = why;
    return err;
}

int connect_to(const std::string& host, const std::string& port, int* out, std::string* reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (g != 0)
        return refuse(g == EAI_NONAME ? ENOENT : EHOSTUNREACH,
                      "cannot find the host " + host + ": " + ::gai_strerror(g), reason);
    int err = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            do rc = ::poll(&pfd, 1, g_rfc.connect_ms);
            while (rc < 0 && errno == EINTR);
            if (rc == 0) {
                errno = ETIMEDOUT;
                rc = -1;
            } else if (rc > 0) {
                int so = 0;
                socklen_t len = sizeof so;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
                errno = so;
                rc = so ? -1 : 0;
            }
        }
        if (rc != 0) {
            err = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        return refuse(err, "cannot connect to " + host + ":" + port + ": " + std::strerror(err),
                      reason);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    *out = fd;
    return 0;
}

// Waits until cond holds, the connection is lost or ms pass.
template <typename Cond>
bool wait_for(NetDevice* d, int ms, Cond cond) {
    const int64_t deadline = clock_monotonic_ms() + ms;
    pump(d);
    while (!cond() && !d->lost) {
        const int64_t left = deadline - clock_monotonic_ms();
        if (left <= 0) break;
        pump_wait(d, static_cast<int>(left));
    }
    return cond();
}

int n_open(const char* name, void** ctx, std::string* reason) {
    std::string host, port;
    if (!rfc2217_parse_name(name, &host, &port))
        return refuse(EINVAL, "a network serial port is named rfc2217://HOST:PORT", reason);
    int fd = -1;
    if (const int rc = connect_to(host, port, &fd, reason)) return rc;

    auto* d = new NetDevice;
    d->fd = fd;
    d->where = host + ":" + port;
    TelnetCodec& tn = d->tn;
    telnet_reset(&tn);
    tn.allow_us[kOptBinary] = tn.allow_us[kOptSga] = tn.allow_us[kOptComPort] = true;
    tn.allow_him[kOptBinary] = tn.allow_him[kOptSga] = true;
    std::string hello;
    telnet_offer(&tn, kOptComPort, &hello);
    telnet_offer(&tn, kOptBinary, &hello);
    telnet_ask(&tn, kOptBinary, &hello);
    telnet_offer(&tn, kOptSga, &hello);
    telnet_ask(&tn, kOptSga, &hello);
    size_t sent = 0;
    int rc = send_raw(d, hello.data(), hello.size(), g_rfc.answer_ms, &sent);

    const bool answered = rc == 0 && wait_for(d, g_rfc.answer_ms,
                                              [d] { return d->tn.us[kOptComPort] != kTnWantYes; });
    if (!answered || d->tn.us[kOptComPort] != kTnYes) {
        std::string why;
        if (d->lost) {
            rc = d->error;
            why = d->where + " closed the connection during the telnet negotiation";
        } else if (!answered) {
            rc = ETIMEDOUT;
            why = "no telnet answer from " + d->where + " (not an RFC 2217 server?)";
        } else {
            rc = EPROTONOSUPPORT;
            why = d->where + " refuses serial port control (RFC 2217)";
        }
        ::close(d->fd);
        delete d;
        return refuse(rc, why, reason);
    }
    // Notifications of breaks and line errors, and of every modem line.
    send_command(
        d, kCpSetLinestateMask,
        std::string(1, static_cast<char>(kLineBreak | kLineFraming | kLineParity | kLineOverrun)));
    send_command(d, kCpSetModemstateMask, std::string(1, static_cast<char>(0xFF)));
    // Servers tell the modem lines as soon as the option is on; until then they read as low.
    wait_for(d, kFirstStateMs < g_rfc.answer_ms ? kFirstStateMs : g_rfc.answer_ms,
             [d] { return d->have_modem_state; });
    d->events = 0;
    *ctx = d;
    return 0;
}

void n_close(void* ctx) {
    NetDevice* d = dev(ctx);
    if (d->breaking && !d->lost) send_control(d, kCtlBreakOff);
    ::shutdown(d->fd, SHUT_RDWR);
    ::close(d->fd);
    delete d;
}

int n_read(void* ctx, void* buffer, int n, int* got) {
    NetDevice* d = dev(ctx);
    if (pending(d) == 0) pump(d);
    size_t take = pending(d);
    if (take == 0) return d->lost ? d->error : 0;
    if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
    std::memcpy(buffer, d->rx.data() + d->rx_head, take);
    d->rx_head += take;
    *got = static_cast<int>(take);
    return 0;
}

int n_write(void* ctx, const void* bytes, int n, int* written) {
    NetDevice* d = dev(ctx);
    const auto* in = static_cast<const uint8_t*>(bytes);
    if (d->lost) return d->error;
    // Flow control from the server holds the data, as CTS would.
    if (d->suspended) wait_for(d, d->write_timeout_ms, [d] { return !d->suspended; });
    if (d->suspended) return 0;
    constexpr int kChunk = 512;
    int done = 0;
    while (done < n) {
        const int len = n - done < kChunk ? n - done : kChunk;
        std::string out;
        telnet_escape(&d->tn, in + done, len, &out);
        size_t sent = 0;
        const int rc = send_raw(d, out.data(), out.size(), d->write_timeout_ms, &sent);
        if (sent == out.size()) {
            done += len;
            if (rc) break;
            continue;
        }
        // Count the data bytes that went out whole; one cut in its escape is finished, or the
        // peer would read the next byte as a telnet command.
        auto escaped_size = [d](uint8_t b) { return telnet_escaped_size(&d->tn, b); };
        size_t at = 0;
        int whole = 0;
        while (whole < len && at + escaped_size(in[done + whole]) <= sent)
            at += escaped_size(in[done + whole++]);
        if (at < sent) {
            size_t rest = 0;
            send_raw(d, out.data() + sent, at + escaped_size(in[done + whole]) - sent,
                     g_rfc.answer_ms, &rest);
            whole++;
        }
        done += whole;
        if (done > 0) d->events |= kEventSent;
        *written = done;
        return rc;
    }
    if (done > 0) d->events |= kEventSent;
    *written = done;
    return d->lost && done < n ? d->error : 0;
}

int n_rx_count(void* ctx, int* count) {
    NetDevice* d = dev(ctx);
    pump(d);
    *count = static_cast<int>(pending(d));
    return d->lost && pending(d) == 0 ? d->error : 0;
}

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
    if (outbound_lines > 1 || (outbound_lines && (dcb.flow_replace & 0x01))) unsupported = true;

    uint8_t in = kCtlInFlowNone;
    if (rts_mode == 0x80)
        in = kCtlInFlowHardware;
    else if ((hs & 0x03) == 0x02)
        in = kCtlInFlowDtr;
    else if (dcb.flow_replace & 0x02)
        in = kCtlInFlowXon;
    if (rts_mode == 0x80 && (dcb.flow_replace & 0x02)) unsupported = true;
    const uint8_t implied = out == kCtlFlowHardware ? kCtlInFlowHardware
                            : out == kCtlFlowXon    ? kCtlInFlowXon
                                                    : kCtlInFlowNone;
    // DSR input sensitivity and toggling RTS have no command.
    if ((hs & 0x40) || rts_mode == 0xC0) unsupported = true;

    int rc = send_control(d, out);
    if (!rc && in != implied) rc = send_control(d, in);
    if (!rc && (hs & 0x03) != 0x02) {
        rc = send_control(d, (hs & 0x03) == 0x01 ? kCtlDtrOn : kCtlDtrOff);
        if (hs & 0x01)
            d->modem_out |= kModemDtr;
        else
            d->modem_out &= ~kModemDtr;
    }
    if (!rc && (rts_mode == 0x40 || rts_mode == 0x00)) {
        rc = send_control(d, rts_mode == 0x40 ? kCtlRtsOn : kCtlRtsOff);
        if (rts_mode == 0x40)
            d->modem_out |= kModemRts;
        else
            d->modem_out &= ~kModemRts;
    }
    d->hard_flow = out == kCtlFlowHardware;
    d->write_timeout_ms = dcb.write_timeout * 10;
    if (rc) return rc;
    return unsupported ? ENOTSUP : 0;
}

int n_set_bit_rate(void* ctx, uint32_t rate) {
    // Rate 0 would ask for the current rate instead of setting one.
    if (rate == 0) return EINVAL;
    std::string value;
    for (int shift = 24; shift >= 0; shift -= 8) value.push_back(static_cast<char>(rate >> shift));
    return set_and_check(dev(ctx), kCpSetBaudrate, value, rate);
}

int n_set_line_control(void* ctx, const LineControl& line) {
    NetDevice* d = dev(ctx);
    if (line.data_bits < 5 || line.data_bits > 8 || line.parity > 4 || line.stop_bits > 2)
        return EINVAL;
    // The RFC counts parity from 1 (none, odd, even, mark, space) and has 1.5 stop bits as 3.
    static const uint8_t kStop[] = {1, 3, 2};
    const uint8_t size = line.data_bits;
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
    if (rc == 0) d->breaking = false;
    return rc;
}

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
    pump(d);
    uint8_t b = 0;
    if (d->hard_flow && d->have_modem_state && !(d->modem_state & kModemCts))
        b |= kComStatusCtsHold;
    if (d->breaking) b |= kComStatusBreaking;
    *out = b;
    return 0;
}

int n_xmit_status(void* ctx, uint8_t* out) {
    int queued = 0;
    if (::ioctl(dev(ctx)->fd, TIOCOUTQ, &queued) != 0) return errno;
    // Whatever the socket still holds has not reached the far line either.
    *out = queued > 0 ? kXmitQueued | kXmitBusy : 0;
    return 0;
}

int n_modem_output(void* ctx, uint8_t* out) {
    *out = dev(ctx)->modem_out;
    return 0;
}

int n_modem_input(void* ctx, uint8_t* out) {
    NetDevice* d = dev(ctx);
    pump(d);
    *out = d->modem_state;
    return 0;
}

int n_com_event(void* ctx, uint16_t* out) {
    NetDevice* d = dev(ctx);
    pump(d);
    *out = d->events;
    d->events = 0;
    return 0;
}

int n_wait_readable(void* ctx, int ms) {
    NetDevice* d = dev(ctx);
    if (pending(d) > 0) return 1;
    const int64_t deadline = clock_monotonic_ms() + (ms < 0 ? 0 : ms);
    for (;;) {
        pump(d);
        if (pending(d) > 0) return 1;
        const int64_t left = deadline - clock_monotonic_ms();
        if (d->lost) {
            // A dead line stays quiet for the time asked, as a silent one would.
            if (left > 0) clock_sleep_ms(static_cast<int>(left));
            return -d->error;
        }
        if (left <= 0) return 0;
        pump_wait(d, static_cast<int>(left));
    }
}

const DeviceOps kRfc2217Ops = {
    .open = n_open,
    .close = n_close,
    .read = n_read,
    .write = n_write,
    .rx_count = n_rx_count,
    .set_dcb = n_set_dcb,
    .set_bit_rate = n_set_bit_rate,
    .set_line_control = n_set_line_control,
    .break_on = n_break_on,
    .break_off = n_break_off,
    .set_modem_control = n_set_modem_control,
    .com_status = n_com_status,
    .xmit_status = n_xmit_status,
    .modem_output = n_modem_output,
    .modem_input = n_modem_input,
    .com_event = n_com_event,
    .wait_readable = n_wait_readable,
};

}  // namespace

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
    return {kForms, 1};
}
