// Tests of the settings record: factory defaults read back from the byte image at their file
// offsets, the device-name rule of the command line and its resolution to a full path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "tests/support/core_reset.h"

namespace {

// Offsets in this file count bytes from here. Reading an object through a uint8_t pointer is
// allowed, and the pointer is good only while the record it came from lives.
const uint8_t* image(const Settings& s) {
    return reinterpret_cast<const uint8_t*>(&s);
}

int32_t int_at(const Settings& s, size_t off) {
    const uint8_t* p = image(s) + off;
    // The value is put together low byte first, so the result depends neither on the host's byte
    // order nor on alignment: 9600 is 0x2580 and lies in the record as 80 25 00 00. Each byte is
    // widened to uint32_t before its shift, because a plain byte would be promoted to int and a
    // set top bit shifted by 24 would run into the sign.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

std::string text_at(const Settings& s, size_t off, size_t cap) {
    const char* p = reinterpret_cast<const char*>(image(s) + off);
    // The length is bounded by the capacity, so a field that lost its NUL comes back as cap
    // characters and fails its comparison instead of running on into the next field.
    return std::string(p, strnlen(p, cap));
}

// Sets or unsets an environment variable for one test and puts the old value back.
class EnvGuard {
   public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the variable is changed, since the pointer from getenv
        // may no longer hold after setenv or unsetenv.
        if (const char* old = std::getenv(name)) old_ = old;
        // No value and an empty value are different cases: nullopt removes the variable, "" leaves
        // it set but empty.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // The destructor runs at the end of the scope, also when an ASSERT leaves the test early, so
    // the next row or test sees the environment as it was.
    ~EnvGuard() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

   private:
    std::string name_;
    // Empty optional: the variable did not exist before and must be removed again, not set to "".
    std::optional<std::string> old_;
};

std::string cwd() {
    char buf[4096];
    // getcwd returns null when the path does not fit the buffer or cannot be found, and the result
    // is then an empty string.
    return getcwd(buf, sizeof buf) ? buf : "";
}

// The tests write to globals that outlive a test, such as settings, default_settings and
// device_name. The reset on both sides keeps one test's values from the next and from tests of
// other fixtures.
class SettingsTest : public ::testing::Test {
   protected:
    void SetUp() override { core_reset(); }
    void TearDown() override { core_reset(); }
};

TEST_F(SettingsTest, HeaderIsQntVersionNulEofNul) {
    const char* argv[] = {"qnt"};
    set_defaults(1, argv);
    // The header holds a NUL at index 8, in front of the 0x1A, so it is compared as 11 raw bytes;
    // a string comparison would stop at that NUL and miss the last two.
    const uint8_t expect[11] = {'Q', 'N', 'T', ' ', '0', '.', '9', '9', 0x00, 0x1A, 0x00};
    EXPECT_EQ(0, std::memcmp(image(default_settings), expect, sizeof expect));
}

TEST_F(SettingsTest, IntegerDefaultsAtTheirOffsets) {
    const char* argv[] = {"qnt"};
    std::memset(&settings, 0x5A, sizeof settings);  // set_defaults must clear it
    set_defaults(1, argv);
    struct Row {
        size_t off;
        int32_t value;
        const char* name;
    };
    // The offsets are written out as numbers, not taken with offsetof, so a field that moves in
    // the struct fails here under its name even though code that uses the member still compiles.
    const Row rows[] = {
        {0x01C, 9600, "baud"},         {0x020, 250, "break_ms"},
        {0x024, 8, "data_bits"},       {0x028, 1, "stop_bits"},
        {0x02C, 0, "parity"},          {0x038, 1, "valid_cd"},
        {0x068, 1, "destructive_bs"},  {0x080, 0, "cr_to_crlf"},
        {0x0AC, 128, "capture_kb"},    {0x0B0, 2, "log_open"},
        {0x0BC, 1, "log_headings"},    {0x0C0, 1, "log_append"},
        {0x0EC, 3, "protocol"},        {0x0F4, 128, "xmodem_block"},
        {0x0FC, 20, "ascii_delay_ms"}, {0x104, 1, "auto_transfer"},
        {0x110, 1, "time_critical"},   {0x134, 1, "emulation"},
        {0x13C, 1, "no_log_escapes"},  {0x1B8, 0, "timer_mode"},
        {0x1EC, 0, "save_on_exit"},    {0x378, 1, "init_on_load"},
        {0x37C, 0, "dtr_hangup"},      {0x1AD0, 0, "initial_help"},
        {0x1AD4, 1, "show_toolbar"},   {0x1AD8, 1, "show_statusline"},
        {0x1ADC, 1, "smart_quoting"},  {0x1AE0, 77, "quote_width"},
        {0x1AE4, 8, "font_width"},     {0x1AE8, 16, "font_height"},
        {0x1AF0, 0, "top_on_carrier"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.value, int_at(default_settings, r.off)) << r.name;
    const Settings zero{};
    // The fill with 0x5A above gives this check its force: a record that was zero beforehand would
    // pass even if set_defaults had not touched it.
    EXPECT_EQ(0, std::memcmp(&settings, &zero, sizeof zero)) << "live record must be zeroed";
}

TEST_F(SettingsTest, TextDefaultsAtTheirOffsets) {
    const char* argv[] = {"qnt"};
    set_defaults(1, argv);
    struct Row {
        size_t off;
        size_t cap;
        const char* value;
    };
    // Many of these fields stand back to back: 0x269 + 65 is 0x2AA, + 9 is 0x2B3, + 80 is 0x303. A
    // changed capacity therefore shifts the fields behind it, and the rows after it fail too.
    const Row rows[] = {
        {0x269, 65, "Q_&m_&d.LOG"},
        {0x2AA, 9, ""},
        {0x2B3, 80, "ATZ"},
        {0x303, 16, "ATD"},
        {0x313, 16, ""},
        {0x323, 16, "+++"},
        {0x333, 16, "ATH"},
        {0x388, 260, "DOWNLOAD"},
        {0x48C, 260, "UPLOAD"},
        {0x590, 260, "LOG"},
        {0x694, 260, "SCRIPT"},
        {0x798, 260, "OPTIONS"},
        {0x89C, 260, "CALLING.LOG"},
        // Phone units: slots 10 bytes apart, the cost in the spare half of slot 0.
        {0x168, 5, "360"},
        {0x16D, 5, "23"},
        {0x172, 5, "720"},
        {0x17C, 5, "60"},
        {0x186, 5, "120"},
        {0x190, 5, "21"},
        {0x19A, 5, "42"},
        {0x1A4, 5, ""},
        {0x1AE, 5, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.value, text_at(default_settings, r.off, r.cap)) << "offset " << r.off;
    // Twenty slots of 128 bytes: the last one ends at 0x10D0 + 2560 = 0x1AD0, just where the
    // integer initial_help begins.
    for (int i = 0; i < 20; i++) EXPECT_EQ("", text_at(default_settings, 0x10D0 + 128 * i, 128));
    // Both tables start as the identity, each byte standing for itself. ASSERT stops at the first
    // wrong entry, so a shifted table gives one failure and not hundreds.
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(i, image(default_settings)[0xED0 + i]) << "rx_table";
        ASSERT_EQ(i, image(default_settings)[0xFD0 + i]) << "tx_table";
    }
    // Reserved areas stay zero.
    for (size_t off = 0xBA8; off < 0xED0; off++) ASSERT_EQ(0, image(default_settings)[off]);
    // 0x1AF4 is the first byte behind the four-byte integer at 0x1AF0; from there to the end of
    // the record nothing may be set.
    for (size_t off = 0x1AF4; off < kSettingsSize; off++)
        ASSERT_EQ(0, image(default_settings)[off]);
}

TEST_F(SettingsTest, ShellAndEditorFollowTheUsersEnvironment) {
    struct Row {
        // These are optionals because an unset variable and an empty one are separate rows,
        // although both must lead to the same fallback.
        std::optional<std::string> shell, visual, editor;
        const char* want_shell;
        const char* want_editor;
        const char* reason;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, "/bin/sh", "editor", "nothing set: Debian's"},
        {"/bin/zsh", std::nullopt, "nano", "/bin/zsh", "nano", "EDITOR without VISUAL"},
        {"/bin/bash", "vim", "nano", "/bin/bash", "vim", "VISUAL wins over EDITOR"},
        {"", "", "", "/bin/sh", "editor", "empty values count as unset"},
    };
    for (const Row& r : rows) {
        // The guards are made before set_defaults, which has to see the row's values, and they end
        // with the loop body, so no row inherits a variable from the one before.
        EnvGuard shell("SHELL", r.shell), visual("VISUAL", r.visual), editor("EDITOR", r.editor);
        const char* argv[] = {"qnt"};
        set_defaults(1, argv);
        EXPECT_EQ(r.want_shell, text_at(default_settings, 0x9A0, 260)) << r.reason;
        EXPECT_EQ(r.want_editor, text_at(default_settings, 0xAA4, 260)) << r.reason;
    }
}

TEST_F(SettingsTest, DeviceNameFromTheSingleArgumentElseQntdevice) {
    struct Row {
        // The vector holds no closing null pointer as the argv of main does, so set_defaults has
        // only the count passed with it as a bound.
        std::vector<const char*> argv;
        std::optional<std::string> env;
        const char* want;
        const char* reason;
    };
    // The expected names are already resolved: COM2 from the variable comes out as /dev/ttyS1. The
    // choice between argument and variable comes first, then the same rule for names applies to
    // either.
    const Row rows[] = {
        {{"qnt", "ttyUSB0"}, "/dev/ttyS3", "/dev/ttyUSB0", "one argument beats the variable"},
        {{"qnt"}, "COM2", "/dev/ttyS1", "no argument: the variable"},
        {{"qnt", "ttyS0", "ttyS1"}, "/dev/pts/7", "/dev/pts/7", "two arguments: the variable"},
        {{"qnt", "a", "b", "c"}, std::nullopt, "", "three arguments, no variable: empty"},
        {{"qnt"}, std::nullopt, "", "nothing at all: empty"},
    };
    for (const Row& r : rows) {
        EnvGuard dev("QNTDEVICE", r.env);
        // A leftover name makes the rows that expect "" meaningful: they pass only if set_defaults
        // writes the empty name over it.
        std::strcpy(device_name, "stale");
        set_defaults(static_cast<int>(r.argv.size()), r.argv.data());
        EXPECT_STREQ(r.want, device_name) << r.reason;
    }
}

TEST_F(SettingsTest, DeviceNamesResolveToFullPaths) {
    struct Row {
        const char* in;
        // A std::string, since the relative-path row is put together at run time from the current
        // directory.
        std::string want;
        const char* reason;
    };
    // COM names count from 1 and ttyS names from 0, so the number drops by one: com12 becomes
    // ttyS11. COM0 has no such partner and is treated as a bare name.
    const Row rows[] = {
        {"rfc2217://modems.lan:7001", "rfc2217://modems.lan:7001", "network port kept"},
        {"telnet://bbs.example.org", "telnet://bbs.example.org", "telnet host kept"},
        {"tcp://127.0.0.1:7000", "tcp://127.0.0.1:7000", "raw TCP port kept"},
        {"TELNET://[::1]:2323", "TELNET://[::1]:2323", "scheme in any case, IPv6 literal"},
        {"tcp://", "tcp://", "a malformed network name is kept for the open to refuse by name"},
        {"ssh://host:22", "ssh://host:22", "an unknown scheme is no relative path either"},
        {"/dev/pts/4", "/dev/pts/4", "absolute path kept"},
        {"COM1", "/dev/ttyS0", "COM1 is the first port"},
        {"com12", "/dev/ttyS11", "COMn in any case"},
        {"COM0", "/dev/COM0", "COM0 is no COMn name, so a bare name"},
        {"COMA", "/dev/COMA", "no number: a bare name"},
        {"ttyUSB0", "/dev/ttyUSB0", "bare name under /dev"},
        {"lab/port", cwd() + "/lab/port", "relative path against the current directory"},
        {"", "", "empty stays empty"},
        {" \t ", "", "blanks only name no device"},
    };
    for (const Row& r : rows) {
        char out[260] = "stale";
        // An empty or blank name is a success with an empty result; false is kept for a name that
        // does not fit, as the next test shows.
        EXPECT_TRUE(resolve_device_name(r.in, out, sizeof out)) << r.reason;
        EXPECT_EQ(r.want, out) << r.reason;
    }
}

TEST_F(SettingsTest, DeviceNameThatDoesNotFitIsNotCut) {
    // A cut path would name some other file; the name is refused whole.
    const std::string longname = "/dev/" + std::string(300, 'x');
    char out[260] = "stale";
    EXPECT_FALSE(resolve_device_name(longname.c_str(), out, sizeof out));
    // On refusal the buffer is emptied, so a caller that overlooks the false finds neither a cut
    // path nor the earlier content.
    EXPECT_STREQ("", out);
    char small[11] = "stale";
    EXPECT_FALSE(resolve_device_name("ttyUSB0", small, sizeof small)) << "/dev/ttyUSB0 needs 13";
    // The size counts the NUL: "/dev/ttyS0" has 10 characters and needs 11 bytes, so an exact fit
    // must be accepted.
    EXPECT_TRUE(resolve_device_name("ttyS0", small, sizeof small)) << "/dev/ttyS0 fits in 11";
}

TEST_F(SettingsTest, TextFieldFilledToCapacityKeepsItsNul) {
    // The neighbour is filled first, so that a prefix written past its 16 bytes would damage it
    // and be noticed below.
    SETTINGS_SET_TEXT(settings.dial_suffix, "SUF");
    SETTINGS_SET_TEXT(settings.dial_prefix, "ATDT0123456789X");  // 15 characters: fits
    EXPECT_STREQ("ATDT0123456789X", settings.dial_prefix);
    // Index 15 is the last of the field's 16 bytes. The text of 15 characters fills the others,
    // and this one has to stay NUL.
    EXPECT_EQ(0, image(settings)[0x303 + 15]);

    SETTINGS_SET_TEXT(settings.dial_prefix, "ATDT0123456789XYZ");  // 17: cut to 15
    EXPECT_STREQ("ATDT0123456789X", settings.dial_prefix);
    EXPECT_EQ(0, image(settings)[0x303 + 15]);
    EXPECT_STREQ("SUF", settings.dial_suffix) << "the neighbour field must be untouched";

    // A null text empties the field; the earlier text must not remain.
    SETTINGS_SET_TEXT(settings.dial_prefix, nullptr);
    EXPECT_STREQ("", settings.dial_prefix);
}

TEST_F(SettingsTest, TerminateTextsTouchesOnlyTheLastByteOfTexts) {
    // With 'A' everywhere no text has a NUL of its own, so each zero found afterwards was written
    // by the call.
    std::memset(&settings, 'A', sizeof settings);
    settings_terminate_texts(&settings);
    // Last byte of every text, by offset and capacity.
    const std::pair<size_t, size_t> texts[] = {
        {0x168, 5},   {0x16D, 5},   {0x172, 5},   {0x17C, 5},   {0x186, 5},   {0x190, 5},
        {0x19A, 5},   {0x1A4, 5},   {0x1AE, 5},   {0x269, 65},  {0x2AA, 9},   {0x2B3, 80},
        {0x303, 16},  {0x313, 16},  {0x323, 16},  {0x333, 16},  {0x388, 260}, {0x48C, 260},
        {0x590, 260}, {0x694, 260}, {0x798, 260}, {0x89C, 260}, {0x9A0, 260}, {0xAA4, 260},
    };
    std::vector<uint8_t> want(kSettingsSize, 'A');
    // The last byte of a text is off + cap - 1: for the one at 0x168 with capacity 5 that is
    // 0x16C. A text field added to the record needs its row in the list above.
    for (auto [off, cap] : texts) want[off + cap - 1] = 0;
    for (size_t i = 0; i < 20; i++) want[0x10D0 + 128 * i + 127] = 0;  // key macros
    // Comparing the whole record also catches a zero written into an integer, a table or a
    // reserved area, not just a text left without its end.
    EXPECT_EQ(0, std::memcmp(want.data(), image(settings), kSettingsSize));
}

}  // namespace

// A rate on its own (the command line, the notebook's Other field): every 32-bit rate but 0 is
// taken as it is; anything else is refused with its reason and leaves the settings alone.
TEST_F(SettingsTest, ARateOnItsOwnIsTakenWholeOrRefusedWithItsReason) {
    const struct {
        const char* text;
        bool taken;
        uint32_t rate;
        // The message expected in full, and empty for a rate that is taken. The text in why is
        // only the label of a failing row.
        const char* reason;
        const char* why;
    } rows[] = {
        {"115200", true, 115200, "", "a standard rate"},
        {"74880", true, 74880, "", "an odd rate of a boot loader"},
        {" 250000\t", true, 250000, "", "blanks around the digits"},
        {"4000000", true, 4000000, "", "the largest standard rate"},
        {"12000000", true, 12000000, "", "beyond the standard table"},
        {"4294967295", true, 4294967295u, "", "the largest 32-bit rate"},
        {"0", false, 0, "0 is no bit rate", "zero"},
        {"0000", false, 0, "0 is no bit rate", "zero with leading zeros"},
        {"4294967296", false, 0, "4294967296 is more than the largest bit rate, 4294967295",
         "one beyond 32 bits"},
        {"99999999999", false, 0, "99999999999 is more than the largest bit rate, 4294967295",
         "far beyond, not cut to a smaller rate"},
        {"", false, 0, "no bit rate given", "empty"},
        {"  ", false, 0, "no bit rate given", "blanks only"},
        {"fast", false, 0, "\"fast\" is no bit rate (a number of bits per second)", "a word"},
        {"115200x", false, 0, "\"115200x\" is no bit rate (a number of bits per second)",
         "digits with something behind"},
        {"-9600", false, 0, "\"-9600\" is no bit rate (a number of bits per second)", "a sign"},
        {"1e6", false, 0, "\"1e6\" is no bit rate (a number of bits per second)", "exponent"},
        {"9600,8N1", false, 0, "\"9600,8N1\" is no bit rate (a number of bits per second)",
         "a line-parameter text is not a rate"},
    };
    for (const auto& r : rows) {
        // 1234 is the rate of no row, so a refused text that still changed the setting shows up.
        settings.baud = 1234;
        // Cleared in each pass, so that the check below can tell whether this call marked the
        // settings as changed; a taken rate must not.
        settings_dirty = 0;
        std::string reason;
        EXPECT_EQ(settings_take_speed(r.text, &reason), r.taken) << r.why;
        EXPECT_EQ(settings.baud, r.taken ? r.rate : 1234u) << r.why;
        EXPECT_EQ(reason, r.reason) << r.why;
        EXPECT_EQ(settings_dirty, 0) << r.why << ": for this run only";
    }
    uint32_t rate = 7;
    // Both the text and the reason may be null: the call must refuse without reading the one or
    // writing the other, and leave the rate at 7.
    EXPECT_FALSE(settings_parse_speed(nullptr, &rate, nullptr)) << "no text, no reason asked";
    EXPECT_EQ(rate, 7u);
}

// The speed of a line-parameter text (scripts, phone-book entries): 0 and a speed beyond 32
// bits are not taken, and the reason is given; the framing behind them still is.
TEST_F(SettingsTest, ALineParameterSpeedOfNoRateSaysWhy) {
    const struct {
        const char* text;
        uint32_t baud;
        int data_bits;
        const char* refused;
    } rows[] = {
        {"3000000,8N1", 3000000, 8, ""},
        {"4294967295", 4294967295u, 7, ""},
        {"99999999999,8N1", 9600, 8, "99999999999 is more than the largest bit rate, 4294967295"},
        {"0,8N1", 9600, 8, "0 is no bit rate"},
        {",8N1", 9600, 8, ""},
        {"abc", 9600, 7, ""},
    };
    for (const auto& r : rows) {
        // The presets tell "taken" from "left alone": 9600 stays where the speed is refused or
        // missing, and 7 data bits stay where no framing follows. "0,8N1" therefore ends as 9600
        // with 8 data bits.
        settings.baud = 9600;
        settings.data_bits = 7;
        std::string refused;
        // The result is true even for "abc" and for a refused speed, so a caller learns of the
        // refusal only from the second argument.
        EXPECT_TRUE(settings_parse_line_params(r.text, &refused)) << r.text;
        EXPECT_EQ(settings.baud, r.baud) << r.text;
        EXPECT_EQ(settings.data_bits, r.data_bits) << r.text;
        EXPECT_EQ(refused, r.refused) << r.text;
    }
}
