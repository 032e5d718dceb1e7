/*
 * Builds thumbnail databases in memory from generated pictures, so that a reader's output can be
 * compared with known pixels. makeThumb encodes one picture, thumbsDb and cacheFile pack a list of
 * them into one of two containers, and bytesOf chooses between these by an ExampleFile's flags.
 * expectedRgb works from the same Thumb to give the pixels to compare with. The lists come from
 * demoSet, which is fixed, or from manyThumbs, which draws them from a seeded sequence. Results
 * are returned as bytes, and storing them is left to the caller.
 */
#include "examplefiles.h"

#include <stdexcept>

#include "cachewriter.h"
#include "cfbwriter.h"
#include "pictures.h"

namespace examples {
namespace {

// Appends the least significant byte first, so 96 becomes 60 00 00 00.
void putU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void putU16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// The cache's entry identifier: sixteen hexadecimal digits in UTF-16.
std::vector<uint8_t> identifierOf(uint32_t index) {
  static const char digits[] = "0123456789abcdef";
  std::vector<uint8_t> id;
  // The multiplier is odd, so different indexes give different 64-bit products and no two entries
  // of a file share an identifier. Index 0 gives "9e3779b97f4a7c15".
  const uint64_t hash = 0x9E3779B97F4A7C15ull * (index + 1);
  for (int i = 15; i >= 0; --i) putU16(id, static_cast<uint16_t>(digits[(hash >> (4 * i)) & 0xF]));
  return id;
}

// The Catalog: a 16-byte header (its size, version 7, count, thumbnail size)
// and one record per thumbnail with its index and a file name.
std::vector<uint8_t> catalogFor(size_t count) {
  std::vector<uint8_t> bytes;
  putU16(bytes, 16);
  putU16(bytes, 7);
  putU32(bytes, static_cast<uint32_t>(count));
  putU32(bytes, 96);
  putU32(bytes, 96);
  for (size_t i = 1; i <= count; ++i) {
    const std::u16string name = u"picture" + std::u16string(streamName(static_cast<uint32_t>(i))) + u".jpg";
    // Four 32-bit fields, the name with its terminator, and two closing zero bytes: "picture1.jpg"
    // has 12 units, so 16 + 26 + 2 = 44. This must match what is appended below.
    const uint32_t recordSize = 16 + static_cast<uint32_t>(name.size() + 1) * 2 + 2;
    putU32(bytes, recordSize);
    putU32(bytes, static_cast<uint32_t>(i));
    putU32(bytes, 0x5C1A2B3Cu);  // modification time, low and high words
    putU32(bytes, 0x01C7E2F0u);
    for (char16_t unit : name) putU16(bytes, static_cast<uint16_t>(unit));
    putU16(bytes, 0);
    putU16(bytes, 0);
  }
  return bytes;
}

std::vector<uint8_t> spreadGrey(const std::vector<uint8_t>& grey) {
  std::vector<uint8_t> rgb;
  rgb.reserve(grey.size() * 3);
  for (uint8_t v : grey) rgb.insert(rgb.end(), {v, v, v});
  return rgb;
}

}  // namespace

Thumb makeThumb(Payload payload, int width, int height, int channels) {
  Thumb thumb;
  thumb.payload = payload;
  thumb.width = width;
  thumb.height = height;
  thumb.channels = channels;
  switch (payload) {
    case Payload::png:
      thumb.bytes = pictures::makePng(width, height, channels);
      break;
    case Payload::jpeg:
      if (channels != 1 && channels != 3) throw std::invalid_argument("a JPEG is grey or RGB");
      thumb.bytes = pictures::makeJpeg(width, height, channels == 1);
      break;
    case Payload::bmp:
      if (channels != 3 && channels != 4) throw std::invalid_argument("a BMP example is RGB or RGBA");
      thumb.bytes = pictures::makeBmp(width, height, channels * 8);
      break;
    // The channel count passed in is overridden here, while width and height stay as given;
    // demoSet passes zeros for them.
    case Payload::unrecognised: {
      thumb.channels = 3;
      const std::string gif = "GIF89a";
      thumb.bytes.assign(gif.begin(), gif.end());
      for (int i = 0; i < 200; ++i) thumb.bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
      break;
    }
  }
  return thumb;
}

std::vector<uint8_t> expectedRgb(const Thumb& thumb, int defaultSide) {
  switch (thumb.payload) {
    // PNG and BMP are stored without loss, so the source pattern itself is the expectation.
    case Payload::png:
    case Payload::bmp: {
      std::vector<uint8_t> pixels = pictures::pattern(thumb.width, thumb.height, thumb.channels);
      return thumb.channels == 1 ? spreadGrey(pixels) : pixels;
    }
    // JPEG loses detail, so the expectation comes from decoding the stored bytes with the
    // reference decoder rather than from the pattern. If that decoder fails, the result is empty.
    case Payload::jpeg: {
      const auto raster = pictures::decodeJpegReference(thumb.bytes.data(), thumb.bytes.size(), thumb.channels == 1);
      if (!raster) return {};
      return raster->channels == 1 ? spreadGrey(raster->pixels) : raster->pixels;
    }
    case Payload::unrecognised:
      break;
  }
  return std::vector<uint8_t>(static_cast<size_t>(defaultSide) * defaultSide * 3, 0xFF);
}

std::vector<uint8_t> cacheFile(uint32_t sizeClass, const std::vector<Thumb>& thumbs) {
  cachewriter::File file;
  file.sizeClass = sizeClass;
  for (size_t i = 0; i < thumbs.size(); ++i) {
    cachewriter::Entry entry;
    // Derived from the position and not from the picture, so equal pictures still get separate
    // entries.
    entry.identifier = identifierOf(static_cast<uint32_t>(i));
    entry.payload = thumbs[i].bytes;
    file.entries.push_back(std::move(entry));
  }
  return cachewriter::write(file);
}

std::u16string streamName(uint32_t index) {
  const std::string digits = std::to_string(index);
  // Index 12 gives "21" and 10 gives "01"; the digits are ASCII, so widening each char is enough.
  return std::u16string(digits.rbegin(), digits.rend());
}

std::vector<uint8_t> thumbsDb(const std::vector<Thumb>& thumbs) {
  std::vector<cfbwriter::Element> elements;
  for (size_t i = 0; i < thumbs.size(); ++i) {
    if (thumbs[i].payload != Payload::jpeg) throw std::invalid_argument("a Thumbs.db holds JPEG thumbnails");
    // Numbering starts at 1, as in catalogFor, so stream names and Catalog records refer to the
    // same thumbnails.
    const auto index = static_cast<uint32_t>(i + 1);
    elements.push_back(cfbwriter::stream(streamName(index), cfbwriter::thumbnailStream(index, thumbs[i].bytes)));
  }
  elements.push_back(cfbwriter::stream(u"Catalog", catalogFor(thumbs.size())));
  return cfbwriter::write(elements);
}

// Each initializer follows the field order of ExampleFile: name, size class, compound, database,
// thumbs.
std::vector<ExampleFile> demoSet() {
  std::vector<ExampleFile> set;
  set.push_back(
      {"thumbcache_96.db",
       1,
       false,
       true,
       {makeThumb(Payload::png, 96, 64, 3), makeThumb(Payload::jpeg, 96, 72, 3), makeThumb(Payload::bmp, 64, 96, 3),
        makeThumb(Payload::png, 80, 80, 4), makeThumb(Payload::jpeg, 48, 96, 1)}});
  set.push_back({"thumbcache_256.db",
                 2,
                 false,
                 true,
                 {makeThumb(Payload::jpeg, 256, 192, 3), makeThumb(Payload::unrecognised, 0, 0, 3),
                  makeThumb(Payload::bmp, 200, 150, 4), makeThumb(Payload::png, 160, 256, 1)}});
  // Every entry has to be a JPEG, or thumbsDb throws when bytesOf builds the file.
  set.push_back({"Thumbs.db",
                 0,
                 true,
                 true,
                 {makeThumb(Payload::jpeg, 96, 72, 3), makeThumb(Payload::jpeg, 96, 64, 3),
                  makeThumb(Payload::jpeg, 72, 96, 3), makeThumb(Payload::jpeg, 96, 96, 1),
                  makeThumb(Payload::jpeg, 96, 54, 3), makeThumb(Payload::jpeg, 64, 96, 3)}});
  set.push_back({"notes.txt", 0, false, false, {}});
  return set;
}

std::vector<uint8_t> bytesOf(const ExampleFile& file) {
  // Tested first, so the compound flag, size class and thumbs of a file that is no database have
  // no effect.
  if (!file.database) {
    const std::string text = "Shopping list: bread, milk, a thumbnail database that is not this one.\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  return file.compound ? thumbsDb(file.thumbs) : cacheFile(file.sizeClass, file.thumbs);
}

std::vector<Thumb> manyThumbs(uint32_t count, bool jpegOnly, int maxSide) {
  // A fixed linear congruential sequence keeps every run's files identical.
  uint32_t state = 0x2545F491u;
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a sequence repeat after short periods, so they are dropped before the
    // remainder is taken. `bound` must not be zero.
    return (state >> 8) % bound;
  };
  // Sides run from a third of maxSide, but no less than 8, up to maxSide: 96 gives 32 to 96.
  // Callers must pass at least 8, which leaves 8 as the only side.
  const int minSide = maxSide / 3 > 8 ? maxSide / 3 : 8;
  std::vector<Thumb> thumbs;
  thumbs.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int width = minSide + static_cast<int>(next(static_cast<uint32_t>(maxSide - minSide + 1)));
    const int height = minSide + static_cast<int>(next(static_cast<uint32_t>(maxSide - minSide + 1)));
    // Each draw advances the shared state, so adding, removing or reordering draws changes every
    // later thumbnail. With jpegOnly this draw is skipped, and the two modes part after the first
    // thumbnail's size. A larger count only extends the list that a smaller one gives.
    const uint32_t kind = jpegOnly ? 0 : next(3);
    if (kind == 0) {
      // About one JPEG in eight is grey, and below about one PNG in four has alpha.
      thumbs.push_back(makeThumb(Payload::jpeg, width, height, next(8) == 0 ? 1 : 3));
    } else if (kind == 1) {
      thumbs.push_back(makeThumb(Payload::png, width, height, next(4) == 0 ? 4 : 3));
    } else {
      thumbs.push_back(makeThumb(Payload::bmp, width, height, 3));
    }
  }
  return thumbs;
}

}  // namespace examples
