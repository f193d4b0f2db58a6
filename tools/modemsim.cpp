// modemsim: a Hayes-style modem on a pseudo-terminal, or behind an RFC 2217 server on loopback
// whose carrier line follows the call, with a phone directory of programs that answer calls.
//
// Usage: modemsim [options]
//   --pty-link PATH        also make PATH a symbolic link to the pseudo-terminal
//   --rfc2217 PORT         serve the modem on 127.0.0.1:PORT (0: any free port) instead
//   --dir NUMBER=ACTION    what answers NUMBER: builtin:demo, exec:COMMAND (run by /bin/sh
//                          with its standard input and output on the call), busy, nodialtone,
//                          noanswer or nocarrier; other numbers give NO CARRIER
//   --connect-speed N      the speed in CONNECT messages (9600)
//   --suffix TEXT          what follows the speed, such as /ARQ ("/ARQ"; "" for none)
//   --dial-delay MS        from the dial command to its result (800)
//   --autoconnect NUMBER   dial NUMBER by itself once the first command line was answered
//   --gif PATH             the picture the demo host offers (else one it draws itself)
//   -v                     trace the modem's doings on standard error
// The first line on standard output is the device to open: the pseudo-terminal's path or
// rfc2217://127.0.0.1:PORT. The simulator ends with its parent process, on SIGTERM, SIGINT and
// SIGHUP. Answering programs get MODEMSIM_NUMBER and MODEMSIM_SPEED in their environment; the
// call ends (NO CARRIER) when the program ends, and the program gets SIGHUP when the call ends
// first (ATH, DTR drop, the RFC 2217 client leaving).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_rfc2217.h"

namespace {

// ---- Configuration ----

struct DirEntry {
    std::string number;
    std::string action;
};

// parse_args fills this in before anything else runs; later only open_server writes to it, to
// replace port 0 with the port it was given. Forked children inherit a copy, which is how the demo
// host finds the picture's path.
struct Config {
    std::string pty_link;
    int rfc2217_port = -1;  // -1: serve on the pseudo-terminal
    std::vector<DirEntry> directory;
    // Reported in the CONNECT text and in MODEMSIM_SPEED; the loop in main does not pace data by
    // it.
    int connect_speed = 9600;
    std::string suffix = "/ARQ";
    int dial_delay_ms = 800;
    std::string autoconnect;
    std::string gif;
    bool verbose = false;
};

Config g_cfg;

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    if (!g_cfg.verbose) return;
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "modemsim: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
}

// Dial time, escape guard time and kill deadlines are all taken from and compared with this one
// clock, so they must not be mixed with another.
int64_t now_ms() {
    return clock_monotonic_ms();
}

// The flags are read first so that the others stay as they were. One thread serves the line, the
// program and the timers, so a descriptor that blocked would stall them together.
void set_nonblock(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// ---- The line to the terminal (DTE) ----

// Beyond this much queued towards the terminal, the answering program is not read.
constexpr size_t kQueueLimit = 64 * 1024;

// One of the two transports is in use for the whole run: the pty fields or listen_fd and client.
// The unused descriptors stay -1, and line_fd picks the right one.
struct Line {
    int pty_master = -1;
    int pty_slave = -1;  // held open so that the line stays up between the terminal's opens
    std::string pty_path;
    int listen_fd = -1;
    int client = -1;  // the RFC 2217 client
    TelnetCodec tn{};
    bool announced = false;  // first modem state sent
    std::string out;         // bytes waiting for the descriptor (escaped on the network)
    // What the RFC 2217 client set.
    uint32_t baud = 9600;
    // These settings outlive a client: client_accepted does not reset them, so AT&V shows what the
    // last client left until the next one changes it.
    uint8_t datasize = 8, parity = 1, stopsize = 1;
    uint8_t flow = kCtlFlowNone, inflow = kCtlInFlowNone;
    bool dtr = true, rts = true, breaking = false, suspended = false;
    // Counts the changes from no break to break, so a repeated "break on" adds nothing. It is not
    // cleared for a new client.
    int breaks = 0;
    uint8_t modem_mask = 0xFF, line_mask = 0;
    // The last state before masking and without the delta bit, so that the next change is measured
    // against the real lines.
    uint8_t modem_sent = 0;
};

Line g_line;

bool networked() {
    return g_cfg.rfc2217_port >= 0;
}

// Negative while no RFC 2217 client is connected; the senders take that as nobody listening.
int line_fd() {
    return networked() ? g_line.client : g_line.pty_master;
}

// Data for an absent terminal is dropped, not queued. On the network the bytes pass through
// telnet_escape, because a data byte 0xFF would otherwise be read as the start of a telnet
// command.
void line_send(const std::string& bytes) {
    if (line_fd() < 0 || bytes.empty()) return;
    if (networked())
        telnet_escape(&g_line.tn, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<int>(bytes.size()), &g_line.out);
    else
        g_line.out += bytes;
}

// For telnet commands that are already in their wire form; escaping them as data would destroy
// their framing.
void line_send_raw(const std::string& bytes) {
    if (line_fd() >= 0) g_line.out += bytes;
}

// Writes until the queue is empty or the descriptor takes no more. What remains stays in out, and
// main asks for POLLOUT as long as out is not empty.
void line_flush() {
    const int fd = line_fd();
    while (fd >= 0 && !g_line.out.empty()) {
        const ssize_t w = ::write(fd, g_line.out.data(), g_line.out.size());
        if (w > 0) {
            g_line.out.erase(0, static_cast<size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        break;
    }
}

// The modem lines as the RFC 2217 client sees them: CTS and DSR always, DCD as the modem says.
void line_modem_state(bool dcd) {
    // Nothing is sent before client_bytes has seen the client agree to the COM-PORT option and set
    // announced.
    if (!networked() || g_line.client < 0 || !g_line.announced) return;
    const uint8_t state = static_cast<uint8_t>(kModemCts | kModemDsr | (dcd ? kModemDcd : 0));
    uint8_t v = state;
    // The XOR leaves the DCD bit set just when carrier differs from the last report. Going from no
    // carrier to carrier adds the delta bit; reporting the same state twice does not.
    if ((state ^ g_line.modem_sent) & kModemDcd) v |= kModemDeltaDcd;
    g_line.modem_sent = state;
    // The mask is applied after modem_sent is stored, so a bit the client hides does not look like
    // a change later.
    v &= g_line.modem_mask;
    line_send_raw(telnet_com_port(kCpNotifyModemstate + kCpServerOffset,
                                  std::string(1, static_cast<char>(v))));
}

// ---- The modem ----

enum ModemMode { kCommand, kDialing, kOnline, kOnlineCommand };

// The values index kResults, so both must keep the same order. kNone has no row there and must be
// sorted out before the lookup.
enum Result { kOk, kConnect, kRing, kNoCarrier, kError, kNoDialtone, kBusy, kNoAnswer, kNone };

const struct {
    const char* text;
    // The numeric form for ATV0. It is not the index: NO DIALTONE is in row 5 but has number 6.
    int number;
} kResults[] = {
    {"OK", 0},    {"CONNECT", 1},     {"RING", 2}, {"NO CARRIER", 3},
    {"ERROR", 4}, {"NO DIALTONE", 6}, {"BUSY", 7}, {"NO ANSWER", 8},
};

// A program that was told to hang up but has not been reaped yet. The pid also names its process
// group, and kill_at becomes 0 once SIGKILL was sent.
struct Dying {
    pid_t pid;
    int64_t kill_at;
};

struct Modem {
    // The S registers; ATS accepts numbers 0 to 99 and values 0 to 255.
    int s[100];
    bool echo, verbose, quiet;
    // dcd_mode 0 shows carrier at all times, 1 shows it during a call. On a DTR drop, dtr_mode 0
    // does nothing, 1 goes to command mode with the call held, 2 hangs up, and 3 hangs up and
    // restores the defaults.
    int x_level, dcd_mode, dtr_mode;
    ModemMode mode;
    // Command line assembly: 0 waiting for A, 1 after A, 2 collecting after AT.
    int scan;
    std::string line;
    // What "A/" runs again. A line that was too long does not replace it.
    std::string last_command;
    // Set by the 256th character. The whole line is then answered with ERROR instead of running a
    // command that was cut short.
    bool line_too_long;
    // Dialing.
    int64_t dial_done_at;
    std::string dial_number;
    // Looked up when dialing starts and acted on in dial_complete; empty when the directory does
    // not have the number.
    std::string dial_action;
    // The "+++" escape.
    int plus_count;
    // When the last byte of the call arrived from the terminal. It measures the silence both
    // before and after "+++".
    int64_t last_rx_at;
    // The answering program.
    pid_t child;
    // The modem's ends of the two pipes, non-blocking; -1 when no program is attached.
    int to_child, from_child;
    std::string to_child_q;
    // Together with first_line_done this limits --autoconnect to one attempt, made right after the
    // first command line.
    bool autoconnect_done;
    bool first_line_done;
    std::vector<Dying> dying;
};

Modem g_modem;

bool connected() {
    return g_modem.mode == kOnline || g_modem.mode == kOnlineCommand;
}

bool dcd() {
    return g_modem.dcd_mode == 0 || connected();
}

void modem_defaults() {
    Modem& m = g_modem;
    for (int& r : m.s) r = 0;
    m.s[2] = 43;   // escape character
    m.s[3] = 13;   // end of line
    m.s[4] = 10;   // line feed
    m.s[5] = 8;    // backspace
    m.s[6] = 2;    // wait for dial tone
    m.s[7] = 50;   // wait for carrier
    m.s[8] = 2;    // comma pause
    m.s[10] = 14;  // carrier loss
    m.s[12] = 50;  // escape guard time, fiftieths of a second
    m.echo = true;
    m.verbose = true;
    m.quiet = false;
    m.x_level = 4;
    m.dcd_mode = 1;
    m.dtr_mode = 2;
}

// Value initialisation sets the descriptors to 0, which is standard input, so they are put to -1
// by hand; otherwise drop_program would close descriptor 0. It must therefore run before anything
// that can reach drop_program, cleanup included.
void modem_reset() {
    g_modem = Modem{};
    g_modem.child = -1;
    g_modem.to_child = g_modem.from_child = -1;
    modem_defaults();
}

// With the defaults, kConnect goes out as CR LF "CONNECT 9600/ARQ" CR LF; after ATV0 it is "1" and
// CR, without line feed or speed. The framing characters come from S3 and S4, so changing those
// changes the results too.
void send_result(Result r) {
    const Modem& m = g_modem;
    if (r == kNone || m.quiet) return;
    const std::string eol(1, static_cast<char>(m.s[3]));
    const std::string lf(1, static_cast<char>(m.s[4]));
    std::string text;
    if (m.verbose) {
        text = kResults[r].text;
        // X0 gives a bare CONNECT; the higher levels add speed and suffix.
        if (r == kConnect && m.x_level > 0) {
            text += " " + std::to_string(g_cfg.connect_speed) + g_cfg.suffix;
        }
        line_send(eol + lf + text + eol + lf);
    } else {
        line_send(std::to_string(kResults[r].number) + eol);
    }
    trace("result %s", kResults[r].text);
}

void send_text_line(const std::string& text) {
    line_send(std::string(1, static_cast<char>(g_modem.s[3])) +
              std::string(1, static_cast<char>(g_modem.s[4])) + text);
}

// Ends the answering program's part in the call; it is killed if it does not end by itself.
void drop_program() {
    Modem& m = g_modem;
    // Closing these gives the program end of input as well as the signal below. Bytes it had not
    // yet taken are dropped with the queue.
    if (m.to_child >= 0) ::close(m.to_child);
    if (m.from_child >= 0) ::close(m.from_child);
    m.to_child = m.from_child = -1;
    m.to_child_q.clear();
    // The child made itself a group leader with setsid, so the negative pid reaches the processes
    // it started as well. It has two seconds to end before reap sends SIGKILL.
    if (m.child > 0) {
        ::kill(-m.child, SIGHUP);
        m.dying.push_back({m.child, now_ms() + 2000});
    }
    m.child = -1;
}

// The call ends; with report, the terminal is told NO CARRIER.
void hang_up(bool report) {
    // Must be read before the mode changes, since connected() looks at the mode; afterwards NO
    // CARRIER would not be sent.
    const bool was = connected() || g_modem.mode == kDialing;
    drop_program();
    g_modem.mode = kCommand;
    g_modem.scan = 0;
    // dcd() depends on the mode, so this comes after the change to kCommand. The carrier line thus
    // falls before the NO CARRIER text is queued.
    line_modem_state(dcd());
    if (was) trace("hang up");
    if (report && was) send_result(kNoCarrier);
}

// ---- The answering programs ----

void demo_host(int in, int out);

// Runs the action in a child with its standard input and output on two pipes: down leads to the
// program, up comes back. On failure the descriptors opened so far are closed again and nothing in
// g_modem has changed.
bool start_program(const std::string& action) {
    int down[2], up[2];
    if (::pipe(down) != 0) return false;
    if (::pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    // The child gets a copy of the stdio buffers. Emptying them first keeps buffered text from
    // being written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
        return false;
    }
    // setsid gives the child its own process group, which drop_program signals as a whole. The
    // signal settings go back to their defaults because main ignores SIGPIPE, and an ignored
    // signal stays ignored across exec.
    if (pid == 0) {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::dup2(down[0], 0);
        ::dup2(up[1], 1);
        // The copies on 0 and 1 are enough. If the child kept down[1], it would hold its own input
        // open and see no end of file when the modem closes its side.
        for (int fd : {down[0], down[1], up[0], up[1]})
            if (fd > 1) ::close(fd);
        // Closes what else was inherited, such as the pseudo-terminal or the network client, which
        // would otherwise stay open for as long as the program runs.
        for (int fd = 3; fd < 1024; fd++) ::close(fd);
        ::setenv("MODEMSIM_NUMBER", g_modem.dial_number.c_str(), 1);
        ::setenv("MODEMSIM_SPEED", std::to_string(g_cfg.connect_speed).c_str(), 1);
        // The demo runs in the forked process without exec, so g_cfg is still there for it.
        if (action == "builtin:demo") {
            demo_host(0, 1);
            ::_exit(0);
        }
        // Cuts off the five characters of "exec:", so "exec:date" runs "date". dial_complete has
        // already checked that the prefix is there with something behind it.
        const std::string command = action.substr(5);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    // Only the modem's own ends become non-blocking; the child's ends stay blocking, which put()
    // and key() rely on. The child's ends were closed here so that reading up[0] gives end of file
    // once the program is gone.
    set_nonblock(down[1]);
    set_nonblock(up[0]);
    ::fcntl(down[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(up[0], F_SETFD, FD_CLOEXEC);
    g_modem.child = pid;
    g_modem.to_child = down[1];
    g_modem.from_child = up[0];
    return true;
}

// The first matching entry wins. The comparison is exact, and ATD passes on only digits, '*' and
// '#', so a directory number must be written without dashes or spaces to be reached that way. The
// pointer stays good because the directory does not grow after parse_args.
const DirEntry* lookup(const std::string& number) {
    for (const auto& e : g_cfg.directory)
        if (e.number == number) return &e;
    return nullptr;
}

// What a dial reaches when its time has come.
void dial_complete() {
    Modem& m = g_modem;
    const std::string& a = m.dial_action;
    trace("dial %s: %s", m.dial_number.c_str(), a.empty() ? "(nobody)" : a.c_str());
    // Back to command mode first, so each unsuccessful outcome below just sends its result; a
    // started program then sets kOnline.
    m.mode = kCommand;
    if (a == "busy") return send_result(kBusy);
    if (a == "nodialtone") return send_result(kNoDialtone);
    if (a == "noanswer") return send_result(kNoAnswer);
    // A bare "exec:" has no command to run and ends in NO CARRIER, like an unknown action.
    if ((a.rfind("exec:", 0) == 0 && a.size() > 5) || a == "builtin:demo") {
        if (!start_program(a)) return send_result(kNoCarrier);
        m.mode = kOnline;
        // Starts the escape detection afresh, so pluses from an earlier call do not count and the
        // silence before "+++" is measured from the connection.
        m.plus_count = 0;
        m.last_rx_at = now_ms();
        // Raises carrier before the CONNECT text, so a client that watches DCD sees the line up
        // when it reads the message.
        line_modem_state(dcd());
        return send_result(kConnect);
    }
    send_result(kNoCarrier);
}

void start_dial(const std::string& number) {
    Modem& m = g_modem;
    m.dial_number = number;
    const DirEntry* e = lookup(number);
    m.dial_action = e ? e->action : "";
    m.mode = kDialing;
    // Sets just the deadline; timers() calls dial_complete when it has passed. A missing dial tone
    // shows after 100 ms whatever --dial-delay says, as no call is being placed.
    m.dial_done_at = now_ms() + (m.dial_action == "nodialtone" ? 100 : g_cfg.dial_delay_ms);
    trace("dialing %s", number.c_str());
}

// ---- AT commands ----

struct Parse {
    // A reference, so the text must outlive the Parse; in execute it is the caller's string.
    const std::string& text;
    size_t at;
};

bool more(const Parse& p) {
    return p.at < p.text.size();
}

// Gives 0 at the end of the text, which the callers' isalpha checks refuse.
char peek_upper(const Parse& p) {
    return more(p) ? static_cast<char>(std::toupper(static_cast<unsigned char>(p.text[p.at]))) : 0;
}

// A decimal argument; missing means 0.
int number(Parse& p) {
    int v = 0;
    // Stops at six digits so that the int cannot overflow: 99999 can still grow to 999999, but no
    // further. Digits beyond that stay in the text and are read as the next command.
    while (more(p) && std::isdigit(static_cast<unsigned char>(p.text[p.at])) && v < 100000)
        v = v * 10 + (p.text[p.at++] - '0');
    return v;
}

// Shows how the terminal set its port: on the network what the client asked for, on the
// pseudo-terminal what termios holds. Programs can use AT&V to see whether their settings arrived.
std::string line_report() {
    // Indexed by the RFC 2217 codes that com_port_command stores: parity 1 to 5 gives N, O, E, M,
    // S, and stop size 3 gives "1.5". The '?' fills the unused place 0.
    static const char kParity[] = "?NOEMS";
    static const char* const kStop[] = {"?", "1", "2", "1.5"};
    const Line& l = g_line;
    std::string flow = "NONE";
    if (l.flow == kCtlFlowXon) flow = "XON";
    if (l.flow == kCtlFlowHardware) flow = "HARDWARE";
    if (l.flow == kCtlFlowDsr) flow = "DSR";
    if (l.flow == kCtlFlowDcd) flow = "DCD";
    std::string inflow = "NONE";
    if (l.inflow == kCtlInFlowXon) inflow = "XON";
    if (l.inflow == kCtlInFlowHardware) inflow = "HARDWARE";
    if (l.inflow == kCtlInFlowDtr) inflow = "DTR";
    char text[160];
    if (networked()) {
        std::snprintf(text, sizeof text,
                      "LINE: %u %u%c%s FLOW:%s INFLOW:%s DTR:%s RTS:%s BREAKS:%d", l.baud,
                      l.datasize, l.parity < 6 ? kParity[l.parity] : '?',
                      l.stopsize < 4 ? kStop[l.stopsize] : "?", flow.c_str(), inflow.c_str(),
                      l.dtr ? "ON" : "OFF", l.rts ? "ON" : "OFF", l.breaks);
        return text;
    }
    // The slave held open here shares its termios with the terminal's own open of the same device,
    // so this reads the terminal's settings.
    termios t{};
    if (::tcgetattr(l.pty_slave, &t) != 0) return "LINE: ?";
    static const int kSizes[] = {5, 6, 7, 8};
    const int size = kSizes[(t.c_cflag & CSIZE) == CS5   ? 0
                            : (t.c_cflag & CSIZE) == CS6 ? 1
                            : (t.c_cflag & CSIZE) == CS7 ? 2
                                                         : 3];
    char parity = 'N';
    if (t.c_cflag & PARENB) parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    std::snprintf(text, sizeof text, "LINE: %d%c%d FLOW:%s", size, parity,
                  (t.c_cflag & CSTOPB) ? 2 : 1,
                  (t.c_cflag & CRTSCTS) ? "HARDWARE"
                  : (t.c_iflag & IXON)  ? "XON"
                                        : "NONE");
    return text;
}

// Runs one command line (the text after AT); the result to send, kNone when a dial started.
Result execute(const std::string& text) {
    Modem& m = g_modem;
    Parse p{text, 0};
    // Informational lines are collected and sent only if the command line succeeds. "S7?S300?"
    // answers just ERROR, since register 300 does not exist. Settings made before the error do
    // stay in force.
    std::vector<std::string> info;
    while (more(p)) {
        const char c = peek_upper(p);
        p.at++;
        switch (c) {
            case ' ':
                break;
            case 'A':
                return kNoCarrier;  // nobody is calling
            case 'D': {
                // In online command mode a call is still held, and it must be ended before another
                // is dialed.
                if (m.mode == kOnlineCommand) return kError;
                std::string digits;
                bool stay = false;
                // Takes the rest of the line, so nothing can follow D on it. "DT555-1234" gives
                // "5551234": the T and the dash are accepted but not kept.
                for (; more(p); p.at++) {
                    const char d =
                        static_cast<char>(std::toupper(static_cast<unsigned char>(p.text[p.at])));
                    if (std::isdigit(static_cast<unsigned char>(d)) || d == '*' || d == '#')
                        digits += d;
                    else if (d == ';')
                        stay = true;
                    else if (!std::strchr("TPW,@! -()./ABCD", d))
                        return kError;
                }
                for (const auto& l : info) send_text_line(l);
                // A trailing ';' means stay in command mode; nothing is dialed and the line is
                // answered with OK.
                if (stay) return kOk;
                start_dial(digits);
                // The result comes later from dial_complete, or from terminal_bytes when a key
                // cancels the dial.
                return kNone;
            }
            case 'E':
            case 'Q':
            case 'V': {
                const int v = number(p);
                // A missing number counts as 0, so a plain ATE turns echo off. Q and V already
                // apply to the answer of their own line, because send_result reads them after
                // execute returns.
                if (v > 1) return kError;
                if (c == 'E') m.echo = v;
                if (c == 'Q') m.quiet = v;
                if (c == 'V') m.verbose = v;
                break;
            }
            case 'H':
                if (number(p) != 0) return kError;
                // The call ends without NO CARRIER because the OK of this command line is the
                // answer.
                if (connected()) hang_up(false);
                break;
            case 'I':
                number(p);
                info.push_back("QNT modem simulator");
                break;
            case 'O':
                number(p);
                // Without a held call there is nothing to go back to. Otherwise the modem returns
                // to data mode, answers CONNECT and leaves the rest of the line unread.
                if (!connected()) return kNoCarrier;
                for (const auto& l : info) send_text_line(l);
                m.mode = kOnline;
                m.plus_count = 0;
                m.last_rx_at = now_ms();
                return kConnect;
            case 'X':
                m.x_level = number(p);
                if (m.x_level > 7) return kError;
                break;
            case 'Z':
                number(p);
                if (connected()) hang_up(false);
                // Undoes the settings made earlier on the same line as well; commands after Z
                // still run, on top of the defaults.
                modem_defaults();
                break;
            case 'B':
            case 'C':
            case 'L':
            case 'M':
            case 'N':
            case 'P':
            case 'T':
            case 'W':
            case 'Y':
                // Accepted with their argument but without effect, so that common initialisation
                // strings do not fail on them.
                number(p);
                break;
            case 'S': {
                // "S7=60" sets a register and "S7?" queues its value as three digits, "050" by
                // default. A plain "S7" changes nothing.
                const int reg = number(p);
                if (reg >= 100) return kError;
                if (more(p) && p.text[p.at] == '=') {
                    p.at++;
                    const int v = number(p);
                    if (v > 255) return kError;
                    m.s[reg] = v;
                } else if (more(p) && p.text[p.at] == '?') {
                    p.at++;
                    char v[8];
                    std::snprintf(v, sizeof v, "%03d", m.s[reg]);
                    info.push_back(v);
                }
                break;
            }
            case '&': {
                const char what = peek_upper(p);
                if (!std::isalpha(static_cast<unsigned char>(what))) return kError;
                p.at++;
                const int v = number(p);
                // C takes any value other than 0 as 1, and D takes a value above 3 as the default
                // 2. Letters not handled here are accepted and ignored.
                if (what == 'C') m.dcd_mode = v ? 1 : 0;
                if (what == 'D') m.dtr_mode = v > 3 ? 2 : v;
                if (what == 'F') modem_defaults();
                if (what == 'V') {
                    char profile[80];
                    std::snprintf(profile, sizeof profile, "E%d Q%d V%d X%d &C%d &D%d", m.echo,
                                  m.quiet, m.verbose, m.x_level, m.dcd_mode, m.dtr_mode);
                    info.push_back(profile);
                    char regs[120];
                    std::snprintf(regs, sizeof regs,
                                  "S00:%03d S02:%03d S03:%03d S04:%03d S05:%03d S07:%03d "
                                  "S12:%03d",
                                  m.s[0], m.s[2], m.s[3], m.s[4], m.s[5], m.s[7], m.s[12]);
                    info.push_back(regs);
                    info.push_back(line_report());
                }
                break;
            }
            case '\\':
            case '%': {
                // Commands such as "\N3" or "%C0" are read and ignored, but the prefix without a
                // letter is an error.
                if (!std::isalpha(static_cast<unsigned char>(peek_upper(p)))) return kError;
                p.at++;
                number(p);
                break;
            }
            case '+':
            case '#':
                // Extended commands: taken as they come, up to the next ';'.
                while (more(p) && p.text[p.at] != ';') p.at++;
                // Steps over the ';' so that the next command is read from the character behind
                // it.
                if (more(p)) p.at++;
                break;
            default:
                return kError;
        }
    }
    for (const auto& l : info) send_text_line(l);
    return kOk;
}

void run_command_line() {
    Modem& m = g_modem;
    // The buffer is copied and cleared first, so the state is ready for the next line whatever the
    // command does.
    std::string text = m.line;
    m.line.clear();
    m.scan = 0;
    if (m.line_too_long) {
        m.line_too_long = false;
        send_result(kError);
        return;
    }
    trace("AT%s", text.c_str());
    m.last_command = text;
    send_result(execute(text));
    if (!m.first_line_done) {
        m.first_line_done = true;
        // The mode check skips autoconnect when the first line itself started a dial. It is not
        // tried again later, since first_line_done is already set. The user's result has been
        // queued before the dial starts.
        if (!g_cfg.autoconnect.empty() && !m.autoconnect_done && m.mode == kCommand) {
            m.autoconnect_done = true;
            start_dial(g_cfg.autoconnect);
        }
    }
}

// One byte from the terminal while the modem takes commands.
void command_byte(uint8_t b) {
    Modem& m = g_modem;
    // Echoed before it is acted on, so the echoed line end comes before the result, and "ATE0"
    // itself still appears in full.
    if (m.echo) line_send(std::string(1, static_cast<char>(b)));
    const char c = static_cast<char>(std::toupper(b));
    switch (m.scan) {
        case 0:
            if (c == 'A') m.scan = 1;
            break;
        // Another 'A' keeps this state, so "AAT" is recognised too. Anything else but 'T' and '/'
        // starts the search again.
        case 1:
            if (c == 'T') {
                m.scan = 2;
                m.line.clear();
            } else if (c == '/') {
                // Runs at once on the '/', without waiting for a line end.
                m.line = m.last_command;
                run_command_line();
            } else if (c != 'A') {
                m.scan = 0;
            }
            break;
        case 2:
            // S3 and S5 are checked before the printable range, so they work even when set to a
            // printable character. The text keeps the case it was typed in; execute folds it where
            // needed.
            if (b == m.s[3]) {
                run_command_line();
            } else if (b == m.s[5]) {
                if (!m.line.empty()) m.line.pop_back();
            } else if (b >= 32 && b < 127) {
                if (m.line.size() >= 255)
                    m.line_too_long = true;
                else
                    m.line += static_cast<char>(b);
            }
            break;
    }
}

// One byte from the terminal during a call: it goes to the far side; "+++" is watched for.
void online_byte(uint8_t b) {
    Modem& m = g_modem;
    const int64_t t = now_ms();
    // S12 counts fiftieths of a second, 20 ms each: the default 50 gives 1000 ms.
    const int64_t guard = m.s[12] * 20;
    // The first escape character needs a full guard time of silence before it, the second and
    // third must follow sooner than that. After 1200 ms of silence, "+++" typed 200 ms apart
    // counts 1, 2, 3; a fourth '+' or any other byte sets it back to 0. timers() checks the
    // silence after it. An S2 above 127 turns the escape off.
    if (m.s[2] <= 127 && b == m.s[2] &&
        ((m.plus_count == 0 && t - m.last_rx_at >= guard) ||
         (m.plus_count > 0 && m.plus_count < 3 && t - m.last_rx_at < guard)))
        m.plus_count++;
    else
        m.plus_count = 0;
    m.last_rx_at = t;
    // The escape characters go to the far side like other data. main stops reading the terminal at
    // kQueueLimit; the larger bound here leaves room for what was already read, and beyond it
    // bytes are dropped.
    if (m.to_child >= 0 && m.to_child_q.size() < kQueueLimit * 4)
        m.to_child_q += static_cast<char>(b);
}

void terminal_bytes(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // The mode is looked at again for each byte, because one byte can change it: what follows
        // the line end of a dial command in the same read is already handled as kDialing.
        switch (g_modem.mode) {
            case kCommand:
            case kOnlineCommand:
                command_byte(bytes[i]);
                break;
            case kDialing:
                // A key pressed while dialing cancels the call; line ends left over from the
                // command line do not.
                if (bytes[i] == '\r' || bytes[i] == '\n') break;
                trace("dial cancelled");
                // No program runs before dial_complete, so leaving kDialing is enough: timers()
                // then ignores the deadline. The key itself is neither echoed nor taken as a
                // command.
                g_modem.mode = kCommand;
                send_result(kNoCarrier);
                break;
            case kOnline:
                online_byte(bytes[i]);
                break;
        }
    }
}

// DTR dropped (or the terminal went away): what &D asks for.
void dtr_dropped() {
    Modem& m = g_modem;
    if (m.dtr_mode == 0 || !connected()) return;
    trace("DTR dropped");
    if (m.dtr_mode == 1) {
        // The call stays up. If the modem already was in online command mode, nothing changes and
        // no second OK is sent.
        if (m.mode == kOnline) {
            m.mode = kOnlineCommand;
            send_result(kOk);
        }
        return;
    }
    // NO CARRIER goes out before the defaults come back, so it still follows the terminal's own Q
    // and V settings.
    hang_up(true);
    if (m.dtr_mode == 3) modem_defaults();
}

// ---- The RFC 2217 server ----

void reply_value(uint8_t command, const std::string& value) {
    // A server's answers use the client's command code plus kCpServerOffset.
    line_send_raw(telnet_com_port(static_cast<uint8_t>(command + kCpServerOffset), value));
}

void reply_byte(uint8_t command, uint8_t v) {
    reply_value(command, std::string(1, static_cast<char>(v)));
}

// Handles one subnegotiation: the option, the command, then its value. The setting commands answer
// with the value now in force, so a client that asks for something refused sees what it has
// instead.
void com_port_command(const std::string& s) {
    Line& l = g_line;
    if (s.size() < 2 || static_cast<uint8_t>(s[0]) != kOptComPort) return;
    const auto cmd = static_cast<uint8_t>(s[1]);
    const std::string value = s.substr(2);
    const uint8_t v = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
    switch (cmd) {
        case kCpSignature:
            if (value.empty()) reply_value(cmd, "QNT modemsim");
            break;
        // The rate is four bytes, highest first: 00 00 25 80 is 0x2580, or 9600. Rate 0 changes
        // nothing and so just asks for the current one.
        case kCpSetBaudrate: {
            uint32_t rate = 0;
            for (size_t i = 0; i < value.size() && i < 4; i++)
                rate = rate << 8 | static_cast<uint8_t>(value[i]);
            if (rate) l.baud = rate;
            std::string out;
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<char>(l.baud >> shift));
            reply_value(cmd, out);
            break;
        }
        case kCpSetDatasize:
            // A value out of range, 0 included, leaves the setting alone; the reply then tells the
            // present size. Parity and stop size work the same way.
            if (v >= 5 && v <= 8) l.datasize = v;
            reply_byte(cmd, l.datasize);
            break;
        case kCpSetParity:
            if (v >= 1 && v <= 5) l.parity = v;
            reply_byte(cmd, l.parity);
            break;
        case kCpSetStopsize:
            if (v >= 1 && v <= 3) l.stopsize = v;
            reply_byte(cmd, l.stopsize);
            break;
        case kCpSetControl:
            switch (v) {
                case kCtlFlowRequest:
                    reply_byte(cmd, l.flow);
                    break;
                case kCtlFlowNone:
                case kCtlFlowXon:
                case kCtlFlowHardware:
                case kCtlFlowDcd:
                case kCtlFlowDsr:
                    l.flow = v;
                    // The commands for both directions set the inbound side too.
                    if (v == kCtlFlowNone) l.inflow = kCtlInFlowNone;
                    if (v == kCtlFlowXon) l.inflow = kCtlInFlowXon;
                    if (v == kCtlFlowHardware) l.inflow = kCtlInFlowHardware;
                    reply_byte(cmd, v);
                    break;
                case kCtlBreakRequest:
                    reply_byte(cmd, l.breaking ? kCtlBreakOn : kCtlBreakOff);
                    break;
                case kCtlBreakOn:
                    if (!l.breaking) l.breaks++;
                    l.breaking = true;
                    reply_byte(cmd, v);
                    break;
                case kCtlBreakOff:
                    l.breaking = false;
                    reply_byte(cmd, v);
                    break;
                case kCtlDtrRequest:
                    reply_byte(cmd, l.dtr ? kCtlDtrOn : kCtlDtrOff);
                    break;
                case kCtlDtrOn:
                case kCtlDtrOff: {
                    const bool was = l.dtr;
                    l.dtr = v == kCtlDtrOn;
                    reply_byte(cmd, v);
                    // Only the change from on to off counts, so a repeated "DTR off" does not act
                    // twice. The reply is queued first and so comes before an OK or NO CARRIER
                    // caused by the drop.
                    if (was && !l.dtr) dtr_dropped();
                    break;
                }
                case kCtlRtsRequest:
                    reply_byte(cmd, l.rts ? kCtlRtsOn : kCtlRtsOff);
                    break;
                case kCtlRtsOn:
                case kCtlRtsOff:
                    l.rts = v == kCtlRtsOn;
                    reply_byte(cmd, v);
                    break;
                case kCtlInFlowRequest:
                    reply_byte(cmd, l.inflow);
                    break;
                case kCtlInFlowNone:
                case kCtlInFlowXon:
                case kCtlInFlowHardware:
                case kCtlInFlowDtr:
                    l.inflow = v;
                    reply_byte(cmd, v);
                    break;
                default:
                    break;
            }
            break;
        case kCpFlowSuspend:
            // While this is set, main does not read the answering program, which blocks once its
            // pipe is full. What is already in out is still sent.
            l.suspended = true;
            break;
        case kCpFlowResume:
            l.suspended = false;
            break;
        case kCpSetLinestateMask:
            l.line_mask = v;
            reply_byte(cmd, v);
            break;
        case kCpSetModemstateMask:
            l.modem_mask = v;
            reply_byte(cmd, v);
            l.modem_sent = static_cast<uint8_t>(~l.modem_sent);  // tell the state again
            line_modem_state(dcd());
            break;
        case kCpPurgeData:
            reply_byte(cmd, v);
            break;
        default:
            break;
    }
}

void client_closed() {
    trace("RFC 2217 client left");
    ::close(g_line.client);
    // With client at -1, the hang-up below sends nothing, as there is nobody to tell. The queue is
    // emptied so that its remains do not reach the next client.
    g_line.client = -1;
    g_line.out.clear();
    // The terminal is gone: as if it had dropped DTR.
    if (g_modem.dtr_mode != 0 && connected()) hang_up(false);
}

void client_accepted(int fd) {
    Line& l = g_line;
    set_nonblock(fd);
    // Without Nagle's delay, single echoed keys and short results leave at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    l.client = fd;
    l.out.clear();
    l.announced = false;
    l.dtr = l.rts = true;
    l.breaking = l.suspended = false;
    l.modem_mask = 0xFF;
    l.line_mask = 0;
    telnet_reset(&l.tn);
    l.tn.allow_us[kOptBinary] = l.tn.allow_us[kOptSga] = true;
    // Binary and suppress-go-ahead are agreed for both directions, so that 8-bit data passes
    // unchanged. COM-PORT is wanted from the client's side alone, so it is asked for but not
    // offered.
    l.tn.allow_him[kOptBinary] = l.tn.allow_him[kOptSga] = l.tn.allow_him[kOptComPort] = true;
    std::string hello;
    telnet_offer(&l.tn, kOptBinary, &hello);
    telnet_ask(&l.tn, kOptBinary, &hello);
    telnet_offer(&l.tn, kOptSga, &hello);
    telnet_ask(&l.tn, kOptSga, &hello);
    telnet_ask(&l.tn, kOptComPort, &hello);
    line_send_raw(hello);
    trace("RFC 2217 client connected");
}

void client_bytes(const uint8_t* bytes, size_t n) {
    Line& l = g_line;
    std::string data, reply;
    std::vector<std::string> subnegs;
    telnet_feed(&l.tn, bytes, static_cast<int>(n), &data, &reply, &subnegs);
    // Replies to option negotiation are queued ahead of what the commands and data below produce.
    line_send_raw(reply);
    // The client has agreed to COM-PORT control: from here on line_modem_state may send, beginning
    // with the present state.
    if (!l.announced && l.tn.him[kOptComPort] == kTnYes) {
        l.announced = true;
        l.modem_sent = static_cast<uint8_t>(~0);
        line_modem_state(dcd());
    }
    // Port commands are carried out before the data of the same read, whatever their order on the
    // wire.
    for (const auto& s : subnegs) {
        com_port_command(s);
        if (l.client < 0) return;
    }
    terminal_bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// ---- Set-up ----

bool open_pty() {
    Line& l = g_line;
    l.pty_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (l.pty_master < 0) return false;
    char name[128];
    if (::grantpt(l.pty_master) != 0 || ::unlockpt(l.pty_master) != 0 ||
        ::ptsname_r(l.pty_master, name, sizeof name) != 0)
        return false;
    l.pty_path = name;
    l.pty_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (l.pty_slave < 0) return false;
    // Raw mode keeps the terminal driver from echoing, translating line ends or collecting lines,
    // which the modem and the program on the other side do for themselves.
    for (int fd : {l.pty_slave, l.pty_master}) {
        termios t{};
        if (::tcgetattr(fd, &t) != 0) continue;
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    if (!g_cfg.pty_link.empty()) {
        struct stat st {};
        // Only an old symbolic link is replaced. If PATH is a file of another kind, it is left
        // alone and symlink fails.
        if (::lstat(g_cfg.pty_link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(g_cfg.pty_link.c_str());
        if (::symlink(name, g_cfg.pty_link.c_str()) != 0) {
            std::fprintf(stderr, "modemsim: cannot make the link %s: %s\n", g_cfg.pty_link.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool open_server() {
    Line& l = g_line;
    l.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l.listen_fd < 0) return false;
    // Lets a fixed port be bound again soon after a run whose connections still linger in the TCP
    // stack.
    const int one = 1;
    ::setsockopt(l.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(g_cfg.rfc2217_port));
    if (::bind(l.listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    if (::listen(l.listen_fd, 4) != 0) return false;
    // With port 0 the system picks one. It is read back so that main can print it; being 0 or
    // more, it also keeps networked() true.
    socklen_t len = sizeof a;
    ::getsockname(l.listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    g_cfg.rfc2217_port = ntohs(a.sin_port);
    return true;
}

// The handler does nothing but set this flag, as little else is allowed in one; the loop in main
// sees it on its next turn.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

void cleanup() {
    // Moves a running program to the dying list first, so that the SIGKILL below reaches it too.
    // There is no two-second wait here.
    drop_program();
    for (const auto& d : g_modem.dying) ::kill(-d.pid, SIGKILL);
    if (!g_cfg.pty_link.empty()) {
        char target[256] = {};
        const ssize_t n = ::readlink(g_cfg.pty_link.c_str(), target, sizeof target - 1);
        // The link is removed only if it still leads to this pseudo-terminal; another instance may
        // have taken the name over.
        if (n > 0 && g_line.pty_path == target) ::unlink(g_cfg.pty_link.c_str());
    }
}

void reap() {
    Modem& m = g_modem;
    int status = 0;
    pid_t pid;
    // Loops because several children can end between two turns. WNOHANG returns at once when no
    // other has ended.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == m.child) {
            trace("the answering program ended");
            // Its last words first, then the call ends.
            char buffer[4096];
            ssize_t r;
            // The pipe is non-blocking, so this ends at end of file, or when it is empty though a
            // process started by the program still holds it open.
            while (m.from_child >= 0 && (r = ::read(m.from_child, buffer, sizeof buffer)) > 0)
                line_send(std::string(buffer, static_cast<size_t>(r)));
            // The pid is reaped and may be given to another process, so it is cleared before
            // hang_up, whose drop_program would otherwise signal it.
            m.child = -1;
            hang_up(true);
        }
        // Stepping i back after the erase keeps the entry that moved into its place from being
        // skipped. At 0 the unsigned index wraps and the loop's i++ brings it back to 0.
        for (size_t i = 0; i < m.dying.size(); i++)
            if (m.dying[i].pid == pid) m.dying.erase(m.dying.begin() + static_cast<long>(i--));
    }
    const int64_t t = now_ms();
    // An entry past its time is killed once, then kept with kill_at 0 until waitpid reports its
    // end.
    for (auto& d : m.dying)
        if (d.kill_at && t >= d.kill_at) {
            ::kill(-d.pid, SIGKILL);
            d.kill_at = 0;
        }
}

void timers() {
    Modem& m = g_modem;
    const int64_t t = now_ms();
    if (m.mode == kDialing && t >= m.dial_done_at) dial_complete();
    // The second half of the escape: three escape characters followed by a guard time of silence.
    // The call stays up in online command mode, and command assembly starts afresh.
    if (m.mode == kOnline && m.plus_count == 3 && t - m.last_rx_at >= m.s[12] * 20) {
        trace("escape");
        m.plus_count = 0;
        m.mode = kOnlineCommand;
        m.scan = 0;
        send_result(kOk);
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: modemsim [--pty-link PATH] [--rfc2217 PORT] [--dir NUMBER=ACTION]...\n"
                 "                [--connect-speed N] [--suffix TEXT] [--dial-delay MS]\n"
                 "                [--autoconnect NUMBER] [--gif PATH] [-v]\n");
    return 2;
}

bool parse_args(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it; false when there is
        // none.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-v") {
            g_cfg.verbose = true;
        } else if (a == "--pty-link") {
            if (!value(&g_cfg.pty_link)) return false;
        } else if (a == "--rfc2217") {
            if (!value(&v)) return false;
            g_cfg.rfc2217_port = std::atoi(v.c_str());
            if (g_cfg.rfc2217_port < 0 || g_cfg.rfc2217_port > 65535) return false;
        } else if (a == "--dir") {
            if (!value(&v)) return false;
            // Splits at the first '=', so the action may contain more of them: "5551=exec:env A=1
            // sh" gives number 5551 and action "exec:env A=1 sh". An empty number is refused.
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            g_cfg.directory.push_back({v.substr(0, eq), v.substr(eq + 1)});
        } else if (a == "--connect-speed") {
            if (!value(&v)) return false;
            g_cfg.connect_speed = std::atoi(v.c_str());
        } else if (a == "--suffix") {
            if (!value(&g_cfg.suffix)) return false;
        } else if (a == "--dial-delay") {
            if (!value(&v)) return false;
            g_cfg.dial_delay_ms = std::atoi(v.c_str());
        } else if (a == "--autoconnect") {
            if (!value(&g_cfg.autoconnect)) return false;
        } else if (a == "--gif") {
            if (!value(&g_cfg.gif)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse_args(argc, argv)) return usage();
    // The death signal covers only a parent that ends after prctl. If it ended before, the
    // parent's pid has changed by the check below and the simulator leaves.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 0;
    // SIGPIPE is ignored further down so that writing to a program or client that has gone gives
    // EPIPE instead of ending the simulator.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    modem_reset();

    if (networked() ? !open_server() : !open_pty()) {
        std::fprintf(stderr, "modemsim: cannot set up the line: %s\n", std::strerror(errno));
        cleanup();
        return 1;
    }
    if (networked())
        std::printf("rfc2217://127.0.0.1:%d\n", g_cfg.rfc2217_port);
    else
        std::printf("%s\n", g_line.pty_path.c_str());
    // Standard output into a pipe is fully buffered, and whoever started the simulator waits for
    // this line. It is printed after the set-up, when the device can be opened.
    std::fflush(stdout);

    Modem& m = g_modem;
    Line& l = g_line;
    while (!g_stop && ::getppid() == parent) {
        std::vector<pollfd> fds;
        auto watch = [&](int fd, short events) {
            // poll reports POLLHUP even where no events were asked for, so a descriptor of no
            // interest is left out; otherwise a closed pipe would make the loop spin.
            if (fd >= 0 && events) fds.push_back({fd, events, 0});
        };
        // Back-pressure: with 64 KiB waiting for the terminal, the program is no longer read, its
        // pipe fills and it blocks until the terminal catches up.
        const bool room = l.out.size() < kQueueLimit;
        const int dte = line_fd();
        // The same in the other direction: the terminal is not read while too much waits for the
        // program.
        watch(dte, static_cast<short>((m.to_child_q.size() < kQueueLimit ? POLLIN : 0) |
                                      (l.out.empty() ? 0 : POLLOUT)));
        watch(l.listen_fd, POLLIN);
        // In online command mode the program's output waits in the pipe, so it does not mix with
        // the modem's answers.
        if (m.mode == kOnline && room && !(networked() && l.suspended)) watch(m.from_child, POLLIN);
        if (!m.to_child_q.empty()) watch(m.to_child, POLLOUT);
        ::poll(fds.data(), fds.size(), 50);

        // The 50 ms limit on poll lets reap() and timers() run without traffic. A handler may
        // close or replace descriptors while this list is walked, so entries are compared with the
        // current values before use.
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == l.listen_fd) {
                const int fd = ::accept4(l.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && l.client >= 0)
                    ::close(fd);  // one terminal at a time
                else if (fd >= 0)
                    client_accepted(fd);
            } else if (p.fd == dte && dte == line_fd()) {
                if (p.revents & POLLOUT) line_flush();
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                    uint8_t buffer[4096];
                    const ssize_t r = ::read(dte, buffer, sizeof buffer);
                    if (r > 0 && networked())
                        client_bytes(buffer, static_cast<size_t>(r));
                    else if (r > 0)
                        terminal_bytes(buffer, static_cast<size_t>(r));
                    else if (networked() && (r == 0 || (errno != EAGAIN && errno != EINTR)))
                        client_closed();
                }
            } else if (p.fd == m.from_child && m.from_child >= 0) {
                char buffer[4096];
                const ssize_t r = ::read(m.from_child, buffer, sizeof buffer);
                if (r > 0) {
                    line_send(std::string(buffer, static_cast<size_t>(r)));
                } else if (r == 0) {
                    trace("the answering program closed its output");
                    // The call ends as soon as the output is closed, even if the program still
                    // runs; hang_up sends it SIGHUP.
                    hang_up(true);
                }
            } else if (p.fd == m.to_child && m.to_child >= 0) {
                // EPIPE means the program has closed its input. What was queued for it is
                // discarded, but the call goes on while it still has output.
                const ssize_t w = ::write(m.to_child, m.to_child_q.data(), m.to_child_q.size());
                if (w > 0)
                    m.to_child_q.erase(0, static_cast<size_t>(w));
                else if (w < 0 && errno == EPIPE)
                    m.to_child_q.clear();
            }
        }
        reap();
        timers();
        // Last, so that results queued by reap() and timers() go out in this turn and do not wait
        // for another poll.
        line_flush();
    }
    cleanup();
    return 0;
}

// ---- The built-in demo host ----

namespace {

bool put(int fd, const std::string& s) {
    // A pipe may take just part of the text, so writing goes on from where it stopped.
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (w < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// The next key, or -1 when the call is over.
int key(int fd) {
    for (;;) {
        uint8_t b = 0;
        // Reads single bytes without a buffer, so that nothing meant for sz is swallowed here when
        // send_picture hands it the same descriptor.
        const ssize_t r = ::read(fd, &b, 1);
        if (r == 1) return b;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

// The terminal counts rows and columns from 1: at(2, 12) gives ESC [2;12H.
std::string at(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string repeat(char c, int n) {
    // A negative count gives an empty string; converted to size_t it would ask for an enormous
    // one.
    return std::string(static_cast<size_t>(n > 0 ? n : 0), c);
}

// A box in code page 437 double lines.
std::string box(int top, int left, int height, int width, const char* colour) {
    std::string s = colour;
    // Height and width include the border: the menu's box of 7 by 57 from row 2 covers rows 2 to 8
    // and has 55 columns inside.
    s += at(top, left) + "\xC9" + repeat('\xCD', width - 2) + "\xBB";
    for (int r = 1; r < height - 1; r++)
        s += at(top + r, left) + "\xBA" + repeat(' ', width - 2) + "\xBA";
    s += at(top + height - 1, left) + "\xC8" + repeat('\xCD', width - 2) + "\xBC";
    return s;
}

bool have_sz() {
    // send_picture starts sz with execlp, which searches PATH, so the same directories are tried
    // here to decide whether to offer pictures.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (::access((dir + "/sz").c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

void menu(int out, bool pictures) {
    const char* speed = std::getenv("MODEMSIM_SPEED");
    // The page is put together in one string and sent in one go; the picture is listed only when
    // demo_host would accept that key.
    std::string s = "\x1b[0m\x1b[2J\x1b[H";
    s += box(2, 12, 7, 57, "\x1b[1;33;44m");
    s += "\x1b[1;37;44m" + at(4, 24) + "W E L C O M E   T O   Q N T - N E T";
    s += "\x1b[0;36;44m" + at(6, 22) + "a demonstration host on the modem simulator";
    s += "\x1b[0;37;44m" + at(7, 28) + "you are connected at " + (speed ? speed : "?") + " bit/s";
    s += "\x1b[0m";
    s += "\x1b[1;32m" + at(11, 20) + "1" + "\x1b[0;37m" + "   A coloured chart";
    s += "\x1b[1;32m" + at(12, 20) + "2" + "\x1b[0;37m" + "   The time here";
    if (pictures)
        s += "\x1b[1;32m" + at(13, 20) + "3" + "\x1b[0;37m" + "   Download a picture (ZModem)";
    s += "\x1b[1;31m" + at(15, 20) + "Q" + "\x1b[0;37m" + "   Hang up";
    s += "\x1b[0;35m" + at(20, 12) + repeat('\xC4', 57);
    s += "\x1b[1;37m" + at(22, 20) + "Your choice: \x1b[0m";
    put(out, s);
}

void chart(int out) {
    static const struct {
        const char* name;
        int value;
        int colour;
    } kBars[] = {{"Mon", 9, 31},  {"Tue", 14, 32}, {"Wed", 6, 33}, {"Thu", 17, 34},
                 {"Fri", 12, 35}, {"Sat", 4, 36},  {"Sun", 11, 37}};
    std::string s = "\x1b[0m\x1b[2J";
    s += "\x1b[1;37m" + at(2, 25) + "Calls per day, this week";
    for (int r = 0; r < 18; r++) s += "\x1b[0;37m" + at(4 + r, 14) + "\xB3";
    s += at(22, 14) + "\xC0" + repeat('\xC4', 56);
    int col = 18;
    for (const auto& b : kBars) {
        s += "\x1b[1;" + std::to_string(b.colour) + "m";
        // Bars grow upwards from row 21, the last row of the axis: 9 fills rows 21 down to 13, and
        // its number stands in row 11, with one row free between.
        for (int r = 0; r < b.value; r++) s += at(21 - r, col) + "\xDB\xDB\xDB\xDB";
        s += "\x1b[0;37m" + at(23, col) + b.name;
        s += at(20 - b.value, col + 1) + std::to_string(b.value);
        // Four columns of bar and three of gap, so the seven bars start in columns 18, 25 and so
        // on up to 60.
        col += 7;
    }
    s += "\x1b[0;33m" + at(24, 24) + "press any key for the menu\x1b[0m";
    put(out, s);
}

void show_time(int out) {
    char text[64];
    const std::time_t t = std::time(nullptr);
    std::strftime(text, sizeof text, "%A, %d %B %Y   %H:%M:%S", std::localtime(&t));
    // The text plus a border and two spaces on either side. Half of this width is taken from
    // column 40 to centre the box.
    const int width = static_cast<int>(std::strlen(text)) + 6;
    std::string s = "\x1b[0m\x1b[2J\x1b[1;36m";
    s += at(8, 40 - width / 2) + "\xDA" + repeat('\xC4', width - 2) + "\xBF";
    s += at(9, 40 - width / 2) + "\xB3  \x1b[1;37m" + text + "\x1b[1;36m  \xB3";
    s += at(10, 40 - width / 2) + "\xC0" + repeat('\xC4', width - 2) + "\xD9";
    s += "\x1b[0;33m" + at(14, 27) + "press any key for the menu\x1b[0m";
    put(out, s);
}

// A 160 x 100 picture in 256 colours. Every code is a literal of 9 bits, with a clear code
// often enough that the code size never grows: plain to write and any decoder reads it.
std::string make_gif() {
    const int w = 160, h = 100;
    std::string g = "GIF89a";
    // GIF stores 16-bit numbers low byte first: 160 becomes A0 00.
    auto word = [&](int v) {
        g.push_back(static_cast<char>(v & 0xFF));
        g.push_back(static_cast<char>(v >> 8));
    };
    word(w);
    word(h);
    g += static_cast<char>(0xF7);  // global table of 256 colours
    g += '\0';
    g += '\0';
    for (int i = 0; i < 256; i++) {
        // A colour wheel: six ramps between the primaries.
        const int seg = i * 6 / 256, f = (i * 6 % 256);
        // i * 6 gives the ramp in its high part and the position f in its low byte. Entry 42 is
        // 252, ramp 0, so (255, 252, 0); entry 43 is 258, ramp 1 with f = 2, so (253, 255, 0).
        int r = 0, gr = 0, b = 0;
        switch (seg) {
            case 0:
                r = 255, gr = f, b = 0;
                break;
            case 1:
                r = 255 - f, gr = 255, b = 0;
                break;
            case 2:
                r = 0, gr = 255, b = f;
                break;
            case 3:
                r = 0, gr = 255 - f, b = 255;
                break;
            case 4:
                r = f, gr = 0, b = 255;
                break;
            default:
                r = 255, gr = 0, b = 255 - f;
                break;
        }
        g += static_cast<char>(r);
        g += static_cast<char>(gr);
        g += static_cast<char>(b);
    }
    g += ',';
    word(0);
    word(0);
    word(w);
    word(h);
    g += '\0';
    // With 8-bit pixels, 256 is the clear code, 257 the end code, and codes start out 9 bits wide.
    g += static_cast<char>(8);  // minimum code size
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    // Packs codes from the lowest bit up. The first code, 256, yields a byte 00 and leaves one
    // bit, a 1, for the next byte.
    auto code = [&](int c) {
        acc |= static_cast<uint32_t>(c) << bits;
        bits += 9;
        while (bits >= 8) {
            data.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    int run = 0;
    code(256);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int dx = x - w / 2, dy = y - h / 2;
            // The distance from the centre (80, 50), with the vertical part weighted by 3, gives
            // flattened rings. The index wraps at 256: the corner (0, 0) gives 13900 / 40 = 347,
            // so colour 91.
            const int ring = (dx * dx + dy * dy * 3) / 40;
            code((ring + x + y / 2) & 0xFF);
            // After a clear, a decoder adds one table entry for each code but the first, starting
            // at 258. 250 codes bring it to 506, short of the 512 at which codes would become 10
            // bits wide.
            if (++run == 250) {
                code(256);
                run = 0;
            }
        }
    code(257);
    // The code count does not fill whole bytes, so the bits left over go out in a last byte padded
    // with zeros.
    if (bits > 0) data.push_back(static_cast<char>(acc & 0xFF));
    // Image data is cut into blocks of at most 255 bytes, each led by its length; the zero byte
    // added after the loop ends the list.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = data.size() - i < 255 ? data.size() - i : 255;
        g += static_cast<char>(n);
        g += data.substr(i, n);
    }
    g += '\0';
    g += ';';
    return g;
}

void send_picture(int in, int out) {
    std::string path = g_cfg.gif;
    if (path.empty()) {
        // mkdtemp fills in the X's in place, so this must be a writable array. A directory of its
        // own lets several calls use the same file name.
        char dir[] = "/tmp/modemsim-XXXXXX";
        if (!::mkdtemp(dir)) return;
        path = std::string(dir) + "/QNTDEMO.GIF";
        const std::string gif = make_gif();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(gif.data(), 1, gif.size(), f);
        std::fclose(f);
    }
    put(out, "\x1b[0m\x1b[2J\x1b[H\x1b[1;37mSending the picture by ZModem...\r\n\x1b[0m");
    const pid_t pid = ::fork();
    // sz talks to the caller's receiver directly over the call's pipes. Its messages on standard
    // error are thrown away so that they do not mix with the trace.
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 2);
        ::execlp("sz", "sz", "-b", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Waits for sz to finish, so that it and key() do not read the caller's bytes at the same
    // time, and so that the file is not removed under it.
    if (pid > 0) ::waitpid(pid, &status, 0);
    // Removes only the picture made here, then its directory; a file given with --gif stays.
    if (g_cfg.gif.empty()) {
        ::unlink(path.c_str());
        ::rmdir(path.substr(0, path.rfind('/')).c_str());
    }
    // The caller's receiver may still be ending and flush its terminal as it goes, which
    // would swallow a menu drawn now; like the other pages, wait for a key.
    put(out, "\r\n\x1b[0;33mpress any key for the menu\x1b[0m");
}

void demo_host(int in, int out) {
    const bool pictures = have_sz();
    menu(out, pictures);
    for (;;) {
        const int k = key(in);
        // End of input means the modem has hung up. Returning ends the forked process with _exit
        // in start_program.
        if (k < 0) return;
        switch (std::toupper(k)) {
            case '1':
                chart(out);
                if (key(in) < 0) return;
                break;
            case '2':
                show_time(out);
                if (key(in) < 0) return;
                break;
            case '3':
                // A key without a meaning goes back to waiting; continue skips the menu at the end
                // of the loop, so the screen is not redrawn.
                if (!pictures) continue;
                send_picture(in, out);
                if (key(in) < 0) return;
                break;
            case 'Q':
                // After this text the process ends; main passes on the remaining output before it
                // reports NO CARRIER.
                put(out,
                    "\x1b[0m\x1b[2J\x1b[H\x1b[1;33mThank you for calling. Goodbye!\x1b[0m\r\n");
                return;
            default:
                continue;
        }
        menu(out, pictures);
    }
}

}  // namespace
