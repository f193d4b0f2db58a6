// The batch form of the viewer: the first image of a GIF file as a binary PPM (P6) of the
// image's own rectangle, through its local colour table or else the global one.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kGifPpmOk = 0;
constexpr int kGifPpmFailed = 1;

struct GifPpmImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, top row first
};

// Decodes the first image of the file in_name into out. 0 on success; otherwise a negative
// decoder status, or kGifPpmNoFile / kGifPpmNoImage / kGifPpmNotGif, with its text in error
// (gif_ppm_error_text). A file whose first image lacks pixels fails with "Read Error".
constexpr int kGifPpmNoFile = 2;
constexpr int kGifPpmNotGif = 3;
constexpr int kGifPpmNoImage = 4;
int gif_ppm_decode(const char* in_name, GifPpmImage* out);
// The message for a result of gif_ppm_decode (for kGifPpmNotGif, why the file just decoded
// was none).
const char* gif_ppm_error_text(int status);
// Writes the image as P6; false when the file cannot be written whole.
bool gif_ppm_write(const char* out_name, const GifPpmImage& image);
// The --ppm form: decode, write, report on stderr. The exit code: 0 or kGifPpmFailed.
int gif_ppm_main(const char* out_name, const char* in_name);
