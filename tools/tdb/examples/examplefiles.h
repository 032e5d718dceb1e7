// Thumbnail databases with known contents: thumbnail cache files with PNG,
// JPEG, BMP and unrecognised payloads, and Thumbs.db files laid out the way
// Windows XP writes them (a stream per thumbnail, named by its index with the
// digits reversed, each a 12-byte header and a JFIF picture, and a Catalog).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace examples {

enum class Payload { png, jpeg, bmp, unrecognised };

// One thumbnail of an example, and what a reader must report for it.
struct Thumb {
  Payload payload = Payload::png;
  int width = 0;
  int height = 0;
  int channels = 3;            // 1 grey, 3 RGB, 4 RGBA (BMP: 3 or 4)
  std::vector<uint8_t> bytes;  // the encoded picture
};

// A picture of the given kind from the pictures' pattern; an unrecognised
// payload is a GIF header and bytes of no use to any of the three decoders.
Thumb makeThumb(Payload payload, int width, int height, int channels);

// Pixels a correct reader decodes from the thumbnail: top-down, no padding,
// grey spread to RGB; a white page of `defaultSide` for an unrecognised one.
std::vector<uint8_t> expectedRgb(const Thumb& thumb, int defaultSide);

// Cache file of the given size class (0..3) holding the thumbs in order.
std::vector<uint8_t> cacheFile(uint32_t sizeClass, const std::vector<Thumb>& thumbs);

// Thumbs.db holding the JPEG thumbs (others are refused) and a Catalog.
std::vector<uint8_t> thumbsDb(const std::vector<Thumb>& thumbs);

// The name Windows XP gives the stream of thumbnail `index` (from 1).
std::u16string streamName(uint32_t index);

// The demo's set, in a fixed order.
struct ExampleFile {
  std::string name;
  uint32_t sizeClass = 0;  // cache files
  bool compound = false;
  bool database = true;  // false: a file that is no thumbnail database
  std::vector<Thumb> thumbs;
};
std::vector<ExampleFile> demoSet();

// Writes one example's bytes.
std::vector<uint8_t> bytesOf(const ExampleFile& file);

// `count` thumbnails of varied kinds and sizes, deterministic.
std::vector<Thumb> manyThumbs(uint32_t count, bool jpegOnly, int maxSide);

}  // namespace examples
