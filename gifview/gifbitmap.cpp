// The viewer's bitmap: made per image from the logical screen and the colour table in use, and
// filled by the line writer, which places the n-th decoded line at its row-table row and asks
// for a repaint once enough data blocks have arrived.
#include "gifview/gifbitmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

GifBitmap gif_bitmap;

namespace {

constexpr int kRowAlign = 4;

void grey_locked() {
    for (auto& c : gif_bitmap.colors) {
        const uint8_t g = static_cast<uint8_t>(gif_grey(c[2], c[1], c[0]));
        c[0] = c[1] = c[2] = g;
    }
}

int make_bitmap(void*) {
    const GifScreen& s = gif.screen;
    const GifImage& im = gif.image;
    const int width = (s.screen_width + kRowAlign - 1) / kRowAlign * kRowAlign;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(s.screen_height);
    uint8_t* pixels = nullptr;
    if (bytes > gif_bitmap.max_bytes) return kGifNoMemory;
    if (bytes > 0 && !(pixels = static_cast<uint8_t*>(std::calloc(bytes, 1)))) return kGifNoMemory;
    {
        std::lock_guard<std::mutex> hold(gif_bitmap.lock);
        std::free(gif_bitmap.pixels);
        gif_bitmap.pixels = pixels;
        gif_bitmap.width = width;
        gif_bitmap.height = s.screen_height;
        gif_bitmap.color_count = s.color_count;
        gif_bitmap.table_bits = im.map_bits;
        // Only the table's own entries have colours; the rest stay black, so every pixel
        // value has a defined colour.
        std::memset(gif_bitmap.colors, 0, sizeof gif_bitmap.colors);
        const int entries = 1 << im.map_bits;
        for (int i = 0; i < entries; i++) {
            gif_bitmap.colors[i][0] = im.map[i * 3 + 2];
            gif_bitmap.colors[i][1] = im.map[i * 3 + 1];
            gif_bitmap.colors[i][2] = im.map[i * 3];
        }
        std::memcpy(gif_bitmap.saved, gif_bitmap.colors, sizeof gif_bitmap.saved);
        if (gif_bitmap.grey) grey_locked();
        std::snprintf(gif_bitmap.description, sizeof gif_bitmap.description, "%s (%ux%ux%u", "wild",
                      static_cast<unsigned>(width), static_cast<unsigned>(s.screen_height),
                      1u << im.map_bits);
        gif_bitmap.present = true;
    }
    if (gif_bitmap.image_started) gif_bitmap.image_started(gif_bitmap.hook_ctx);
    return 0;
}

void write_line(void*, int row, const uint8_t* pixels, int length) {
    {
        std::lock_guard<std::mutex> hold(gif_bitmap.lock);
        if (row < gif_bitmap.height && gif_bitmap.pixels) {
            const int n = length < gif_bitmap.width ? length : gif_bitmap.width;
            uint8_t* dst = gif_bitmap.pixels + static_cast<size_t>(gif_bitmap.height - row - 1) *
                                                   static_cast<size_t>(gif_bitmap.width);
            std::memcpy(dst, pixels, static_cast<size_t>(n));
        }
    }
    if (gif_bitmap.repaint_count.load(std::memory_order_relaxed) >=
        gif_bitmap.repaint_threshold.load(std::memory_order_relaxed)) {
        gif_bitmap.repaint_count.store(0, std::memory_order_relaxed);
        if (gif_bitmap.repaint) gif_bitmap.repaint(gif_bitmap.hook_ctx);
    }
}

}  // namespace

GifClient gif_bitmap_client() {
    GifClient c;
    c.image_begin = make_bitmap;
    c.line = write_line;
    return c;
}

void gif_bitmap_reset() {
    std::lock_guard<std::mutex> hold(gif_bitmap.lock);
    std::free(gif_bitmap.pixels);
    gif_bitmap.pixels = nullptr;
    gif_bitmap.present = false;
    gif_bitmap.width = gif_bitmap.height = 0;
    gif_bitmap.description[0] = '\0';
}

void gif_bitmap_to_grey() {
    std::lock_guard<std::mutex> hold(gif_bitmap.lock);
    grey_locked();
}

void gif_bitmap_restore() {
    std::lock_guard<std::mutex> hold(gif_bitmap.lock);
    std::memcpy(gif_bitmap.colors, gif_bitmap.saved, sizeof gif_bitmap.colors);
}

int gif_grey(int red, int green, int blue) {
    // In integers, so that the truncation is exact: 0.30, 0.59 and 0.11 are hundredths.
    return (30 * red + 59 * green + 11 * blue) / 100;
}
