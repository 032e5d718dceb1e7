/*
 * Computes the bytes of a fixed set of test pictures and reads the chunk structure of finished PNG
 * files. A table entry drives pixelsOf, whose buffer viewOf wraps for the writer without copying
 * it, while levelsFor and sampleName settle at which levels and under what names the picture is
 * written. On the reading side chunksOf walks a file's chunks and chunksInOrder judges the list it
 * collects.
 */
#include "pngcases.h"

#include <cstring>

#include "pictures.h"

namespace pngtest {
namespace {

// 0, 1, 127, 128, 254 and 255 next to each other in every direction, so
// that differences wrap and Paeth's three distances tie.
uint8_t edgeValue(int32_t x, int32_t y, int32_t channel) {
  static constexpr uint8_t levels[6] = {0, 255, 128, 127, 1, 254};
  // Coordinates and channel count from 0, so the remainder is 0 to 5 and stays inside the table.
  // At y = 0 and channel 0, x = 0, 1, 2, 3 give steps 0, 1, 1, 2: values 0, 255, 255, 128.
  const int32_t step = ((x + channel) / 2 + (y / 3) * 5 + ((x ^ y) & 1)) % 6;
  return levels[step];
}

}  // namespace

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"pixel_grey", 1, 1, 1, Content::noise, 96},
      {"pixel_rgb", 1, 1, 3, Content::noise, 96},
      {"pixel_rgba", 1, 1, 4, Content::edges, 0},
      {"odd_grey", 13, 7, 1, Content::noise, 96},
      {"odd_rgb", 17, 9, 3, Content::edges, 72},
      {"odd_rgba", 33, 5, 4, Content::noise, 300},
      {"odd_rgb_gradient", 85, 64, 3, Content::gradient, 96},
      {"odd_rgba_edges", 31, 23, 4, Content::edges, 96},
      {"column_grey", 1, 2560, 1, Content::gradient, 96},
      {"column_rgba", 1, 2560, 4, Content::noise, 0},
      {"row_rgb", 2560, 1, 3, Content::noise, 72},
      {"row_grey", 2560, 1, 1, Content::edges, 96},
      {"wide_rgba", 2560, 40, 4, Content::noise, 96},
      {"square_2560_rgb", 2560, 2560, 3, Content::gradient, 96},
  };
  return table;
}

std::vector<uint8_t> pixelsOf(const Case& c) {
  const size_t count = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * static_cast<size_t>(c.channels);
  switch (c.content) {
    case Content::gradient:
      return pictures::pattern(c.width, c.height, c.channels);
    case Content::noise: {
      // xorshift32, seeded from the name so that each case has its own.
      uint32_t state = 2166136261u;
      // This is FNV-1a over the name, so renaming a noise case changes its pixels. A state of zero
      // would stay zero through the shifts below and make every byte 0.
      for (const char* p = c.name; *p != '\0'; ++p) state = (state ^ static_cast<uint8_t>(*p)) * 16777619u;
      std::vector<uint8_t> pixels(count);
      for (uint8_t& byte : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
      }
      return pixels;
    }
    case Content::edges: {
      std::vector<uint8_t> pixels(count);
      size_t i = 0;
      for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
          for (int32_t k = 0; k < c.channels; ++k) pixels[i++] = edgeValue(x, y, k);
        }
      }
      return pixels;
    }
  }
  return {};
}

tdb::ImageView viewOf(const Case& c, const std::vector<uint8_t>& pixels) {
  tdb::ImageView image;
  image.width = c.width;
  image.height = c.height;
  image.channels = c.channels;
  const size_t rowBytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.channels);
  const uint8_t* base = pixels.data();
  // The lambda holds a copy of the pointer and row size, not of the vector, so resizing the vector
  // can leave it dangling. For 17 x 9 RGB a row is 51 bytes and row 2 starts at byte 102.
  image.row = [base, rowBytes](int32_t r) { return base + static_cast<size_t>(r) * rowBytes; };
  image.xResolution = c.dotsPerInch;
  image.yResolution = c.dotsPerInch;
  return image;
}

bool isLarge(const Case& c) {
  // The limit is 1 MiB of raw pixels: 2560 x 40 RGBA has 409600 bytes and stays below it, 2560 x
  // 2560 RGB has 19660800.
  return static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * static_cast<size_t>(c.channels) > (1u << 20);
}

std::vector<int32_t> levelsFor(const Case& c) {
  std::vector<int32_t> levels;
  for (int32_t level = 0; level <= tdb::maxPngLevel; ++level) {
    if (!isLarge(c) || level == 0 || level == tdb::defaultPngLevel) levels.push_back(level);
  }
  return levels;
}

std::string sampleName(const Case& c, int32_t level) { return std::string(c.name) + "-" + std::to_string(level) + ".png"; }

bool hasSignature(const std::vector<uint8_t>& png) {
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return png.size() >= 8 && std::memcmp(png.data(), signature, 8) == 0;
}

uint32_t readBe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
         at[3];
}

Chunks chunksOf(const std::vector<uint8_t>& png) {
  Chunks chunks;
  if (!hasSignature(png)) return chunks;
  size_t at = 8;
  // Twelve bytes are a chunk's length, type and CRC. The length check below keeps `at` from
  // passing the end, so these unsigned subtractions cannot wrap.
  while (png.size() - at >= 12) {
    const uint32_t length = readBe32(&png[at]);
    if (length > png.size() - at - 12) return chunks;
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const uint8_t* data = &png[at + 8];
    if (type == "IHDR" && length == 13) {
      chunks.width = readBe32(data);
      chunks.height = readBe32(data + 4);
      chunks.bitDepth = data[8];
      chunks.colourType = data[9];
      chunks.interlace = data[12];
    }
    if (type == "pHYs" && length == 9) {
      chunks.xPerMetre = readBe32(data);
      chunks.yPerMetre = readBe32(data + 4);
      chunks.unit = data[8];
    }
    chunks.types.push_back(type);
    at += 12 + static_cast<size_t>(length);
  }
  // One to eleven bytes left over after the last chunk make this false. The CRCs are not compared
  // here.
  chunks.valid = at == png.size();
  return chunks;
}

bool chunksInOrder(const Chunks& chunks, bool withResolution) {
  const auto& t = chunks.types;
  size_t i = 0;
  if (i >= t.size() || t[i++] != "IHDR") return false;
  if (withResolution && (i >= t.size() || t[i++] != "pHYs")) return false;
  size_t data = 0;
  while (i < t.size() && t[i] == "IDAT") {
    ++data;
    ++i;
  }
  // The first chunk after the IDAT run must be IEND and the last of all. A pHYs that was not asked
  // for fails too, as no IDAT is counted before it.
  return data > 0 && i + 1 == t.size() && t[i] == "IEND";
}

std::vector<uint8_t> asDecoded(const std::vector<uint8_t>& pixels, int32_t channels) {
  if (channels != 1) return pixels;
  std::vector<uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  for (uint8_t grey : pixels) rgb.insert(rgb.end(), {grey, grey, grey});
  return rgb;
}

}  // namespace pngtest
