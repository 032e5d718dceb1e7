// writePng for the mingw build, which has no libspng: stb_image_write makes
// the PNG in memory and the pHYs chunk is put in after IHDR, where libspng
// writes it, so both builds produce pictures with the same chunks.
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "imaging/pngchunks.h"
#include "pngwriter.h"

#define TDB_STB_ENCODE
#include "imaging/stb.h"

namespace tdb {
namespace {

uint32_t pixelsPerMetre(int32_t dotsPerInch) { return static_cast<uint32_t>(std::lround(dotsPerInch / 0.0254)); }

}  // namespace

// stb_image_write's own deflate takes the same levels; filter 4 is Paeth,
// -1 its choice per row.
void setPngLevel(int32_t level) {
  stbi_write_png_compression_level = level;
  stbi_write_force_png_filter = level <= maxFastPngLevel ? 4 : -1;
}

bool writePng(OutputFile& file, const ImageView& image, std::string& error) {
  const bool channelsKnown = image.channels == 1 || image.channels == 3 || image.channels == 4;
  if (!channelsKnown || image.width <= 0 || image.height <= 0) {
    error = "cannot write a picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " with " + std::to_string(image.channels) + " channels";
    return false;
  }
  const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
  std::vector<uint8_t> pixels;
  pixels.reserve(rowBytes * static_cast<size_t>(image.height));
  for (int32_t r = 0; r < image.height; ++r) {
    const uint8_t* row = image.row(r);
    if (row == nullptr) {
      error = "row " + std::to_string(r) + " of the picture is missing";
      return false;
    }
    pixels.insert(pixels.end(), row, row + rowBytes);
  }
  std::vector<uint8_t> png;
  if (stbi_write_png_to_func(stbwrite::appendTo, &png, image.width, image.height, image.channels, pixels.data(),
                             static_cast<int>(rowBytes)) == 0 ||
      png.size() < pngchunks::kAfterHeaderChunk) {
    error = "cannot encode " + file.shownPath();
    return false;
  }
  if (image.xResolution > 0 && image.yResolution > 0) {
    const std::vector<uint8_t> phys =
        pngchunks::physChunk(pixelsPerMetre(image.xResolution), pixelsPerMetre(image.yResolution), 1);
    png.insert(png.begin() + pngchunks::kAfterHeaderChunk, phys.begin(), phys.end());
  }
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  return file.write(bytes, error) && file.close(error);
}

}  // namespace tdb
