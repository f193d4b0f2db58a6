// Menu 1000: the menu bar of the main window with every command the user can choose, and the
// commands reached only by key, timer, status line or script.
#include "resources/menu.h"

#include "resources/dialog1.h"

namespace {

// Describes the main window's menus as constant tables and answers questions about command ids.
// Each menu is an array of items, and the bar's items refer to those arrays through spans, so a
// submenu's array has to be defined before the table that names it. Lookups walk this tree from
// the bar down, depth first. Ids that work without a menu item sit in a separate list, and the
// check for a known command consults that list first and the tree second. The tables never change
// at run time.
constexpr MenuItem kSeparator = {0, nullptr, kMenuSeparatorItem, {}};

constexpr MenuItem kFile[] = {
    {kCmdOpenDevice, "~Open Device...", 0, {}},
    kSeparator,
    {kCmdEditFile, "~Edit File\tAlt+E", 0, {}},
    {kCmdShell, "OS/2 ~Shell\tAlt+/", 0, {}},
    kSeparator,
    {kCmdExit, "E~xit\tF3", 0, {}},
};

constexpr MenuItem kLogfile[] = {
    {kCmdLogOpen, "~Open", 0, {}},
    {kCmdLogClose, "~Close", 0, {}},
    kSeparator,
    {kCmdLogName, "~Name", 0, {}},
    {kCmdLogDefaultName, "~Defaultname", 0, {}},
};

constexpr MenuItem kCapture[] = {
    {kCmdBrowse, "~Browse\tF9", 0, {}},  kSeparator,
    {kCmdCaptureClear, "~Clear", 0, {}}, {kCmdCaptureLoad, "~Load", 0, {}},
    {kCmdCapturePrint, "~Print", 0, {}}, {kCmdCaptureEdit, "~Edit", 0, {}},
};

constexpr MenuItem kCliptext[] = {
    {kCmdClipMark, "~Mark", 0, {}},
    kSeparator,
    {kCmdClipSend, "~Send\tShift+Ins", 0, {}},
    {kCmdClipSendNoCr, "Send (no ~CR's)", 0, {}},
    {kCmdClipSendQuoted, "Send ~quoted\tAlt+Q", 0, {}},
    kSeparator,
    {kCmdClipEdit, "~Edit", 0, {}},
    {kCmdClipPrint, "~Print", 0, {}},
};

constexpr MenuItem kTransfer[] = {
    {kCmdDownload, "~Download\tPgDn", 0, {}},
    {kCmdUpload, "~Upload\tPgUp", 0, {}},
    {kCmdAsciiSend, "~ASCII-Send", 0, {}},
    kSeparator,
    {kCmdPlugs, "~Plugs", 0, {}},
};

// The phone book appends a separator 8200 and its "Call <name>" items 8201, ... at the end.
constexpr MenuItem kModem[] = {
    {kCmdPhonebook, "~Phonebook\tF10", 0, {}},
    kSeparator,
    {kCmdDial, "~Dial", 0, {}},
    {kCmdXDial, "~XDial", 0, {}},
    {kCmdRedial, "~Redial\tAlt+R", 0, {}},
    {kCmdCallNext, "Call ~next\tAlt+N", 0, {}},
    {kCmdHangup, "~Hangup\tAlt+H", 0, {}},
    kSeparator,
    {kCmdSendBreak, "Send ~Break\tCtrl+End", 0, {}},
};

constexpr MenuItem kScript[] = {
    {kCmdStartScript, "~Start Script", 0, {}},
    {kCmdStopScript, "S~top Script", 0, {}},
};

constexpr MenuItem kTimer[] = {
    {kCmdResetTimer, "~Reset Timer", 0, {}},
    {kCmdStopTimer, "~Stop Timer", 0, {}},
    {kCmdGoTimer, "~Go Timer", 0, {}},
    {kCmdSetTimer, "S~et Timer", 0, {}},
};

// The notebook's pages in tab order, named as their tabs are.
constexpr MenuItem kJumpTo[] = {
    {kCmdJumpSerial, "~Serial", 0, {}},          {kCmdJumpTerminal, "~Terminal", 0, {}},
    {kCmdJumpCapture, "~Capture", 0, {}},        {kCmdJumpEmulation, "~Emulation", 0, {}},
    {kCmdJumpTransfer, "T~ransfer", 0, {}},      {kCmdJumpModem, "~Modem", 0, {}},
    {kCmdJumpPath, "~Pathnames", 0, {}},         {kCmdJumpMacroKeys, "~Key Macros", 0, {}},
    {kCmdJumpTimerunits, "Phone ~Units", 0, {}}, {kCmdJumpSafety, "S~afety", 0, {}},
    {kCmdJumpWindow, "~Window", 0, {}},
};

// The letter after "~" is different for each item here, which is why Load Options uses its "d":
// "L" belongs to Lock Macros. A new item needs a letter that is still free in its own menu.
constexpr MenuItem kOptions[] = {
    {kCmdSettings, "~Settings", 0, {}},
    {kMenuJumpTo, "~Jump to", 0, kJumpTo},
    kSeparator,
    {kCmdSaveOptions, "Save ~Options", 0, {}},
    {kCmdLoadOptions, "Loa~d Options", 0, {}},
    {kCmdResetOptions, "~Reset Options", 0, {}},
    kSeparator,
    {kCmdLockMacros, "~Lock Macros", 0, {}},
    {kCmdUnlockMacros, "~Unlock Macros", 0, {}},
};

constexpr MenuItem kHelp[] = {
    {kCmdHelpContents, "Help ~contents", 0, {}},
    {kCmdHelpGeneral, "~General help", 0, {}},
    {kCmdHelpUsing, "~Using help", 0, {}},
    {kCmdHelpKeys, "~Keys", 0, {}},
};

// Transfer, Timer and Cliptext would all compete for "T" or "C", so they take "r", "i" and "t" and
// the ten mnemonics stay distinct.
constexpr MenuItem kBar[] = {
    {kMenuFile, "~File", 0, kFile},
    {kMenuLogfile, "~Logfile", 0, kLogfile},
    {kMenuCapture, "~Capture", 0, kCapture},
    {kMenuCliptext, "Clip~text", 0, kCliptext},
    {kMenuTransfer, "T~ransfer", 0, kTransfer},
    {kMenuModem, "~Modem", 0, kModem},
    {kMenuScript, "~Script", 0, kScript},
    {kMenuTimer, "T~imer", 0, kTimer},
    {kMenuOptions, "~Options", 0, kOptions},
    {kMenuHelp, "~Help", 0, kHelp},
};

// An id listed here passes command_known without appearing in any menu. kCmdLogToggle, for
// example, is the id of the status line's check box.
constexpr int kHidden[] = {
    kCmdShowChunk,       kCmdSendByte,        kCmdTick,
    kCmdLogToggle,       kCmdCaptureClearNow, kCmdSerialReport,
    kCmdNotImplemented1, kCmdNotImplemented2, kCmdScriptFound,
    kCmdScriptTimeout,   kCmdScriptStep,      kCmdAutoDownload,
    kCmdAutoUpload,
};

// Returns the first match in display order, or nullptr; the recursion ends at items whose sub is
// empty.
const MenuItem* find_in(std::span<const MenuItem> items, int id) {
    for (const MenuItem& item : items) {
        // Separators carry id 0, so without this skip a search for 0 would return a line instead
        // of nullptr.
        if (item.flags & kMenuSeparatorItem) continue;
        if (item.id == id) return &item;
        // A submenu's own id is compared before its contents. kCmdJumpSerial is therefore reached
        // through kMenuOptions, then kMenuJumpTo, then kJumpTo.
        if (const MenuItem* found = find_in(item.sub, id)) return found;
    }
    return nullptr;
}

}  // namespace

std::span<const MenuItem> menu_bar() {
    return kBar;
}

const MenuItem* menu_find(int id) {
    return find_in(kBar, id);
}

std::span<const int> hidden_commands() {
    return kHidden;
}

bool command_known(int id) {
    for (int h : kHidden)
        if (h == id) return true;
    const MenuItem* item = menu_find(id);
    // A submenu such as kMenuJumpTo is found but has items in sub, so it does not count as a
    // command; the null test covers ids found nowhere.
    return item && item->sub.empty();
}
