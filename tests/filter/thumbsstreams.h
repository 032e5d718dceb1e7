// The streams of Thumbs.db-like compound files for the filter's tests: the
// first bytes the census looks at, Vista and 7 thumbnail streams (a 24-byte
// header in front of a PNG or JPEG) and numbered streams. Windows XP's (a
// 12-byte header in front of a JFIF picture, so "JFIF" lands at bytes 18..21)
// are cfbwriter::thumbnailStream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cfbwriter.h"

namespace filtertest {

// The first bytes of a stream as the census sees them.
enum class Prefix {
  Nothing,
  Byte0Mark,
  Byte2Mark,
  JOnly,
  Thumbnail,
  VistaPng,
  VistaJpeg,        // an Exif JPEG: FF D8 FF without JFIF
  VistaBitmap,      // a picture, but not one these streams hold
  VistaWrongKind,   // the header's second word is not 3
  VistaWrongSize,   // the header's payload size is not the stream's less 24
};

inline void putVistaHeader(std::vector<uint8_t>& bytes, uint32_t kind, uint32_t payloadSize) {
  const uint32_t words[] = {24, kind, payloadSize, 1};
  for (size_t w = 0; w < 4; ++w) {
    for (size_t i = 0; i < 4; ++i) bytes[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  }
}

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
    case Prefix::VistaPng:
    case Prefix::VistaJpeg:
    case Prefix::VistaBitmap:
    case Prefix::VistaWrongKind:
    case Prefix::VistaWrongSize: {
      bytes.resize(size < 32 ? 32 : size, 0);
      const uint32_t payloadSize = static_cast<uint32_t>(bytes.size() - 24);
      putVistaHeader(bytes, prefix == Prefix::VistaWrongKind ? 1 : 3,
                     prefix == Prefix::VistaWrongSize ? payloadSize + 1 : payloadSize);
      const uint8_t png[] = {0x89, 'P', 'N', 'G'};
      const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE1};
      const uint8_t bmp[] = {'B', 'M', 0, 0};
      const uint8_t* picture = prefix == Prefix::VistaJpeg ? jpeg : prefix == Prefix::VistaBitmap ? bmp : png;
      for (size_t i = 0; i < 4; ++i) bytes[24 + i] = picture[i];
      break;
    }
    case Prefix::Thumbnail: {
      const uint8_t header[] = {12, 0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(size - 12), 0, 0, 0,
                                0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1};
      for (size_t i = 0; i < sizeof header; ++i) put(i, header[i]);
      break;
    }
  }
  return bytes;
}

// A Vista/7 thumbnail stream whose picture is `picture` (PNG or JPEG).
inline std::vector<uint8_t> vistaStream(const std::vector<uint8_t>& picture) {
  std::vector<uint8_t> bytes(24, 0);
  putVistaHeader(bytes, 3, static_cast<uint32_t>(picture.size()));
  for (size_t i = 16; i < 24; ++i) bytes[i] = static_cast<uint8_t>(0x90 + i);  // the unknown u64
  bytes.insert(bytes.end(), picture.begin(), picture.end());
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
