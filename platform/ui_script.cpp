// The scripted UI service: answers and modeless-dialog commands come from queues the test fills,
// and every dialog, box, file dialog, info line, tone and title is recorded. Unanswered = Esc.
#include "platform/ui_script.h"

#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/prompts.h"
#include "resources/dialogs.h"
#include "resources/help.h"

namespace {

// Plays the user for a program run without a window system: answers wait in queues in g_state, and
// a dialog takes the oldest one when it runs, applies it through set_field and appends what was
// shown to the event list. run_dialog chooses between a notebook, a dialog with on_command and a
// plain one. Modeless dialogs stay in a list and take queued commands that fall due as pump is
// called. g_mutex guards the shared state, but callbacks into the program run without it, since
// they may open dialogs that lock it again.
struct Answer {
    int command;
    // Not read for a notebook, which plays turns alone; a plain dialog in turn ignores turns.
    std::vector<std::pair<int, std::string>> fields;
    std::vector<UiScriptTurn> turns;  // a notebook's answer
};

std::vector<UiFontCell> default_fonts() {
    return {{6, 12, "Script Mono"}, {8, 16, "Script Mono"}, {10, 20, "Script Mono"}};
}

// Addressed by template and not by handle, so that a command can be queued before its dialog is
// opened.
struct QueuedCommand {
    int template_id;
    int command;
    int due;  // pump count from which it can be taken
};

struct ScriptState {
    std::deque<Answer> dialogs;
    std::deque<std::vector<std::string>> files;  // each answers one file or directory dialog
    std::deque<bool> boxes;                      // answers of the boxes that offer a button
    std::vector<UiEvent> events;
    bool app_active = true;
    bool frame_minimised = false;
    // Closed dialogs are kept too: removing one would shift the handles of those after it.
    std::vector<UiModeless> modeless;  // every dialog opened, oldest first; handle = index + 1
    std::deque<QueuedCommand> commands;
    int pumps = 0;
    void (*pump_hook)() = nullptr;
    std::vector<UiFontCell> fonts = default_fonts();
};

ScriptState g_state;
// It is not recursive, so a function that takes it must not be called with it held.
std::mutex g_mutex;  // tones may be recorded from a worker thread

// The radio buttons of the run that holds index i in the template: one group.
void click_radio(UiDialog& dialog, const DialogTemplate& t, size_t i) {
    // The group is the unbroken run of radio buttons around i; any other kind of control ends it.
    // With radios at 3 to 5 and i = 4, first becomes 3 and last 5, and the values become 0, 1, 0.
    size_t first = i, last = i;
    while (first > 0 && t.controls[first - 1].kind == ControlKind::Radio) first--;
    while (last + 1 < t.controls.size() && t.controls[last + 1].kind == ControlKind::Radio) last++;
    for (size_t k = first; k <= last; k++) dialog.control(t.controls[k].id).value = k == i;
}

// Row number of the first item equal to text, or -1. For "red\nblue" and "blue", the first pass
// compares bytes 0 to 2 and fails, start moves to 4, and the rest matches as row 1. An empty items
// string counts as one empty row.
int item_row(const std::string& items, const std::string& text) {
    int row = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = items.find('\n', start);
        if (items.compare(start, end == std::string::npos ? std::string::npos : end - start,
                          text) == 0)
            return row;
        if (end == std::string::npos) return -1;
        start = end + 1;
        row++;
    }
}

// Rows chosen by their texts, one "\n"-separated text per row; equal texts pick the next row.
void select_rows(UiControl& list, const std::string& texts) {
    // The texts give the whole new selection, so rows selected earlier go off first.
    for (UiListItem& item : list.items) item.selected = false;
    size_t start = 0;
    while (start < texts.size()) {
        size_t end = texts.find('\n', start);
        // The last text has no newline; taking the end of the string puts start past it below,
        // which ends the loop.
        if (end == std::string::npos) end = texts.size();
        const std::string text = texts.substr(start, end - start);
        // Rows already picked are passed over, so "A\nA" on the rows A, B, A selects rows 0 and 2.
        // A text that no row has changes nothing.
        for (UiListItem& item : list.items)
            if (!item.selected && item.text == text) {
                item.selected = true;
                break;
            }
        start = end + 1;
    }
}

// A field as the user sets it on the template's control of that kind.
void set_field(UiDialog& dialog, int id, const std::string& text) {
    const DialogTemplate* t = dialog_find(dialog.template_id);
    const ControlTemplate* c = t ? dialog_control(*t, id) : nullptr;
    UiControl& made = dialog.control(id);
    // Without a template entry the kind is unknown, and the text is stored as it stands.
    if (!c) {
        made.text = text;
        return;
    }
    switch (c->kind) {
        case ControlKind::Check:
            // Text that does not start with a number gives 0, which is unchecked.
            made.value = std::atoi(text.c_str());
            break;
        case ControlKind::Radio:
            // The pointer difference is the control's index in the template. click_radio may add
            // controls to the record and so move them in memory; made must not be used after it.
            click_radio(dialog, *t, static_cast<size_t>(c - t->controls.data()));
            break;
        case ControlKind::List:
            // A list with rows of its own keeps its selection in them, and value stays untouched.
            if (!made.items.empty()) {
                select_rows(made, text);
                break;
            }
            made.value = item_row(made.text, text);
            break;
        case ControlKind::Combo:
            made.value = item_row(made.text, text);
            break;
        case ControlKind::Entry:
        case ControlKind::HiddenEntry:
            // The limit counts bytes: with limit 3, "abcde" becomes "abc". At 0 the text goes in
            // whole, without a look at the template's limit.
            made.text = made.limit > 0 ? text.substr(0, static_cast<size_t>(made.limit)) : text;
            break;
        default:
            made.text = text;
            break;
    }
}

// The caller holds g_mutex. The event gets a copy of the record, so later changes to the dialog
// don't alter what was recorded, and ms carries the command.
void record_dialog(const UiDialog& dialog, int command) {
    UiEvent ev;
    ev.kind = "dialog";
    ev.id = dialog.template_id;
    ev.text = dialog.text(20680);
    ev.dialog = dialog;
    ev.ms = command;
    g_state.events.push_back(std::move(ev));
}

// Brings page index on top and makes it when it has no window yet. Runs unlocked: making a
// page may ask for a password, which is a dialog of its own.
void turn_to(UiDialog& dialog, int index) {
    // An index of -1, which page_index gives for an unknown template, leaves the current page on
    // top.
    if (index < 0 || index >= static_cast<int>(dialog.pages.size())) return;
    dialog.top_page = index;
    UiPage& page = dialog.pages[static_cast<size_t>(index)];
    // A page that make_page refuses stays not created, so the next turn to it asks again.
    if (!page.created && dialog.make_page) page.created = dialog.make_page(page);
}

int page_index(const UiDialog& dialog, int template_id) {
    for (size_t i = 0; i < dialog.pages.size(); i++)
        if (dialog.pages[i].template_id == template_id) return static_cast<int>(i);
    return -1;
}

// The answer queued for the next dialog; Esc when none is.
Answer next_answer() {
    std::lock_guard lock(g_mutex);
    if (g_state.dialogs.empty()) return Answer{kDidCancel, {}, {}};
    Answer a = g_state.dialogs.front();
    // Taken off before the dialog is played, so dialogs opened from its callbacks get the answers
    // queued after it.
    g_state.dialogs.pop_front();
    return a;
}

int run_notebook(UiDialog& dialog) {
    const Answer a = next_answer();
    // The first page is made even when there are no turns. top_page must already be a valid index,
    // since turn_to ignores a bad one without correcting it.
    turn_to(dialog, dialog.top_page);
    for (const UiScriptTurn& turn : a.turns) {
        if (turn.page) turn_to(dialog, page_index(dialog, turn.page));
        UiPage& page = dialog.pages[static_cast<size_t>(dialog.top_page)];
        // A page left empty drops the whole turn: fields, press and help.
        if (!page.created) continue;
        for (const auto& [id, text] : turn.fields) set_field(page.dialog, id, text);
        // A button of the page acts on the page's record, which may ask the user again.
        if (turn.press && page.dialog.on_command) page.dialog.on_command(page.dialog, turn.press);
        if (turn.help) {
            std::lock_guard lock(g_mutex);
            UiEvent ev;
            ev.kind = "help";
            ev.id = help_panel_for(page.template_id);
            g_state.events.push_back(std::move(ev));
        }
    }
    std::lock_guard lock(g_mutex);
    record_dialog(dialog, a.command);
    return a.command;
}

// A dialog whose buttons act: the presses run unlocked, since on_command may open dialogs.
int run_active(UiDialog& dialog) {
    const Answer a = next_answer();
    // Sorted before any field is set, so that on_command sees the rows in the order a window would
    // show them.
    ui_sort_lists(dialog);
    const auto press = [&dialog](int command) {
        {
            // Recorded before on_command can change the record, and in a block of its own so that
            // the lock is free again when on_command runs.
            std::lock_guard lock(g_mutex);
            record_dialog(dialog, command);
        }
        const int result = dialog.on_command(dialog, command);
        // on_command may have filled the lists anew; the next turn must find them in shown order
        // again.
        ui_sort_lists(dialog);
        return result;
    };
    for (const UiScriptTurn& turn : a.turns) {
        {
            std::lock_guard lock(g_mutex);
            for (const auto& [id, text] : turn.fields) set_field(dialog, id, text);
        }
        if (!turn.press) continue;
        // The first result other than 0 ends the dialog and is what run_dialog returns, not the
        // button's id. The remaining turns, the answer's fields and its command are then dropped.
        if (const int result = press(turn.press)) return result;
    }
    {
        // A plain answer's controls are set before its command, as for any other dialog.
        std::lock_guard lock(g_mutex);
        for (const auto& [id, text] : a.fields) set_field(dialog, id, text);
    }
    if (const int result = press(a.command)) return result;
    // The last way out when on_command kept the dialog open: one more Esc, and if that gives 0
    // too, kDidCancel is returned, so the run cannot hang. With no answer queued the command above
    // was Esc already, so Esc may be recorded twice.
    const int result = press(kDidCancel);
    return result ? result : kDidCancel;
}

int run_dialog(UiDialog& dialog) {
    // Pages are looked at first: a notebook's own on_command is not called, only those of its
    // pages.
    if (!dialog.pages.empty()) return run_notebook(dialog);
    if (dialog.on_command) return run_active(dialog);
    ui_sort_lists(dialog);
    std::lock_guard lock(g_mutex);
    // Copied before the answer is applied: the event of a plain dialog shows what the program put
    // into it, while the other two kinds record what the user left.
    const UiDialog shown = dialog;
    int command = kDidCancel;
    if (!g_state.dialogs.empty()) {
        Answer a = g_state.dialogs.front();
        g_state.dialogs.pop_front();
        for (auto& [id, text] : a.fields) set_field(dialog, id, text);
        command = a.command;
    }
    record_dialog(shown, command);
    return command;
}

// Under the lock.
void record_box(const char* title, const char* text, const char* label) {
    UiEvent ev;
    ev.kind = "box";
    ev.title = title ? title : "";
    ev.text = text ? text : "";
    ev.button = label ? label : "";
    g_state.events.push_back(std::move(ev));
}

void message_box(const char* title, const char* text, UiIcon) {
    std::lock_guard lock(g_mutex);
    record_box(title, text, nullptr);
}

bool message_box_offer(const char* title, const char* text, UiIcon, const char* label) {
    std::lock_guard lock(g_mutex);
    record_box(title, text, label);
    // The box is recorded even without an answer, and then counts as closed with OK.
    if (g_state.boxes.empty()) return false;
    const bool pressed = g_state.boxes.front();
    g_state.boxes.pop_front();
    return pressed;
}

// A file or directory dialog, recorded under kind (id 1: it takes several files), answered
// from the queue of paths; none when it was cancelled.
std::vector<std::string> answer_paths(const char* kind, int id, const char* title,
                                      const char* initial) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = kind;
    ev.id = id;
    ev.title = title ? title : "";
    ev.text = initial ? initial : "";
    // Recorded before the answer is looked up, so a cancelled dialog leaves an event too.
    g_state.events.push_back(std::move(ev));
    if (g_state.files.empty()) return {};
    std::vector<std::string> paths = std::move(g_state.files.front());
    g_state.files.pop_front();
    // An empty first path means cancelled, even when more paths follow it.
    if (!paths.empty() && paths[0].empty()) paths.clear();
    return paths;
}

bool answer_path(const char* kind, const char* title, const char* initial, std::string& chosen) {
    const std::vector<std::string> paths = answer_paths(kind, 0, title, initial);
    // On cancel chosen keeps its old value. When several paths were queued, those after the first
    // are dropped.
    if (paths.empty()) return false;
    chosen = paths[0];
    return true;
}

bool select_file(const char* title, const char* initial, std::string& chosen) {
    return answer_path("file", title, initial, chosen);
}

bool select_directory(const char* title, const char* initial, std::string& chosen) {
    return answer_path("directory", title, initial, chosen);
}

bool select_files(const char* title, const char* initial, std::vector<std::string>& chosen) {
    // Unlike the single-path dialogs, a cancel empties chosen.
    chosen = answer_paths("file", 1, title, initial);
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

bool app_active() {
    std::lock_guard lock(g_mutex);
    return g_state.app_active;
}

void tone(int hz, int ms) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "tone";
    ev.id = hz;
    ev.ms = ms;
    g_state.events.push_back(std::move(ev));
}

// The open dialog of a handle, or nullptr for 0, an unknown handle or a closed dialog, which turns
// the callers into no-ops. Called with g_mutex held; the pointer holds only until the next
// dialog_open, which may move the list.
UiModeless* modeless_of(int handle) {
    if (handle < 1 || handle > static_cast<int>(g_state.modeless.size())) return nullptr;
    UiModeless* d = &g_state.modeless[handle - 1];
    return d->open ? d : nullptr;
}

int dialog_open(const UiDialog& given) {
    std::lock_guard lock(g_mutex);
    const DialogTemplate* t = dialog_find(given.template_id);
    if (!t) return 0;
    UiModeless d;
    d.handle = static_cast<int>(g_state.modeless.size()) + 1;
    d.open = true;
    d.dialog.template_id = given.template_id;
    // The template's controls go in first, so that the record holds those the caller did not
    // mention.
    for (const ControlTemplate& c : t->controls) {
        if (c.id == 0) continue;  // labels
        UiControl& made = d.dialog.control(c.id);
        made.text = c.text;
        made.visible = !(c.flags & kCtlHidden);
    }
    // Replaces the whole control, not single members: one given with an empty text blanks the
    // template's text.
    for (const UiControl& c : given.controls) d.dialog.control(c.id) = c;
    UiEvent ev;
    ev.kind = "modeless";
    ev.id = given.template_id;
    ev.title = t->title;
    ev.dialog = d.dialog;
    g_state.events.push_back(std::move(ev));
    g_state.modeless.push_back(std::move(d));
    // After the push the size equals the handle set above: the first dialog gets 1, the second 2.
    return static_cast<int>(g_state.modeless.size());
}

void dialog_set(int handle, int id, const char* text) {
    std::lock_guard lock(g_mutex);
    UiModeless* d = modeless_of(handle);
    if (!d) return;
    d->dialog.control(id).text = text ? text : "";
    // Keeps the history, repeated texts included, while the control holds just the latest one.
    d->sets.emplace_back(id, text ? text : "");
}

void dialog_show(int handle, int id, bool visible) {
    std::lock_guard lock(g_mutex);
    if (UiModeless* d = modeless_of(handle)) d->dialog.control(id).visible = visible;
}

void dialog_focus(int handle, int id) {
    std::lock_guard lock(g_mutex);
    if (UiModeless* d = modeless_of(handle)) d->focus = id;
}

int dialog_take_command(int handle) {
    std::lock_guard lock(g_mutex);
    UiModeless* d = modeless_of(handle);
    if (!d) return 0;
    for (auto it = g_state.commands.begin(); it != g_state.commands.end(); ++it) {
        // Commands for other templates are passed over and stay queued. Two open dialogs of one
        // template share their commands: the first to ask gets them.
        if (it->template_id != d->dialog.template_id) continue;
        // Stopping here keeps the order. With commands due at pumps 5 and 2 and a count of 3,
        // nothing is given until 5, though the second is due; a running timer is held back as
        // well.
        if (it->due > g_state.pumps) return 0;  // the oldest one for this dialog is not due
        const int command = it->command;
        g_state.commands.erase(it);
        d->taken.push_back(command);
        return command;
    }
    // Reached when no command for this template is queued. The timer is cleared first, as it fires
    // once for each start.
    if (d->timer_ms > 0) {
        d->timer_ms = 0;
        d->taken.push_back(kDidTimer);
        return kDidTimer;
    }
    return 0;
}

void dialog_timer(int handle, int ms) {
    std::lock_guard lock(g_mutex);
    if (UiModeless* d = modeless_of(handle)) d->timer_ms = ms;
}

void dialog_close(int handle) {
    std::lock_guard lock(g_mutex);
    if (UiModeless* d = modeless_of(handle)) {
        // The record stays in the list, so its texts and taken commands can be read after the
        // close.
        d->open = false;
        d->timer_ms = 0;
    }
}

void pump() {
    void (*hook)() = nullptr;
    {
        std::lock_guard lock(g_mutex);
        // Counted before the hook runs, so a command the hook queues with no delay can be taken
        // right after this pump.
        g_state.pumps++;
        hook = g_state.pump_hook;
    }
    // Called without the lock, so the hook may queue answers and commands itself.
    if (hook) hook();
}

void set_frame_title(const char* text) {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "title";
    // Tells an empty title (1) from a restored one (0), as both have an empty text.
    ev.id = text ? 1 : 0;
    ev.text = text ? text : "";
    g_state.events.push_back(std::move(ev));
}

bool frame_minimised() {
    std::lock_guard lock(g_mutex);
    return g_state.frame_minimised;
}

void raise_frame() {
    std::lock_guard lock(g_mutex);
    UiEvent ev;
    ev.kind = "raise";
    g_state.events.push_back(std::move(ev));
}

std::vector<UiFontCell> font_list() {
    std::lock_guard lock(g_mutex);
    return g_state.fonts;
}

}  // namespace

// Filled by position, so the order must follow the members of UiService. Several share a
// signature, such as pump and raise_frame or dialog_focus and dialog_timer, and swapping those
// would still compile.
const UiService ui_script_service = {
    run_dialog,   message_box,  select_file,         show_info_line,
    app_active,   tone,         dialog_open,         dialog_set,
    dialog_show,  dialog_focus, dialog_take_command, dialog_timer,
    dialog_close, pump,         set_frame_title,     frame_minimised,
    font_list,    raise_frame,  message_box_offer,   select_directory,
    select_files,
};

void ui_script_reset() {
    std::lock_guard lock(g_mutex);
    // A fresh state also drops the pump hook, the modeless dialogs and queued commands, sets the
    // pump count to 0 and brings back the default fonts. Handles start at 1 again.
    g_state = ScriptState{};
}

void ui_script_answer(int command, std::vector<std::pair<int, std::string>> fields) {
    std::lock_guard lock(g_mutex);
    g_state.dialogs.push_back(Answer{command, std::move(fields), {}});
}

void ui_script_answer_notebook(int command, std::vector<UiScriptTurn> turns) {
    std::lock_guard lock(g_mutex);
    g_state.dialogs.push_back(Answer{command, {}, std::move(turns)});
}

void ui_script_answer_presses(int command, std::vector<UiScriptTurn> turns) {
    // Queued as a notebook's answer: the dialog's kind decides how the turns are played.
    ui_script_answer_notebook(command, std::move(turns));
}

void ui_script_set_fonts(std::vector<UiFontCell> cells) {
    std::lock_guard lock(g_mutex);
    g_state.fonts = std::move(cells);
}

void ui_script_answer_box(bool press_offered) {
    std::lock_guard lock(g_mutex);
    g_state.boxes.push_back(press_offered);
}

void ui_script_answer_file(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_state.files.push_back({path});
}

void ui_script_answer_files(const std::vector<std::string>& paths) {
    std::lock_guard lock(g_mutex);
    g_state.files.push_back(paths);
}

void ui_script_set_app_active(bool active) {
    bool activated = false;
    {
        std::lock_guard lock(g_mutex);
        // Only the change from inactive to active counts; setting true twice notifies once.
        activated = active && !g_state.app_active;
        g_state.app_active = active;
    }
    // As the window system tells the program, outside the lock: the program shows at once.
    if (activated) info_line_activated();
}

// The live list and not a copy, read without the lock: call it while no other thread records, and
// don't keep references to its events past the next event or reset.
const std::vector<UiEvent>& ui_script_events() {
    return g_state.events;
}

std::vector<std::string> ui_script_texts(const std::string& kind) {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    for (const auto& ev : g_state.events)
        if (ev.kind == kind) out.push_back(kind == "tone" ? std::to_string(ev.id) : ev.text);
    return out;
}

UiModeless ui_script_modeless(int template_id) {
    std::lock_guard lock(g_mutex);
    // Searched from the newest, closed dialogs included; the result is a copy and does not follow
    // later changes.
    for (auto it = g_state.modeless.rbegin(); it != g_state.modeless.rend(); ++it)
        if (it->dialog.template_id == template_id) return *it;
    return UiModeless{};
}

void ui_script_queue_command(int template_id, int command, int after_pumps) {
    std::lock_guard lock(g_mutex);
    // The delay becomes an absolute pump count: queued at count 4 with after_pumps 2, it is due at
    // 6; with 0 it can be taken at once.
    g_state.commands.push_back(QueuedCommand{template_id, command, g_state.pumps + after_pumps});
}

void ui_script_set_pump_hook(void (*hook)()) {
    std::lock_guard lock(g_mutex);
    g_state.pump_hook = hook;
}

int ui_script_pump_count() {
    std::lock_guard lock(g_mutex);
    return g_state.pumps;
}

void ui_script_set_frame_minimised(bool minimised) {
    std::lock_guard lock(g_mutex);
    g_state.frame_minimised = minimised;
}
