// Connect and disconnect handling: the carrier state last seen, the connection timer started
// and stopped, the log headings, the calling-log line and its file, and the zone choice.
#include "shell/calllog.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "platform/ui.h"
#include "screen/capture.h"
#include "script/script.h"
#include "serial/dial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/status.h"

namespace {

constexpr int kNoState = -1;
struct CallState {
    int last_state = kNoState;
    // The name of the call now up, taken when its carrier came: a queue script may dial the next
    // number before the tick has seen this call's carrier go.
    char connection[kCallNameChars + 1] = "???";
    // last_number as the carrier came; a number dialed since belongs to the next call and stays.
    char dialed[kNumberSize] = "";
};
CallState g_call{};

// At most kCallNameChars characters of name, control characters as "?" so that neither the
// log nor the calling log gets a line break from it; "???" when it is empty.
void cut_name(const char* name, char (&out)[kCallNameChars + 1]) {
    int n = 0;
    for (; name && name[n] && n < kCallNameChars; n++) {
        const auto c = static_cast<unsigned char>(name[n]);
        out[n] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
    if (!n) std::strcpy(out, "???");
}

void connected() {
    // The name first: the timer's reset shows the status, the title naming the call with it.
    cut_name(last_number, g_call.connection);
    std::memcpy(g_call.dialed, last_number, sizeof g_call.dialed);
    timer_reset();
    if (settings.top_on_carrier && ui().raise_frame) ui().raise_frame();
    // The timer was reset just now: the heading's time is its start.
    capture_heading_connect(g_call.connection);
}

void disconnected() {
    timer_stop();
    char line[128];
    calllog_format(line, sizeof line, local_clock.day, local_clock.month, local_clock.year,
                   phone_timer.start.minute, phone_timer.start.fiftieths / 50, g_call.connection,
                   timer_elapsed_text(), timer_cost_text());
    if (settings.call_log_file[0]) {
        const int h = file_open_private(settings.call_log_file, 4);
        // A full disk takes the file but not the line: that is said as well.
        const long size = static_cast<long>(std::strlen(line));
        const bool written = h && file_write(h, line, size) == size;
        if (h) file_close(h);
        if (!written) info_line_failure("Can't open calling log");
    }
    capture_heading_disconnect();
    if (std::strcmp(last_number, g_call.dialed) == 0) last_number[0] = '\0';
}

}  // namespace

int select_zone(int c) {
    int zone = c;
    if (c >= 'a')
        zone = c - 'a';
    else if (c >= 'A')
        zone = c - 'A';
    const bool weekday = local_clock.weekday >= 1 && local_clock.weekday <= 5;
    const bool day = weekday && local_clock.hour >= 8 && local_clock.hour <= 17;
    settings.unit_zone = zone * 2 + (day ? 0 : 1);
    return settings.unit_zone;
}

void calllog_format(char* out, int size, int day, int month, int year, int start_minute,
                    int start_second, const char* name, const char* elapsed, const char* cost) {
    char kept[kCallNameChars + 1];
    cut_name(name, kept);
    std::snprintf(out, static_cast<size_t>(size),
                  "%02d.%02d.%02d %02d:%02d:%02d  %-18.18s %10s %10s\n", day, month, year,
                  start_minute / 60, start_minute % 60, start_second, kept, elapsed ? elapsed : "",
                  cost ? cost : "");
}

void carrier_changed(int state) {
    // The tick refreshed carrier_present before it called this step.
    if (!settings.valid_cd || state == g_call.last_state) return;
    const int before = g_call.last_state;
    g_call.last_state = state;
    if (state)
        connected();
    else if (before != kNoState)
        disconnected();
}

const char* calllog_call_name() {
    if (!settings.valid_cd || g_call.last_state != 1) return nullptr;
    return std::strcmp(g_call.connection, "???") == 0 ? "" : g_call.connection;
}

void calllog_at_exit() {
    local_clock_refresh();
    carrier_changed(0);
}

void calllog_install() {
    dispatch_set_call_log_step(carrier_changed);
    ScriptServices s = script_services();
    s.select_zone = select_zone;
    script_set_services(&s);
}

void calllog_reset() {
    g_call = CallState{};
}
