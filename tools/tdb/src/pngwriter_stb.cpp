// writePng for the mingw build, which has no libspng: stb_image_write makes
// the PNG in memory and the pHYs chunk is put in after IHDR, where libspng
// writes it, so both builds produce pictures with the same chunks.
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "pngwriter.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tdb {
namespace {

uint32_t pixelsPerMetre(int32_t dotsPerInch) { return static_cast<uint32_t>(std::lround(dotsPerInch / 0.0254)); }

uint32_t crc32(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void putBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// pHYs with pixels per metre (unit 1).
std::vector<uint8_t> physChunk(uint32_t x, uint32_t y) {
  std::vector<uint8_t> chunk;
  putBe32(chunk, 9);
  const size_t typeAt = chunk.size();
  for (char c : {'p', 'H', 'Y', 's'}) chunk.push_back(static_cast<uint8_t>(c));
  putBe32(chunk, x);
  putBe32(chunk, y);
  chunk.push_back(1);
  putBe32(chunk, crc32(chunk.data() + typeAt, chunk.size() - typeAt));
  return chunk;
}

// The PNG signature (8 bytes) and the IHDR chunk (4 + 4 + 13 + 4 bytes).
constexpr size_t afterHeaderChunk = 8 + 4 + 4 + 13 + 4;

void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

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
  if (stbi_write_png_to_func(appendBytes, &png, image.width, image.height, image.channels, pixels.data(),
                             static_cast<int>(rowBytes)) == 0 ||
      png.size() < afterHeaderChunk) {
    error = "cannot encode " + file.shownPath();
    return false;
  }
  if (image.xResolution > 0 && image.yResolution > 0) {
    const std::vector<uint8_t> phys = physChunk(pixelsPerMetre(image.xResolution), pixelsPerMetre(image.yResolution));
    png.insert(png.begin() + afterHeaderChunk, phys.begin(), phys.end());
  }
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  return file.write(bytes, error) && file.close(error);
}

}  // namespace tdb
