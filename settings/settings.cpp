// The live and factory settings records, their defaults, and the device name taken from the
// command line or QNTDEVICE and resolved to a full path.
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/device.h"
#include "platform/env.h"
#include "resources/control_chars.h"
#include "resources/emulation_modes.h"

// Holds the live and factory settings records and the rules for filling them. set_defaults builds
// the factory record from offset tables and only zeroes the live one, which then gets its values
// from an options file or, when that fails at start-up, from a copy of the factory record. Texts
// are cut or terminated so that each ends inside its field. Speeds typed as text pass through one
// digit reader, which both the strict parser and the looser line-parameter parser use before they
// touch the live record.
Settings settings;
Settings default_settings;
char device_name[260];
// Nonzero lets options_save_at_exit write the record; the setters and parsers here leave it as it
// is.
int settings_dirty;
// Empty means there is no current file: a failed or cancelled load or save empties it, and the
// save at exit then does nothing.
char options_file[260];

namespace {

struct IntDefault {
    // A member pointer of this type reaches int32_t fields only, so a default of another type has
    // to be set in set_defaults itself.
    int32_t Settings::*field;
    int32_t value;
};

// Integers not listed stay 0.
const IntDefault kIntDefaults[] = {
    {&Settings::break_ms, 250},
    {&Settings::data_bits, 8},
    {&Settings::stop_bits, 1},
    {&Settings::valid_cd, 1},
    {&Settings::destructive_bs, 1},
    {&Settings::capture_kb, 128},
    {&Settings::log_open, 2},
    {&Settings::log_headings, 1},
    {&Settings::log_append, 1},
    {&Settings::protocol, 3},
    {&Settings::xmodem_block, 128},
    {&Settings::ascii_delay_ms, 20},
    {&Settings::auto_transfer, 1},
    {&Settings::time_critical, 1},
    {&Settings::emulation, kEmulationAnsi},
    {&Settings::no_log_escapes, 1},
    {&Settings::init_on_load, 1},
    {&Settings::show_toolbar, 1},
    {&Settings::show_statusline, 1},
    {&Settings::smart_quoting, 1},
    {&Settings::quote_width, 77},
    {&Settings::font_width, 8},
    {&Settings::font_height, 16},
};

struct TextDefault {
    size_t offset;
    size_t capacity;
    const char* value;
};

// Expands to two initializers, offset and capacity, so it fills the first two members of a table
// row.
#define TEXT_AT(field) offsetof(Settings, field), sizeof(Settings::field)

const TextDefault kTextDefaults[] = {
    {TEXT_AT(log_name), "Q_&m_&d.LOG"},
    {TEXT_AT(modem_init), "ATZ"},
    {TEXT_AT(dial_prefix), "ATD"},
    {TEXT_AT(modem_attention), "+++"},
    {TEXT_AT(hangup_cmd), "ATH"},
    {TEXT_AT(download_dir), "DOWNLOAD"},
    {TEXT_AT(upload_dir), "UPLOAD"},
    {TEXT_AT(log_dir), "LOG"},
    {TEXT_AT(script_dir), "SCRIPT"},
    {TEXT_AT(options_dir), "OPTIONS"},
    {TEXT_AT(call_log_file), "CALLING.LOG"},
    {offsetof(Settings, unit_secs) + 0 * 10, 5, "360"},
    {offsetof(Settings, unit_secs) + 1 * 10, 5, "720"},
    {offsetof(Settings, unit_secs) + 2 * 10, 5, "60"},
    {offsetof(Settings, unit_secs) + 3 * 10, 5, "120"},
    {offsetof(Settings, unit_secs) + 4 * 10, 5, "21"},
    {offsetof(Settings, unit_secs) + 5 * 10, 5, "42"},
    {TEXT_AT(unit_cost), "23"},
};

struct TextField {
    size_t offset;
    size_t capacity;
};

// Every text of the record; the phone-unit texts are the first 5 bytes of each 10-byte slot.
const TextField kTextFields[] = {
    {offsetof(Settings, unit_secs) + 0 * 10, 5},
    {TEXT_AT(unit_cost)},
    {offsetof(Settings, unit_secs) + 1 * 10, 5},
    {offsetof(Settings, unit_secs) + 2 * 10, 5},
    {offsetof(Settings, unit_secs) + 3 * 10, 5},
    {offsetof(Settings, unit_secs) + 4 * 10, 5},
    {offsetof(Settings, unit_secs) + 5 * 10, 5},
    {offsetof(Settings, unit_secs) + 6 * 10, 5},
    {offsetof(Settings, unit_secs) + 7 * 10, 5},
    {TEXT_AT(log_name)},
    {TEXT_AT(macro_password)},
    {TEXT_AT(modem_init)},
    {TEXT_AT(dial_prefix)},
    {TEXT_AT(dial_suffix)},
    {TEXT_AT(modem_attention)},
    {TEXT_AT(hangup_cmd)},
    {TEXT_AT(download_dir)},
    {TEXT_AT(upload_dir)},
    {TEXT_AT(log_dir)},
    {TEXT_AT(script_dir)},
    {TEXT_AT(options_dir)},
    {TEXT_AT(call_log_file)},
    {TEXT_AT(shell)},
    {TEXT_AT(editor)},
};

#undef TEXT_AT

unsigned char* bytes_of(Settings* s) {
    return reinterpret_cast<unsigned char*>(s);
}

// The first non-empty of the variables, or the fallback.
std::string first_env(const char* a, const char* b, const char* fallback) {
    std::string v = a ? env_get(a) : "";
    if (v.empty() && b) v = env_get(b);
    return v.empty() ? fallback : v;
}

// Refuses a text that does not fit instead of cutting it, since a shortened device path would name
// something else. One byte goes to the NUL: with cap 260, 259 characters pass and 260 leave out
// empty.
bool put(char* out, size_t cap, const std::string& text) {
    if (text.size() >= cap) {
        if (cap > 0) out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void settings_stamp_header(Settings* s) {
    char header[11];
    std::snprintf(header, sizeof header, "%s%s%c%c", "QNT ", "0.99", NUL, SUB);
    // The NUL written by %c does not end the output: 0x1A follows it, and the final NUL is byte 10.
    std::memcpy(bytes_of(s), header, sizeof header);
}

// Cuts the text to capacity - 1 bytes, so "12345" in a 5-byte field becomes "1234". A null text
// empties the field. The bytes after the NUL keep their old content, and text must not overlap
// field because memcpy copies it.
void settings_set_text(char* field, size_t capacity, const char* text) {
    if (capacity == 0) return;
    const size_t n = text ? strnlen(text, capacity - 1) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

// Overwrites just the last byte of each field, so a text that already ended earlier reads the
// same. A text field added to the record needs a row in kTextFields, or a loaded file could leave
// it unterminated.
void settings_terminate_texts(Settings* s) {
    for (const TextField& f : kTextFields) bytes_of(s)[f.offset + f.capacity - 1] = 0;
    for (char* macro : s->macros) macro[sizeof s->macros[0] - 1] = '\0';
}

bool resolve_device_name(const char* in, char* out, size_t cap) {
    return put(out, cap, device_resolve_name(in));
}

void set_defaults(int argc, const char* const* argv) {
    // The argument counts only when it is the sole one; with none, or with two or more, QNTDEVICE
    // decides.
    const std::string name = argc == 2 && argv && argv[1] ? argv[1] : env_get("QNTDEVICE");
    resolve_device_name(name.c_str(), device_name, sizeof device_name);

    // The record is saved as its byte image, so zeroing it first gives unlisted fields and unused
    // text bytes a fixed value.
    std::memset(&settings, 0, sizeof settings);
    std::memset(&default_settings, 0, sizeof default_settings);
    settings_stamp_header(&default_settings);

    for (const IntDefault& d : kIntDefaults) default_settings.*d.field = d.value;
    default_settings.baud = 9600;
    for (const TextDefault& d : kTextDefaults)
        settings_set_text(reinterpret_cast<char*>(bytes_of(&default_settings) + d.offset),
                          d.capacity, d.value);
    // The old platform's command shell and editor have no counterpart here; use the user's.
    SETTINGS_SET_TEXT(default_settings.shell, first_env("SHELL", nullptr, "/bin/sh").c_str());
    SETTINGS_SET_TEXT(default_settings.editor, first_env("VISUAL", "EDITOR", "editor").c_str());

    // Identity tables: entry 65 holds 65, so looking a byte up gives the same byte back.
    for (int i = 0; i < 256; i++) {
        default_settings.rx_table[i] = static_cast<uint8_t>(i);
        default_settings.tx_table[i] = static_cast<uint8_t>(i);
    }
}

// Unlike set_defaults, this leaves the factory record blank as well, without even a header, until
// set_defaults runs again.
void settings_reset() {
    std::memset(&settings, 0, sizeof settings);
    std::memset(&default_settings, 0, sizeof default_settings);
    device_name[0] = '\0';
    options_file[0] = '\0';
    settings_dirty = 0;
}

namespace {

enum class RateDigits { None, Ok, Zero, TooBig };

// The decimal digits at p as a bit rate, p moved past them; the value is read without overflow.
RateDigits read_rate(const char** p, uint32_t* rate) {
    const char* q = *p;
    uint64_t number = 0;
    // Once the number passes UINT32_MAX it stops growing, but the remaining digits are still
    // consumed. The largest step is 4294967295 * 10 + 9, which fits 64 bits; "42949672960" stops
    // at 4294967296 and ends as TooBig.
    for (; *q >= '0' && *q <= '9'; q++)
        if (number <= UINT32_MAX) number = number * 10 + uint64_t(*q - '0');
    const bool any = q != *p;
    *p = q;
    // Tested before the zero check, because a text without digits also leaves number at 0.
    if (!any) return RateDigits::None;
    if (number == 0) return RateDigits::Zero;
    if (number > UINT32_MAX) return RateDigits::TooBig;
    *rate = uint32_t(number);
    return RateDigits::Ok;
}

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Why the digits of text are no bit rate.
std::string rate_refusal(RateDigits got, const std::string& text) {
    if (got == RateDigits::Zero) return "0 is no bit rate";
    if (got == RateDigits::TooBig)
        return text + " is more than the largest bit rate, " + std::to_string(UINT32_MAX);
    if (text.empty()) return "no bit rate given";
    return "\"" + text + "\" is no bit rate (a number of bits per second)";
}

}  // namespace

bool settings_parse_speed(const char* text, uint32_t* rate, std::string* reason) {
    const char* p = text ? text : "";
    while (is_blank(*p)) p++;
    const char* digits = p;
    uint32_t got = 0;
    RateDigits read = read_rate(&p, &got);
    const char* end = p;
    while (is_blank(*p)) p++;
    // Anything but blanks after the digits voids the number: " 2400 " gives 2400, while "2400x" is
    // refused. *rate is written only on success.
    if (*p) read = RateDigits::None;
    if (read == RateDigits::Ok) {
        *rate = got;
        return true;
    }
    if (reason) {
        // For a text that is no number the reason quotes all of it, as "2400x"; for zero or too
        // large a value it quotes just the digits.
        const char* shown_end = read == RateDigits::None ? digits + std::strlen(digits) : end;
        while (shown_end > digits && is_blank(shown_end[-1])) shown_end--;
        *reason = rate_refusal(read, std::string(digits, shown_end));
    }
    return false;
}

bool settings_take_speed(const char* text, std::string* reason) {
    uint32_t rate = 0;
    if (!settings_parse_speed(text, &rate, reason)) return false;
    settings_set_baud(rate);
    return true;
}

// Reads texts such as "2400,8N1" straight into the live record: baud 2400, data_bits 8, parity 0,
// stop_bits 1. Each part is stored as it is reached, so "1200,7" changes speed and data bits and
// keeps parity and stop bits. True means only that the text was not empty; a zero or too large
// speed is reported through refused, and the framing is still read.
bool settings_parse_line_params(const char* text, std::string* refused) {
    if (!text || !*text) return false;

    // The leading speed; a sign before it takes none (the text "-8N1" is framing only).
    const char* p = text;
    while (is_blank(*p)) p++;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    const char* digits = p;
    uint32_t rate = 0;
    const RateDigits read = read_rate(&p, &rate);
    if (!negative && read == RateDigits::Ok) settings.baud = rate;
    if (!negative && (read == RateDigits::Zero || read == RateDigits::TooBig) && refused)
        *refused = rate_refusal(read, std::string(digits, p));

    // Searches from the start of the text, not from p, so the leading hyphen of "-8N1" serves as
    // the separator.
    const char* q = std::strpbrk(text, ",-");
    if (q) {
        q++;
        while (*q == ' ' || *q == '\t') q++;
        if (*q == '7' || *q == '8') {
            settings.data_bits = *q++ - '0';
            static const char kParity[] = "NOEMS";
            const char c = (*q >= 'a' && *q <= 'z') ? char(*q - 'a' + 'A') : *q;
            // strchr also matches the terminating NUL, so without the test on c a text ending
            // after the data bits would give parity 5.
            const char* found = c ? std::strchr(kParity, c) : nullptr;
            if (found) {
                // The position in kParity is the stored value: N 0, O 1, E 2, M 3, S 4; "e" is
                // raised to "E" first and gives 2.
                settings.parity = int(found - kParity);
                q++;
                if (*q == '1' || *q == '2') settings.stop_bits = *q - '0';
            }
        }
    }
    return true;
}

// Stores any value unchecked; settings_take_speed refuses 0 and values beyond 32 bits before
// calling it.
void settings_set_baud(uint32_t baud) {
    settings.baud = baud;
}

void settings_set_rts_cts(int on) {
    settings.rts_cts = on;
}

void settings_set_capture_kb(int kb) {
    settings.capture_kb = kb;
}

void settings_set_log_open(int state) {
    settings.log_open = state;
}
