// The device as a user names it: every form of device name given to the built qnt on its
// command line and in QNTDEVICE reaches its device (a pseudo-terminal, a listener that sees a
// raw or a telnet connection, the modem simulator's RFC 2217 port); a name of no form, and a
// device that cannot be opened, end the program with the reason and a non-zero exit code.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/pty.h"
#include "tests/support/qnt_process.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kWaitMs = 60000;  // a start on a busy machine; nothing is timed against it
constexpr const char* kListLine = "qnt --list shows the serial devices there are";

// A TCP listener of the test on a loopback address.
struct Listener {
    int fd = -1;
    int port = 0;
    int conn = -1;
    std::string seen;  // what the accepted connection sent

    ~Listener() {
        if (conn >= 0) close(conn);
        if (fd >= 0) close(fd);
    }
    // host "127.0.0.1", "::1" or another loopback address; port 0 takes a free one.
    bool open(const char* host, int want_port = 0) {
        sockaddr_storage a{};
        socklen_t len;
        const bool v6 = std::strchr(host, ':') != nullptr;
        if (v6) {
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(static_cast<uint16_t>(want_port));
            if (inet_pton(AF_INET6, host, &a6->sin6_addr) != 1) return false;
            len = sizeof *a6;
        } else {
            auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
            a4->sin_family = AF_INET;
            a4->sin_port = htons(static_cast<uint16_t>(want_port));
            if (inet_pton(AF_INET, host, &a4->sin_addr) != 1) return false;
            len = sizeof *a4;
        }
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0)
            return false;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        return true;
    }
    bool accept_one(int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        return conn >= 0;
    }
    // Collects what the connection sends until it holds want.
    bool wait_for(const std::string& want, int timeout_ms) {
        const int64_t deadline = clock_monotonic_ms() + timeout_ms;
        while (seen.find(want) == std::string::npos) {
            const int64_t left = deadline - clock_monotonic_ms();
            pollfd p{conn, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[256];
            const ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void drop() {
        if (conn >= 0) close(conn);
        conn = -1;
        seen.clear();
    }
};

// Telnet's IAC WILL and IAC DO: a telnet client offers and asks for options as it connects.
bool has_telnet_negotiation(const std::string& bytes) {
    return bytes.find("\xff\xfb") != std::string::npos ||
           bytes.find("\xff\xfd") != std::string::npos;
}

// How a start names its device.
enum class Via { kArgument, kEnvironment };

const char* via_text(Via via) {
    return via == Via::kArgument ? "on the command line" : "in QNTDEVICE";
}

class DeviceNames : public ::testing::Test {
   protected:
    void SetUp() override {
        qnt_ = qnt_built_path();
        if (qnt_.empty()) GTEST_SKIP() << "qnt is not built (QNT_GUI=OFF)";
        for (const char* d : {"home", "config", "run"})
            ASSERT_EQ(mkdir(dir_.file(d).c_str(), 0700), 0);
    }

    // Starts qnt on a device named the given way.
    void start(QntProcess* qnt, const std::string& name, Via via) {
        std::vector<std::string> args,
            env = {"QT_QPA_PLATFORM=offscreen", "QNT_HOME=" + dir_.file("home"),
                   "XDG_CONFIG_HOME=" + dir_.file("config"), "XDG_RUNTIME_DIR=" + dir_.file("run")};
        if (via == Via::kArgument) {
            args.push_back(name);
            env.push_back("QNTDEVICE");
        } else {
            env.push_back("QNTDEVICE=" + name);
        }
        ASSERT_TRUE(qnt->start(qnt_, args, env, log()));
    }
    // Ends a qnt that runs as a session manager would, and gives its exit code.
    int end(QntProcess* qnt) {
        kill(qnt->pid, SIGTERM);
        if (!qnt->wait_end(kWaitMs)) return -1;
        return qnt->exit_code();
    }
    // A start that must fail: its reason on standard error (the box shows the same), then the
    // box is answered by the ending request and the exit code comes back.
    int refused(const std::string& name, Via via, const std::string& reason) {
        QntProcess qnt;
        start(&qnt, name, via);
        EXPECT_TRUE(qnt_wait_for_text(log(), reason, &qnt, kWaitMs))
            << name << " " << via_text(via) << ": no \"" << reason << "\" in\n"
            << read_file(log());
        EXPECT_NE(read_file(log()).find(kListLine), std::string::npos) << read_file(log());
        return end(&qnt);
    }
    std::string log() const { return dir_.file("qnt.log"); }

    TempDir dir_{false};
    std::string qnt_;
};

// ---- Every form reaches its device -----------------------------------------------------------

// Each form, and what shows that qnt reached the device it names.
enum class Reach {
    kLine,          // a pseudo-terminal: the modem initialisation arrives on it
    kResolved,      // a device not there: the refusal names the full path the name stands for
    kTcp,           // a listener of the test: a connection comes, the host 127.0.0.1 or [::1]
    kTelnet,        // the same, and the client's telnet negotiation comes over it
    kTelnetPort23,  // a listener on port 23 of a loopback address of its own
    kRfc2217,       // the modem simulator's RFC 2217 port: the modem gets ATZ
};

struct Form {
    const char* label;
    Reach reach;
    const char* name;  // "%P" is the listener's port or the pseudo-terminal's name
    const char* want;  // kResolved: the full name; kTcp/kTelnet: the listener's address
    const char* why;
};

void PrintTo(const Form& f, std::ostream* os) {
    *os << f.label;
}

const Form kForms[] = {
    {"AbsolutePath", Reach::kLine, "%P", "", "an absolute path is used as given"},
    {"RelativePath", Reach::kLine, "pts/%P", "",
     "a relative name is taken from the directory qnt starts in (here /dev), before it enters "
     "its data directory"},
    {"ComPort", Reach::kResolved, "COM200", "/dev/ttyS199", "COMn is /dev/ttyS<n-1>"},
    {"ComPortAnyCase", Reach::kResolved, "com7", "/dev/ttyS6", "COMn in any case"},
    {"BareName", Reach::kResolved, "qnt-no-such-tty", "/dev/qnt-no-such-tty",
     "a bare name is a device under /dev"},
    {"Tcp", Reach::kTcp, "tcp://127.0.0.1:%P", "127.0.0.1", "a raw TCP port"},
    {"TcpUpperCase", Reach::kTcp, "TCP://127.0.0.1:%P", "127.0.0.1", "the scheme in any case"},
    {"TcpHostName", Reach::kTcp, "tcp://localhost:%P", "127.0.0.1", "a host by its name"},
    {"TcpIpv6", Reach::kTcp, "tcp://[::1]:%P", "::1", "an IPv6 literal in brackets"},
    {"Telnet", Reach::kTelnet, "telnet://127.0.0.1:%P", "127.0.0.1", "a telnet host"},
    {"TelnetUpperCase", Reach::kTelnet, "Telnet://127.0.0.1:%P/", "127.0.0.1",
     "the scheme in any case, a trailing slash"},
    {"TelnetIpv6", Reach::kTelnet, "telnet://[::1]:%P", "::1", "an IPv6 literal in brackets"},
    {"TelnetDefaultPort", Reach::kTelnetPort23, "telnet://127.0.86.%P", "",
     "without a port, telnet's own port 23"},
    {"Rfc2217", Reach::kRfc2217, "%P", "", "a network serial port"},
    {"Rfc2217UpperCase", Reach::kRfc2217, "RFC2217%P", "", "the scheme in any case"},
};

std::string with_port(const char* pattern, const std::string& value) {
    std::string s = pattern;
    const size_t at = s.find("%P");
    if (at != std::string::npos) s.replace(at, 2, value);
    return s;
}

class EveryForm : public DeviceNames, public ::testing::WithParamInterface<Form> {};

TEST_P(EveryForm, ReachesItsDeviceFromTheCommandLineAndFromQntdevice) {
    const Form& f = GetParam();
    SCOPED_TRACE(f.why);
    for (const Via via : {Via::kArgument, Via::kEnvironment}) {
        SCOPED_TRACE(via_text(via));
        QntProcess qnt;
        switch (f.reach) {
            case Reach::kLine: {
                Pty line;
                ASSERT_TRUE(line.open());
                std::string name = line.slave_path;
                if (f.name[0] == 'p') {
                    name =
                        with_port(f.name, line.slave_path.substr(line.slave_path.rfind('/') + 1));
                    qnt.cwd = "/dev";
                }
                start(&qnt, name, via);
                EXPECT_EQ(pty_read(line.master, 4, kWaitMs), "ATZ\r") << read_file(log());
                EXPECT_EQ(end(&qnt), 0) << read_file(log());
                break;
            }
            case Reach::kResolved: {
                struct stat st {};
                if (stat(f.want, &st) == 0) GTEST_SKIP() << f.want << " exists here";
                EXPECT_EQ(refused(f.name, via, std::string("can't open ") + f.want + "\n"), 1);
                break;
            }
            case Reach::kTcp:
            case Reach::kTelnet: {
                Listener host;
                if (!host.open(f.want)) GTEST_SKIP() << "no listener on " << f.want << " here";
                start(&qnt, with_port(f.name, std::to_string(host.port)), via);
                ASSERT_TRUE(host.accept_one(kWaitMs)) << read_file(log());
                if (f.reach == Reach::kTelnet) {
                    EXPECT_TRUE(host.wait_for("\xff", kWaitMs));
                    EXPECT_TRUE(has_telnet_negotiation(host.seen)) << host.seen;
                }
                EXPECT_EQ(end(&qnt), 0) << read_file(log());
                break;
            }
            case Reach::kTelnetPort23: {
                // A loopback address of this test's own, so that port 23 is free on it.
                const std::string last = std::to_string(getpid() % 250 + 2);
                Listener host;
                if (!host.open(("127.0.86." + last).c_str(), 23))
                    GTEST_SKIP() << "port 23 cannot be taken here (not root?)";
                start(&qnt, with_port(f.name, last), via);
                ASSERT_TRUE(host.accept_one(kWaitMs)) << read_file(log());
                EXPECT_TRUE(host.wait_for("\xff", kWaitMs));
                EXPECT_TRUE(has_telnet_negotiation(host.seen)) << host.seen;
                EXPECT_EQ(end(&qnt), 0) << read_file(log());
                break;
            }
            case Reach::kRfc2217: {
                const std::string trace = dir_.file("modemsim.log");
                ChildProcess sim;
                sim.start({"sh", "-c",
                           "exec '" + modemsim_path() + "' -v --rfc2217 0 2>'" + trace + "'"});
                const std::string served = sim.first_line();
                ASSERT_EQ(served.rfind("rfc2217://", 0), 0u) << "modemsim said: " << served;
                // "RFC2217%P" puts the scheme in capitals before the served address.
                const std::string name =
                    f.name[0] == '%' ? served : with_port(f.name, served.substr(7));
                start(&qnt, name, via);
                EXPECT_TRUE(qnt_wait_for_text(trace, "modemsim: ATZ", &qnt, kWaitMs))
                    << read_file(trace) << read_file(log());
                EXPECT_EQ(end(&qnt), 0) << read_file(log());
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceNames, EveryForm, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& p) { return p.param.label; });

// What the user reads before starting: --help names every form and the exit codes, --list
// the network forms, both from the built program without a device or a display.
TEST_F(DeviceNames, HelpAndListNameTheFormsAndTheExitCodes) {
    struct Row {
        const char* option;
        std::vector<std::string> texts;
    } rows[] = {
        {"--help",
         {"/dev/ttyUSB0", "ttyS0", "COMn", "rfc2217://HOST:PORT", "telnet://HOST[:PORT]",
          "tcp://HOST:PORT", "  1  it is missing or not a terminal",
          "  2  no device was named, or the name has none of the forms",
          "  3  another program holds it"}},
        {"--list", {"rfc2217://HOST:PORT", "telnet://HOST[:PORT]", "tcp://HOST:PORT"}},
    };
    for (const Row& r : rows) {
        QntProcess qnt;
        ASSERT_TRUE(
            qnt.start(qnt_, {r.option}, {"DISPLAY", "WAYLAND_DISPLAY", "QNTDEVICE"}, log()));
        ASSERT_TRUE(qnt.wait_end(kWaitMs));
        EXPECT_EQ(qnt.exit_code(), 0) << r.option;
        const std::string out = read_file(log());
        for (const std::string& t : r.texts)
            EXPECT_NE(out.find(t), std::string::npos) << r.option << " lacks " << t << "\n" << out;
    }
}

// ---- Names of no form --------------------------------------------------------------------------

TEST_F(DeviceNames, AMalformedNameEndsWithItsReasonAndExitCode2) {
    struct Row {
        const char* name;
        const char* reason;
        const char* why;
    } rows[] = {
        {"telnet://", "no host", "telnet without a host"},
        {"telnet://:2323", "no host", "a port without a host"},
        {"telnet://127.0.0.1:0", "the port 0 is outside 1 to 65535", "port 0"},
        {"telnet://127.0.0.1:65536", "the port 65536 is outside 1 to 65535", "port 65536"},
        {"telnet://bbs example.org:23", "holds a blank", "a blank in the host"},
        {"tcp://127.0.0.1", "no port", "a raw port must be given"},
        {"tcp://:7000", "no host", "tcp without a host"},
        {"tcp://127.0.0.1:0", "the port 0 is outside 1 to 65535", "port 0"},
        {"tcp://127.0.0.1:65536", "the port 65536 is outside 1 to 65535", "port 65536"},
        {"tcp://127.0.0.1: 7000", "the port \" 7000\" is not a number", "a blank in the port"},
        {"tcp://::1:7000", "an IPv6 host goes in brackets", "IPv6 without brackets"},
        {"rfc2217://:7000", "no host", "rfc2217 without a host"},
        {"rfc2217://127.0.0.1", "no port", "rfc2217 without a port"},
        {"rfc2217://127.0.0.1:0", "the port 0 is outside 1 to 65535", "port 0"},
        {"rfc2217://127.0.0.1:65536", "the port 65536 is outside 1 to 65535", "port 65536"},
        {"rfc2217://host name:7000", "holds a blank", "a blank in the host"},
        {"ssh://host:22", "no kind of device is named ssh://", "a scheme no backend serves"},
    };
    for (const Row& r : rows)
        for (const Via via : {Via::kArgument, Via::kEnvironment})
            EXPECT_EQ(refused(r.name, via, r.reason), 2) << r.why << ", " << via_text(via);
}

// An empty or blank name names no device: the chooser comes (its look for devices is seen in a
// fake tree), and a start whose chooser is closed unanswered ends with exit code 2.
TEST_F(DeviceNames, AnEmptyNameBringsTheChooserAndItsEndIsExitCode2) {
    FakeSysfs tree;
    tree.tty("ttyUSB0", "ftdi_sio");
    for (const char* name : {"", "   "})
        for (const Via via : {Via::kArgument, Via::kEnvironment}) {
            SCOPED_TRACE(std::string("\"") + name + "\" " + via_text(via));
            const int scans = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(scans, 0);
            ASSERT_GE(inotify_add_watch(scans, tree.root.file("sys/class/tty").c_str(), IN_OPEN),
                      0);
            QntProcess qnt;
            start(&qnt, name, via);
            pollfd p{scans, POLLIN, 0};
            const int seen = poll(&p, 1, kWaitMs);
            close(scans);
            ASSERT_EQ(seen, 1) << "no look for devices\n" << read_file(log());
            EXPECT_EQ(end(&qnt), 2);
            EXPECT_NE(read_file(log()).find("qnt: no device was chosen"), std::string::npos)
                << read_file(log());
        }
}

// ---- Devices that cannot be opened -------------------------------------------------------------

TEST_F(DeviceNames, ADeviceThatCannotBeOpenedEndsWithANonZeroExitCode) {
    const std::string notes = dir_.file("notes.txt");
    write_file(notes, "my notes");
    struct Row {
        std::string name;
        const char* reason;
        const char* why;
    } rows[] = {
        {"/dev/qnt-missing-device", "No such file or directory", "missing"},
        {notes, "not a serial device: it is a regular file", "not a terminal"},
        {"/dev/null", "a character device that is not a terminal", "a device, but no terminal"},
    };
    for (const Row& r : rows) EXPECT_EQ(refused(r.name, Via::kArgument, r.reason), 1) << r.why;
    EXPECT_EQ(read_file(notes), "my notes");
}

TEST_F(DeviceNames, ABusyDeviceNamesItsHolderAndEndsWithExitCode3) {
    Pty line;
    ASSERT_TRUE(line.open());
    QntProcess holder;
    const std::string holder_log = dir_.file("holder.log");
    ASSERT_TRUE(holder.start(
        qnt_, {line.slave_path},
        {"QT_QPA_PLATFORM=offscreen", "QNT_HOME=" + dir_.file("home"),
         "XDG_CONFIG_HOME=" + dir_.file("config"), "XDG_RUNTIME_DIR=" + dir_.file("run")},
        holder_log));
    ASSERT_EQ(pty_read(line.master, 4, kWaitMs), "ATZ\r") << read_file(holder_log);
    EXPECT_EQ(
        refused(line.slave_path, Via::kArgument,
                "device busy: already in use by process " + std::to_string(holder.pid) + " (qnt)"),
        3);
    EXPECT_EQ(end(&holder), 0) << read_file(holder_log);
}

// Run as another user (the suite may run as root, whom no mode refuses): the refusal names the
// group the device's mode lets in, or says that none may.
TEST_F(DeviceNames, NoPermissionNamesTheDevicesGroupAndEndsWithExitCode1) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run qnt as another user";
    const group* g = getgrnam("dialout");
    if (!g) GTEST_SKIP() << "no group dialout here";
    const gid_t dialout = g->gr_gid;
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    for (const char* d : {"home", "config", "run"})
        ASSERT_EQ(chown(dir_.file(d).c_str(), kNobody, kNobody), 0);
    Pty line;
    ASSERT_TRUE(line.open());
    struct Row {
        mode_t mode;
        const char* reason;
        const char* why;
    } rows[] = {
        {0660, "permission denied: join the group dialout", "the group may open it"},
        {0600, "permission denied: its mode 0600 lets no group open it",
         "no group may: joining dialout would not help"},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(chown(line.slave_path.c_str(), 0, dialout), 0);
        ASSERT_EQ(chmod(line.slave_path.c_str(), r.mode), 0);
        QntProcess qnt;
        qnt.uid = kNobody;
        qnt.gid = kNobody;
        start(&qnt, line.slave_path, Via::kArgument);
        EXPECT_TRUE(qnt_wait_for_text(log(), r.reason, &qnt, kWaitMs)) << r.why << "\n"
                                                                       << read_file(log());
        EXPECT_EQ(end(&qnt), 1) << r.why;
    }
}

}  // namespace
