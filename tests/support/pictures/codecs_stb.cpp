// The mingw build: stb_image_write encodes and stb_image decodes, as the
// Windows kernel does. stb's JPEG writer always writes three components, so
// a grey JPEG here is a colour JPEG of grey pixels (see pictures.h).
#include <climits>
#include <memory>
#include <stdexcept>

#include "codecs.h"

#define TDB_STB_DECODE
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define TDB_STB_ENCODE
#include "imaging/stb.h"

namespace pictures::codecs {
namespace {

struct StbDeleter {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// Decodes a PNG or JPEG to tight 8-bit rows. A channels value of 0 lets the file decide between
// RGB and RGBA; other values are the count stb converts to.
std::optional<Raster> decodeWithStb(const uint8_t* data, size_t size, int channels) {
  // stb takes the length as an int, so a larger size would be cut by the casts below.
  if (size > INT_MAX) return std::nullopt;
  int width = 0, height = 0, fileChannels = 0;
  if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &fileChannels)) return std::nullopt;
  // Grey widens to RGB and grey with alpha to RGBA: a file of 1 channel gives 3, one of 2 gives 4.
  if (channels == 0) channels = (fileChannels == 2 || fileChannels == 4) ? 4 : 3;
  std::unique_ptr<stbi_uc, StbDeleter> pixels(
      stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &fileChannels, channels));
  if (!pixels) return std::nullopt;
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.channels = channels;
  // Sized by the requested channels, because fileChannels still holds the file's own count after
  // the load.
  raster.pixels.assign(pixels.get(), pixels.get() + static_cast<size_t>(width) * height * channels);
  return raster;
}

}  // namespace

std::vector<uint8_t> encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> png;
  // stb passes the encoded bytes to the callback with &png as its context; the last argument is
  // the row stride in bytes.
  if (!stbi_write_png_to_func(stbwrite::appendTo, &png, width, height, channels, pixels.data(), width * channels)) {
    throw std::runtime_error("encodePng failed");
  }
  return png;
}

std::vector<uint8_t> encodeJpeg(int width, int height, int channels, const std::vector<uint8_t>& pixels, int quality) {
  std::vector<uint8_t> jpeg;
  // Takes no stride, so the rows must be tight, as pattern() makes them.
  if (!stbi_write_jpg_to_func(stbwrite::appendTo, &jpeg, width, height, channels, pixels.data(), quality)) {
    throw std::runtime_error("encodeJpeg failed");
  }
  return jpeg;
}

std::optional<Raster> decodePngToRgb(const std::vector<uint8_t>& png) { return decodeWithStb(png.data(), png.size(), 0); }

std::optional<Raster> decodeJpeg(const uint8_t* data, size_t size, bool grey) {
  return decodeWithStb(data, size, grey ? 1 : 3);
}

}  // namespace pictures::codecs
