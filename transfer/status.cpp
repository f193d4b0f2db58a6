// The "Filetransfer" status dialog and its routing of status texts: the list rows, the file,
// time, speed and progress fields, the percentage in the minimised title, the end wait for
// OK, and the time estimates.
#include "transfer/status.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/ui.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "screen/output.h"
#include "transfer/line.h"
#include "transfer/session.h"

namespace {

TransferSession& s = transfer_session;

constexpr int kRows = 10;
constexpr int kTextSize = 100;
constexpr int kEndWaitMs = 10000;

// ---- Time ---------------------------------------------------------------------------------

// Fiftieths of a second from a to b. Days count by the day of the month; a change of month
// (a negative day difference) counts as one day.
long fiftieths_between(const TimeStamp& a, const TimeStamp& b) {
    long days = b.day - a.day;
    if (days < 0) days = 1;
    return days * 4320000L + (b.minute - a.minute) * 3000L + (b.fiftieths - a.fiftieths);
}

// ---- The status dialog --------------------------------------------------------------------

bool dialog_service() {
    const UiService& u = ui();
    return u.dialog_open && u.dialog_set && u.dialog_take_command && u.dialog_close;
}

// What waits to be shown of the fields that change with every block.
struct PendingFields {
    bool time = false;  // the time field is formatted when it is shown
    char blockspeed[40] = {};
    int row = -1;  // the overwritten progress row (its text is in s.rows), -1 for none
    int64_t shown_ms = 0;
};

PendingFields g_pending;

// What the dialog's fields show (the bar, the four fields, the rows: ids kFtProgress to
// kFtRowLast), so that a text a field shows already is not put again: the time field is
// formatted at every show of the pending fields but changes once a second, the block speed
// often repeats, and every put is a repaint in the window.
constexpr int kFirstField = kFtProgress;
constexpr int kFieldCount = kFtRowLast - kFtProgress + 1;
constexpr int kShownSize = 160;
struct ShownFields {
    bool known[kFieldCount];
    char text[kFieldCount][kShownSize];
};
ShownFields g_shown;

void set_field(int id, const char* text) {
    if (!s.dialog) return;
    const int at = id - kFirstField;
    if (at >= 0 && at < kFieldCount) {
        if (g_shown.known[at] && std::strncmp(g_shown.text[at], text, kShownSize - 1) == 0) return;
        g_shown.known[at] = true;
        std::snprintf(g_shown.text[at], kShownSize, "%s", text);
    }
    ui().dialog_set(s.dialog, id, text);
}

void show_time();
void show_percent_in_title();
void show_percent_in_bar();

// The pending fields into the dialog. The percentage needs no flag of its own: the bar and the
// title each keep the one they show.
void show_pending() {
    PendingFields& p = g_pending;
    p.shown_ms = clock_monotonic_ms();
    if (p.time) show_time();
    p.time = false;
    if (p.blockspeed[0]) set_field(kFtBlockspeed, p.blockspeed);
    p.blockspeed[0] = '\0';
    if (p.row >= 0) set_field(kFtRowFirst + p.row, s.rows[p.row]);
    p.row = -1;
    show_percent_in_title();
    show_percent_in_bar();
}

void set_row(int row, const char* text) {
    // A pending overwrite goes first, so that the list shows every text it had, in order.
    if (g_pending.row >= 0) show_pending();
    std::snprintf(s.rows[row], kTextSize, "%s", text);
    set_field(kFtRowFirst + row, s.rows[row]);
}

// The progress row each block overwrites: shown with the other pending fields.
void overwrite_row(int row, const char* text) {
    if (g_pending.row >= 0 && g_pending.row != row) show_pending();
    std::snprintf(s.rows[row], kTextSize, "%s", text);
    g_pending.row = row;
}

// A text into the list: the next row, or at the bottom after scrolling the others up.
void show(const char* text) {
    if (s.list_row < kRows - 1) {
        s.list_row++;
        set_row(s.list_row, text);
        return;
    }
    for (int row = 0; row < kRows - 1; row++) set_row(row, s.rows[row + 1]);
    set_row(kRows - 1, text);
}

// A dialog command; OK, the timer and a close while aborting end the wait of transfer_end.
void take_command(int command) {
    switch (command) {
        case kDidOk:
        case kDidTimer:
            s.end_requested = 1;
            break;
        case kDidCancel:
            if (s.state == 1) s.state = 2;
            break;
        case kDidClose:
            if (s.state == 1)
                s.state = 2;
            else if (s.state == 3)
                s.end_requested = 1;
            break;
        default:
            break;  // Help and the like are the window system's own
    }
}

// Pumps and takes the waiting commands, up to one that ends the wait; the pending fields are
// shown first when their interval has passed.
void pump_dialog() {
    const UiService& u = ui();
    if (s.dialog && clock_monotonic_ms() - g_pending.shown_ms >= kStatusShowIntervalMs)
        show_pending();
    if (u.pump) u.pump();
    while (s.dialog && !s.end_requested) {
        const int c = u.dialog_take_command(s.dialog);
        if (c == 0) break;
        take_command(c);
    }
}

// ---- Status routing -----------------------------------------------------------------------

// The numbers the letters 3, r and t carry beside their text.
struct StatusArgs {
    long a0 = 0;
    long a1 = 0;
};

void letter_filename(const char* text, const StatusArgs&) {
    // A file that ended without its summary (a failed one) shows its last figures first.
    show_pending();
    set_field(kFtFilename, text);
    std::snprintf(s.file_name, sizeof s.file_name, "%s", text);
    s.togo_text[0] = '\0';
    s.percent = -1;
    s.shown_percent = -1;
    s.bar_percent = -1;
    set_field(kFtProgress, "0");
}

void letter_filesize(const char* text, const StatusArgs&) {
    set_field(kFtFilesize, text);
}

void letter_blockspeed(const char*, const StatusArgs& a) {
    const long time = a.a1 > 0 ? a.a1 : 1;
    std::snprintf(g_pending.blockspeed, sizeof g_pending.blockspeed, "%ld chr/sec",
                  a.a0 * 25 / time);
}

void letter_row(const char* text, const StatusArgs&) {
    s.line_mode = 'e';
    show(text);
}

void letter_progress(const char* text, const StatusArgs&) {
    const bool fresh = s.line_mode == 'e';
    s.line_mode = 'E';
    if (fresh)
        show(text);
    else
        overwrite_row(s.list_row, text);
}

void letter_error(const char* text, const StatusArgs&) {
    s.retry_count++;
    s.line_mode = 'e';
    show(text);
}

void letter_togo(const char* text, const StatusArgs& a) {
    std::snprintf(s.togo_text, sizeof s.togo_text, "%s", text);
    s.percent = static_cast<int>(a.a1);
}

void letter_summary(const char*, const StatusArgs& a) {
    const long chars = a.a0;
    const long secs = elapsed_seconds();
    const long d = secs ? secs : 1;
    char stats[kTextSize];
    if (s.resumed)
        std::snprintf(stats, sizeof stats, " (resume)");
    else
        std::snprintf(stats, sizeof stats, " (%ld chrs, %ld:%02ld min = %ld chrs/sec eff)", chars,
                      secs / 60, secs % 60, chars / d);
    const char* base = s.file_name;
    for (const char* p = s.file_name; *p; p++)
        if (*p == '\\' || *p == ':' || *p == '/') base = p + 1;
    std::string line = base;
    if (line.size() < 18) line.append(18 - line.size(), ' ');
    line += stats;
    if (s.retry_count > 2) line += " " + std::string(s.retry_count < 10 ? s.retry_count : 10, 'E');
    line += "\n\r";
    term_puts(line.c_str(), static_cast<int>(line.size()));
    s.line_mode = 'e';
    show(s.resumed ? " " : stats);
    // The file is complete: the estimates stop short of the end (the last report comes a
    // block or more before it, or none comes at all without a size), so the bar and the
    // minimised title would stay below 100 %. Its last figures are shown now, whatever the
    // interval: the next file starts them again.
    s.percent = 100;
    g_pending.time = true;
    show_pending();
}

void letter_new_file(const char* text, const StatusArgs&) {
    s.start_time = get_time_stamp();
    s.retry_count = 0;
    s.line_mode = 'e';
    show(text);
}

void letter_other(const char* text, const StatusArgs&) {
    s.line_mode = 'e';
    show(text);
}

struct Route {
    char letter;
    void (*act)(const char* text, const StatusArgs& args);
};

const Route kRoutes[] = {
    {'1', letter_filename}, {'2', letter_filesize}, {'3', letter_blockspeed},
    {'e', letter_row},      {'E', letter_progress}, {'R', letter_error},
    {'r', letter_togo},     {'t', letter_summary},  {'Z', letter_new_file},
};

// Time since start_time and the text to go, into the "Time:" field.
void show_time() {
    long f = fiftieths_between(s.start_time, get_time_stamp());
    if (f < 0) f = 0;
    const long secs = f / 50;
    char field[160];
    std::snprintf(field, sizeof field, "%02ld:%02ld:%02ld %.99s", secs / 3600, secs / 60 % 60,
                  secs % 60, s.togo_text);
    set_field(kFtTime, field);
}

void show_percent_in_title() {
    const UiService& u = ui();
    if (s.percent < 0 || s.percent == s.shown_percent) return;
    if (!u.frame_minimised || !u.frame_minimised() || !u.set_frame_title) return;
    char title[80];
    std::snprintf(title, sizeof title, "%.39s %d%%", s.title, s.percent == 99 ? 100 : s.percent);
    u.set_frame_title(title);
    s.shown_percent = s.percent;
}

// The bar follows the percentage the estimates give, like the title does.
void show_percent_in_bar() {
    if (s.percent < 0 || s.percent == s.bar_percent) return;
    char value[12];
    std::snprintf(value, sizeof value, "%d", s.percent == 99 ? 100 : s.percent);
    set_field(kFtProgress, value);
    s.bar_percent = s.percent;
}

void route(char letter, const char* text, const StatusArgs& args) {
    void (*act)(const char*, const StatusArgs&) = letter_other;
    for (const Route& r : kRoutes)
        if (r.letter == letter) act = r.act;
    act(text, args);
    g_pending.time = true;
}

// The step before every text: the pump while an abort unwinds; whether there is a dialog.
bool status_wanted() {
    if (s.state == 3) transfer_pump();
    return s.dialog != 0;
}

// A text of the letter from a format. Its room is what is left of a whole text (ESC and the
// letter in front) in the text size.
__attribute__((format(printf, 3, 0))) void route_format(char letter, const StatusArgs& args,
                                                        const char* format, va_list ap) {
    if (!status_wanted()) return;
    char text[kTextSize - 2];
    std::vsnprintf(text, sizeof text, format, ap);
    route(letter, text, args);
}

// A text given whole, cut to the same room.
void route_text(char letter, const char* text, const StatusArgs& args) {
    char cut[kTextSize - 2];
    std::snprintf(cut, sizeof cut, "%s", text);
    route(letter, cut, args);
}

// A text of the letter that has none of its own.
void route_numbers(char letter, const StatusArgs& args) {
    if (status_wanted()) route(letter, "", args);
}

}  // namespace

// ---- The dialog's life --------------------------------------------------------------------

void status_dialog_open() {
    const UiService& u = ui();
    if (s.dialog) {
        u.dialog_close(s.dialog);
        s.dialog = 0;
    }
    if (dialog_service()) {
        UiDialog d;
        d.template_id = kDlgFiletransfer;
        s.dialog = u.dialog_open(d);
    }
    std::memset(s.rows, 0, sizeof s.rows);
    s.end_requested = 0;
    g_pending = PendingFields{};
    g_shown = ShownFields{};  // a fresh dialog shows its template's texts
}

void status_dialog_pump() {
    pump_dialog();
}

void status_dialog_show_now() {
    if (s.dialog) show_pending();
}

void status_dialog_finish() {
    const UiService& u = ui();
    if (s.dialog && shutdown_requested()) {
        // Nobody is to answer: the program ends without the beeps and the wait.
        u.dialog_close(s.dialog);
        s.dialog = 0;
    }
    if (!s.dialog) return;
    if (u.dialog_show) {
        u.dialog_show(s.dialog, kCtlOk, true);
        u.dialog_show(s.dialog, kCtlCancel, false);
    }
    if (u.dialog_focus) u.dialog_focus(s.dialog, kCtlOk);
    if (u.dialog_timer) u.dialog_timer(s.dialog, kEndWaitMs);
    // The last figures are on the screen before the alert calls the user.
    show_pending();
    if (u.pump) u.pump();
    beep_alert(3);
    status_row("Select OK (or wait 10 sec.)");
    // Without a dialog timer the wait keeps its length by the clock.
    const int64_t deadline = clock_monotonic_ms() + kEndWaitMs;
    for (pump_dialog(); !s.end_requested && !shutdown_requested(); pump_dialog()) {
        if (!u.dialog_timer && clock_monotonic_ms() >= deadline) break;
        clock_sleep_ms(20);
    }
    u.dialog_close(s.dialog);
    s.dialog = 0;
}

// ---- Status texts -------------------------------------------------------------------------

void status_file(const char* name) {
    if (status_wanted()) route_text('1', name, {});
}

void status_size(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    route_format('2', {}, format, ap);
    va_end(ap);
}

void status_speed(long bytes, long ticks) {
    route_numbers('3', {bytes, ticks});
}

void status_block_speed(long bytes) {
    status_speed(bytes, speed_elapsed());
    speed_mark();
}

void status_row(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    route_format('e', {}, format, ap);
    va_end(ap);
}

void status_blank_row() {
    route_numbers('e', {});
}

void status_progress(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    route_format('E', {}, format, ap);
    va_end(ap);
}

void status_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    route_format('R', {}, format, ap);
    va_end(ap);
}

void status_togo(int percent, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    route_format('r', {0, percent}, format, ap);
    va_end(ap);
}

void status_summary(long chars) {
    route_numbers('t', {chars, 0});
}

void status_new_file() {
    route_numbers('Z', {});
}

void transfer_status(const char* text) {
    if (!status_wanted() || !text || text[0] != '\033' || !text[1]) return;
    StatusArgs args;
    if (text[1] == 'r') args.a1 = -1;  // no percentage travels with the text
    route_text(text[1], text + 2, args);
}

void report_error(const char* format, ...) {
    if (receive_errors) status_row("Retry %d: ", receive_errors);
    va_list ap;
    va_start(ap, format);
    route_format('R', {}, format, ap);
    va_end(ap);
}

// ---- Time and estimates -------------------------------------------------------------------

int elapsed_seconds() {
    return static_cast<int>(fiftieths_between(s.start_time, get_time_stamp()) / 50);
}

void speed_mark() {
    s.speed_mark = get_time_stamp();
}

int speed_elapsed() {
    const long t = fiftieths_between(s.speed_mark, get_time_stamp()) / 2;
    return t < 1 ? 1 : static_cast<int>(t);
}

namespace {
char g_texts[8][24];
int g_next_text = 0;

char* next_text() {
    g_next_text = (g_next_text + 1) % 8;
    return g_texts[g_next_text];
}
}  // namespace

const char* estimate_minutes(long files, long bytes) {
    // Eleven bits per byte; tenths of a minute. A line speed of 0 would divide by zero.
    const unsigned long speed = s.line_speed > 0 ? static_cast<unsigned long>(s.line_speed) : 1;
    const unsigned long t =
        static_cast<unsigned long>(files) + static_cast<unsigned long>(bytes) * 11 / (speed * 6);
    char* out = next_text();
    std::snprintf(out, sizeof g_texts[0], "%lu:%02lu", t / 10, (t % 10) * 60 / 10);
    return out;
}

const char* remaining_time(int percent, int seconds) {
    const long p = percent == 0 ? 1 : percent;
    const long total = static_cast<long>(seconds) * 100 / p;
    const long left = (100 - p) * total / 100;
    char* out = next_text();
    std::snprintf(out, sizeof g_texts[0], "%ld:%02ld", left / 60, left % 60);
    return out;
}

void transfer_status_reset() {
    g_next_text = 0;
    g_pending = PendingFields{};
    g_shown = ShownFields{};
}
