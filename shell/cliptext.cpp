// The Cliptext commands: the clipboard's text converted to code page 437 with CR LF line
// ends, the three ways of sending it through the paced sender, editing it in the editor and
// printing it through the spooler.
#include "shell/cliptext.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/env.h"
#include "platform/program.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/ui.h"
#include "resources/dialog1.h"
#include "resources/strings.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "transfer/ascii.h"

namespace {

// The pointer is kept and the table it points to is not copied, so the caller's ClipboardCalls
// must stay alive for as long as a Cliptext command can run.
const ClipboardCalls* g_clip = nullptr;

// Pieces of a long paste: the windows are served between them.
constexpr size_t kSendPiece = 64;

// Digits, letters and most symbols; anything else ends a word and is sent after it.
bool word_byte(unsigned char b) {
    // The open upper bound takes in the bytes from 0x80 up, so accented letters of code page 437
    // stay inside a word; 0x3A to 0x3F, such as ":" and "?", end one just as a blank does.
    return (b >= 0x30 && b <= 0x39) || b >= 0x40;
}

// Calls f(line, ended_by_cr) for every line; LFs right after a CR belong to no line.
template <typename F>
void for_each_line(std::string_view text, F f) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) {
            // Text after the last CR is a line of its own, but a final CR LF adds no empty one:
            // "a\r\nb" gives ("a", true) and ("b", false), "a\r\n" only ("a", true).
            f(text.substr(i), false);
            return;
        }
        f(text.substr(i, cr - i), true);
        i = cr + 1;
        while (i < text.size() && text[i] == '\n') i++;
    }
}

// Length counts the current output line with its "> ". At width 10, "hello world" first gives ">
// hello " (8); "world" would make 13, so a CR and a new "> " go before it.
std::string smart_quoted(std::string_view text, int width) {
    // At width 1 cut would be 0, and the loop below would never shorten a long word and never end.
    width = std::max(width, 3);
    const size_t cut = static_cast<size_t>(width - 1);
    std::string out = "> ";
    size_t length = 2;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && word_byte(static_cast<unsigned char>(text[j]))) j++;
        std::string_view word = text.substr(i, j - i);
        for (;;) {
            if (length + word.size() <= static_cast<size_t>(width)) break;
            // Below 3 the line holds nothing but its "> ", so a new line would gain no room and
            // the word itself has to be split.
            if (length < 3) {
                out += word.substr(0, cut);
                length += std::min(cut, word.size());
                word.remove_prefix(std::min(cut, word.size()));
                if (word.empty()) break;
            }
            out += "\r> ";
            length = 2;
        }
        out += word;
        length += word.size();
        if (j < text.size()) {
            const char ending = text[j++];
            // The clipboard's line breaks disappear in the re-flowed text.
            out += ending == '\r' ? ' ' : ending;
            length++;
            if (ending == '\r')
                while (j < text.size() && text[j] == '\n') j++;
        }
        i = j;
    }
    return out + "\r\n";
}

void send_bytes(const std::string& bytes) {
    // Cleared first, so that a stop left from earlier sending does not end this one before its
    // first piece; cleared again at the end so that this one's stop is not left behind.
    ascii_abort = 0;
    for (size_t done = 0; done < bytes.size() && !shutdown_requested() && !ascii_abort;) {
        const size_t n = std::min(kSendPiece, bytes.size() - done);
        send_paced(reinterpret_cast<const uint8_t*>(bytes.data()) + done, static_cast<int>(n),
                   true);
        done += n;
        if (ui().pump) ui().pump();
    }
    ascii_abort = 0;
}

// The clipboard's text, or false after the message that says why there is none.
bool clip_text(std::string* utf8) {
    const int got = g_clip && g_clip->get ? g_clip->get(utf8) : kClipCannotOpen;
    if (got == kClipCannotOpen) {
        info_line("Cannot open clipboard");
        return false;
    }
    // An empty text is reported like a clipboard without text, so callers that get true have at
    // least one byte.
    if (got != kClipRead || utf8->empty()) {
        info_line("Clipboard does not contain text");
        return false;
    }
    return true;
}

std::string temp_path() {
    std::string dir = env_get("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string path = dir + "/qnt-clip-XXXXXX";
    // mkstemp creates the file and writes its unique name over the X's in path. The descriptor is
    // not needed, as the file is reopened by name; the caller must unlink it.
    const int fd = mkstemp(path.data());
    if (fd < 0) return "";
    close(fd);
    return path;
}

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // can also fail itself, when the last buffered bytes do not reach the disk.
    return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::string* text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
    return true;
}

int command(int id, int, const char*) {
    if (id == kCmdClipEdit)
        clip_edit();
    else if (id == kCmdClipPrint)
        clip_print();
    else
        clip_send(id);
    return 0;
}

}  // namespace

void cliptext_install(const ClipboardCalls* calls) {
    g_clip = calls;
    // Relies on the command ids being consecutive from kCmdClipSend to kCmdClipPrint; command()
    // treats whatever is not Edit or Print as a Send.
    for (int id = kCmdClipSend; id <= kCmdClipPrint; id++) dispatch_register(id, command);
}

std::string clip_line_text(std::string_view utf8, bool code_points) {
    std::string ends;
    ends.reserve(utf8.size() + utf8.size() / 16);
    for (size_t i = 0; i < utf8.size(); i++) {
        const char c = utf8[i];
        if (c == '\r' || c == '\n') {
            ends += code_points ? "\r" : "\r\n";
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') i++;
        } else {
            ends += c;
        }
    }
    return code_points ? ends : cp437_from_utf8(ends);
}

// For "ab\r\ncd", Send gives "ab\r\ncd\r\n", Send without CRs "ab cd ", and plain quoting "> ab\r>
// cd\r\n". Another command gives an empty string, for which send_bytes sends nothing.
std::string clip_send_bytes(int command, std::string_view text, bool smart, int width) {
    std::string out;
    switch (command) {
        case kCmdClipSend:
            out.assign(text);
            out += "\r\n";
            break;
        case kCmdClipSendNoCr:
            for_each_line(text, [&](std::string_view line, bool) {
                out += line;
                out += ' ';
            });
            break;
        case kCmdClipSendQuoted:
            if (smart) return smart_quoted(text, width);
            for_each_line(text, [&](std::string_view line, bool cr) {
                out += "> ";
                out += line;
                if (cr) out += '\r';
            });
            out += "\r\n";
            break;
        default:
            break;
    }
    return out;
}

void clip_send(int command) {
    std::string utf8;
    if (!clip_text(&utf8)) return;
    const bool code_points = emu_mode(settings.emulation).unicode;
    std::string bytes = clip_send_bytes(command, clip_line_text(utf8, code_points),
                                        settings.smart_quoting != 0, settings.quote_width);
    if (code_points) {
        // The line end the command adds is the Enter key's CR, after the paste's end mark: a
        // host that takes bracketed paste would hold it inside as text and not run the line,
        // and a CR LF is two Enters to a shell.
        std::string enter;
        if (command != kCmdClipSendNoCr && bytes.ends_with("\r\n")) {
            bytes.resize(bytes.size() - 2);
            enter = "\r";
        }
        // A host that asked for bracketed paste is told where the pasted text begins and ends.
        if (emu_bracketed_paste()) bytes = "\x1b[200~" + bytes + "\x1b[201~";
        bytes += enter;
    }
    send_bytes(bytes);
}

void clip_edit() {
    std::string utf8;
    if (!clip_text(&utf8)) return;
    const std::string path = temp_path();
    if (path.empty()) return;
    if (write_file(path, utf8) && start_program_in_terminal(settings.editor, path.c_str(),
                                                            load_string(kStrEditorTitle), true)) {
        std::string edited;
        if (read_file(path, &edited) && g_clip && g_clip->set) g_clip->set(edited);
    }
    unlink(path.c_str());
}

void clip_print() {
    std::string utf8;
    if (!clip_text(&utf8)) return;
    const std::string path = temp_path();
    if (path.empty()) return;
    // The spooler reads the file before lp returns; a failure stays silent.
    if (write_file(path, utf8)) start_program("lp", path.c_str(), "", true);
    // Reached after a failed write or start too, so no copy of the clipboard's text stays in the
    // temporary directory.
    unlink(path.c_str());
}
