// Small pictures for test fixtures, built by encoders so that a test knows
// exactly what a decoder must give back. Every picture's pixels come from
// pattern(), so they are the same on every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pictures {

// PNG pHYs: pixels per unit; unit 1 = metre, 0 = aspect ratio only.
struct Phys {
  uint32_t xPerUnit;
  uint32_t yPerUnit;
  uint8_t unit = 1;
};

// JFIF density: units 0 = aspect ratio only, 1 = dots per inch, 2 = per cm.
struct Density {
  uint8_t units;
  uint16_t x;
  uint16_t y;
};

// Top-down rows without padding, `channels` bytes per pixel (1 grey, 2 grey
// and alpha, 3 RGB, 4 RGBA): smooth gradients with a little texture, so that
// JPEG keeps them well and a wrong row or channel order shows.
std::vector<uint8_t> pattern(int width, int height, int channels);

// PNG of pattern(width, height, channels); channels 1, 2, 3 or 4.
std::vector<uint8_t> makePng(int width, int height, int channels, std::optional<Phys> phys = std::nullopt);

// Whether makeJpeg(…, grey = true) gives a one-component JPEG: it does with
// libjpeg-turbo (Linux); stb_image_write (the mingw build) always writes
// three components, so there a grey JPEG is a colour JPEG of grey pixels.
#if defined(_WIN32)
constexpr bool greyJpegHasOneComponent = false;
#else
constexpr bool greyJpegHasOneComponent = true;
#endif

// JPEG (baseline, 4:2:0 for colour) of pattern(width, height, 1 or 3). It
// begins FF D8 with a JFIF APP0 segment, so bytes 6..9 read "JFIF"; the
// density is written into that segment when given (default: 1:1, no unit).
std::vector<uint8_t> makeJpeg(int width, int height, bool grey, std::optional<Density> density = std::nullopt,
                              int quality = 90);

// A colour JPEG whose first segment is an APP1 "Exif" block and which has no
// JFIF segment at all.
std::vector<uint8_t> makeExifJpeg(int width, int height, int quality = 90);

// Uncompressed BMP (BITMAPINFOHEADER, BI_RGB, bottom-up rows) of
// pattern(width, height, 3 or 4); bitsPerPixel 24 or 32 (the fourth byte
// carries the pattern's alpha).
std::vector<uint8_t> makeBmp(int width, int height, int bitsPerPixel, int32_t pixelsPerMetre = 2835);

// A 32-bit bitmap as Windows' thumbnail caches store them: a version 5
// header with BI_BITFIELDS and an alpha mask, followed by the three colour
// masks once more, so its pixels begin 12 bytes after the header.
std::vector<uint8_t> makeWindowsThumbnailBmp(int width, int height);

struct Raster {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 (grey), 3 or 4
  std::vector<uint8_t> pixels;  // top-down rows without padding
};

// Decodes a PNG to RGB (RGBA when it has alpha; grey becomes RGB), the form
// whose MD5 the corpus manifest lists. Empty when the PNG does not decode.
std::optional<Raster> decodePngToRgb(const std::vector<uint8_t>& png);

// Decodes a JPEG with the build's reference decoder to RGB, or to grey when
// `grey`: libjpeg-turbo with its default settings on Linux (the decoder the
// corpus MD5s were made with), stb_image on the mingw build.
std::optional<Raster> decodeJpegReference(const uint8_t* data, size_t size, bool grey);

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(const uint8_t* data, size_t size);
inline std::string md5Hex(const std::vector<uint8_t>& bytes) { return md5Hex(bytes.data(), bytes.size()); }

}  // namespace pictures
