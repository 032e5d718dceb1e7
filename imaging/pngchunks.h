// The pieces of a PNG that the project writes by hand: the chunk CRC and the
// pHYs chunk, which both the tool's stb writer and the tests' picture writer
// put in right after IHDR, where libspng writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pngchunks {

// Where a chunk that follows IHDR begins: after the 8-byte signature and
// IHDR's length, type, 13 bytes of data and CRC.
constexpr size_t kAfterHeaderChunk = 8 + 4 + 4 + 13 + 4;

// The CRC-32 that ends every chunk (reflected, polynomial 0xEDB88320), over
// its type and data.
[[nodiscard]] inline uint32_t crc32(const uint8_t* data, size_t size) {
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

// A whole pHYs chunk: pixels per unit across and down, and the unit (1 the
// metre, 0 none: an aspect ratio only).
[[nodiscard]] inline std::vector<uint8_t> physChunk(uint32_t xPerUnit, uint32_t yPerUnit, uint8_t unit) {
  std::vector<uint8_t> chunk;
  auto putBe32 = [&chunk](uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(value >> shift));
  };
  putBe32(9);
  for (char c : {'p', 'H', 'Y', 's'}) chunk.push_back(static_cast<uint8_t>(c));
  putBe32(xPerUnit);
  putBe32(yPerUnit);
  chunk.push_back(unit);
  putBe32(crc32(chunk.data() + 4, chunk.size() - 4));
  return chunk;
}

}  // namespace pngchunks
