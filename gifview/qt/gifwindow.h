// The viewer's window: the frame with its menu, the picture stretched over the client, the
// palettes (true, the window system's, grey), the refresh modes, size_window and its titles,
// the options in the profile, and the start and end of the program around the reader thread.
#pragma once

#include <cstdint>

class QMainWindow;
class QImage;

// Menu item ids, which are also the stored option values.
constexpr int kGifTruePalette = 258;
constexpr int kGifPmPalette = 259;
constexpr int kGifMonoPalette = 260;
constexpr int kGifRefreshFast = 301;
constexpr int kGifRefreshNormal = 304;
constexpr int kGifRefreshSlow = 308;
constexpr int kGifRefreshBase = 300;  // the threshold is the id less this

constexpr const char* kGifProfileApp = "Quennet TAPs";
constexpr const char* kGifProfileKey = "GIF-View by K.Rand";

// size_window flags.
enum GifSizeFlags : int {
    kGifSwpMinimize = 1,
    kGifSwpRestore = 2,
    kGifSwpActivate = 4,
    kGifSwpShow = 8,
    kGifSwpMove = 16,
    kGifSwpSize = 32,
};

struct GifOptions {
    uint16_t palette_mode = kGifPmPalette;
    uint16_t refresh_mode = kGifRefreshNormal;
};
static_assert(sizeof(GifOptions) == 4);

struct GifView {
    GifOptions options;
    QMainWindow* frame = nullptr;
    int display_width = 0;  // the size chosen by size_window
    int display_height = 0;
    int beeps = 0;            // downloads begun (for tests)
    char last_box[128] = {};  // the text of the last error or warning box (for tests)
};
extern GifView gif_view;

// Reads the options (missing or unknown values: the defaults).
void gif_options_load();
void gif_options_save();

// Sizes and titles the frame: halves w and h until the picture and a 50-pixel margin fit the
// screen, remembers the display size, sets the title "V0.20 <text>", places the frame 5 pixels
// from the left and 4 from the top with flags; with notify the title gets the scale.
void size_window(int w, int h, bool notify, const char* text, int flags);
// Carries out a menu command (the ids above).
void gif_command(int id);
// The picture as it is painted (the bitmap top row first, through its colour entries); a null
// image without a picture.
QImage gif_window_image();

// Start-up: options, the window "Waiting for GIF", the queue (the first free letter, unless
// created already), the reader thread (showing path first when set). False when no queue can be
// created and there is no path.
bool gif_viewer_start(const char* path);
// The end: stops the reader, removes the queue, destroys the window, saves the options.
void gif_viewer_stop();
// The whole program after QApplication exists: start, the message loop, stop. The exit code.
int gif_viewer_run(const char* path);
