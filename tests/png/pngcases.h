// The pictures the PNG writers are tested on, the same on both targets: the
// Linux suite, the Windows suite under wine and the cross-check of the two
// builds' writers (png_samples writes them on Windows) all take this table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pngwriter.h"

namespace pngtest {

enum class Content {
  gradient,  // pictures::pattern: smooth, what real thumbnails are like
  noise,     // a fixed pseudo-random sequence: every residual of every filter
  edges,     // 0 and 255 in stripes and steps: Paeth's ties and wrap-arounds
};

struct Case {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t channels;  // 1, 3 or 4: the 8-, 24- and 32-bit pages
  Content content;
  int32_t dotsPerInch;  // 0: no pHYs
};

// One-pixel and 2560-pixel sides, odd widths (rows that end inside a 16-byte
// block), every depth and content.
const std::vector<Case>& cases();

// Top-down rows without padding.
std::vector<uint8_t> pixelsOf(const Case& c);

// The writer's view of `pixels` (which must outlive it).
tdb::ImageView viewOf(const Case& c, const std::vector<uint8_t>& pixels);

// The levels a case is written at: every one, but for the largest pictures
// the fastest and the default only (the smallest levels take seconds a
// megabyte there, and filter the same rows).
std::vector<int32_t> levelsFor(const Case& c);
bool isLarge(const Case& c);

// The file name png_samples gives a case at a level.
std::string sampleName(const Case& c, int32_t level);

// The file begins with the PNG signature.
bool hasSignature(const std::vector<uint8_t>& png);

// A big-endian word, as the format stores its numbers.
uint32_t readBe32(const uint8_t* at);

// What a PNG file says about itself without inflating anything: its chunks
// in order, IHDR's fields and pHYs's. `valid` is false when the signature or
// a chunk's length is wrong.
struct Chunks {
  bool valid = false;
  std::vector<std::string> types;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
  uint8_t interlace = 0;
  uint32_t xPerMetre = 0;
  uint32_t yPerMetre = 0;
  uint8_t unit = 0;
};
Chunks chunksOf(const std::vector<uint8_t>& png);

// The chunk list both builds write: IHDR, pHYs when there is a resolution,
// then IDAT (one or more) and IEND.
bool chunksInOrder(const Chunks& chunks, bool withResolution);

// The decoded pixels as the test decoders give them back (RGB, RGBA; grey
// widened to RGB).
std::vector<uint8_t> asDecoded(const std::vector<uint8_t>& pixels, int32_t channels);

}  // namespace pngtest
