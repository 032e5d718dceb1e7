/*
 * Builds small PNG, JPEG and BMP pictures in memory for tests, and decodes PNG and JPEG back to
 * pixels. The pictures all draw their pixels from pattern(), which depends only on size and
 * channel count, so the same arguments give the same pixels again. PNG and JPEG go through the
 * codecs functions, and the result is checked for a fixed byte layout before a chunk is inserted
 * or header bytes are overwritten at known offsets. BMP files are written here field by field,
 * without a codec.
 */
#include "pictures.h"

#include <cstring>
#include <stdexcept>

#include "codecs.h"
#include "imaging/pngchunks.h"

namespace pictures {
namespace {

void putLe16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
// Low half first, so 0x11223344 is written as 44 33 22 11, whatever the host's byte order.
void putLe32(std::vector<uint8_t>& out, uint32_t value) {
  putLe16(out, value & 0xFFFF);
  putLe16(out, value >> 16);
}

// Offset of the JFIF APP0 segment's marker that both encoders write after SOI.
constexpr size_t jfifSegment = 2;

}  // namespace

// Tight rows, top row first. Red rises to the right, green rises downwards, blue mixes a diagonal
// ramp with a checkerboard of 4x4 blocks, and alpha stays within 128..255, so no pixel is fully
// transparent.
std::vector<uint8_t> pattern(int width, int height, int channels) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Dividing by width - 1 makes the last column exactly 255: a width of 5 gives 0, 63, 127,
      // 191, 255. A single column would divide by zero and gets 128 instead; green does the same
      // for a single row.
      const int red = width > 1 ? x * 255 / (width - 1) : 128;
      const int green = height > 1 ? y * 255 / (height - 1) : 128;
      // At x = 5, y = 2 this is 7 * 4 + 1 * 40 = 68. The mask wraps larger sums back into a byte.
      const int blue = ((x + y) * 4 + ((x / 4 + y / 4) % 2) * 40) & 0xFF;
      const int alpha = 255 - ((x * 7 + y * 3) % 128);
      switch (channels) {
        case 1: pixels[i++] = static_cast<uint8_t>((red + green) / 2); break;
        case 2:
          pixels[i++] = static_cast<uint8_t>((red + green) / 2);
          pixels[i++] = static_cast<uint8_t>(alpha);
          break;
        default:
          pixels[i++] = static_cast<uint8_t>(red);
          pixels[i++] = static_cast<uint8_t>(green);
          pixels[i++] = static_cast<uint8_t>(blue);
          if (channels == 4) pixels[i++] = static_cast<uint8_t>(alpha);
      }
    }
  }
  return pixels;
}

std::vector<uint8_t> makePng(int width, int height, int channels, std::optional<Phys> phys) {
  // Must come before the encoder call, because the libspng encodePng indexes a table of five
  // colour types with this count.
  if (channels < 1 || channels > 4) throw std::invalid_argument("makePng: channels 1..4");
  std::vector<uint8_t> png = codecs::encodePng(width, height, channels, pattern(width, height, channels));
  // The 8-byte signature and the 4-byte chunk length put the first chunk's type at byte 12. The
  // insertion below relies on IHDR being there.
  if (png.size() < pngchunks::kAfterHeaderChunk || std::memcmp(&png[12], "IHDR", 4) != 0) {
    throw std::runtime_error("makePng: no header chunk");
  }
  if (phys) {
    // PNG requires pHYs ahead of the image data, and directly after IHDR meets that whatever
    // chunks follow.
    const std::vector<uint8_t> chunk = pngchunks::physChunk(phys->xPerUnit, phys->yPerUnit, phys->unit);
    png.insert(png.begin() + pngchunks::kAfterHeaderChunk, chunk.begin(), chunk.end());
  }
  return png;
}

std::vector<uint8_t> makeJpeg(int width, int height, bool grey, std::optional<Density> density, int quality) {
  const int channels = grey ? 1 : 3;
  std::vector<uint8_t> jpeg = codecs::encodeJpeg(width, height, channels, pattern(width, height, channels), quality);
  // SOI fills bytes 0 and 1, the APP0 marker 2 and 3, its length 4 and 5, and "JFIF" starts at 6.
  // The density fields end at byte 17, hence at least 18 bytes.
  if (jpeg.size() < 18 || jpeg[jfifSegment] != 0xFF || jpeg[jfifSegment + 1] != 0xE0 ||
      std::memcmp(&jpeg[6], "JFIF", 4) != 0) {
    throw std::runtime_error("makeJpeg: no JFIF segment");
  }
  if (density) {
    // Byte 13 is the unit; the two densities follow high byte first, so 300 is stored as 01 2C.
    // Overwriting in place leaves the segment length valid.
    jpeg[13] = density->units;
    jpeg[14] = static_cast<uint8_t>(density->x >> 8);
    jpeg[15] = static_cast<uint8_t>(density->x);
    jpeg[16] = static_cast<uint8_t>(density->y >> 8);
    jpeg[17] = static_cast<uint8_t>(density->y);
  }
  return jpeg;
}

// Swaps the JFIF segment of a colour JPEG for an Exif one and keeps all that follows, so the
// picture data equals that of makeJpeg at the same size and quality.
std::vector<uint8_t> makeExifJpeg(int width, int height, int quality) {
  const std::vector<uint8_t> jfif = makeJpeg(width, height, false, std::nullopt, quality);
  // The big-endian length counts its own two bytes but not the marker. A length of 16 therefore
  // puts the next segment at 2 + 2 + 16 = 20.
  const size_t app0Length = (size_t{jfif[4]} << 8) | jfif[5];
  const size_t rest = jfifSegment + 2 + app0Length;
  // APP1: "Exif\0\0" and a little-endian TIFF header with one empty IFD.
  static const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x16, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00,
                                 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> exif;
  exif.reserve(jfif.size() + sizeof(app1));
  exif.push_back(0xFF);  // SOI
  exif.push_back(0xD8);
  exif.insert(exif.end(), std::begin(app1), std::end(app1));
  exif.insert(exif.end(), jfif.begin() + static_cast<std::ptrdiff_t>(rest), jfif.end());
  return exif;
}

std::vector<uint8_t> makeBmp(int width, int height, int bitsPerPixel, int32_t pixelsPerMetre) {
  if (bitsPerPixel != 24 && bitsPerPixel != 32) throw std::invalid_argument("makeBmp: 24 or 32 bits");
  const int channels = bitsPerPixel / 8;
  // Rows are padded to a multiple of 4 bytes. Three pixels at 24 bits are 72 bits: (72 + 31) / 32
  // * 4 = 12 bytes, 9 of pixels and 3 of padding.
  const uint32_t stride = (static_cast<uint32_t>(bitsPerPixel * width) + 31) / 32 * 4;
  const uint32_t pixelBytes = stride * static_cast<uint32_t>(height);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels start right after them.
  putLe32(out, 54 + pixelBytes);
  putLe32(out, 0);
  putLe32(out, 54);
  putLe32(out, 40);
  putLe32(out, static_cast<uint32_t>(width));
  putLe32(out, static_cast<uint32_t>(height));  // positive: bottom-up rows
  putLe16(out, 1);
  putLe16(out, static_cast<uint32_t>(bitsPerPixel));
  putLe32(out, 0);  // BI_RGB
  putLe32(out, pixelBytes);
  putLe32(out, static_cast<uint32_t>(pixelsPerMetre));
  putLe32(out, static_cast<uint32_t>(pixelsPerMetre));
  putLe32(out, 0);
  putLe32(out, 0);
  const std::vector<uint8_t> pixels = pattern(width, height, channels);
  // pattern() has the top row first, while a positive BMP height means the bottom row comes first.
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* row = pixels.data() + static_cast<size_t>(y) * width * channels;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * channels;
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      if (channels == 4) out.push_back(p[3]);
    }
    // Runs only for 24-bit rows, as 32-bit ones already fill the stride.
    for (uint32_t pad = static_cast<uint32_t>(width * channels); pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> makeWindowsThumbnailBmp(int width, int height) {
  constexpr uint32_t kInfoSize = 124;  // BITMAPV5HEADER
  constexpr uint32_t kMasks[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  // 14 + 124 + 12 = 150: file header, info header, then the three colour masks repeated after it.
  constexpr uint32_t kPixelOffset = 14 + kInfoSize + 12;
  // No stride rounding is needed, since rows of 4-byte pixels are already multiples of 4.
  const uint32_t pixelBytes = 4 * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  putLe32(out, kPixelOffset + pixelBytes);
  putLe32(out, 0);
  putLe32(out, kPixelOffset);
  putLe32(out, kInfoSize);
  putLe32(out, static_cast<uint32_t>(width));
  putLe32(out, static_cast<uint32_t>(height));  // positive: bottom-up rows
  putLe16(out, 1);
  putLe16(out, 32);
  putLe32(out, 3);  // BI_BITFIELDS
  putLe32(out, 0);  // image size, left 0 as Windows leaves it
  putLe32(out, 0);
  putLe32(out, 0);
  putLe32(out, 0);
  putLe32(out, 0);
  for (uint32_t mask : kMasks) putLe32(out, mask);
  // 70 bytes are written by now (14 + 40 + 16 of masks); zeros fill the rest of the header up to
  // byte 138.
  out.resize(14 + kInfoSize, 0);  // colour space, end points, gamma, intent, profile
  // Only red, green and blue are repeated; these are the 12 bytes counted in kPixelOffset.
  for (int i = 0; i < 3; ++i) putLe32(out, kMasks[i]);
  const std::vector<uint8_t> pixels = pattern(width, height, 4);
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* row = pixels.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      // Blue, green, red, alpha in memory reads as a little-endian word that matches kMasks, with
      // alpha in the top byte.
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  return out;
}

std::optional<Raster> decodePngToRgb(const std::vector<uint8_t>& png) { return codecs::decodePngToRgb(png); }

std::optional<Raster> decodeJpegReference(const uint8_t* data, size_t size, bool grey) {
  return codecs::decodeJpeg(data, size, grey);
}

}  // namespace pictures
