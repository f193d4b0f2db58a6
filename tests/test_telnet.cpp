// The network host backends: names, the codec's client answers, scripted hosts on loopback for
// the negotiation cases, socat for tcp://, and the Debian telnet server as a black box, with a
// ZModem download and upload through it against lrzsz.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/device_telnet.h"
#include "platform/lockfile.h"
#include "platform/telnet.h"
#include "platform/ui_script.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/emu_line.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopback.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/printable.h"
#include "tests/support/qnt_process.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/requests.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/session.h"

namespace {

constexpr int kWaitMs = 30000;  // a loaded two-core machine may be slow; nothing here takes long
constexpr int kPeerWaitMs = 120000;

// Takes ints so that 255, option constants and character literals mix in one list without a
// narrowing error. Zero bytes are kept, since the string is built by push_back and not from a C
// string.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// The 256 bytes run from 0 to 255 in order, so the string holds one IAC (255) and one CR (13), and
// the CR is followed by 14.
std::string all_byte_values() {
    std::string s;
    for (int i = 0; i < 256; i++) s.push_back(static_cast<char>(i));
    return s;
}

// ---- Names and the codec's client answers ----

TEST(NetName, HostPortAndScheme) {
    // In the rows with ok false, the host, port and telnet columns are not compared. They only
    // fill the row, and say nothing about what a failed parse leaves in its outputs.
    struct Row {
        const char* name;
        bool ok;
        const char* host;
        const char* port;
        bool telnet;
        const char* why;
    } rows[] = {
        {"telnet://bbs.example.org", true, "bbs.example.org", "23", true, "telnet's own port"},
        {"telnet://bbs.example.org:2323", true, "bbs.example.org", "2323", true, "a port"},
        {"TELNET://h:1/", true, "h", "1", true, "capitals and a trailing slash"},
        {"telnet://[::1]", true, "::1", "23", true, "IPv6 without a port"},
        {"telnet://[::1]:99", true, "::1", "99", true, "IPv6 with a port"},
        {"tcp://console:7001", true, "console", "7001", false, "a raw port"},
        {"tcp://console", false, "", "", false, "a raw stream has no default port"},
        {"telnet://", false, "", "", true, "no host"},
        {"telnet://h:", false, "", "", true, "empty port"},
        {"telnet://h:0", false, "", "", true, "port 0"},
        {"telnet://h:65536", false, "", "", true, "port beyond 65535"},
        {"telnet://h:23x", false, "", "", true, "not a number"},
        {"telnet://h:99999999999", false, "", "", true, "a number that overflows"},
        {"telnet://[::1", false, "", "", true, "unclosed bracket"},
        {"telnet://[::1]x", false, "", "", true, "junk after the bracket"},
        {"telnet://a b:23", false, "", "", true, "a blank in the host"},
        {"telnet://h/x:23", false, "", "", true, "a path in the host"},
        {"rfc2217://h:1", false, "", "", false, "another scheme"},
        {"/dev/ttyS0", false, "", "", false, "a device path"},
    };
    // The ASSERT on the result ends the test at the first wrong verdict, before outputs that may
    // mean nothing are compared. The later EXPECTs let the remaining rows run.
    for (const auto& r : rows) {
        std::string host, port;
        bool telnet = false;
        ASSERT_EQ(net_parse_name(r.name, &host, &port, &telnet), r.ok) << r.why;
        if (!r.ok) continue;
        EXPECT_EQ(host, r.host) << r.why;
        EXPECT_EQ(port, r.port) << r.why;
        EXPECT_EQ(telnet, r.telnet) << r.why;
    }
}

TEST(NetName, TheDeviceLayerRoutesBothSchemesHere) {
    // Compares the addresses of the operation tables, so this checks the choice of backend alone.
    // The second name is in capitals because the scheme must be matched without regard to case
    // here too.
    for (const char* name : {"telnet://h", "TCP://h:1"})
        EXPECT_EQ(device_backend_for(name), device_net_ops()) << name;
    EXPECT_NE(device_backend_for("/dev/ttyS0"), device_net_ops());
}

TEST(TelnetCodec, TerminalTypeAnswers) {
    // The codec is given the body of a subnegotiation, without the IAC SB before it and the IAC SE
    // after it. Its answer, by contrast, is the complete framed sequence, ready to send.
    const std::string send = bytes({kOptTerminalType, kTtypeSend});
    // Builds the expected answer with its frame: for VT100 that is four bytes of head, five of
    // name and two of tail, eleven in all.
    auto is = [](const std::string& name) {
        return bytes({255, 250, kOptTerminalType, kTtypeIs}) + name + bytes({255, 240});
    };
    // The name is cleaned before it is sent: letters go to capitals, blanks and unprintable bytes
    // are dropped, and UNKNOWN stands in when nothing is left. The long row has 43 characters, of
    // which the first 40 survive. The request must be exactly option and SEND; one byte more or
    // less and it gets no answer.
    struct Row {
        std::string subneg;
        const char* name;
        bool answered;
        std::string out;
        const char* why;
    } rows[] = {
        {send, "VT100", true, is("VT100"), "SEND is answered IS name"},
        {send, "ansi", true, is("ANSI"), "in capitals"},
        {send, "", true, is("UNKNOWN"), "no name"},
        {send, "\x1b\xff ", true, is("UNKNOWN"), "nothing printable"},
        {send, "A B\tC", true, is("ABC"), "blanks dropped"},
        {send, "X234567890123456789012345678901234567890TOO", true,
         is("X234567890123456789012345678901234567890"), "cut to the option's 40"},
        {bytes({kOptTerminalType, kTtypeIs}) + "X", "VT100", false, "", "an IS is not asked"},
        {bytes({kOptTerminalType, kTtypeSend, 0}), "VT100", false, "", "SEND with junk"},
        {bytes({kOptTerminalType}), "VT100", false, "", "no code"},
        {bytes({kOptComPort, kTtypeSend}), "VT100", false, "", "another option"},
        {"", "VT100", false, "", "empty"},
    };
    // The output is compared for unanswered rows as well, so a request that is turned down must
    // also leave the string empty.
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(telnet_terminal_type_answer(r.subneg, r.name, &out), r.answered) << r.why;
        EXPECT_EQ(out, r.out) << r.why;
    }
}

TEST(TelnetCodec, WindowSizeEscapesIacAndClamps) {
    // Width and height go out as two bytes each, high byte first, and a 255 among them is doubled
    // so that it is not read as IAC. So 255 becomes 0, 255, 255, and 511 (1 * 256 + 255) becomes
    // 1, 255, 255. Out of range values are clamped: -5 is sent as 0, and 70000 as 65535, which is
    // two 255 bytes and hence four on the wire.
    const struct {
        int cols, rows;
        std::string out;
    } rows[] = {
        {80, 24, bytes({255, 250, 31, 0, 80, 0, 24, 255, 240})},
        {255, 511, bytes({255, 250, 31, 0, 255, 255, 1, 255, 255, 255, 240})},
        {-5, 70000, bytes({255, 250, 31, 0, 0, 255, 255, 255, 255, 255, 240})},
    };
    for (const auto& r : rows) {
        std::string out;
        telnet_window_size(r.cols, r.rows, &out);
        EXPECT_EQ(out, r.out) << r.cols << " x " << r.rows;
    }
}

// ---- Scripted hosts on loopback ----

// Reads what the peer sends until it has been quiet for quiet_ms (or total_ms pass).
std::string read_quiet(int fd, int quiet_ms, int total_ms = kWaitMs) {
    std::string got;
    const int64_t deadline = clock_monotonic_ms() + total_ms;
    while (clock_monotonic_ms() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        // The quiet period starts afresh after each read, so a peer that keeps talking is followed
        // up to total_ms. That limit is checked between polls, so the call can overrun it by up to
        // quiet_ms. A poll error ends the reading too.
        if (poll(&pfd, 1, quiet_ms) <= 0) break;
        char buf[65536];
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// Reads until the text holds want (or the peer closes, or time runs out).
std::string read_until(int fd, const std::string& want, int total_ms = kWaitMs) {
    std::string got;
    const int64_t deadline = clock_monotonic_ms() + total_ms;
    // The search covers everything gathered so far, so a text split over two reads is still found.
    // The result may also hold bytes that arrived behind the text, and on a timeout it is whatever
    // came.
    while (got.find(want) == std::string::npos && clock_monotonic_ms() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        // Waiting in slices of 100 ms brings the loop back to its deadline check even when the
        // peer stays silent.
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// Loops because send may take just part of the data. A failure ends it without a report, and the
// test then notices the missing bytes at the other end.
void send_all(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        // Without MSG_NOSIGNAL, sending to a peer that has already closed would raise SIGPIPE and
        // end the whole test program.
        const ssize_t w = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (w <= 0) return;
        at += static_cast<size_t>(w);
    }
}

// A host of one connection on a loopback port: the script runs in a thread on the accepted
// socket, which is closed when the script returns.
class ScriptedHost {
   public:
    explicit ScriptedHost(std::function<void(int)> script) : script_(std::move(script)) {
        listen_ = loopback_listen(&port_);
        thread_ = std::thread([this] {
            pollfd pfd{listen_, POLLIN, 0};
            if (poll(&pfd, 1, kWaitMs) <= 0) return;
            const int c = accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            script_(c);
            close(c);
            done_ = true;
        });
    }
    ~ScriptedHost() {
        join();
        close(listen_);
    }
    // Waits for the script's end.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::string name(const char* scheme = "telnet") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    bool done() const { return done_; }

   private:
    std::function<void(int)> script_;
    int listen_ = -1;
    int port_ = 0;
    // Started in the constructor's body, when the members have been initialised, including done_
    // declared below it.
    std::thread thread_;
    std::atomic<bool> done_{false};
};

// Reads from the device until want has arrived (or time runs out).
std::string device_read_until(Device* d, const std::string& want, int total_ms = kWaitMs) {
    std::string got;
    const int64_t deadline = clock_monotonic_ms() + total_ms;
    while (got.find(want) == std::string::npos && clock_monotonic_ms() < deadline) {
        // A negative wait means the line is dead and ends the loop. Otherwise a read is tried even
        // if nothing has come; n starts at 0, so an empty read appends nothing and the deadline is
        // looked at again.
        if (device_wait_readable(d, 100) < 0) break;
        char buf[4096];
        int n = 0;
        device_read(d, buf, sizeof buf, &n);
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Reads n bytes from the device (fewer when time runs out).
std::string device_read_n(Device* d, size_t n, int total_ms = kWaitMs) {
    std::string got;
    const int64_t deadline = clock_monotonic_ms() + total_ms;
    while (got.size() < n && clock_monotonic_ms() < deadline) {
        if (device_wait_readable(d, 100) < 0) break;
        char buf[4096];
        int r = 0;
        // Asks for no more than is still missing, so bytes beyond the nth stay in the device for
        // the next reader.
        device_read(d, buf, static_cast<int>(std::min(sizeof buf, n - got.size())), &r);
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// Demands that one write takes the whole string. A failed ASSERT leaves this helper but not the
// test that called it, which goes on with its next line.
void device_send(Device* d, const std::string& s) {
    int written = 0;
    ASSERT_EQ(device_write(d, s.data(), static_cast<int>(s.size()), &written), 0);
    ASSERT_EQ(written, static_cast<int>(s.size()));
}

// The negotiation triples of a byte string, each as verb * 256 + option (others are dropped).
std::vector<int> triples(const std::string& s) {
    std::vector<int> out;
    // DO with option 1 is 253 * 256 + 1 = 64769. Subnegotiation marks have verbs below WILL and
    // are passed over. Skipping the two further bytes of a match matters when the option itself is
    // 255, which would otherwise be taken as the IAC of another triple.
    for (size_t i = 0; i + 2 < s.size(); i++)
        if (static_cast<uint8_t>(s[i]) == 255 && static_cast<uint8_t>(s[i + 1]) >= kTelnetWill) {
            out.push_back(static_cast<uint8_t>(s[i + 1]) * 256 + static_cast<uint8_t>(s[i + 2]));
            i += 2;
        }
    return out;
}

// Agrees to the client's opening offers, as a friendly host would.
const std::string kAgree = bytes({255, kTelnetDo, kOptBinary, 255, kTelnetWill, kOptBinary, 255,
                                  kTelnetDo, kOptSga, 255, kTelnetWill, kOptSga});
// Turns binary mode down in both directions but agrees to suppress go-ahead, so the connection is
// negotiated and yet CR has to travel as CR NUL. The window size is refused as well.
const std::string kRefuseBinary =
    bytes({255, kTelnetDont, kOptBinary, 255, kTelnetWont, kOptBinary, 255, kTelnetDo, kOptSga, 255,
           kTelnetWill, kOptSga, 255, kTelnetDont, kOptWindowSize});

// The fixture closes dev after the test. A test that closes it earlier, to let the host see the
// end of the connection, must set dev to null, or it would be closed twice.
class NetHostTest : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        // The second limit bounds how long an open waits for a host's answers to the opening
        // offers; the test with a silent host shortens it to 500 ms.
        device_telnet_set_timeouts(kWaitMs, 2000);
    }
    void TearDown() override {
        if (dev) device_close(dev);
        core_reset();
    }
    void open(const std::string& name) {
        std::string why;
        ASSERT_EQ(device_open(name.c_str(), &dev, &why), 0) << why;
    }
    uint8_t lines() {
        // Starts from a non-zero pattern, so a call that left the byte untouched could not pass
        // for a line with everything dropped.
        uint8_t b = 0xEE;
        EXPECT_EQ(device_modem_input(dev, &b), 0);
        return b;
    }
    Device* dev = nullptr;
};

// The script moves from step to step by waiting for silence, which is how it knows that the client
// has finished answering. The captured strings are filled before "still here" is sent, so once
// that text has arrived the test may read them without joining the thread. The last quiet read
// keeps the connection open meanwhile.
TEST_F(NetHostTest, AHostAskingForEveryOptionGetsOneAnswerEachAndNoLoop) {
    std::string opening, first, second, ttype;
    ScriptedHost host([&](int fd) {
        opening = read_quiet(fd, 300);
        std::string ask;
        // DO and WILL for 256 options, three bytes each, make 1536 bytes in one go. The client's
        // answers must come in this same order.
        for (int o = 0; o < 256; o++) ask += bytes({255, kTelnetDo, o, 255, kTelnetWill, o});
        send_all(fd, ask);
        first = read_quiet(fd, 500);
        send_all(fd, ask);  // asked again: everything is as asked, nothing to answer
        second = read_quiet(fd, 500);
        send_all(fd, bytes({255, 250, kOptTerminalType, kTtypeSend, 255, 240}));
        ttype = read_quiet(fd, 500);
        send_all(fd, "still here");
        read_quiet(fd, 500);
    });
    device_telnet_set_terminal_type("vt100");
    open(host.name());
    EXPECT_EQ(device_read_until(dev, "still here"), "still here");

    EXPECT_EQ(opening, bytes({255, kTelnetWill, 0, 255, kTelnetDo, 0, 255, kTelnetWill, 3, 255,
                              kTelnetDo, 3, 255, kTelnetWill, 31}))
        << "the opening offers: " << show_bytes(opening);
    // Our own offers were answered by the host's requests; the rest get one answer each.
    std::vector<int> want, refusals;
    // Of 512 requests, five need no reply because they answer the client's own offers: DO for
    // binary, go-ahead and window size, WILL for binary and go-ahead. That leaves 507, two of them
    // consents (the client's terminal type, the host's echo) and 505 refusals.
    for (int o = 0; o < 256; o++) {
        if (o == kOptTerminalType)
            want.push_back(kTelnetWill * 256 + o);
        else if (o != kOptBinary && o != kOptSga && o != kOptWindowSize)
            want.push_back(kTelnetWont * 256 + o);
        if (o == kOptEcho)
            want.push_back(kTelnetDo * 256 + o);
        else if (o != kOptBinary && o != kOptSga)
            want.push_back(kTelnetDont * 256 + o);
    }
    EXPECT_EQ(triples(first), want) << show_bytes(first);
    for (const int t : want)
        if (t / 256 == kTelnetWont || t / 256 == kTelnetDont) refusals.push_back(t);
    EXPECT_NE(first.find(bytes({255, 250, 31, 0, 80, 0, 24, 255, 240})), std::string::npos)
        << "the window size, once NAWS is on: " << show_bytes(first);
    // Asked again, a refused option is refused again (each request gets its answer); what is
    // on already is not acknowledged a second time, so two sides cannot keep answering.
    EXPECT_EQ(triples(second), refusals) << show_bytes(second);
    EXPECT_EQ(ttype,
              bytes({255, 250, kOptTerminalType, kTtypeIs, 'V', 'T', '1', '0', '0', 255, 240}));
}

// The terminal's size reaches the host by NAWS: the size of the moment when the host turns
// NAWS on, then each new size at once, with nothing for a size that did not change and nothing
// to a host that refused NAWS.
TEST_F(NetHostTest, EveryNewSizeReachesTheHostThroughNaws) {
    const auto naws = [](int columns, int rows) {
        return bytes({255, 250, kOptWindowSize, columns >> 8, columns & 255, rows >> 8, rows & 255,
                      255, 240});
    };
    struct Case {
        const char* why;
        bool host_takes_naws;
    };
    for (const Case c :
         {Case{"a host that takes NAWS", true}, Case{"one that refuses it", false}}) {
        core_reset();
        device_telnet_set_timeouts(kWaitMs, 2000);
        std::string seen;
        ScriptedHost host([&](int fd) {
            send_all(fd, kAgree + bytes({255, c.host_takes_naws ? kTelnetDo : kTelnetDont,
                                         kOptWindowSize}));
            seen = read_until(fd, "end");
        });
        device_telnet_set_window_size(100, 30);  // the terminal's grid before the line opens
        open(host.name());
        EXPECT_EQ(device_set_window_size(dev, 132, 50), 0);
        EXPECT_EQ(device_set_window_size(dev, 132, 50), 0);   // the same again
        EXPECT_EQ(device_set_window_size(dev, 200, 255), 0);  // 255 is doubled on the wire
        device_send(dev, "end");
        host.join();
        device_close(dev);
        dev = nullptr;
        const size_t first = seen.find(naws(100, 30));
        if (c.host_takes_naws) {
            ASSERT_NE(first, std::string::npos)
                << c.why << ": the size when NAWS came on: " << show_bytes(seen);
            EXPECT_EQ(seen.substr(first + naws(100, 30).size()),
                      naws(132, 50) +
                          bytes({255, 250, kOptWindowSize, 0, 200, 0, 255, 255, 255, 240}) + "end")
                << c.why << ": " << show_bytes(seen);
        } else {
            EXPECT_EQ(seen.find(bytes({255, 250, kOptWindowSize})), std::string::npos)
                << c.why << ": " << show_bytes(seen);
        }
    }
}

// The built program on a telnet host, its emulation from the command line: the host learns the
// grid by NAWS, and under XTERM the grid is that size indeed: asked the way `resize` asks (the
// cursor sent to the far corner, its position requested), it answers with the same numbers.
// ANSI's grid is 24 x 80.
TEST(NetHostProgram, TheBuiltProgramTellsItsGridAndItsCornerAgrees) {
    const std::string program = qnt_built_path();
    if (program.empty()) GTEST_SKIP() << "qnt is not built";
    // Every size a byte string tells by NAWS, in order, as "columns x rows".
    const auto sizes = [](const std::string& got) {
        std::vector<std::string> out;
        const std::string sb = bytes({255, 250, kOptWindowSize});
        for (size_t at = got.find(sb); at != std::string::npos && at + 9 <= got.size();
             at = got.find(sb, at + 1)) {
            const auto byte = [&](size_t k) { return static_cast<uint8_t>(got[at + 3 + k]); };
            out.push_back(std::to_string(byte(0) * 256 + byte(1)) + " x " +
                          std::to_string(byte(2) * 256 + byte(3)));
        }
        return out;
    };
    for (const std::string emulation : {"xterm", "ansi"}) {
        TempDir dir(false);
        std::string told, reply;
        ScriptedHost host([&](int fd) {
            send_all(fd, kAgree + bytes({255, kTelnetDo, kOptWindowSize}));
            told = read_until(fd, bytes({255, 250, kOptWindowSize}));
            // The window settles; then the way `resize` asks for the size.
            told += read_quiet(fd, 1500);
            send_all(fd,
                     "\x1b"
                     "7\x1b[r\x1b[999;999H\x1b[6n\x1b"
                     "8");
            reply = read_until(fd, "R");
            told += reply;
            reply = reply.substr(std::min(reply.size(), reply.rfind("\x1b[")));
        });
        QntProcess qnt;
        ASSERT_TRUE(qnt.start(
            program, {"--emulation", emulation, host.name()},
            {"QT_QPA_PLATFORM=offscreen", "QNT_HOME=" + dir.path(),
             "XDG_CONFIG_HOME=" + dir.file("config"), "XDG_RUNTIME_DIR=" + dir.file("run")},
            dir.file("qnt.log")));
        host.join();
        kill(qnt.pid, SIGTERM);
        EXPECT_TRUE(qnt.wait_end(kWaitMs)) << emulation;
        // A first start shows 80 x 24 cells in every mode, and no other size is ever told.
        const std::vector<std::string> seen = sizes(told);
        ASSERT_FALSE(seen.empty()) << emulation << ": " << read_file(dir.file("qnt.log"));
        for (const std::string& size : seen) EXPECT_EQ(size, "80 x 24") << emulation;
        if (emulation == "xterm") {
            EXPECT_EQ(reply, "\x1b[24;80R") << show_bytes(reply);
        }
    }
}

// The line opened in each emulation tells the host that mode's terminal types: a host asking
// again walks through them (the Debian telnet server does until its terminal database knows
// one), the last comes twice to end the list, and then the list starts again.
TEST_F(NetHostTest, EachEmulationAnnouncesItsTerminalTypesInTurn) {
    struct Case {
        int emulation;
        std::vector<std::string> names;
        const char* why;
    } cases[] = {
        {1,
         {"ANSI-MTABS", "DUMB", "DUMB", "ANSI-MTABS"},
         "ANSI: no insert or delete and no scroll region, so not \"ANSI\"; then the type every "
         "host knows"},
        {2, {"VT100", "VT100"}, "VT100 does everything the vt100 entry uses"},
        {3, {"DUMB", "DUMB"}, "TTY interprets no sequence"},
        {4, {"XTERM-256COLOR", "XTERM-256COLOR"}, "XTERM does what xterm-256color uses"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> answers;
        ScriptedHost host([&](int fd) {
            read_quiet(fd, 300);
            send_all(fd, bytes({255, kTelnetDo, kOptTerminalType}));
            for (size_t i = 0; i < c.names.size(); i++) {
                send_all(fd, bytes({255, 250, kOptTerminalType, kTtypeSend, 255, 240}));
                const std::string got = read_until(fd, "\xff\xf0");
                const size_t is = got.find(bytes({255, 250, kOptTerminalType, kTtypeIs}));
                answers.push_back(is == std::string::npos
                                      ? show_bytes(got)
                                      : got.substr(is + 4, got.size() - is - 6));
            }
            send_all(fd, "done");
            read_quiet(fd, 300);
        });
        settings.emulation = c.emulation;
        SETTINGS_SET_TEXT(device_name, host.name().c_str());
        ASSERT_EQ(port_open(), 0) << c.why;
        const int64_t deadline = clock_monotonic_ms() + kWaitMs;
        std::string seen;
        while (seen.find("done") == std::string::npos && clock_monotonic_ms() < deadline) {
            const int b = serial_getc();
            if (b < 256)
                seen += static_cast<char>(b);
            else
                clock_sleep_ms(10);
        }
        serial_close();
        EXPECT_EQ(answers, c.names) << c.why;
    }
}

// Every byte value crosses both ways: in binary mode with IAC doubled, outside it also with
// CR NUL, as the host's choice leaves the client.
TEST_F(NetHostTest, IacAndCrInDataCrossBothWays) {
    const std::string values = all_byte_values();
    // What a telnet sender makes of data: IAC doubled, and outside binary mode CR NUL.
    auto escaped = [](const std::string& data, bool binary) {
        std::string s;
        for (const char c : data) {
            s += c;
            if (c == '\xff') s += c;
            if (c == '\r' && !binary) s += '\0';
        }
        return s;
    };
    struct Case {
        const char* why;
        std::string answer;  // the host's answer to the opening offers
        bool binary;
    } cases[] = {{"binary", kAgree, true}, {"not binary", kRefuseBinary, false}};
    for (const auto& c : cases) {
        std::string got;
        ScriptedHost host([&](int fd) {
            read_quiet(fd, 300);
            send_all(fd, c.answer);
            // Takes up whatever the client still says about the answer, so that what is gathered
            // afterwards is data alone.
            read_quiet(fd, 300);
            send_all(fd, escaped(values, c.binary));
            got = read_until(fd, "END");
            // Cuts off the end mark. If fewer than three bytes came, the unsigned length wraps to
            // a huge value and substr keeps the whole string, which then shows in the failure
            // text.
            got = got.substr(0, got.size() - 3);
        });
        open(host.name());
        EXPECT_EQ(device_read_n(dev, values.size()), values) << c.why;
        device_send(dev, values);
        device_send(dev, "END");
        device_close(dev);
        dev = nullptr;
        // The join must come before got is read: the script's thread writes it, and could still be
        // doing so.
        host.join();
        EXPECT_EQ(got, escaped(values, c.binary)) << c.why << ": " << show_bytes(got);
    }
}

TEST_F(NetHostTest, AHostThatClosesMidTransferDropsTheCarrier) {
    const std::string data = random_bytes(100000, 7);
    // Holds the host back until the carrier has been checked; without it the host could send and
    // close before the test looks at the lines.
    std::atomic<bool> go{false};
    ScriptedHost host([&](int fd) {
        read_quiet(fd, 300);
        send_all(fd, kAgree);
        while (!go) clock_sleep_ms(10);
        std::string s;
        // Doubles IAC but adds no NUL after CR, because kAgree has put the connection in binary
        // mode. The script returns right after sending, which closes the socket with data possibly
        // still unread by the client.
        for (char c : data) s += c == '\xff' ? std::string(2, c) : std::string(1, c);
        send_all(fd, s);
    });
    open(host.name());
    EXPECT_EQ(lines() & kModemDcd, kModemDcd) << "carrier while connected";
    go = true;
    EXPECT_EQ(device_read_n(dev, data.size()), data) << "what came before the close is kept";
    const int64_t deadline = clock_monotonic_ms() + kWaitMs;
    while ((lines() & kModemDcd) && clock_monotonic_ms() < deadline) clock_sleep_ms(20);
    EXPECT_EQ(lines(), 0) << "every line drops with the connection";
    uint16_t events = 0;
    device_com_event(dev, &events);
    EXPECT_TRUE(events & kEventDcd);
    // A value other than 0 shows that the failed read sets the count itself.
    int n = 7;
    char b;
    EXPECT_NE(device_read(dev, &b, 1, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(device_write(dev, "x", 1, &n), 0);
    // A dead line waits as a silent one does instead of returning at once.
    const int64_t t0 = clock_monotonic_ms();
    // The wait must report failure and still use up its time, or a caller that polls in a loop
    // would spin on a dead line. The bound of 250 leaves 50 ms of slack for coarse timing.
    EXPECT_LT(device_wait_readable(dev, 300), 0);
    EXPECT_GE(clock_monotonic_ms() - t0, 250);
}

TEST_F(NetHostTest, AHostThatNeverNegotiatesIsAPlainLine) {
    std::string got;
    ScriptedHost host([&](int fd) {
        read_quiet(fd, 300);
        // Sent after about 300 ms of silence, so it can arrive while the client is still waiting
        // for answers. Text received in that phase must be kept for the reader.
        send_all(fd, "login: ");
        got = read_until(fd, "\n");
    });
    device_telnet_set_timeouts(kWaitMs, 500);
    const int64_t t0 = clock_monotonic_ms();
    open(host.name());
    EXPECT_LT(clock_monotonic_ms() - t0, 10000) << "opening waited for answers for ever";
    EXPECT_EQ(device_read_until(dev, "login: "), "login: ");
    EXPECT_EQ(lines() & kModemDcd, kModemDcd);
    device_send(dev, "me\r\n");
    device_close(dev);
    dev = nullptr;
    host.join();
    // The length is given because the expected text contains a NUL, at which a plain C string
    // would stop.
    EXPECT_EQ(got, std::string("me\r\0\n", 5)) << "not binary: CR goes as CR NUL";
}

// Each of the 20000 rounds holds a type request, an unknown subnegotiation of 305 bytes and a
// short numbered piece of data, about 6 MB together. The numbers make a lost, repeated or
// misplaced piece visible.
TEST_F(NetHostTest, AFloodOfSubnegotiationsIsBoundedAndTheDataStillFlow) {
    constexpr int kRounds = 20000;
    std::string answers;
    std::string want;
    ScriptedHost host([&](int fd) {
        read_quiet(fd, 300);
        send_all(fd, kAgree + bytes({255, kTelnetDo, kOptTerminalType}));
        // Reading needs its own thread while the script sends: if neither side drained its socket,
        // both could block on full buffers. It is joined inside the script, so answers is complete
        // once the host has been joined.
        std::thread reader([&] { answers = read_quiet(fd, 2000, 120000); });
        const std::string ask = bytes({255, 250, kOptTerminalType, kTtypeSend, 255, 240});
        const std::string unknown =
            bytes({255, 250, 99}) + std::string(300, 'u') + bytes({255, 240});
        std::string burst;
        for (int i = 0; i < kRounds; i++) {
            burst += ask + unknown + "d" + std::to_string(i) + ";";
            if (burst.size() > 65536) {
                send_all(fd, burst);
                burst.clear();
            }
        }
        // A subnegotiation of megabytes, then its end and the last data.
        burst += bytes({255, 250, 98});
        send_all(fd, burst);
        const std::string block(65536, 's');
        // 48 blocks of 65536 bytes are 3145728 bytes inside one subnegotiation whose end has not
        // come yet. The client has to pass over them without taking them for data.
        for (int i = 0; i < 48; i++) send_all(fd, block);
        send_all(fd, bytes({255, 240}) + "END");
        reader.join();
    });
    for (int i = 0; i < kRounds; i++) want += "d" + std::to_string(i) + ";";
    want += "END";
    open(host.name());
    const std::string got = device_read_until(dev, "END", 120000);
    EXPECT_EQ(got.size(), want.size());
    // Compared as a plain truth value, since a mismatch would otherwise print two strings of
    // 128893 bytes each.
    EXPECT_TRUE(got == want) << "the data between the subnegotiations";
    // Closing first gives the script's reader an end of connection, so it need not sit out its two
    // seconds of quiet.
    device_close(dev);
    dev = nullptr;
    host.join();
    size_t count = 0;
    // The search position is moved on inside the condition, and the increment steps past the match
    // so that the next one is found.
    for (size_t at = 0; (at = answers.find(bytes({255, 250, kOptTerminalType, kTtypeIs}), at)) !=
                        std::string::npos;
         at++)
        count++;
    EXPECT_GE(count, 1u) << "the type is told";
    EXPECT_LE(count, 16u) << "a host that keeps asking is not answered without end";
}

// The data bytes of a telnet stream, with the commands and subnegotiations left out.
std::string telnet_data(const std::string& s) {
    std::string data;
    for (size_t i = 0; i < s.size(); i++) {
        if (static_cast<uint8_t>(s[i]) != 255) {
            data += s[i];
        } else if (i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) == 255) {
            data += s[++i];
        } else if (i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) == 250) {
            i = s.find(bytes({255, 240}), i);
            if (i == std::string::npos) break;
            i++;
        } else {
            i += i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) >= kTelnetWill ? 2 : 1;
        }
    }
    return data;
}

// A host that floods requests and leaves our answers in its socket while the user types: each
// key goes out behind the answers queued before it, none is dropped, and they come in order.
TEST_F(NetHostTest, KeysTypedWhileTheHostFloodsRequestsAllArriveInOrder) {
    const std::string keys = "abcdefghijklmnopqrst#";
    std::atomic<bool> typed{false};
    std::string got;
    ScriptedHost host([&](int fd) {
        read_quiet(fd, 300);
        send_all(fd, kAgree + bytes({255, kTelnetDont, kOptWindowSize}));
        std::thread flood([&] {
            std::string ask;  // an option we refuse: each request gets its answer
            for (int i = 0; i < 1000; i++) ask += bytes({255, kTelnetDo, 99});
            while (!typed) send_all(fd, ask);
        });
        // Nothing is read until every key was typed; then everything.
        while (!typed) clock_sleep_ms(10);
        std::string raw;
        const int64_t deadline = clock_monotonic_ms() + kWaitMs;
        while (telnet_data(raw).find('#') == std::string::npos && clock_monotonic_ms() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            char buf[65536];
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) break;
            raw.append(buf, static_cast<size_t>(r));
        }
        got = telnet_data(raw);
        flood.join();
    });
    open(host.name());
    DeviceControlBlock dcb;
    dcb.write_timeout = 20;  // 200 ms: a key must not depend on how long the host waits
    ASSERT_EQ(device_set_dcb(dev, dcb), 0);
    for (const char key : keys) {
        // The receive poll between keys takes in more of the flood.
        for (int i = 0; i < 10; i++) {
            int count = 0;
            device_rx_count(dev, &count);
            clock_sleep_ms(5);
        }
        int written = 0;
        EXPECT_EQ(device_write(dev, &key, 1, &written), 0);
        EXPECT_EQ(written, 1) << "key " << key;
    }
    typed = true;
    // The answers and the keys go out as the host reads them.
    const int64_t deadline = clock_monotonic_ms() + kWaitMs;
    while (!host.done() && clock_monotonic_ms() < deadline) {
        int count = 0;
        device_rx_count(dev, &count);
        device_wait_readable(dev, 20);
    }
    host.join();
    EXPECT_EQ(got, keys);
}

TEST_F(NetHostTest, SerialRequestsDoNothingButBreakIsTheTelnetBreak) {
    for (const char* scheme : {"telnet", "tcp"}) {
        std::string got;
        ScriptedHost host([&](int fd) { got = read_until(fd, "END"); });
        open(host.name(scheme));
        DeviceControlBlock dcb;
        dcb.handshake = 0x08 | 0x10;
        EXPECT_EQ(device_set_dcb(dev, dcb), 0) << scheme;
        EXPECT_EQ(device_set_bit_rate(dev, 300), 0) << scheme;
        // Any rate is taken and has no effect; there is no rate to read back, so none is said.
        EXPECT_EQ(device_set_bit_rate(dev, 3000000), 0) << scheme;
        EXPECT_EQ(device_set_bit_rate(dev, 4294967295u), 0) << scheme;
        uint32_t running = 0;
        EXPECT_EQ(device_bit_rate(dev, &running), ENOTSUP) << scheme;
        EXPECT_EQ(device_set_line_control(dev, LineControl{7, 2, 2}), 0) << scheme;
        EXPECT_EQ(device_set_modem_control(dev, 0, 0xFE), 0) << scheme;
        EXPECT_EQ(device_break_on(dev), 0) << scheme;
        EXPECT_EQ(device_break_off(dev), 0) << scheme;
        EXPECT_EQ(lines() & kModemDcd, kModemDcd) << scheme << ": DTR dropped, still connected";
        device_send(dev, "END");
        device_close(dev);
        dev = nullptr;
        host.join();
        const std::string opening = bytes({255, kTelnetWill, 0, 255, kTelnetDo, 0, 255, kTelnetWill,
                                           3, 255, kTelnetDo, 3, 255, kTelnetWill, 31});
        const std::string want =
            std::string(scheme) == "telnet" ? opening + bytes({255, kTelnetBreak}) + "END" : "END";
        EXPECT_EQ(got, want) << scheme << ": " << show_bytes(got);
    }
}

TEST_F(NetHostTest, RefusedOpensSayWhy) {
    const std::string closed = "127.0.0.1:" + std::to_string(loopback_free_port());
    struct Row {
        std::string name;
        const char* reason;
        const char* why;
    } rows[] = {
        {"telnet://" + closed, "cannot connect to ", "refused connection"},
        {"tcp://" + closed, "cannot connect to ", "refused raw port"},
        {"telnet://no-such-host.invalid", "cannot find the host no-such-host.invalid",
         "a host that does not resolve"},
        {"tcp://nowhere", "no port (tcp://HOST:PORT)", "a raw port needs its number"},
    };
    for (const auto& r : rows) {
        Device* d = nullptr;
        std::string why;
        EXPECT_NE(device_open(r.name.c_str(), &d, &why), 0) << r.why;
        EXPECT_EQ(d, nullptr) << r.why;
        EXPECT_NE(why.find(r.reason), std::string::npos) << r.why << ": " << why;
    }
    // Nothing of a refused open stays behind: the next host opens as usual.
    ScriptedHost host([&](int fd) { send_all(fd, "hello"); });
    open(host.name("tcp"));
    EXPECT_EQ(device_read_until(dev, "hello"), "hello");
}

// ---- Through the serial driver ----

class NetSerialTest : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        lockfile_set_dir(locks.path().c_str());
    }
    void TearDown() override { core_reset(); }
    TempDir locks{false};
};

TEST_F(NetSerialTest, TheCarrierIsTheConnection) {
    std::atomic<bool> hang_up{false};
    // Keeps the connection up until hang_up is set; returning from the script is what closes it.
    ScriptedHost host([&](int fd) {
        read_quiet(fd, 300);
        send_all(fd, kAgree);
        while (!hang_up) clock_sleep_ms(10);
    });
    settings.valid_cd = 1;
    SETTINGS_SET_TEXT(device_name, host.name().c_str());
    ASSERT_EQ(serial_open(), 0);
    EXPECT_EQ(carrier_present, 1);
    // The carrier is checked again after this call because it refreshes the state, and a refresh
    // must not lose a live connection.
    serial_rx_count();
    EXPECT_EQ(carrier_present, 1);
    EXPECT_EQ(carrier_unknown, 0);
    hang_up = true;
    const int64_t deadline = clock_monotonic_ms() + kWaitMs;
    while (carrier_present && clock_monotonic_ms() < deadline) {
        serial_rx_count();  // the tick's refresh
        clock_sleep_ms(20);
    }
    EXPECT_EQ(carrier_present, 0);
    EXPECT_EQ(carrier_unknown, 0) << "a closed connection is a known hang-up";
    // 256 lies outside the range of a byte, so it cannot be confused with received data.
    EXPECT_EQ(serial_getc(), 256);
}

// ---- Real peers: socat for tcp://, the telnet server ----

constexpr const char* kTelnetd = "/usr/sbin/telnetd";

// socat listening on a loopback port for one connection, running command on it; the open is
// retried until socat listens.
class SocatHost {
   public:
    bool start(const std::string& address, const std::string& cwd = "") {
        port_ = loopback_free_port();
        const std::string listen =
            "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr";
        std::vector<std::string> argv = {"socat", listen, address};
        if (!cwd.empty())
            argv = {"sh", "-c", "cd \"$0\" && exec socat \"$1\" \"$2\"", cwd, listen, address};
        return proc_.start(argv);
    }
    // Opens scheme://127.0.0.1:port once socat takes connections.
    Device* open(const char* scheme, std::string* why) {
        const std::string name = std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
        const int64_t deadline = clock_monotonic_ms() + kWaitMs;
        Device* d = nullptr;
        while (device_open(name.c_str(), &d, why) != 0 && clock_monotonic_ms() < deadline)
            clock_sleep_ms(50);
        return d;
    }
    std::string name(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    void wait_listening() {
        const int64_t deadline = clock_monotonic_ms() + kWaitMs;
        while (clock_monotonic_ms() < deadline) {
            FILE* f = fopen("/proc/net/tcp", "r");
            char hex[16];
            std::snprintf(hex, sizeof hex, ":%04X ", port_);
            char line[512];
            bool found = false;
            while (f && fgets(line, sizeof line, f))
                if (std::strstr(line, hex) && std::strstr(line, " 0A ")) found = true;
            if (f) fclose(f);
            if (found) return;
            clock_sleep_ms(50);
        }
    }
    void stop() { proc_.stop(); }

   private:
    ChildProcess proc_;
    int port_ = 0;
};

TEST_F(NetHostTest, TcpCarriesEveryByteAsItIsThroughSocat) {
    SocatHost socat;
    ASSERT_TRUE(socat.start("EXEC:cat"));
    std::string why;
    dev = socat.open("tcp", &why);
    ASSERT_NE(dev, nullptr) << why;
    std::string values = all_byte_values();
    values += values;  // IAC IAC and CR NUL among them: nothing is escaped or taken out
    device_send(dev, values);
    EXPECT_EQ(device_read_n(dev, values.size()), values);
    EXPECT_EQ(lines() & kModemDcd, kModemDcd);
    socat.stop();
    const int64_t deadline = clock_monotonic_ms() + kWaitMs;
    while ((lines() & kModemDcd) && clock_monotonic_ms() < deadline) clock_sleep_ms(20);
    EXPECT_EQ(lines() & kModemDcd, 0) << "the carrier drops when the host goes";
}

// The telnet server runs the given script in place of a log-in, on its own pseudo-terminal.
class TelnetdTest : public ::testing::Test {
   protected:
    // After a skip the test body is not run but TearDown is, so stopping a socat that was not
    // started has to work. The two directories keep the host's files apart from the client's, as a
    // transfer uses the same file name on both sides.
    void SetUp() override {
        if (access(kTelnetd, X_OK) != 0) GTEST_SKIP() << "inetutils-telnetd is not installed";
        core_reset();
        device_telnet_set_timeouts(kWaitMs, 5000);
        lockfile_set_dir(locks.path().c_str());
        mkdir(work.file("host").c_str(), 0755);
        mkdir(work.file("here").c_str(), 0755);
    }
    void TearDown() override {
        core_reset();
        socat.stop();
    }
    // Starts socat with the telnet server on its connection, running script's text.
    void serve(const std::string& script) {
        const std::string path = work.file("login.sh");
        write_file(path, "#!/bin/sh\n" + script);
        chmod(path.c_str(), 0755);
        // With nofork, socat turns into the telnet server instead of starting it as a child, so
        // the server works on the TCP socket directly and stopping the process ends it.
        ASSERT_TRUE(socat.start("EXEC:" + std::string(kTelnetd) + " -h -E " + path + ",nofork",
                                work.file("host")));
        socat.wait_listening();
    }
    std::string host_dir(const std::string& name) { return work.file("host") + "/" + name; }
    std::string here(const std::string& name) { return work.file("here") + "/" + name; }
    TempDir locks{false};
    TempDir work{false};
    SocatHost socat;
};

TEST_F(TelnetdTest, TheServerLearnsTypeAndSizeAndEveryByteCrosses) {
    // READY is printed after the terminal has gone raw. Sending the byte values earlier would let
    // the terminal echo, translate or act on some of them. Raw mode also ends the output
    // translation, so the line arrives as "READY\n" without a CR.
    serve(
        "echo \"TERM=$TERM SIZE=$(stty size)\"\n"
        "stty raw -echo\n"
        "echo READY\n"
        "exec cat\n");
    device_telnet_set_terminal_type("VT100");
    std::string why;
    Device* d = socat.open("telnet", &why);
    ASSERT_NE(d, nullptr) << why;
    const std::string hello = device_read_until(d, "READY\n");
    std::string lower = hello;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The type is compared in lower case, so its spelling on the server does not matter. stty
    // prints rows before columns, the reverse of the order in which the client sends them.
    EXPECT_NE(lower.find("term=vt100 size=24 80"), std::string::npos) << show_bytes(hello);
    const std::string values = all_byte_values();
    int written = 0;
    EXPECT_EQ(device_write(d, values.data(), 256, &written), 0);
    EXPECT_EQ(device_read_n(d, 256), values) << "through the server's terminal in raw mode";
    device_close(d);
}

// Received bytes through the serial layer until want has arrived (or time runs out).
std::string serial_read_until(const std::string& want) {
    std::string got;
    const int64_t deadline = clock_monotonic_ms() + kWaitMs;
    while (got.find(want) == std::string::npos && clock_monotonic_ms() < deadline) {
        const int b = serial_getc();
        if (b < 256)
            got += static_cast<char>(b);
        else
            serial_wait_readable(100);
    }
    return got;
}

// The server's terminal takes each new size of ours: stty on the host reports it.
TEST_F(TelnetdTest, TheServerFollowsEachNewSize) {
    serve(
        "echo \"SIZE=$(stty size).\"\n"
        "while read line; do echo \"SIZE=$(stty size).\"; done\n");
    device_telnet_set_terminal_type("VT100");
    SETTINGS_SET_TEXT(device_name, socat.name("telnet").c_str());
    std::string why;
    ASSERT_EQ(serial_open(&why), 0) << why;
    std::string got = serial_read_until("SIZE=24 80.");
    EXPECT_NE(got.find("SIZE=24 80."), std::string::npos) << show_bytes(got);
    struct Case {
        int rows, columns;
    };
    for (const Case c : {Case{50, 132}, Case{30, 100}, Case{255, 512}}) {
        serial_set_window_size(c.rows, c.columns);
        io_serputs("\r", 1);
        const std::string want =
            "SIZE=" + std::to_string(c.rows) + " " + std::to_string(c.columns) + ".";
        got = serial_read_until(want);
        EXPECT_NE(got.find(want), std::string::npos) << show_bytes(got);
    }
    serial_close();
}

// What the screen shows of one row, trailing blanks removed.
std::string screen_row_text(int r) {
    std::string s;
    for (int c = 0; c < kScreenColumns; c++) s += static_cast<char>(screen_cell(r, c).ch);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Received bytes through the display rules and the emulation, in the pieces the poll hands on,
// until the screen satisfies done (or time runs out); true when it did.
bool show_until(const std::function<bool()>& done) {
    const int64_t deadline = clock_monotonic_ms() + 20000;
    std::string piece;
    while (clock_monotonic_ms() < deadline) {
        const int b = serial_getc();
        if (b < 256) {
            piece += static_cast<char>(b);
            if (piece.size() < 64) continue;
        }
        if (!piece.empty()) {
            std::vector<uint8_t> out(piece.size() * kDisplayMaxOut + 1);
            const int n = display_prepare(reinterpret_cast<const uint8_t*>(piece.data()),
                                          static_cast<int>(piece.size()), out.data());
            display_chunk(out.data(), n);
            piece.clear();
        }
        if (done()) return true;
        if (b == 256) clock_sleep_ms(5);
    }
    return false;
}

// vi on the telnet server, told the terminal type of each mode, scrolled both ways and with a
// line opened: each time the screen shows the lines of the file as they are. A type that uses
// what the mode lacks (inserting lines, a scroll region) leaves rows that are not the file's.
// TTY has no cursor addressing, so there the file is simply shown.
TEST_F(TelnetdTest, ViShowsTheFileAsItIsInEveryMode) {
    ASSERT_EQ(access("/usr/bin/vim.tiny", X_OK), 0)
        << "vim-tiny is missing (scripts/deps installs it)";
    std::vector<std::string> file;
    std::string text;
    for (int i = 1; i <= 200; i++) {
        file.push_back("line " + std::to_string(i) + " of the file, some words to fill it");
        text += file.back() + "\n";
    }
    write_file(host_dir("file.txt"), text);
    struct Step {
        const char* keys;
        int top;               // the file's line (1-based) on row 0 afterwards
        const char* new_line;  // the line opened above the cursor's, if any
    };
    // Scrolled up and down, a line opened above the cursor's, scrolled again.
    const std::vector<Step> scrolling = {{"", 1, nullptr},
                                         {"50Gzt", 50, nullptr},
                                         {"\x19\x19\x19", 47, nullptr},
                                         {"\x05\x05\x05\x05\x05", 52, nullptr},
                                         {"Oopened above\x1b", 52, "opened above"},
                                         {"\x19\x19", 50, nullptr}};
    const char* vi_host = "exec vim.tiny -u NONE -i NONE -N -n file.txt\n";
    struct Case {
        int emulation;
        const char* host;
        std::vector<Step> steps;
        const char* why;
    } cases[] = {
        {1, vi_host, scrolling, "ANSI: vi redraws what it cannot scroll"},
        {2, vi_host, scrolling, "VT100: vi scrolls with the region and the reverse index"},
        {3, "tail -n 23 file.txt\nexec cat\n", {{"", 178, nullptr}}, "TTY: the file shown"},
    };
    for (const Case& c : cases) {
        serve("export LC_ALL=C\n" + std::string(c.host));
        core_reset(c.emulation);
        lockfile_set_dir(locks.path().c_str());
        emu_line_install();  // the emulation's answers reach the host, as in the program
        SETTINGS_SET_TEXT(device_name, socat.name("telnet").c_str());
        ASSERT_EQ(port_open(), 0) << c.why;
        std::vector<std::string> lines = file;
        for (const Step& step : c.steps) {
            io_serputs(step.keys, static_cast<int>(std::strlen(step.keys)));
            if (step.new_line) lines.insert(lines.begin() + (step.top - 1), step.new_line);
            const auto shows_file = [&] {
                for (int r = 0; r < kScreenRows - 1; r++)
                    if (screen_row_text(r) != lines[static_cast<size_t>(step.top - 1 + r)])
                        return false;
                return true;
            };
            const bool shown = show_until(shows_file);
            std::string screen_text;
            for (int r = 0; r < kScreenRows; r++) screen_text += screen_row_text(r) + "\n";
            EXPECT_TRUE(shown) << c.why << ", after " << show_bytes(step.keys)
                               << ": the screen is\n"
                               << screen_text;
            if (!shown) break;
        }
        io_serputs("\x1b:q!\r", 5);
        serial_close();
        socat.stop();
    }
}

TEST_F(TelnetdTest, ZmodemBothWaysThroughTheServer) {
    const std::string down = random_bytes(400000, 21);
    const std::string up = random_bytes(300000, 22);
    write_file(host_dir("down.bin"), down);
    write_file(here("up.bin"), up);
    struct Case {
        const char* why;
        const char* script;
        bool download;
    } cases[] = {
        {"download", "exec sz -b -q down.bin 2>>../sz.log\n", true},
        {"upload", "exec rz -b -q 2>>../rz.log\n", false},
    };
    for (const auto& c : cases) {
        serve(c.script);
        // One connection: the open waits until socat listens.
        SETTINGS_SET_TEXT(device_name, socat.name("telnet").c_str());
        ASSERT_EQ(serial_open(), 0) << c.why;
        int code;
        if (c.download) {
            const std::string target = work.file("here") + "/";
            code = receive_main(receive_request('z', "", target));
        } else {
            const std::string file = here("up.bin");
            code = send_main(send_request('z', "", file));
        }
        EXPECT_EQ(code, 0) << c.why << ": "
                           << read_file(work.file(c.download ? "sz.log" : "rz.log"));
        serial_close();
        socat.stop();
        if (c.download)
            EXPECT_TRUE(read_file(here("down.bin")) == down) << c.why;
        else
            EXPECT_TRUE(read_file(host_dir("up.bin")) == up) << c.why;
        core_reset();
        lockfile_set_dir(locks.path().c_str());
    }
}

}  // namespace
