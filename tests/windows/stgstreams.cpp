// Contents of the fixture streams: thumbnails as the shell writes them (a
// 12-byte header, then a baseline JFIF picture) and the streams around them.
#include "stgfixtures.h"

#include "cfbwriter.h"

// The pictures are stb_image_write's on every build, as the checked-in
// fixtures hold them.
#define TDB_STB_ENCODE
#include "imaging/stb.h"

namespace stgfixtures {

std::vector<uint8_t> thumbnailStream(int32_t width, int32_t height, uint32_t seed) {
  // Gradients with noise on top: smooth enough to look like a picture, busy
  // enough that the larger ones outgrow the mini stream.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const uint8_t noise = static_cast<uint8_t>(state >> 26);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1)) ^ noise;
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<uint8_t>((seed * 37 + noise * 3) & 0xFF);
    }
  }
  std::vector<uint8_t> jpeg;
  stbi_write_jpg_to_func(stbwrite::appendTo, &jpeg, width, height, 3, rgb.data(), 90);
  return cfbwriter::thumbnailStream(seed, jpeg);
}

std::vector<uint8_t> otherStream(Kind kind, uint32_t size) {
  std::vector<uint8_t> bytes;
  switch (kind) {
    case Kind::catalog:
      bytes.assign(size != 0 ? size : 16, 0);
      bytes[0] = 0x10;
      bytes[2] = 0x07;
      break;
    case Kind::gateByte2:
      bytes.assign(size, 'x');
      bytes[2] = 0x07;
      break;
    case Kind::almostJfif:
      bytes.assign(size, 'x');
      bytes[18] = 'J';
      break;
    case Kind::plain: {
      const char text[] = "not a thumbnail. ";
      for (uint32_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(text[i % (sizeof text - 1)]));
      break;
    }
    case Kind::empty:
    case Kind::thumbnail:
    case Kind::storage:
      break;
  }
  return bytes;
}

}  // namespace stgfixtures
