// The command line's options given to the built qnt on the offscreen window system: the
// speed, framing and flow control reach the pseudo-terminal's termios (and a network serial
// port's far end), --no-init keeps ATZ off the line, --script runs, --log writes its file and
// --log-time stamps its lines, --emulation answers as the mode does, --options loads a file
// that the run leaves as it was; bad command lines end with their reason and exit code 2
// before any device is opened.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_termios.h"
#include "settings/settings.h"
#include "tests/support/loopback.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/pty.h"
#include "tests/support/qnt_process.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kWaitMs = 60000;  // a start on a busy machine; nothing is timed against it

class CmdlineRun : public ::testing::Test {
   protected:
    void SetUp() override {
        qnt_ = qnt_built_path();
        if (qnt_.empty()) GTEST_SKIP() << "qnt is not built (QNT_GUI=OFF)";
        for (const char* d : {"home", "config", "run", "work"})
            ASSERT_EQ(mkdir(dir_.file(d).c_str(), 0700), 0);
    }

    // Starts qnt in the directory "work" with the arguments and the device (last or first).
    void start(QntProcess* qnt, std::vector<std::string> args, const std::string& device,
               bool device_first = false) {
        args.insert(device_first ? args.begin() : args.end(), device);
        qnt->cwd = dir_.file("work");
        ASSERT_TRUE(qnt->start(qnt_, args,
                               {"QT_QPA_PLATFORM=offscreen", "QNT_HOME=" + home(),
                                "XDG_CONFIG_HOME=" + dir_.file("config"),
                                "XDG_RUNTIME_DIR=" + dir_.file("run"), "QNTDEVICE"},
                               log()));
    }
    // Starts qnt on a new pseudo-terminal and waits for the modem initialisation, which follows
    // the programming of the line.
    void start_on_line(QntProcess* qnt, Pty* line, const std::vector<std::string>& args) {
        ASSERT_TRUE(line->open());
        start(qnt, args, line->slave_path);
        ASSERT_EQ(pty_read(line->master, 4, kWaitMs), "ATZ\r") << read_file(log());
    }
    // Ends qnt as a session manager would; its exit code.
    int end(QntProcess* qnt) {
        kill(qnt->pid, SIGTERM);
        if (!qnt->wait_end(kWaitMs)) return -1;
        return qnt->exit_code();
    }
    // An options file in "work" from the factory defaults, changed by the caller.
    std::string options_file(const char* name, void (*change)(Settings*)) {
        const char* argv[] = {"qnt"};
        set_defaults(1, argv);
        Settings s = default_settings;
        change(&s);
        const std::string path = work(name);
        write_file(path, std::string(reinterpret_cast<const char*>(&s), sizeof s));
        settings_reset();
        return path;
    }
    std::string home() const { return dir_.file("home"); }
    std::string work(const std::string& name) const { return dir_.file("work/" + name); }
    std::string log() const { return dir_.file("qnt.log"); }

    TempDir dir_{false};
    std::string qnt_;
};

// ---- The line's settings reach the device -------------------------------------------------

struct LineRow {
    const char* label;
    std::vector<std::string> args;
    speed_t speed;
    tcflag_t cflag_mask, cflag;  // the bits of c_cflag under the mask
    tcflag_t iflag_mask, iflag;
    bool options;  // with --options: a file of 7O2, XON/XOFF and RTS/CTS at 2400 bit/s
};

void PrintTo(const LineRow& r, std::ostream* os) {
    *os << r.label;
}

// A pseudo-terminal keeps 8 data bits without parity whatever it is told; the stop bits and
// the parity's kind (odd, mark or space) it keeps as set. The network port below shows the rest.
constexpr tcflag_t kFraming = PARODD | CMSPAR | CSTOPB;

const LineRow kLineRows[] = {
    {"Speed", {"--speed", "57600"}, B57600, kFraming, 0, IXON | IXOFF, 0, false},
    {"SpeedAbbreviated", {"--spe=1200"}, B1200, 0, 0, 0, 0, false},
    {"Line7E2", {"--line", "7E2"}, B9600, kFraming, CSTOPB, 0, 0, false},
    {"Line5O1", {"--line", "5o1"}, B9600, kFraming, PARODD, 0, 0, false},
    {"Line8M1", {"--line", "8M1"}, B9600, kFraming, PARODD | CMSPAR, 0, 0, false},
    {"Line6S2", {"--line", "6S2"}, B9600, kFraming, CMSPAR | CSTOPB, 0, 0, false},
    {"FlowXonXoff", {"--flow", "xonxoff"}, B9600, CRTSCTS, 0, IXON | IXOFF, IXON | IXOFF, false},
    {"OptionsFile",
     {},
     B2400,
     kFraming | CRTSCTS,
     PARODD | CSTOPB,
     IXON | IXOFF,
     IXON | IXOFF,
     true},
    {"OverOptionsFile",
     {"--speed", "38400", "--line", "8N1", "--flow", "none"},
     B38400,
     kFraming | CRTSCTS,
     0,
     IXON | IXOFF,
     0,
     true},
};

class LineOption : public CmdlineRun, public ::testing::WithParamInterface<LineRow> {};

TEST_P(LineOption, ReachesThePseudoTerminalsTermios) {
    const LineRow& r = GetParam();
    std::vector<std::string> args = r.args;
    if (r.options) {
        options_file("line.opt", [](Settings* s) {
            s->baud = 2400;
            s->data_bits = 7;
            s->parity = 1;
            s->stop_bits = 2;
            s->xon_xoff = 1;
            s->rts_cts = 0;  // a pseudo-terminal gives no CTS: the box would stop the start
        });
        args.insert(args.begin(), {"--options", "line.opt"});
    }
    Pty line;
    QntProcess qnt;
    ASSERT_NO_FATAL_FAILURE(start_on_line(&qnt, &line, args));
    termios t{};
    ASSERT_EQ(tcgetattr(line.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), r.speed);
    EXPECT_EQ(t.c_cflag & r.cflag_mask, r.cflag) << std::hex << t.c_cflag;
    EXPECT_EQ(t.c_iflag & r.iflag_mask, r.iflag) << std::hex << t.c_iflag;
    EXPECT_EQ(end(&qnt), 0) << read_file(log());
}

INSTANTIATE_TEST_SUITE_P(Cmdline, LineOption, ::testing::ValuesIn(kLineRows),
                         [](const ::testing::TestParamInfo<LineRow>& p) { return p.param.label; });

// RTS/CTS needs a device that gives CTS, and a pseudo-terminal keeps no data bits and parity:
// the modem simulator's network serial port reports the flow control and framing it was told.
TEST_F(CmdlineRun, FlowAndFramingReachANetworkSerialPort) {
    write_file(work("report"), "send AT&V^M\n");
    struct Row {
        std::vector<std::string> args;
        const char* report;
    } rows[] = {
        {{"--flow", "rtscts", "--speed", "19200", "--line", "7E1"},
         "LINE: 19200 7E1 FLOW:HARDWARE"},
        {{"--flow", "xonxoff", "--line", "5m2"}, "LINE: 9600 5M2 FLOW:XON"},
    };
    for (const Row& r : rows) {
        ChildProcess sim;
        ASSERT_TRUE(sim.start({modemsim_path(), "--rfc2217", "0"}));
        const std::string served = sim.first_line();
        ASSERT_EQ(served.rfind("rfc2217://", 0), 0u) << "modemsim said: " << served;
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--no-init", "--script", "report", "--log", "report.log"});
        QntProcess qnt;
        start(&qnt, args, served);
        EXPECT_TRUE(qnt_wait_for_text(work("report.log"), r.report, &qnt, kWaitMs))
            << read_file(work("report.log")) << read_file(log());
        EXPECT_EQ(end(&qnt), 0) << read_file(log());
    }
}

// A telnet host asks during the connection which terminal it talks to: the answer is the
// emulation's first terminal type, from the command line or else the options file.
TEST_F(CmdlineRun, ATelnetHostIsToldTheEmulationsTerminalType) {
    options_file("vt100.opt", [](Settings* s) { s->emulation = 2; });
    struct Row {
        std::vector<std::string> args;
        const char* told;
        const char* why;
    } rows[] = {
        {{}, "ANSI-MTABS", "the factory emulation, ANSI"},
        {{"--emulation", "tty"}, "DUMB", "the command line's"},
        {{"--options", "vt100.opt"}, "VT100", "the options file's"},
        {{"--options", "vt100.opt", "--emulation", "xterm"},
         "XTERM-256COLOR",
         "the command line's over the file's"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        int port = 0;
        const int listener = loopback_listen(&port);
        ASSERT_GE(listener, 0);
        QntProcess qnt;
        start(&qnt, r.args, "telnet://127.0.0.1:" + std::to_string(port));
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kWaitMs), 1) << read_file(log());
        const int conn = accept(listener, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        // DO TERMINAL-TYPE; on WILL, SB TERMINAL-TYPE SEND; the answer is SB ... IS name SE.
        const std::string will = "\xff\xfb\x18", is("\xff\xfa\x18\x00", 4), se = "\xff\xf0";
        ASSERT_EQ(write(conn, "\xff\xfd\x18", 3), 3);
        std::string seen;
        bool asked = false;
        size_t at = std::string::npos;
        const int64_t deadline = clock_monotonic_ms() + kWaitMs;
        while (clock_monotonic_ms() < deadline) {
            at = seen.find(is);
            if (at != std::string::npos && seen.find(se, at) != std::string::npos) break;
            pollfd c{conn, POLLIN, 0};
            if (poll(&c, 1, 1000) != 1) continue;
            char buf[256];
            const ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
            if (!asked && seen.find(will) != std::string::npos) {
                ASSERT_EQ(write(conn, "\xff\xfa\x18\x01\xff\xf0", 6), 6);
                asked = true;
            }
        }
        ASSERT_NE(at, std::string::npos) << "no terminal type came; " << read_file(log());
        const size_t end_at = seen.find(se, at);
        ASSERT_NE(end_at, std::string::npos);
        EXPECT_EQ(seen.substr(at + is.size(), end_at - at - is.size()), r.told);
        EXPECT_EQ(end(&qnt), 0) << read_file(log());
        close(conn);
        close(listener);
    }
}

// ---- Start-up: the modem initialisation, the script, the log ------------------------------

TEST_F(CmdlineRun, NoInitKeepsATZOffTheLineAndTheGivenScriptRuns) {
    write_file(work("hello.scr"), "send READY^M\n");
    // A start-up script of the data directory that must not run when another is given.
    ASSERT_EQ(mkdir((home() + "/SCRIPT").c_str(), 0755), 0);
    write_file(home() + "/SCRIPT/Startup", "send WRONG^M\n");
    struct Row {
        std::vector<std::string> args;
        const char* first;  // the first bytes on the line
        const char* why;
    } rows[] = {
        {{"--script", "hello.scr"}, "ATZ\rREADY\r", "the initialisation, then the script"},
        {{"--no-init", "--script", "hello.scr"}, "READY\r", "the script alone"},
        {{"--no-init"}, "WRONG\r", "without --script the data directory's start-up script"},
    };
    for (const Row& r : rows) {
        Pty line;
        ASSERT_TRUE(line.open());
        QntProcess qnt;
        start(&qnt, r.args, line.slave_path);
        const std::string want = r.first;
        EXPECT_EQ(pty_read(line.master, want.size(), kWaitMs), want) << r.why << read_file(log());
        EXPECT_EQ(end(&qnt), 0) << r.why << read_file(log());
    }
}

TEST_F(CmdlineRun, LogWritesTheGivenFileAndNoOther) {
    Pty line;
    QntProcess qnt;
    ASSERT_NO_FATAL_FAILURE(start_on_line(&qnt, &line, {"--log", "board.log"}));
    ASSERT_TRUE(pty_write_all(line.master, "U-Boot 2027.01\r\nboard> "));
    EXPECT_TRUE(qnt_wait_for_text(work("board.log"), "U-Boot 2027.01\r\nboard> ", &qnt, kWaitMs))
        << read_file(work("board.log"));
    EXPECT_EQ(end(&qnt), 0) << read_file(log());
    // The log directory got nothing: neither STANDARD.LOG nor the dated name.
    struct stat st {};
    EXPECT_NE(stat((home() + "/LOG/STANDARD.LOG").c_str(), &st), 0);
    EXPECT_EQ(read_file(work("board.log")), "U-Boot 2027.01\r\nboard> ");
}

// The default is ANSI, which neither answers the device-attributes request nor logs escape
// sequences; VT100 answers it, TTY logs the escape as the caret pair it shows, XTERM answers
// in its own form and logs UTF-8.
TEST_F(CmdlineRun, EmulationIsTheOneGiven) {
    {
        Pty line;
        QntProcess qnt;
        ASSERT_NO_FATAL_FAILURE(start_on_line(&qnt, &line, {"--emulation", "vt100"}));
        ASSERT_TRUE(pty_write_all(line.master, "\033[c"));
        EXPECT_EQ(pty_read(line.master, 7, kWaitMs), "\033[?1;0c") << read_file(log());
        EXPECT_EQ(end(&qnt), 0) << read_file(log());
    }
    {
        Pty line;
        QntProcess qnt;
        ASSERT_NO_FATAL_FAILURE(
            start_on_line(&qnt, &line, {"--emulation", "TTY", "--log", "tty.log"}));
        ASSERT_TRUE(pty_write_all(line.master, "A\033[1mB\r\n"));
        EXPECT_TRUE(qnt_wait_for_text(work("tty.log"), "A^[[1mB", &qnt, kWaitMs))
            << read_file(work("tty.log"));
        EXPECT_EQ(end(&qnt), 0) << read_file(log());
    }
    {
        // XTERM answers as a VT220 with colour and logs UTF-8, a malformed byte as U+FFFD.
        Pty line;
        QntProcess qnt;
        ASSERT_NO_FATAL_FAILURE(
            start_on_line(&qnt, &line, {"--emulation", "xterm", "--log", "xterm.log"}));
        ASSERT_TRUE(pty_write_all(line.master, "h\xc3\xa9llo \x80 w\xc3\xb6rld\033[c\r\n"));
        const std::string answer = "\033[?62;22c";
        EXPECT_EQ(pty_read(line.master, answer.size(), kWaitMs), answer) << read_file(log());
        EXPECT_TRUE(qnt_wait_for_text(work("xterm.log"), "h\xc3\xa9llo \xef\xbf\xbd w\xc3\xb6rld",
                                      &qnt, kWaitMs))
            << read_file(work("xterm.log"));
        EXPECT_EQ(end(&qnt), 0) << read_file(log());
    }
    {
        // An options file with the emulation 4 is XTERM; one with 2 is still VT100.
        const struct {
            int emulation;
            void (*change)(Settings*);
            std::string answer;
        } files[] = {{4, [](Settings* s) { s->emulation = 4; }, "\033[?62;22c"},
                     {2, [](Settings* s) { s->emulation = 2; }, "\033[?1;0c"}};
        for (const auto& f : files) {
            options_file("mode.opt", f.change);
            Pty line;
            QntProcess qnt;
            ASSERT_NO_FATAL_FAILURE(start_on_line(&qnt, &line, {"--options", "mode.opt"}));
            ASSERT_TRUE(pty_write_all(line.master, "\033[c"));
            EXPECT_EQ(pty_read(line.master, f.answer.size(), kWaitMs), f.answer)
                << "emulation " << f.emulation << ": " << read_file(log());
            EXPECT_EQ(end(&qnt), 0) << read_file(log());
        }
    }
}

// A flood of lines with --log-time: every line of the log begins with the local time once,
// the times never go back, behind them stands what arrived, and the profile keeps nothing of
// the option.
TEST_F(CmdlineRun, LogTimeStampsEveryLineOfAFlood) {
    Pty line;
    QntProcess qnt;
    ASSERT_NO_FATAL_FAILURE(start_on_line(&qnt, &line, {"--log-time", "--log", "flood.log"}));
    std::string sent;
    for (int i = 0; i < 3000; i++) {
        char text[80];
        std::snprintf(text, sizeof text, "line %04d of the flood, with some text behind it\r\n", i);
        sent += text;
    }
    ASSERT_TRUE(pty_write_all(line.master, sent));
    EXPECT_TRUE(qnt_wait_for_text(work("flood.log"),
                                  "line 2999 of the flood, with some text "
                                  "behind it\r\n",
                                  &qnt, kWaitMs));
    EXPECT_EQ(end(&qnt), 0) << read_file(log());

    const std::string got = read_file(work("flood.log"));
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    std::string text, last_stamp;
    int lines = 0;
    for (size_t at = 0; at < got.size();) {
        size_t end_at = got.find("\r\n", at);
        end_at = end_at == std::string::npos ? got.size() : end_at + 2;
        const std::string one = got.substr(at, end_at - at);
        ASSERT_GE(one.size(), 24u) << "line " << lines << ": " << one;
        const std::string when = one.substr(0, 24);
        ASSERT_TRUE(std::regex_match(when, stamp)) << "line " << lines << ": " << one;
        EXPECT_LE(last_stamp, when) << "line " << lines;
        last_stamp = when;
        text += one.substr(24);
        lines++;
        at = end_at;
    }
    EXPECT_EQ(lines, 3000);
    EXPECT_TRUE(text == sent) << "the text behind the stamps is not what arrived";
    EXPECT_EQ(read_file(dir_.file("config/qnt/profile.ini")).find("LogTimes"), std::string::npos);
}

// ---- The options file ---------------------------------------------------------------------

// A file that asks to be saved at the end is loaded, and the values given for the run do not
// reach it: untouched when nothing else changed, and with the file's framing when a script
// changed the speed during the run.
TEST_F(CmdlineRun, OptionsFileLoadsAndTheRunsValuesStayOutOfIt) {
    const std::string file = options_file("mine.opt", [](Settings* s) {
        s->baud = 2400;
        s->save_on_exit = 1;
    });
    const std::string before = read_file(file);
    write_file(work("speed.scr"), "baud 4800\nsend CHANGED^M\n");
    struct Row {
        std::vector<std::string> args;
        bool script;
        const char* why;
    } rows[] = {
        {{"--speed", "57600", "--line", "7E2", "--emulation", "tty"},
         false,
         "only the run's values: nothing to save"},
        {{"--line", "7E2", "--script", "speed.scr"},
         true,
         "a script's speed is a change: saved, with the file's framing"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        write_file(file, before);
        std::vector<std::string> args = {"--options", "mine.opt"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        Pty line;
        QntProcess qnt;
        ASSERT_NO_FATAL_FAILURE(start_on_line(&qnt, &line, args));
        if (r.script) {
            ASSERT_EQ(pty_read(line.master, 8, kWaitMs), "CHANGED\r");
        }
        termios t{};
        ASSERT_EQ(tcgetattr(line.slave, &t), 0);
        EXPECT_TRUE(t.c_cflag & CSTOPB) << "the run has 2 stop bits";
        EXPECT_EQ(end(&qnt), 0) << read_file(log());
        const std::string after = read_file(file);
        ASSERT_EQ(after.size(), sizeof(Settings));
        Settings s;
        std::memcpy(&s, after.data(), sizeof s);
        if (!r.script) {
            EXPECT_TRUE(after == before) << "the options file was written";
        } else {
            EXPECT_EQ(s.baud, 4800);
            EXPECT_EQ(s.data_bits, 8);
            EXPECT_EQ(s.parity, 0);
            EXPECT_EQ(s.stop_bits, 1);
        }
        EXPECT_EQ(s.emulation, 1) << "ANSI, as the file has it";
    }
}

// ---- Bad command lines ----------------------------------------------------------------------

TEST_F(CmdlineRun, BadCommandLinesEndWithTheirReasonAndExitCode2) {
    write_file(work("short.opt"), "QNT 0.99");
    struct Row {
        std::vector<std::string> args;
        const char* reason;
        const char* why;
    } rows[] = {
        {{"--speed", "0"}, "--speed: 0 is no bit rate", "rate 0"},
        {{"--speed", "99999999999"},
         "--speed: 99999999999 is more than the largest bit rate",
         "beyond 32 bits"},
        {{"--line", "9X3"}, "--line '9X3': the framing is data bits 5-8", "no such framing"},
        {{"--flow", "cts"}, "the flow control is none, rtscts or xonxoff", "no such flow"},
        {{"--emulation", "vt52"}, "the emulation is one of ansi|vt100|tty|xterm", "no such mode"},
        {{"--frobnicate"}, "unknown option '--frobnicate'", "an unknown option"},
        {{"--speed"}, "the option --speed needs a value", "a value missing"},
        {{"--no-init=yes"}, "the option --no-init takes no value", "a value too many"},
        {{"--options", "none.opt"}, "none.opt: No such file or directory", "no options file"},
        {{"--options", "short.opt"}, "short.opt: shorter than an options file", "no options"},
        {{"--script", "none.scr"}, "none.scr: No such file or directory", "no script"},
        {{"--log", "nodir/x.log"}, "the directory", "no directory for the log"},
    };
    Pty line;
    ASSERT_TRUE(line.open());
    for (const Row& r : rows) {
        QntProcess qnt;
        // The device first, so that a value missing at the end is missing.
        start(&qnt, r.args, line.slave_path, true);
        ASSERT_TRUE(qnt.wait_end(kWaitMs)) << r.why;
        EXPECT_EQ(qnt.exit_code(), 2) << r.why;
        const std::string out = read_file(log());
        EXPECT_NE(out.find(r.reason), std::string::npos) << r.why << ":\n" << out;
        EXPECT_NE(out.find("Try 'qnt --help'"), std::string::npos) << r.why << ":\n" << out;
    }
    EXPECT_EQ(pty_drain(line.master, 100), "") << "a refused command line opens no device";
}

// ---- Any bit rate ---------------------------------------------------------------------------

// Rates above the old nine and beside the standard table, from --speed and from a start-up
// script's baud: the pseudo-terminal's termios2, read from the test's side, holds them for both
// directions; a network serial port's far end is told the rate in its 32 bits.
TEST_F(CmdlineRun, AnyRateReachesThePseudoTerminalAndANetworkSerialPort) {
    write_file(work("rate.scr"), "baud 250000,8N2\nsend DONE^M\n");
    const struct {
        std::vector<std::string> args;
        uint32_t rate;
        const char* why;
    } rows[] = {
        {{"--speed", "230400"}, 230400, "standard, above 115200"},
        {{"--speed", "74880"}, 74880, "the odd rate of a boot ROM"},
        {{"--speed", "3000000"}, 3000000, "a rate of today's adapters"},
        {{"--speed", "4000000"}, 4000000, "the largest standard rate"},
        {{"--speed", "12000000"}, 12000000, "beyond the standard table"},
        {{"--script", "rate.scr"}, 250000, "a custom rate from the start-up script"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Pty line;
        QntProcess qnt;
        ASSERT_NO_FATAL_FAILURE(start_on_line(&qnt, &line, r.args));
        if (r.args[0] == "--script") {
            ASSERT_EQ(pty_read(line.master, 5, kWaitMs), "DONE\r") << read_file(log());
        }
        uint32_t out = 0, in = 0;
        ASSERT_EQ(termios2_get_rate(line.master, &out, &in), 0);
        EXPECT_EQ(out, r.rate);
        EXPECT_EQ(in, r.rate);
        EXPECT_EQ(end(&qnt), 0) << read_file(log());
    }

    write_file(work("report"), "send AT&V^M\n");
    ChildProcess sim;
    ASSERT_TRUE(sim.start({modemsim_path(), "--rfc2217", "0"}));
    const std::string served = sim.first_line();
    ASSERT_EQ(served.rfind("rfc2217://", 0), 0u) << "modemsim said: " << served;
    QntProcess qnt;
    start(&qnt, {"--speed", "3000000", "--no-init", "--script", "report", "--log", "rate.log"},
          served);
    EXPECT_TRUE(qnt_wait_for_text(work("rate.log"), "LINE: 3000000 8N1", &qnt, kWaitMs))
        << read_file(work("rate.log")) << read_file(log());
    EXPECT_EQ(end(&qnt), 0) << read_file(log());
}

}  // namespace
