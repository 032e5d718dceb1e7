// Payload bytes that the sniffer tells apart, for cache-file fixtures that
// need no real picture.
#pragma once

#include <cstdint>
#include <vector>

namespace filtertest {

// Taken for a bitmap ("BM"); `extra` makes its size tell the pages apart.
inline std::vector<uint8_t> bitmapLike(size_t extra) {
  std::vector<uint8_t> bytes(20 + extra, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  return bytes;
}

// A JPEG that opens with an Exif segment: not recognised.
inline const std::vector<uint8_t> kExif = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'E', 'x', 'i', 'f', 0, 0, 0, 0, 0, 0};

}  // namespace filtertest
