// The encoders and reference decoders behind pictures.cpp, one implementation
// per build (codecs_libraries.cpp on Linux, codecs_stb.cpp for mingw).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pictures.h"

namespace pictures::codecs {

// 8-bit PNG of tight rows with 1..4 channels, no ancillary chunks.
std::vector<uint8_t> encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels);
// Baseline JPEG beginning FF D8 FF E0 with a JFIF APP0 segment.
std::vector<uint8_t> encodeJpeg(int width, int height, int channels, const std::vector<uint8_t>& pixels, int quality);
std::optional<Raster> decodePngToRgb(const std::vector<uint8_t>& png);
std::optional<Raster> decodeJpeg(const uint8_t* data, size_t size, bool grey);

}  // namespace pictures::codecs
