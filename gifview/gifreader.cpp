// The viewer's reader: for each download on the queue (and a file named on the command line)
// it beeps, resets the bitmap, decodes the file as it arrives and reports errors and bad codes.
#include "gifview/gifreader.h"

#include <cstdio>

#include "gifview/gifbitmap.h"
#include "gifview/gifdecode.h"
#include "gifview/gifqueue.h"
#include "include/tap_queue.h"

GifReaderHooks gif_reader_hooks;

namespace {

constexpr size_t kGifTextSize = 512;

// Decodes from the source into the bitmap; false after an error.
bool decode(GifRead read, void* ctx) {
    gif_bitmap_reset();
    gif_bitmap.repaint_count.store(0, std::memory_order_relaxed);
    gif_begin(read, ctx, gif_bitmap_client());
    const int rc = gif_decode(0);
    if (rc == kGifNotGif) return true;  // skipped without a message
    if (rc < 0) {
        if (gif_reader_hooks.error)
            gif_reader_hooks.error(gif_reader_hooks.ctx, gif_error_text(rc));
        return false;
    }
    if (gif_bitmap.repaint) gif_bitmap.repaint(gif_bitmap.hook_ctx);
    if (gif.bad_codes > 0 && gif_reader_hooks.warning) {
        char text[kGifTextSize];
        std::snprintf(text, sizeof text, "%d errors in gif-file", gif.bad_codes);
        gif_reader_hooks.warning(gif_reader_hooks.ctx, text);
    }
    return true;
}

}  // namespace

bool gif_reader_show(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        // Nothing to show; the queue still serves downloads.
        if (gif_reader_hooks.warning) {
            char text[kGifTextSize];
            std::snprintf(text, sizeof text, "%s cannot be opened", path);
            gif_reader_hooks.warning(gif_reader_hooks.ctx, text);
        }
        return true;
    }
    const bool ok = decode(gif_read_file, f);
    std::fclose(f);
    return ok;
}

void gif_reader_run(const char* path) {
    if (path && !gif_reader_show(path)) return;
    while (gif_queue_wait_for(kTapOpenWrite)) {
        if (gif_reader_hooks.beep) gif_reader_hooks.beep(gif_reader_hooks.ctx);
        if (!decode(gif_queue_read, nullptr)) return;
    }
}
