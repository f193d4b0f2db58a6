// Code page 437 as the terminal window draws it: the glyph of every byte, control codes
// included (the screen shows 0x01-0x1F and 0x7F as pictographs, never as actions), and the
// conversions between screen text and the clipboard's UTF-8.
#pragma once

#include <string>
#include <string_view>

// Unicode code point of each code page 437 byte; 0x00 draws as a blank.
extern const char32_t cp437_to_unicode[256];

// The code page 437 byte of a Unicode character, or -1 when the code page has none. Control
// codes 0x00-0x1F and 0x7F stand for themselves; their pictographs map back to them as well.
int cp437_from_unicode(char32_t u);

// Appends the UTF-8 form of one code point (an invalid one as U+FFFD).
void utf8_append(std::string& out, char32_t u);

// Decodes the UTF-8 character at s[i] and moves i past it; -1 for bytes that are not UTF-8
// (one byte consumed, or the bytes of a cut-off sequence).
long utf8_next(std::string_view s, size_t& i);

// Screen text as UTF-8: every byte by its glyph (a NUL as a blank).
std::string cp437_to_utf8(std::string_view text);

// UTF-8 as code page 437: characters the code page lacks become "?", and so does every byte
// that does not start or continue a well-formed sequence (one "?" per malformed piece).
std::string cp437_from_utf8(std::string_view utf8);
