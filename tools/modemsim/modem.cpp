// The modem simulator's modem: the AT command interpreter and its registers, the phone
// directory and dialing, the "+++" escape, and the answering programs that take the calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/modemsim/modemsim.h"

namespace modemsim {

// Plays the modem between the terminal's bytes and a program that answers the call. terminal_bytes
// sends each byte by mode: to the command line scanner, to the dial in progress or to the
// program's queue. A finished command line goes through execute; a dial only sets a deadline, and
// timers later starts the program and reports the result. reap notices when programs end, and
// hang_up is the common way out of a call. They share g_modem without locks, so reap and timers
// have to be called regularly from the same loop.
Modem g_modem;

namespace {

// The values index kResults, so both must keep the same order. kNone has no entry there, and
// send_result leaves before it would look one up.
enum Result { kOk, kConnect, kRing, kNoCarrier, kError, kNoDialtone, kBusy, kNoAnswer, kNone };

const struct {
    const char* text;
    // The number sent in numeric mode is not the position: NO DIALTONE is entry 5 but is sent as
    // 6.
    int number;
} kResults[] = {
    {"OK", 0},    {"CONNECT", 1},     {"RING", 2}, {"NO CARRIER", 3},
    {"ERROR", 4}, {"NO DIALTONE", 6}, {"BUSY", 7}, {"NO ANSWER", 8},
};

void modem_defaults() {
    // Resets registers and settings but not the mode or the program, so it can run during a call,
    // as AT&F does.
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

void send_result(Result r) {
    const Modem& m = g_modem;
    // Quiet mode suppresses the trace line as well as the answer.
    if (r == kNone || m.quiet) return;
    const std::string eol(1, static_cast<char>(m.s[3]));
    const std::string lf(1, static_cast<char>(m.s[4]));
    std::string text;
    if (m.verbose) {
        text = kResults[r].text;
        // With the default settings and a suffix of /ARQ this sends CR LF "CONNECT 9600/ARQ" CR
        // LF. X0 leaves the bare word, and numeric mode sends 1 and CR without a speed.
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
    // No line end follows the text, because a verbose result begins with its own.
    line_send(std::string(1, static_cast<char>(g_modem.s[3])) +
              std::string(1, static_cast<char>(g_modem.s[4])) + text);
}

}  // namespace

bool connected() {
    // Online command mode counts as connected: after the escape the call goes on while the modem
    // takes commands.
    return g_modem.mode == kOnline || g_modem.mode == kOnlineCommand;
}

bool dcd() {
    // With &C0 carrier is shown as present even without a call.
    return g_modem.dcd_mode == 0 || connected();
}

void modem_reset() {
    // This forgets a running program rather than ending it, so it belongs before the first call.
    // The descriptors become -1 because 0 would be a valid one to close.
    g_modem = Modem{};
    g_modem.child = -1;
    g_modem.to_child = g_modem.from_child = -1;
    modem_defaults();
}

// Ends the answering program's part in the call; it is killed if it does not end by itself.
void drop_program() {
    Modem& m = g_modem;
    // Closing the pipes gives the program end of file on its input.
    if (m.to_child >= 0) ::close(m.to_child);
    if (m.from_child >= 0) ::close(m.from_child);
    m.to_child = m.from_child = -1;
    m.to_child_q.clear();
    if (m.child > 0) {
        ::kill(-m.child, SIGHUP);
        // The program gets two seconds after SIGHUP before reap kills it. It moves to this list so
        // that its end is no longer taken for the end of a current call.
        m.dying.push_back({m.child, now_ms() + 2000});
    }
    m.child = -1;
}

void hang_up(bool report) {
    // Taken before the mode changes. A second hang_up for the same call finds it false and sends
    // no second NO CARRIER.
    const bool was = connected() || g_modem.mode == kDialing;
    drop_program();
    g_modem.mode = kCommand;
    g_modem.scan = 0;
    // dcd() reads the mode, so the mode must be set before this notification.
    line_modem_state(dcd());
    if (was) trace("hang up");
    if (report && was) send_result(kNoCarrier);
}

namespace {

// ---- The answering programs and the directory ----

bool start_program(const std::string& action) {
    // "down" carries the terminal's bytes to the program's input and "up" brings its output back;
    // index 0 is the reading end.
    int down[2], up[2];
    if (::pipe(down) != 0) return false;
    if (::pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    // Text still in stdio buffers would be copied by fork and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
        return false;
    }
    // The child leads its own session and group, so drop_program can signal the program with its
    // descendants. Signals return to their defaults because an ignored SIGPIPE would survive exec,
    // and the simulator's handler would keep SIGHUP from ending the built-in demo.
    if (pid == 0) {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::dup2(down[0], 0);
        ::dup2(up[1], 1);
        // A spare copy of a writing end would keep the reader from seeing end of file.
        for (int fd : {down[0], down[1], up[0], up[1]})
            if (fd > 1) ::close(fd);
        // The built-in demo runs without exec, so close-on-exec does not rid it of the simulator's
        // line and other descriptors.
        for (int fd = 3; fd < 1024; fd++) ::close(fd);
        ::setenv("MODEMSIM_NUMBER", g_modem.dial_number.c_str(), 1);
        ::setenv("MODEMSIM_SPEED", std::to_string(g_cfg.connect_speed).c_str(), 1);
        if (action == "builtin:demo") {
            demo_host(0, 1);
            ::_exit(0);
        }
        // Skips "exec:"; dial_complete has checked that a command follows it.
        const std::string command = action.substr(5);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    // One slow program must not block the main loop, which also serves the terminal and the
    // timers.
    set_nonblock(down[1]);
    set_nonblock(up[0]);
    ::fcntl(down[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(up[0], F_SETFD, FD_CLOEXEC);
    g_modem.child = pid;
    g_modem.to_child = down[1];
    g_modem.from_child = up[0];
    return true;
}

const DirEntry* lookup(const std::string& number) {
    // When a number is listed twice, the first entry wins.
    for (const auto& e : g_cfg.directory)
        if (e.number == number) return &e;
    return nullptr;
}

// What a dial reaches when its time has come.
void dial_complete() {
    Modem& m = g_modem;
    const std::string& a = m.dial_action;
    trace("dial %s: %s", m.dial_number.c_str(), a.empty() ? "(nobody)" : a.c_str());
    // The refusals below leave the modem ready for commands; a started program changes the mode
    // again.
    m.mode = kCommand;
    if (a == "busy") return send_result(kBusy);
    if (a == "nodialtone") return send_result(kNoDialtone);
    if (a == "noanswer") return send_result(kNoAnswer);
    // rfind with position 0 tests for the prefix. A bare "exec:" falls through to NO CARRIER.
    if ((a.rfind("exec:", 0) == 0 && a.size() > 5) || a == "builtin:demo") {
        if (!start_program(a)) return send_result(kNoCarrier);
        m.mode = kOnline;
        m.plus_count = 0;
        // The guard time counts from the start of the call, so an escape sent at once is not
        // recognised.
        m.last_rx_at = now_ms();
        line_modem_state(dcd());
        return send_result(kConnect);
    }
    send_result(kNoCarrier);
}

void start_dial(const std::string& number) {
    Modem& m = g_modem;
    m.dial_number = number;
    const DirEntry* e = lookup(number);
    // An unknown number still dials: its empty action gives NO CARRIER once the delay is over.
    m.dial_action = e ? e->action : "";
    m.mode = kDialing;
    m.dial_done_at = now_ms() + (m.dial_action == "nodialtone" ? 100 : g_cfg.dial_delay_ms);
    trace("dialing %s", number.c_str());
}

// ---- AT commands ----

struct Parse {
    // This is a reference, so the command text must outlive the parse.
    const std::string& text;
    size_t at;
};

bool more(const Parse& p) {
    return p.at < p.text.size();
}

char peek_upper(const Parse& p) {
    // The end of the text reads as 0, which no command letter matches.
    return more(p) ? static_cast<char>(std::toupper(static_cast<unsigned char>(p.text[p.at]))) : 0;
}

// A decimal argument; missing means 0.
int number(Parse& p) {
    int v = 0;
    // The limit prevents overflow but leaves further digits unread: "1234567" gives 123456, and
    // the 7 is then taken as a command, which is an error.
    while (more(p) && std::isdigit(static_cast<unsigned char>(p.text[p.at])) && v < 100000)
        v = v * 10 + (p.text[p.at++] - '0');
    return v;
}

// Runs one command line (the text after AT); the result to send, kNone when a dial started.
Result execute(const std::string& text) {
    Modem& m = g_modem;
    Parse p{text, 0};
    // Answers are collected and sent once the line is through, so a line that fails shows none of
    // them. Commands before the failing one have taken effect all the same.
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
                // A call that waits in online command mode must be hung up before another number
                // can be dialed.
                if (m.mode == kOnlineCommand) return kError;
                std::string digits;
                bool stay = false;
                // D takes the rest of the line. "T555-1234" dials 5551234: the dial modifiers,
                // punctuation and letters A to D are accepted but left out of the number.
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
                // The result comes later from timers, so the collected answers have to go out now.
                for (const auto& l : info) send_text_line(l);
                // With a semicolon the number is checked but not dialed, and the modem stays in
                // command mode.
                if (stay) return kOk;
                start_dial(digits);
                return kNone;
            }
            case 'E':
            case 'Q':
            case 'V': {
                const int v = number(p);
                // A missing argument counts as 0, so "E" alone turns the echo off.
                if (v > 1) return kError;
                if (c == 'E') m.echo = v;
                if (c == 'Q') m.quiet = v;
                if (c == 'V') m.verbose = v;
                break;
            }
            case 'H':
                if (number(p) != 0) return kError;
                // The hang-up makes no report of its own, since OK will answer the line.
                if (connected()) hang_up(false);
                break;
            case 'I':
                number(p);
                info.push_back("QNT modem simulator");
                break;
            case 'O':
                number(p);
                if (!connected()) return kNoCarrier;
                for (const auto& l : info) send_text_line(l);
                m.mode = kOnline;
                // Pluses counted earlier must not complete an escape in the resumed call.
                m.plus_count = 0;
                m.last_rx_at = now_ms();
                return kConnect;
            case 'X':
                m.x_level = number(p);
                if (m.x_level > 7) return kError;
                break;
            case 'Z':
                number(p);
                // Z ends the call, whereas &F restores the same defaults and leaves it up.
                if (connected()) hang_up(false);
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
                // The digits have to be consumed even though the command does nothing, or they
                // would be read as commands and fail.
                number(p);
                break;
            case 'S': {
                const int reg = number(p);
                // Rejected here, before the number is used as an index below.
                if (reg >= 100) return kError;
                if (more(p) && p.text[p.at] == '=') {
                    p.at++;
                    const int v = number(p);
                    if (v > 255) return kError;
                    m.s[reg] = v;
                } else if (more(p) && p.text[p.at] == '?') {
                    p.at++;
                    char v[8];
                    // Registers are shown with three digits: "S12?" answers 050 by default.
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
                if (what == 'C') m.dcd_mode = v ? 1 : 0;
                // Values above 3 are taken as 2, the default, which hangs up when DTR drops.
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
                if (!std::isalpha(static_cast<unsigned char>(peek_upper(p)))) return kError;
                p.at++;
                number(p);
                break;
            }
            case '+':
            case '#':
                // Extended commands: taken as they come, up to the next ';'.
                while (more(p) && p.text[p.at] != ';') p.at++;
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
    // execute works on a copy, because the scanner's buffer is emptied here for the next line.
    std::string text = m.line;
    m.line.clear();
    m.scan = 0;
    // An overlong line is refused whole instead of being run cut short. It does not replace the
    // line that A/ repeats.
    if (m.line_too_long) {
        m.line_too_long = false;
        send_result(kError);
        return;
    }
    trace("AT%s", text.c_str());
    // Stored before the line runs, so A/ also repeats a line that fails.
    m.last_command = text;
    send_result(execute(text));
    if (!m.first_line_done) {
        m.first_line_done = true;
        // The first line's result has gone out by now. If that line itself dialed, the mode is no
        // longer kCommand and the automatic dial does not take place.
        if (!g_cfg.autoconnect.empty() && !m.autoconnect_done && m.mode == kCommand) {
            m.autoconnect_done = true;
            start_dial(g_cfg.autoconnect);
        }
    }
}

// One byte from the terminal while the modem takes commands.
void command_byte(uint8_t b) {
    Modem& m = g_modem;
    // The echo comes before the byte is acted on, so "ATE0" is still echoed with its line end.
    if (m.echo) line_send(std::string(1, static_cast<char>(b)));
    const char c = static_cast<char>(std::toupper(b));
    // scan is 0 while waiting for A, 1 after A and 2 while the line is collected.
    switch (m.scan) {
        case 0:
            if (c == 'A') m.scan = 1;
            break;
        case 1:
            if (c == 'T') {
                m.scan = 2;
                m.line.clear();
            } else if (c == '/') {
                // A/ runs at once, without waiting for a line end.
                m.line = m.last_command;
                // A further A keeps the scanner in state 1, so "AAT" still starts a command.
                run_command_line();
            } else if (c != 'A') {
                m.scan = 0;
            }
            break;
        case 2:
            // Line end and backspace are compared with their registers before the printable test,
            // so values changed by ATS apply from the next byte on.
            if (b == m.s[3]) {
                run_command_line();
            } else if (b == m.s[5]) {
                // Backspace stops at the empty line; the AT before it cannot be taken back.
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
    // S12 counts fiftieths of a second, so the default 50 gives 1000 ms.
    const int64_t guard = m.s[12] * 20;
    // The first escape character needs a guard time of silence before it, and the next two must
    // each follow within that time. A fourth sets the count back to 0, as does another byte. A
    // value above 127 in S2 turns the escape off.
    if (m.s[2] <= 127 && b == m.s[2] &&
        ((m.plus_count == 0 && t - m.last_rx_at >= guard) ||
         (m.plus_count > 0 && m.plus_count < 3 && t - m.last_rx_at < guard)))
        m.plus_count++;
    else
        m.plus_count = 0;
    m.last_rx_at = t;
    // Escape characters go to the program as well. Beyond this limit bytes are dropped; the main
    // loop stops reading the terminal at a quarter of it.
    if (m.to_child >= 0 && m.to_child_q.size() < kQueueLimit * 4)
        m.to_child_q += static_cast<char>(b);
}

}  // namespace

void terminal_bytes(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // The mode is looked up for each byte, since one buffer may hold a command line that
        // changes it and the data that follows.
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
                g_modem.mode = kCommand;
                send_result(kNoCarrier);
                break;
            case kOnline:
                online_byte(bytes[i]);
                break;
        }
    }
}

void dtr_dropped() {
    Modem& m = g_modem;
    // With &D0 the drop is ignored, as it is when there is no call.
    if (m.dtr_mode == 0 || !connected()) return;
    trace("DTR dropped");
    if (m.dtr_mode == 1) {
        if (m.mode == kOnline) {
            // &D1 keeps the call and its program and just returns to commands.
            m.mode = kOnlineCommand;
            send_result(kOk);
        }
        return;
    }
    hang_up(true);
    // Done after the hang-up, so that NO CARRIER still goes out in the caller's chosen format.
    if (m.dtr_mode == 3) modem_defaults();
}

void reap() {
    Modem& m = g_modem;
    int status = 0;
    pid_t pid;
    // Several children may have ended since the last pass, so this collects until none is left,
    // without blocking.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == m.child) {
            trace("the answering program ended");
            // Its last words first, then the call ends.
            char buffer[4096];
            ssize_t r;
            // This must precede hang_up, which closes the pipe. The pipe is non-blocking, so a
            // descendant that still holds its writing end cannot stall the loop.
            while (m.from_child >= 0 && (r = ::read(m.from_child, buffer, sizeof buffer)) > 0)
                line_send(std::string(buffer, static_cast<size_t>(r)));
            // Cleared first, so that drop_program does not signal a process that has already been
            // collected.
            m.child = -1;
            hang_up(true);
        }
        for (size_t i = 0; i < m.dying.size(); i++)
            if (m.dying[i].pid == pid) m.dying.erase(m.dying.begin() + static_cast<long>(i--));
    }
    const int64_t t = now_ms();
    for (auto& d : m.dying)
        if (d.kill_at && t >= d.kill_at) {
            ::kill(-d.pid, SIGKILL);
            // Zero marks the group as killed; the entry stays until waitpid reports the process.
            d.kill_at = 0;
        }
}

void timers() {
    Modem& m = g_modem;
    const int64_t t = now_ms();
    // The main loop's poll waits up to 50 ms, so deadlines can be met that much late.
    if (m.mode == kDialing && t >= m.dial_done_at) dial_complete();
    // The escape takes effect after a guard time of silence behind the third character; a byte in
    // between has reset the count.
    if (m.mode == kOnline && m.plus_count == 3 && t - m.last_rx_at >= m.s[12] * 20) {
        trace("escape");
        m.plus_count = 0;
        m.mode = kOnlineCommand;
        m.scan = 0;
        send_result(kOk);
    }
}

}  // namespace modemsim
