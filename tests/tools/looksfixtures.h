// Databases whose pictures are solid, distinctive colours, so that a test
// can find each page in a rendered picture (a sheet, a browser's screenshot)
// by its colour alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pictures.h"
#include "toolrunner.h"

namespace tooltest {

struct Colour {
  uint8_t r, g, b;
};

inline constexpr int kSolidSide = 64;
inline constexpr Colour kRed{220, 30, 40};
inline constexpr Colour kGreen{30, 180, 70};
inline constexpr Colour kBlue{40, 70, 210};
inline constexpr Colour kOrange{250, 150, 20};
inline constexpr Colour kMagenta{200, 40, 200};  // on no page: the control

// A PNG of `width` x `height` pixels of one colour.
std::vector<uint8_t> solidPng(int width, int height, Colour colour);

// A Windows 10 thumbnail cache of the given PNG pages.
std::vector<uint8_t> cacheFileOf(const std::vector<std::vector<uint8_t>>& pngs);

// An entry name that would run script if it reached the page unescaped.
inline const std::u16string kHostileName = u"<img src=x onerror=alert(1)>&\"'.png";

// A Windows 10 thumbnail cache (layout 32) of three PNG pages, red, green and
// blue, kSolidSide pixels square: "red.png", kHostileName, and an entry named
// by its hash, 0xb10e5b10e5b10e5b, whose data checksum is wrong.
std::vector<uint8_t> solidCacheFile();

// A Windows XP Thumbs.db with one orange JPEG page; the Catalog names it
// "picture1.jpg".
std::vector<uint8_t> solidThumbsDb();

// Both databases, written into a folder of the test's own, and a folder for
// what the command writes.
class SolidDatabases : public testing::Test {
 protected:
  void SetUp() override;
  TempFolder inputs;
  TempFolder out;
  std::filesystem::path cache;   // solidCacheFile()
  std::filesystem::path thumbs;  // solidThumbsDb()
};

// Pixels of `picture` within `tolerance` of `colour` in every channel.
size_t pixelsNear(const pictures::Raster& picture, Colour colour, int tolerance = 10);

}  // namespace tooltest
