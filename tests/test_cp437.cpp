// The code page 437 glyph table against the C library's own CP437 converter (iconv), byte by
// byte and code point by code point, and the two clipboard conversions built on it: screen
// rows to UTF-8 and clipboard UTF-8 to the bytes sent.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "screen/cp437.h"
#include "screen/mark.h"
#include "shell/cliptext.h"
#include "tests/support/printable.h"

namespace {

// The screen draws control codes as pictographs where the converter keeps the codes.
struct Picture {
    unsigned char byte;
    char32_t glyph;
    const char* why;
};
const Picture kPictures[] = {
    {0x00, U' ', "NUL draws as a blank"},
    {0x01, U'☺', "SOH: white smiling face"},
    {0x02, U'☻', "STX: black smiling face"},
    {0x03, U'♥', "ETX: heart"},
    {0x04, U'♦', "EOT: diamond"},
    {0x05, U'♣', "ENQ: club"},
    {0x06, U'♠', "ACK: spade"},
    {0x07, U'•', "BEL: bullet"},
    {0x08, U'◘', "BS: inverse bullet"},
    {0x09, U'○', "HT: circle"},
    {0x0A, U'◙', "LF: inverse circle"},
    {0x0B, U'♂', "VT: male sign"},
    {0x0C, U'♀', "FF: female sign"},
    {0x0D, U'♪', "CR: eighth note"},
    {0x0E, U'♫', "SO: beamed notes"},
    {0x0F, U'☼', "SI: sun"},
    {0x10, U'►', "DLE: right pointer"},
    {0x11, U'◄', "DC1: left pointer"},
    {0x12, U'↕', "DC2: up-down arrow"},
    {0x13, U'‼', "DC3: double exclamation mark"},
    {0x14, U'¶', "DC4: pilcrow"},
    {0x15, U'§', "NAK: section sign"},
    {0x16, U'▬', "SYN: black rectangle"},
    {0x17, U'↨', "ETB: up-down arrow with base"},
    {0x18, U'↑', "CAN: up arrow"},
    {0x19, U'↓', "EM: down arrow"},
    {0x1A, U'→', "SUB: right arrow"},
    {0x1B, U'←', "ESC: left arrow"},
    {0x1C, U'∟', "FS: right angle"},
    {0x1D, U'↔', "GS: left-right arrow"},
    {0x1E, U'▲', "RS: up triangle"},
    {0x1F, U'▼', "US: down triangle"},
    {0x7F, U'⌂', "DEL: house"},
};

const Picture* picture_of(int byte) {
    for (const Picture& p : kPictures)
        if (p.byte == byte) return &p;
    return nullptr;
}

// One conversion of the C library, in and out as raw bytes; false when it refuses.
bool convert(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char buffer[16];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || src_left != 0) return false;
    out->assign(buffer, static_cast<size_t>(dst - buffer));
    return true;
}

std::string utf32(char32_t u) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
}

char32_t from_utf32(const std::string& s) {
    char32_t u = 0;
    for (int i = 3; i >= 0; i--) u = (u << 8) | static_cast<unsigned char>(s[i]);
    return u;
}

// The glyph of a byte as the C library's converter gives it, pictures aside.
char32_t expected_glyph(int byte) {
    if (const Picture* p = picture_of(byte)) return p->glyph;
    std::string u;
    if (!convert("UTF-32LE", "CP437", std::string(1, static_cast<char>(byte)), &u)) return 0;
    return from_utf32(u);
}

std::string expected_utf8(int byte) {
    std::string out;
    if (const Picture* p = picture_of(byte)) {
        utf8_append(out, p->glyph);
        return out;
    }
    EXPECT_TRUE(convert("UTF-8", "CP437", std::string(1, static_cast<char>(byte)), &out)) << byte;
    return out;
}

TEST(Cp437, EveryByteDrawsAsTheConvertersCharacterOrItsListedPicture) {
    for (int b = 0; b < 256; b++) {
        const Picture* p = picture_of(b);
        const char32_t want = expected_glyph(b);
        ASSERT_NE(want, 0u) << "the converter knows byte " << b;
        EXPECT_EQ(static_cast<uint32_t>(cp437_to_unicode[b]), static_cast<uint32_t>(want))
            << "byte 0x" << std::hex << b << (p ? std::string(": ") + p->why : "");
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(show_bytes(cp437_to_utf8(one)), show_bytes(expected_utf8(b)))
            << "byte 0x" << std::hex << b;
    }
}

// Every character of the Basic Multilingual Plane goes back to the byte the converter gives
// it, or to "none" where the converter refuses; the pictures go back to their control codes.
TEST(Cp437, EveryCodePointGoesBackToTheConvertersByte) {
    for (char32_t u = 0; u <= 0xFFFF; u++) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        int want = -1;
        std::string b;
        if (convert("CP437", "UTF-32LE", utf32(u), &b) && b.size() == 1)
            want = static_cast<unsigned char>(b[0]);
        for (const Picture& p : kPictures)
            if (p.glyph == u && p.byte != 0) want = p.byte;
        EXPECT_EQ(cp437_from_unicode(u), want) << "U+" << std::hex << static_cast<uint32_t>(u);
    }
}

// A screen row holding every byte, copied to the clipboard and pasted back to the line.
TEST(Cp437, ClipboardConversionsCarryAllBytesBothWays) {
    std::string row, utf8;
    for (int b = 0; b < 256; b++) {
        row += static_cast<char>(b);
        utf8 += expected_utf8(b);
    }
    row += 'x';  // so that no trailing blank is dropped
    utf8 += 'x';
    EXPECT_EQ(show_bytes(mark_clip_text({row})), show_bytes(utf8)) << "screen to clipboard";

    // Back: the blank of NUL stays a blank; the pictures of CR and LF are bytes, not line ends.
    std::string sent = row;
    sent[0] = ' ';
    EXPECT_EQ(show_bytes(clip_line_text(utf8)), show_bytes(sent)) << "clipboard to line";
}

}  // namespace
