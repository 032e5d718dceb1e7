// The benchmark's file: a thumbnail database with `count` JFIF-like streams
// ("1".."count", 2-6 KB each, so both the mini stream and regular sectors
// are used) and a Catalog, as Windows lays such a file out.
#pragma once

#include <string>
#include <vector>

#include "cfbwriter.h"

namespace benchfile {

inline std::vector<uint8_t> thumbnail(uint32_t index) {
  std::vector<uint8_t> bytes(2000 + (index * 131) % 4000);
  uint32_t x = index * 2654435761u + 7;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  // A JFIF picture 12 bytes into the stream, as the thumbnails carry it.
  const uint8_t header[] = {0x10, 0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  std::copy(std::begin(header), std::end(header), bytes.begin());
  return bytes;
}

inline std::vector<uint8_t> manyStreams(uint32_t count, uint16_t version = 3) {
  std::vector<cfbwriter::Element> children;
  children.reserve(count + 1);
  for (uint32_t i = 1; i <= count; ++i) {
    std::u16string name;
    for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
    children.push_back(cfbwriter::stream(name, thumbnail(i)));
  }
  children.push_back(cfbwriter::stream(u"Catalog", std::vector<uint8_t>(count * 40, 0x5A)));
  cfbwriter::Options options;
  options.majorVersion = version;
  return cfbwriter::write(children, options);
}

}  // namespace benchfile
