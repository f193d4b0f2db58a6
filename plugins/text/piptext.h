// The ASCII-upload plug-in's dialogs and options: the ids of its two dialogs and their
// controls, the options block it keeps in the user profile, and the window calls that its
// qt/ part implements (nothing else of the plug-in touches the window system).
#pragma once

#include <cstdint>
#include <string>

constexpr int kDlgPipTextOptions = 100;   // "ASCII Upload Options": OK 1, Cancel 2
constexpr int kChkPipTextEcho = 201;      // "Show Echo"
constexpr int kEntPipTextDelay = 202;     // "Delay" ... "ms", three digits
constexpr int kDlgPipTextProgress = 101;  // "Ascii Transfer"
constexpr int kTxtPipTextFile = 210;      // after "Filename:"
constexpr int kTxtPipTextSent = 211;      // after "Sent:"

// The options block: 12 bytes in the profile, the three integers as they lie in memory.
struct PipTextOptions {
    int32_t delay_ms;   // pause after each sent character
    int32_t show_echo;  // show what comes back while sending
    int32_t unused;
};
static_assert(sizeof(PipTextOptions) == 12);

// Runs the options dialog over owner (a QWidget*): true when it ended with OK, the block then
// holding the entered delay and the echo state.
bool piptext_options_dialog(void* owner, PipTextOptions* options);
// The file-open dialog "File to send" starting at initial: true and the full name on OK.
bool piptext_choose_file(void* owner, const char* initial, std::string& chosen);
// The progress window over owner showing the file's name, with a Cancel button; nullptr when
// it cannot be made.
void* piptext_progress_open(void* owner, const char* file);
// False once the user has closed the window or pressed Cancel.
bool piptext_progress_alive(void* progress);
void piptext_progress_sent(void* progress, long sent);
void piptext_progress_close(void* progress);
