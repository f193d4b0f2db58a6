// GIF decoding speed against giflib's DGifSlurp on the same files in the same run: a
// 1920 x 1080 photo-like image and a 4096 x 4096 two-colour noise image, both encoded by giflib.
// The sides take turns, each run checks that both decoded the same pixels, and each side's
// pixels per second print as median [least, greatest] of 3 runs with the ratio of the medians,
// beside the memory our decode holds beyond the bitmap.
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gifview/gifdecode.h"

namespace {

constexpr int kRuns = 3;

struct Case {
    const char* name;
    int width, height, bits;
    bool photo;
};

// Photo-like: smooth shading with a little noise; noise: every pixel random.
void encode(const Case& c, const char* path) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(path, false, &err);
    if (!g) std::exit(1);
    ColorMapObject* map = GifMakeMapObject(1 << c.bits, nullptr);
    for (int i = 0; i < (1 << c.bits); i++) {
        map->Colors[i].Red = static_cast<GifByteType>(i);
        map->Colors[i].Green = static_cast<GifByteType>(255 - i);
        map->Colors[i].Blue = static_cast<GifByteType>(i * 3);
    }
    EGifPutScreenDesc(g, c.width, c.height, 8, 0, map);
    EGifPutImageDesc(g, 0, 0, c.width, c.height, false, nullptr);
    std::vector<GifPixelType> row(static_cast<size_t>(c.width));
    uint32_t seed = 12345;
    for (int y = 0; y < c.height; y++) {
        for (int x = 0; x < c.width; x++) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>(seed >> 16);
            row[x] = static_cast<GifPixelType>(
                c.photo ? static_cast<int>(128 + 70 * std::sin(x * 0.004 + y * 0.002) +
                                           40 * std::cos(y * 0.007) + noise % 5) &
                              255
                        : noise & 1);
        }
        EGifPutLine(g, row.data(), c.width);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// giflib's raster of the last decode, for the comparison.
std::vector<uint8_t> g_giflib_pixels;

double giflib_seconds(const char* path) {
    const auto t0 = std::chrono::steady_clock::now();
    int err = 0;
    GifFileType* g = DGifOpenFileName(path, &err);
    if (!g || DGifSlurp(g) != GIF_OK) std::exit(1);
    const double s = seconds_since(t0);
    const SavedImage& image = g->SavedImages[0];
    const size_t n = static_cast<size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
    g_giflib_pixels.assign(image.RasterBits, image.RasterBits + n);
    DGifCloseFile(g, &err);
    return s;
}

// Ours decodes into a bitmap of the image's size, as DGifSlurp fills its raster.
std::vector<uint8_t> g_bitmap;
int g_width;

int begin(void*) {
    g_width = gif.image.image_width;
    g_bitmap.assign(static_cast<size_t>(g_width) * gif.image.image_height, 0);
    return 0;
}

void line(void*, int row, const uint8_t* px, int n) {
    std::memcpy(g_bitmap.data() + static_cast<size_t>(row) * g_width, px, static_cast<size_t>(n));
}

double our_seconds(const char* path) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(path, "rb");
    if (!f) std::exit(1);
    GifClient c;
    c.image_begin = begin;
    c.line = line;
    gif_begin(gif_read_file, f, c);
    if (gif_decode(0) != 0) std::exit(1);
    std::fclose(f);
    const double s = seconds_since(t0);
    gif_end();
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Mpixel/s of a side as median [least, greatest].
std::string rates_text(const std::vector<double>& seconds, double pixels) {
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    char t[96];
    std::snprintf(t, sizeof t, "%7.1f [%.1f, %.1f] Mpixel/s", pixels / median(seconds) / 1e6,
                  pixels / *high / 1e6, pixels / *low / 1e6);
    return t;
}

}  // namespace

int main() {
    const Case cases[] = {{"photo 1920x1080 256 colours", 1920, 1080, 8, true},
                          {"noise 4096x4096 2 colours", 4096, 4096, 1, false}};
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qnt-bench-gif.gif";
    // The decoder's own memory besides the bitmap: its record (tables and read-ahead) and a
    // line buffer of one line plus the longest string.
    std::printf("gif decode: fixed memory %zu bytes + one line\n",
                sizeof(GifDecoder) + kGifTableSize + 1);
    int status = 0;
    for (const Case& c : cases) {
        encode(c, path.c_str());
        std::vector<double> ours, theirs;
        bool same = true;
        for (int i = 0; i < kRuns; i++) {
            // By turns, who goes first too, so that neither side always finds the file cached
            // or the machine quieter.
            if (i % 2 == 0) {
                theirs.push_back(giflib_seconds(path.c_str()));
                ours.push_back(our_seconds(path.c_str()));
            } else {
                ours.push_back(our_seconds(path.c_str()));
                theirs.push_back(giflib_seconds(path.c_str()));
            }
            same = same && g_bitmap == g_giflib_pixels;
        }
        const double pixels = static_cast<double>(c.width) * c.height;
        const double our_rate = pixels / median(ours), their_rate = pixels / median(theirs);
        std::printf("gif decode %-30s ours %s  giflib %s  ratio %.2f  pixels %s\n", c.name,
                    rates_text(ours, pixels).c_str(), rates_text(theirs, pixels).c_str(),
                    our_rate / their_rate, same ? "identical" : "DIFFER");
        if (!same) status = 1;
    }
    std::remove(path.c_str());
    return status;
}
