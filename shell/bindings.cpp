// The binding tables of bound dialogs, their fill and read-back rules, and the procedure and
// modal run that every bound dialog shares.
#include "shell/bindings.h"

#include <cstring>
#include <string>

#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "screen/output.h"

namespace {

constexpr int kRadioValues = 10;  // v = 0..9 within a group

struct TextBinding {
    char* buffer = nullptr;
    int capacity = 0;
};

struct BindingTables {
    int32_t* radio[kRadioSlots] = {};
    int32_t* check[kCheckSlots] = {};
    TextBinding entry[kEntrySlots] = {};
    TextBinding list[kListSlots] = {};
};

// The binding tables of the dialog being run and how its last run ended.
struct BindingState {
    BindingTables bindings;
    bool result = false;
};
BindingState g_bind{};

void refuse(const char* diagnostic) {
    conputs(diagnostic, static_cast<int>(std::strlen(diagnostic)));
}

bool template_has(const UiDialog& dialog, int id) {
    const DialogTemplate* t = dialog_find(dialog.template_id);
    return t && dialog_control(*t, id);
}

// The record's control for a bound id, made with the template's label when it is missing, so
// that the record overrides the template only in the value.
UiControl& filled_control(UiDialog& dialog, int id) {
    const bool had = dialog.find(id) != nullptr;
    UiControl& made = dialog.control(id);
    const DialogTemplate* t = dialog_find(dialog.template_id);
    const ControlTemplate* c = t ? dialog_control(*t, id) : nullptr;
    if (!had && c) made.text = c->text;
    return made;
}

// The record's control when both the record and its template have it.
const UiControl* record_control(const UiDialog& dialog, int id) {
    return template_has(dialog, id) ? dialog.find(id) : nullptr;
}

// The buffer's text as far as its capacity allows, NUL or not.
std::string buffer_text(const TextBinding& b) {
    const size_t max = static_cast<size_t>(b.capacity - 1);
    return std::string(b.buffer, strnlen(b.buffer, max));
}

// The bytes after the text are cleared too, so nothing of an earlier, longer text (a password)
// stays behind the NUL in the options file.
void store_text(const TextBinding& b, std::string text) {
    if (text.size() > static_cast<size_t>(b.capacity - 1)) text.resize(b.capacity - 1);
    std::memset(b.buffer, 0, static_cast<size_t>(b.capacity));
    std::memcpy(b.buffer, text.data(), text.size());
}

// Item row of a list text, one item per line; empty when there is no such row.
bool list_item(const std::string& items, int row, std::string& out) {
    if (row < 0) return false;
    size_t start = 0;
    for (int i = 0; i < row; i++) {
        start = items.find('\n', start);
        if (start == std::string::npos) return false;
        start++;
    }
    if (start > items.size()) return false;
    const size_t end = items.find('\n', start);
    out = items.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace

void clear_bindings() {
    g_bind.bindings = BindingTables{};
}

void bind_radio(int group, int32_t* value) {
    if (group < 0 || group >= kRadioSlots) return refuse("AsocRadioErr\n");
    g_bind.bindings.radio[group] = value;
}

void bind_check(int slot, int32_t* value) {
    if (slot < 0 || slot >= kCheckSlots) return refuse("AsocCheckErr\n");
    g_bind.bindings.check[slot] = value;
}

void bind_entry(int slot, char* buffer, int capacity) {
    if (slot < 0 || slot >= kEntrySlots) return refuse("AsocEntryErr\n");
    if (capacity < 1) buffer = nullptr;  // no room even for the NUL
    g_bind.bindings.entry[slot] = TextBinding{buffer, capacity};
}

void bind_list(int slot, char* buffer, int capacity) {
    if (slot < 0 || slot >= kListSlots) return refuse("AsocListboxErr\n");
    if (capacity < 1) buffer = nullptr;
    g_bind.bindings.list[slot] = TextBinding{buffer, capacity};
}

void fill_controls(UiDialog& dialog) {
    for (int g = 0; g < kRadioSlots; g++) {
        const int32_t* value = g_bind.bindings.radio[g];
        if (!value) continue;
        for (int v = 0; v < kRadioValues; v++)
            if (template_has(dialog, radio_id(g, v)))
                filled_control(dialog, radio_id(g, v)).value = (*value == v) ? 1 : 0;
    }
    for (int i = 0; i < kCheckSlots; i++)
        if (g_bind.bindings.check[i] && template_has(dialog, kCheckBase + i))
            filled_control(dialog, kCheckBase + i).value = *g_bind.bindings.check[i] != 0 ? 1 : 0;
    for (int i = 0; i < kEntrySlots; i++) {
        const TextBinding& b = g_bind.bindings.entry[i];
        if (!b.buffer || !template_has(dialog, kEntryBase + i)) continue;
        UiControl& c = dialog.control(kEntryBase + i);
        c.limit = b.capacity - 1;
        c.text = buffer_text(b);
    }
}

void read_controls(const UiDialog& dialog) {
    for (int g = 0; g < kRadioSlots; g++) {
        int32_t* value = g_bind.bindings.radio[g];
        if (!value) continue;
        for (int v = 0; v < kRadioValues; v++) {
            const UiControl* c = record_control(dialog, radio_id(g, v));
            if (c && c->value) {
                *value = v;
                break;
            }
        }
    }
    for (int i = 0; i < kCheckSlots; i++)
        if (g_bind.bindings.check[i])
            if (const UiControl* c = record_control(dialog, kCheckBase + i))
                *g_bind.bindings.check[i] = c->value ? 1 : 0;
    for (int i = 0; i < kEntrySlots; i++) {
        const TextBinding& b = g_bind.bindings.entry[i];
        const UiControl* c = b.buffer ? record_control(dialog, kEntryBase + i) : nullptr;
        if (!c) continue;
        std::string text = c->text;
        if (text.size() > static_cast<size_t>(b.capacity - 1)) text.resize(b.capacity - 1);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        store_text(b, text);
    }
    for (int i = 0; i < kListSlots; i++) {
        const TextBinding& b = g_bind.bindings.list[i];
        const UiControl* c = b.buffer ? record_control(dialog, kListBase + i) : nullptr;
        std::string item;
        if (c && list_item(c->text, c->value, item)) store_text(b, item);
    }
}

int bound_dialog_proc(UiDialog& dialog, BoundEvent event, int command, bool page) {
    switch (event) {
        case BoundEvent::Create:
            fill_controls(dialog);
            if (!page) g_bind.result = false;
            return 0;
        case BoundEvent::Command:
            if (page) return 0;
            g_bind.result = command != kDidCancel;
            return g_bind.result ? command : 0;
        case BoundEvent::Destroy:
            if (g_bind.result) read_controls(dialog);
            return 0;
    }
    return 0;
}

bool bound_dialog_result() {
    return g_bind.result;
}

int run_bound_dialog(int id, int (*on_command)(UiDialog& dialog, int command)) {
    UiDialog dialog;
    dialog.template_id = id;
    bound_dialog_proc(dialog, BoundEvent::Create);
    dialog.on_command = on_command;
    const int command = ui().run_dialog(dialog);
    const int result = bound_dialog_proc(dialog, BoundEvent::Command, command);
    bound_dialog_proc(dialog, BoundEvent::Destroy);
    return result;
}
