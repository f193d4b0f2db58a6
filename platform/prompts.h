// Messages, prompts, the file dialog, beeps and pauses: every report to the user goes through
// these routines, and they use only the user-interface service.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Next of 16 rotating 128-byte buffers holding string resource id (cut to 127 characters).
const char* load_string(int id);

// Duration code: code / 16 whole seconds plus code % 16 tenths; 0 means 2.5 s.
int info_line_ms(int code);
// Shown only while a window of this program is the active one (the frame, or a dialog or prompt
// of its own); while another application is active the text is dropped. A new text replaces
// the one shown.
void info_line(const char* text, int code = 0);
// A failure notice that no box or status field repeats (a log that stopped, a calling log or
// plug-in that could not be had): shown as info_line does, but while another application is
// active it is kept, once per text and the newest few, and shown when this program is active
// again, all kept texts together, one per line, for the longest of their durations.
void info_line_failure(const char* text, int code = 0);
// The service calls this when this program has become the active application.
void info_line_activated();
void error_box(const char* text);
// The error box with one more button, labelled label: true when the user pressed it.
bool error_box_offer(const char* text, const char* label);
void info_box(const char* text);
// Request dialog with up to three buttons (nullptr hides one); the pressed label, or nullptr.
const char* ask_buttons(const char* text, const char* label1, const char* label2,
                        const char* label3);
bool ask_yes_no(const char* text);
// Entry dialog starting with buffer's text; OK copies at most 159 characters back and returns
// buffer, Cancel empties buffer and returns nullptr. capacity must be at least 160.
char* ask_text(const char* prompt, char* buffer, bool hidden);
// Standard file dialog; the path stays valid until the next call, nullptr on cancel.
const char* select_file(const char* title, const char* start);
// Directory dialog starting at start (relative to the current directory); the chosen
// directory's full path stays valid until the next file or directory dialog, nullptr on cancel.
const char* select_directory(const char* title, const char* start);
// The file dialog that takes several existing files at once, starting as select_file does: the
// chosen paths in the user's order, none on cancel.
std::vector<std::string> select_files(const char* title, const char* start);

void beep(int hz, int ms);
void beep_error();
void beep_alert(int n);
void beep_busy(int n);
// Sleeps n fiftieths of a second.
void sleep_ticks(int n);

// Resets the string ring and prompt state between tests.
void prompts_reset();
