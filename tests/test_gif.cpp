// Tests of the GIF decoder, the viewer's bitmap and the PPM batch form against giflib: a
// generated corpus (giflib encodes it) decoded pixel for pixel alike, from files and from a
// stream that arrives in pieces; hand-built byte sequences for bad codes, bad code sizes,
// truncation and the other damaged files, each with the outcome it must have.
#include <dlfcn.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

#include "gifview/gifbitmap.h"
#include "gifview/gifdecode.h"
#include "gifview/gifppm.h"

namespace {

// The GIF format's interlace passes: first row and step of each, as an encoder writes them.
constexpr int kInterlacePasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// ---- giflib, loaded as a black box ----------------------------------------------------------

struct Giflib {
    // Handle of the loaded library. While it is null, the function pointers below are null too.
    void* so = nullptr;
    // decltype takes the signature from gif_lib.h without evaluating the operand, so the test
    // needs no giflib symbol at link time, and a changed prototype in the header carries over to
    // the pointer.
    decltype(&DGifOpenFileName) d_open = nullptr;
    decltype(&DGifSlurp) d_slurp = nullptr;
    decltype(&DGifCloseFile) d_close = nullptr;
    decltype(&DGifGetRecordType) d_record = nullptr;
    decltype(&DGifGetImageDesc) d_image = nullptr;
    decltype(&DGifGetLine) d_line = nullptr;
    decltype(&DGifGetExtension) d_ext = nullptr;
    decltype(&DGifGetExtensionNext) d_ext_next = nullptr;
    decltype(&EGifOpenFileName) e_open = nullptr;
    decltype(&EGifPutScreenDesc) e_screen = nullptr;
    decltype(&EGifPutImageDesc) e_image = nullptr;
    decltype(&EGifPutLine) e_line = nullptr;
    decltype(&EGifPutExtension) e_ext = nullptr;
    decltype(&EGifCloseFile) e_close = nullptr;
    decltype(&GifMakeMapObject) make_map = nullptr;
    decltype(&GifFreeMapObject) free_map = nullptr;
};

// F is deduced from the field that receives the address, so the cast cannot disagree with the
// field's type. A symbol that is not found leaves a null pointer.
template <typename F>
void bind(void* so, F* f, const char* name) {
    *f = reinterpret_cast<F>(dlsym(so, name));
}

// Loads on the first call and gives the same object afterwards. A failed load leaves `so` null and
// is tried again on the next call. The handle stays open, because the pointers are valid only
// while the library is loaded.
const Giflib& giflib() {
    static Giflib g;
    if (g.so) return g;
    // The versioned name is tried first; the plain name is usually present only where the
    // development package is installed.
    g.so = dlopen("libgif.so.7", RTLD_NOW | RTLD_LOCAL);
    if (!g.so) g.so = dlopen("libgif.so", RTLD_NOW | RTLD_LOCAL);
    if (!g.so) return g;
    bind(g.so, &g.d_open, "DGifOpenFileName");
    bind(g.so, &g.d_slurp, "DGifSlurp");
    bind(g.so, &g.d_close, "DGifCloseFile");
    bind(g.so, &g.d_record, "DGifGetRecordType");
    bind(g.so, &g.d_image, "DGifGetImageDesc");
    bind(g.so, &g.d_line, "DGifGetLine");
    bind(g.so, &g.d_ext, "DGifGetExtension");
    bind(g.so, &g.d_ext_next, "DGifGetExtensionNext");
    bind(g.so, &g.e_open, "EGifOpenFileName");
    bind(g.so, &g.e_screen, "EGifPutScreenDesc");
    bind(g.so, &g.e_image, "EGifPutImageDesc");
    bind(g.so, &g.e_line, "EGifPutLine");
    bind(g.so, &g.e_ext, "EGifPutExtension");
    bind(g.so, &g.e_close, "EGifCloseFile");
    bind(g.so, &g.make_map, "GifMakeMapObject");
    bind(g.so, &g.free_map, "GifFreeMapObject");
    return g;
}

// This is a macro because ASSERT_TRUE returns from the function it stands in; inside a helper
// function it would end the helper and let the test run on with null pointers.
#define NEED_GIFLIB() \
    ASSERT_TRUE(giflib().so&& giflib().e_close) << "giflib (libgif-dev) is missing: scripts/deps"

// ---- The corpus -----------------------------------------------------------------------------

enum Pattern { kNoise, kPhoto, kStripes };

// One image to generate. Its rectangle may reach beyond the logical screen, which the clipping
// checks use.
struct ImagePlan {
    int left, top, width, height;
    // Base-two logarithm of the table size: 3 gives 8 colours. Zero makes the image use the global
    // table, so local_bits and the file's global_bits must not both be zero.
    int local_bits;  // 0: no local table
    bool interlaced;
    Pattern pattern;
};

struct FilePlan {
    const char* name;
    int screen_width, screen_height;
    int global_bits;  // 0: no global table
    std::vector<ImagePlan> images;
    bool comment;  // a comment extension before the first image
};

// Gives the colour index at (x, y), below 1 << bits. The seed moves on with each call, whatever
// the pattern, so the noise depends on the order of the calls and not only on the position.
int pixel(Pattern p, int x, int y, int bits, uint32_t* seed) {
    const int mask = (1 << bits) - 1;
    *seed = *seed * 1103515245u + 12345u;
    switch (p) {
        case kNoise:
            return static_cast<int>(*seed >> 16) & mask;
        case kPhoto:
            // The sum lies between 18 and 243, so it fits 8 bits unchanged. With fewer bits the
            // mask keeps the low part: at 3 bits 128 becomes 0 and the smooth slopes turn into
            // bands.
            return static_cast<int>(128 + 60 * std::sin(x * 0.02) + 50 * std::cos(y * 0.017) +
                                    (*seed >> 16) % 6) &
                   mask;
        case kStripes:
            // Three columns and two rows share a step: x = 4, y = 3 gives 1 + 1 = 2.
            return ((x / 3) + (y / 2)) & mask;
    }
    // Reached only for a value outside the enum, since the three cases all return.
    return 0;
}

// Builds a table that can be computed again from bits and salt, so a test can rebuild the expected
// colours without reading the file. The salt changes red and blue, which tells one table from
// another. The caller frees the map with free_map.
ColorMapObject* make_map(int bits, int salt) {
    ColorMapObject* m = giflib().make_map(1 << bits, nullptr);
    for (int i = 0; i < (1 << bits); i++) {
        // The cast keeps the low byte: entry 7 with salt 1 is 260, stored as 4. Green and blue
        // wrap in the same way.
        m->Colors[i].Red = static_cast<GifByteType>(i * 37 + salt);
        m->Colors[i].Green = static_cast<GifByteType>(255 - i * 11);
        m->Colors[i].Blue = static_cast<GifByteType>(i * 5 + salt * 3);
    }
    return m;
}

// Writes the file with giflib; lines of interlaced images go out in the interlace order.
void encode(const std::string& path, const FilePlan& f) {
    const Giflib& g = giflib();
    int err = 0;
    // The false lets giflib overwrite a file that already exists. The ASSERT lines in this helper
    // return from encode alone, so the caller goes on to its own checks.
    GifFileType* gf = g.e_open(path.c_str(), false, &err);
    ASSERT_NE(gf, nullptr);
    ColorMapObject* global = f.global_bits ? make_map(f.global_bits, 1) : nullptr;
    ASSERT_EQ(g.e_screen(gf, f.screen_width, f.screen_height, 8, 0, global), GIF_OK);
    if (f.comment) {
        const char text[] = "made by the tests";
        g.e_ext(gf, COMMENT_EXT_FUNC_CODE, sizeof text - 1, text);
    }
    // A fixed seed makes the corpus the same in each run. It carries on from one image to the next
    // within a file.
    uint32_t seed = 7;
    // The global table has salt 1 and local tables take 2, 3 and so on, counting only the images
    // that have one. The bitmap test repeats this count, so the two must change together.
    int salt = 2;
    for (const ImagePlan& im : f.images) {
        ColorMapObject* local = im.local_bits ? make_map(im.local_bits, salt++) : nullptr;
        const int bits = im.local_bits ? im.local_bits : f.global_bits;
        ASSERT_EQ(g.e_image(gf, im.left, im.top, im.width, im.height, im.interlaced, local),
                  GIF_OK);
        // Picture rows in the order they are written. giflib sets the interlace flag but writes
        // lines as they are handed over, so the reordering has to happen here.
        std::vector<int> order;
        if (im.interlaced) {
            for (const auto& pass : kInterlacePasses)
                for (int r = pass[0]; r < im.height; r += pass[1]) order.push_back(r);
        } else {
            for (int r = 0; r < im.height; r++) order.push_back(r);
        }
        // The picture is filled from top to bottom before a line is written, so interlacing
        // changes the order in the file and not the noise in the picture.
        std::vector<std::vector<GifPixelType>> rows(im.height, std::vector<GifPixelType>(im.width));
        for (int y = 0; y < im.height; y++)
            for (int x = 0; x < im.width; x++)
                rows[y][x] = static_cast<GifPixelType>(pixel(im.pattern, x, y, bits, &seed));
        for (const int r : order) ASSERT_EQ(g.e_line(gf, rows[r].data(), im.width), GIF_OK);
        if (local) g.free_map(local);
    }
    // Closing writes the trailer and flushes the file, so it has to come before a test reads the
    // path.
    ASSERT_EQ(g.e_close(gf, &err), GIF_OK);
    if (global) g.free_map(global);
}

// Tests pick entries by position: 1, 2, 3 and 9. A new file belongs at the end, since inserting
// one earlier would move those.
const std::vector<FilePlan>& corpus() {
    // The sizes are chosen for their edges. Widths 37 and 638 are not multiples of four,
    // "several.gif" mixes global and local tables, and "larger-than-screen.gif" puts 90 rows from
    // row 10 on a screen of 48.
    static const std::vector<FilePlan> files = {
        {"two-colours.gif", 16, 16, 1, {{0, 0, 16, 16, 0, false, kNoise}}, false},
        {"four-odd.gif", 37, 23, 2, {{0, 0, 37, 23, 0, false, kStripes}}, true},
        {"sixteen-interlaced.gif", 101, 77, 4, {{0, 0, 101, 77, 0, true, kNoise}}, false},
        {"photo-256.gif", 640, 480, 8, {{0, 0, 640, 480, 0, false, kPhoto}}, false},
        {"noise-256.gif", 300, 200, 8, {{0, 0, 300, 200, 0, false, kNoise}}, false},
        {"one-pixel.gif", 1, 1, 1, {{0, 0, 1, 1, 0, false, kNoise}}, false},
        {"local-only.gif", 50, 40, 0, {{0, 0, 50, 40, 3, false, kPhoto}}, false},
        {"several.gif",
         120,
         90,
         5,
         {{0, 0, 120, 90, 0, false, kStripes},
          {10, 20, 33, 17, 7, true, kNoise},
          {5, 70, 64, 20, 2, false, kPhoto}},
         true},
        {"larger-than-screen.gif", 64, 48, 6, {{0, 10, 120, 90, 0, false, kPhoto}}, false},
        {"ten-lines-interlaced.gif", 13, 10, 3, {{0, 0, 13, 10, 0, true, kStripes}}, false},
        {"width-638.gif", 638, 20, 8, {{0, 0, 638, 20, 0, true, kPhoto}}, false},
    };
    return files;
}

// ---- giflib's decoding ----------------------------------------------------------------------

struct Decoded {
    // The raster holds width * height colour indexes, one byte each, without padding between rows.
    int left, top, width, height;
    std::vector<uint8_t> raster;  // top row first, interlacing undone
};

// Returns the images of the whole file, or an empty list when giflib cannot open or decode it. An
// error in a later image therefore loses the earlier ones too; giflib_lines is there for damaged
// data.
std::vector<Decoded> giflib_slurp(const std::string& path) {
    const Giflib& g = giflib();
    int err = 0;
    std::vector<Decoded> out;
    GifFileType* gf = g.d_open(path.c_str(), &err);
    if (!gf) return out;
    if (g.d_slurp(gf) == GIF_OK) {
        for (int i = 0; i < gf->ImageCount; i++) {
            const SavedImage& s = gf->SavedImages[i];
            Decoded d{s.ImageDesc.Left, s.ImageDesc.Top, s.ImageDesc.Width, s.ImageDesc.Height, {}};
            // RasterBits belongs to the file object and is gone after the close below, so the
            // pixels are copied. The cast makes the product a size_t.
            d.raster.assign(s.RasterBits, s.RasterBits + static_cast<size_t>(d.width) * d.height);
            out.push_back(d);
        }
    }
    g.d_close(gf, &err);
    return out;
}

// The lines of the first image that giflib hands out before it gives up, in file order.
std::vector<std::vector<uint8_t>> giflib_lines(const std::string& path) {
    // Reads record by record where giflib_slurp wants the whole file, so lines decoded before the
    // damage are kept. Interlaced lines stay in file order, to be compared with Recorded::lines
    // and not with a raster.
    const Giflib& g = giflib();
    int err = 0;
    std::vector<std::vector<uint8_t>> lines;
    GifFileType* gf = g.d_open(path.c_str(), &err);
    if (!gf) return lines;
    GifRecordType type;
    while (g.d_record(gf, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext;
            if (g.d_ext(gf, &code, &ext) != GIF_OK) break;
            // The work is in the condition: each call fetches the next sub-block until giflib sets
            // ext to null. Stopping sooner would leave the next record read in the middle of the
            // extension.
            while (ext && g.d_ext_next(gf, &ext) == GIF_OK) {
            }
            continue;
        }
        // The short circuit matters: the descriptor is read only once the record is known to be an
        // image.
        if (type != IMAGE_DESC_RECORD_TYPE || g.d_image(gf) != GIF_OK) break;
        const int w = gf->Image.Width;
        for (int y = 0; y < gf->Image.Height; y++) {
            std::vector<uint8_t> line(static_cast<size_t>(w));
            // A line that fails is dropped whole, even if some of its pixels were decoded.
            if (g.d_line(gf, line.data(), w) != GIF_OK) break;
            lines.push_back(line);
        }
        // Leaves the record loop after the first image, whether its lines were complete or not.
        break;
    }
    g.d_close(gf, &err);
    return lines;
}

// ---- Our decoding ---------------------------------------------------------------------------

struct Recorded {
    // What one decode delivered. The three vectors grow together, so one index names the same
    // image in each. The raster shows where the pixels ended up; lines and rows show the order in
    // which they came.
    std::vector<Decoded> images;
    std::vector<std::vector<std::vector<uint8_t>>> lines;  // per image, in decode order
    // Rows as the decoder reports them, counted on the logical screen, so an image's top is
    // included.
    std::vector<std::vector<int>> rows;
};

// Takes the image's geometry from the decoder's global state, which has to be filled in before
// this call. The raster starts as zeros, so pixels that never arrive have a known value and two
// decodes of a damaged file can be compared.
int record_begin(void* ctx) {
    auto* r = static_cast<Recorded*>(ctx);
    const GifImage& im = gif.image;
    r->images.push_back({im.left, im.top, im.image_width, im.image_height,
                         std::vector<uint8_t>(static_cast<size_t>(im.image_width) *
                                              static_cast<size_t>(im.image_height))});
    r->lines.emplace_back();
    r->rows.emplace_back();
    return 0;
}

// Writes into the image that record_begin added last, so a begin must come before the first line.
// n must not exceed the image's width.
void record_line(void* ctx, int row, const uint8_t* px, int n) {
    auto* r = static_cast<Recorded*>(ctx);
    Decoded& d = r->images.back();
    // The row counts from the top of the screen, the raster from the top of the image. For an
    // image with top 70 and width 64, row 72 starts at byte 2 * 64 = 128.
    std::memcpy(d.raster.data() + static_cast<size_t>(row - d.top) * d.width, px,
                static_cast<size_t>(n));
    r->lines.back().emplace_back(px, px + n);
    r->rows.back().push_back(row);
}

// The client keeps a plain pointer, so the Recorded object must outlive the decode.
GifClient recorder(Recorded* r) {
    GifClient c;
    c.ctx = r;
    c.image_begin = record_begin;
    c.line = record_line;
    return c;
}

// Returns the decoder's status, or -999 when the file cannot be opened, which no test here
// expects. The global gif keeps the counters of this run until the next one begins.
int decode_file(const std::string& path, Recorded* r) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -999;
    gif_begin(gif_read_file, f, recorder(r));
    const int rc = gif_decode(0);
    // The decoder pulls its bytes through f while gif_decode runs, so the file is closed only
    // afterwards.
    std::fclose(f);
    return rc;
}

// A source that waits for its bytes: a pipe filled by another thread in pieces of 1 to 700
// bytes with pauses between some of them.
size_t read_pipe(void* ctx, uint8_t* buf, size_t cap) {
    // Returns 0 at the end of the stream, once the write end is closed and the pipe is empty. An
    // interrupted read is repeated, since returning 0 for it would look like the end; other errors
    // do end the stream.
    const int fd = *static_cast<int*>(ctx);
    for (;;) {
        const ssize_t n = ::read(fd, buf, cap);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return 0;
    }
}

// Runs the same decode as decode_file, but with short reads at arbitrary places. The feeder writes
// while this thread decodes, and the pipe's limited buffer makes each wait for the other.
int decode_stream(const std::string& bytes, Recorded* r) {
    int p[2];
    if (pipe(p) != 0) return -999;
    std::thread feeder([&] {
        // The fixed seed gives the same cuts for the same bytes each time.
        uint32_t s = 99;
        size_t pos = 0;
        while (pos < bytes.size()) {
            s = s * 1103515245u + 12345u;
            const size_t n = std::min<size_t>(1 + (s >> 16) % 700, bytes.size() - pos);
            if (::write(p[1], bytes.data() + pos, n) != static_cast<ssize_t>(n)) break;
            pos += n;
            // About one piece in sixteen is followed by a pause, giving the decoder time to empty
            // the pipe and wait in the middle of the data.
            if ((s >> 8) % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(p[1]);
    });
    gif_begin(read_pipe, &p[0], recorder(r));
    const int rc = gif_decode(0);
    // The read end stays open until the feeder has finished; a write to a pipe without a reader
    // would raise SIGPIPE.
    feeder.join();
    ::close(p[0]);
    return rc;
}

// ---- Hand-built files -----------------------------------------------------------------------

// Codes packed LSB first, with the code width growing as the decoder's table fills; the
// packer counts table entries as a decoder does (none for the first code after a clear).
std::string pack_codes(int size, const std::vector<int>& codes) {
    // For size 2, clear is 4, end is 5, the first free slot is 6 and codes start 3 bits wide. The
    // codes {4, 1, 2, 3, 1} take 3 + 3 + 3 + 3 + 4 bits and pack to the bytes 0x8C 0x16.
    const int clear = 1 << size;
    int width = size + 1, slot = clear + 2;
    bool first = true;
    uint64_t acc = 0;
    int n = 0;
    std::string data;
    for (const int c : codes) {
        // Fewer than 8 bits are left over from earlier codes, and the new code goes above them.
        // With at most 12 bits more, the accumulator cannot overflow.
        acc |= static_cast<uint64_t>(c) << n;
        n += width;
        while (n >= 8) {
            data += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            n -= 8;
        }
        // The clear itself has gone out at the old width; the reset applies from the next code on.
        if (c == clear) {
            width = size + 1;
            slot = clear + 2;
            first = true;
        } else if (first) {
            // The first code after a clear has no predecessor to extend, so it adds no entry.
            // Counting one would widen the codes one step too early.
            first = false;
        } else if (slot < 4096) {
            slot++;
            // The width grows as soon as the next free slot no longer fits. At size 2 slot 8 is
            // reached after the third literal, so the fourth is written with 4 bits. At 4096
            // entries both the table and the width of 12 stay as they are.
            if (slot == (1 << width) && width < 12) width++;
        }
    }
    // The last byte is filled up with zero bits.
    if (n > 0) data += static_cast<char>(acc & 0xFF);
    return data;
}

// Splits the data into blocks of at most 255 bytes, each after its length byte: 600 bytes become
// 255, 255 and 90. The closing zero block is left to the caller, so that a test can put other
// bytes before it.
std::string sub_blocks(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out += static_cast<char>(n);
        out += data.substr(i, n);
    }
    return out;
}

// Low byte first, as GIF stores its numbers: 300 becomes 0x2C 0x01. The value must lie in 0 to
// 65535.
std::string u16(int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Builds the 6-byte signature, the 7-byte screen descriptor and, if asked for, the global colour
// table.
std::string screen(int w, int h, int global_bits, int aspect = 0) {
    std::string s = "GIF89a" + u16(w) + u16(h);
    // The top bit announces a table and the low three bits hold its size less one, so two bits
    // give 0xF1. Without a table the byte is 0x70.
    s += static_cast<char>(global_bits ? 0x80 | 0x70 | (global_bits - 1) : 0x70);
    s += '\0';
    s += static_cast<char>(aspect);
    // The first half of the condition stops the loop at once when there is no table; without it,
    // zero bits would still write one entry.
    for (int i = 0; global_bits && i < (1 << global_bits); i++) {
        s += static_cast<char>(i * 40);
        s += static_cast<char>(i * 20);
        s += static_cast<char>(255 - i);
    }
    return s;
}

// Builds an image block from the comma to the data. The zero after the sizes means no local table
// and no interlacing. The code size is written unchecked, so impossible sizes can be tested, and
// `blocks` is appended as it is.
std::string image(int w, int h, int code_size, const std::string& blocks, int top = 0) {
    std::string s = "," + u16(0) + u16(top) + u16(w) + u16(h) + '\0';
    s += static_cast<char>(code_size);
    return s + blocks;
}

// A whole image of literal codes: clear, the pixels, end.
std::string literal_image(int w, int h, int size, uint32_t seed) {
    std::vector<int> codes{1 << size};
    for (int i = 0; i < w * h; i++) {
        seed = seed * 1103515245u + 12345u;
        // At size 9 the literal codes run up to 511; the smaller limit keeps the pixels within the
        // colour table.
        codes.push_back(static_cast<int>(seed >> 16) % std::min(1 << size, kGifMapEntries));
    }
    // The end code is the one after clear: 5 for size 2.
    codes.push_back((1 << size) + 1);
    return image(w, h, size, sub_blocks(pack_codes(size, codes)) + '\0');
}

std::string write_temp(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    write_file(path, bytes);
    return path;
}

// ---- The corpus, pixel for pixel ------------------------------------------------------------

TEST(GifDecode, CorpusMatchesGiflibFromFilesAndStreams) {
    NEED_GIFLIB();
    TempDir dir(false);
    for (const FilePlan& f : corpus()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(f.name);
        encode(path, f);
        const std::vector<Decoded> want = giflib_slurp(path);
        // Comparing with the plan keeps an empty giflib result from passing the loop below without
        // a single check.
        ASSERT_EQ(want.size(), f.images.size());
        Recorded from_file, from_stream;
        ASSERT_EQ(decode_file(path, &from_file), 0);
        // The counter belongs to the latest decode, so it is read before decode_stream starts
        // another.
        EXPECT_EQ(gif.bad_codes, 0);
        ASSERT_EQ(decode_stream(read_file(path), &from_stream), 0);
        ASSERT_EQ(from_file.images.size(), want.size());
        ASSERT_EQ(from_stream.images.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(from_file.images[i].width, want[i].width);
            EXPECT_EQ(from_file.images[i].height, want[i].height);
            // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing up to
            // 307200 pixel values.
            EXPECT_TRUE(from_file.images[i].raster == want[i].raster) << "file decode differs";
            EXPECT_TRUE(from_stream.images[i].raster == want[i].raster) << "stream decode differs";
        }
    }
}

// The viewer's bitmap: each image on the logical screen from its top row and first column,
// rows clipped at the screen, bottom row first, colours from the table in use.
TEST(GifDecode, BitmapPlacesTheLatestImageOnTheScreen) {
    NEED_GIFLIB();
    TempDir dir(false);
    for (const FilePlan& f : corpus()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(f.name);
        encode(path, f);
        const std::vector<Decoded> want = giflib_slurp(path);
        ASSERT_FALSE(want.empty());
        FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // The bitmap is global, so what the previous file left is dropped before the next decode.
        gif_bitmap_reset();
        gif_begin(gif_read_file, in, gif_bitmap_client());
        ASSERT_EQ(gif_decode(0), 0);
        std::fclose(in);
        const Decoded& last = want.back();
        // The bitmap's width is rounded up to a multiple of four: 37 becomes 40, 638 becomes 640
        // and 1 becomes 4.
        const int rounded = (f.screen_width + 3) / 4 * 4;
        ASSERT_EQ(gif_bitmap.width, rounded);
        ASSERT_EQ(gif_bitmap.height, f.screen_height);
        const ImagePlan& plan = f.images.back();
        const int bits = plan.local_bits ? plan.local_bits : f.global_bits;
        char description[64];
        // The expected text has no closing bracket: for "four-odd.gif" it is "wild (40x23x4".
        std::snprintf(description, sizeof description, "wild (%dx%dx%d", rounded, f.screen_height,
                      1 << bits);
        EXPECT_STREQ(gif_bitmap.description, description);
        // Starts as zeros and receives just the last image, so the bitmap must show nothing of the
        // earlier images in "several.gif".
        std::vector<uint8_t> screen_rows(static_cast<size_t>(rounded) * f.screen_height, 0);
        for (int y = 0; y < last.height; y++) {
            const int r = y + last.top;
            // "larger-than-screen.gif" starts at row 10 of 48, so its first 38 rows are kept and
            // the other 52 are skipped.
            if (r >= f.screen_height) continue;
            const int n = std::min(last.width, rounded);
            std::memcpy(&screen_rows[static_cast<size_t>(f.screen_height - r - 1) * rounded],
                        &last.raster[static_cast<size_t>(y) * last.width], n);
        }
        EXPECT_EQ(std::memcmp(screen_rows.data(), gif_bitmap.pixels, screen_rows.size()), 0);
        int salt = 2;  // as encode() numbers the local tables
        // Stops before the last image, leaving the salt that encode gave to that image's table. In
        // "several.gif" the second image took 2, so the third has 3.
        for (size_t i = 0; i + 1 < f.images.size(); i++) salt += f.images[i].local_bits ? 1 : 0;
        ColorMapObject* map = make_map(bits, plan.local_bits ? salt : 1);
        for (int i = 0; i < (1 << bits); i++) {
            // The bitmap stores its colours as blue, green, red, so red is at index 2 and blue at
            // index 0.
            EXPECT_EQ(gif_bitmap.colors[i][2], map->Colors[i].Red);
            EXPECT_EQ(gif_bitmap.colors[i][0], map->Colors[i].Blue);
        }
        giflib().free_map(map);
    }
    gif_bitmap_reset();
}

TEST(GifDecode, InterlacedTenLinesFillRowsInPassOrder) {
    NEED_GIFLIB();
    TempDir dir(false);
    // Chosen by position; the name check after it catches a corpus that has been reordered.
    const FilePlan& f = corpus()[9];
    ASSERT_STREQ(f.name, "ten-lines-interlaced.gif");
    encode(dir.file(f.name), f);
    Recorded r;
    ASSERT_EQ(decode_file(dir.file(f.name), &r), 0);
    // The passes give 0 and 8, then 4, then 2 and 6, then the odd rows. At ten rows the second
    // pass has just one row, as 4 + 8 is already outside.
    EXPECT_EQ(r.rows[0], (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

// The first image in its own rectangle through its own table, as giflib sees it; through the
// real program when it was built.
TEST(GifDecode, PpmFormMatchesGiflibColours) {
    NEED_GIFLIB();
    TempDir dir(false);
    const std::string program = "./TAP_GIF";
    // Looked up relative to the working directory. Without the program the test still checks
    // gif_ppm_main in this process.
    const bool have_program = access(program.c_str(), X_OK) == 0;
    for (const FilePlan& f : corpus()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(f.name);
        encode(path, f);
        int err = 0;
        GifFileType* gf = giflib().d_open(path.c_str(), &err);
        ASSERT_NE(gf, nullptr);
        ASSERT_EQ(giflib().d_slurp(gf), GIF_OK);
        const SavedImage& s = gf->SavedImages[0];
        // A local table takes precedence over the global one, as the format requires.
        const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gf->SColorMap;
        char head[64];
        // The header of a binary PPM: magic, size and largest value, followed by three bytes per
        // pixel in the order red, green, blue.
        std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", s.ImageDesc.Width, s.ImageDesc.Height);
        std::string want = head;
        for (int i = 0; i < s.ImageDesc.Width * s.ImageDesc.Height; i++) {
            const GifColorType& c = map->Colors[s.RasterBits[i]];
            want += static_cast<char>(c.Red);
            want += static_cast<char>(c.Green);
            want += static_cast<char>(c.Blue);
        }
        // The map and raster belong to gf, so the expected bytes are complete before it is closed.
        giflib().d_close(gf, &err);
        const std::string out = dir.file("out.ppm");
        ASSERT_EQ(gif_ppm_main(out.c_str(), path.c_str()), 0);
        EXPECT_TRUE(read_file(out) == want);
        if (have_program) {
            // Removes the output of gif_ppm_main, so the program's check cannot pass on the file
            // left from the call above.
            unlink(out.c_str());
            const std::string cmd = program + " --ppm " + out + " " + path;
            EXPECT_EQ(std::system(cmd.c_str()), 0);
            EXPECT_TRUE(read_file(out) == want) << "TAP_GIF --ppm";
        }
    }
}

// ---- Damaged and unusual files --------------------------------------------------------------

struct BadCase {
    // One damaged or odd file with the outcome of both ways to read it. They can differ: the
    // decoder may finish normally on a file without a complete picture, while the PPM form needs
    // one and returns an error.
    const char* name;
    std::string bytes;
    int status;      // of gif_decode
    int bad_codes;   // counted on the way
    int ppm_status;  // of gif_ppm_decode
    const char* why;
};

std::vector<BadCase> bad_cases() {
    const int c2 = 4, e2 = 5;  // clear and end of code size 2
    std::vector<int> full;     // the table fills up and coding goes on without a clear
    // Size 8 starts with slot 258 free. The first literal adds no entry, so the table is full
    // after 3839 of the 5000 literals and the other 1161 go out at 12 bits. Each literal is one
    // pixel, which fills the 100 by 50 image.
    full.push_back(256);
    for (int i = 0; i < 5000; i++) full.push_back((i * 7) % 256);
    full.push_back(257);
    // A sound image placed behind a damaged one: decoding it shows that the decoder found the
    // start of the next block again.
    const std::string ok = literal_image(4, 3, 2, 5);
    // In "codes beyond the table" slot 6 is the next one free when code 7 comes. It yields the
    // previous string and its first pixel, 1 and 1, so the row is 1, 1, 1, 2, 3, just the five
    // pixels declared. In "no end code" four of twelve pixels arrive, which the decoder accepts
    // and the PPM form does not.
    return {
        {"not a gif", "JPEG89a" + std::string(20, '\0'), kGifNotGif, 0, kGifPpmNotGif,
         "a file without the signature is skipped quietly"},
        {"cut in header", "GIF8", kGifNotGif, 0, kGifPpmNotGif, "too short for a header"},
        {"aspect byte", screen(4, 3, 2, 49) + ok + ";", kGifBadScreen, 0, kGifBadScreen,
         "a non-zero aspect byte is refused"},
        {"no colour map", screen(4, 3, 0) + ok + ";", kGifNoColormap, 0, kGifNoColormap,
         "neither a local nor a global table"},
        {"code size 1", screen(4, 3, 2) + image(4, 3, 1, "\x01\x00\x00") + ";", kGifBadCodeSize, 0,
         kGifBadCodeSize, "below the smallest code size"},
        {"code size 10", screen(4, 3, 2) + image(4, 3, 10, "\x01\x00\x00") + ";", kGifBadCodeSize,
         0, kGifBadCodeSize, "above the largest code size"},
        {"code size 13", screen(4, 3, 2) + image(4, 3, 13, "\x01\x00\x00") + ";", kGifBadCodeSize,
         0, kGifBadCodeSize, "codes would be wider than 12 bits"},
        {"code size 9", screen(4, 3, 8) + literal_image(4, 3, 9, 3) + ";", kGifOk, 0, kGifOk,
         "nine is the largest size taken"},
        {"no code size byte", screen(4, 3, 2) + "," + u16(0) + u16(0) + u16(4) + u16(3) + '\0',
         kGifReadError, 0, kGifReadError, "the data ends after the descriptor"},
        {"codes beyond the table",
         screen(5, 1, 2) + image(5, 1, 2, sub_blocks(pack_codes(2, {c2, 1, 7, 2, 3, e2})) + '\0') +
             ";",
         kGifOk, 1, kGifOk, "a code past the next free slot is counted and decoded on"},
        {"full table without clear",
         screen(100, 50, 8) + image(100, 50, 8, sub_blocks(pack_codes(8, full)) + '\0') + ";",
         kGifOk, 0, kGifOk, "coding goes on at 12 bits once the table is full"},
        {"no end code",
         screen(4, 3, 2) + image(4, 3, 2, sub_blocks(pack_codes(2, {c2, 1, 2, 3, 1})) + '\0') + ok +
             ";",
         kGifOk, 0, kGifReadError, "the terminator ends the data; the next image follows"},
        {"bytes after end code",
         screen(4, 3, 2) +
             image(1, 1, 2, sub_blocks(pack_codes(2, {c2, 1, e2}) + ",!;,") + "\x03,!;" + '\0') +
             ok + ";",
         kGifOk, 0, kGifOk, "the rest of the data is skipped up to its terminator"},
        {"empty image", screen(4, 3, 2) + image(0, 0, 2, "\x02\x44\x01\x00") + ok + ";", kGifOk, 0,
         kGifOk, "no pixels to place, and no endless loop"},
        {"extension cut", screen(4, 3, 2) + "!\xF9\x04\x01", kGifOk, 0, kGifPpmNoImage,
         "the file ends inside an extension"},
        {"only a trailer", screen(4, 3, 2) + ";", kGifOk, 0, kGifPpmNoImage, "no image at all"},
    };
}

TEST(GifDecode, DamagedFilesEndWithTheirOutcome) {
    TempDir dir(false);
    for (const BadCase& c : bad_cases()) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::string path = write_temp(dir, "bad.gif", c.bytes);
        Recorded r;
        EXPECT_EQ(decode_file(path, &r), c.status);
        // Checked before decode_stream, which starts a new count.
        EXPECT_EQ(gif.bad_codes, c.bad_codes);
        Recorded s;
        EXPECT_EQ(decode_stream(c.bytes, &s), c.status);
        // Where the bytes are cut into pieces must not matter, even for damaged data: the same
        // images, with the same pixels, have to come out.
        EXPECT_EQ(s.images.size(), r.images.size());
        for (size_t i = 0; i < r.images.size() && i < s.images.size(); i++)
            EXPECT_TRUE(r.images[i].raster == s.images[i].raster);
        GifPpmImage ppm;
        EXPECT_EQ(gif_ppm_decode(path.c_str(), &ppm), c.ppm_status);
    }
}

TEST(GifDecode, HandBuiltFilesDecodeAsGiflibDoes) {
    NEED_GIFLIB();
    TempDir dir(false);
    for (const BadCase& c : bad_cases()) {
        // Cases are picked by name, so renaming one in bad_cases drops it from this comparison
        // without a failure.
        if (std::string(c.name) != "full table without clear" &&
            std::string(c.name) != "bytes after end code" && std::string(c.name) != "code size 9")
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = write_temp(dir, "hand.gif", c.bytes);
        Recorded r;
        ASSERT_EQ(decode_file(path, &r), 0);
        const std::vector<Decoded> want = giflib_slurp(path);
        // An empty result is accepted for this one case; for the other two it fails on the next
        // line.
        if (std::string(c.name) == "code size 9" && want.empty()) continue;  // giflib's limit is 8
        ASSERT_FALSE(want.empty()) << "giflib decodes it";
        ASSERT_EQ(r.images.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(r.images[i].raster == want[i].raster);
    }
}

// The lines before a bad code are giflib's. (For the bad code itself giflib makes up a pixel
// of its own; we repeat the previous string's first pixel.)
TEST(GifDecode, BadCodesKeepTheLinesBeforeThem) {
    NEED_GIFLIB();
    TempDir dir(false);
    // Five full rows of eight, so the bad code falls on the first pixel of row 5 and the rows
    // before it can be compared whole.
    constexpr int kPixelsBefore = 40;
    std::vector<int> codes{4};
    for (int i = 0; i < kPixelsBefore; i++) codes.push_back(i % 4);
    // The first of the 40 literals adds no entry and the other 39 fill slots 6 to 44. Codes are 6
    // bits wide by then, so 60 still fits while lying beyond the table.
    codes.push_back(60);  // the next free slot is 45
    for (int i = 0; i < 20; i++) codes.push_back(i % 4);
    codes.push_back(5);
    const std::string bytes =
        screen(8, 8, 2) + image(8, 8, 2, sub_blocks(pack_codes(2, codes)) + '\0') + ";";
    const std::string path = write_temp(dir, "badcode.gif", bytes);
    Recorded r;
    ASSERT_EQ(decode_file(path, &r), 0);
    EXPECT_EQ(gif.bad_codes, 1);
    const auto want = giflib_lines(path);
    const size_t before = kPixelsBefore / 8;
    ASSERT_GE(want.size(), before);
    ASSERT_GE(r.lines[0].size(), before);
    for (size_t i = 0; i < before; i++) EXPECT_TRUE(r.lines[0][i] == want[i]) << i;
    // The last literal before the bad code is 39 % 4 = 3, a string of one pixel, so the bad code
    // produces 3 and 3 again.
    EXPECT_EQ(r.lines[0][before][0], 3);  // the bad code: the previous string, then its first
    EXPECT_EQ(r.lines[0][before][1], 3);
}

// Cut anywhere, a file gives what arrived: the lines giflib decodes before the cut, and the
// PPM form refuses it with the read error unless only the trailer is missing.
TEST(GifDecode, TruncatedFilesGiveTheLinesThatArrived) {
    NEED_GIFLIB();
    TempDir dir(false);
    for (const int which : {3, 2}) {  // plain and interlaced
        const FilePlan& f = corpus()[which];
        SCOPED_TRACE(f.name);
        const std::string full_path = dir.file(f.name);
        encode(full_path, f);
        const std::string full = read_file(full_path);
        // The cuts fall in the signature, in the screen descriptor, one byte into the colour
        // table, at the table's end and one byte before the end of the image descriptor, then in
        // the pixel data and right before the trailer. With 8 bits the table ends at 13 + 768 =
        // 781.
        const size_t sizes[] = {5,
                                10,
                                14,
                                13 + (3u << f.global_bits),
                                13 + (3u << f.global_bits) + 9,
                                full.size() / 3,
                                full.size() / 2,
                                full.size() - 40,
                                full.size() - 1};
        for (const size_t n : sizes) {
            SCOPED_TRACE(n);
            const std::string path = write_temp(dir, "cut.gif", full.substr(0, n));
            Recorded r;
            const int rc = decode_file(path, &r);
            EXPECT_TRUE(rc == 0 || rc == kGifNotGif || rc == kGifReadError) << rc;
            const auto want = giflib_lines(path);
            // No line is recorded when the cut comes before the image. Otherwise our decoder may
            // deliver more lines than giflib, which drops a line it cannot finish, so just the
            // common start is compared.
            if (!r.lines.empty()) {
                ASSERT_GE(r.lines[0].size(), want.size());
                for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(r.lines[0][i] == want[i]);
            }
            GifPpmImage ppm;
            const int ppm_rc = gif_ppm_decode(path.c_str(), &ppm);
            if (n == full.size() - 1)
                EXPECT_EQ(ppm_rc, 0);
            else
                EXPECT_NE(ppm_rc, 0);
        }
    }
}

TEST(GifDecode, BitmapGreyAndRestore) {
    NEED_GIFLIB();
    TempDir dir(false);
    const FilePlan& f = corpus()[1];
    encode(dir.file(f.name), f);
    FILE* in = std::fopen(dir.file(f.name).c_str(), "rb");
    gif_bitmap_reset();
    gif_begin(gif_read_file, in, gif_bitmap_client());
    ASSERT_EQ(gif_decode(0), 0);
    std::fclose(in);
    // The colours are copied first, because the conversion to grey overwrites the table in place.
    uint8_t before[kGifMapEntries][4];
    std::memcpy(before, gif_bitmap.colors, sizeof before);
    gif_bitmap_to_grey();
    for (int i = 0; i < 4; i++) {
        // The weights add up to 100 and the division truncates. Entry 0 has red 1, green 255 and
        // blue 3: (30 + 15045 + 33) / 100 = 151.
        const int g = (30 * before[i][2] + 59 * before[i][1] + 11 * before[i][0]) / 100;
        EXPECT_EQ(gif_bitmap.colors[i][0], g);
        EXPECT_EQ(gif_bitmap.colors[i][1], g);
        EXPECT_EQ(gif_bitmap.colors[i][2], g);
    }
    EXPECT_EQ(gif_grey(255, 255, 255), 255);
    EXPECT_EQ(gif_grey(255, 0, 0), 76);  // 76.5 truncated
    gif_bitmap_restore();
    // Compares the whole table, so the entries beyond the file's four colours must come back
    // unchanged too.
    EXPECT_EQ(std::memcmp(before, gif_bitmap.colors, sizeof before), 0);
    gif_bitmap_reset();
}

// A logical screen too large for memory is refused with the memory error, not a crash.
TEST(GifDecode, HugeScreenIsOutOfMemory) {
    TempDir dir(false);
    const std::string path =
        write_temp(dir, "huge.gif", screen(65535, 65535, 2) + literal_image(4, 3, 2, 1) + ";");
    FILE* in = std::fopen(path.c_str(), "rb");
    gif_bitmap_reset();
    gif_begin(gif_read_file, in, gif_bitmap_client());
    // The image itself is only 4 by 3, so the refusal comes from the screen size. Rounded to 65536
    // columns, the bitmap would need 4294901760 bytes.
    EXPECT_EQ(gif_decode(0), kGifNoMemory);
    EXPECT_STREQ(gif_error_text(kGifNoMemory), "Out of memory");
    std::fclose(in);
    gif_bitmap_reset();
}

TEST(GifDecode, PpmProgramReportsFailures) {
    const std::string program = "./TAP_GIF";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "TAP_GIF is built with the Qt programs";
    TempDir dir(false);
    // The image has no data at all; its code size of 13 alone has to stop the program.
    const std::string bad = write_temp(dir, "bad.gif", screen(4, 3, 2) + image(4, 3, 13, "") + ";");
    const std::string cmd =
        program + " --ppm " + dir.file("o.ppm") + " " + bad + " 2>" + dir.file("err.txt");
    const int rc = std::system(cmd.c_str());
    // system returns a wait status, not an exit code. WIFEXITED makes sure the program ended by
    // itself with an error and was not killed by a signal.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0);
    EXPECT_NE(read_file(dir.file("err.txt")).find("Bad Code Size"), std::string::npos);
    // A failed conversion must not leave part of a picture in the output file.
    EXPECT_TRUE(read_file(dir.file("o.ppm")).empty());
}

}  // namespace
