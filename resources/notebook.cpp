// The options notebook's templates: dialog 20000 with the notebook and its buttons, and the
// eleven pages, each control of a setting under its bound id. Labels and group frames number
// from 20500 within each page. Pages are 250 x 170 dialog units; a field's label sits left of it.
// Each setting's control carries a tip that says in plain words what it does; the labels keep
// the program's established names.
#include <array>

#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "resources/emulation_modes.h"
#include "resources/strings.h"

namespace {

using K = ControlKind;

// Lays out the options notebook and its pages as constant tables built at compile time. Small
// helper functions turn a few arguments into a control with the usual height and flags, and each
// page is an array of such controls. One table then joins every array with its dialog id, title
// and size, while two others give the tab order and tie Browse buttons to their fields. The
// functions at the end only hand out views of these tables. The order inside a page array matters:
// a label names the control after it, and neighbouring radio buttons form one group.
constexpr int kRow = 10;      // check box, radio button and label height
// Browse buttons use this height too, so that they line up with the fields beside them.
constexpr int kFieldH = 12;   // entry and drop-down height
// Frames start at x = 6 and the rightmost ones end at 244, for example 164 + 80 on the Serial
// page, which leaves the same margin on both sides.
constexpr int kPageCx = 250;  // every page
// The Transfer page comes closest to this limit: its last frame ends at 128 + 40 = 168.
constexpr int kPageCy = 170;

// A frame is only drawn around its controls and does not contain them: positions inside it still
// count from the page's corner, so moving a frame means moving each control in it as well.
constexpr ControlTemplate group(int id, const char* text, int x, int y, int cx, int cy) {
    return {K::Group, id, text, x, y, cx, cy, 0, 0};
}
// The tip has no default here, so a check box cannot be added through this helper without an
// explanation. Pages place these rows 11 units apart, one more than kRow.
constexpr ControlTemplate check(int id, const char* text, int x, int y, int cx, const char* tip) {
    return {K::Check, id, text, x, y, cx, kRow, 0, 0, tip};
}
// The tip may be left out, as the speed buttons do, whose captions are plain numbers. The id
// should come from radio_id, because it carries both the group and the value that the button
// stands for.
constexpr ControlTemplate radio(int id, const char* text, int x, int y, int cx,
                                const char* tip = nullptr) {
    return {K::Radio, id, text, x, y, cx, kRow, 0, 0, tip};
}
// A field's name; its mnemonic moves the focus to the field that follows it.
constexpr ControlTemplate label(int id, const char* text, int x, int y, int cx) {
    // One unit lower than the y given, so that text 10 high sits in the middle of a field 12 high:
    // with y = 16 the field covers 16 to 28 and the label 17 to 27. Callers pass the same y to
    // both.
    return {K::Static, id, text, x, y + 1, cx, kRow, kCtlLabel, 0};
}
// Text that belongs to no following control, such as a unit behind a field or a column heading. It
// has the label's offset but not kCtlLabel; with that flag it would claim the next control as the
// one it names.
constexpr ControlTemplate note(int id, const char* text, int x, int y, int cx) {
    return {K::Static, id, text, x, y + 1, cx, kRow, 0, 0};
}
// The field starts empty, and limit is the greatest number of characters it takes, not the
// greatest value. A numeric field with limit 4 therefore accepts up to 9999, and any narrower
// range has to be checked where the value is read.
constexpr ControlTemplate entry(int id, int x, int y, int cx, int limit, const char* tip) {
    return {K::Entry, id, "", x, y, cx, kFieldH, 0, limit, tip};
}

// Each page counts its labels and frames from this base again, so the same id occurs on several
// pages. That works because a control is looked up within one template. The offsets must stay
// below 100, where the Browse button ids begin; the highest one used is 22, on the macro page.
constexpr int L = kNbLabelFirst;

// A speed button's id holds an index, not the rate: 115200 is index 8 and so 20200 + 10 + 8 =
// 20218. Data bits, stop bits and parity hold the value itself, so 7 data bits is 20227. The
// frames between those three sets also keep them apart: without one, two neighbouring sets of
// radio buttons would merge, and choosing a stop bit would clear the data bits. The field for
// other speeds takes ten digits, enough for 4294967295.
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
    entry(kEntOtherSpeed, 12, 130, 58, 10,
          "Any other speed in bit/s, for example 230400, 250000 or 1000000, as far as the "
          "device takes it; a speed typed here wins over the buttons"),
    group(L + 1, "Data bits", 82, 4, 76, 40),
    radio(radio_id(kGroupDataBits, 7), "~7 Data", 88, 16, 64,
          "Seven data bits per character, for old text-only systems"),
    radio(radio_id(kGroupDataBits, 8), "~8 Data", 88, 27, 64,
          "Eight data bits per character: the usual setting"),
    group(L + 2, "Stop bits", 82, 48, 76, 40),
    radio(radio_id(kGroupStopBits, 1), "~1 Stop", 88, 60, 64,
          "One stop bit after each character: the usual setting"),
    radio(radio_id(kGroupStopBits, 2), "~2 Stop", 88, 71, 64,
          "Two stop bits after each character, for devices that need them"),
    group(L + 3, "Parity", 164, 4, 80, 74),
    radio(radio_id(kGroupParity, 0), "~None", 170, 16, 68,
          "No parity bit: the usual setting (8N1)"),
    radio(radio_id(kGroupParity, 1), "~Odd", 170, 27, 68,
          "A parity bit that makes the number of 1 bits odd"),
    radio(radio_id(kGroupParity, 2), "~Even", 170, 38, 68,
          "A parity bit that makes the number of 1 bits even"),
    radio(radio_id(kGroupParity, 3), "~Mark", 170, 49, 68, "A parity bit that is always 1"),
    radio(radio_id(kGroupParity, 4), "~Space", 170, 60, 68, "A parity bit that is always 0"),
    group(L + 4, "Handshake and carrier", 82, 94, 162, 70),
    check(kChkRtsCts, "~RTS/CTS handshake", 88, 106, 150,
          "Hardware flow control over the RTS and CTS lines; the cable must carry them"),
    check(kChkXonXoff, "~XOn/XOff handshake", 88, 117, 150,
          "Software flow control: the other side pauses us with XOFF (Ctrl+S) and resumes with "
          "XON (Ctrl+Q); off while a file is received"),
    check(kChkDsrHandshake, "~DSR handshake", 88, 128, 150,
          "Send only while the other side raises its DSR (data set ready) line"),
    check(kChkValidCd, "~Valid CD signal", 88, 139, 150,
          "The modem's carrier-detect line (CD, DCD) tells whether a call is connected: the "
          "call timer, log headings, calling log and hang-up questions follow it. Turn it off "
          "for a cable or adapter without that line"),
    check(kChkAutobaud, "~Autobaud", 88, 150, 150,
          "Take the line speed from the modem's CONNECT message (for example CONNECT 2400)"),
};

// The two clipboard check boxes share one row: the first ends at 12 + 110 = 122, and the second
// starts at 128. The unit "chars" is a note, since it follows its field and names nothing after
// it.
constexpr ControlTemplate kTerminal[] = {
    group(L + 0, "Received data", 6, 4, 238, 72),
    check(kChkDestructiveBs, "Destructive ~backspace", 12, 16, 226,
          "A received backspace erases the character it moves back over"),
    check(kChkShowCtrl, "Show ~ctrl chars", 12, 27, 226,
          "Show received control characters as a caret and a letter (^M for CR) instead of "
          "acting on them"),
    check(kChkShowHexdump, "Show ~hexdump", 12, 38, 226,
          "Show received bytes as hexadecimal numbers, to see exactly what arrives"),
    check(kChkStripHighBit, "S~trip high bit", 12, 49, 226,
          "Clear bit 7 of every received byte, for hosts that send 7-bit text with a parity "
          "bit as data"),
    check(kChkCrToCrlf, "~Incoming CR to CR/LF", 12, 60, 226,
          "Start a new line at every received CR or LF, for hosts that send only one of them "
          "(not in VT100 emulation)"),
    group(L + 1, "Echo", 6, 80, 238, 38),
    check(kChkLocalEcho, "~Local echo (halfduplex)", 12, 92, 226,
          "Show what you type yourself, for a remote side that does not echo it (half duplex)"),
    check(kChkHostEcho, "Send ~echo (hostmode)", 12, 103, 226,
          "Send received text back to the line, so that a caller sees what they type (host "
          "mode)"),
    group(L + 2, "Clipboard", 6, 122, 238, 44),
    check(kChkSmartQuoting, "Smart ~Quoting", 12, 134, 110,
          "Cliptext > Send quoted re-wraps the clipboard text to the quote width, each line "
          "starting with \"> \""),
    check(kChkQuickSend, "Quick~send", 128, 134, 110,
          "Text you mark with the mouse within one row is sent at once"),
    label(L + 3, "Quote ~width", 12, 147, 60),
    entry(kEntQuoteWidth, 76, 147, 30, 3, "Line width of Send quoted, in characters"),
    note(L + 4, "chars", 110, 147, 60),
};

// The buffer size field takes four characters, just enough for a value written as 128K. The log
// name's limit of 64 applies to the pattern as typed, with its & codes, not to the name that
// results from it.
constexpr ControlTemplate kCapture[] = {
    group(L + 0, "View buffer", 6, 4, 238, 32),
    label(L + 1, "~Size of viewbuffer", 12, 16, 90),
    entry(kEntCaptureKb, 106, 16, 40, 4,
          "Size of the capture buffer that Browse (F9) shows, in kilobytes, for example 128K; "
          "when it is full, its oldest quarter is dropped"),
    group(L + 2, "Log file", 6, 42, 238, 80),
    check(kChkLogOpen, "Now ~open", 12, 54, 226, "Write what the terminal shows into the log file"),
    check(kChkLogHeadings, "~Headings", 12, 65, 226,
          "Write a line with the date and time into the log when a call connects, and one "
          "when it ends"),
    check(kChkLogAppend, "Save ~append", 12, 76, 226,
          "Add to an existing log file instead of replacing it"),
    label(L + 3, "~Defaultname", 12, 92, 60),
    entry(kEntLogName, 76, 92, 162, 64,
          "The log file's name. &d is the day, &m the month, &y the year since 1900 (127 for "
          "2027), &h the hour, &i the minute, each with two digits at least; && is one &. "
          "Q_&m_&d.LOG is Q_01_04.LOG on 4 January"),
    check(kChkLogTimes, "~Time stamp before every line", 12, 108, 226,
          "Begin every line of the log file with the local date and time, for example "
          "2027-01-04 10:39:26.123; the capture buffer and Browse stay as received"),
};

// The ids are built from the shared emulation numbers, so a button keeps its meaning when the rows
// are rearranged: kEmulationXterm is 4 and gives 20200 + 30 + 4 = 20234. A new emulation needs a
// number there, a row here and a taller frame.
constexpr ControlTemplate kEmulation[] = {
    group(L + 0, "Emulation", 6, 4, 238, 59),
    radio(radio_id(kGroupEmulation, kEmulationAnsi), "~ANSI", 12, 16, 226,
          "ANSI screen control with colours, as bulletin boards send it"),
    radio(radio_id(kGroupEmulation, kEmulationVt100), "~VT100", 12, 27, 226,
          "A VT100 terminal: its line-drawing characters, cursor and keypad keys, no colours; "
          "received line ends are never converted"),
    radio(radio_id(kGroupEmulation, kEmulationTty), "~TTY", 12, 38, 226,
          "A plain teletype: control sequences are not interpreted"),
    radio(radio_id(kGroupEmulation, kEmulationXterm), "~XTERM", 12, 49, 226,
          "The terminal today's programs expect (TERM=xterm-256color): UTF-8 text, 256 and "
          "true colours, the alternate screen of full-screen programs"),
    group(L + 1, "Keyboard and log", 6, 69, 238, 38),
    check(kChkSwapDelBs, "~Swap DEL and Backspace key", 12, 81, 226,
          "Backspace sends DEL (127) and Delete sends BS (8), for hosts that expect them so"),
    check(kChkNoLogEscapes, "~Do not log VT100/ANSI codes", 12, 92, 226,
          "Keep the screen control sequences out of the log file and the capture buffer, so "
          "that they hold plain text"),
};

// Protocol values start at 1, so the buttons are 20251 to 20253 and no button stands for 0. Check
// box ids come from the settings and do not follow the order on the page, so rows can be moved
// without renumbering them.
constexpr ControlTemplate kTransfer[] = {
    group(L + 0, "Protocol", 6, 4, 80, 48),
    radio(radio_id(kGroupProtocol, 1), "~XModem", 12, 16, 68,
          "One file at a time, without its name: a download asks where to store it"),
    radio(radio_id(kGroupProtocol, 2), "~YModem", 12, 27, 68,
          "Files with their names and sizes, in blocks"),
    radio(radio_id(kGroupProtocol, 3), "~ZModem", 12, 38, 68,
          "The fastest: files with their names and sizes; the sender can start it by itself"),
    group(L + 1, "XModem and YModem", 92, 4, 152, 48),
    check(kChkXmodemCrc, "C~RC on", 98, 16, 140,
          "XModem checks each block with a CRC instead of a simple checksum"),
    check(kChkBlock1024, "~Block 1024", 98, 27, 140,
          "XModem and YModem send blocks of 1024 bytes instead of 128"),
    group(L + 2, "Transfers", 6, 56, 238, 68),
    check(kChkChopReceive, "C~hop receive", 12, 68, 226,
          "XModem and YModem pad a file's last block; when the file's size is not known, cut "
          "that padding off the received file"),
    check(kChkAlwaysDiscard, "Always dis~card", 12, 79, 226,
          "A ZModem download ends after its first file and tells the sender it failed; leave "
          "it off"),
    check(kChkAutoTransfer, "~Autotransfer", 12, 90, 226,
          "Start a ZModem download or upload at once when the other side begins one"),
    check(kChkStartTaps, "Start ~taps", 12, 101, 226,
          "When a file is received, start the viewer for its type, which shows it while it "
          "arrives: TAP_GIF for a GIF image, TAP_ALL for other files if you have one"),
    check(kChkTimeCritical, "Set ~priority 'time critical'", 12, 112, 226,
          "Raise the program's priority while a transfer runs, so that a busy machine does "
          "not slow it (where the system allows it)"),
    group(L + 3, "ASCII upload", 6, 128, 238, 40),
    check(kChkAsciiCrlf, "CR -> CR/~LF", 12, 140, 226,
          "ASCII-Send sends every line end as CR and LF"),
    label(L + 4, "char ~delay", 12, 152, 50),
    entry(kEntAsciiDelay, 66, 152, 30, 4,
          "ASCII-Send pauses this many milliseconds after each character (four times as long "
          "after a line end)"),
    note(L + 5, "ms", 100, 152, 30),
};

// Fields are 15 units apart here, which leaves a gap of 3 between them. The init string may have
// 79 characters, while the prefix, suffix, attention and hangup strings stop at 15.
constexpr ControlTemplate kModem[] = {
    group(L + 0, "Modem strings", 6, 4, 238, 92),
    label(L + 1, "~Init", 12, 16, 70),
    entry(kEntModemInit, 86, 16, 152, 79,
          "Sent to the modem, followed by CR, when the program starts and after an options "
          "file is loaded (default ATZ)"),
    label(L + 2, "Dial~prefix", 12, 31, 70),
    entry(kEntDialPrefix, 86, 31, 80, 15,
          "Sent before the number when dialing (default ATD; ATDT dials by tone, ATDP by "
          "pulse)"),
    label(L + 3, "~Suffix", 12, 46, 70),
    entry(kEntDialSuffix, 86, 46, 80, 15, "Sent after the number when dialing, before the CR"),
    label(L + 4, "~Attention", 12, 61, 70),
    entry(kEntAttention, 86, 61, 80, 15,
          "Switches the modem from data to command mode before hanging up (default +++)"),
    label(L + 5, "~Hangup", 12, 76, 70),
    entry(kEntHangupCmd, 86, 76, 80, 15,
          "The command that hangs up, sent after the attention string (default ATH)"),
    group(L + 6, "Line", 6, 100, 238, 54),
    label(L + 7, "Break ~time (ms)", 12, 112, 70),
    entry(kEntBreakMs, 86, 112, 30, 4,
          "Length of the break that Send Break (Ctrl+End) sends, in milliseconds"),
    check(kChkInitOnLoad, "Init ~when loading options file", 12, 128, 226,
          "Send the init string when Load Options, a script or a phone-book entry loads an "
          "options file (not while a call is connected)"),
    check(kChkDtrHangup, "Use ~DTR for Hangup", 12, 139, 226,
          "Hang up by dropping the DTR line for half a second instead of sending commands"),
};

// Each path field: its label, the field, and a Browse button beside it that fills it from a
// dialog.
constexpr ControlTemplate path_label(int n, int y, const char* text) {
    // The label ends at 12 + 50 = 62, just before the field at 66. Here n is the offset from L,
    // which is not the number of the Browse button in the same row.
    return label(L + n, text, 12, y, 50);
}
// Every path field shares this position, width and limit of 259 characters. It ends at 66 + 108 =
// 174, and the Browse button follows at 178.
constexpr ControlTemplate path_entry(int id, int y, const char* tip) {
    return entry(id, 66, y, 108, 259, tip);
}
// The number n fixes the button's id and must agree with kBrowse, which decides the field that the
// choice goes into. browse(2, 46) is button 20602, and kBrowse ties that to kEntLogDir, the field
// at y = 46.
constexpr ControlTemplate browse(int n, int y, const char* tip) {
    return {K::Button, kBtnBrowseFirst + n, "Browse...", 178, y, 60, kFieldH, 0, 0, tip};
}
// Shared by the five directory buttons; the call log's button has its own text because it asks for
// a file.
constexpr const char* kChooseDir = "Choose the directory in a dialog";
constexpr const char* kChooseProgram = "Choose the program in a dialog";

// Each row is written as label, field, button. The label has to come directly before its field, or
// its mnemonic would lead to the button instead. The second frame uses up offset 6, so label
// numbers run one ahead of the button numbers in the first frame and two ahead in the second:
// Editor has label 9 and button 7.
constexpr ControlTemplate kPath[] = {
    group(L + 0, "Directories", 6, 4, 238, 90),
    path_label(1, 16, "~Download"),
    path_entry(kEntDownloadDir, 16, "Directory where received files are stored"),
    browse(0, 16, kChooseDir),
    path_label(2, 31, "~Upload"),
    path_entry(kEntUploadDir, 31, "Directory in which the upload file dialogs start"),
    browse(1, 31, kChooseDir),
    path_label(3, 46, "~Capture"),
    path_entry(kEntLogDir, 46, "Directory of the log files (the Logfile menu)"),
    browse(2, 46, kChooseDir),
    path_label(4, 61, "~Scripts"),
    path_entry(kEntScriptDir, 61, "Directory of the scripts, also of XDIAL and QUEDIAL"),
    browse(3, 61, kChooseDir),
    path_label(5, 76, "~Options"),
    path_entry(kEntOptionsDir, 76, "Directory in which the options file dialogs start"),
    browse(4, 76, kChooseDir),
    group(L + 6, "Files and programs", 6, 98, 238, 62),
    path_label(7, 110, "Call ~Log"),
    path_entry(kEntCallLog, 110,
               "The calling log file, one line per call with its time and cost; empty for none"),
    browse(5, 110, "Choose the file in a dialog"),
    path_label(8, 125, "S~hell"),
    path_entry(kEntShell, 125, "The program that File > OS/2 Shell (Alt+/) starts"),
    browse(6, 125, kChooseProgram),
    path_label(9, 140, "~Editor"),
    path_entry(kEntEditor, 140,
               "The editor for Edit File (Alt+E), Capture > Edit and Cliptext > Edit"),
    browse(7, 140, kChooseProgram),
};

// One row for each browse() call in kPath. The flag is true for the five directories and false for
// the last three, which ask for a file. A new path field needs its controls in kPath, a row here
// and a title string.
constexpr BrowseField kBrowse[] = {
    {kBtnBrowseFirst + 0, kEntDownloadDir, true, kStrSelectDownloadDir},
    {kBtnBrowseFirst + 1, kEntUploadDir, true, kStrSelectUploadDir},
    {kBtnBrowseFirst + 2, kEntLogDir, true, kStrSelectLogDir},
    {kBtnBrowseFirst + 3, kEntScriptDir, true, kStrSelectScriptDir},
    {kBtnBrowseFirst + 4, kEntOptionsDir, true, kStrSelectOptionsDir},
    {kBtnBrowseFirst + 5, kEntCallLog, false, kStrSelectCallLog},
    {kBtnBrowseFirst + 6, kEntShell, false, kStrSelectShell},
    {kBtnBrowseFirst + 7, kEntEditor, false, kStrSelectEditor},
};

// Ctrl-1 .. Ctrl-0 on the left, Alt-1 .. Alt-0 on the right, in the order of the macros.
constexpr int kMacroRow = 13;
// Index i runs from 0 to 19, with the Ctrl keys first. An index outside that range would read past
// kNames, which the compiler rejects because the page is computed as a constant.
constexpr ControlTemplate macro_label(int i) {
    // The array is local, but the pointers in it lead to string literals, which last as long as
    // the program, so the returned control may keep one.
    constexpr const char* kNames[] = {
        "Ctrl-1", "Ctrl-2", "Ctrl-3", "Ctrl-4", "Ctrl-5", "Ctrl-6", "Ctrl-7",
        "Ctrl-8", "Ctrl-9", "Ctrl-0", "Alt-1",  "Alt-2",  "Alt-3",  "Alt-4",
        "Alt-5",  "Alt-6",  "Alt-7",  "Alt-8",  "Alt-9",  "Alt-0",
    };
    // For i = 12 this is "Alt-3" with id L + 14, in the right column at x = 132 and in the third
    // row at y = 16 + 13 * 2 = 42. Offsets 0 and 1 are left for the two frames.
    return note(L + 2 + i, kNames[i], i < 10 ? 12 : 132, 16 + kMacroRow * (i % 10), 28);
}
// Uses the same column and row arithmetic as macro_label, so the two must change together. For i =
// 12 the field is 20352 at x = 162, y = 42. The last macro gets 20359, directly below the ids of
// the seconds fields, so the range has no room for another key.
constexpr ControlTemplate macro_entry(int i) {
    return entry(kEntMacroFirst + i, i < 10 ? 42 : 162, 16 + kMacroRow * (i % 10), 76, 127,
                 "Sent as if typed when you press this key; ^ and a letter is a control "
                 "character (^M is Enter), ^^ is one caret");
}

// Each column: its group frame, then a name and an entry per key.
constexpr int kMacroCount = 20;
// The lambda is called on the spot, and its result becomes a constant array that kTemplates can
// refer to like the handwritten pages.
constexpr auto kMacroKeys = [] {
    // Room for two frames, a name and a field for each key and one closing note: 2 + 40 + 1 = 43.
    // One control too many stops the compilation, but one too few would go unnoticed and leave an
    // empty static text with id 0 at the end.
    std::array<ControlTemplate, 2 + 2 * kMacroCount + 1> a{};
    size_t n = 0;
    for (int i = 0; i < kMacroCount; i++) {
        // Each frame is added just before the first key of its column, so the array holds a frame,
        // ten pairs, the second frame and ten more pairs.
        if (i == 0) a[n++] = group(L + 0, "Ctrl keys", 6, 4, 118, 146);
        if (i == 10) a[n++] = group(L + 1, "Alt keys", 126, 4, 118, 146);
        a[n++] = macro_label(i);
        a[n++] = macro_entry(i);
    }
    // Takes the first offset after the key names, which end at L + 21, and lies below the frames,
    // whose lower edge is at 4 + 146 = 150.
    a[n++] = note(L + 22, "^M sends Enter (Ctrl+M); ^^ sends one caret", 6, 154, 238);
    return a;
}();

// The rate radio buttons come first, so that they form one group; the rows pair each with the
// seconds of its rate: day column (even rates) and night column (odd rates). A zone's day
// button names the zone; its night button is the one beside it.
constexpr int kRateRow = 14;
// k is the rate's number, 0 to 7, and also the radio button's value: k / 2 is the zone's row and k
// % 2 chooses day or night. For k = 5, the night rate of zone c, this gives id 20285, x = 194 and
// y = 28 + 14 * 2 = 56.
constexpr ControlTemplate rate_radio(int k) {
    // The night buttons have no caption, so they can be 12 units wide where a day button needs 48.
    constexpr const char* kZones[] = {"Zone a", "", "Zone b", "", "Zone c", "", "Zone d", ""};
    // The tips name zone and rate in full, because a night button shows no text of its own.
    constexpr const char* kTips[] = {
        "Zone a, day rate (Monday to Friday, 08:00 to 17:59) is the current rate",
        "Zone a, night rate (all other times) is the current rate",
        "Zone b, day rate (Monday to Friday, 08:00 to 17:59) is the current rate",
        "Zone b, night rate (all other times) is the current rate",
        "Zone c, day rate (Monday to Friday, 08:00 to 17:59) is the current rate",
        "Zone c, night rate (all other times) is the current rate",
        "Zone d, day rate (Monday to Friday, 08:00 to 17:59) is the current rate",
        "Zone d, night rate (all other times) is the current rate",
    };
    return radio(radio_id(kGroupUnitZone, k), kZones[k], k % 2 ? 194 : 110, 28 + kRateRow * (k / 2),
                 k % 2 ? 12 : 48, kTips[k]);
}
// Places the seconds field just right of its radio button. For k = 5 it is 20365 at x = 208, y =
// 56, in the same row as rate_radio(5), so a change to the row arithmetic has to be made in both.
constexpr ControlTemplate rate_entry(int k) {
    return entry(kEntUnitSecsFirst + k, k % 2 ? 208 : 160, 28 + kRateRow * (k / 2), 30, 4,
                 k % 2 ? "Seconds one phone unit lasts at this zone's night rate"
                       : "Seconds one phone unit lasts at this zone's day rate");
}

// The timer modes are radio buttons, and so are the rates that follow this part. The frame and the
// two headings in between keep them apart; without them the choice of a timer mode and the choice
// of a rate would exclude each other. "Day" and "Night" stand above the two columns that the rate
// helpers fill.
constexpr ControlTemplate kPhoneHead[] = {
    group(L + 0, "Timer shows", 6, 4, 96, 60),
    radio(radio_id(kGroupTimerMode, 0), "~Elapsed Time", 12, 16, 84,
          "The timer shows the minutes and seconds of the call"),
    radio(radio_id(kGroupTimerMode, 1), "~Money", 12, 27, 84,
          "The timer shows what the call has cost so far"),
    radio(radio_id(kGroupTimerMode, 2), "~Fraction", 12, 38, 84,
          "The timer shows the phone units used: 1.01 is one unit and a hundredth"),
    radio(radio_id(kGroupTimerMode, 3), "Time of ~day", 12, 49, 84,
          "The timer shows the current time"),
    group(L + 1, "Seconds per unit", 106, 4, 138, 84),
    note(L + 2, "Day", 160, 15, 30),
    note(L + 3, "Night", 194, 15, 44),
};
// The cost is typed as a whole number of hundredths, so four digits reach 9999, or 99.99. The
// warning field takes three digits, which admits 100 but also larger numbers.
constexpr ControlTemplate kPhoneTail[] = {
    group(L + 4, "Cost and warning", 6, 92, 238, 46),
    label(L + 5, "~Cost per unit", 12, 104, 60),
    entry(kEntUnitCost, 76, 104, 30, 4,
          "Price of one phone unit in hundredths of the currency (23 is 0.23); every begun "
          "unit counts in full"),
    note(L + 6, "hundredths", 110, 104, 80),
    label(L + 7, "~Warn at", 12, 120, 60),
    entry(kEntUnitWarnPct, 76, 120, 30, 3,
          "Beep three times when this percentage of each unit has passed; 0 for no warning"),
    note(L + 8, "% of a unit", 110, 120, 80),
};
// Four zones with a day and a night rate each; the name and tip tables in rate_radio have exactly
// this many entries.
constexpr int kRates = 8;
// Counted from the array, so a control added to either handwritten part enlarges the finished page
// by itself.
constexpr size_t kHeadCount = sizeof kPhoneHead / sizeof kPhoneHead[0];
constexpr size_t kTailCount = sizeof kPhoneTail / sizeof kPhoneTail[0];
constexpr auto kPhoneUnits = [] {
    // With 8 controls in the head and 7 in the tail this makes 8 + 16 + 7 = 31, and the four loops
    // below fill every slot.
    std::array<ControlTemplate, kHeadCount + 2 * kRates + kTailCount> a{};
    size_t n = 0;
    for (const ControlTemplate& c : kPhoneHead) a[n++] = c;
    // All eight buttons go in before the first field. A single loop adding button and field
    // together would put a field between the buttons, and they would no longer exclude one
    // another.
    for (int k = 0; k < kRates; k++) a[n++] = rate_radio(k);
    for (int k = 0; k < kRates; k++) a[n++] = rate_entry(k);
    for (const ControlTemplate& c : kPhoneTail) a[n++] = c;
    return a;
}();

// The password field is written out in full because entry() makes a field that shows its text,
// while this one needs HiddenEntry. Its position and height still follow the pattern of the other
// fields.
constexpr ControlTemplate kSafety[] = {
    group(L + 0, "Options", 6, 4, 238, 26),
    check(kChkSaveOnExit, "~Save options at end of program", 12, 16, 226,
          "When the program ends and settings were changed, write them to the current options "
          "file"),
    group(L + 1, "Ask \"Are you sure?\"", 6, 34, 238, 38),
    check(kChkAskClearCapture, "... before ~clearing capture", 12, 46, 226,
          "Ask \"Are you sure?\" before Capture > Clear empties the capture buffer"),
    check(kChkAskExit, "... before ~ending program", 12, 57, 226,
          "Ask \"Are you sure?\" before the program ends"),
    group(L + 2, "Key macros", 6, 76, 238, 46),
    check(kChkMacrosLocked, "~Macro Keys locked (unusable)", 12, 88, 226,
          "The key macros do not play; the same as Options > Lock Macros"),
    label(L + 3, "~Password", 12, 103, 50),
    {K::HiddenEntry, kEntPassword, "", 66, 103, 60, kFieldH, 0, 8,
     "Guards Unlock Macros, this page and the Key Macros page; up to 8 characters, empty for "
     "none"},
};

// The font list is the only drop-down list in the notebook, so it has no helper. Its id has the
// same value as the phone book's list, which does no harm because the two belong to different
// dialogs.
constexpr ControlTemplate kWindow[] = {
    group(L + 0, "Font", 6, 4, 238, 32),
    label(L + 1, "~Font", 12, 16, 30),
    {K::Combo, kLstFont, "", 46, 16, 180, kFieldH, 0, 0,
     "The terminal's character cell, width X height in pixels, and the font's name; the "
     "window's size follows it"},
    group(L + 2, "Window", 6, 40, 238, 60),
    check(kChkInitialHelp, "Initial ~help window", 12, 52, 226,
          "Open the help window when the program starts"),
    check(kChkShowToolbar, "Show ~toolbar", 12, 63, 226, "The row of buttons above the terminal"),
    check(kChkShowStatusline, "Show ~statusline", 12, 74, 226,
          "The fields below the terminal: line settings, emulation, protocol, timer"),
    check(kChkTopOnCarrier, "~Jump to top if carrier detect", 12, 85, 226,
          "Bring the window to the front when a call connects (needs Valid CD signal on the "
          "Serial page)"),
};

// The notebook fills the dialog above its buttons; its pages lie right of the tabs.
constexpr ControlTemplate kOptions[] = {
    {K::Notebook, kCtlNotebook, "", 4, 4, 344, 178, 0, 0},
    {K::Button, kBtnHelp, "Help", 4, 186, 50, 14, 0, 0},
    {K::Button, kCtlOk, "OK", 242, 186, 50, 14, kCtlDefault, 0},
    {K::Button, kCtlCancel, "Cancel", 298, 186, 50, 14, 0, 0},
};

// Only the notebook dialog has a title bar; the pages have flags 0 and are bare panes inside it. A
// page is 250 wide and the notebook control 344, which leaves 94 units for the tabs. The macro and
// phone unit pages are std::array objects, and the span accepts them just like plain arrays. A
// page array that has no row here cannot be found by dialog_find.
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

// The order of these rows is the tab order. The tab text is separate from the template's title:
// the page titled "Define Function Keys" has the tab "Key Macros". A new page needs a row here,
// one in kTemplates and an item in the Jump to menu that carries the same command.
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

// The span points at constant data that lasts for the whole program. dialog_templates copies the
// rows into its own list, but the copies still refer to the control arrays defined here.
std::span<const DialogTemplate> notebook_templates() {
    return kTemplates;
}

std::span<const NotebookPage> notebook_pages() {
    return kPages;
}

// A caller finds the row by the button's id and gets from it the field to fill, the kind of dialog
// and its title.
std::span<const BrowseField> notebook_browse_fields() {
    return kBrowse;
}
