// The batch form of the viewer: decodes the first image of a GIF file into its own rectangle
// (no logical screen, no window) and writes it as a binary PPM; transparency is ignored.
#include "gifview/gifppm.h"

#include <cstdio>
#include <cstring>

#include "gifview/gifbitmap.h"
#include "gifview/gifdecode.h"

namespace {

// The state the two decoder callbacks share through ctx. It lives on the stack of gif_ppm_decode,
// so it is valid only while that call runs.
struct PpmTarget {
    GifPpmImage* out = nullptr;
    std::vector<uint8_t> index;  // the image's pixel values
    uint8_t map[kGifMapEntries][3] = {};
    bool begun = false;
};

int begin_image(void* ctx) {
    auto* t = static_cast<PpmTarget*>(ctx);
    const GifImage& im = gif.image;
    const size_t n = static_cast<size_t>(im.image_width) * static_cast<size_t>(im.image_height);
    if (n > kGifMaxBitmapBytes) return kGifNoMemory;
    t->index.assign(n, 0);
    std::memset(t->map, 0, sizeof t->map);  // values past the table are black
    // map_bits is 1 to 8, so this copies from 6 bytes up to 768, which is exactly the size of map.
    std::memcpy(t->map, im.map, static_cast<size_t>(3 << im.map_bits));
    t->out->width = im.image_width;
    t->out->height = im.image_height;
    t->begun = true;
    return 0;
}

// Stores one line at its place in index. The row includes the image's top, so with top 10 and
// width 100, row 12 gives y = 2 and offset 200. Interlaced lines arrive out of order and still
// land correctly.
void put_line(void* ctx, int row, const uint8_t* pixels, int length) {
    auto* t = static_cast<PpmTarget*>(ctx);
    const int y = row - gif.image.top;
    if (y < 0 || y >= gif.image.image_height) return;
    const int n = length < gif.image.image_width ? length : gif.image.image_width;
    std::memcpy(t->index.data() + static_cast<size_t>(y) * gif.image.image_width, pixels,
                static_cast<size_t>(n));
}

}  // namespace

int gif_ppm_decode(const char* in_name, GifPpmImage* out) {
    *out = GifPpmImage{};
    FILE* f = std::fopen(in_name, "rb");
    if (!f) return kGifPpmNoFile;
    PpmTarget t;
    t.out = out;
    GifClient client;
    client.ctx = &t;
    client.image_begin = begin_image;
    client.line = put_line;
    gif_begin(gif_read_file, f, client);
    int rc = gif_decode(1);
    // Without an image gif.image is 0 by 0 and would count as complete, hence the test of begun.
    const bool complete = t.begun && gif_image_complete();
    gif_end();
    std::fclose(f);
    if (rc == kGifNotGif) return kGifPpmNotGif;
    if (rc < 0) return rc;
    if (!t.begun) return kGifPpmNoImage;
    // The decoder returns 0 even when the data ends early, so missing pixels are detected here.
    if (!complete) return kGifReadError;
    out->rgb.resize(t.index.size() * 3);
    uint8_t* p = out->rgb.data();
    for (const uint8_t v : t.index) {
        *p++ = t.map[v][0];
        *p++ = t.map[v][1];
        *p++ = t.map[v][2];
    }
    return 0;
}

const char* gif_ppm_error_text(int status) {
    switch (status) {
        case kGifPpmNoFile:
            return "Cannot open the file";
        case kGifPpmNotGif:
            // Reads the decoder's global state, so it must be called before another gif_begin
            // resets the reason.
            return gif_not_gif_text();
        case kGifPpmNoImage:
            return "No image in gif-file";
        default:
            return gif_error_text(status);
    }
}

bool gif_ppm_write(const char* out_name, const GifPpmImage& image) {
    FILE* f = std::fopen(out_name, "wb");
    if (!f) return false;
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", image.width, image.height) > 0;
    if (ok && !image.rgb.empty())
        ok = std::fwrite(image.rgb.data(), 1, image.rgb.size(), f) == image.rgb.size();
    // fclose comes first so that the file is closed even after a failed write, and because
    // flushing the buffer can itself fail.
    return std::fclose(f) == 0 && ok;
}

int gif_ppm_main(const char* out_name, const char* in_name) {
    GifPpmImage image;
    const int rc = gif_ppm_decode(in_name, &image);
    if (rc != 0) {
        std::fprintf(stderr, "TAP_GIF: %s: %s\n", in_name, gif_ppm_error_text(rc));
        return kGifPpmFailed;
    }
    // Bad codes are only reported: the picture is still written and the exit code stays 0.
    if (gif.bad_codes > 0) std::fprintf(stderr, "TAP_GIF: %d errors in gif-file\n", gif.bad_codes);
    if (!gif_ppm_write(out_name, image)) {
        std::fprintf(stderr, "TAP_GIF: %s: cannot be written\n", out_name);
        return kGifPpmFailed;
    }
    return 0;
}
