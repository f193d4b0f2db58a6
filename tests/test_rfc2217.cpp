// The network serial backend: the telnet codec on its own, then the client against two real
// servers (the modem simulator's RFC 2217 server and ser2net) with the same checks, the
// simulator alone for what only it shows, and small scripted servers for the refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/device_rfc2217.h"
#include "platform/device_termios.h"
#include "platform/telnet.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopback.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/pty.h"

namespace {

// The values come in as int because 0xFF does not fit a signed char in a braced list, and the
// result is a std::string so that zero bytes count like the others.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// A view into the string, not a copy: it is good only while s lives and is not changed.
const uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// ---- The codec ----

// What telnet_escape makes of data, counted byte by byte (a cut write resumes by these counts).
size_t escaped_total(const TelnetCodec& tn, const std::string& data) {
    // Each byte is sized on its own, which works because an escape depends only on the byte and
    // the codec's mode: a CR gets its NUL outside binary even when an LF follows.
    size_t n = 0;
    for (const char c : data) n += telnet_escaped_size(&tn, static_cast<uint8_t>(c));
    return n;
}

// Six bytes go in and nine come out before binary mode: one more for the doubled 0xFF and one for
// the NUL after each of the two CRs. In binary mode only the doubling is left, so seven come out.
TEST(TelnetCodec, EscapingDoublesIacAndPadsCrOutsideBinary) {
    TelnetCodec tn;
    telnet_reset(&tn);
    const std::string data = bytes({'a', 0xFF, '\r', 'b', '\r', '\n'});
    std::string out;
    telnet_escape(&tn, u8(data), static_cast<int>(data.size()), &out);
    EXPECT_EQ(out, bytes({'a', 0xFF, 0xFF, '\r', 0, 'b', '\r', 0, '\n'}));
    EXPECT_EQ(escaped_total(tn, data), out.size()) << "the size of each byte's escape";

    // The state is set by hand instead of being negotiated. The us side governs what this end
    // sends, so it is the one that changes the escaping.
    tn.us[kOptBinary] = kTnYes;
    out.clear();
    telnet_escape(&tn, u8(data), static_cast<int>(data.size()), &out);
    EXPECT_EQ(out, bytes({'a', 0xFF, 0xFF, '\r', 'b', '\r', '\n'})) << "binary mode sends CR bare";
    EXPECT_EQ(escaped_total(tn, data), out.size()) << "the size of each byte's escape, binary";
}

// Every sequence split at every point decodes the same as in one piece.
TEST(TelnetCodec, SequencesSplitAnywhereDecodeAlike) {
    // In order: a doubled 0xFF as data, a subnegotiation holding a doubled 0xFF of its own, a NOP
    // command, and a CR NUL pair that decodes to a bare CR.
    const std::string wire = bytes({'x', 0xFF, 0xFF, 'y', 0xFF, 0xFA, 44, 107, 0xFF, 0xFF, 0x30,
                                    0xFF, 0xF0, 'z', 0xFF, 0xF1, '\r', 0, 'w'});
    // The cuts 0 and wire.size() hand the codec an empty piece, before or after the whole, so a
    // zero length has to be harmless too.
    for (size_t cut = 0; cut <= wire.size(); cut++) {
        TelnetCodec tn;
        telnet_reset(&tn);
        std::string data, reply;
        std::vector<std::string> subs;
        // Both calls get the same data, reply and subs, so the decoder must append to them and
        // keep any half-read sequence in tn between the calls.
        telnet_feed(&tn, u8(wire), static_cast<int>(cut), &data, &reply, &subs);
        telnet_feed(&tn, u8(wire) + cut, static_cast<int>(wire.size() - cut), &data, &reply, &subs);
        EXPECT_EQ(data, bytes({'x', 0xFF, 'y', 'z', '\r', 'w'})) << "cut at " << cut;
        // This one is an ASSERT because the next check reads subs[0].
        ASSERT_EQ(subs.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(subs[0], bytes({44, 107, 0xFF, 0x30})) << "cut at " << cut;
        EXPECT_EQ(tn.commands_seen, 1u) << "the NOP, cut at " << cut;
        EXPECT_TRUE(reply.empty());
    }
}

// The him side governs what is received. With it in binary the NUL after the CR stays, where the
// split test above, without binary, sees the same pair become a lone CR.
TEST(TelnetCodec, NulAfterCrIsDataOnceThePeerSendsBinary) {
    TelnetCodec tn;
    telnet_reset(&tn);
    tn.him[kOptBinary] = kTnYes;
    const std::string wire = bytes({'\r', 0, 'a'});
    std::string data, reply;
    std::vector<std::string> subs;
    telnet_feed(&tn, u8(wire), 3, &data, &reply, &subs);
    EXPECT_EQ(data, wire);
}

// One received verb: the option's state and permission before it, then the expected answer and
// state. An empty reply means the codec must stay silent.
struct NegotiationRow {
    uint8_t verb;
    uint8_t state;  // of the side the verb is about
    bool allowed;
    std::string reply;
    uint8_t after;
    const char* why;
};

// The first row, traced: him[opt] is off and allowed, 255 WILL opt arrives, the codec answers 255
// DO opt and him[opt] becomes kTnYes. The same WILL with the state already kTnYes gets no answer,
// which is what keeps two peers from answering each other for ever.
TEST(TelnetCodec, NegotiationAnswersOnlyChanges) {
    const uint8_t opt = kOptSga;
    const NegotiationRow rows[] = {
        {kTelnetWill, kTnNo, true, bytes({255, kTelnetDo, opt}), kTnYes, "peer offer accepted"},
        {kTelnetWill, kTnNo, false, bytes({255, kTelnetDont, opt}), kTnNo, "peer offer refused"},
        {kTelnetWill, kTnYes, true, "", kTnYes, "repeated offer is not answered (no loop)"},
        {kTelnetWill, kTnWantYes, true, "", kTnYes, "answer to our DO"},
        {kTelnetWont, kTnYes, true, bytes({255, kTelnetDont, opt}), kTnNo, "peer turns it off"},
        {kTelnetWont, kTnNo, true, "", kTnNo, "already off: no answer"},
        {kTelnetWont, kTnWantYes, true, "", kTnNo, "our DO refused"},
        {kTelnetDo, kTnNo, true, bytes({255, kTelnetWill, opt}), kTnYes, "we agree to enable"},
        {kTelnetDo, kTnNo, false, bytes({255, kTelnetWont, opt}), kTnNo, "we refuse"},
        {kTelnetDo, kTnWantYes, true, "", kTnYes, "answer to our WILL"},
        {kTelnetDont, kTnYes, true, bytes({255, kTelnetWont, opt}), kTnNo, "asked to stop"},
        {kTelnetDont, kTnWantYes, true, "", kTnNo, "our WILL refused"},
    };
    for (const auto& r : rows) {
        TelnetCodec tn;
        telnet_reset(&tn);
        // WILL and WONT speak of the sender's own side, which is him here; DO and DONT speak of
        // ours, which is us. State and permission are set, and later checked, on that side only.
        const bool peer = r.verb == kTelnetWill || r.verb == kTelnetWont;
        (peer ? tn.him : tn.us)[opt] = r.state;
        (peer ? tn.allow_him : tn.allow_us)[opt] = r.allowed;
        const std::string wire = bytes({255, r.verb, opt});
        std::string data, reply;
        std::vector<std::string> subs;
        telnet_feed(&tn, u8(wire), 3, &data, &reply, &subs);
        EXPECT_EQ(reply, r.reply) << r.why;
        EXPECT_EQ((peer ? tn.him : tn.us)[opt], r.after) << r.why;
        EXPECT_TRUE(data.empty()) << r.why;
    }
}

// Two sides that both open with offers settle in a few messages and agree.
TEST(TelnetCodec, TwoEagerSidesSettle) {
    TelnetCodec a, b;
    telnet_reset(&a);
    telnet_reset(&b);
    for (TelnetCodec* t : {&a, &b})
        for (uint8_t o : {kOptBinary, kOptSga}) t->allow_us[o] = t->allow_him[o] = true;
    // The serial port option runs one way: a provides it and b uses it, so only these two
    // permissions are set.
    a.allow_us[kOptComPort] = true;
    b.allow_him[kOptComPort] = true;
    std::string to_b, to_a;
    // Both sides write their opening messages before either reads one, so offers and requests
    // cross on the way and each side meets the other's while its own are still pending.
    for (uint8_t o : {kOptBinary, kOptSga}) {
        telnet_offer(&a, o, &to_b);
        telnet_ask(&a, o, &to_b);
        telnet_offer(&b, o, &to_a);
        telnet_ask(&b, o, &to_a);
    }
    telnet_offer(&a, kOptComPort, &to_b);
    telnet_ask(&b, kOptComPort, &to_a);
    telnet_ask(&b, kOptEcho, &to_a);  // a does not echo
    // Without this cap, two codecs that kept answering each other would hang the test; with it
    // they fail the check after the loop.
    int rounds = 0;
    while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
        std::string data, next_a, next_b;
        std::vector<std::string> subs;
        // What b answers goes into next_a, for a, and the reverse below. The swap comes after both
        // have read, so a message written in one round is read in the next.
        telnet_feed(&b, u8(to_b), static_cast<int>(to_b.size()), &data, &next_a, &subs);
        telnet_feed(&a, u8(to_a), static_cast<int>(to_a.size()), &data, &next_b, &subs);
        to_a = next_a;
        to_b = next_b;
        rounds++;
    }
    EXPECT_LT(rounds, 10) << "the sides kept answering each other";
    for (uint8_t o : {kOptBinary, kOptSga}) {
        EXPECT_EQ(a.us[o], kTnYes);
        EXPECT_EQ(a.him[o], kTnYes);
        EXPECT_EQ(b.us[o], kTnYes);
        EXPECT_EQ(b.him[o], kTnYes);
    }
    EXPECT_EQ(a.us[kOptComPort], kTnYes);
    EXPECT_EQ(b.him[kOptComPort], kTnYes);
    // a was given no permission for echo, so it must refuse the request, and b must fall back from
    // waiting to off.
    EXPECT_EQ(a.us[kOptEcho], kTnNo);
    EXPECT_EQ(b.him[kOptEcho], kTnNo);
}

// The frame is 255 250, option 44, command 1, the value, then 255 240. The 0xFF inside the value
// is doubled, since a single one would read as the start of a telnet command.
TEST(TelnetCodec, ComPortCommandEscapesItsValue) {
    EXPECT_EQ(telnet_com_port(kCpSetBaudrate, bytes({0, 0, 0xFF, 0x10})),
              bytes({255, 250, 44, 1, 0, 0, 0xFF, 0xFF, 0x10, 255, 240}));
}

// For a name that must be refused, host and port are left empty here and are not compared.
struct NameRow {
    const char* name;
    bool ok;
    const char* host;
    const char* port;
    const char* why;
};

TEST(Rfc2217Name, HostAndPort) {
    const NameRow rows[] = {
        {"rfc2217://modems.lan:7001", true, "modems.lan", "7001", "name and port"},
        {"rfc2217://127.0.0.1:2217/", true, "127.0.0.1", "2217", "trailing slash"},
        {"RFC2217://host:1", true, "host", "1", "the scheme in capitals"},
        {"rfc2217://[::1]:4000", true, "::1", "4000", "IPv6 in brackets"},
        {"rfc2217://host", false, "", "", "no port"},
        {"rfc2217://host:", false, "", "", "empty port"},
        {"rfc2217://:4000", false, "", "", "no host"},
        {"rfc2217://host:70000", false, "", "", "port out of range"},
        {"rfc2217://host:0", false, "", "", "port zero"},
        {"rfc2217://host:12a", false, "", "", "port not a number"},
        {"rfc2217://::1:4000", false, "", "", "IPv6 without brackets"},
        {"rfc2217://[::1]4000", false, "", "", "bracket not followed by a colon"},
        {"/dev/ttyS0", false, "", "", "not a network name"},
    };
    for (const auto& r : rows) {
        std::string host, port;
        EXPECT_EQ(rfc2217_parse_name(r.name, &host, &port), r.ok) << r.why;
        if (!r.ok) continue;
        EXPECT_EQ(host, r.host) << r.why;
        EXPECT_EQ(port, r.port) << r.why;
    }
}

// The backends are told apart by the address of their operations table, so nothing is opened and
// neither name has to exist.
TEST(Rfc2217Name, TheDeviceLayerRoutesTheSchemeHere) {
    core_reset();
    EXPECT_EQ(device_backend_for("rfc2217://h:1"), device_rfc2217_ops());
    EXPECT_EQ(device_backend_for("/dev/ttyS0"), device_termios_ops());
}

// ---- Device helpers ----

// Whatever the device receives until want appears (or the time is up).
std::string read_until(Device* d, const std::string& want, int timeout_ms = 20000) {
    // The whole text so far is searched each time, so a want split between two reads is still
    // found. The result can hold bytes after want that came in the same read, and those are gone
    // from the device. When time runs out, the result is whatever came, so the caller has to look
    // for want itself.
    std::string got;
    const int64_t deadline = clock_monotonic_ms() + timeout_ms;
    while (got.find(want) == std::string::npos && clock_monotonic_ms() < deadline) {
        int count = 0;
        device_rx_count(d, &count);
        if (count <= 0) {
            device_wait_readable(d, 100);
            continue;
        }
        char buffer[512];
        int n = 0;
        // The read asks for no more than the count just reported, and at most one buffer; anything
        // beyond 512 bytes is taken on the next turn.
        device_read(d, buffer, count < 512 ? count : 512, &n);
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Waits until the receive count reaches n; the count it saw last.
int wait_count(Device* d, int n, int timeout_ms = 20000) {
    // Only the count is read here, never the data, so the bytes stay in the device for the
    // caller's own read.
    int count = 0;
    const int64_t deadline = clock_monotonic_ms() + timeout_ms;
    while (clock_monotonic_ms() < deadline) {
        device_rx_count(d, &count);
        if (count >= n) break;
        device_wait_readable(d, 100);
    }
    return count;
}

// One call has to take everything: a partial write counts as a failure and is not continued.
bool write_all(Device* d, const std::string& s) {
    int written = 0;
    return device_write(d, s.data(), static_cast<int>(s.size()), &written) == 0 &&
           written == static_cast<int>(s.size());
}

uint8_t modem_input(Device* d) {
    // The odd start value keeps a call that writes nothing from looking like 0, which the tests
    // take to mean that all lines are off.
    uint8_t b = 0xEE;
    device_modem_input(d, &b);
    return b;
}

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; i++) s.push_back(static_cast<char>(i));
    // Runs that telnet treats specially: CR NUL, two 0xFF in a row, CR LF, and a final 0xFF with
    // nothing after it. The total is 256 + 7 = 263 bytes.
    s += bytes({'\r', 0, 0xFF, 0xFF, '\r', '\n', 0xFF});
    return s;
}

// ---- The two servers: the modem simulator and ser2net ----

std::string find_ser2net() {
    // The first of these that can be executed wins. An empty result makes the ser2net tests skip
    // instead of fail.
    for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// The far line's settings as the server shows them: the simulator's AT&V report, the
// pseudo-terminal's termios behind ser2net.
struct FarLine {
    // A rate of 0 stands for a line that could not be read, so a wait for a real rate goes on past
    // it.
    uint32_t rate = 0;
    bool odd_parity = false;
    bool two_stop_bits = false;
    bool xon = false;
};

enum class Server { kSimulator, kSer2net };

// The text becomes part of the test names, where googletest takes only letters, digits and
// underscores.
const char* server_name(Server s) {
    return s == Server::kSimulator ? "Simulator" : "Ser2net";
}

// googletest finds this overload by the argument's type and uses it to print the parameter.
void PrintTo(Server s, std::ostream* os) {
    *os << server_name(s);
}

std::string param_name(const ::testing::TestParamInfo<Server>& param) {
    return server_name(param.param);
}

// SetUp starts the server the parameter names and leaves an open device in dev_. The helpers below
// hide which server it is, so one test body serves both: the simulator is observed through its own
// modem answers over dev_, ser2net through the pseudo-terminal behind it.
class ServerPort : public ::testing::TestWithParam<Server> {
   protected:
    void SetUp() override {
        core_reset();
        if (GetParam() == Server::kSimulator) {
            // An answering `cat` at 555.
            const std::string name = modemsim_start(
                &server_,
                {"--rfc2217", "0", "--dial-delay", "100", "--dir", "555=exec:cat", "--suffix", ""});
            // rfind with position 0 is a prefix test. The name is also what the device is opened
            // by, so a start that went wrong stops here with the simulator's own words.
            ASSERT_EQ(name.rfind("rfc2217://127.0.0.1:", 0), 0u) << "modemsim said: " << name;
            std::string reason;
            ASSERT_EQ(device_open(name.c_str(), &dev_, &reason), 0) << reason;
            return;
        }
        const std::string ser2net = find_ser2net();
        // The skip leaves SetUp with dev_ still null. The test body does not run, but TearDown
        // does.
        if (ser2net.empty()) GTEST_SKIP() << "ser2net is not installed";
        ASSERT_TRUE(pty_.open());
        // The port has to be known before the start, because it is written into the configuration
        // and then into the device name.
        const int port = loopback_free_port();
        // The text is YAML, so its line breaks and indentation carry meaning. The serial device
        // ser2net opens is the slave end of the test's pseudo-terminal, at 9600 baud, eight bits,
        // no parity.
        const std::string config = "connection: &qnt\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                   std::to_string(port) + "\n  connector: serialdev," +
                                   pty_.slave_path + ",9600n81,local\n  options:\n" +
                                   "    telnet-brk-on-sync: false\n    kickolduser: true\n";
        ASSERT_TRUE(server_.start({ser2net, "-n", "-d", "-u", "-Y", config}));
        const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
        std::string reason;
        // The process may be running before it listens, so the open is repeated every 100 ms for
        // up to 20 seconds; reason keeps the last failure for the message below.
        const int64_t deadline = clock_monotonic_ms() + 20000;
        while (device_open(name.c_str(), &dev_, &reason) != 0 && clock_monotonic_ms() < deadline)
            clock_sleep_ms(100);
        ASSERT_NE(dev_, nullptr) << "ser2net did not come up: " << reason;
    }
    void TearDown() override {
        // The device is closed while its server still runs, so the close meets a live connection,
        // except in the test that stops the server itself. After a skip dev_ is null here.
        device_close(dev_);
        server_.stop();
    }
    bool simulator() const { return GetParam() == Server::kSimulator; }
    // A command line to the simulator's modem; its answer up to the OK.
    std::string command(const std::string& text) {
        // The CR is what makes the modem carry out the line. The answer returned also holds
        // anything that was still unread, an echo of the command included.
        EXPECT_TRUE(write_all(dev_, text + "\r"));
        return read_until(dev_, "OK\r\n");
    }

    // Makes data written to the device come back: the simulator calls its `cat`; ser2net's
    // pseudo-terminal is answered by the test (far_turns_back).
    bool open_loop() {
        if (!simulator()) return true;
        // The echo is turned off before dialling, so the dial line itself does not come back among
        // the bytes.
        if (command("ATE0").find("OK") == std::string::npos) return false;
        // The wait is for the whole CONNECT line with its line end. If part of it stayed unread,
        // it would be counted as the first bytes of the looped data.
        return write_all(dev_, "ATD555\r") &&
               read_until(dev_, "CONNECT 9600\r\n").find("CONNECT") != std::string::npos;
    }
    // The far end got exactly data and sends it back (the simulator's `cat` does that itself).
    void far_turns_back(const std::string& data) {
        if (simulator()) return;
        // What arrived is checked before it is sent back, so a fault on the way out is told apart
        // from one on the way in.
        EXPECT_EQ(pty_read(pty_.master, data.size()), data) << "what the far line received";
        ASSERT_TRUE(pty_write_all(pty_.master, data));
    }
    // What the far end received of text written in command mode: the simulator's echo shows it.
    std::string far_received(const std::string& text) {
        // This needs the modem in command mode with its echo on, so it does not work after
        // open_loop, which turns the echo off.
        if (simulator()) return read_until(dev_, text);
        return pty_read(pty_.master, text.size());
    }
    // For the simulator this sends a command over dev_ and reads the answer, so it can be used
    // only in command mode, and it consumes whatever was waiting to be read.
    FarLine far_line() {
        FarLine f;
        if (simulator()) {
            const std::string report = command("AT&V");
            const size_t at = report.find("LINE: ");
            // For "LINE: 19200 7E2 FLOW:HARDWARE" the scan gives rate 19200, size 7, parity E,
            // stop "2" and flow "HARDWARE". The widths 3 and 15 leave room for the closing zero in
            // stop and flow. Unless all five fields match, f keeps its defaults.
            unsigned rate = 0, size = 0;
            char parity = 0, stop[4] = {}, flow[16] = {};
            if (at != std::string::npos &&
                std::sscanf(report.c_str() + at, "LINE: %u %1u%c%3[0-9.] FLOW:%15s", &rate, &size,
                            &parity, stop, flow) == 5) {
                f.rate = rate;
                f.odd_parity = parity == 'O';
                // The stop bits are compared as text because they can also be "1.5", which must
                // not count as two.
                f.two_stop_bits = std::string(stop) == "2";
                f.xon = std::string(flow) == "XON";
            }
            return f;
        }
        // Any rate, standard or not, as the pseudo-terminal's termios2 holds it.
        uint32_t in = 0;
        // Terminal settings belong to the terminal and not to a descriptor, so the test's own
        // slave descriptor shows what ser2net set through its separate open.
        if (termios2_get_rate(pty_.slave, &f.rate, &in) != 0) f.rate = 0;
        termios t{};
        tcgetattr(pty_.slave, &t);
        f.odd_parity = t.c_cflag & PARODD;
        f.two_stop_bits = t.c_cflag & CSTOPB;
        f.xon = t.c_iflag & IXON;
        return f;
    }
    // The far line's settings once they satisfy cond (ser2net applies them on its own time).
    template <typename Cond>
    FarLine far_line_when(Cond cond) {
        // The line is looked at at least once, and the last state is returned even if cond never
        // held, so the caller's own check prints what the line really had.
        FarLine f;
        const int64_t deadline = clock_monotonic_ms() + 10000;
        do {
            f = far_line();
            if (cond(f)) break;
            clock_sleep_ms(50);
        } while (clock_monotonic_ms() < deadline);
        return f;
    }
    // The fixture owns all three. dev_ stays null until an open succeeds, and TearDown closes it.
    ChildProcess server_;
    Pty pty_;
    Device* dev_ = nullptr;
};

TEST_P(ServerPort, RateAndFramingProgramTheFarLine) {
    EXPECT_EQ(device_set_bit_rate(dev_, 19200), 0);
    LineControl line;
    line.data_bits = 7;
    line.parity = 1;  // odd
    line.stop_bits = 2;
    EXPECT_EQ(device_set_line_control(dev_, line), 0);
    // A pseudo-terminal keeps eight bits without parity whatever is asked; what it does keep
    // shows the requests arrived.
    const FarLine f = far_line_when(
        [](const FarLine& l) { return l.rate == 19200 && l.odd_parity && l.two_stop_bits; });
    EXPECT_EQ(f.rate, 19200u);
    EXPECT_TRUE(f.odd_parity);
    EXPECT_TRUE(f.two_stop_bits);
    // A second rate, different from the first, shows that a change on a line already set up gets
    // through as well.
    EXPECT_EQ(device_set_bit_rate(dev_, 38400), 0);
    EXPECT_EQ(far_line_when([](const FarLine& l) { return l.rate == 38400; }).rate, 38400u);
}

// The rate goes to the server as 32 bits: rates beyond 16 bits and beyond the standard table
// reach the far line, and the server's answer is the rate the device reports it runs at.
TEST_P(ServerPort, AnyRateReachesTheFarLineAndTheAnswerIsReadBack) {
    // All six are above 65535, so a rate cut to 16 bits would show. 74880, 250000 and 12000000
    // have no constant in the Linux termios table, so they also need the path for arbitrary rates.
    for (const uint32_t rate : {230400u, 74880u, 250000u, 3000000u, 4000000u, 12000000u}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(device_set_bit_rate(dev_, rate), 0);
        uint32_t running = 0;
        ASSERT_EQ(device_bit_rate(dev_, &running), 0);
        EXPECT_EQ(running, rate) << "the server's answer";
        EXPECT_EQ(far_line_when([rate](const FarLine& l) { return l.rate == rate; }).rate, rate);
    }
}

TEST_P(ServerPort, EveryByteValueCrossesBothWays) {
    ASSERT_TRUE(open_loop());
    const std::string data = all_bytes();
    ASSERT_TRUE(write_all(dev_, data));
    far_turns_back(data);
    // The count is of data bytes, not of the escaped bytes on the wire.
    EXPECT_EQ(wait_count(dev_, static_cast<int>(data.size())), static_cast<int>(data.size()));
    // The 16 spare bytes let a read return more than was sent, so surplus data shows up as a
    // difference instead of staying unseen in the device.
    std::string got(data.size() + 16, '\0');
    int n = 0;
    EXPECT_EQ(device_read(dev_, got.data(), static_cast<int>(got.size()), &n), 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, data);
    uint16_t events = 0;
    device_com_event(dev_, &events);
    // The mask leaves out other events that may be set as well; only these two must be there.
    EXPECT_EQ(events & (kEventReceived | kEventSent), kEventReceived | kEventSent);
}

TEST_P(ServerPort, ControlCallsAreAcceptedAndTheConnectionStaysSound) {
    // ser2net's far line has no modem lines: the calls still go out and are answered.
    DeviceControlBlock dcb;
    // This value asks for XON/XOFF both ways. It is the one part of these calls that both servers
    // can show, so it is what gets checked at the far end.
    dcb.flow_replace = 0x43;
    EXPECT_EQ(device_set_dcb(dev_, dcb), 0);
    EXPECT_EQ(device_break_on(dev_), 0);
    EXPECT_EQ(device_break_off(dev_), 0);
    // The first value holds the lines to raise and the second is a mask of the lines to keep: 0x01
    // with 0xFF raises DTR and clears nothing.
    EXPECT_EQ(device_set_modem_control(dev_, 0x01, 0xFF), 0);
    EXPECT_TRUE(far_line_when([](const FarLine& l) { return l.xon; }).xon);
    // Data sent after all the control calls shows that none of them upset the stream. There is no
    // CR, so the simulator only echoes the text and does not run it as a command.
    ASSERT_TRUE(write_all(dev_, "still here"));
    EXPECT_EQ(far_received("still here"), "still here");
}

TEST_P(ServerPort, ALostServerReadsAsADeadLine) {
    server_.stop();
    const int64_t deadline = clock_monotonic_ms() + 20000;
    while (modem_input(dev_) != 0 && clock_monotonic_ms() < deadline)
        device_wait_readable(dev_, 100);
    EXPECT_EQ(modem_input(dev_), 0) << "no CTS, DSR or carrier from a closed connection";
    // Writing to the closed connection fails instead of killing the program (SIGPIPE).
    int failures = 0;
    // TCP can accept a write after the other end has closed and report the reset only on a later
    // one, so up to 20 writes are tried, 20 ms apart.
    for (int i = 0; i < 20 && failures == 0; i++) {
        int written = 0;
        if (device_write(dev_, "x", 1, &written) != 0) failures++;
        clock_sleep_ms(20);
    }
    EXPECT_GT(failures, 0);
    // Starting from 7 shows that the failing call still sets the count to 0 and does not leave it
    // alone.
    int count = 7;
    EXPECT_NE(device_rx_count(dev_, &count), 0);
    EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerPort,
                         ::testing::Values(Server::kSimulator, Server::kSer2net), param_name);

// ---- The simulator alone: line settings a pseudo-terminal cannot keep, and the carrier ----

// The same fixture, run on the simulator only.
class SimulatorPort : public ServerPort {};

TEST_P(SimulatorPort, LineSettingsReachTheServer) {
    EXPECT_EQ(device_set_bit_rate(dev_, 19200), 0);
    LineControl line;
    line.data_bits = 7;
    line.parity = 2;  // even
    line.stop_bits = 2;
    EXPECT_EQ(device_set_line_control(dev_, line), 0);
    DeviceControlBlock dcb;
    dcb.handshake = 0x09;     // DTR on, CTS handshake
    dcb.flow_replace = 0x80;  // RTS handshake
    EXPECT_EQ(device_set_dcb(dev_, dcb), 0);
    // 7E2 is the framing set above: seven bits, even parity, two stop bits. Both handshakes show
    // as HARDWARE, one for each direction.
    EXPECT_NE(command("AT&V").find("LINE: 19200 7E2 FLOW:HARDWARE INFLOW:HARDWARE DTR:ON RTS:ON"),
              std::string::npos);

    // A fresh value drops the seven bits and the even parity of the first round; the report below
    // shows eight bits as the default.
    line = LineControl{};
    line.parity = 3;     // mark
    line.stop_bits = 1;  // one and a half
    EXPECT_EQ(device_set_line_control(dev_, line), 0);
    dcb = DeviceControlBlock{};
    dcb.handshake = 0x00;     // DTR off
    dcb.flow_replace = 0x43;  // XON/XOFF both ways, RTS on
    EXPECT_EQ(device_set_dcb(dev_, dcb), 0);
    EXPECT_EQ(device_break_on(dev_), 0);
    // The status is read between break on and break off, the only time the breaking bit is due.
    // The pair then shows in the report as BREAKS:1.
    uint8_t status = 0;
    device_com_status(dev_, &status);
    EXPECT_EQ(status & kComStatusBreaking, kComStatusBreaking);
    EXPECT_EQ(device_break_off(dev_), 0);
    EXPECT_EQ(device_set_modem_control(dev_, 0x00, 0xFD), 0) << "RTS off, DTR kept";
    const std::string report = command("AT&V");
    EXPECT_NE(report.find("LINE: 19200 8M1.5 FLOW:XON INFLOW:XON DTR:OFF RTS:OFF BREAKS:1"),
              std::string::npos)
        << report;
    // DTR went off with the control block and RTS with the mask 0xFD, so no output line is left
    // on.
    uint8_t out = 0;
    device_modem_output(dev_, &out);
    EXPECT_EQ(out, 0);
}

TEST_P(SimulatorPort, CarrierFollowsTheCall) {
    EXPECT_EQ(modem_input(dev_), kModemCts | kModemDsr) << "on line, no call";
    ASSERT_TRUE(write_all(dev_, "ATD555\r"));
    ASSERT_NE(read_until(dev_, "CONNECT").find("CONNECT"), std::string::npos);
    EXPECT_EQ(modem_input(dev_) & kModemDcd, kModemDcd) << "carrier is up by the CONNECT";
    uint16_t events = 0;
    device_com_event(dev_, &events);
    EXPECT_TRUE(events & kEventDcd);
    // Dropping DTR ends the call (&D2).
    EXPECT_EQ(device_set_modem_control(dev_, 0x00, 0xFE), 0);
    // The mask 0xFE clears bit 0, which is DTR, and keeps the rest. Waiting for the modem's
    // message first means the hang-up has happened before the carrier is checked.
    EXPECT_NE(read_until(dev_, "NO CARRIER").find("NO CARRIER"), std::string::npos);
    EXPECT_EQ(modem_input(dev_) & kModemDcd, 0);
}

INSTANTIATE_TEST_SUITE_P(Alone, SimulatorPort, ::testing::Values(Server::kSimulator), param_name);

// ---- Scripted servers for what the simulator never does ----

// One connection on a loopback port, answered by a script of raw bytes.
class ScriptedServer {
   public:
    // kSilent accepts and says nothing, kRefuseComPort turns the serial port option down, and
    // kWrongRate accepts it but answers 9600 to each rate request it handles.
    enum Mode { kSilent, kRefuseComPort, kWrongRate };
    // The socket listens before the thread starts, so port_ is set and a client can connect as
    // soon as the constructor returns.
    explicit ScriptedServer(Mode mode) : mode_(mode) {
        listen_ = loopback_listen(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        // The order matters: the flag ends the thread's loops, the join waits for that, and only
        // then is the listening socket closed, since run() polls it. The polls last 50 ms, so the
        // wait is short.
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

   private:
    void run() {
        // A poll with a time limit stands before accept, so a server nobody connects to can still
        // be stopped.
        pollfd pfd{listen_, POLLIN, 0};
        while (!stop_ && poll(&pfd, 1, 50) <= 0) {
        }
        if (stop_) return;
        const int c = accept(listen_, nullptr, nullptr);
        if (mode_ == kRefuseComPort) send_all(c, bytes({255, kTelnetDont, kOptComPort}));
        // The script agrees to the option, then sends a modem state of 0x30 (command 107), which
        // the client shows as CTS and DSR with no carrier.
        if (mode_ == kWrongRate)
            send_all(c, bytes({255, kTelnetDo, kOptComPort, 255, 250, 44, 107, 0x30, 255, 240}));
        // The input is gathered over several reads, so a request split between two of them is
        // still recognised.
        std::string seen;
        while (!stop_) {
            pollfd cp{c, POLLIN, 0};
            if (poll(&cp, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t r = recv(c, buffer, sizeof buffer, 0);
            if (r <= 0) break;
            seen.append(buffer, static_cast<size_t>(r));
            // Any rate asked for, the line stays at 9600.
            const std::string ask = bytes({255, 250, 44, 1});
            const size_t at = seen.find(ask);
            if (mode_ == kWrongRate && at != std::string::npos) {
                // 101 is the answer to command 1, and the four bytes are the rate with the high
                // byte first: 0x2580 is 9600.
                send_all(c, bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240}));
                // Everything up to the end of the matched request is dropped, so one request is
                // not answered twice.
                seen.erase(0, at + ask.size());
            }
        }
        close(c);
    }
    // With MSG_NOSIGNAL a client that has already gone gives an error and not a SIGPIPE that would
    // end the test program. The result is dropped on purpose: the client's side is what the tests
    // check.
    static void send_all(int fd, const std::string& s) {
        (void)!send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    }
    Mode mode_;
    int listen_ = -1;
    int port_ = 0;
    // The test's thread writes it and the server's thread reads it, so it has to be atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Rfc2217Refusal : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        // The silent server is only recognised by waiting in vain, so these limits bound how long
        // that test takes.
        rfc2217_set_timeouts(5000, 1500);
    }
    void TearDown() override { core_reset(); }
};

TEST_F(Rfc2217Refusal, OpenFailsWithTheReason) {
    struct Row {
        ScriptedServer::Mode mode;
        int err;
        const char* reason_part;
        const char* why;
    };
    const Row rows[] = {
        {ScriptedServer::kSilent, ETIMEDOUT, "no telnet answer", "a raw TCP port, not telnet"},
        {ScriptedServer::kRefuseComPort, EPROTONOSUPPORT, "refuses serial port control",
         "telnet without port control"},
    };
    for (const auto& r : rows) {
        // Each row gets its own server because a server takes a single connection; it is stopped
        // at the end of the turn.
        ScriptedServer server(r.mode);
        Device* d = nullptr;
        std::string reason;
        EXPECT_EQ(device_open(server.name().c_str(), &d, &reason), r.err) << r.why;
        EXPECT_NE(reason.find(r.reason_part), std::string::npos) << r.why << ": " << reason;
        // A failed open must leave the pointer null, so there is no device to close here.
        EXPECT_EQ(d, nullptr) << r.why;
    }
}

TEST_F(Rfc2217Refusal, ClosedPortAndBadNameAreRefused) {
    int port = 0;
    {
        // This server lives only for the inner block. It serves to get a port number on which
        // nothing listens once the block has ended.
        ScriptedServer gone(ScriptedServer::kSilent);
        port = std::stoi(gone.name().substr(gone.name().rfind(':') + 1));
    }
    Device* d = nullptr;
    std::string reason;
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(device_open(name.c_str(), &d, &reason), ECONNREFUSED);
    EXPECT_NE(reason.find("cannot connect"), std::string::npos) << reason;
    // The name has no port, so it fails as an argument error and the reason shows the expected
    // form.
    EXPECT_EQ(device_open("rfc2217://nohost", &d, &reason), EINVAL);
    EXPECT_NE(reason.find("rfc2217://HOST:PORT"), std::string::npos) << reason;
}

TEST_F(Rfc2217Refusal, ARateTheServerDidNotTakeIsAFailure) {
    ScriptedServer server(ScriptedServer::kWrongRate);
    Device* d = nullptr;
    std::string reason;
    ASSERT_EQ(device_open(server.name().c_str(), &d, &reason), 0) << reason;
    // The lines come from the modem state the script sent when it accepted the option.
    EXPECT_EQ(modem_input(d), kModemCts | kModemDsr);
    // The script answers 9600 to this request too, and here that is the rate asked for, so the
    // call succeeds.
    EXPECT_EQ(device_set_bit_rate(d, 9600), 0);
    EXPECT_EQ(device_set_bit_rate(d, 38400), EINVAL) << "the server answered 9600";
    // The refused 38400 must not be remembered: the device goes on reporting the rate from the
    // server's answer.
    uint32_t running = 0;
    EXPECT_EQ(device_bit_rate(d, &running), 0);
    EXPECT_EQ(running, 9600u) << "the rate the server's line keeps";
    device_close(d);
}

}  // namespace
