/*
 * Converts pictures row by row between layouts of one, three and four bytes a pixel, and from
 * inverted CMYK to those layouts. Both converters find each row through its own stride and write
 * only the pixels of a row, so padding bytes in the target stay as they were. For a grey target
 * they share one integer luma.
 */
#include "pixels.h"

#include <cstring>

namespace kernel {
namespace {

uint8_t luma(uint8_t red, uint8_t green, uint8_t blue) {
  // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 (255500 / 1000)
  // and pure red gives 76 (76745 / 1000).
  return static_cast<uint8_t>((red * 299u + green * 587u + blue * 114u + 500u) / 1000u);
}

}  // namespace

void convertPixels(const uint8_t* source, uint32_t sourceStride, int32_t sourceChannels, uint8_t* target,
                   uint32_t targetStride, int32_t targetChannels, int32_t width, int32_t height) {
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* in = source + static_cast<size_t>(row) * sourceStride;
    uint8_t* out = target + static_cast<size_t>(row) * targetStride;
    if (sourceChannels == targetChannels) {
      std::memcpy(out, in, static_cast<size_t>(width) * static_cast<size_t>(sourceChannels));
      continue;
    }
    for (int32_t x = 0; x < width; ++x, in += sourceChannels, out += targetChannels) {
      const uint8_t red = in[0];
      // A grey source has one byte a pixel, so in[1] would already be the next pixel.
      const uint8_t green = sourceChannels == 1 ? in[0] : in[1];
      const uint8_t blue = sourceChannels == 1 ? in[0] : in[2];
      const uint8_t alpha = sourceChannels == 4 ? in[3] : 0xFF;
      if (targetChannels == 1) {
        out[0] = sourceChannels == 1 ? red : luma(red, green, blue);
        continue;
      }
      out[0] = red;
      out[1] = green;
      out[2] = blue;
      if (targetChannels == 4) out[3] = alpha;
    }
  }
}

void cmykToRgb(const uint8_t* source, uint32_t sourceStride, uint8_t* target, uint32_t targetStride,
               int32_t targetChannels, int32_t width, int32_t height) {
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* in = source + static_cast<size_t>(row) * sourceStride;
    uint8_t* out = target + static_cast<size_t>(row) * targetStride;
    for (int32_t x = 0; x < width; ++x, in += 4, out += targetChannels) {
      const uint32_t k = in[3];
      // Inverted, 255 means no ink, so colour times black over 255 is the light left; 127 rounds
      // it. With 200 and k 128: 25727 / 255 gives 100.
      const uint8_t red = static_cast<uint8_t>((in[0] * k + 127) / 255);
      const uint8_t green = static_cast<uint8_t>((in[1] * k + 127) / 255);
      const uint8_t blue = static_cast<uint8_t>((in[2] * k + 127) / 255);
      if (targetChannels == 1) {
        out[0] = luma(red, green, blue);
        continue;
      }
      out[0] = red;
      out[1] = green;
      out[2] = blue;
      if (targetChannels == 4) out[3] = 0xFF;
    }
  }
}

}  // namespace kernel
