#include "pngformat.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/pngchunks.h"

namespace tdb::png {
namespace {

void putBe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// A small chunk written in place: beginChunk appends the length word and
// the type and returns where the chunk starts, the caller appends the data,
// endChunk fills in the length and appends the CRC.
size_t beginChunk(std::vector<uint8_t>& out, const char (&type)[5]) {
  const size_t start = out.size();
  appendChunkStart(out, type, 0);
  return start;
}

void endChunk(std::vector<uint8_t>& out, size_t start) {
  const size_t dataBytes = out.size() - start - 8;
  putBe32(out.data() + start, static_cast<uint32_t>(dataBytes));
  // Only the small chunks are summed here: the compressed rows' CRC is the
  // compressor's.
  appendBe32(out, pngchunks::crc32(out.data() + start + 4, dataBytes + 4));
}

}  // namespace

bool layoutOf(int32_t width, int32_t height, int32_t channels, Layout& layout, std::string& error) {
  const auto shape = [&] {
    return std::to_string(width) + " x " + std::to_string(height) + " with " + std::to_string(channels) +
           " channels";
  };
  uint8_t colourType = 0;
  switch (channels) {
    case 1:
      colourType = greyType;
      break;
    case 3:
      colourType = rgbType;
      break;
    case 4:
      colourType = rgbaType;
      break;
    default:
      error = "cannot write a picture of " + shape();
      return false;
  }
  if (width <= 0 || height <= 0) {
    error = "cannot write a picture of " + shape();
    return false;
  }
  // Divide-first checks: every product below is known to fit before it is made.
  constexpr size_t maxSize = std::numeric_limits<size_t>::max();
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  const auto c = static_cast<size_t>(channels);
  if (w > (maxSize - 1) / c || (w * c + 1) > maxSize / h) {
    error = "a picture of " + shape() + " is too large to write";
    return false;
  }
  Layout result;
  result.width = static_cast<uint32_t>(width);
  result.height = static_cast<uint32_t>(height);
  result.colourType = colourType;
  result.pixelBytes = c;
  result.rowBytes = w * c;
  result.filteredBytes = (w * c + 1) * h;
  layout = result;
  return true;
}

uint32_t pixelsPerMetre(int32_t dotsPerInch) { return static_cast<uint32_t>(std::lround(dotsPerInch / 0.0254)); }

void appendHeader(std::vector<uint8_t>& out, const Layout& layout) {
  out.insert(out.end(), signature, signature + sizeof signature);
  const size_t start = beginChunk(out, "IHDR");
  appendBe32(out, layout.width);
  appendBe32(out, layout.height);
  // Bit depth 8, the colour type, then deflate, the adaptive filter method
  // and no interlacing (each 0, the format's only value or its plain one).
  const uint8_t rest[5] = {8, layout.colourType, 0, 0, 0};
  out.insert(out.end(), rest, rest + sizeof rest);
  endChunk(out, start);
}

void appendResolution(std::vector<uint8_t>& out, int32_t xDotsPerInch, int32_t yDotsPerInch) {
  if (xDotsPerInch <= 0 || yDotsPerInch <= 0) return;
  // The unit: metre.
  const std::vector<uint8_t> chunk =
      pngchunks::physChunk(pixelsPerMetre(xDotsPerInch), pixelsPerMetre(yDotsPerInch), 1);
  out.insert(out.end(), chunk.begin(), chunk.end());
}

void appendChunkStart(std::vector<uint8_t>& out, const char (&type)[5], uint32_t dataBytes) {
  appendBe32(out, dataBytes);
  out.insert(out.end(), type, type + 4);
}

void appendBe32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  putBe32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

uint32_t readBe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
         at[3];
}

void appendEnd(std::vector<uint8_t>& out) {
  const size_t start = beginChunk(out, "IEND");
  endChunk(out, start);
}

}  // namespace tdb::png
