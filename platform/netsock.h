// The socket core the network backends share: the HOST:PORT part of their names, the connection
// with its time-out, the bounded queues both ways, the non-blocking pump, the waits and the lost
// state. A backend adds only its protocol: what it makes of the host's bytes and of a lost line.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/clock.h"

struct TelnetCodec;

// Reads "HOST:PORT" or "HOST" (the host an IPv6 literal in brackets, a trailing "/" allowed): ""
// with the host (without brackets) and the port, or what is wrong with it ("no host", "no port",
// "the port \"x\" is not a number", ...). A name without a port gets default_port, or is refused
// with "no port" when that is nullptr.
std::string net_read_address(const char* text, const char* default_port, std::string* host,
                             std::string* port);
// The same after a scheme ("telnet://", matched in any case); a name without it is refused.
std::string net_read_name(const char* name, const char* scheme, const char* default_port,
                          std::string* host, std::string* port);

// A connected, non-blocking TCP socket (no delay, keep-alive) to host:port, each address of the
// name tried in turn, waiting up to timeout_ms for each: 0 and *fd, or an errno value and one
// line for the user ("cannot find the host ...", "cannot connect to HOST:PORT: ...").
int net_connect(const std::string& host, const std::string& port, int timeout_ms, int* fd,
                std::string* reason);

struct NetSock;

// What a backend makes of its connection.
struct NetSockProtocol {
    // The host's bytes as they came: data goes to rx, answers to tx (whole sequences only).
    void (*take_in)(NetSock* s, const uint8_t* bytes, int n);
    // The connection has just gone (lost and error are set): the lines it stood for drop.
    void (*lost)(NetSock* s);
};

// One connection. Received data waits in rx (from rx_head on), bytes for the socket in tx, in
// order; both are bounded: while rx holds kNetRxLimit or tx kNetTxLimit bytes nothing more is
// read, and TCP holds the host back as a full receive queue would.
struct NetSock {
    int fd = -1;
    std::string where;  // HOST:PORT, for messages
    const NetSockProtocol* protocol = nullptr;
    void* owner = nullptr;  // the backend's record, for the protocol
    std::string rx;
    size_t rx_head = 0;
    std::string tx;
    // Bytes sent from tx over the whole connection; sent + tx.size() counts every byte queued.
    uint64_t sent = 0;
    // Where in that count the data of writes lies, run by run (answers between two runs), for
    // the runs not yet sent in full.
    std::deque<std::pair<uint64_t, uint64_t>> data_runs;
    bool lost = false;
    int error = 0;
    uint16_t events = 0;  // the device layer's event word since the last query
    int write_timeout_ms = 2500;
};

constexpr size_t kNetRxLimit = 1 << 20;
constexpr size_t kNetTxLimit = 64 << 10;

// A socket core over a connected descriptor.
void netsock_start(NetSock* s, int fd, const std::string& where, const NetSockProtocol* protocol,
                   void* owner);
// Sends what is queued for up to flush_ms (none once lost), then closes the socket.
void netsock_close(NetSock* s, int flush_ms);

size_t netsock_pending(const NetSock* s);
// Marks the connection gone with err (ECONNRESET for 0) and tells the protocol, once.
void netsock_lost(NetSock* s, int err);
// Sends what the socket takes now of tx, without waiting.
void netsock_send_now(NetSock* s);
// Everything the socket holds now (as far as the queues have room), taken in and answered.
void netsock_pump(NetSock* s);
// Waits up to ms for the socket to become readable or writable as the queues want, then pumps.
// When nothing can move until our reader takes data, it sleeps the time instead.
void netsock_pump_wait(NetSock* s, int ms);

// Sends from tx until done holds, the connection is lost, or the socket takes nothing for
// timeout_ms; the host's bytes are taken in meanwhile, so neither side blocks the other with
// full queues. Every byte sent counts as progress, also what the taking in sends.
template <typename Done>
bool netsock_send_until(NetSock* s, int timeout_ms, Done done) {
    int64_t last_progress = clock_monotonic_ms();
    uint64_t sent = s->sent;
    for (;;) {
        netsock_send_now(s);
        if (done() || s->lost) return done();
        if (s->sent != sent) {
            sent = s->sent;
            last_progress = clock_monotonic_ms();
        }
        const int64_t left = timeout_ms - (clock_monotonic_ms() - last_progress);
        if (left <= 0) return false;
        netsock_pump_wait(s, static_cast<int>(left));
    }
}

// Sends all of tx; true when it is empty.
bool netsock_flush(NetSock* s, int timeout_ms);

// Waits until cond holds, the connection is lost or ms pass.
template <typename Cond>
bool netsock_wait_for(NetSock* s, int ms, Cond cond) {
    const int64_t deadline = clock_monotonic_ms() + ms;
    netsock_pump(s);
    while (!cond() && !s->lost) {
        const int64_t left = deadline - clock_monotonic_ms();
        if (left <= 0) break;
        netsock_pump_wait(s, static_cast<int>(left));
    }
    return cond();
}

// The device calls over the core; a backend hands the device layer its NetSock as the device's
// context (its own record is the owner), so these serve in its DeviceOps as they are.
int netsock_read(void* ctx, void* buffer, int n, int* got);
int netsock_rx_count(void* ctx, int* count);
int netsock_xmit_status(void* ctx, uint8_t* out);
int netsock_com_event(void* ctx, uint16_t* out);
// 1 when data waits, 0 after ms without any; a lost connection stays quiet for the time asked,
// as a silent line would (so that a caller waiting in a loop does not spin), then gives -error.
int netsock_wait_readable(void* ctx, int ms);
int netsock_fd(void* ctx);  // the socket, readable when the host sent something

// Writes are escaped through tn (nullptr: the bytes as they
// are) a chunk at a time into tx, behind the answers already there; a chunk the socket has not
// taken within the write time-out stays queued and counts as written (escapes are never cut).
// The next chunk waits only while a chunk's worth of data is unsent.
int netsock_write(NetSock* s, const TelnetCodec* tn, const void* bytes, int n, int* written);
