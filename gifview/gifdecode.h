// The GIF decoder: header, logical screen, colour tables, image descriptors, extensions, the
// interlace row table and LZW, reading from a source that may still be arriving (a file or the
// transfer queue). Decoded lines go to the client's line writer; the decoder keeps no bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kGifMaxCodeBits = 12;
constexpr int kGifTableSize = 1 << kGifMaxCodeBits;  // LZW codes 0 .. 4095
constexpr int kGifMinCodeSize = 2;
constexpr int kGifMaxCodeSize = 9;
constexpr int kGifMapEntries = 256;      // the largest colour table
constexpr size_t kGifInputSize = 65536;  // read-ahead from the source

// Results: 0 success, kGifNotGif for a stream that is not a GIF (skipped without a message),
// the negative codes with a text of their own.
enum GifStatus : int {
    kGifOk = 0,
    kGifNotGif = 1,
    kGifReadError = -1,
    kGifNoMemory = -10,
    kGifBadCodeSize = -20,
    kGifBadScreen = -30,
    kGifNoColormap = -31,
    kGifNoRowTable = -32,
};
// The message for a negative status ("Read Error", "Bad Code Size", ...); "" otherwise.
const char* gif_error_text(int status);

// Why the last file was not a GIF (kGifNotGif), for a file the user named: "Not a GIF file",
// "The file is empty" or "The file ends inside its GIF header".
const char* gif_not_gif_text();

// Fills buf with 1 .. cap bytes of the file, waiting for them if they have not arrived yet;
// 0 when the file has ended. Once it returned 0 it is not called again for this file.
using GifRead = size_t (*)(void* ctx, uint8_t* buf, size_t cap);

struct GifScreen {
    int screen_width = 0;  // as in the file; the client rounds its bitmap rows up to 4
    int screen_height = 0;
    int color_res = 0;
    int has_global_map = 0;
    int global_bits = 0;
    int background = 0;
    int bits_per_pixel = 0;  // 8 with a global table, else color_res; 8 once an image has its own
    int color_count = 0;     // 2^bits_per_pixel as the screen descriptor gave it
    uint8_t global_map[kGifMapEntries * 3] = {};
};

struct GifImage {
    int left = 0;
    int top = 0;
    int image_width = 0;
    int image_height = 0;
    int interlaced = 0;
    int has_local_map = 0;
    int local_bits = 0;
    uint8_t local_map[kGifMapEntries * 3] = {};
    // The table the image is drawn with: the local one, else the global one.
    const uint8_t* map = nullptr;
    int map_bits = 0;
};

// Where decoded images go. Both calls run on the decoding thread.
struct GifClient {
    void* ctx = nullptr;
    // An image begins: gif.image, its colour table and the row table are known. Returns 0, or a
    // negative status (kGifNoMemory) that ends the decode.
    int (*image_begin)(void* ctx) = nullptr;
    // One decoded line: row is the row table's entry for it (the image's top included), pixels
    // hold length values (image_width, fewer for a last partial line). Called only for the
    // image's first image_height lines.
    void (*line)(void* ctx, int row, const uint8_t* pixels, int length) = nullptr;
};

struct GifDecoder {
    GifRead read = nullptr;
    void* read_ctx = nullptr;
    bool ended = false;  // the source said the file has ended
    size_t in_pos = 0;
    size_t in_len = 0;
    uint8_t in[kGifInputSize];

    GifClient client;
    GifScreen screen;
    GifImage image;
    uint32_t* rows = nullptr;  // the row table: screen row of the n-th decoded line
    int images = 0;            // images begun in this file
    int bad_codes = 0;         // codes beyond the next free slot, in this file
    int not_gif = 0;           // why the header was refused: 0 no signature, 1 empty, 2 cut
    int64_t pixels = 0;        // pixels decoded for the current image, up to its size

    // LZW tables: the string of a code is the string of its prefix followed by its suffix.
    // One word per code (prefix in the low 16 bits, suffix above), so that following a string
    // back costs one load per pixel.
    uint32_t entry[kGifTableSize];
    uint16_t length[kGifTableSize];
};
extern GifDecoder gif;

// Starts a new file from the source: forgets the previous one (its row table included).
void gif_begin(GifRead read, void* read_ctx, const GifClient& client);
// Frees the row table.
void gif_end();

// The next byte of the file (0..255), or -1 once it has ended.
int next_byte();
// Up to n bytes into buf; the number read before the end.
int read_bytes(uint8_t* buf, int n);

// Reads the header and the screen descriptor with its global table. 1 when the file is a GIF,
// 0 when it is not (or ends within the header), kGifBadScreen for a non-zero aspect byte.
int gif_read_header();
// Reads one image after its "," introducer and decodes it: 0 (also when the data ended early)
// or a negative status.
int gif_read_image();
// Skips one extension after its "!" introducer: the label and sub-blocks up to a length of 0
// (or the end of the file).
void gif_skip_extension();
// Decodes the LZW data of the current image into lines of line_width pixels. 0 when the data
// ended, with its end code or early; kGifReadError when there is no code size byte,
// kGifBadCodeSize for one outside 2..9, kGifNoMemory without a line buffer. What follows the
// end code up to the data's terminator is skipped.
int lzw_decode(int line_width);

// Reads the whole file: the header, then blocks up to the trailer or the end, stopping after
// max_images images (0: all). 0, kGifNotGif or a negative status.
int gif_decode(int max_images);

// Whether the current image received all its pixels.
bool gif_image_complete();

// A source over an open stdio file (ctx is the FILE*).
size_t gif_read_file(void* ctx, uint8_t* buf, size_t cap);
