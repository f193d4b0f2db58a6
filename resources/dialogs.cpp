// The dialog templates of the main window: status line, info line, the three request dialogs
// and the transfer status dialog. Texts that the program sets at run time start empty or "-".
#include "resources/dialogs.h"

#include <iterator>
#include <vector>

#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/phonebook.h"
#include "resources/plugins.h"

namespace {

using K = ControlKind;

// Five fields in a row; they never take the focus away from the terminal.
constexpr ControlTemplate kStatusLine[] = {
    // Wide enough for the longest rate with its framing, "4294967295-8N1", in digits that are
    // wider than the font's average character.
    {K::Button, kCmdJumpSerial, "", 2, 1, 84, 10, kCtlNoFocus, 0},
    {K::Button, kCmdJumpTransfer, "", 88, 1, 34, 10, kCtlNoFocus, 0},
    {K::Button, kCmdJumpEmulation, "", 124, 1, 30, 10, kCtlNoFocus, 0},
    {K::Button, kCmdJumpTimerunits, "", 156, 1, 50, 10, kCtlNoFocus, 0},
    {K::Check, kCmdLogToggle, "", 208, 1, 80, 10, kCtlNoFocus | kCtlTriState, 0},
};

constexpr ControlTemplate kInfoLine[] = {
    {K::Static, kCtlText, "", 0, 0, 200, 12, kCtlCentered, 0},
};

// The buttons fill the width: the last ends at 152 + 60 = 212, which leaves the left margin of 8
// in the 220 wide dialog.
constexpr ControlTemplate kRequestButtons[] = {
    {K::Static, kCtlText, "", 8, 6, 204, 36, kCtlCentered | kCtlWordWrap, 0},
    {K::Button, kCtlButton1, "", 8, 50, 60, 14, kCtlDefault, 0},
    {K::Button, kCtlButton2, "", 80, 50, 60, 14, 0, 0},
    {K::Button, kCtlButton3, "", 152, 50, 60, 14, 0, 0},
};

// Same ids and positions as kRequestPlain, only the entry's kind differs, so code that fills and
// reads one by id works for the other as well.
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

// Modeless beside a running transfer: OK appears only once the transfer has ended. The Help
// button has id 3; the window system answers it with the dialog's help panel. The labels and
// the group take ids 20670-20674, which the program never addresses.
constexpr int kFtHelpButton = 3;
// Row n has id kFtRowFirst + n and top 68 + 10 n; the last, n = 9, has id 20699 and ends at 168,
// above the group's lower edge of 176. Ids need to be unique only within a dialog: kFtFilename has
// the same value as kCtlText, 20680.
constexpr ControlTemplate kFiletransfer[] = {
    {K::Static, 20670, "Filename:", 8, 6, 50, 10, 0, 0},
    {K::Static, kFtFilename, "-", 60, 6, 196, 10, 0, 0},
    {K::Static, 20671, "Filesize:", 8, 18, 50, 10, 0, 0},
    {K::Static, kFtFilesize, "-", 60, 18, 196, 10, 0, 0},
    {K::Static, 20672, "Time:", 8, 30, 50, 10, 0, 0},
    {K::Static, kFtTime, "-", 60, 30, 196, 10, 0, 0},
    {K::Static, 20673, "Blockspeed:", 8, 42, 50, 10, 0, 0},
    {K::Static, kFtBlockspeed, "-", 60, 42, 196, 10, 0, 0},
    {K::Group, 20674, "Progress/Errors", 4, 56, 256, 120, 0, 0},
    {K::Static, kFtRowFirst + 0, "", 10, 68, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 1, "", 10, 78, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 2, "", 10, 88, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 3, "", 10, 98, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 4, "", 10, 108, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 5, "", 10, 118, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 6, "", 10, 128, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 7, "", 10, 138, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 8, "", 10, 148, 244, 10, 0, 0},
    {K::Static, kFtRowFirst + 9, "", 10, 158, 244, 10, 0, 0},
    {K::Button, kCtlOk, "OK", 8, 182, 50, 14, kCtlDefault | kCtlHidden, 0},
    {K::Button, kCtlCancel, "Cancel", 64, 182, 50, 14, 0, 0},
    {K::Button, kFtHelpButton, "Help", 120, 182, 50, 14, 0, 0},
    {K::Progress, kFtProgress, "0", 176, 184, 80, 10, 0, 0},
};

// The device chooser: the list's rows and the note are the program's; Enter in the list, a
// double click and Open take the row or the name typed.
constexpr ControlTemplate kChooser[] = {
    {K::Static, 20460, "~Devices found, and the network forms:", 8, 6, 404, 10, kCtlLabel, 0},
    {K::List, kCtlChooserList, "", 8, 18, 404, 92, 0, 0},
    {K::Static, 20462, "Device ~name:", 8, 116, 60, 10, kCtlLabel, 0},
    {K::Entry, kCtlChooserName, "", 70, 115, 342, 12, 0, kChooserNameLimit},
    {K::Static, kCtlChooserNote, "", 8, 131, 404, 18, kCtlWordWrap, 0},
    {K::Button, kCtlOk, "~Open", 8, 154, 50, 14, kCtlDefault, 0},
    {K::Button, kCtlChooserRefresh, "~Refresh", 64, 154, 50, 14, 0, 0},
    {K::Button, kCtlCancel, "Cancel", 120, 154, 50, 14, 0, 0},
};

constexpr DialogTemplate kDialogs[] = {
    {kDlgStatusLine, "", 290, 12, 0, kStatusLine},
    {kDlgInfoLine, "", 200, 12, 0, kInfoLine},
    {kDlgRequestButtons, "Request", 220, 70, kDlgTitled, kRequestButtons},
    {kDlgRequestHidden, "Request", 220, 72, kDlgTitled, kRequestHidden},
    {kDlgRequestPlain, "Request", 220, 72, kDlgTitled, kRequestPlain},
    {kDlgFiletransfer, "Filetransfer", 264, 202, kDlgTitled, kFiletransfer},
    {kDlgChooser, "Open Device", 420, 174, kDlgTitled, kChooser},
};

}  // namespace

// Built on the first call and not changed afterwards, so the returned span and the pointers from
// dialog_find() stay valid while the program runs. The three functions called below must not call
// this one or dialog_find(): re-entering the static while it is being initialised is undefined.
std::span<const DialogTemplate> dialog_templates() {
    static const std::vector<DialogTemplate> all = [] {
        std::vector<DialogTemplate> v(std::begin(kDialogs), std::end(kDialogs));
        // Copies the template, but its span still points at the source's control array, which has
        // to outlive the list.
        for (const DialogTemplate& d : notebook_templates()) v.push_back(d);
        for (const DialogTemplate& d : plugin_templates()) v.push_back(d);
        for (const DialogTemplate& d : phonebook_templates()) v.push_back(d);
        return v;
    }();
    return all;
}

// Searches in list order and returns the first match, so an id used twice would hide the later
// template.
const DialogTemplate* dialog_find(int id) {
    for (const DialogTemplate& d : dialog_templates())
        if (d.id == id) return &d;
    return nullptr;
}

// The result points into the control array, not into dialog, so it outlives a copied template. For
// id 20680 the info line yields its message, the transfer dialog its filename field.
const ControlTemplate* dialog_control(const DialogTemplate& dialog, int id) {
    for (const ControlTemplate& c : dialog.controls)
        if (c.id == id) return &c;
    return nullptr;
}
