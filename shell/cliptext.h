// The Cliptext menu over the system clipboard: Send, Send without CRs, Send quoted (plain or
// re-flowed to quote_width), Edit and Print, and the text each Send puts on the line. The
// window system installs the clipboard itself.
#pragma once

#include <string>
#include <string_view>

// What ClipboardCalls::get found.
constexpr int kClipRead = 0;
constexpr int kClipCannotOpen = -1;
constexpr int kClipNoText = 1;

struct ClipboardCalls {
    // The clipboard's text (UTF-8) into *utf8: kClipRead, kClipNoText or kClipCannotOpen.
    int (*get)(std::string* utf8);
    // Makes utf8 the clipboard's text; false when the clipboard cannot be opened.
    bool (*set)(const std::string& utf8);
};

// Installs the clipboard (nullptr: none, every command then reports "Cannot open clipboard")
// and registers the commands 8131-8135 with the dispatcher.
void cliptext_install(const ClipboardCalls* calls);

// Clipboard text as the line gets it: code page 437 ("?" for what it lacks, and for bytes
// that are not UTF-8), every line end (LF, CR or CR LF) as CR LF.
// With code_points (a mode whose cells hold them) the text stays UTF-8 and every line end
// becomes CR, as a terminal's paste sends it.
std::string clip_line_text(std::string_view utf8, bool code_points = false);

// The bytes a Send command (8131, 8132, 8133) puts on the line for a code page 437 text with
// CR LF line ends; quoted text is re-flowed to width characters when smart is set.
std::string clip_send_bytes(int command, std::string_view text, bool smart, int width);

// The commands; each reports "Cannot open clipboard" or "Clipboard does not contain text" on
// the info line and does nothing more when it has no text. Sending goes through send_paced in
// small pieces, serving the windows between them, and stops at the program's end.
void clip_send(int command);
void clip_edit();
void clip_print();
