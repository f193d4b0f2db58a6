// The modem simulator's line to the terminal: the pseudo-terminal or the RFC 2217 client's
// socket, the queue towards it, the modem-state notifications and the line-settings report.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/modemsim/modemsim.h"

namespace modemsim {

// Moves the modem's output to whichever terminal is configured, a pseudo-terminal or a network
// client, and describes that line's settings. Senders append to the queue in g_line.out, and
// line_flush writes it out from the main loop. In network mode data is escaped for Telnet on its
// way into the queue, while finished Telnet commands enter it unchanged. open_pty has to succeed
// before the pseudo-terminal can be used.
Line g_line;

bool networked() {
    // Port 0 counts as networked too, as it asks for any free port; a negative value selects the
    // pseudo-terminal.
    return g_cfg.rfc2217_port >= 0;
}

int line_fd() {
    return networked() ? g_line.client : g_line.pty_master;
}

void line_send(const std::string& bytes) {
    // Output made while no terminal is there is dropped, so a later client does not receive old
    // text.
    if (line_fd() < 0 || bytes.empty()) return;
    if (networked())
        telnet_escape(&g_line.tn, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<int>(bytes.size()), &g_line.out);
    else
        g_line.out += bytes;
}

void line_send_raw(const std::string& bytes) {
    // For bytes that are already a Telnet command: escaping them would turn the command into data.
    if (line_fd() >= 0) g_line.out += bytes;
}

void line_flush() {
    const int fd = line_fd();
    while (fd >= 0 && !g_line.out.empty()) {
        const ssize_t w = ::write(fd, g_line.out.data(), g_line.out.size());
        if (w > 0) {
            g_line.out.erase(0, static_cast<size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // When the descriptor takes no more, the rest stays queued; the main loop polls for
        // POLLOUT while the queue is not empty.
        break;
    }
}

void line_modem_state(bool dcd) {
    if (!networked() || g_line.client < 0 || !g_line.announced) return;
    const uint8_t state = static_cast<uint8_t>(kModemCts | kModemDsr | (dcd ? kModemDcd : 0));
    uint8_t v = state;
    // The change bit compares with the last state before masking, so a client's mask cannot upset
    // the next comparison.
    if ((state ^ g_line.modem_sent) & kModemDcd) v |= kModemDeltaDcd;
    g_line.modem_sent = state;
    v &= g_line.modem_mask;
    line_send_raw(telnet_com_port(kCpNotifyModemstate + kCpServerOffset,
                                  std::string(1, static_cast<char>(v))));
}

std::string line_report() {
    // Both tables are indexed by the RFC 2217 values: parity 1 is N and 3 is E, stop size 3 is
    // 1.5. The checks below turn larger values into a question mark.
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
    termios t{};
    // The slave side holds the settings that the terminal program made. Eight bits, no parity, one
    // stop bit and no flow control give "LINE: 8N1 FLOW:NONE".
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

bool open_pty() {
    Line& l = g_line;
    l.pty_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (l.pty_master < 0) return false;
    char name[128];
    if (::grantpt(l.pty_master) != 0 || ::unlockpt(l.pty_master) != 0 ||
        ::ptsname_r(l.pty_master, name, sizeof name) != 0)
        return false;
    l.pty_path = name;
    // Holding the slave open keeps the master from reporting a hang-up whenever no terminal
    // program has the device open, and gives line_report something to query.
    l.pty_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (l.pty_slave < 0) return false;
    // Raw mode stops the kernel from echoing or translating bytes before a terminal program has
    // made its own settings.
    for (int fd : {l.pty_slave, l.pty_master}) {
        termios t{};
        if (::tcgetattr(fd, &t) != 0) continue;
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    if (!g_cfg.pty_link.empty()) {
        // lstat looks at the link itself, so a dangling one is replaced as well. Anything but a
        // symbolic link stays, and symlink then fails.
        struct stat st {};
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

}  // namespace modemsim
