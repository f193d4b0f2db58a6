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

// A file named by the user that cannot be shown: said on standard error, as the batch form
// says it, and in a warning box; the queue still serves downloads.
void warn_named(const char* path, const char* why, const char* joint = ": ") {
    char text[kGifTextSize];
    std::snprintf(text, sizeof text, "%s%s%s", path, joint, why);
    std::fprintf(stderr, "TAP_GIF: %s\n", text);
    if (gif_reader_hooks.warning) gif_reader_hooks.warning(gif_reader_hooks.ctx, text);
}

// Decodes from the source into the bitmap; false after an error. A download that is not a GIF
// is skipped without a message; a file the user named (named: its path) is not.
bool decode(GifRead read, void* ctx, const char* named = nullptr) {
    gif_bitmap_reset();
    gif_bitmap.repaint_count.store(0, std::memory_order_relaxed);
    gif_begin(read, ctx, gif_bitmap_client());
    const int rc = gif_decode(0);
    if (rc == kGifNotGif) {
        if (named) warn_named(named, gif_not_gif_text());
        return true;
    }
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
        warn_named(path, "cannot be opened", " ");
        return true;
    }
    const bool ok = decode(gif_read_file, f, path);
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
