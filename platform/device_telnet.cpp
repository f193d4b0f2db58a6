// The network host backend: telnet:// and tcp:// names over one TCP connection. The telnet form
// runs the shared codec as a client; both keep a bounded queue each way and stand the carrier for
// the connection, and take the serial-only requests without effect.
#include "platform/device_telnet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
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

// ---- The connection ----

int net_connect(const std::string& host, const std::string& port, int timeout_ms, int* out,
                std::string* reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (g != 0) {
        *reason = "cannot find the host " + host + ": " + ::gai_strerror(g);
        return g == EAI_NONAME ? ENOENT : EHOSTUNREACH;
    }
    int err = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd pfd{fd, POLLOUT, 0};
                int r;
                do r = ::poll(&pfd, 1, timeout_ms);
                while (r < 0 && errno == EINTR);
                socklen_t len = sizeof err;
                if (r == 0)
                    err = ETIMEDOUT;
                else if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
        if (err != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        *reason = "cannot connect to " + host + ":" + port + ": " + std::strerror(err);
        return err;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    *out = fd;
    return 0;
}

// ---- The backend ----

namespace {

struct NetConfig {
    int connect_ms = 10000;
    int settle_ms = 2000;
    std::string terminal_types = "ANSI";  // best first, separated by commas
};

NetConfig g_net;

// Received data waiting to be read; beyond this the rest stays in the socket, and TCP holds the
// host back as a full receive queue would.
constexpr size_t kRxLimit = 1 << 20;
// Bytes queued for the socket (answers and escaped data, in order); while it holds more, nothing
// more is read, so a host that never reads cannot make us queue answers without end.
constexpr size_t kTxLimit = 64 << 10;
// Data bytes escaped and queued at a time; a write queues its next chunk only while less data
// than this waits unsent. Data waits for the data before it, never for answers queued behind
// it, so a host that keeps asking cannot hold typed bytes back until they are given up.
constexpr int kWriteChunk = 4096;
// A host asks the terminal type again to walk through a client's list of names; a host that
// keeps asking gets no more answers after these.
constexpr int kMaxTtypeAnswers = 16;
// Write time-out until the line is programmed (hundredths of a second, as the control block).
constexpr int kDefaultWriteTimeoutMs = 2500;
// How long opening and a break wait for the socket to take a few bytes.
constexpr int kControlSendMs = 3000;

struct NetHost {
    int fd = -1;
    bool telnet = false;
    std::string where;  // HOST:PORT, for messages
    TelnetCodec tn;
    std::string rx;  // decoded data; rx_head is the next byte to read
    size_t rx_head = 0;
    std::string tx;  // bytes for the socket, in order: whole escapes and answers only
    // Bytes sent from tx over the whole connection; sent + tx.size() counts every byte queued.
    uint64_t sent = 0;
    // Where in that count the data of writes lies, run by run (answers between two runs), for
    // the runs not yet sent in full.
    std::deque<std::pair<uint64_t, uint64_t>> data_runs;
    bool lost = false;
    int error = 0;
    uint16_t events = 0;
    uint8_t modem_out = kModemDtr | kModemRts;  // as last requested; nothing acts on it
    bool naws_sent = false;
    int ttype_answers = 0;
    int write_timeout_ms = kDefaultWriteTimeoutMs;
};

NetHost* host_of(void* ctx) {
    return static_cast<NetHost*>(ctx);
}

size_t pending(const NetHost* d) {
    return d->rx.size() - d->rx_head;
}

bool may_read(const NetHost* d) {
    return !d->lost && pending(d) < kRxLimit && d->tx.size() < kTxLimit;
}

void connection_lost(NetHost* d, int err) {
    if (d->lost) return;
    d->lost = true;
    d->error = err ? err : ECONNRESET;
    d->events |= kEventDcd | kEventCts | kEventDsr;  // every line drops with the connection
}

// Data of writes still in tx, unsent.
uint64_t unsent_data(const NetHost* d) {
    uint64_t n = 0;
    for (const auto& [start, end] : d->data_runs) n += end - std::max(start, d->sent);
    return n;
}

// The bytes just put at the end of tx (from count start on) are data.
void mark_data(NetHost* d, uint64_t start) {
    const uint64_t end = d->sent + d->tx.size();
    if (!d->data_runs.empty() && d->data_runs.back().second == start)
        d->data_runs.back().second = end;
    else
        d->data_runs.emplace_back(start, end);
}

// Sends what the socket takes now of the queue, without waiting.
void send_now(NetHost* d) {
    size_t sent = 0;
    while (sent < d->tx.size() && !d->lost) {
        const ssize_t w =
            ::send(d->fd, d->tx.data() + sent, d->tx.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) connection_lost(d, errno);
        break;
    }
    d->tx.erase(0, sent);
    d->sent += sent;
    while (!d->data_runs.empty() && d->data_runs.front().second <= d->sent)
        d->data_runs.pop_front();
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
void take_in(NetHost* d, const uint8_t* bytes, int n) {
    const size_t before = d->rx.size();
    if (!d->telnet) {
        d->rx.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    } else {
        std::vector<std::string> subnegs;
        telnet_feed(&d->tn, bytes, n, &d->rx, &d->tx, &subnegs);
        for (const auto& s : subnegs) {
            if (d->tn.us[kOptTerminalType] != kTnYes || d->ttype_answers >= kMaxTtypeAnswers)
                continue;
            const std::string name = terminal_type_at(d->ttype_answers);
            if (telnet_terminal_type_answer(s, name.c_str(), &d->tx)) d->ttype_answers++;
        }
        // The size goes once each time the host turns NAWS on.
        if (d->tn.us[kOptWindowSize] != kTnYes) {
            d->naws_sent = false;
        } else if (!d->naws_sent) {
            telnet_window_size(kTelnetColumns, kTelnetRows, &d->tx);
            d->naws_sent = true;
        }
    }
    if (d->rx.size() != before) d->events |= kEventReceived;
}

// Everything the socket holds now (as far as the queues have room), taken in.
void pump(NetHost* d) {
    uint8_t buffer[4096];
    while (may_read(d)) {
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
        if (d->rx_head == d->rx.size()) {
            d->rx.clear();
            d->rx_head = 0;
        } else if (d->rx_head > 65536) {
            d->rx.erase(0, d->rx_head);
            d->rx_head = 0;
        }
        take_in(d, buffer, static_cast<int>(r));
        send_now(d);
    }
    if (!d->tx.empty()) send_now(d);
}

// Waits up to ms for the socket to become readable or writable as the queues want, then takes in
// and sends what it can. When nothing can move until our reader takes data, it sleeps the time
// instead of returning at once, so that callers waiting in a loop do not spin.
void pump_wait(NetHost* d, int ms) {
    if (d->lost) return;
    pollfd pfd{d->fd, 0, 0};
    if (may_read(d)) pfd.events |= POLLIN;
    if (!d->tx.empty()) pfd.events |= POLLOUT;
    if (!pfd.events) {
        clock_sleep_ms(ms < 0 ? 0 : ms);
        return;
    }
    int r;
    do r = ::poll(&pfd, 1, ms < 0 ? 0 : ms);
    while (r < 0 && errno == EINTR);
    if (r > 0) pump(d);
}

// Sends from the queue until done holds, the connection is lost, or the socket takes nothing
// for timeout_ms; the host's bytes are taken in meanwhile, so neither side blocks the other
// with full queues. Every byte sent counts as progress, also what the taking in sends.
template <typename Done>
bool send_until(NetHost* d, int timeout_ms, Done done) {
    int64_t last_progress = clock_monotonic_ms();
    uint64_t sent = d->sent;
    for (;;) {
        send_now(d);
        if (done() || d->lost) return done();
        if (d->sent != sent) {
            sent = d->sent;
            last_progress = clock_monotonic_ms();
        }
        const int64_t left = timeout_ms - (clock_monotonic_ms() - last_progress);
        if (left <= 0) return false;
        pump_wait(d, static_cast<int>(left));
    }
}

// Sends the whole queue; true when it is empty.
bool flush(NetHost* d, int timeout_ms) {
    return send_until(d, timeout_ms, [d] { return d->tx.empty(); });
}

// Waits until cond holds, the connection is lost or ms pass.
template <typename Cond>
bool wait_for(NetHost* d, int ms, Cond cond) {
    const int64_t deadline = clock_monotonic_ms() + ms;
    pump(d);
    while (!cond() && !d->lost) {
        const int64_t left = deadline - clock_monotonic_ms();
        if (left <= 0) break;
        pump_wait(d, static_cast<int>(left));
    }
    return cond();
}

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
    d->fd = fd;
    d->telnet = telnet;
    d->where = host + ":" + port;
    telnet_reset(&d->tn);
    if (telnet) {
        TelnetCodec& tn = d->tn;
        // We send and take 8-bit data without the go-ahead, tell our type and size, and let the
        // host echo; every other option is refused.
        for (const uint8_t o : {kOptBinary, kOptSga, kOptTerminalType, kOptWindowSize})
            tn.allow_us[o] = true;
        for (const uint8_t o : {kOptBinary, kOptSga, kOptEcho}) tn.allow_him[o] = true;
        telnet_offer(&tn, kOptBinary, &d->tx);
        telnet_ask(&tn, kOptBinary, &d->tx);
        telnet_offer(&tn, kOptSga, &d->tx);
        telnet_ask(&tn, kOptSga, &d->tx);
        telnet_offer(&tn, kOptWindowSize, &d->tx);
        flush(d, kControlSendMs);
        wait_for(d, g_net.settle_ms, [d] { return settled(d); });
        if (d->lost && pending(d) == 0) {
            const int err = d->error;
            ::close(d->fd);
            delete d;
            return refuse(err, host + ":" + port + " closed the connection at once", reason);
        }
    }
    d->events = 0;
    *ctx = d;
    return 0;
}

void h_close(void* ctx) {
    NetHost* d = host_of(ctx);
    if (!d->lost) flush(d, kControlSendMs);
    ::shutdown(d->fd, SHUT_RDWR);
    ::close(d->fd);
    delete d;
}

int h_read(void* ctx, void* buffer, int n, int* got) {
    NetHost* d = host_of(ctx);
    if (pending(d) == 0) pump(d);
    size_t take = pending(d);
    if (take == 0) return d->lost ? d->error : 0;
    if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
    std::memcpy(buffer, d->rx.data() + d->rx_head, take);
    d->rx_head += take;
    *got = static_cast<int>(take);
    return 0;
}

// Data is escaped a chunk at a time into the queue, behind the answers already there; a chunk
// the socket has not taken within the write time-out stays queued and counts as written
// (escapes are never cut). The next chunk waits only while a chunk's worth of data is unsent.
int h_write(void* ctx, const void* bytes, int n, int* written) {
    NetHost* d = host_of(ctx);
    const auto* in = static_cast<const uint8_t*>(bytes);
    if (d->lost) return d->error;
    int done = 0;
    const auto room = [d] { return unsent_data(d) < static_cast<uint64_t>(kWriteChunk); };
    while (done < n && (room() || send_until(d, d->write_timeout_ms, room))) {
        const int len = n - done < kWriteChunk ? n - done : kWriteChunk;
        const uint64_t start = d->sent + d->tx.size();
        if (d->telnet)
            telnet_escape(&d->tn, in + done, len, &d->tx);
        else
            d->tx.append(reinterpret_cast<const char*>(in + done), static_cast<size_t>(len));
        mark_data(d, start);
        done += len;
    }
    send_now(d);
    if (done > 0) d->events |= kEventSent;
    *written = done;
    return d->lost ? d->error : 0;
}

int h_rx_count(void* ctx, int* count) {
    NetHost* d = host_of(ctx);
    pump(d);
    *count = static_cast<int>(pending(d));
    return d->lost && pending(d) == 0 ? d->error : 0;
}

// The line settings have nothing to program on a network host; the write time-out is kept.
int h_set_dcb(void* ctx, const DeviceControlBlock& dcb) {
    host_of(ctx)->write_timeout_ms = dcb.write_timeout * 10;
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
    if (d->lost) return d->error;
    if (!d->telnet) return 0;
    d->tx.push_back(static_cast<char>(kTelnetIac));
    d->tx.push_back(static_cast<char>(kTelnetBreak));
    flush(d, kControlSendMs);
    return d->lost ? d->error : 0;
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

int h_xmit_status(void* ctx, uint8_t* out) {
    NetHost* d = host_of(ctx);
    int queued = 0;
    if (::ioctl(d->fd, TIOCOUTQ, &queued) != 0) return errno;
    *out = queued > 0 || !d->tx.empty() ? kXmitQueued | kXmitBusy : 0;
    return 0;
}

int h_modem_output(void* ctx, uint8_t* out) {
    *out = host_of(ctx)->modem_out;
    return 0;
}

// The connection is the carrier: the lines are up while it stands.
int h_modem_input(void* ctx, uint8_t* out) {
    NetHost* d = host_of(ctx);
    pump(d);
    *out = d->lost ? 0 : kModemCts | kModemDsr | kModemDcd;
    return 0;
}

int h_com_event(void* ctx, uint16_t* out) {
    NetHost* d = host_of(ctx);
    pump(d);
    *out = d->events;
    d->events = 0;
    return 0;
}

int h_wait_readable(void* ctx, int ms) {
    NetHost* d = host_of(ctx);
    if (pending(d) > 0) return 1;
    const int64_t deadline = clock_monotonic_ms() + (ms < 0 ? 0 : ms);
    for (;;) {
        pump(d);
        if (pending(d) > 0) return 1;
        const int64_t left = deadline - clock_monotonic_ms();
        if (d->lost) {
            // A closed connection stays quiet for the time asked, as a silent line would, so
            // that a caller waiting in a loop does not spin.
            if (left > 0) clock_sleep_ms(static_cast<int>(left));
            return -d->error;
        }
        if (left <= 0) return 0;
        pump_wait(d, static_cast<int>(left));
    }
}

const DeviceOps kNetOps = {
    .open = h_open,
    .close = h_close,
    .read = h_read,
    .write = h_write,
    .rx_count = h_rx_count,
    .set_dcb = h_set_dcb,
    .set_bit_rate = h_set_bit_rate,
    .set_line_control = h_set_line_control,
    .break_on = h_break_on,
    .break_off = h_break_off,
    .set_modem_control = h_set_modem_control,
    .com_status = h_com_status,
    .xmit_status = h_xmit_status,
    .modem_output = h_modem_output,
    .modem_input = h_modem_input,
    .com_event = h_com_event,
    .wait_readable = h_wait_readable,
};

}  // namespace

void device_telnet_set_terminal_type(const char* names) {
    g_net.terminal_types = names ? names : "";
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
