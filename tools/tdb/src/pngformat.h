// The parts of a PNG file that do not depend on the compressor: the sizes a
// picture's rows take (checked, since a page's size comes from the file),
// the signature, the header, resolution and end chunks, and the start of
// any other chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tdb::png {

inline constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr uint8_t greyType = 0;
constexpr uint8_t rgbType = 2;
constexpr uint8_t rgbaType = 6;

// A picture's rows as the format needs them.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colourType = 0;
  size_t pixelBytes = 0;     // 1, 3 or 4
  size_t rowBytes = 0;       // width * pixelBytes
  size_t filteredBytes = 0;  // (1 + rowBytes) * height: every row with its filter type byte
};

// The layout of a picture of `channels` 8-bit samples a pixel (1 grey, 3 RGB,
// 4 RGBA); false with the reason in `error` for a shape the format cannot
// hold or whose bytes do not fit in memory's sizes.
[[nodiscard]] bool layoutOf(int32_t width, int32_t height, int32_t channels, Layout& layout, std::string& error);

// The 8-byte signature and the IHDR chunk: 8-bit samples, no interlacing.
void appendHeader(std::vector<uint8_t>& out, const Layout& layout);

// The pHYs value for a resolution in dots per inch.
uint32_t pixelsPerMetre(int32_t dotsPerInch);

// A pHYs chunk of pixels per metre for the dots per inch given, when both
// are positive; nothing otherwise.
void appendResolution(std::vector<uint8_t>& out, int32_t xDotsPerInch, int32_t yDotsPerInch);

// The format's bound on a chunk's data.
constexpr uint32_t maxChunkBytes = 0x7FFFFFFFu;

// The length and type that begin a chunk of `dataBytes` (at most
// maxChunkBytes); the data and the CRC of type and data follow.
void appendChunkStart(std::vector<uint8_t>& out, const char (&type)[5], uint32_t dataBytes);

// Big-endian words, as the format stores its numbers.
void appendBe32(std::vector<uint8_t>& out, uint32_t value);
uint32_t readBe32(const uint8_t* at);

// The IEND chunk.
void appendEnd(std::vector<uint8_t>& out);

}  // namespace tdb::png
