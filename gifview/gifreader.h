// The viewer's reader: waits for downloads on the queue and decodes each into the bitmap while
// it arrives; a file named on the command line is shown first.
#pragma once

// What the reader asks of the window. Called on the reader thread; each may be null.
struct GifReaderHooks {
    void* ctx = nullptr;
    void (*beep)(void* ctx) = nullptr;                     // a download began
    void (*error)(void* ctx, const char* text) = nullptr;  // a decoding error: the program ends
    void (*warning)(void* ctx, const char* text) = nullptr;
};
extern GifReaderHooks gif_reader_hooks;

// Decodes one file into the bitmap, as the reader does for a download (used for a
// file named on the command line): resets the bitmap, decodes, repaints, reports errors and
// bad codes through the hooks; a file that cannot be opened or is not a GIF is a warning, also
// on standard error (a download that is not a GIF is skipped quietly). False after an error
// (the program is to end).
bool gif_reader_show(const char* path);
// The reader thread's body: shows the file first when path is set, then serves downloads
// until the queue is closed or an error ends the program.
void gif_reader_run(const char* path);
