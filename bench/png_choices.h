// png_choices: what each target's build can encode PNG with, measured on the
// same decoded pictures. png_choices.cpp runs and prints; each target's unit
// decodes the inputs and lists its encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pngwriter.h"

namespace bench {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // 1, 3 or 4
  std::vector<uint8_t> pixels;  // top-down rows without padding
};

struct Encoder {
  std::string family;  // "libspng", "libdeflate", "wic", "stb", "tdb"
  int level = 0;
  std::string filter;
  // The PNG's size in bytes, 0 when it could not be encoded.
  std::function<size_t(const Picture&)> encode;
  bool reference = false;  // what the others' times and sizes are divided by
};

// Decodes the PNG file into 8-bit rows of 1, 3 or 4 channels; false when it
// is not such a picture.
bool loadPicture(const std::string& path, Picture& picture);

// Every encoder this build measures, one marked as the reference.
std::vector<Encoder> encoders();

// The writer's view of the picture's rows.
tdb::ImageView viewOf(const Picture& picture);

// The bytes an encoder hands its sink, 0 when it fails.
size_t encodedBytes(const std::function<bool(const tdb::PngSink&)>& encode);

// tdb's own writer at `level`, the same call on both targets.
size_t tdbEncode(const Picture& picture, int level);

}  // namespace bench
