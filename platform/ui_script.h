// The scripted user-interface service: tests queue the user's answers and read back everything
// that was shown. It is also the service of a run without a window system.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"

struct UiEvent {
    std::string kind;  // "dialog", "box", "file", "info", "tone"
    int id = 0;        // dialog template, or the tone's frequency
    std::string title;
    std::string text;  // box text, info text, the dialog's static text 20680
    int ms = 0;        // info-line duration, tone length
    UiDialog dialog;   // a dialog as it was shown
};

extern const UiService ui_script_service;

// Clears the queued answers and the record; the frame counts as active again.
void ui_script_reset();
// Next dialog closes with this command after the given controls were set.
void ui_script_answer(int command, std::vector<std::pair<int, std::string>> fields = {});
// Next file dialog returns this path; an empty path cancels it.
void ui_script_answer_file(const std::string& path);
void ui_script_set_frame_active(bool active);
const std::vector<UiEvent>& ui_script_events();
// Texts of every event of one kind, in order.
std::vector<std::string> ui_script_texts(const std::string& kind);
