// A second decoder for the Linux suite: the file's IDAT data inflated by
// libdeflate and unfiltered by the format's rules, written out here. It
// shares nothing with libspng and zlib, which write the pictures too large
// for libdeflate's one piece, as libspng (the other decoder) shares nothing
// with libdeflate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pngtest {

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t channels = 0;  // as stored: 1, 3 or 4
  std::vector<uint8_t> pixels;
};

// Only what tdb writes: 8-bit grey, RGB or RGBA without interlacing; empty
// for anything else or a damaged file.
std::optional<Decoded> referenceDecode(const std::vector<uint8_t>& png);

}  // namespace pngtest
