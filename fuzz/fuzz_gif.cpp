// Fuzz target for the GIF decoder: any bytes, read from a file and again as a stream arriving
// in pieces, decode to the same outcome (status, bad codes, pixels) with every line inside the
// image; the viewer's bitmap takes them within its rows. No crash, no endless loop.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gifview/gifbitmap.h"
#include "gifview/gifdecode.h"

namespace {

constexpr size_t kFuzzBitmapBytes = size_t{16} << 20;  // larger screens: the memory error
constexpr int kMaxImages = 64;

// Empty until scratch_path makes the file, so its first byte also tells whether that has been
// done.
char g_path[4096];

void remove_scratch() {
    unlink(g_path);
}

// mkstemp puts the real name into g_path in place of the X's, so later calls return the same file.
// An unset or empty TMPDIR falls back to /tmp.
const char* scratch_path() {
    if (!g_path[0]) {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(g_path, sizeof g_path, "%s/qnt-fuzz-gif-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        const int fd = mkstemp(g_path);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit(remove_scratch);
    }
    return g_path;
}

// What a decode produced, to compare the two entry points.
struct Outcome {
    int status = 0;
    int bad_codes = 0;
    int images = 0;
    uint64_t hash = 1469598103934665603ull;
    uint64_t lines = 0;
    int image_lines = 0;  // of the current image
};
Outcome g_out;

// The counter of lines starts again for each image, and the bitmap's own answer is passed back so
// that its refusal still reaches the decoder.
int check_begin(void* ctx) {
    const GifImage& im = gif.image;
    if (!im.map || im.map_bits < 1 || im.map_bits > 8 || !gif.rows) std::abort();
    g_out.images++;
    g_out.image_lines = 0;
    return gif_bitmap_client().image_begin(ctx);
}

// Rows count from the top of the screen, not of the image: with top 10 and height 5 only 10 to 14
// pass. The count of lines catches a row delivered twice, which the range alone would let through.
// The row is hashed after its pixels, so equal pixels on another row give another hash.
void check_line(void* ctx, int row, const uint8_t* px, int n) {
    const GifImage& im = gif.image;
    if (n <= 0 || n > im.image_width) std::abort();
    if (row < im.top || row >= im.top + im.image_height) std::abort();
    if (++g_out.image_lines > im.image_height) std::abort();
    g_out.lines++;
    for (int i = 0; i < n; i++) g_out.hash = (g_out.hash ^ px[i]) * 1099511628211ull;
    g_out.hash = (g_out.hash ^ static_cast<uint64_t>(row)) * 1099511628211ull;
    gif_bitmap_client().line(ctx, row, px, n);
}

struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint32_t seed;
};

// Hands out 1 to 300 bytes a call, cut to the buffer and to what is left; 0 means the end. The
// seed is the input's size, so a failing input is cut the same way when run again.
size_t read_pieces(void* ctx, uint8_t* buf, size_t cap) {
    auto* p = static_cast<Pieces*>(ctx);
    if (p->pos >= p->size) return 0;
    p->seed = p->seed * 1103515245u + 12345u;
    size_t n = 1 + (p->seed >> 16) % 300;
    if (n > cap) n = cap;
    if (n > p->size - p->pos) n = p->size - p->pos;
    std::memcpy(buf, p->data + p->pos, n);
    p->pos += n;
    return n;
}

// The callbacks fill g_out while gif_decode runs, so it is cleared first; status and bad codes are
// added afterwards.
Outcome run(GifRead read, void* ctx) {
    g_out = Outcome{};
    GifClient client;
    client.image_begin = check_begin;
    client.line = check_line;
    gif_bitmap_reset();
    gif_begin(read, ctx, client);
    g_out.status = gif_decode(kMaxImages);
    g_out.bad_codes = gif.bad_codes;
    const int s = g_out.status;
    if (s != kGifOk && s != kGifNotGif && gif_error_text(s)[0] == '\0') std::abort();
    if (s == kGifNotGif && gif_not_gif_text()[0] == '\0') std::abort();
    if (gif_bitmap.present && gif_bitmap.width % 4 != 0) std::abort();
    return g_out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gif_bitmap.max_bytes = kFuzzBitmapBytes;
    FILE* f = std::fopen(scratch_path(), "wb");
    // A buffered write may fail only at fclose, so its result counts too.
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    f = std::fopen(scratch_path(), "rb");
    if (!f) std::abort();
    const Outcome from_file = run(gif_read_file, f);
    std::fclose(f);
    Pieces p{data, size, 0, static_cast<uint32_t>(size)};
    const Outcome from_stream = run(read_pieces, &p);
    if (from_file.status != from_stream.status || from_file.bad_codes != from_stream.bad_codes ||
        from_file.images != from_stream.images || from_file.hash != from_stream.hash ||
        from_file.lines != from_stream.lines)
        std::abort();
    gif_end();
    gif_bitmap_reset();
    return 0;
}
