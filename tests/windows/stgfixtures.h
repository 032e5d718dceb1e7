// The compound files that the platform's own storage writes (StgCreateDocfile,
// StgCreateStorageEx under wine) and both builds then read: what each file
// holds, in the order the writer creates its elements. The writer and the
// readers share this table, so an expectation cannot drift from the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stgfixtures {

enum class Kind {
  thumbnail,   // 12-byte header then a JFIF picture: "JFIF" at bytes 18..21
  catalog,     // 0x10 at byte 0 and 0x07 at byte 2: passes the census gate uncounted
  gateByte2,   // only 0x07 at byte 2
  almostJfif,  // "J" at byte 18 and nothing else of "JFIF"
  plain,       // text without any of the gate's values
  empty,       // zero bytes
  storage,     // a sub-storage holding one thumbnail of its own
};

struct Element {
  std::u16string name;
  Kind kind;
  int32_t width = 0;   // thumbnails: picture size
  int32_t height = 0;
  uint32_t size = 0;   // other streams: byte count (0 for the defaults)
};

struct Fixture {
  const char* file;
  uint32_t sectorSize;  // 512: version 3 (StgCreateDocfile); 4096: version 4
  std::vector<Element> elements;
  // What the thumbnail census makes of the file: its status and count.
  int32_t censusStatus;
  uint32_t thumbnails;
};

// Thumbnail of `width` x `height` as a thumbnail stream: the 12-byte header
// (header size, index, picture size) followed by the JPEG.
std::vector<uint8_t> thumbnailStream(int32_t width, int32_t height, uint32_t seed);
// The bytes of a non-thumbnail stream of the given kind.
std::vector<uint8_t> otherStream(Kind kind, uint32_t size);

inline const std::vector<Fixture>& fixtures() {
  using K = Kind;
  static const std::vector<Fixture> all = {
      {"basic.db", 512,
       {{u"Catalog", K::catalog, 0, 0, 0},
        {u"1", K::thumbnail, 32, 24},
        {u"2", K::thumbnail, 48, 32},
        {u"3", K::thumbnail, 16, 16}}, 1, 3},
      // A storage that sorts ahead of every stream, and one behind them.
      {"substorage.db", 512,
       {{u"3", K::thumbnail, 40, 30},
        {u"0", K::storage},
        {u"1", K::thumbnail, 24, 40},
        {u"2", K::thumbnail, 64, 48},
        {u"Zz", K::storage}}, 1, 3},
      {"empty-streams.db", 512,
       {{u"1", K::thumbnail, 20, 20},
        {u"2", K::empty},
        {u"3", K::thumbnail, 30, 20},
        {u"Catalog", K::empty}}, 1, 2},
      // The first stream in enumeration order shows no gate value at all.
      {"empty-first.db", 512,
       {{u"0", K::empty},
        {u"1", K::thumbnail, 20, 20}}, -7, 0},
      // Streams the census passes over: they let the gate pass, or follow a
      // counted thumbnail, but hold no "JFIF".
      {"passover.db", 512,
       {{u"0", K::catalog, 0, 0, 40},
        {u"1", K::gateByte2, 0, 0, 30},
        {u"2", K::thumbnail, 36, 28},
        {u"3", K::almostJfif, 0, 0, 25},
        {u"4", K::plain, 0, 0, 10},
        {u"5", K::thumbnail, 28, 36},
        {u"6", K::plain, 0, 0, 5000}}, 1, 2},
      // Pictures above the 4096-byte mini-stream cutoff live in ordinary
      // sectors, the others in the mini stream.
      {"large.db", 512,
       {{u"Catalog", K::catalog, 0, 0, 0},
        {u"1", K::thumbnail, 256, 192},
        {u"2", K::thumbnail, 8, 8},
        {u"3", K::thumbnail, 200, 150}}, 1, 3},
      {"version4.db", 4096,
       {{u"Catalog", K::catalog, 0, 0, 0},
        {u"1", K::thumbnail, 96, 64},
        {u"2", K::thumbnail, 12, 20},
        {u"3", K::thumbnail, 160, 120},
        {u"Box", K::storage},
        {u"4", K::plain, 0, 0, 9000}}, 1, 3},
      // Enough elements for a directory tree several levels deep; names of
      // one and two digits sort by length first.
      {"many.db", 512, {}, 1, 40},
      // Names whose order differs between code-unit order of the upper-cased
      // names and a linguistic, case-insensitive comparison.
      {"names.db", 512,
       {{u"_a", K::thumbnail, 10, 10},
        {u"Ab", K::thumbnail, 11, 10},
        {u"a-", K::thumbnail, 12, 10},
        {u"\u00e9t", K::thumbnail, 13, 10},
        {u"Zz", K::thumbnail, 14, 10},
        {u"b", K::thumbnail, 15, 10},
        {u"1c", K::thumbnail, 16, 10}}, 1, 7},
      {"version4-empty.db", 4096, {{u"Catalog", K::empty}}, -7, 0},
  };
  return all;
}

// many.db: 40 thumbnails named "1".."40" created in descending order, each a
// different width so that page order shows in the descriptions.
inline std::vector<Element> manyElements() {
  std::vector<Element> out;
  for (int i = 40; i >= 1; --i) {
    std::u16string name;
    for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
    out.push_back({name, Kind::thumbnail, 8 + i, 8});
  }
  return out;
}

inline std::vector<Element> elementsOf(const Fixture& fixture) {
  return std::string(fixture.file) == "many.db" ? manyElements() : fixture.elements;
}

}  // namespace stgfixtures
