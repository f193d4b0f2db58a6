// Tests of options files on real files in a scratch directory: images built byte by byte, the
// header checks, the file dialogs, options_file and the start-up and program-end rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"

namespace {

// Length of the record both in the file and in memory: 0x1B14 bytes, so the last offset is 0x1B13.
// Images start at this length, live() copies this many bytes from settings, and a file one byte
// shorter is expected to be refused, so a change to the record's size has to be made here too.
constexpr size_t kSize = 6932;

// An options file image written offset by offset, independent of the record's declaration.
struct Image {
    // Zero-filled by default, so bytes that no setter touches compare as zero. Image{some_vector}
    // replaces this default, which is how the tests write truncated or empty files.
    std::vector<uint8_t> b = std::vector<uint8_t>(kSize, 0);

    // The other setters go through here, apart from the two header bytes set by index. A write
    // past the end grows the image instead of overrunning it, and returning the image lets calls
    // be chained.
    Image& bytes(size_t off, const void* p, size_t n) {
        if (b.size() < off + n) b.resize(off + n);
        std::memcpy(b.data() + off, p, n);
        return *this;
    }
    // Copies the terminating NUL as well, so "ATZ" takes four bytes. Whatever follows the NUL in
    // the field keeps its earlier content.
    Image& text(size_t off, const std::string& t) { return bytes(off, t.c_str(), t.size() + 1); }
    // Stores the low byte first whatever the host's byte order: 19200 is 0x4B00 and becomes 00 4B
    // 00 00.
    Image& i32(size_t off, int32_t v) {
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return bytes(off, le, 4);
    }
    // Fills offsets 0 to 9: four bytes of magic, four of version without a NUL, then 0 and 0x1A.
    // Exactly four version bytes are read, so a shorter version must be padded, as "0.9\0" is.
    Image& header(const char* version = "0.99") {
        bytes(0, "QNT ", 4).bytes(4, version, 4);
        b[8] = 0;
        b[9] = 0x1A;
        return *this;
    }
    // Opening for output truncates an existing file, so no tail of an earlier image survives. The
    // directory must already exist, and the stream's destructor flushes the data before the caller
    // goes on to load it.
    void write(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
};

// A record unlike the defaults in many places, reserved bytes included.
Image sample_image(const char* version = "0.99") {
    // Offsets are literal here so that a member moved in the record shows up as a mismatch. Array
    // elements are reached by stride: 0x1AE is 0x168 + 7 * 10, the last unit_secs entry, and macro
    // 3 starts at 0x10D0 + 3 * 128 = 0x1250.
    Image im;
    im.header(version);
    im.i32(0x01C, 19200).i32(0x024, 7).i32(0x02C, 2).i32(0x0AC, 64).i32(0x0B0, 0);
    im.i32(0x0EC, 1).i32(0x134, 2).i32(0x1AE4, 10).i32(0x1AE8, 20).i32(0x1AF0, 1);
    im.text(0x2B3, "AT&F^M~ATZ").text(0x303, "ATDP").text(0x798, "MYOPTS");
    im.text(0x168, "90").text(0x16D, "15").text(0x1AE, "7");
    im.text(0x10D0 + 3 * 128, "hello^M").text(0x10D0 + 19 * 128, "bye");
    for (int i = 0; i < 256; i++) {
        // The first table runs backwards and the second is the identity, so swapping the two or
        // leaving a default in place changes the bytes.
        im.b[0xED0 + i] = uint8_t(255 - i);
        im.b[0xFD0 + i] = uint8_t(i);
    }
    im.b[0x00B] = 0x77;   // reserved bytes travel unchanged
    im.b[0x1B13] = 0x55;  // the record's last byte
    return im;
}

// Stream buffer iterators deliver raw bytes, so whitespace is not skipped. A file that cannot be
// opened gives an empty vector, which is why callers compare the size or the whole content.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns a copy, so a snapshot taken before a call stays valid for comparison after it. The
// braces pick the vector's iterator-range constructor, because pointers do not convert to uint8_t.
std::vector<uint8_t> live() {
    const auto* p = reinterpret_cast<const uint8_t*>(&settings);
    return {p, p + kSize};
}

// Every field of the record as the file format lists it: offset, width in the file, and the
// member it lands in. Elements of an array field follow each other stride bytes apart.
enum class Kind { kInt, kText, kBytes };
// One row serves both directions: the tests find the file bytes at off + k * stride and the memory
// through member(settings, k). A single field has count 1 and stride 0, so k is then just 0.
struct Field {
    size_t off;
    size_t width;
    Kind kind;
    const char* name;
    // A plain function pointer, so the lambdas in the macros below must not capture anything. It
    // returns the address of element k, to be read or written for width bytes.
    void* (*member)(Settings& s, int k);
    int count;
    size_t stride;
};

// An integer needs the address operator, whereas the text and byte macros rely on an array member
// decaying to a pointer. The #name text ends up in failure messages and in the text test values.
#define INT_FIELD(off, name)                                                               \
    {                                                                                      \
        off, 4, Kind::kInt, #name, [](Settings& s, int) -> void* { return &s.name; }, 1, 0 \
    }
#define TEXT_FIELD(off, width, name)                                                           \
    {                                                                                          \
        off, width, Kind::kText, #name, [](Settings& s, int) -> void* { return s.name; }, 1, 0 \
    }
// The stride is separate from the width because elements need not touch: unit_secs is 5 bytes wide
// but 10 apart, with unit_cost at 0x16D lying between elements 0 and 1.
#define TEXT_ARRAY(off, width, name, count, stride)                                            \
    {                                                                                          \
        off, width, Kind::kText, #name, [](Settings& s, int k) -> void* { return s.name[k]; }, \
            count, stride                                                                      \
    }
#define BYTES_FIELD(off, width, name)                                                           \
    {                                                                                           \
        off, width, Kind::kBytes, #name, [](Settings& s, int) -> void* { return s.name; }, 1, 0 \
    }

// The file test treats bytes outside these rows and the header as zero, so a new field of the
// record needs a row here. A row's index also feeds the marker values in field_value.
const Field kFields[] = {
    INT_FIELD(0x01C, baud),
    INT_FIELD(0x020, break_ms),
    INT_FIELD(0x024, data_bits),
    INT_FIELD(0x028, stop_bits),
    INT_FIELD(0x02C, parity),
    INT_FIELD(0x030, rts_cts),
    INT_FIELD(0x034, xon_xoff),
    INT_FIELD(0x038, valid_cd),
    INT_FIELD(0x03C, autobaud),
    INT_FIELD(0x040, dsr_handshake),
    INT_FIELD(0x068, destructive_bs),
    INT_FIELD(0x06C, show_ctrl),
    INT_FIELD(0x070, show_hexdump),
    INT_FIELD(0x074, strip_high_bit),
    INT_FIELD(0x078, local_echo),
    INT_FIELD(0x07C, host_echo),
    INT_FIELD(0x080, cr_to_crlf),
    INT_FIELD(0x0AC, capture_kb),
    INT_FIELD(0x0B0, log_open),
    INT_FIELD(0x0BC, log_headings),
    INT_FIELD(0x0C0, log_append),
    TEXT_FIELD(0x269, 65, log_name),
    INT_FIELD(0x0EC, protocol),
    INT_FIELD(0x0F0, xmodem_crc),
    INT_FIELD(0x0F4, xmodem_block),
    INT_FIELD(0x0F8, chop_receive),
    INT_FIELD(0x0FC, ascii_delay_ms),
    INT_FIELD(0x100, always_discard),
    INT_FIELD(0x104, auto_transfer),
    INT_FIELD(0x108, ascii_crlf),
    INT_FIELD(0x10C, start_taps),
    INT_FIELD(0x110, time_critical),
    INT_FIELD(0x134, emulation),
    INT_FIELD(0x138, swap_del_bs),
    INT_FIELD(0x13C, no_log_escapes),
    TEXT_ARRAY(0x168, 5, unit_secs, 8, 10),
    TEXT_FIELD(0x16D, 5, unit_cost),
    INT_FIELD(0x1B8, timer_mode),
    INT_FIELD(0x1BC, unit_zone),
    INT_FIELD(0x1C0, unit_warn_pct),
    INT_FIELD(0x1EC, save_on_exit),
    INT_FIELD(0x1F4, ask_clear_capture),
    INT_FIELD(0x1F8, ask_exit),
    INT_FIELD(0x1FC, macros_locked),
    TEXT_FIELD(0x2AA, 9, macro_password),
    TEXT_FIELD(0x2B3, 80, modem_init),
    TEXT_FIELD(0x303, 16, dial_prefix),
    TEXT_FIELD(0x313, 16, dial_suffix),
    TEXT_FIELD(0x323, 16, modem_attention),
    TEXT_FIELD(0x333, 16, hangup_cmd),
    INT_FIELD(0x378, init_on_load),
    INT_FIELD(0x37C, dtr_hangup),
    TEXT_FIELD(0x388, 260, download_dir),
    TEXT_FIELD(0x48C, 260, upload_dir),
    TEXT_FIELD(0x590, 260, log_dir),
    TEXT_FIELD(0x694, 260, script_dir),
    TEXT_FIELD(0x798, 260, options_dir),
    TEXT_FIELD(0x89C, 260, call_log_file),
    TEXT_FIELD(0x9A0, 260, shell),
    TEXT_FIELD(0xAA4, 260, editor),
    BYTES_FIELD(0xED0, 256, rx_table),
    BYTES_FIELD(0xFD0, 256, tx_table),
    TEXT_ARRAY(0x10D0, 128, macros, 20, 128),
    INT_FIELD(0x1AD0, initial_help),
    INT_FIELD(0x1AD4, show_toolbar),
    INT_FIELD(0x1AD8, show_statusline),
    INT_FIELD(0x1ADC, smart_quoting),
    INT_FIELD(0x1AE0, quote_width),
    INT_FIELD(0x1AE4, font_width),
    INT_FIELD(0x1AE8, font_height),
    INT_FIELD(0x1AEC, quick_send),
    INT_FIELD(0x1AF0, top_on_carrier),
};

#undef INT_FIELD
#undef TEXT_FIELD
#undef TEXT_ARRAY
#undef BYTES_FIELD

// The value element k of field f holds in a record marked by seed: no two elements share one,
// every integer is non-zero, and every text fills its field up to the NUL, so a field read from
// or written to a neighbour's place, or cut short, never goes unnoticed.
std::vector<uint8_t> field_value(size_t f, int k, int seed) {
    const Field& field = kFields[f];
    // The parts do not overlap while k stays below 31 and f below 128: row 0, element 0 with seed
    // 1 gives 4096 + 0 + 0 + 1 = 4097. Longer arrays or a much longer table would need wider
    // steps.
    const unsigned id = static_cast<unsigned>(seed * 4096 + f * 32 + k + 1);
    std::vector<uint8_t> v(field.width, 0);
    if (field.kind == Kind::kInt) {
        // The id sits in the middle two bytes between fixed outer ones, so a shifted or
        // byte-swapped read shows. Id 4097 is 0x1001, giving 0x5110013C, stored as 3C 01 10 51.
        // Ids must stay below 65536 to keep clear of the top byte.
        const uint32_t n = 0x51000000u | id << 8 | 0x3C;
        for (int i = 0; i < 4; i++) v[i] = uint8_t(n >> (8 * i));
    } else if (field.kind == Kind::kText) {
        // The id comes first because narrow fields keep little else: unit_cost, 5 bytes wide, gets
        // "5249" and a NUL with seed 1. A five-digit id in such a field would lose its last digit
        // and could match a neighbour's.
        std::string t = std::to_string(id) + ":" + field.name;
        while (t.size() < field.width - 1) t += "." + std::to_string(id);
        // Copies one byte less than the width, leaving the zero from the vector's construction as
        // the NUL.
        std::memcpy(v.data(), t.data(), field.width - 1);
    } else {
        // Since 7 is odd, 256 steps of it run through all byte values once, and the id shifts the
        // starting point so the two tables differ.
        for (size_t i = 0; i < field.width; i++) v[i] = uint8_t(i * 7 + id);
    }
    return v;
}

// "name" or "name[k]", for failure messages.
std::string field_label(size_t f, int k) {
    const Field& field = kFields[f];
    return field.count > 1 ? std::string(field.name) + "[" + std::to_string(k) + "]" : field.name;
}

// Gives each test its own empty working directory, so relative names such as "host.opt" or
// "OPTIONS/STANDARD" resolve there. The settings, options_file and the scripted dialogs are
// globals shared between tests, hence the reset on both sides.
class OptionsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(nullptr, getcwd(buf, sizeof buf));
        old_cwd_ = buf;
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qnt-options-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        ASSERT_EQ(0, chdir(dir_.c_str()));
        core_reset();
    }
    void TearDown() override {
        // Leave the scratch directory before deleting it, or the process would be left in a
        // directory that no longer exists. If this fails, the assertion returns early and nothing
        // is removed.
        ASSERT_EQ(0, chdir(old_cwd_.c_str()));
        std::filesystem::remove_all(dir_);
        core_reset();
    }

    std::string old_cwd_;
    std::string dir_;
};

TEST_F(OptionsTest, LoadTakesTheImageByteForByte) {
    const Image im = sample_image();
    im.write("host.opt");
    settings_dirty = 0;
    EXPECT_EQ(0, load_options("host.opt"));
    // The whole record is compared, so memory must have the file's layout, reserved bytes
    // included. The single checks after it tie a few offsets to their members by name.
    EXPECT_EQ(im.b, live());
    EXPECT_EQ(19200, settings.baud);
    EXPECT_EQ(64, settings.capture_kb);
    EXPECT_EQ(1, settings.protocol);
    EXPECT_STREQ("AT&F^M~ATZ", settings.modem_init);
    EXPECT_STREQ("15", settings.unit_cost);
    EXPECT_STREQ("hello^M", settings.macros[3]);
    EXPECT_EQ(255, settings.rx_table[0]);
    EXPECT_STREQ("host.opt", options_file);
    EXPECT_EQ(0, settings_dirty) << "the callers set it, not the load";
    EXPECT_TRUE(ui_script_events().empty());
}

TEST_F(OptionsTest, EveryFieldAtItsFileOffset) {
    // Save: each member holds its own value; the file has each at the offset the format gives,
    // the header stamped and every byte between the fields zero.
    settings = default_settings;
    Image want;
    // save_options is expected to stamp 0.99, which is this helper's default version.
    want.header();
    for (size_t f = 0; f < std::size(kFields); f++) {
        const Field& field = kFields[f];
        for (int k = 0; k < field.count; k++) {
            const std::vector<uint8_t> v = field_value(f, k, 1);
            std::memcpy(field.member(settings, k), v.data(), v.size());
            want.bytes(field.off + k * field.stride, v.data(), v.size());
        }
    }
    ASSERT_EQ(0, save_options("all.opt"));
    const std::vector<uint8_t> file = read_file("all.opt");
    // Must stop the test on failure: the slices and the three-iterator mismatch below read up to
    // kSize bytes of the file without checking its end.
    ASSERT_EQ(kSize, file.size());
    for (size_t f = 0; f < std::size(kFields); f++) {
        const Field& field = kFields[f];
        for (int k = 0; k < field.count; k++) {
            const size_t at = field.off + k * field.stride;
            // Comparing field by field first lets a failure name the member and offset. The
            // mismatch after the loop then covers the header and the gaps between fields.
            EXPECT_EQ(field_value(f, k, 1),
                      std::vector<uint8_t>(file.begin() + at, file.begin() + at + field.width))
                << field_label(f, k) << " in the file at offset 0x" << std::hex << at;
        }
    }
    const auto stray = std::mismatch(want.b.begin(), want.b.end(), file.begin()).first;
    EXPECT_TRUE(stray == want.b.end())
        << "first unexpected byte at 0x" << std::hex << (stray - want.b.begin());

    // Load: a hand-built image with other values; each member gets the value at its offset.
    Image im;
    im.header("0.97");
    for (size_t f = 0; f < std::size(kFields); f++) {
        const Field& field = kFields[f];
        for (int k = 0; k < field.count; k++) {
            const std::vector<uint8_t> v = field_value(f, k, 2);
            // Seed 2 yields other values than the save half did, so a member the load skipped
            // cannot pass by still holding its old content.
            im.bytes(field.off + k * field.stride, v.data(), v.size());
        }
    }
    im.write("hand.opt");
    settings = default_settings;
    ASSERT_EQ(0, load_options("hand.opt"));
    for (size_t f = 0; f < std::size(kFields); f++) {
        const Field& field = kFields[f];
        for (int k = 0; k < field.count; k++) {
            const auto* p = static_cast<const uint8_t*>(field.member(settings, k));
            EXPECT_EQ(field_value(f, k, 2), std::vector<uint8_t>(p, p + field.width))
                << field_label(f, k) << " loaded from offset 0x" << std::hex
                << field.off + k * field.stride;
        }
    }
}

// Refusal has three visible effects: a return of 1, an emptied options_file and one error box. The
// record must be checked before it is copied, because a half-taken file would show up in the
// snapshot comparison.
TEST_F(OptionsTest, RefusedFilesLeaveSettingsUntouched) {
    struct Row {
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> short_file = sample_image().b;
    short_file.resize(kSize - 1);
    Image wrong_magic = sample_image();
    wrong_magic.bytes(0, "QNT!", 4);
    Image lower_magic = sample_image();
    lower_magic.bytes(0, "qnt ", 4);
    // The version is compared byte by byte with "0.96". "0.9\0" loses at the fourth byte, where 0
    // is below '6', and "0.10" at the third, where '1' is below '9', although a numeric reading
    // might rank either differently.
    const Row rows[] = {
        {short_file, "6931 bytes"},
        {{}, "empty file"},
        {wrong_magic.b, "magic QNT!"},
        {lower_magic.b, "magic in lower case"},
        {sample_image("0.95").b, "version 0.95"},
        {sample_image("0.9\0").b, "version 0.9 with a NUL sorts below 0.96"},
        {sample_image("0.10").b, "version compared as bytes, not numbers"},
    };
    for (const Row& r : rows) {
        ui_script_reset();
        settings = default_settings;
        // A non-empty name beforehand proves that the failed load clears it, rather than finding
        // it empty.
        std::strcpy(options_file, "previous.opt");
        const std::vector<uint8_t> before = live();
        Image{r.bytes}.write("bad.opt");
        EXPECT_EQ(1, load_options("bad.opt")) << r.reason;
        EXPECT_EQ(before, live()) << r.reason;
        EXPECT_STREQ("", options_file) << r.reason;
        EXPECT_EQ(std::vector<std::string>{"Can't use this opts file"}, ui_script_texts("box"))
            << r.reason;
        // back() on an empty vector is undefined, so a missing event has to end the test here.
        ASSERT_FALSE(ui_script_events().empty());
        EXPECT_EQ("Error", ui_script_events().back().title) << r.reason;
    }
}

TEST_F(OptionsTest, AcceptedVersionsLoadUnchanged) {
    for (const char* version : {"0.96", "0.97", "0.99", "1.00"}) {
        settings = default_settings;
        const Image im = sample_image(version);
        im.write("v.opt");
        EXPECT_EQ(0, load_options("v.opt")) << version;
        // The image includes its version bytes, so loading keeps the file's own version in memory.
        // Only a later save changes it to 0.99.
        EXPECT_EQ(im.b, live()) << version;
    }
    EXPECT_TRUE(ui_script_texts("box").empty());
}

TEST_F(OptionsTest, LongerFileLoadsItsFirstRecord) {
    Image im = sample_image();
    // Copied before the resize, so it holds just the 6932 bytes that should arrive. The 68 bytes
    // of 0xEE after them must be ignored.
    const std::vector<uint8_t> record = im.b;
    im.b.resize(7000, 0xEE);
    im.write("long.opt");
    EXPECT_EQ(0, load_options("long.opt"));
    EXPECT_EQ(record, live());
}

TEST_F(OptionsTest, OlderFileIsSavedBackAsCurrentVersion) {
    const Image im = sample_image("0.97");
    im.write("old.opt");
    ASSERT_EQ(0, load_options("old.opt"));
    EXPECT_EQ(0, save_options("new.opt"));
    // Only the four version bytes may differ from the old file, so the reserved bytes 0x77 and
    // 0x55 must survive a load followed by a save.
    std::vector<uint8_t> want = im.b;
    std::memcpy(want.data() + 4, "0.99", 4);
    EXPECT_EQ(want, read_file("new.opt"));
    EXPECT_STREQ("new.opt", options_file);
}

TEST_F(OptionsTest, SaveWritesTheStampedRecord) {
    // Eleven bytes span offsets 0 to 10: magic, version, a zero, 0x1A and another zero.
    std::memset(settings.magic, 'x', 11);  // header damaged in memory: save stamps it again
    settings.baud = 57600;
    SETTINGS_SET_TEXT(settings.macros[0], "ATDT555^M");
    settings_dirty = 1;
    ASSERT_EQ(0, save_options("saved.opt"));
    const std::vector<uint8_t> file = read_file("saved.opt");
    ASSERT_EQ(kSize, file.size());
    // memcmp with an explicit length is needed because the header contains NULs, at which a string
    // comparison would stop.
    EXPECT_EQ(0, std::memcmp(file.data(), "QNT 0.99\0\x1A\0", 11));
    // Equality with memory after the save shows that the stamp goes into settings itself and not
    // just into the bytes written.
    EXPECT_EQ(live(), file);
    EXPECT_EQ(57600, int32_t(file[0x1C] | file[0x1D] << 8 | file[0x1E] << 16 | file[0x1F] << 24));
    EXPECT_STREQ("saved.opt", options_file);
    EXPECT_EQ(1, settings_dirty) << "only the menu caller clears it";

    // An existing longer file is replaced, not overwritten in place.
    Image longer = sample_image();
    // Without truncation, 9000 - 6932 = 2068 bytes of 0xEE would remain behind the new record.
    longer.b.resize(9000, 0xEE);
    longer.write("saved.opt");
    ASSERT_EQ(0, save_options("saved.opt"));
    EXPECT_EQ(live(), read_file("saved.opt"));
}

// These names fail before any content is judged, so unlike a refused file they bring up no box.
// The result is otherwise the same: 1 is returned, options_file is emptied and the settings stay.
TEST_F(OptionsTest, FilesThatCannotBeUsedReturnOne) {
    ASSERT_EQ(0, mkdir("adir", 0755));
    struct Row {
        int (*op)(const char*);
        const char* name;
        const char* reason;
    };
    const Row rows[] = {
        {save_options, "nodir/x.opt", "save into a missing directory"},
        {save_options, "adir", "save onto a directory"},
        {save_options, "", "save to an empty name"},
        {load_options, "missing.opt", "load a missing file"},
        {load_options, "adir", "load a directory"},
        {load_options, "", "load an empty name"},
    };
    for (const Row& r : rows) {
        std::strcpy(options_file, "previous.opt");
        const std::vector<uint8_t> before = live();
        EXPECT_EQ(1, r.op(r.name)) << r.reason;
        EXPECT_STREQ("", options_file) << r.reason;
        EXPECT_EQ(before, live()) << r.reason;
    }
    EXPECT_TRUE(ui_script_events().empty()) << "no file could be opened, so nothing is shown";
    EXPECT_FALSE(std::filesystem::exists("nodir"));
}

// A null name asks the user through the dialog, while an empty name, as in the test above, fails
// with 1 and shows none. Cancelling is not an error, so it returns 0, and a caller must look at
// options_file to tell it from success.
TEST_F(OptionsTest, CancelledDialogsEmptyOptionsFileAndReturnZero) {
    const std::vector<uint8_t> before = live();
    for (int (*op)(const char*) : {save_options, load_options}) {
        std::strcpy(options_file, "previous.opt");
        ui_script_answer_file("");
        EXPECT_EQ(0, op(nullptr));
        EXPECT_STREQ("", options_file);
        EXPECT_EQ(before, live());
    }
    EXPECT_EQ(2u, ui_script_texts("file").size());
    EXPECT_FALSE(std::filesystem::exists("OPTIONS")) << "a cancelled save writes nothing";
}

TEST_F(OptionsTest, DialogsStartInTheOptionsDirectoryOrAtTheCurrentFile) {
    ASSERT_EQ(0, mkdir("OPTIONS", 0755));
    ASSERT_EQ(0, mkdir("MYOPTS", 0755));
    // Asked of the system after the change of directory, because the dialogs are expected to be
    // given absolute paths even though options_dir is relative.
    const std::string here = std::filesystem::current_path().string();

    // Save with no current file starts in options_dir.
    ui_script_answer_file(here + "/OPTIONS/one.opt");
    EXPECT_EQ(0, save_options(nullptr));
    EXPECT_EQ(here + "/OPTIONS/one.opt", std::string(options_file));
    EXPECT_TRUE(std::filesystem::exists("OPTIONS/one.opt"));

    // The next save starts at the current file.
    ui_script_answer_file(here + "/OPTIONS/two.opt");
    EXPECT_EQ(0, save_options(nullptr));

    // Load always starts in options_dir, here the one the loaded file names.
    sample_image().write("OPTIONS/host.opt");
    ui_script_answer_file(here + "/OPTIONS/host.opt");
    EXPECT_EQ(0, load_options(nullptr));
    EXPECT_EQ(here + "/OPTIONS/host.opt", std::string(options_file));
    ui_script_answer_file("");
    EXPECT_EQ(0, load_options(nullptr));

    std::vector<std::pair<std::string, std::string>> seen;
    for (const UiEvent& e : ui_script_events())
        if (e.kind == "file") seen.emplace_back(e.title, e.text);
    // The events are in call order. The third row matters most: two.opt is current by then, yet
    // the load dialog opens on the directory, whereas the second save opened on one.opt.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Save Options", here + "/OPTIONS/*"},
        {"Save Options", here + "/OPTIONS/one.opt"},
        {"Load Options", here + "/OPTIONS/*"},
        {"Load Options", here + "/MYOPTS/*"},
    };
    EXPECT_EQ(want, seen);
}

TEST_F(OptionsTest, UnterminatedTextsGetTheirNulOnLoad) {
    // A hostile file with every text field full to the brim.
    Image im = sample_image();
    // Offset and capacity of each text field, with the twenty macros as one block of 2560 bytes.
    // Many fields are adjacent, such as 0x2B3 + 80 = 0x303, so a missing NUL would let one text
    // run on into the next.
    const std::pair<size_t, size_t> texts[] = {
        {0x168, 5},   {0x16D, 5},   {0x172, 5},   {0x17C, 5},   {0x186, 5},
        {0x190, 5},   {0x19A, 5},   {0x1A4, 5},   {0x1AE, 5},   {0x269, 65},
        {0x2AA, 9},   {0x2B3, 80},  {0x303, 16},  {0x313, 16},  {0x323, 16},
        {0x333, 16},  {0x388, 260}, {0x48C, 260}, {0x590, 260}, {0x694, 260},
        {0x798, 260}, {0x89C, 260}, {0x9A0, 260}, {0xAA4, 260}, {0x10D0, 128 * 20},
    };
    for (auto [off, cap] : texts) std::memset(im.b.data() + off, 'A', cap);
    im.write("full.opt");
    ASSERT_EQ(0, load_options("full.opt"));
    EXPECT_EQ(4u, std::strlen(settings.unit_cost));
    EXPECT_EQ(4u, std::strlen(settings.unit_secs[7]));
    EXPECT_EQ(15u, std::strlen(settings.hangup_cmd));
    EXPECT_EQ(259u, std::strlen(settings.editor));
    for (const auto& m : settings.macros) EXPECT_EQ(127u, std::strlen(m));
    // Everything but those last bytes is the file's.
    std::vector<uint8_t> want = im.b;
    for (auto [off, cap] : texts) want[off + cap - 1] = 0;
    // The loop above ended the macro block only at its very last byte, so the other macros need
    // their own NUL at offset 127.
    for (size_t i = 0; i < 20; i++) want[0x10D0 + 128 * i + 127] = 0;
    EXPECT_EQ(want, live());
}

TEST_F(OptionsTest, CaptureTooSmallKeepsTheOldSize) {
    struct Row {
        int32_t file_kb;
        int32_t want_kb;
        bool warned;
        const char* reason;
    };
    const Row rows[] = {
        {128, 256, true, "200 K of text does not fit into 128 K"},
        {512, 512, false, "a larger size is taken"},
        {200, 200, false, "exactly the text's size still holds it"},
    };
    for (const Row& r : rows) {
        capture_reset();
        // The size must be set before capture_resize and the text added after it, since 200 K of
        // text needs the 256 K buffer to be in place.
        settings.capture_kb = 256;
        capture_resize();
        const std::string line = std::string(1022, 'q') + "\r\n";  // 1 K a line
        for (int i = 0; i < 200; i++) capture_append(line.data(), static_cast<int>(line.size()));
        ASSERT_EQ(200u * 1024, capture_used());
        ui_script_reset();

        Image im = sample_image();
        im.i32(0x0AC, r.file_kb);
        im.write("cap.opt");
        // The second argument is the number of captured bytes to keep, here 204800. 128 K is
        // 131072 and too small, so the old 256 stays; 200 K is exactly 204800 and is accepted, so
        // the limit itself counts as fitting.
        EXPECT_EQ(0, load_options("cap.opt", static_cast<long long>(capture_used()))) << r.reason;
        EXPECT_EQ(r.want_kb, settings.capture_kb) << r.reason;
        EXPECT_EQ(19200, settings.baud) << r.reason << ": the rest is loaded";
        EXPECT_STREQ("cap.opt", options_file) << r.reason;
        EXPECT_EQ(r.warned ? std::vector<std::string>{"Capture too small, size unchanged"}
                           : std::vector<std::string>{},
                  ui_script_texts("info"))
            << r.reason;
    }
    capture_reset();
}

TEST_F(OptionsTest, StartupLoadsStandardOrFallsBackToDefaults) {
    ASSERT_EQ(0, mkdir("OPTIONS", 0755));
    struct Row {
        bool present;
        std::vector<uint8_t> bytes;
        bool want_defaults;
        size_t boxes;
        const char* reason;
    };
    std::vector<uint8_t> truncated = sample_image().b;
    truncated.resize(100);
    const Row rows[] = {
        {false, {}, true, 0, "no file: defaults, silently"},
        {true, truncated, true, 1, "refused file: defaults after the box"},
        {true, sample_image("0.95").b, true, 1, "old version: defaults after the box"},
        {true, sample_image().b, false, 0, "good file: its record"},
    };
    for (const Row& r : rows) {
        std::filesystem::remove("OPTIONS/STANDARD");
        if (r.present) Image{r.bytes}.write("OPTIONS/STANDARD");
        ui_script_reset();
        // With a zeroed record options_dir is empty, so the start-up path OPTIONS/STANDARD cannot
        // be taken from the settings.
        std::memset(&settings, 0, sizeof settings);  // as start-up finds it
        settings_dirty = 0;
        options_startup_load();
        if (r.want_defaults) {
            EXPECT_EQ(0, std::memcmp(&settings, &default_settings, kSize)) << r.reason;
            // Defaults count as changed, but options_file is empty at the same time, so saving at
            // exit writes nothing until the user has named a file.
            EXPECT_EQ(1, settings_dirty) << r.reason;
            EXPECT_STREQ("", options_file) << r.reason;
        } else {
            EXPECT_EQ(r.bytes, live()) << r.reason;
            EXPECT_EQ(0, settings_dirty) << r.reason;
            EXPECT_STREQ("OPTIONS/STANDARD", options_file) << r.reason;
        }
        EXPECT_EQ(r.boxes, ui_script_texts("box").size()) << r.reason;
    }
}

TEST_F(OptionsTest, SaveAtExitOnlyWhenChangedWantedAndNamed) {
    struct Row {
        int dirty;
        int save_on_exit;
        const char* file;
        bool written;
        const char* reason;
    };
    const Row rows[] = {
        {1, 1, "exit.opt", true, "changed, wanted, named"},
        {0, 1, "exit.opt", false, "unchanged"},
        {1, 0, "exit.opt", false, "save_on_exit off"},
        {1, 1, "", false, "no current file: the options directory is not a file name"},
    };
    for (const Row& r : rows) {
        // Row one creates this file. Left in place, it would make the later rows look as if they
        // had written it.
        std::filesystem::remove("exit.opt");
        settings_dirty = r.dirty;
        settings.save_on_exit = r.save_on_exit;
        std::strcpy(options_file, r.file);
        // Needs all three conditions at once; each later row turns off just one. With an empty
        // name it must return quietly instead of opening the save dialog, which the final check on
        // events confirms.
        options_save_at_exit();
        EXPECT_EQ(r.written, std::filesystem::exists("exit.opt")) << r.reason;
        EXPECT_FALSE(std::filesystem::exists("OPTIONS")) << r.reason;
    }
    EXPECT_TRUE(ui_script_events().empty());
}

// Values given for one run: alone they write nothing; with another change the save at program
// end keeps the file's values for the fields that still hold the run's, and a field changed
// since (or a save the user asked for) keeps what it holds.
TEST_F(OptionsTest, RunValuesAreNotSavedAtExitUnlessChangedOrSaved) {
    struct Row {
        bool other_change;   // the user changes another field (local echo) during the run
        bool baud_changed;   // ... or the overridden speed itself (to 2400)
        bool user_saved;     // Save Options before the end (to the same file)
        bool written;        // the save at program end writes the file
        int32_t saved_baud;  // what the file holds afterwards
        const char* reason;
    };
    const Row rows[] = {
        {false, false, false, false, 19200, "the run's values alone change nothing"},
        {true, false, false, true, 19200, "another change saves the file's own speed"},
        {true, true, false, true, 2400, "a speed changed during the run is the user's"},
        {false, false, true, false, 57600, "Save Options saves what the user sees"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        core_reset();
        sample_image().write("run.opt");
        ASSERT_EQ(load_options("run.opt"), 0);
        settings.save_on_exit = 1;
        OPTIONS_OVERRIDE(settings.baud, 57600);
        OPTIONS_OVERRIDE(settings.data_bits, 8);
        EXPECT_EQ(settings.baud, 57600);
        EXPECT_EQ(settings_dirty, 0);
        if (r.user_saved) {
            ASSERT_EQ(save_options("run.opt"), 0);
        }
        const auto before = std::filesystem::last_write_time("run.opt");
        std::filesystem::last_write_time("run.opt", before - std::chrono::hours(1));
        if (r.other_change) {
            settings.local_echo = 1;
            settings_dirty = 1;
        }
        if (r.baud_changed) settings.baud = 2400;
        options_save_at_exit();
        EXPECT_EQ(std::filesystem::last_write_time("run.opt") != before - std::chrono::hours(1),
                  r.written);
        ASSERT_EQ(load_options("run.opt"), 0);
        EXPECT_EQ(settings.baud, r.saved_baud);
        EXPECT_EQ(settings.data_bits, r.user_saved ? 8 : 7);
        EXPECT_EQ(settings.local_echo, r.other_change ? 1 : 0);
    }
}

}  // namespace
