// The accelerator table of the main window: the keys that choose a command directly. The window
// system sees them before the terminal's own key handling does.
#include "resources/accel.h"

#include "resources/dialog1.h"

namespace {

// Letters must be lower case, since accel_command folds the pressed key before comparing. The
// first match wins, so a key and modifier pair must be unique both as listed and after
// accel_modifiers has moved it.
constexpr Accel kAccels[] = {
    {kKeyF3, 0, kCmdExit},
    {'x', kModAlt, kCmdExit},
    {kKeyF9, 0, kCmdBrowse},
    {'b', kModAlt, kCmdBrowse},
    {kKeyF10, 0, kCmdPhonebook},
    {'d', kModAlt, kCmdPhonebook},
    {kKeyF10, kModCtrl | kModShift, kCmdSerialReport},
    {kKeyInsert, kModShift, kCmdClipSend},
    {kKeyEnd, kModCtrl, kCmdSendBreak},
    {'e', kModAlt, kCmdEditFile},
    {'h', kModAlt, kCmdHangup},
    {'n', kModAlt, kCmdCallNext},
    {'l', kModAlt, kCmdLogToggle},
    {'q', kModAlt, kCmdClipSendQuoted},
    {'r', kModAlt, kCmdRedial},
    {'/', kModAlt, kCmdShell},
};

}  // namespace

std::span<const Accel> accel_table() {
    return kAccels;
}

int accel_modifiers(const Accel& a, bool host_keys) {
    if (!host_keys) return a.modifiers;
    // Relies on F1 to F12 being consecutive in AccelKey.
    const bool function_key = a.key >= kKeyF1 && a.key <= kKeyF12;
    // Editors on the host take Ctrl with the editing keys (Ctrl+End: the end of the file);
    // a break sent instead could even be a SysRq request to a Linux console.
    const bool editing_key = a.key == kKeyEnd || a.key == kKeyHome || a.key == kKeyDelete ||
                             a.key == kKeyPageUp || a.key == kKeyPageDown;
    if (a.modifiers == kModAlt || (a.modifiers == 0 && function_key) ||
        (a.modifiers == kModCtrl && editing_key))
        return kModCtrl | kModShift;
    // Makes room for the keys moved above: F10 becomes Ctrl+Shift+F10, so the serial report, which
    // had that combination, needs Alt too.
    if (a.modifiers == (kModCtrl | kModShift)) return kModCtrl | kModShift | kModAlt;
    return a.modifiers;
}

// With host_keys "E~xit\tF3" becomes "E~xit\tCtrl+Shift+F3".
std::string accel_menu_text(const char* text, bool host_keys) {
    std::string s = text ? text : "";
    const size_t tab = s.find('\t');
    if (!host_keys || tab == std::string::npos) return s;
    std::string key = s.substr(tab + 1);
    int mods = 0;
    for (;;) {
        // Strips the prefixes in whatever order they come; the rebuilt text always names Ctrl,
        // Shift, Alt in that order.
        if (key.rfind("Ctrl+", 0) == 0) {
            mods |= kModCtrl;
            key.erase(0, 5);
        } else if (key.rfind("Shift+", 0) == 0) {
            mods |= kModShift;
            key.erase(0, 6);
        } else if (key.rfind("Alt+", 0) == 0) {
            mods |= kModAlt;
            key.erase(0, 4);
        } else {
            break;
        }
    }
    // The digit keeps a plain letter F from counting as a function key; F10 to F12 pass by their
    // first digit.
    const bool function_key = key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9';
    const bool paging = key == "PgUp" || key == "PgDn";
    const bool editing = paging || key == "End" || key == "Home" || key == "Del";
    int moved = mods;
    // Must stay in step with accel_modifiers, or the menu names keys that do nothing. Only the
    // bare paging keys differ, as they are not in kAccels.
    if (mods == kModAlt || (mods == 0 && (function_key || paging)) || (mods == kModCtrl && editing))
        moved = kModCtrl | kModShift;
    else if (mods == (kModCtrl | kModShift))
        moved = kModCtrl | kModShift | kModAlt;
    if (moved == mods) return s;
    std::string shown = s.substr(0, tab + 1);
    if (moved & kModCtrl) shown += "Ctrl+";
    if (moved & kModShift) shown += "Shift+";
    if (moved & kModAlt) shown += "Alt+";
    return shown + key;
}

int accel_command(int key, int modifiers, bool host_keys) {
    if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
    // The table's modifiers are moved, not the pressed ones. With host_keys Ctrl+Shift+X therefore
    // gives kCmdExit, while Alt+X gives 0.
    for (const Accel& a : kAccels)
        if (a.key == key && accel_modifiers(a, host_keys) == modifiers) return a.command;
    return 0;
}
