// The ASCII send: its dialog, the two chunk buffers and their length rule, the read through
// the line-end conversion, and the paced sender that the clipboard paste shares.
#include "transfer/ascii.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/ui.h"
#include "resources/control_chars.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "serial/serial.h"
#include "settings/settings.h"

int ascii_abort = 0;

namespace {

constexpr int kChunkBufferSize = 70;  // room for 65 bytes and a final CR LF
// Source bytes one chunk reads at most: a file of NULs still lets the window breathe.
constexpr int kMaxSourcePerChunk = 256;
constexpr int kPumpSliceMs = 10;  // longest sleep between two looks at the window events

// Read-ahead over the file, so that bytes are taken one at a time without a call each.
struct ReadAhead {
    int file = 0;
    uint8_t bytes[4096];
    int pos = 0, len = 0;
    bool ended = false;
};
// The send under way: its chunk buffers, dialog and file.
struct AsciiSend {
    uint8_t chunks[2][kChunkBufferSize] = {};
    int dialog = 0;  // handle of the "Transfer Ascii File" dialog, 0 when none
    bool sending = false;
    ReadAhead in;
};
AsciiSend g_as{};

// The next source byte, or -1 at the end of the file (or on a read error).
int next_byte(int file) {
    if (g_as.in.file != file) {
        g_as.in.file = file;
        g_as.in.pos = g_as.in.len = 0;
        g_as.in.ended = false;
    }
    if (g_as.in.pos == g_as.in.len) {
        if (g_as.in.ended) return -1;
        const long n = file_read(file, g_as.in.bytes, sizeof g_as.in.bytes);
        g_as.in.pos = 0;
        g_as.in.len = n > 0 ? static_cast<int>(n) : 0;
        if (n < static_cast<long>(sizeof g_as.in.bytes)) g_as.in.ended = true;
        if (g_as.in.len == 0) return -1;
    }
    return g_as.in.bytes[g_as.in.pos++];
}

// Dispatches the window events and takes the dialog's commands: Cancel and closing abort, as
// does the program's end.
void pump() {
    const UiService& u = ui();
    if (u.pump) u.pump();
    if (g_as.dialog && u.dialog_take_command) {
        for (int c; (c = u.dialog_take_command(g_as.dialog)) != 0;)
            if (c == kCtlCancel || c == kDidClose) ascii_abort = 1;
    }
    if (shutdown_requested()) ascii_abort = 1;
}

// Sleeps ms while serving the window events; with abortable set it ends early on an abort.
void paced_sleep(int ms, bool abortable) {
    const int64_t until = clock_monotonic_ms() + ms;
    for (;;) {
        pump();
        if (abortable && ascii_abort) return;
        const int64_t left = until - clock_monotonic_ms();
        if (left <= 0) return;
        clock_sleep_ms(static_cast<int>(std::min<int64_t>(left, kPumpSliceMs)));
    }
}

// Every received byte waiting, through the receive table onto the screen; captured as well
// when asked.
void show_received(bool capture) {
    for (int c; (c = serial_getc()) != 256;) {
        const uint8_t b = settings.rx_table[c & 0xFF];
        conputs(&b, 1);
        if (capture) capture_append(&b, 1);
    }
}

void set_field(int id, long value) {
    if (!g_as.dialog || !ui().dialog_set) return;
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    ui().dialog_set(g_as.dialog, id, text);
}

}  // namespace

int ascii_chunk_length() {
    const int delay = settings.ascii_delay_ms;
    if (delay >= 300) return 3;
    if (delay >= 100) return 5;
    if (delay >= 1) return 17;
    if (settings.baud == 300) return 8;
    if (settings.baud == 1200) return 17;
    return 65;
}

int read_converted(int file, int mode, uint8_t* buffer, int length, bool* at_end) {
    int stored = 0;
    *at_end = false;
    for (int read = 0; stored < length - 1 && read < kMaxSourcePerChunk; read++) {
        const int c = next_byte(file);
        if (c < 0) {
            *at_end = true;
            break;
        }
        uint8_t out[2];
        const int n = convert_line_end(static_cast<uint8_t>(c), mode, out);
        for (int i = 0; i < n; i++)
            if (out[i] != 0) buffer[stored++] = out[i];
    }
    return stored;
}

void send_paced(const uint8_t* bytes, int count, bool abortable) {
    const int delay = settings.ascii_delay_ms;
    if (delay <= 0) {
        io_serputs(bytes, count);
        capture_append(bytes, count);
        show_received(false);
        if (settings.local_echo) conputs(bytes, count);
        return;
    }
    for (int i = 0; i < count; i++) {
        const uint8_t b = bytes[i];
        serial_putc(b);
        paced_sleep(b == CR || b == LF ? 4 * delay : delay, abortable);
        if (settings.local_echo) conputs(&b, 1);
        show_received(true);
        if (abortable && ascii_abort) return;
    }
}

void ascii_send(const char* name) {
    if (g_as.sending || shutdown_requested()) return;
    if (!name) name = select_file(load_string(kStrSelectUpload), settings.upload_dir);
    if (!name || !name[0]) return;
    const int file = file_open(name, 3);
    if (!file) {
        error_box("Can't open uploadfile");
        return;
    }
    g_as.sending = true;
    ascii_abort = 0;
    g_as.in = ReadAhead{};
    // A line end remembered from the received data must not swallow the file's first one.
    uint8_t scratch[2];
    convert_line_end(0, 0, scratch);

    const UiService& u = ui();
    if (u.dialog_open && u.dialog_close) {
        UiDialog d;
        d.template_id = kDlgAsciiSend;
        d.set_text(kAsFilename, name);
        g_as.dialog = u.dialog_open(d);
    }
    set_field(kAsFilesize, file_size(file));

    const int mode = settings.ascii_crlf ? 1 : 0;
    long total = 0;
    int current = 0;
    for (bool at_end = false; !at_end;) {
        pump();
        if (ascii_abort) break;
        const int length = ascii_chunk_length();
        const int n = read_converted(file, mode, g_as.chunks[current], length, &at_end);
        send_paced(g_as.chunks[current], n, true);
        if (ascii_abort) break;
        total += n;
        set_field(kAsBytesSent, total);
        current ^= 1;
    }
    const bool aborted = ascii_abort != 0;
    ascii_abort = 0;
    file_close(file);
    g_as.in = ReadAhead{};
    if (g_as.dialog) u.dialog_close(g_as.dialog);
    g_as.dialog = 0;
    g_as.sending = false;
    if (aborted && !shutdown_requested()) error_box("Upload aborted: Operatorrequest");
    beep_alert(3);
}

void ascii_reset() {
    if (g_as.dialog && ui().dialog_close) ui().dialog_close(g_as.dialog);
    g_as = AsciiSend{};
    ascii_abort = 0;
}
