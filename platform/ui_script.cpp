// The scripted UI service: answers come from a queue the test fills, and every dialog, box,
// file dialog, info line and tone is recorded. An unanswered dialog closes as if by Esc.
#include "platform/ui_script.h"

#include <deque>
#include <mutex>

namespace {

struct Answer {
    int command;
    std::vector<std::pair<int, std::string>> fields;
};

struct ScriptState {
    std::deque<Answer> dialogs;
    std::deque<std::string> files;
    std::vector<UiEvent> events;
    bool frame_active = true;
};

ScriptState g_state;
std::mutex g_mutex;  // tones may be recorded from a worker thread

int run_dialog(UiDialog& dialog) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "dialog";
    ev.id = dialog.template_id;
    ev.text = dialog.text(20680);
    ev.dialog = dialog;
    int command = kDidCancel;
    if (!g_state.dialogs.empty()) {
        Answer a = g_state.dialogs.front();
        g_state.dialogs.pop_front();
        for (auto& [id, text] : a.fields) dialog.control(id).text = text;
        command = a.command;
    }
    ev.ms = command;
    g_state.events.push_back(std::move(ev));
    return command;
}

void message_box(const char* title, const char* text, UiIcon) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "box";
    ev.title = title ? title : "";
    ev.text = text ? text : "";
    g_state.events.push_back(std::move(ev));
}

bool select_file(const char* title, const char* initial, std::string& chosen) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "file";
    ev.title = title ? title : "";
    ev.text = initial ? initial : "";
    g_state.events.push_back(std::move(ev));
    if (g_state.files.empty()) return false;
    chosen = g_state.files.front();
    g_state.files.pop_front();
    return !chosen.empty();
}

void show_info_line(const char* text, int ms) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "info";
    ev.text = text ? text : "";
    ev.ms = ms;
    g_state.events.push_back(std::move(ev));
}

bool frame_active() {
    std::lock_guard lock(g_mutex);
    return g_state.frame_active;
}

void tone(int hz, int ms) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "tone";
    ev.id = hz;
    ev.ms = ms;
    g_state.events.push_back(std::move(ev));
}

}  // namespace

const UiService ui_script_service = {run_dialog, message_box, select_file, show_info_line,
                                     frame_active, tone};

void ui_script_reset() {
    std::lock_guard lock(g_mutex);
    g_state = ScriptState{};
}

void ui_script_answer(int command, std::vector<std::pair<int, std::string>> fields) {
    std::lock_guard lock(g_mutex);
    g_state.dialogs.push_back(Answer{command, std::move(fields)});
}

void ui_script_answer_file(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_state.files.push_back(path);
}

void ui_script_set_frame_active(bool active) {
    std::lock_guard lock(g_mutex);
    g_state.frame_active = active;
}

const std::vector<UiEvent>& ui_script_events() { return g_state.events; }

std::vector<std::string> ui_script_texts(const std::string& kind) {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    for (const auto& ev : g_state.events)
        if (ev.kind == kind) out.push_back(kind == "tone" ? std::to_string(ev.id) : ev.text);
    return out;
}
