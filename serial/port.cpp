// The port as the program's commands use it: what the user sees of the driver's results (the
// beeps, the boxes and the status report) and the settings a refused request switches off.
#include "serial/port.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/device_telnet.h"
#include "platform/prompts.h"
#include "platform/upcalls.h"
#include "resources/strings.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "serial/serial.h"
#include "settings/settings.h"

namespace {

constexpr int kOpenBeepHz = 200;  // the two beeps of a refused open
constexpr int kOpenBeepMs = 200;
constexpr int kOpenBeepGapTicks = 5;  // 100 ms between them
constexpr int kRequestBeepHz = 1000;  // one beep per failed device request
constexpr int kRequestBeepMs = 200;
constexpr int kReopenGapMs = 1000;       // between two opens of a lost line
constexpr int kRateNoticeCode = 6 * 16;  // a refused or rounded rate stays 6 s on the info line

int64_t g_last_reopen_ms = 0;  // when port_retry_lost last tried

// The last line of a refused open's box: where to look for the devices and the name forms.
constexpr const char* kListHint =
    "qnt --list shows the serial devices there are and the network forms";

// Formats a string resource with one text argument.
std::string format_resource(int id, const char* arg) {
    const char* pattern = load_string(id);
    char text[400];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, pattern, arg);
#pragma GCC diagnostic pop
    return text;
}

// Why a start without its device ends, for whoever started it: the box may be closed unread,
// a shell or a script reads the same lines here.
void tell_start_failure(const std::string& text) {
    std::fprintf(stderr, "qnt: %s\n", text.c_str());
}

// The button of a refused open's box that leads to the device chooser.
constexpr const char* kChooseLabel = "Choose Device...";

// port_open's work; *code is the program's exit code for the outcome.
int open_or_say_why(int* code, bool* choose) {
    if (!device_name[0]) {
        *code = kExitBadName;
        const std::string text = std::string(load_string(kStrNeedDevice)) + "\n" + kListHint;
        tell_start_failure(text);
        error_box(text.c_str());
        return serial_open();
    }
    // A telnet host asks which terminal it talks to.
    device_telnet_set_terminal_type(emu_terminal_types(settings.emulation));
    std::string reason;
    const int rc = serial_open(&reason);
    if (rc == 0) return 0;
    *code = !device_name_well_formed(device_name, nullptr) ? kExitBadName
            : rc == EBUSY || rc == EWOULDBLOCK             ? kExitBusy
                                                           : kExitCantOpen;
    std::string text = format_resource(kStrCantOpenDevice, device_name);
    if (!reason.empty()) text += "\n" + reason;
    text += "\n";
    text += kListHint;
    tell_start_failure(text);
    beep(kOpenBeepHz, kOpenBeepMs);
    sleep_ticks(kOpenBeepGapTicks);
    beep(kOpenBeepHz, kOpenBeepMs);
    if (choose)
        *choose = error_box_offer(text.c_str(), kChooseLabel);
    else
        error_box(text.c_str());
    return rc;
}

}  // namespace

int port_open(int* exit_code, bool* choose) {
    int code = 0;
    if (choose) *choose = false;
    const int rc = open_or_say_why(&code, choose);
    if (exit_code) *exit_code = code;
    return rc;
}

namespace {

// What the user is to hear of the rate of this programming, "" when nothing new: a refusal with
// the driver's reason, or a rate the driver rounded.
std::string port_rate_text(const SerialRate& was, const SerialRate& now) {
    const bool news =
        now.asked != was.asked || now.error != was.error || now.running != was.running;
    if (!news) return "";
    const std::string asked = std::to_string(now.asked);
    if (now.error) {
        std::string text =
            std::string(device_name) + " refused " + asked + " bit/s: " + std::strerror(now.error);
        if (now.running && now.running != now.asked)
            text += "; the line runs at " + std::to_string(now.running) + " bit/s";
        return text;
    }
    if (now.running && now.running != now.asked)
        return std::string(device_name) + " runs at " + std::to_string(now.running) +
               " bit/s, not the " + asked + " asked: that is the rate its driver set";
    return "";
}

}  // namespace

int port_apply() {
    const SerialRate was = serial_rate();
    SerialApplyReport report;
    const int carrier = serial_apply(&report);
    if (report.no_cts) {
        info_box(load_string(kStrNoCts));
        settings_set_rts_cts(0);
    }
    for (int i = 0; i < report.failed_requests; i++) beep(kRequestBeepHz, kRequestBeepMs);
    // A refused rate is said with the driver's reason; the settings then hold the rate the
    // line still runs at, so that the status line tells the truth. A rounded rate stays as
    // the user asked it, and the difference is said once.
    const std::string text = port_rate_text(was, report.rate);
    if (!text.empty()) {
        std::fprintf(stderr, "qnt: %s\n", text.c_str());
        info_line_failure(text.c_str(), kRateNoticeCode);
    }
    const SerialRate& r = report.rate;
    if (r.error && r.running && r.running != r.asked) settings_set_baud(r.running);
    return carrier;
}

int port_reopen() {
    const int rc = serial_open();
    if (rc == 0) port_apply();
    return rc;
}

bool port_reopens_by_itself() {
    return device_backend_for(device_name) == device_termios_ops() && serial_name_may_return();
}

void port_retry_lost() {
    if (!serial_line_lost() || !port_reopens_by_itself()) return;
    const int64_t now = clock_monotonic_ms();
    if (now - g_last_reopen_ms < kReopenGapMs) return;
    g_last_reopen_ms = now;
    port_reopen();
}

std::string port_lost_text() {
    return std::string("Line lost: ") + device_name + " (" + std::strerror(serial_line_lost()) +
           ")";
}

std::string port_back_text() {
    return std::string("Line back: ") + device_name;
}

void port_set_params(const char* text) {
    std::string refused;
    if (!settings_parse_line_params(text, &refused)) return;
    if (!refused.empty()) {
        const std::string why = "Speed not changed: " + refused;
        info_line_failure(why.c_str(), kRateNoticeCode);
    }
    port_apply();
    shell_update_status();
    settings_dirty = 1;
}

void port_report() {
    SerialStatus st;
    if (!serial_status(&st)) return;
    char line[80];
    term_puts("\r\nSERIAL REPORT (DosDevIoctl ASYNC Functions 64h,65h,66h,67h,72h)\r\n", -1);
    std::snprintf(line, sizeof line, " COMSTATUS:   %02X\r\n", st.com_status);
    term_puts(line, -1);
    std::snprintf(line, sizeof line, " XMITSTATUS:  %02X\r\n", st.xmit_status);
    term_puts(line, -1);
    std::snprintf(line, sizeof line, " MODEMOUTPUT: %02X\r\n", st.modem_output);
    term_puts(line, -1);
    std::snprintf(line, sizeof line, " MODEMINPUT:  %02X\r\n", st.modem_input);
    term_puts(line, -1);
    std::snprintf(line, sizeof line, " COMEVENTS:   %04X\r\n", st.com_events);
    term_puts(line, -1);
    // The rate asked for and the one the driver reports; the latter only when it can tell.
    const SerialRate rate = serial_rate();
    std::string text = " BITRATE:     " + std::to_string(rate.asked);
    if (rate.error) text += std::string(" refused: ") + std::strerror(rate.error);
    if (rate.running && (rate.error || rate.running != rate.asked))
        text += ", running " + std::to_string(rate.running);
    text += "\r\n";
    term_puts(text.c_str(), -1);
}
