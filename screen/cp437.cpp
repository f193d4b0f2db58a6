// The code page 437 glyph table used to draw screen cells, its reverse, and the conversions of
// screen text to and from the clipboard's UTF-8.
#include "screen/cp437.h"

#include <algorithm>
#include <array>

// Converts between code page 437 bytes, Unicode code points and UTF-8. This table gives each byte
// its glyph by direct index, and a reverse table built from it, sorted by code point, answers the
// opposite question by binary search. Text going out passes byte by byte through this table into
// the UTF-8 encoder; text coming in passes through the UTF-8 decoder and then the reverse lookup,
// with "?" for whatever fails either step. The trip is not lossless: byte 0x00 goes out as a space
// and returns as 0x20.
const char32_t cp437_to_unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

namespace {

struct ReverseEntry {
    char32_t u;
    unsigned char b;
};

// The glyphs of 0x01-0x1F and 0x7F-0xFF sorted by code point, for lookups in long pastes.
struct ReverseTable {
    // 31 entries for 0x01-0x1F plus 129 for 0x7F-0xFF fill the array exactly, so widening the
    // range taken by the constructor needs a larger array.
    std::array<ReverseEntry, 160> entries{};
    int count = 0;
    ReverseTable() {
        for (int b = 1; b < 256; b++) {
            if (b >= 0x20 && b < 0x7F) continue;
            entries[count++] = ReverseEntry{cp437_to_unicode[b], static_cast<unsigned char>(b)};
        }
        // The binary search in cp437_from_unicode depends on this order.
        std::sort(entries.begin(), entries.begin() + count,
                  [](const ReverseEntry& a, const ReverseEntry& c) { return a.u < c.u; });
    }
};

const ReverseTable& reverse_table() {
    // Built on the first lookup and shared, unchanged, by later ones.
    static const ReverseTable table;
    return table;
}

// Decodes one well-formed UTF-8 sequence at s[i]; advances i. -1 (and one byte consumed, or
// the bytes of a cut-off sequence) when the bytes there are not UTF-8.
long decode_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        i++;
        return b0;
    }
    int more;
    char32_t u;
    char32_t least;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1;
        u = b0 & 0x1F;
        least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2;
        u = b0 & 0x0F;
        least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3;
        u = b0 & 0x07;
        least = 0x10000;
    } else {
        i++;
        return -1;
    }
    // Each continuation byte adds six bits: E2 82 AC starts with u = 2, becomes 0x82, then 0x20AC.
    size_t j = i + 1;
    for (int k = 0; k < more; k++, j++) {
        if (j >= s.size()) {
            i = j;
            return -1;
        }
        const auto c = static_cast<unsigned char>(s[j]);
        // In E2 82 41 the third byte fails this test, so the first two give one -1 and 0x41 is
        // decoded next as "A".
        if ((c & 0xC0) != 0x80) {
            i = j;  // the byte that broke the sequence starts the next one
            return -1;
        }
        u = (u << 6) | (c & 0x3F);
    }
    i = j;
    // These checks need the complete value: E0 80 80 has the right shape but yields 0, below the
    // 0x800 minimum, and F4 can still lead past 0x10FFFF. All bytes of such a sequence are already
    // consumed.
    if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return -1;
    return static_cast<long>(u);
}

}  // namespace

int cp437_from_unicode(char32_t u) {
    // 0x20-0x7E are absent from the reverse table, so they must be answered here. U+007F returns
    // 0x7F here, and its glyph U+2302 reaches the same byte through the search.
    if (u < 0x80) return static_cast<int>(u);
    const ReverseTable& t = reverse_table();
    const auto* end = t.entries.begin() + t.count;
    const auto* hit = std::lower_bound(t.entries.begin(), end, u,
                                       [](const ReverseEntry& e, char32_t v) { return e.u < v; });
    // The search stops at the first entry not below u, which may be a larger code point or the
    // end.
    if (hit != end && hit->u == u) return hit->b;
    return -1;
}

void utf8_append(std::string& out, char32_t u) {
    // After this replacement, the last branch below handles nothing above 0x10FFFF.
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = 0xFFFD;
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        // U+2502 becomes E2 94 82: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Without the unsigned cast, bytes from 0x80 up would index before the table where char is
    // signed.
    for (const char c : text) utf8_append(out, cp437_to_unicode[static_cast<unsigned char>(c)]);
    return out;
}

// i must be below s.size() on entry, as the first byte is read without a check.
long utf8_next(std::string_view s, size_t& i) {
    return decode_utf8(s, i);
}

std::string cp437_from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // No increment here: the decoder moves i by at least one byte, even on failure, so the loop
    // ends.
    for (size_t i = 0; i < utf8.size();) {
        const long u = decode_utf8(utf8, i);
        const int b = u < 0 ? -1 : cp437_from_unicode(static_cast<char32_t>(u));
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}
