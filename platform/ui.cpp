// Dialog records and the switch between the scripted and the window-system UI service.
#include "platform/ui.h"

#include "platform/ui_script.h"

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

static const UiService* g_service = nullptr;

const UiService& ui() {
    return g_service ? *g_service : ui_script_service;
}

void ui_install(const UiService* service) {
    g_service = service;
}
