/*
 * Builds pictures of a single colour, packs them into thumbnail databases, and counts the pixels
 * of a rendered picture that lie near a colour. Raw RGB buffers go through the PNG or JPEG encoder
 * and then into a database writer, one for the caches and another for Thumbs.db. The fixture's
 * SetUp saves one database of each kind for the tests to read.
 */
#include "looksfixtures.h"

#include <cstdlib>

#include "codecs.h"
#include "examplefiles.h"
#include "laterwriter.h"

namespace tooltest {
namespace {

// Three bytes per pixel with no row padding, matching the channel count of 3 given to the
// encoders: 64 x 64 gives 12288 bytes.
std::vector<uint8_t> solidPixels(Colour colour, int width = kSolidSide, int height = kSolidSide) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {colour.r, colour.g, colour.b});
  return pixels;
}

laterwriter::Entry solidEntry(uint64_t hash, Colour colour) {
  laterwriter::Entry entry;
  entry.hash = hash;
  entry.payload = pictures::codecs::encodePng(kSolidSide, kSolidSide, 3, solidPixels(colour));
  entry.width = kSolidSide;
  entry.height = kSolidSide;
  return entry;
}

}  // namespace

std::vector<uint8_t> solidPng(int width, int height, Colour colour) {
  return pictures::codecs::encodePng(width, height, 3, solidPixels(colour, width, height));
}

std::vector<uint8_t> cacheFileOf(const std::vector<std::vector<uint8_t>>& pngs) {
  laterwriter::File file;
  file.version = 32;
  for (size_t i = 0; i < pngs.size(); ++i) {
    laterwriter::Entry entry;
    // Counting up from 0x1000 gives each page its own hash, even when two pages hold the same
    // picture.
    entry.hash = 0x1000 + i;
    entry.payload = pngs[i];
    file.entries.push_back(entry);
  }
  return laterwriter::write(file);
}

std::vector<uint8_t> solidCacheFile() {
  laterwriter::File file;
  file.version = 32;
  laterwriter::Entry red = solidEntry(0x1111111111111111, kRed);
  red.name = u"red.png";
  laterwriter::Entry green = solidEntry(0x2222222222222222, kGreen);
  green.name = kHostileName;
  laterwriter::Entry blue = solidEntry(0xb10e5b10e5b10e5b, kBlue);
  // Only blue carries the wrong checksum, so one file shows both a good and a bad verdict.
  blue.badDataChecksum = true;
  file.entries = {red, green, blue};
  return laterwriter::write(file);
}

std::vector<uint8_t> solidThumbsDb() {
  examples::Thumb thumb;
  thumb.payload = examples::Payload::jpeg;
  thumb.width = kSolidSide;
  thumb.height = kSolidSide;
  thumb.channels = 3;
  thumb.bytes = pictures::codecs::encodeJpeg(kSolidSide, kSolidSide, 3, solidPixels(kOrange), 95);
  return examples::thumbsDb({thumb});
}

void SolidDatabases::SetUp() {
  cache = inputs.path() / "thumbcache_32.db";
  thumbs = inputs.path() / "Thumbs.db";
  writeBytes(cache, solidCacheFile());
  writeBytes(thumbs, solidThumbsDb());
}

size_t pixelsNear(const pictures::Raster& picture, Colour colour, int tolerance) {
  // The bound is inclusive: with a tolerance of 10, a red of 220 accepts 210 to 230.
  const auto near = [tolerance](uint8_t a, uint8_t b) { return std::abs(int{a} - int{b}) <= tolerance; };
  const size_t step = static_cast<size_t>(picture.channels);
  // Grey pictures have no separate red, green and blue to compare. A fourth channel is stepped
  // over and ignored.
  if (step < 3) return 0;
  size_t count = 0;
  for (size_t i = 0; i + step <= picture.pixels.size(); i += step) {
    if (near(picture.pixels[i], colour.r) && near(picture.pixels[i + 1], colour.g) &&
        near(picture.pixels[i + 2], colour.b)) {
      ++count;
    }
  }
  return count;
}

}  // namespace tooltest
