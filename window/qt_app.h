// The terminal program's start and end over Qt: the start-up sequence up to the message loop,
// the loop, the end sequence, the window position in the profile and the ending signals.
#pragma once

// Answers --help and --version on stdout: their exit code 0, or -1 when neither was asked.
int app_answer_options(int argc, char** argv);

// Start-up with a QApplication already made: -1 when the message loop is to run, otherwise
// the exit code (0 when the device could not be opened; no window exists then). From here on
// SIGTERM, SIGINT, SIGHUP and the window system's quit request end the program: a running
// transfer aborts as on Cancel, open boxes close as if cancelled, and the start-up actions
// (modem initialisation, start-up script) are skipped when the request came before them.
int app_startup(int argc, char** argv);
// The message loop, unless an end was asked for during start-up. After an ending request it
// does Exit's work without the questions (browse worker stopped, options saved if so set).
void app_exec();
// Saves the window position (unless minimised), runs the end sequence and destroys the
// windows. Safe after a start-up that created none. After an ending request it writes one
// line to stderr saying which ("qnt: ended by SIGHUP").
void app_shutdown();

// The whole program: options, QApplication, start-up, loop and end.
int app_main(int argc, char** argv);

// The profile entry of the window position: application "Quennet " (with the blank), key
// "WindowPos", five 32-bit values.
struct WindowPos {
    int flags;  // kWindowPosMaximized or 0
    int cy, cx, y, x;
};
constexpr int kWindowPosMaximized = 1;
bool window_pos_read(WindowPos* pos);
// Writes the frame's position, unless it is minimised; false when nothing was written.
bool window_pos_save();
