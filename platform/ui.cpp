// Dialog records and the switch between the scripted and the window-system UI service.
#include "platform/ui.h"

#include <algorithm>

#include "platform/ui_script.h"
#include "resources/dialogs.h"

// Finds a dialog record's controls by id, sorts its list rows and picks the UI service in use.
// control() appends a missing id to the vector, which can invalidate references it returned
// earlier; find() and text() never change the record.
UiControl& UiDialog::control(int id) {
    for (auto& c : controls)
        if (c.id == id) return c;
    controls.push_back(UiControl{id, {}, true, true, 0});
    return controls.back();
}

const UiControl* UiDialog::find(int id) const {
    for (const auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

std::string UiDialog::text(int id) const {
    const UiControl* c = find(id);
    return c ? c->text : std::string();
}

void ui_sort_lists(UiDialog& dialog) {
    const DialogTemplate* t = dialog_find(dialog.template_id);
    if (!t) return;
    for (UiControl& c : dialog.controls) {
        const ControlTemplate* ct = dialog_control(*t, c.id);
        // Only rows held in items are sorted; a list that keeps its rows in text stays as it is.
        if (!ct || ct->kind != ControlKind::List || !(ct->flags & kCtlSorted)) continue;
        // std::string compares as unsigned bytes.
        std::stable_sort(c.items.begin(), c.items.end(),
                         [](const UiListItem& a, const UiListItem& b) { return a.text < b.text; });
    }
}

static const UiService* g_service = nullptr;

const UiService& ui() {
    // A null g_service, as at program start, selects the scripted service.
    return g_service ? *g_service : ui_script_service;
}

void ui_install(const UiService* service) {
    g_service = service;
}
