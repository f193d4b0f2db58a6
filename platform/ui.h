// The one user-interface service behind every prompt, box, info line, file dialog and tone.
// Dialogs are data: a template id and numbered controls, filled before and read after the run.
#pragma once

#include <string>
#include <vector>

constexpr int kDidOk = 1;      // command of an OK button and of Enter
constexpr int kDidCancel = 2;  // command of a Cancel button and of Esc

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
};

// The service in use: the scripted one until a window system installs its own.
const UiService& ui();
void ui_install(const UiService* service);
