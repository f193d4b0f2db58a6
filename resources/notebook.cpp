// The options notebook's templates: dialog 20000 with the notebook and its buttons, and the
// eleven pages, each control of a setting under its bound id. Labels and group frames number
// from 20500 within each page. Pages are 250 x 170 dialog units; a field's label sits left of it.
#include <array>

#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "resources/emulation_modes.h"

namespace {

using K = ControlKind;

constexpr int kRow = 10;      // check box, radio button and label height
constexpr int kFieldH = 12;   // entry and drop-down height
constexpr int kPageCx = 250;  // every page
constexpr int kPageCy = 170;

constexpr ControlTemplate group(int id, const char* text, int x, int y, int cx, int cy) {
    return {K::Group, id, text, x, y, cx, cy, 0, 0};
}
constexpr ControlTemplate check(int id, const char* text, int x, int y, int cx) {
    return {K::Check, id, text, x, y, cx, kRow, 0, 0};
}
constexpr ControlTemplate radio(int id, const char* text, int x, int y, int cx) {
    return {K::Radio, id, text, x, y, cx, kRow, 0, 0};
}
// A field's name; its mnemonic moves the focus to the field that follows it.
constexpr ControlTemplate label(int id, const char* text, int x, int y, int cx) {
    return {K::Static, id, text, x, y + 1, cx, kRow, kCtlLabel, 0};
}
constexpr ControlTemplate note(int id, const char* text, int x, int y, int cx) {
    return {K::Static, id, text, x, y + 1, cx, kRow, 0, 0};
}
constexpr ControlTemplate entry(int id, int x, int y, int cx, int limit) {
    return {K::Entry, id, "", x, y, cx, kFieldH, 0, limit};
}

constexpr int L = kNbLabelFirst;

constexpr ControlTemplate kSerial[] = {
    group(L + 0, "Speed (bit/s)", 6, 4, 70, 144),
    radio(radio_id(kGroupBaud, 0), "300", 12, 16, 58),
    radio(radio_id(kGroupBaud, 1), "1200", 12, 27, 58),
    radio(radio_id(kGroupBaud, 2), "2400", 12, 38, 58),
    radio(radio_id(kGroupBaud, 3), "4800", 12, 49, 58),
    radio(radio_id(kGroupBaud, 4), "9600", 12, 60, 58),
    radio(radio_id(kGroupBaud, 5), "19200", 12, 71, 58),
    radio(radio_id(kGroupBaud, 6), "38400", 12, 82, 58),
    radio(radio_id(kGroupBaud, 7), "57600", 12, 93, 58),
    radio(radio_id(kGroupBaud, 8), "115200", 12, 104, 58),
    label(L + 5, "Ot~her", 12, 117, 58),
    entry(kEntOtherSpeed, 12, 130, 58, 10),
    group(L + 1, "Data bits", 82, 4, 76, 40),
    radio(radio_id(kGroupDataBits, 7), "~7 Data", 88, 16, 64),
    radio(radio_id(kGroupDataBits, 8), "~8 Data", 88, 27, 64),
    group(L + 2, "Stop bits", 82, 48, 76, 40),
    radio(radio_id(kGroupStopBits, 1), "~1 Stop", 88, 60, 64),
    radio(radio_id(kGroupStopBits, 2), "~2 Stop", 88, 71, 64),
    group(L + 3, "Parity", 164, 4, 80, 74),
    radio(radio_id(kGroupParity, 0), "~N", 170, 16, 68),
    radio(radio_id(kGroupParity, 1), "~O", 170, 27, 68),
    radio(radio_id(kGroupParity, 2), "~E", 170, 38, 68),
    radio(radio_id(kGroupParity, 3), "~M", 170, 49, 68),
    radio(radio_id(kGroupParity, 4), "~S", 170, 60, 68),
    group(L + 4, "Handshake and carrier", 82, 94, 162, 70),
    check(kChkRtsCts, "~RTS/CTS handshake", 88, 106, 150),
    check(kChkXonXoff, "~XOn/XOff handshake", 88, 117, 150),
    check(kChkDsrHandshake, "~DSR handshake", 88, 128, 150),
    check(kChkValidCd, "~Valid CD signal", 88, 139, 150),
    check(kChkAutobaud, "~Autobaud", 88, 150, 150),
};

constexpr ControlTemplate kTerminal[] = {
    group(L + 0, "Received data", 6, 4, 238, 72),
    check(kChkDestructiveBs, "Destructive ~backspace", 12, 16, 226),
    check(kChkShowCtrl, "Show ~ctrl chars", 12, 27, 226),
    check(kChkShowHexdump, "Show ~hexdump", 12, 38, 226),
    check(kChkStripHighBit, "S~trip high bit", 12, 49, 226),
    check(kChkCrToCrlf, "~Incoming CR to CR/LF", 12, 60, 226),
    group(L + 1, "Echo", 6, 80, 238, 38),
    check(kChkLocalEcho, "~Local echo (halfduplex)", 12, 92, 226),
    check(kChkHostEcho, "Send ~echo (hostmode)", 12, 103, 226),
    group(L + 2, "Clipboard", 6, 122, 238, 44),
    check(kChkSmartQuoting, "Smart ~Quoting", 12, 134, 110),
    check(kChkQuickSend, "Quick~send", 128, 134, 110),
    label(L + 3, "Quote ~width", 12, 147, 60),
    entry(kEntQuoteWidth, 76, 147, 30, 3),
    note(L + 4, "chars", 110, 147, 60),
};

constexpr ControlTemplate kCapture[] = {
    group(L + 0, "View buffer", 6, 4, 238, 32),
    label(L + 1, "~Size of viewbuffer", 12, 16, 90),
    entry(kEntCaptureKb, 106, 16, 40, 4),
    group(L + 2, "Log file", 6, 42, 238, 80),
    check(kChkLogOpen, "Now ~open", 12, 54, 226),
    check(kChkLogHeadings, "~Headings", 12, 65, 226),
    check(kChkLogAppend, "Save ~append", 12, 76, 226),
    label(L + 3, "~Defaultname", 12, 92, 60),
    entry(kEntLogName, 76, 92, 162, 64),
    check(kChkLogTimes, "~Time stamp before every line", 12, 108, 226),
};

constexpr ControlTemplate kEmulation[] = {
    group(L + 0, "Emulation", 6, 4, 238, 59),
    radio(radio_id(kGroupEmulation, kEmulationAnsi), "~ANSI", 12, 16, 226),
    radio(radio_id(kGroupEmulation, kEmulationVt100), "~VT100", 12, 27, 226),
    radio(radio_id(kGroupEmulation, kEmulationTty), "~TTY", 12, 38, 226),
    radio(radio_id(kGroupEmulation, kEmulationXterm), "~XTERM", 12, 49, 226),
    group(L + 1, "Keyboard and log", 6, 69, 238, 38),
    check(kChkSwapDelBs, "~Swap DEL and Backspace key", 12, 81, 226),
    check(kChkNoLogEscapes, "~Do not log VT100/ANSI codes", 12, 92, 226),
};

constexpr ControlTemplate kTransfer[] = {
    group(L + 0, "Protocol", 6, 4, 80, 48),
    radio(radio_id(kGroupProtocol, 1), "~XModem", 12, 16, 68),
    radio(radio_id(kGroupProtocol, 2), "~YModem", 12, 27, 68),
    radio(radio_id(kGroupProtocol, 3), "~ZModem", 12, 38, 68),
    group(L + 1, "XModem and YModem", 92, 4, 152, 48),
    check(kChkXmodemCrc, "C~RC on", 98, 16, 140),
    check(kChkBlock1024, "~Block 1024", 98, 27, 140),
    group(L + 2, "Transfers", 6, 56, 238, 68),
    check(kChkChopReceive, "C~hop receive", 12, 68, 226),
    check(kChkAlwaysDiscard, "Always dis~card", 12, 79, 226),
    check(kChkAutoTransfer, "~Autotransfer", 12, 90, 226),
    check(kChkStartTaps, "Start ~taps", 12, 101, 226),
    check(kChkTimeCritical, "Set ~priority 'time critical'", 12, 112, 226),
    group(L + 3, "ASCII upload", 6, 128, 238, 40),
    check(kChkAsciiCrlf, "CR -> CR/~LF", 12, 140, 226),
    label(L + 4, "char ~delay", 12, 152, 50),
    entry(kEntAsciiDelay, 66, 152, 30, 4),
    note(L + 5, "ms", 100, 152, 30),
};

constexpr ControlTemplate kModem[] = {
    group(L + 0, "Modem strings", 6, 4, 238, 92),
    label(L + 1, "~Init", 12, 16, 70),
    entry(kEntModemInit, 86, 16, 152, 79),
    label(L + 2, "Dial~prefix", 12, 31, 70),
    entry(kEntDialPrefix, 86, 31, 80, 15),
    label(L + 3, "~Suffix", 12, 46, 70),
    entry(kEntDialSuffix, 86, 46, 80, 15),
    label(L + 4, "~Attention", 12, 61, 70),
    entry(kEntAttention, 86, 61, 80, 15),
    label(L + 5, "~Hangup", 12, 76, 70),
    entry(kEntHangupCmd, 86, 76, 80, 15),
    group(L + 6, "Line", 6, 100, 238, 54),
    label(L + 7, "Break ~time (ms)", 12, 112, 70),
    entry(kEntBreakMs, 86, 112, 30, 4),
    check(kChkInitOnLoad, "Init ~when loading options file", 12, 128, 226),
    check(kChkDtrHangup, "Use ~DTR for Hangup", 12, 139, 226),
};

constexpr ControlTemplate kPath[] = {
    group(L + 0, "Directories", 6, 4, 238, 90), label(L + 1, "~Download", 12, 16, 50),
    entry(kEntDownloadDir, 66, 16, 172, 259),   label(L + 2, "~Upload", 12, 31, 50),
    entry(kEntUploadDir, 66, 31, 172, 259),     label(L + 3, "~Capture", 12, 46, 50),
    entry(kEntLogDir, 66, 46, 172, 259),        label(L + 4, "~Scripts", 12, 61, 50),
    entry(kEntScriptDir, 66, 61, 172, 259),     label(L + 5, "~Options", 12, 76, 50),
    entry(kEntOptionsDir, 66, 76, 172, 259),    group(L + 6, "Files and programs", 6, 98, 238, 62),
    label(L + 7, "Call ~Log", 12, 110, 50),     entry(kEntCallLog, 66, 110, 172, 259),
    label(L + 8, "S~hell", 12, 125, 50),        entry(kEntShell, 66, 125, 172, 259),
    label(L + 9, "~Editor", 12, 140, 50),       entry(kEntEditor, 66, 140, 172, 259),
};

// Ctrl-1 .. Ctrl-0 on the left, Alt-1 .. Alt-0 on the right, in the order of the macros.
constexpr int kMacroRow = 13;
constexpr ControlTemplate macro_label(int i) {
    constexpr const char* kNames[] = {
        "Ctrl-1", "Ctrl-2", "Ctrl-3", "Ctrl-4", "Ctrl-5", "Ctrl-6", "Ctrl-7",
        "Ctrl-8", "Ctrl-9", "Ctrl-0", "Alt-1",  "Alt-2",  "Alt-3",  "Alt-4",
        "Alt-5",  "Alt-6",  "Alt-7",  "Alt-8",  "Alt-9",  "Alt-0",
    };
    return note(L + 2 + i, kNames[i], i < 10 ? 12 : 132, 16 + kMacroRow * (i % 10), 28);
}
constexpr ControlTemplate macro_entry(int i) {
    return entry(kEntMacroFirst + i, i < 10 ? 42 : 162, 16 + kMacroRow * (i % 10), 76, 127);
}

// Each column: its group frame, then a name and an entry per key.
constexpr int kMacroCount = 20;
constexpr auto kMacroKeys = [] {
    std::array<ControlTemplate, 2 + 2 * kMacroCount + 1> a{};
    size_t n = 0;
    for (int i = 0; i < kMacroCount; i++) {
        if (i == 0) a[n++] = group(L + 0, "Ctrl keys", 6, 4, 118, 146);
        if (i == 10) a[n++] = group(L + 1, "Alt keys", 126, 4, 118, 146);
        a[n++] = macro_label(i);
        a[n++] = macro_entry(i);
    }
    a[n++] = note(L + 22, "^M sends Enter (Ctrl+M); ^^ sends one caret", 6, 154, 238);
    return a;
}();

// The rate radio buttons come first, so that they form one group; the rows pair each with the
// seconds of its rate: day column (even rates) and night column (odd rates).
constexpr int kRateRow = 14;
constexpr ControlTemplate rate_radio(int k) {
    constexpr const char* kZones[] = {"a", "", "b", "", "c", "", "d", ""};
    return radio(radio_id(kGroupUnitZone, k), kZones[k], k % 2 ? 182 : 114, 28 + kRateRow * (k / 2),
                 k % 2 ? 12 : 24);
}
constexpr ControlTemplate rate_entry(int k) {
    return entry(kEntUnitSecsFirst + k, k % 2 ? 196 : 140, 28 + kRateRow * (k / 2), 36, 4);
}

constexpr ControlTemplate kPhoneHead[] = {
    group(L + 0, "Timer shows", 6, 4, 96, 60),
    radio(radio_id(kGroupTimerMode, 0), "~Elapsed Time", 12, 16, 84),
    radio(radio_id(kGroupTimerMode, 1), "~Money", 12, 27, 84),
    radio(radio_id(kGroupTimerMode, 2), "~Fraction", 12, 38, 84),
    radio(radio_id(kGroupTimerMode, 3), "Time of ~day", 12, 49, 84),
    group(L + 1, "Seconds per unit", 108, 4, 136, 84),
    note(L + 2, "Day", 140, 15, 36),
    note(L + 3, "Night", 196, 15, 36),
};
constexpr ControlTemplate kPhoneTail[] = {
    group(L + 4, "Cost and warning", 6, 92, 238, 46),
    label(L + 5, "~Cost per unit", 12, 104, 60),
    entry(kEntUnitCost, 76, 104, 30, 4),
    note(L + 6, "hundredths", 110, 104, 80),
    label(L + 7, "~Warn at", 12, 120, 60),
    entry(kEntUnitWarnPct, 76, 120, 30, 3),
    note(L + 8, "% of a unit", 110, 120, 80),
};
constexpr int kRates = 8;
constexpr size_t kHeadCount = sizeof kPhoneHead / sizeof kPhoneHead[0];
constexpr size_t kTailCount = sizeof kPhoneTail / sizeof kPhoneTail[0];
constexpr auto kPhoneUnits = [] {
    std::array<ControlTemplate, kHeadCount + 2 * kRates + kTailCount> a{};
    size_t n = 0;
    for (const ControlTemplate& c : kPhoneHead) a[n++] = c;
    for (int k = 0; k < kRates; k++) a[n++] = rate_radio(k);
    for (int k = 0; k < kRates; k++) a[n++] = rate_entry(k);
    for (const ControlTemplate& c : kPhoneTail) a[n++] = c;
    return a;
}();

constexpr ControlTemplate kSafety[] = {
    group(L + 0, "Options", 6, 4, 238, 26),
    check(kChkSaveOnExit, "~Save options at end of program", 12, 16, 226),
    group(L + 1, "Ask \"Are you sure?\"", 6, 34, 238, 38),
    check(kChkAskClearCapture, "... before ~clearing capture", 12, 46, 226),
    check(kChkAskExit, "... before ~ending program", 12, 57, 226),
    group(L + 2, "Key macros", 6, 76, 238, 46),
    check(kChkMacrosLocked, "~Macro Keys locked (unusable)", 12, 88, 226),
    label(L + 3, "~Password", 12, 103, 50),
    {K::HiddenEntry, kEntPassword, "", 66, 103, 60, kFieldH, 0, 8},
};

constexpr ControlTemplate kWindow[] = {
    group(L + 0, "Font", 6, 4, 238, 32),
    label(L + 1, "~Font", 12, 16, 30),
    {K::Combo, kLstFont, "", 46, 16, 180, kFieldH, 0, 0},
    group(L + 2, "Window", 6, 40, 238, 60),
    check(kChkInitialHelp, "Initial ~help window", 12, 52, 226),
    check(kChkShowToolbar, "Show ~toolbar", 12, 63, 226),
    check(kChkShowStatusline, "Show ~statusline", 12, 74, 226),
    check(kChkTopOnCarrier, "~Jump to top if carrier detect", 12, 85, 226),
};

// The notebook fills the dialog above its buttons; its pages lie right of the tabs.
constexpr ControlTemplate kOptions[] = {
    {K::Notebook, kCtlNotebook, "", 4, 4, 344, 178, 0, 0},
    {K::Button, kBtnHelp, "Help", 4, 186, 50, 14, 0, 0},
    {K::Button, kCtlOk, "OK", 242, 186, 50, 14, kCtlDefault, 0},
    {K::Button, kCtlCancel, "Cancel", 298, 186, 50, 14, 0, 0},
};

constexpr DialogTemplate kTemplates[] = {
    {kDlgOptions, "Options Setting", 352, 204, kDlgTitled, kOptions},
    {kPageSerial, "Set Serial Parameters", kPageCx, kPageCy, 0, kSerial},
    {kPageTerminal, "Terminal", kPageCx, kPageCy, 0, kTerminal},
    {kPageCapture, "Capture", kPageCx, kPageCy, 0, kCapture},
    {kPageEmulation, "Emulation", kPageCx, kPageCy, 0, kEmulation},
    {kPageTransfer, "Transfer", kPageCx, kPageCy, 0, kTransfer},
    {kPageModem, "Modem", kPageCx, kPageCy, 0, kModem},
    {kPagePath, "Pathnames", kPageCx, kPageCy, 0, kPath},
    {kPageMacroKeys, "Define Function Keys", kPageCx, kPageCy, 0, kMacroKeys},
    {kPagePhoneUnits, "Phone Units", kPageCx, kPageCy, 0, kPhoneUnits},
    {kPageSafety, "Safety", kPageCx, kPageCy, 0, kSafety},
    {kPageWindow, "Window", kPageCx, kPageCy, 0, kWindow},
};

constexpr NotebookPage kPages[] = {
    {kPageSerial, "Serial", kCmdJumpSerial},
    {kPageTerminal, "Terminal", kCmdJumpTerminal},
    {kPageCapture, "Capture", kCmdJumpCapture},
    {kPageEmulation, "Emulation", kCmdJumpEmulation},
    {kPageTransfer, "Transfer", kCmdJumpTransfer},
    {kPageModem, "Modem", kCmdJumpModem},
    {kPagePath, "Pathnames", kCmdJumpPath},
    {kPageMacroKeys, "Key Macros", kCmdJumpMacroKeys},
    {kPagePhoneUnits, "Phone Units", kCmdJumpTimerunits},
    {kPageSafety, "Safety", kCmdJumpSafety},
    {kPageWindow, "Window", kCmdJumpWindow},
};

}  // namespace

std::span<const DialogTemplate> notebook_templates() {
    return kTemplates;
}

std::span<const NotebookPage> notebook_pages() {
    return kPages;
}
