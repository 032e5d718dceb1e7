// Writes 8-bit grey, RGB or RGBA rows to a PNG file with libspng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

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

// Writes the picture to `path`; false with the reason in `error`.
[[nodiscard]] bool writePng(const std::filesystem::path& path, const ImageView& image, std::string& error);

}  // namespace tdb
