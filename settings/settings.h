// The settings record: every user option in one fixed 6932-byte block whose byte image is the
// options file, the live and factory instances, and the run-time state kept beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Integers are 32-bit little-endian; flags are such integers (0 off, the program writes 1);
// texts are NUL-terminated arrays whose capacity includes the NUL. reserved_* bytes stay zero.
struct Settings {
    char magic[4];    // "QNT "
    char version[4];  // "0.99"
    uint8_t header_rest[20];

    // Serial line
    uint32_t baud;  // bit/s: any rate the line's driver takes, standard or not
    int32_t break_ms;
    int32_t data_bits;
    int32_t stop_bits;
    int32_t parity;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int32_t rts_cts;
    int32_t xon_xoff;
    int32_t valid_cd;
    int32_t autobaud;
    int32_t dsr_handshake;
    uint8_t reserved_044[0x24];

    // Terminal
    int32_t destructive_bs;
    int32_t show_ctrl;
    int32_t show_hexdump;
    int32_t strip_high_bit;
    int32_t local_echo;
    int32_t host_echo;
    int32_t cr_to_crlf;  // 0 none, 1 CR LF, 2 CR, 3 LF
    uint8_t reserved_084[0x28];

    // Capture buffer and log file
    int32_t capture_kb;
    int32_t log_open;  // 0 closed, 2 open
    uint8_t reserved_0b4[8];
    int32_t log_headings;
    int32_t log_append;
    uint8_t reserved_0c4[0x28];

    // Transfer
    int32_t protocol;  // 1 XModem, 2 YModem, 3 ZModem
    int32_t xmodem_crc;
    int32_t xmodem_block;  // 128 or 1024
    int32_t chop_receive;
    int32_t ascii_delay_ms;
    int32_t always_discard;
    int32_t auto_transfer;
    int32_t ascii_crlf;
    int32_t start_taps;
    int32_t time_critical;
    uint8_t reserved_114[0x20];

    // Emulation
    int32_t emulation;  // 1 ANSI, 2 VT100, 3 TTY, 4 XTERM (resources/emulation_modes.h)
    int32_t swap_del_bs;
    int32_t no_log_escapes;
    uint8_t reserved_140[0x28];

    // Phone units: rate k = zone * 2 + night; its text is the first 5 bytes of slot k, and the
    // unit cost lives in the spare half of slot 0.
    union {
        char unit_secs[8][10];
        struct {
            char unit_secs0_[5];
            char unit_cost[5];
        };
    };
    int32_t timer_mode;  // 0 elapsed, 1 money, 2 fraction, 3 time of day
    int32_t unit_zone;   // 0..7
    int32_t unit_warn_pct;
    uint8_t reserved_1c4[0x28];

    // Safety
    int32_t save_on_exit;
    uint8_t reserved_1f0[4];
    int32_t ask_clear_capture;
    int32_t ask_exit;
    int32_t macros_locked;
    uint8_t reserved_200[0x69];
    char log_name[65];
    char macro_password[9];

    // Modem
    char modem_init[80];
    char dial_prefix[16];
    char dial_suffix[16];
    char modem_attention[16];
    char hangup_cmd[16];
    uint8_t reserved_343[0x35];
    int32_t init_on_load;
    int32_t dtr_hangup;
    uint8_t reserved_380[8];

    // Path names, relative to the data directory
    char download_dir[260];
    char upload_dir[260];
    char log_dir[260];
    char script_dir[260];
    char options_dir[260];
    char call_log_file[260];
    char shell[260];
    char editor[260];
    uint8_t reserved_ba8[0x328];

    // Character translation
    uint8_t rx_table[256];
    uint8_t tx_table[256];

    // Key macros: 0..9 Ctrl-1 .. Ctrl-0, 10..19 Alt-1 .. Alt-0
    char macros[20][128];

    // Window and quoting
    int32_t initial_help;
    int32_t show_toolbar;
    int32_t show_statusline;
    int32_t smart_quoting;
    int32_t quote_width;
    int32_t font_width;
    int32_t font_height;
    int32_t quick_send;
    int32_t top_on_carrier;
    uint8_t reserved_1af4[0x20];
};

constexpr size_t kSettingsSize = 6932;
static_assert(sizeof(Settings) == kSettingsSize);

// The byte image is the options file format: every field stays at its fixed offset.
static_assert(offsetof(Settings, magic) == 0x000);
static_assert(offsetof(Settings, version) == 0x004);
static_assert(offsetof(Settings, header_rest) == 0x008);
static_assert(offsetof(Settings, baud) == 0x01C);
static_assert(offsetof(Settings, break_ms) == 0x020);
static_assert(offsetof(Settings, data_bits) == 0x024);
static_assert(offsetof(Settings, stop_bits) == 0x028);
static_assert(offsetof(Settings, parity) == 0x02C);
static_assert(offsetof(Settings, rts_cts) == 0x030);
static_assert(offsetof(Settings, xon_xoff) == 0x034);
static_assert(offsetof(Settings, valid_cd) == 0x038);
static_assert(offsetof(Settings, autobaud) == 0x03C);
static_assert(offsetof(Settings, dsr_handshake) == 0x040);
static_assert(offsetof(Settings, destructive_bs) == 0x068);
static_assert(offsetof(Settings, show_ctrl) == 0x06C);
static_assert(offsetof(Settings, show_hexdump) == 0x070);
static_assert(offsetof(Settings, strip_high_bit) == 0x074);
static_assert(offsetof(Settings, local_echo) == 0x078);
static_assert(offsetof(Settings, host_echo) == 0x07C);
static_assert(offsetof(Settings, cr_to_crlf) == 0x080);
static_assert(offsetof(Settings, capture_kb) == 0x0AC);
static_assert(offsetof(Settings, log_open) == 0x0B0);
static_assert(offsetof(Settings, log_headings) == 0x0BC);
static_assert(offsetof(Settings, log_append) == 0x0C0);
static_assert(offsetof(Settings, log_name) == 0x269);
static_assert(offsetof(Settings, protocol) == 0x0EC);
static_assert(offsetof(Settings, xmodem_crc) == 0x0F0);
static_assert(offsetof(Settings, xmodem_block) == 0x0F4);
static_assert(offsetof(Settings, chop_receive) == 0x0F8);
static_assert(offsetof(Settings, ascii_delay_ms) == 0x0FC);
static_assert(offsetof(Settings, always_discard) == 0x100);
static_assert(offsetof(Settings, auto_transfer) == 0x104);
static_assert(offsetof(Settings, ascii_crlf) == 0x108);
static_assert(offsetof(Settings, start_taps) == 0x10C);
static_assert(offsetof(Settings, time_critical) == 0x110);
static_assert(offsetof(Settings, emulation) == 0x134);
static_assert(offsetof(Settings, swap_del_bs) == 0x138);
static_assert(offsetof(Settings, no_log_escapes) == 0x13C);
static_assert(offsetof(Settings, unit_secs) == 0x168);
static_assert(offsetof(Settings, unit_cost) == 0x16D);
static_assert(offsetof(Settings, timer_mode) == 0x1B8);
static_assert(offsetof(Settings, unit_zone) == 0x1BC);
static_assert(offsetof(Settings, unit_warn_pct) == 0x1C0);
static_assert(offsetof(Settings, save_on_exit) == 0x1EC);
static_assert(offsetof(Settings, ask_clear_capture) == 0x1F4);
static_assert(offsetof(Settings, ask_exit) == 0x1F8);
static_assert(offsetof(Settings, macros_locked) == 0x1FC);
static_assert(offsetof(Settings, macro_password) == 0x2AA);
static_assert(offsetof(Settings, modem_init) == 0x2B3);
static_assert(offsetof(Settings, dial_prefix) == 0x303);
static_assert(offsetof(Settings, dial_suffix) == 0x313);
static_assert(offsetof(Settings, modem_attention) == 0x323);
static_assert(offsetof(Settings, hangup_cmd) == 0x333);
static_assert(offsetof(Settings, init_on_load) == 0x378);
static_assert(offsetof(Settings, dtr_hangup) == 0x37C);
static_assert(offsetof(Settings, download_dir) == 0x388);
static_assert(offsetof(Settings, upload_dir) == 0x48C);
static_assert(offsetof(Settings, log_dir) == 0x590);
static_assert(offsetof(Settings, script_dir) == 0x694);
static_assert(offsetof(Settings, options_dir) == 0x798);
static_assert(offsetof(Settings, call_log_file) == 0x89C);
static_assert(offsetof(Settings, shell) == 0x9A0);
static_assert(offsetof(Settings, editor) == 0xAA4);
static_assert(offsetof(Settings, reserved_ba8) == 0xBA8);
static_assert(offsetof(Settings, rx_table) == 0xED0);
static_assert(offsetof(Settings, tx_table) == 0xFD0);
static_assert(offsetof(Settings, macros) == 0x10D0);
static_assert(offsetof(Settings, initial_help) == 0x1AD0);
static_assert(offsetof(Settings, show_toolbar) == 0x1AD4);
static_assert(offsetof(Settings, show_statusline) == 0x1AD8);
static_assert(offsetof(Settings, smart_quoting) == 0x1ADC);
static_assert(offsetof(Settings, quote_width) == 0x1AE0);
static_assert(offsetof(Settings, font_width) == 0x1AE4);
static_assert(offsetof(Settings, font_height) == 0x1AE8);
static_assert(offsetof(Settings, quick_send) == 0x1AEC);
static_assert(offsetof(Settings, top_on_carrier) == 0x1AF0);
static_assert(offsetof(Settings, reserved_1af4) == 0x1AF4);
static_assert(sizeof(Settings::unit_secs[0]) == 10 && sizeof(Settings::unit_cost) == 5);
static_assert(sizeof(Settings::macros) == 20 * 128);

extern Settings settings;          // live
extern Settings default_settings;  // factory defaults, read-only after set_defaults

// Run-time state, not saved.
extern char device_name[260];  // full path, or rfc2217://HOST:PORT
extern int settings_dirty;
extern char options_file[260];

// First thing at start-up: fills default_settings (and zeroes settings) and takes device_name
// from the single argument or QNTDEVICE, resolved to a full path.
void set_defaults(int argc, const char* const* argv);

// Writes the "QNT 0.99" header into a record.
void settings_stamp_header(Settings* s);

// Copies a text into a fixed field, cutting it so the NUL always fits.
void settings_set_text(char* field, size_t capacity, const char* text);
#define SETTINGS_SET_TEXT(field, text) settings_set_text((field), sizeof(field), (text))

// Puts a NUL into the last byte of every text field, so that texts read from a file of unknown
// origin always end inside their fields.
void settings_terminate_texts(Settings* s);

// ---- Writers for the places that own a change ------------------------------------------------
// Each writes the live record only; whether that is a change of the options (settings_dirty)
// is the caller's decision.

// A line-parameter text: a leading speed ("2400"), then after "," or "-" and blanks the data
// bits 7 or 8, a parity letter of "NOEMS" (either case) and stop bits 1 or 2, each only after
// the one before it. False, and nothing written, for a null or empty text. A speed of 0 or
// beyond 32 bits is not taken: the speed stays and *refused (when given) says why.
bool settings_parse_line_params(const char* text, std::string* refused = nullptr);
// A bit rate on its own, as the command line and the notebook's Other field give it: decimal
// digits (blanks around them allowed) from 1 to 4294967295. True with *rate; false with one line
// saying why ("0 is no bit rate") and *rate untouched. Whether the device takes the rate is the
// driver's answer when the port is programmed.
bool settings_parse_speed(const char* text, uint32_t* rate, std::string* reason);
// settings_parse_speed, and the rate into the settings for this run: not a change of the options.
bool settings_take_speed(const char* text, std::string* reason);
void settings_set_baud(uint32_t baud);
void settings_set_rts_cts(int on);
void settings_set_capture_kb(int kb);
void settings_set_log_open(int state);  // 0 closed, 1 named but not open, 2 open

// The device name the user gave, resolved by the device layer's forms (device_resolve_name):
// network names and absolute paths as given, COMn as /dev/ttyS<n-1>, a bare name under /dev,
// another relative name against the current directory, a blank one empty. False (and out
// empty) when the result does not fit into cap bytes.
bool resolve_device_name(const char* in, char* out, size_t cap);

// Zeroes both records and the run-time state, for tests.
void settings_reset();
