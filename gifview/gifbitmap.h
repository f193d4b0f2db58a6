// The viewer's bitmap: one block per image, as wide as the logical screen rounded up to 4 and
// as high, one byte per pixel, bottom row first, with 256 colour entries (blue, green, red, 0)
// and their saved copy for undoing the grey conversion. The decoder's line writer fills it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gifview/gifdecode.h"

constexpr size_t kGifMaxBitmapBytes = size_t{512} << 20;  // larger logical screens: no memory
constexpr int kGifDescriptionSize = 96;
constexpr int kGifRepaintNow = 99;  // a repaint counter that meets every threshold

struct GifBitmap {
    // Held while the bitmap is replaced, written or read: the window paints from another thread.
    std::mutex lock;
    bool present = false;  // an image has begun in this file
    int width = 0;         // the logical screen width rounded up to a multiple of 4
    int height = 0;
    int color_count = 0;                     // the screen descriptor's colour count
    int table_bits = 0;                      // bits of the colour table in use
    uint8_t colors[kGifMapEntries][4] = {};  // blue, green, red, 0; entries past the table: black
    uint8_t saved[kGifMapEntries][4] = {};
    uint8_t* pixels = nullptr;                   // height rows of width bytes, the bottom row first
    char description[kGifDescriptionSize] = {};  // "wild (WxHxC"
    bool grey = false;  // the viewer shows grey: new images are converted as they begin
    size_t max_bytes = kGifMaxBitmapBytes;

    // Repaint requests: the reader counts data blocks, the line writer repaints once the count
    // reaches the threshold. Set by the viewer; the hooks may be null.
    std::atomic<int> repaint_count{0};
    std::atomic<int> repaint_threshold{4};
    void* hook_ctx = nullptr;
    void (*repaint)(void* ctx) = nullptr;  // ask for a repaint (any thread)
    // A new bitmap was made (the lock is not held): the viewer sizes and titles its window.
    void (*image_started)(void* ctx) = nullptr;
};
extern GifBitmap gif_bitmap;

// The decoder client that draws into gif_bitmap.
GifClient gif_bitmap_client();
// Frees the bitmap; no image is present afterwards.
void gif_bitmap_reset();
// Grey = 0.30 red + 0.59 green + 0.11 blue, truncated, into all three components of every
// colour entry; restore copies the saved entries back. Both take the lock.
void gif_bitmap_to_grey();
void gif_bitmap_restore();
// The grey value of one colour.
int gif_grey(int red, int green, int blue);
