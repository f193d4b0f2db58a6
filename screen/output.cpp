// Console and terminal output: conputs with its length guard, term_puts by emulation, the hex
// dump, line-end conversion, the received-data display rules, the chunk display and local echo.
#include "screen/output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/prompts.h"
#include "resources/control_chars.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/screen.h"
#include "settings/settings.h"

ReceivedChunk received_chunk;

namespace {

constexpr int kConputsMax = 65535;

// Hex-dump state: the byte counter of the line (17: the next byte starts a new line) and the
// text column, which is written when the line completes.
struct HexDump {
    int n = 17;
    std::string text;
};

// What the output keeps between calls: the hex dump's line and the last line end converted.
struct OutputState {
    HexDump hex;
    uint8_t last_line_end = 0;
};
OutputState g_out{};

int text_length(const void* text, int length) {
    if (length == -1)
        return text ? static_cast<int>(std::strlen(static_cast<const char*>(text))) : 0;
    return length;
}

}  // namespace

void conputs(const void* text, int length) {
    length = text_length(text, length);
    if (length > kConputsMax) {
        info_line("Internal error: conputs too long", 0x50);
        beep_error();
        return;  // a text this long is a caller's fault; nothing of it is trusted
    }
    if (!text || length <= 0) return;
    screen_write(static_cast<const uint8_t*>(text), length);
}

void term_puts(const void* text, int length) {
    length = text_length(text, length);
    if (length < 0 || (!text && length > 0)) return;
    const EmuMode& mode = emu_mode(settings.emulation);
    if (mode.interpret) {
        mode.interpret(static_cast<const uint8_t*>(text), length);
    } else if (mode.dialect) {
        emu_puts(static_cast<const uint8_t*>(text), length);
    } else {
        conputs(text, length);
        term_capture(text, length);
    }
}

void hexdump_puts(const uint8_t* bytes, int count) {
    if (count == -2) {
        g_out.hex.n = 17;
        return;
    }
    if (!bytes || count <= 0) return;
    // What the dump writes is gathered and handed to term_puts in one piece; the emulation
    // sees the same bytes in the same order.
    std::string out;
    out.reserve(static_cast<size_t>(count) * 3 + 32);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < count; i++) {
        if (g_out.hex.n > 15) {
            if (g_out.hex.n == 16) {
                g_out.hex.text += " |\r\n";
                out += g_out.hex.text;
            }
            g_out.hex.n = 0;
            g_out.hex.text = " | ";
            out += "| ";
        }
        const uint8_t c = bytes[i] & 0x7F;
        out += kHex[c >> 4];
        out += kHex[c & 15];
        out += ' ';
        g_out.hex.text += (c >= 0x20) ? static_cast<char>(c) : '.';
        if (g_out.hex.n++ == 8) {
            g_out.hex.text += ' ';
            out += "  ";
        }
    }
    term_puts(out.data(), static_cast<int>(out.size()));
}

int convert_line_end(uint8_t byte, int mode, uint8_t* out) {
    uint8_t& last = g_out.last_line_end;
    if ((byte != CR && byte != LF) || mode < 1 || mode > 3) {
        last = byte;
        out[0] = byte;
        return 1;
    }
    if (mode == 1) {
        const uint8_t twin = byte;  // the same line end again is a new line
        if (last != twin) {
            last = (byte == CR) ? LF : CR;
            out[0] = CR;
            out[1] = LF;
            return 2;
        }
        last = 0;
        return 0;
    }
    // Modes 2 and 3: every line end becomes one `keep`; the other byte of a pair is dropped.
    const uint8_t keep = (mode == 2) ? CR : LF;
    const uint8_t other = (mode == 2) ? LF : CR;
    if (byte == keep) {
        if (last == other) {
            last = 0;
            return 0;
        }
        last = keep;
        out[0] = keep;
        return 1;
    }
    if (last != keep) {
        last = other;
        out[0] = keep;
        return 1;
    }
    last = 0;
    return 0;
}

int display_rules_byte(uint8_t b, uint8_t* out) {
    const Settings& s = settings;
    const EmuMode& mode = emu_mode(s.emulation);
    const bool raw = mode.raw_line_ends;
    if (s.strip_high_bit) b &= 0x7F;
    b = s.rx_table[b];
    if (b == CR || b == LF) {
        if (raw) {
            out[0] = b;
            return 1;
        }
        return convert_line_end(b, s.cr_to_crlf, out);
    }
    // Every byte passes the converter so that it remembers what came last: a line end
    // after other text is never taken for the second half of a pair.
    if (!raw) {
        uint8_t ignored[2];
        convert_line_end(b, s.cr_to_crlf, ignored);
    }
    if ((s.show_ctrl && b < 32) || (mode.escape_as_caret && b == ESC)) {
        out[0] = '^';
        out[1] = b | 0x40;
        return 2;
    }
    out[0] = b;
    if (b == BS && s.destructive_bs && !raw) {
        out[1] = ' ';
        out[2] = BS;
        return 3;
    }
    return 1;
}

int display_prepare(const uint8_t* in, int n, uint8_t* out) {
    int k = 0;
    for (int i = 0; i < n; i++) k += display_rules_byte(in[i], out + k);
    return k;
}

void display_chunk(const uint8_t* chunk, int count) {
    if (!chunk || count <= 0) return;
    if (settings.show_hexdump)
        hexdump_puts(chunk, count);
    else
        term_puts(chunk, count);
    if (settings.host_echo) emu_to_host(chunk, count);
}

void display_received() {
    ReceivedChunk& c = received_chunk;
    display_chunk(c.buffer[c.current], c.count);
    c.current ^= 1;
    c.count = 0;
}

void local_echo(uint8_t byte) {
    if (!settings.local_echo) return;
    term_puts(&byte, 1);
    if (byte == BS && settings.destructive_bs) term_puts(" \b", 2);
}

void output_reset() {
    g_out = OutputState{};
    received_chunk = ReceivedChunk{};
    output_set_capture_observer(nullptr);
}
