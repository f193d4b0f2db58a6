// Code page 437 as the terminal window draws it: the glyph of every byte, control codes
// included (the screen shows 0x01-0x1F and 0x7F as pictographs, never as actions).
#pragma once

// Unicode code point of each code page 437 byte; 0x00 draws as a blank.
extern const char32_t cp437_to_unicode[256];
