// The status line's texts, the phone-unit timer, the local clock, and the toolbar and border
// geometry; the window system owns the widgets and draws what these routines compute.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "resources/dialog1.h"
#include "serial/serial.h"

// ---- Local clock -------------------------------------------------------------------------

struct LocalClock {
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t weekday;  // 0 = Sunday
    int32_t day;      // of the month
    int32_t month;    // 1-12
    int32_t year;     // four digits
};

extern LocalClock local_clock;
// Takes the local time from the platform clock (clock_local, which tests may pin).
void local_clock_refresh();

// ---- Phone-unit timer ---------------------------------------------------------------------

struct PhoneTimer {
    TimeStamp start;   // start of the measured interval
    TimeStamp now;     // last update; kept while stopped so the field keeps its value
    TimeStamp frozen;  // now - start, field by field, taken by Stop Timer
    int32_t running;
    int32_t warned;  // 0, or -1 once the current unit's warning has sounded
};

extern PhoneTimer phone_timer;

// start = now; the running flag is left alone (start-up and dialing).
void timer_mark_start();
// Sets the timer running with its start left alone (dialing); no update of the status line.
void timer_set_running();
// Reset Timer (8036), Stop Timer (8038), Go Timer (8039); each ends with update_status().
void timer_reset();
void timer_stop();
void timer_go();
// Set Timer (8085): makes the timer show text "hh:mm:ss" as elapsed time. A wrong format puts
// "Format hh:mm:ss" on the info line and changes nothing; an empty text is ignored.
void set_timer_text(const char* text);

// Texts of the last update, for the calling log: "%02d:%02d:%02d" and "%3d.%02d".
const char* timer_elapsed_text();
const char* timer_cost_text();

// ---- Status line --------------------------------------------------------------------------

// The fields are the buttons of the status-line dialog: their ids are the commands they give.
constexpr int kFieldLog = kCmdLogToggle;
constexpr int kFieldLine = kCmdJumpSerial;
constexpr int kFieldProtocol = kCmdJumpTransfer;
constexpr int kFieldEmulation = kCmdJumpEmulation;
constexpr int kFieldTimer = kCmdJumpTimerunits;

// The log field's three-state check box; the values follow log_open.
enum StatusCheck { kCheckUnchecked = 0, kCheckIndeterminate = 1, kCheckChecked = 2 };

// The window system's status line. Each call returns true when the widget took the value; a
// refused value is sent again by the next update.
struct StatusSink {
    bool (*set_text)(int field_id, const char* text);
    bool (*set_check)(int state);
    // The frame's title (frame_title_text), sent like a field: once per change. nullptr: the
    // window system shows no title of ours.
    bool (*set_title)(const char* text) = nullptr;
};

// Installs the status line (nullptr: there is none). A new one starts with nothing set.
void status_install_sink(const StatusSink* sink);

// Recomputes the five field texts and the check state and sends only what changed; also
// advances the timer and sounds the unit warning. Does nothing without a status line.
void update_status();

// ---- Frame title ----------------------------------------------------------------------------

// What the frame's title tells of the session, so that two sessions can be told apart.
struct TitleState {
    const char* device = "";  // the device name; "" when none is named
    uint32_t baud = 0;
    LineFraming framing{};  // what the line runs with (a download's own framing included)
    int stop_bits = 1;
    bool lost = false;           // the device took the line away
    const char* call = nullptr;  // the call now up: its name ("" unknown); nullptr: no call up
    const char* host_title = nullptr;  // a title the remote host set; nullptr or "": none
};

// "qnt — DEVICE 115200-8N1", "qnt — DEVICE — connected to NAME" ("— connected" for a call
// without a name), "qnt — DEVICE — line lost"; a host's title comes first after "qnt — ".
// Control characters of the host's title are dropped. UTF-8, cut to cap bytes.
void frame_title_text(const TitleState& state, char* out, size_t cap);
// The state of the line now: device_name, the settings, serial_framing, the calling log's
// call and, in the XTERM mode, the window title the host set.
TitleState frame_title_state();

// Field rectangle as the window laid it out, in pixels from the status line's left edge.
struct StatusFieldRect {
    int id;
    int x;
    int width;
};

// On a size change: a field stays visible while its right edge lies left of the new width; of
// the log field only the check box, its first 12 pixels, has to fit.
bool status_field_visible(const StatusFieldRect& field, int width);

// ---- Toolbar ------------------------------------------------------------------------------

constexpr int kToolbarHeight = 30;
constexpr int kToolbarSlots = 23;
constexpr int kToolbarButtons = 17;
constexpr int kToolbarButtonSize = 24;
constexpr int kToolbarGap = 0;     // a slot without a button
constexpr int kToolbarBorder = 1;  // the bar's own border line at its right edge

// Command ids of the slots, left to right; each button's bitmap has its command's id.
extern const int toolbar_slots[kToolbarSlots];

struct ToolbarButton {
    int id;
    int x;
    int y;
    bool visible;
};

// Places the buttons for a toolbar of the given width into out (kToolbarButtons entries). A
// button is visible only when it ends at least one pixel left of the bar's right border line.
void toolbar_layout(int width, ToolbarButton out[kToolbarButtons]);

// ---- 3-D border ---------------------------------------------------------------------------

enum BorderColour { kBorderWhite, kBorderDarkGrey };

struct BorderLine {
    BorderColour colour;
    int x1, y1, x2, y2;
};

// The four lines of a border around the rectangle (0, 0, right, top), y growing upwards:
// mode -1 sunken, any other mode raised.
void border_lines(int right, int top, int mode, BorderLine out[4]);

// Clears the timer, the clock, the remembered field state, the sink and the clock hook.
void status_reset();
