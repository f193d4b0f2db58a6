// The toolbar bitmaps, one 24 x 24 picture per toolbar command keyed by its command id, and the
// icons (program 1000, browse window 1010, 32 x 32), as XPM text arrays.
#pragma once

#include <span>

struct Bitmap {
    int id;
    const char* const* xpm;  // "w h colours 1", the colour lines, then h rows of w characters
    int lines;               // number of strings in xpm
};

std::span<const Bitmap> bitmaps();

// The XPM data of bitmap or icon id, or nullptr.
const char* const* bitmap_xpm(int id);
