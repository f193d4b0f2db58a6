// The one user-interface service behind every prompt, box, info line, file dialog and tone.
// Dialogs are data: a template id and numbered controls, filled before and read after the run.
#pragma once

#include <string>
#include <vector>

constexpr int kDidOk = 1;      // command of an OK button and of Enter
constexpr int kDidCancel = 2;  // command of a Cancel button and of Esc
// Commands of a modeless dialog besides its buttons' ids.
constexpr int kDidClose = -1;  // the window was closed, or Esc was pressed in it
constexpr int kDidTimer = -2;  // the dialog's one-shot timer ran out

struct UiControl {
    int id = 0;
    std::string text;
    bool visible = true;
    bool enabled = true;
    int value = 0;  // check state, selection, ...
};

struct UiDialog {
    int template_id = 0;
    std::vector<UiControl> controls;

    UiControl& control(int id);  // adds the control when it is missing
    const UiControl* find(int id) const;
    std::string text(int id) const;
    void set_text(int id, const std::string& text) { control(id).text = text; }
};

enum class UiIcon { Error, Information, Warning, Question };

struct UiService {
    // Runs a modal dialog; returns the command id that closed it (kDidCancel for Esc).
    int (*run_dialog)(UiDialog& dialog);
    void (*message_box)(const char* title, const char* text, UiIcon icon);
    // Runs the file dialog starting at a full path; true and the chosen path on OK.
    bool (*select_file)(const char* title, const char* initial, std::string& chosen);
    void (*show_info_line)(const char* text, int ms);
    bool (*frame_active)();
    // Plays a tone, blocking for its duration.
    void (*tone)(int hz, int ms);

    // ---- Modeless dialogs (the transfer status dialog) and the frame ----------------------
    // Builds the dialog from its template, owned by the frame and centred over it, with the
    // record's controls overriding the template's texts and visibility, and shows it. A
    // handle above 0, or 0 when it cannot be made. Its buttons, Esc, the close button and its
    // timer queue commands that the program takes with dialog_take_command.
    int (*dialog_open)(const UiDialog& dialog) = nullptr;
    void (*dialog_set)(int handle, int id, const char* text) = nullptr;
    void (*dialog_show)(int handle, int id, bool visible) = nullptr;
    void (*dialog_focus)(int handle, int id) = nullptr;
    // The oldest command not yet taken: a button id, kDidClose, kDidTimer; 0 when none.
    int (*dialog_take_command)(int handle) = nullptr;
    // Starts the dialog's one-shot timer; it arrives as the command kDidTimer.
    void (*dialog_timer)(int handle, int ms) = nullptr;
    // Destroys the dialog and gives the focus back to the terminal window.
    void (*dialog_close)(int handle) = nullptr;
    // Dispatches the window events that are waiting, without blocking.
    void (*pump)() = nullptr;
    // Puts text into the frame's title bar; nullptr restores the title it had at start-up.
    void (*set_frame_title)(const char* text) = nullptr;
    bool (*frame_minimised)() = nullptr;
};

// The service in use: the scripted one until a window system installs its own.
const UiService& ui();
void ui_install(const UiService* service);
