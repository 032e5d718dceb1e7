// Writes 8-bit grey, RGB or RGBA rows as PNG: on Linux with our row filters
// and libdeflate (pngdeflate.h), on Windows with the platform's own encoder
// (pngwriter_wic.cpp). Both write the same chunks (IHDR, pHYs, IDAT, IEND)
// and the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outputfolder.h"

namespace tdb {

struct ImageView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  // Row `r` (top-down), at least width * channels bytes; null when the row
  // cannot be had, which fails the picture. A row stays where it is until
  // the picture is written: a row's filter looks at the row above.
  std::function<const uint8_t*(int32_t r)> row;
  // Dots per inch, stored as pHYs when both are positive.
  int32_t xResolution = 0;
  int32_t yResolution = 0;
};

// Compression levels: 0 the fastest (on Linux, stored), maxPngLevel the
// smallest; each target's table is beside its encoder, chosen from what
// bench/png_choices measures. Thumbnails are small and many, so the default
// is the fastest level whose files are no larger than what the build wrote
// before (zlib level 3 with the Paeth filter on Linux, stb_image_write at
// that level on Windows). Set before any picture is written.
constexpr int32_t maxPngLevel = 9;
extern const int32_t defaultPngLevel;
void setPngLevel(int32_t level);

// Takes the PNG's bytes in order; false stops the encoding (a failed write).
using PngSink = std::function<bool(const uint8_t* data, size_t size)>;

// Encodes the picture at `level` (0 to maxPngLevel) into `sink`; false with
// the reason in `error` (empty when the sink failed).
[[nodiscard]] bool encodePng(const ImageView& image, int32_t level, const PngSink& sink, std::string& error);

// The same into `png`, which is replaced.
[[nodiscard]] bool encodePng(const ImageView& image, int32_t level, std::vector<uint8_t>& png, std::string& error);

// Writes the picture to `file`, just created, at the level set, and closes
// it; false with the reason in `error`.
[[nodiscard]] bool writePng(OutputFile& file, const ImageView& image, std::string& error);

}  // namespace tdb
