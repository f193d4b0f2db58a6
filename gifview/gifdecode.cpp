// The GIF decoder: header, logical screen, colour tables, image descriptors, extensions, the
// interlace row table and LZW, reading from a source that may still be arriving. Strings are
// written straight into the line buffer from their last pixel back, so there is no stack.
#include "gifview/gifdecode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

GifDecoder gif;

constexpr int kNotGifEmpty = 1;
constexpr int kNotGifCut = 2;

namespace {

constexpr int kHeaderSize = 6;
constexpr int kScreenDescriptorSize = 7;
constexpr int kImageDescriptorSize = 9;
constexpr int kFlagColorTable = 0x80;
constexpr int kFlagInterlaced = 0x40;
constexpr int kFlagBitsMask = 0x07;
constexpr int kIntroImage = ',';
constexpr int kIntroExtension = '!';
constexpr int kTrailer = ';';
constexpr int kNoCode = -1;
constexpr int kSuffixShift = 16;
constexpr uint32_t kPrefixMask = 0xFFFF;

// The interlace passes: first row and step of each.
constexpr int kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

int refill() {
    if (gif.ended || !gif.read) return -1;
    const size_t n = gif.read(gif.read_ctx, gif.in, sizeof gif.in);
    if (n == 0 || n > sizeof gif.in) {
        gif.ended = true;
        gif.in_pos = gif.in_len = 0;
        return -1;
    }
    gif.in_len = n;
    gif.in_pos = 1;
    return gif.in[0];
}

int read_u16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

// Reads a colour table of 2^bits entries; false when the file ended within it.
bool read_map(uint8_t* map, int bits) {
    const int n = 3 << bits;
    return read_bytes(map, n) == n;
}

bool make_row_table() {
    const int h = gif.image.image_height;
    std::free(gif.rows);
    gif.rows = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(h > 0 ? h : 1) * 4));
    if (!gif.rows) return false;
    const uint32_t top = static_cast<uint32_t>(gif.image.top);
    int n = 0;
    if (gif.image.interlaced) {
        for (const auto& pass : kPasses)
            for (int r = pass[0]; r < h; r += pass[1])
                gif.rows[n++] = static_cast<uint32_t>(r) + top;
    } else {
        for (int r = 0; r < h; r++) gif.rows[n++] = static_cast<uint32_t>(r) + top;
    }
    return true;
}

// Skips sub-blocks up to the terminator (a length of 0) or the end of the file.
void skip_sub_blocks() {
    for (;;) {
        const int n = next_byte();
        if (n <= 0) return;
        for (int i = 0; i < n; i++)
            if (next_byte() < 0) return;
    }
}

}  // namespace

const char* gif_not_gif_text() {
    switch (gif.not_gif) {
        case kNotGifEmpty:
            return "The file is empty";
        case kNotGifCut:
            return "The file ends inside its GIF header";
        default:
            return "Not a GIF file";
    }
}

const char* gif_error_text(int status) {
    switch (status) {
        case kGifReadError:
            return "Read Error";
        case kGifNoMemory:
            return "Out of memory";
        case kGifBadCodeSize:
            return "Bad Code Size";
        case kGifBadScreen:
            return "Screen descriptor is invalid";
        case kGifNoColormap:
            return "No colormap present for image";
        case kGifNoRowTable:
            return "Not enough memory for interleave table";
        default:
            return "";
    }
}

void gif_begin(GifRead read, void* read_ctx, const GifClient& client) {
    gif_end();
    gif.read = read;
    gif.read_ctx = read_ctx;
    gif.ended = false;
    gif.in_pos = gif.in_len = 0;
    gif.client = client;
    gif.screen = GifScreen{};
    gif.image = GifImage{};
    gif.images = 0;
    gif.bad_codes = 0;
    gif.not_gif = 0;
    gif.pixels = 0;
}

void gif_end() {
    std::free(gif.rows);
    gif.rows = nullptr;
}

int next_byte() {
    if (gif.in_pos < gif.in_len) return gif.in[gif.in_pos++];
    return refill();
}

int read_bytes(uint8_t* buf, int n) {
    int got = 0;
    while (got < n) {
        if (gif.in_pos >= gif.in_len) {
            const int c = refill();
            if (c < 0) break;
            buf[got++] = static_cast<uint8_t>(c);
            continue;
        }
        size_t take = gif.in_len - gif.in_pos;
        if (take > static_cast<size_t>(n - got)) take = static_cast<size_t>(n - got);
        std::memcpy(buf + got, gif.in + gif.in_pos, take);
        gif.in_pos += take;
        got += static_cast<int>(take);
    }
    return got;
}

int gif_read_header() {
    uint8_t h[kHeaderSize];
    const int got = read_bytes(h, kHeaderSize);
    if (got != kHeaderSize || std::memcmp(h, "GIF", 3) != 0) {
        // What began as the signature and stopped is cut; anything else is no GIF at all.
        const bool signature = std::memcmp(h, "GIF", static_cast<size_t>(got < 3 ? got : 3)) == 0;
        gif.not_gif = got == 0 ? kNotGifEmpty : got < kHeaderSize && signature ? kNotGifCut : 0;
        return 0;
    }
    gif.not_gif = kNotGifCut;  // from here on a short read is a header cut short
    uint8_t d[kScreenDescriptorSize];
    if (read_bytes(d, kScreenDescriptorSize) != kScreenDescriptorSize) return 0;
    gif.not_gif = 0;
    if (d[6] != 0) return kGifBadScreen;
    GifScreen& s = gif.screen;
    s.screen_width = read_u16(d);
    s.screen_height = read_u16(d + 2);
    s.color_res = ((d[4] >> 4) & 7) + 1;
    s.has_global_map = (d[4] & kFlagColorTable) ? 1 : 0;
    s.global_bits = (d[4] & kFlagBitsMask) + 1;
    s.background = d[5];
    s.bits_per_pixel = s.has_global_map ? 8 : s.color_res;
    s.color_count = 1 << s.bits_per_pixel;
    if (s.has_global_map && !read_map(s.global_map, s.global_bits)) {
        gif.not_gif = kNotGifCut;
        return 0;
    }
    return 1;
}

int gif_read_image() {
    uint8_t d[kImageDescriptorSize];
    if (read_bytes(d, kImageDescriptorSize) != kImageDescriptorSize) return 0;
    GifImage& im = gif.image;
    im = GifImage{};
    im.left = read_u16(d);
    im.top = read_u16(d + 2);
    im.image_width = read_u16(d + 4);
    im.image_height = read_u16(d + 6);
    im.interlaced = (d[8] & kFlagInterlaced) ? 1 : 0;
    im.has_local_map = (d[8] & kFlagColorTable) ? 1 : 0;
    im.local_bits = (d[8] & kFlagBitsMask) + 1;
    if (im.has_local_map) {
        if (!read_map(im.local_map, im.local_bits)) return 0;
        im.map = im.local_map;
        im.map_bits = im.local_bits;
        gif.screen.bits_per_pixel = 8;
    } else if (gif.screen.has_global_map) {
        im.map = gif.screen.global_map;
        im.map_bits = gif.screen.global_bits;
    } else {
        return kGifNoColormap;
    }
    if (!make_row_table()) return kGifNoRowTable;
    gif.images++;
    gif.pixels = 0;
    if (gif.client.image_begin) {
        const int rc = gif.client.image_begin(gif.client.ctx);
        if (rc < 0) return rc;
    }
    return lzw_decode(im.image_width);
}

void gif_skip_extension() {
    if (next_byte() < 0) return;  // the label
    skip_sub_blocks();
}

int lzw_decode(int line_width) {
    const int size = next_byte();
    if (size < 0) return kGifReadError;
    if (size < kGifMinCodeSize || size > kGifMaxCodeSize) return kGifBadCodeSize;
    if (line_width <= 0 || gif.image.image_height <= 0) {
        skip_sub_blocks();  // no pixel can be placed
        return 0;
    }
    const int clear = 1 << size;
    const int end = clear + 1;
    const int first_free = clear + 2;
    // A line, plus room for the longest string that may run past its end.
    uint8_t* const line =
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(line_width) + kGifTableSize + 1));
    if (!line) return kGifNoMemory;
    for (int c = 0; c < first_free; c++) {
        gif.entry[c] = static_cast<uint32_t>(c & 0xFF) << kSuffixShift;
        gif.length[c] = 1;
    }
    uint32_t* const entry = gif.entry;
    uint16_t* const length = gif.length;
    const int height = gif.image.image_height;
    int lines = 0;
    int fill = 0;  // pixels of the current line in the buffer

    int width = size + 1;
    int slot = first_free;
    int limit = 1 << width;
    int old = kNoCode;
    int first_char = 0;
    uint64_t bits = 0;
    int nbits = 0;
    int block = 0;  // bytes left in the current sub-block

    for (;;) {
        // The next code, LSB first across bytes and sub-blocks. As many bytes of the current
        // sub-block as the bit buffer holds are taken at once when they are in the read-ahead.
        if (nbits < width && block > 0) {
            const size_t avail = gif.in_len - gif.in_pos;
            size_t take = static_cast<size_t>(63 - nbits) / 8;
            if (take > static_cast<size_t>(block)) take = static_cast<size_t>(block);
            if (take > avail) take = avail;
            const uint8_t* p = gif.in + gif.in_pos;
            if (avail >= sizeof(uint64_t)) {
                uint64_t v;
                std::memcpy(&v, p, sizeof v);  // little-endian: the first byte is lowest
                bits |= (v & ((uint64_t{1} << (take * 8)) - 1)) << nbits;
            } else {
                for (size_t i = 0; i < take; i++)
                    bits |= static_cast<uint64_t>(p[i]) << (nbits + 8 * i);
            }
            nbits += static_cast<int>(take * 8);
            gif.in_pos += take;
            block -= static_cast<int>(take);
        }
        bool data_end = false;
        while (nbits < width) {
            if (block == 0) {
                const int n = next_byte();
                if (n <= 0) {  // the terminator without an end code, or the end of the file
                    data_end = true;
                    break;
                }
                block = n;
            }
            int b;
            if (gif.in_pos < gif.in_len) {
                b = gif.in[gif.in_pos++];
            } else if ((b = refill()) < 0) {
                data_end = true;
                break;
            }
            block--;
            bits |= static_cast<uint64_t>(b) << nbits;
            nbits += 8;
        }
        if (data_end) break;
        int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        nbits -= width;

        if (code == end) {
            // Whatever follows the end code belongs to this image's data, not to the blocks.
            while (block > 0 && next_byte() >= 0) block--;
            skip_sub_blocks();
            break;
        }
        if (code == clear) {
            width = size + 1;
            slot = first_free;
            limit = 1 << width;
            old = kNoCode;
            continue;
        }

        uint8_t* out = line + fill;
        int len;
        if (old == kNoCode) {
            // The first code of the data or after a clear: a pixel of its own, no new entry.
            if (code >= slot) code = 0;
            *out = static_cast<uint8_t>(code);
            len = 1;
            first_char = code;
            old = code;
        } else {
            int c = code;
            int tail = -1;  // the pixel after the string, for a code not yet in the table
            if (c >= slot) {
                if (c > slot) gif.bad_codes++;
                tail = first_char;
                c = old;
            }
            len = length[c];
            uint8_t* p = out + len - 1;
            while (c >= first_free) {
                const uint32_t e = entry[c];
                *p-- = static_cast<uint8_t>(e >> kSuffixShift);
                c = static_cast<int>(e & kPrefixMask);
            }
            *p = static_cast<uint8_t>(c);
            first_char = *p;
            if (tail >= 0) out[len++] = static_cast<uint8_t>(tail);
            int next_old = code;
            if (slot < limit) {
                entry[slot] = static_cast<uint32_t>(old) | static_cast<uint32_t>(first_char)
                                                               << kSuffixShift;
                length[slot] = static_cast<uint16_t>(length[old] + 1);
                // A code beyond the table was decoded as the entry just made; continuing from
                // it keeps every prefix a code that exists.
                if (tail >= 0) next_old = slot;
                slot++;
                if (slot == limit && width < kGifMaxCodeBits) {
                    width++;
                    limit <<= 1;
                }
            }
            old = next_old;
        }

        fill += len;
        if (fill >= line_width) {
            uint8_t* p = line;
            while (fill >= line_width) {
                if (lines < height) {
                    gif.client.line(gif.client.ctx, static_cast<int>(gif.rows[lines]), p,
                                    line_width);
                    lines++;
                    gif.pixels += line_width;
                }
                p += line_width;
                fill -= line_width;
            }
            if (fill > 0) std::memmove(line, p, static_cast<size_t>(fill));
        }
    }
    if (fill > 0 && lines < height) {
        gif.client.line(gif.client.ctx, static_cast<int>(gif.rows[lines]), line, fill);
        gif.pixels += fill;
    }
    std::free(line);
    return 0;
}

bool gif_image_complete() {
    return gif.pixels >= static_cast<int64_t>(gif.image.image_width) *
                             static_cast<int64_t>(gif.image.image_height);
}

int gif_decode(int max_images) {
    const int header = gif_read_header();
    if (header < 0) return header;
    if (header == 0) return kGifNotGif;
    for (;;) {
        const int intro = next_byte();
        if (intro < 0 || intro == kTrailer) return 0;
        if (intro == kIntroExtension) {
            gif_skip_extension();
        } else if (intro == kIntroImage) {
            const int rc = gif_read_image();
            if (rc < 0) return rc;
            if (max_images > 0 && gif.images >= max_images) return 0;
        }
    }
}

size_t gif_read_file(void* ctx, uint8_t* buf, size_t cap) {
    return std::fread(buf, 1, cap, static_cast<FILE*>(ctx));
}
