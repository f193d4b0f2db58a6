// Connect and disconnect handling: the tick's carrier step with the connection timer, the log
// headings and the calling-log line; the phone-unit zone choice of entries and scripts.
#pragma once

// The calling-log line keeps at most this many characters of the dialed number.
constexpr int kCallNameChars = 15;

// Rate for zone c at the local clock's time, stored in settings.unit_zone and returned. c is a
// letter "a"-"d" (either case) or a zone number 0-3; zone z gives 2z by day (Monday to Friday,
// 08:00:00 to 17:59:59) and 2z + 1 otherwise. Other characters give rates beyond 0..7, which
// the timer display reduces modulo 8.
int select_zone(int c);

// The carrier step: with valid_cd on and a state unlike the last one seen, a carrier resets
// and starts the timer (raising the main window with top_on_carrier) and writes the connect
// headings to the log when log_headings is set (with the name as the calling log keeps it); its
// loss stops the timer, appends the call's line, under the name taken when its carrier came (a
// number dialed since names the next call), to call_log_file (created for the user only; info
// line "Can't open calling log" when it cannot be opened or written), writes the disconnect
// headings and empties last_number unless a number was dialed since the carrier came. The first
// state seen after start is only remembered when it is no carrier: nothing had connected.
void carrier_changed(int state);

// The name of the call now up as the calling log keeps it ("" when the call has none, as for a
// call that came in), or nullptr when no call is up (or valid_cd is off: no carrier is seen).
const char* calllog_call_name();

// Program end: the local clock refreshed, then carrier_changed(0), so that a call still up
// is logged.
void calllog_at_exit();

// The calling-log line of a call from its parts: the hang-up date, the timer's start time of
// day (hours * 60 + minutes, seconds), the name (at most 15 characters kept, "???" when
// empty, control characters as "?" so that the line stays one line), elapsed and cost texts.
void calllog_format(char* out, int size, int day, int month, int year, int start_minute,
                    int start_second, const char* name, const char* elapsed, const char* cost);

// Installs carrier_changed as the tick's carrier step and select_zone among the script
// services (start-up, and tests that want them).
void calllog_install();
// Forgets the carrier state seen (tests).
void calllog_reset();
