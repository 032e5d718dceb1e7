// Writes 8-bit grey, RGB or RGBA rows to a PNG file: with libspng, or with
// stb_image_write in the mingw build (pngwriter_stb.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "outputfolder.h"

namespace tdb {

struct ImageView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  // Row `r` (top-down), at least width * channels bytes.
  std::function<const uint8_t*(int32_t r)> row;
  // Dots per inch, stored as pHYs when both are positive.
  int32_t xResolution = 0;
  int32_t yResolution = 0;
};

// The zlib level of every PNG written (0-9). Thumbnails are small and many,
// so the default favours time: level 3 with the Paeth filter on every row
// writes real thumbnails 2.5 times as fast as the library's default (level
// 6, each row's filter chosen by trying all five) for 9% more bytes
// (bench/png_choices). From level 4 on, rows get the adaptive filters too,
// for the smallest files. Set before any picture is written.
constexpr int32_t defaultPngLevel = 3;
constexpr int32_t maxPngLevel = 9;
constexpr int32_t maxFastPngLevel = 3;  // up to this level, Paeth on every row
void setPngLevel(int32_t level);

// Writes the picture to `file`, just created, and closes it; false with the
// reason in `error`.
[[nodiscard]] bool writePng(OutputFile& file, const ImageView& image, std::string& error);

}  // namespace tdb
