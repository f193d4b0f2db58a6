// The dialog templates of the main window: status line, info line and the three request
// dialogs. Texts that the program sets at run time start empty.
#include "resources/dialogs.h"

#include "resources/dialog1.h"

namespace {

using K = ControlKind;

// Five fields in a row; they never take the focus away from the terminal.
constexpr ControlTemplate kStatusLine[] = {
    {K::Button, kCmdJumpSerial, "", 2, 1, 46, 10, kCtlNoFocus, 0},
    {K::Button, kCmdJumpTransfer, "", 50, 1, 34, 10, kCtlNoFocus, 0},
    {K::Button, kCmdJumpEmulation, "", 86, 1, 30, 10, kCtlNoFocus, 0},
    {K::Button, kCmdJumpTimerunits, "", 118, 1, 50, 10, kCtlNoFocus, 0},
    {K::Check, kCmdLogToggle, "", 170, 1, 80, 10, kCtlNoFocus | kCtlTriState, 0},
};

constexpr ControlTemplate kInfoLine[] = {
    {K::Static, kCtlText, "", 0, 0, 200, 12, kCtlCentered, 0},
};

constexpr ControlTemplate kRequestButtons[] = {
    {K::Static, kCtlText, "", 8, 6, 204, 36, kCtlCentered | kCtlWordWrap, 0},
    {K::Button, kCtlButton1, "", 8, 50, 60, 14, kCtlDefault, 0},
    {K::Button, kCtlButton2, "", 80, 50, 60, 14, 0, 0},
    {K::Button, kCtlButton3, "", 152, 50, 60, 14, 0, 0},
};

constexpr ControlTemplate kRequestHidden[] = {
    {K::Static, kCtlText, "", 8, 6, 204, 24, kCtlCentered | kCtlWordWrap, 0},
    {K::HiddenEntry, kCtlRequestEntry, "", 8, 34, 204, 10, 0, kRequestEntryLimit},
    {K::Button, kCtlOk, "OK", 8, 52, 50, 14, kCtlDefault, 0},
    {K::Button, kCtlCancel, "Cancel", 64, 52, 50, 14, 0, 0},
};

constexpr ControlTemplate kRequestPlain[] = {
    {K::Static, kCtlText, "", 8, 6, 204, 24, kCtlCentered | kCtlWordWrap, 0},
    {K::Entry, kCtlRequestEntry, "", 8, 34, 204, 10, 0, kRequestEntryLimit},
    {K::Button, kCtlOk, "OK", 8, 52, 50, 14, kCtlDefault, 0},
    {K::Button, kCtlCancel, "Cancel", 64, 52, 50, 14, 0, 0},
};

constexpr DialogTemplate kDialogs[] = {
    {kDlgStatusLine, "", 252, 12, 0, kStatusLine},
    {kDlgInfoLine, "", 200, 12, 0, kInfoLine},
    {kDlgRequestButtons, "Request", 220, 70, kDlgTitled, kRequestButtons},
    {kDlgRequestHidden, "Request", 220, 72, kDlgTitled, kRequestHidden},
    {kDlgRequestPlain, "Request", 220, 72, kDlgTitled, kRequestPlain},
};

}  // namespace

std::span<const DialogTemplate> dialog_templates() {
    return kDialogs;
}

const DialogTemplate* dialog_find(int id) {
    for (const DialogTemplate& d : kDialogs)
        if (d.id == id) return &d;
    return nullptr;
}

const ControlTemplate* dialog_control(const DialogTemplate& dialog, int id) {
    for (const ControlTemplate& c : dialog.controls)
        if (c.id == id) return &c;
    return nullptr;
}
