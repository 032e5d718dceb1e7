// Compound-file fixtures shaped like Thumbs.db: thumbnail streams carry a
// 12-byte header in front of a JFIF picture, so "JFIF" lands at bytes 18..21.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cfbwriter.h"

namespace filtertest {

// The first bytes of a stream as the census sees them.
enum class Prefix { Nothing, Byte0Mark, Byte2Mark, JOnly, Thumbnail };

inline std::vector<uint8_t> streamBytes(Prefix prefix, size_t size = 40, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 25; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  auto put = [&](size_t at, uint8_t value) {
    if (at < bytes.size()) bytes[at] = value;
  };
  switch (prefix) {
    case Prefix::Nothing:
      break;
    case Prefix::Byte0Mark:
      put(0, 0x10);
      break;
    case Prefix::Byte2Mark:
      put(2, 0x07);
      break;
    case Prefix::JOnly:
      put(18, 'J');
      break;
    case Prefix::Thumbnail: {
      const uint8_t header[] = {12, 0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(size - 12), 0, 0, 0,
                                0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1};
      for (size_t i = 0; i < sizeof header; ++i) put(i, header[i]);
      break;
    }
  }
  return bytes;
}

// A thumbnail stream whose picture is `jpeg` (a JFIF file).
inline std::vector<uint8_t> thumbnailStream(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> bytes = {12, 0, 0, 0, 1, 0, 0, 0};
  const uint32_t size = static_cast<uint32_t>(jpeg.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  return bytes;
}

// Streams named "1", "2", … in enumeration order (names of one length sort
// by their code units).
inline std::vector<cfbwriter::Element> numberedStreams(const std::vector<std::vector<uint8_t>>& contents) {
  std::vector<cfbwriter::Element> elements;
  for (size_t i = 0; i < contents.size(); ++i) {
    elements.push_back(cfbwriter::stream(std::u16string(1, static_cast<char16_t>(u'1' + i)), contents[i]));
  }
  return elements;
}

}  // namespace filtertest
