// The socket core the network backends share: the HOST:PORT part of their names, the
// connection, the bounded queues, the pump, the waits and the lost state.
#include "platform/netsock.h"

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
#include <cstring>

#include "platform/device.h"
#include "platform/telnet.h"

// ---- Names ----

std::string net_read_address(const char* text, const char* default_port, std::string* host,
                             std::string* port) {
    std::string rest = text;
    // The slash goes before the bracket and port checks, so "[::1]:23/" reads like "[::1]:23". One
    // slash is dropped: "host//" keeps its second and is refused further down.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string h, p;
    bool has_port = false;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return "the host's \"[\" is not closed";
        h = rest.substr(1, close - 1);
        // With "[::1]" the "]" is the last character and no port was given. With "[::1]:" has_port
        // is true and p is empty (substr at the very end is valid), which the empty-port check
        // below reports.
        if (close + 1 < rest.size() && rest[close + 1] != ':')
            return "\":PORT\" must follow the \"]\"";
        has_port = close + 1 < rest.size();
        if (has_port) p = rest.substr(close + 2);
    } else {
        // Splitting at the last colon exposes an IPv6 address without brackets: "::1" gives the
        // host ":", which still holds a colon and is refused.
        const size_t colon = rest.rfind(':');
        has_port = colon != std::string::npos;
        h = rest.substr(0, has_port ? colon : rest.size());
        if (has_port) p = rest.substr(colon + 1);
        if (h.find(':') != std::string::npos) return "an IPv6 host goes in brackets: [HOST]";
    }
    if (h.empty()) return "no host";
    if (h.find_first_of(" \t/") != std::string::npos)
        return "the host \"" + h + "\" holds a blank or \"/\"";
    if (!has_port) {
        if (!default_port) return "no port";
        // The caller's default is taken as it stands; the digit and range checks below apply to a
        // port typed in the name.
        p = default_port;
    } else if (p.empty()) {
        return "no port after \":\"";
    } else if (p.find_first_not_of("0123456789") != std::string::npos) {
        // The length test comes first, so std::stol sees at most five digits and cannot throw for
        // overflow.
        return "the port \"" + p + "\" is not a number";
    } else if (p.size() > 5 || std::stol(p) < 1 || std::stol(p) > 65535) {
        return "the port " + p + " is outside 1 to 65535";
    }
    *host = h;
    *port = p;
    return "";
}

// The scheme is compared with its "://", so what follows it is already the address. On a refusal
// host and port keep their old values, since net_read_address sets them just before it returns "".
std::string net_read_name(const char* name, const char* scheme, const char* default_port,
                          std::string* host, std::string* port) {
    const size_t n = std::strlen(scheme);
    if (!name || strncasecmp(name, scheme, n) != 0) return std::string("not a ") + scheme + " name";
    return net_read_address(name + n, default_port, host, port);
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
    // The first address that connects ends the loop, since fd then stays set. The time-out applies
    // to each address: two silent ones at 5000 ms can take 10 seconds.
    for (const addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // Clears the error of an earlier address; otherwise a connect() that succeeds at once
        // would be closed below as a failure.
        err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            // On a non-blocking socket this means the attempt is under way. Writability only says
            // that it has ended; SO_ERROR then replaces EINPROGRESS in err with the result, 0 for
            // a connection.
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
    // With several addresses, err is that of the last one tried.
    if (fd < 0) {
        *reason = "cannot connect to " + host + ":" + port + ": " + std::strerror(err);
        return err;
    }
    // No delay sends small writes, such as single keystrokes, without waiting for earlier data to
    // be acknowledged; keep-alive lets the kernel notice a dead peer on an idle line.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    *out = fd;
    return 0;
}

// Everything starts afresh, including write_timeout_ms, so a backend that wants another time-out
// must set it after this call. The core now owns fd and closes it in netsock_close.
void netsock_start(NetSock* s, int fd, const std::string& where, const NetSockProtocol* protocol,
                   void* owner) {
    *s = NetSock{};
    s->fd = fd;
    s->where = where;
    s->protocol = protocol;
    s->owner = owner;
}

// The flush also takes in host bytes, so the protocol's callbacks can still run here: the owner's
// record must outlive this call.
void netsock_close(NetSock* s, int flush_ms) {
    if (!s->lost) netsock_flush(s, flush_ms);
    ::shutdown(s->fd, SHUT_RDWR);
    ::close(s->fd);
    s->fd = -1;
}

// ---- The queues and the pump ----

namespace {

// Data bytes escaped and queued at a time; a write queues its next chunk only while less data
// than this waits unsent. Data waits for the data before it, never for answers queued behind
// it, so a host that keeps asking cannot hold typed bytes back until they are given up.
constexpr int kWriteChunk = 4096;

// The limit on tx matters for reading too: input can produce answers, and a host that asks without
// reading them would otherwise grow tx without end.
bool may_read(const NetSock* s) {
    return !s->lost && netsock_pending(s) < kNetRxLimit && s->tx.size() < kNetTxLimit;
}

// Data of writes still in tx, unsent.
uint64_t unsent_data(const NetSock* s) {
    uint64_t n = 0;
    // Only the first run can be partly sent: a run from 100 to 300 with 150 sent counts 150. Runs
    // sent in full must already be gone, or the unsigned subtraction would wrap; netsock_send_now
    // drops them.
    for (const auto& [start, end] : s->data_runs) n += end - std::max(start, s->sent);
    return n;
}

// The bytes just put at the end of tx (from count start on) are data.
void mark_data(NetSock* s, uint64_t start) {
    // Positions count from the start of the connection, not from the start of tx, so they stay
    // valid when sent bytes are erased from its front.
    const uint64_t end = s->sent + s->tx.size();
    if (!s->data_runs.empty() && s->data_runs.back().second == start)
        s->data_runs.back().second = end;
    else
        s->data_runs.emplace_back(start, end);
}

}  // namespace

size_t netsock_pending(const NetSock* s) {
    return s->rx.size() - s->rx_head;
}

void netsock_lost(NetSock* s, int err) {
    // The first error wins. The state is set before the callback, so a nested call from there
    // returns at once.
    if (s->lost) return;
    s->lost = true;
    s->error = err ? err : ECONNRESET;
    s->protocol->lost(s);
}

void netsock_send_now(NetSock* s) {
    size_t sent = 0;
    while (sent < s->tx.size() && !s->lost) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        const ssize_t w =
            ::send(s->fd, s->tx.data() + sent, s->tx.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) netsock_lost(s, errno);
        break;
    }
    // The erase and the count go together, so sent + tx.size() stays the same and the data runs
    // keep their meaning.
    s->tx.erase(0, sent);
    s->sent += sent;
    while (!s->data_runs.empty() && s->data_runs.front().second <= s->sent)
        s->data_runs.pop_front();
}

void netsock_pump(NetSock* s) {
    uint8_t buffer[4096];
    // The limits are checked before each recv(), so a queue can pass its limit by what one buffer
    // yields.
    while (may_read(s)) {
        const ssize_t r = ::recv(s->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero bytes means the far end closed in good order; for a serial caller that is a lost
        // line all the same.
        if (r == 0) {
            netsock_lost(s, ECONNRESET);
            break;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) netsock_lost(s, errno);
            break;
        }
        // An emptied queue is reset for free. Otherwise the consumed front is cut only after 64
        // KiB of it, so that small reads do not each move the rest.
        if (s->rx_head == s->rx.size()) {
            s->rx.clear();
            s->rx_head = 0;
        } else if (s->rx_head > 65536) {
            s->rx.erase(0, s->rx_head);
            s->rx_head = 0;
        }
        // Measured after the trimming, so only new data raises the event; a buffer holding nothing
        // but protocol requests does not.
        const size_t before = s->rx.size();
        s->protocol->take_in(s, buffer, static_cast<int>(r));
        if (s->rx.size() != before) s->events |= kEventReceived;
        netsock_send_now(s);
    }
    if (!s->tx.empty()) netsock_send_now(s);
}

void netsock_pump_wait(NetSock* s, int ms) {
    if (s->lost) return;
    pollfd pfd{s->fd, 0, 0};
    // Polling for input we may not take would return at once each time and make the waiting loops
    // spin.
    if (may_read(s)) pfd.events |= POLLIN;
    if (!s->tx.empty()) pfd.events |= POLLOUT;
    if (!pfd.events) {
        clock_sleep_ms(ms < 0 ? 0 : ms);
        return;
    }
    int r;
    do r = ::poll(&pfd, 1, ms < 0 ? 0 : ms);
    while (r < 0 && errno == EINTR);
    if (r > 0) netsock_pump(s);
}

bool netsock_flush(NetSock* s, int timeout_ms) {
    return netsock_send_until(s, timeout_ms, [s] { return s->tx.empty(); });
}

// ---- The device calls ----

int netsock_read(void* ctx, void* buffer, int n, int* got) {
    NetSock* s = static_cast<NetSock*>(ctx);
    // Buffered data is handed out before a loss is reported. With nothing waiting, got is left
    // untouched, so the caller must preset it.
    if (netsock_pending(s) == 0) netsock_pump(s);
    size_t take = netsock_pending(s);
    if (take == 0) return s->lost ? s->error : 0;
    if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
    std::memcpy(buffer, s->rx.data() + s->rx_head, take);
    s->rx_head += take;
    *got = static_cast<int>(take);
    return 0;
}

int netsock_write(NetSock* s, const TelnetCodec* tn, const void* bytes, int n, int* written) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    if (s->lost) return s->error;
    int done = 0;
    const auto room = [s] { return unsent_data(s) < static_cast<uint64_t>(kWriteChunk); };
    // For 10000 bytes the chunks are 4096, 4096 and 1808; the second is queued as soon as fewer
    // than 4096 bytes of the first remain unsent.
    while (done < n && (room() || netsock_send_until(s, s->write_timeout_ms, room))) {
        const int len = n - done < kWriteChunk ? n - done : kWriteChunk;
        const uint64_t start = s->sent + s->tx.size();
        if (tn)
            telnet_escape(tn, in + done, len, &s->tx);
        else
            s->tx.append(reinterpret_cast<const char*>(in + done), static_cast<size_t>(len));
        mark_data(s, start);
        // Counts the caller's bytes, while the run marked above covers the escaped ones, which may
        // be more.
        done += len;
    }
    netsock_send_now(s);
    if (done > 0) s->events |= kEventSent;
    *written = done;
    // After a loss during the write, written still tells how much was queued, along with the
    // error.
    return s->lost ? s->error : 0;
}

int netsock_rx_count(void* ctx, int* count) {
    NetSock* s = static_cast<NetSock*>(ctx);
    netsock_pump(s);
    *count = static_cast<int>(netsock_pending(s));
    return s->lost && netsock_pending(s) == 0 ? s->error : 0;
}

int netsock_xmit_status(void* ctx, uint8_t* out) {
    NetSock* s = static_cast<NetSock*>(ctx);
    int queued = 0;
    if (::ioctl(s->fd, TIOCOUTQ, &queued) != 0) return errno;
    // Whatever the socket still holds has not reached the far end either.
    *out = queued > 0 || !s->tx.empty() ? kXmitQueued | kXmitBusy : 0;
    return 0;
}

int netsock_com_event(void* ctx, uint16_t* out) {
    NetSock* s = static_cast<NetSock*>(ctx);
    // Pumping first includes what has just arrived; the query then clears the word, so each event
    // is reported once.
    netsock_pump(s);
    *out = s->events;
    s->events = 0;
    return 0;
}

int netsock_fd(void* ctx) {
    return static_cast<NetSock*>(ctx)->fd;
}

int netsock_wait_readable(void* ctx, int ms) {
    NetSock* s = static_cast<NetSock*>(ctx);
    if (netsock_pending(s) > 0) return 1;
    // A fixed deadline: wake-ups that bring only protocol traffic do not prolong the wait. With ms
    // at 0 the loop still pumps once before giving up.
    const int64_t deadline = clock_monotonic_ms() + (ms < 0 ? 0 : ms);
    for (;;) {
        netsock_pump(s);
        if (netsock_pending(s) > 0) return 1;
        const int64_t left = deadline - clock_monotonic_ms();
        if (s->lost) {
            if (left > 0) clock_sleep_ms(static_cast<int>(left));
            return -s->error;
        }
        if (left <= 0) return 0;
        netsock_pump_wait(s, static_cast<int>(left));
    }
}
