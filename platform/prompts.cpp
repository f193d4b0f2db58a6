// Messages, prompts, the file dialog, beeps and pauses over the user-interface service.
// Dialog ids and control numbers are those of the resource templates.
#include "platform/prompts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ui.h"
#include "resources/strings.h"

namespace {

// Each slot of the ring holds 127 characters and the closing NUL. A string from load_string lasts
// until 16 more calls have come round to its slot, so longer use needs a copy.
constexpr int kRingSize = 16;
constexpr int kRingText = 128;

constexpr int kRequestButtons = 20036;
constexpr int kRequestHidden = 20039;
constexpr int kRequestPlain = 20040;
constexpr int kRequestText = 20680;
constexpr int kRequestEntry = 20331;
// The first of three consecutive control ids, 20190 to 20192; ask_buttons turns an id into a label
// index by subtracting this one.
constexpr int kButton1 = 20190;

// Failure notices that came while another application was active, oldest first.
struct KeptNotice {
    std::string text;
    int code;
};
constexpr size_t kKeptMax = 4;
// The strings handed out by load_string, the last file dialog's path, the kept notices.
struct PromptState {
    // load_string and keep_chosen return pointers into these arrays, so the arrays must stay at a
    // fixed address.
    char ring[kRingSize][kRingText] = {};
    int ring_next = 0;
    char file_path[260] = {};
    std::vector<KeptNotice> kept;
};
PromptState g_pr{};

}  // namespace

const char* load_string(int id) {
    char* buf = g_pr.ring[g_pr.ring_next];
    g_pr.ring_next = (g_pr.ring_next + 1) % kRingSize;
    const char* text = string_table_lookup(id);
    // An id without a table entry gives "", so callers never get nullptr.
    std::snprintf(buf, kRingText, "%s", text ? text : "");
    return buf;
}

int info_line_ms(int code) {
    // 0x25 is 37: 37 / 16 gives 2 seconds and 37 % 16 gives 5 tenths, 2500 ms in all.
    if (code == 0) code = 0x25;
    return (code / 16) * 1000 + (code % 16) * 100;
}

void info_line(const char* text, int code) {
    if (!ui().app_active()) return;
    ui().show_info_line(text, info_line_ms(code));
}

void info_line_failure(const char* text, int code) {
    if (ui().app_active()) {
        ui().show_info_line(text, info_line_ms(code));
        return;
    }
    // A repeated text loses its old entry first and is added again as the newest, with its new
    // code. Because this comes before the size check, a repeat never pushes out another notice; a
    // fifth different text drops the oldest.
    const std::string t = text ? text : "";
    for (size_t i = 0; i < g_pr.kept.size(); i++)
        if (g_pr.kept[i].text == t) g_pr.kept.erase(g_pr.kept.begin() + static_cast<long>(i));
    if (g_pr.kept.size() == kKeptMax) g_pr.kept.erase(g_pr.kept.begin());
    g_pr.kept.push_back(KeptNotice{t, code});
}

void info_line_activated() {
    // When the program is not active after all, the notices stay kept for the next call.
    if (g_pr.kept.empty() || !ui().app_active()) return;
    std::string text;
    int ms = 0;
    for (const KeptNotice& k : g_pr.kept) {
        if (!text.empty()) text += '\n';
        text += k.text;
        ms = std::max(ms, info_line_ms(k.code));
    }
    g_pr.kept.clear();
    ui().show_info_line(text.c_str(), ms);
}

void error_box(const char* text) {
    ui().message_box(load_string(kStrError), text, UiIcon::Error);
}

bool error_box_offer(const char* text, const char* label) {
    const UiService& u = ui();
    if (!u.message_box_offer) {
        error_box(text);
        return false;
    }
    return u.message_box_offer(load_string(kStrError), text, UiIcon::Error, label);
}

void info_box(const char* text) {
    ui().message_box(load_string(kStrInformation), text, UiIcon::Information);
}

const char* ask_buttons(const char* text, const char* label1, const char* label2,
                        const char* label3) {
    UiDialog d;
    d.template_id = kRequestButtons;
    d.set_text(kRequestText, text ? text : "");
    const char* labels[3] = {label1, label2, label3};
    for (int i = 0; i < 3; i++) {
        UiControl& b = d.control(kButton1 + i);
        b.text = labels[i] ? labels[i] : "";
        b.visible = labels[i] != nullptr;
    }
    const int command = ui().run_dialog(d);
    // The caller's own pointer comes back, not a copy, and ask_yes_no relies on that. Command
    // 20191 gives labels[1]; a command outside the three ids gives nullptr.
    if (command >= kButton1 && command < kButton1 + 3) return labels[command - kButton1];
    return nullptr;
}

bool ask_yes_no(const char* text) {
    const char* yes = load_string(kStrYes);
    // Compares addresses, not text: the two load_string calls fill different slots, so only the
    // Yes button returns the pointer held in yes.
    return ask_buttons(text, yes, load_string(kStrNo), nullptr) == yes;
}

char* ask_text(const char* prompt, char* buffer, bool hidden) {
    UiDialog d;
    d.template_id = hidden ? kRequestHidden : kRequestPlain;
    d.set_text(kRequestText, prompt ? prompt : "");
    d.set_text(kRequestEntry, buffer);
    const int command = ui().run_dialog(d);
    // The entry is copied back before the command is looked at, so an end by neither OK nor Cancel
    // returns nullptr but leaves the typed text in buffer.
    std::snprintf(buffer, 160, "%s", d.text(kRequestEntry).c_str());
    if (command == kDidOk) return buffer;
    if (command == kDidCancel) buffer[0] = '\0';
    return nullptr;
}

namespace {

// A relative start is taken in the current directory.
std::string full_start(const char* start) {
    std::string initial = start ? start : "";
    if (initial.empty() || initial[0] != '/') {
        char cwd[4096];
        // If getcwd fails, the start stays relative.
        if (getcwd(cwd, sizeof cwd)) initial = std::string(cwd) + "/" + initial;
    }
    return initial;
}

// The callers' chosen string is local, so its path is copied to storage that outlives the call.
// select_file and select_directory share this one buffer.
const char* keep_chosen(const std::string& chosen) {
    std::snprintf(g_pr.file_path, sizeof g_pr.file_path, "%s", chosen.c_str());
    return g_pr.file_path;
}

// Where a file dialog starts: start made absolute, with "/*" behind a directory.
std::string file_start(const char* start) {
    std::string initial = full_start(start);
    struct stat st;
    if (stat(initial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) initial += "/*";
    return initial;
}

}  // namespace

const char* select_file(const char* title, const char* start) {
    const std::string initial = file_start(start);
    std::string chosen;
    if (!ui().select_file(title, initial.c_str(), chosen) || chosen.empty()) return nullptr;
    return keep_chosen(chosen);
}

std::vector<std::string> select_files(const char* title, const char* start) {
    const std::string initial = file_start(start);
    std::vector<std::string> chosen;
    // A service without a multiple choice falls back to the single file dialog, giving at most one
    // path.
    if (ui().select_files) {
        if (!ui().select_files(title, initial.c_str(), chosen)) chosen.clear();
    } else if (std::string one; ui().select_file(title, initial.c_str(), one)) {
        chosen.push_back(one);
    }
    std::erase(chosen, std::string());
    return chosen;
}

const char* select_directory(const char* title, const char* start) {
    const std::string initial = full_start(start);
    std::string chosen;
    // A service without a directory dialog lets the user pick in the file dialog.
    const auto pick = ui().select_directory ? ui().select_directory : ui().select_file;
    if (!pick(title, initial.c_str(), chosen) || chosen.empty()) return nullptr;
    return keep_chosen(chosen);
}

void beep(int hz, int ms) {
    ui().tone(hz, ms);
}

void beep_error() {
    beep(550, 200);
}

void beep_alert(int n) {
    for (int i = 0; i < n; i++) {
        beep(550, 100);
        clock_sleep_ms(200);
    }
}

void beep_busy(int n) {
    // The test comes after the tone, so n of 0 or less still beeps once, whereas beep_alert then
    // stays silent.
    do {
        beep(1100, 80);
        clock_sleep_ms(200);
    } while (--n > 0);
}

void sleep_ticks(int n) {
    clock_sleep_ms(n * 20);
}

void prompts_reset() {
    g_pr = PromptState{};
}
