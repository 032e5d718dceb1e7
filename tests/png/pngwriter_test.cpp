// The PNG writer of this build (libdeflate with tdb's filters on Linux, the
// platform's encoder on Windows) on the table of pngcases.h: every file has
// the chunks both builds write and decodes, with decoders that are not the
// writer's library (libspng and a libdeflate-inflate reader on Linux,
// stb_image on Windows), to exactly the pixels given; every filter, both
// ways of filtering, a picture too large for one piece, the failures a
// caller must be told about, and the same bytes from any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "pictures.h"
#include "pngcases.h"
#include "pngfilter.h"
#include "pngformat.h"
#include "pngwriter.h"

#if defined(_WIN32)
#include "pngwic.h"
#else
#include "pngdeflate.h"
#include "pngreference.h"
#endif

namespace pngtest {
// Cases by name in gtest's messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace pngtest

namespace {

namespace fs = std::filesystem;
using pngtest::Case;

struct DecodedBy {
  const char* decoder;
  std::optional<pictures::Raster> raster;
};

// Every decoder this build tests with, each giving RGB or RGBA rows.
std::vector<DecodedBy> decodeAll(const std::vector<uint8_t>& png) {
  std::vector<DecodedBy> all;
#if defined(_WIN32)
  all.push_back({"stb_image", pictures::decodePngToRgb(png)});
#else
  all.push_back({"libspng", pictures::decodePngToRgb(png)});
  std::optional<pictures::Raster> reference;
  if (const auto decoded = pngtest::referenceDecode(png)) {
    reference = pictures::Raster{static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                                 decoded->channels == 4 ? 4 : 3, pngtest::asDecoded(decoded->pixels, decoded->channels)};
  }
  all.push_back({"libdeflate and the format's unfiltering", std::move(reference)});
#endif
  return all;
}

// The file is what both builds write, and every decoder gives `pixels` back.
void expectPicture(const std::vector<uint8_t>& png, const Case& c, const std::vector<uint8_t>& pixels,
                   const std::string& what) {
  const pngtest::Chunks chunks = pngtest::chunksOf(png);
  ASSERT_TRUE(chunks.valid) << what;
  EXPECT_TRUE(pngtest::chunksInOrder(chunks, c.dotsPerInch > 0)) << what;
  EXPECT_EQ(chunks.width, static_cast<uint32_t>(c.width)) << what;
  EXPECT_EQ(chunks.height, static_cast<uint32_t>(c.height)) << what;
  EXPECT_EQ(chunks.bitDepth, 8) << what;
  EXPECT_EQ(chunks.colourType, c.channels == 1 ? 0 : c.channels == 3 ? 2 : 6) << what;
  EXPECT_EQ(chunks.interlace, 0) << what;
  if (c.dotsPerInch > 0) {
    const auto perMetre = static_cast<uint32_t>(std::lround(c.dotsPerInch / 0.0254));
    EXPECT_EQ(chunks.xPerMetre, perMetre) << what;
    EXPECT_EQ(chunks.yPerMetre, perMetre) << what;
    EXPECT_EQ(chunks.unit, 1) << what;
  }
  const std::vector<uint8_t> expected = pngtest::asDecoded(pixels, c.channels);
  for (const DecodedBy& d : decodeAll(png)) {
    ASSERT_TRUE(d.raster.has_value()) << what << ": " << d.decoder << " cannot decode it";
    EXPECT_EQ(d.raster->width, c.width) << what << " by " << d.decoder;
    EXPECT_EQ(d.raster->height, c.height) << what << " by " << d.decoder;
    EXPECT_EQ(d.raster->channels, c.channels == 4 ? 4 : 3) << what << " by " << d.decoder;
    EXPECT_TRUE(d.raster->pixels == expected) << what << ": other pixels from " << d.decoder;
  }
}

std::vector<uint8_t> encoded(const tdb::ImageView& image, int32_t level) {
  std::vector<uint8_t> png;
  std::string error;
  EXPECT_TRUE(tdb::encodePng(image, level, png, error)) << error;
  return png;
}

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// ---- Every case at every level ---------------------------------------------

class EveryCase : public testing::TestWithParam<Case> {};

TEST_P(EveryCase, DecodesToThePixelsGivenAtEveryLevel) {
  const Case& c = GetParam();
  const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
  for (int32_t level : pngtest::levelsFor(c)) {
    expectPicture(encoded(pngtest::viewOf(c, pixels), level), c, pixels, "level " + std::to_string(level));
  }
}

INSTANTIATE_TEST_SUITE_P(PngWriter, EveryCase, testing::ValuesIn(pngtest::cases()), caseName);

// ---- Every filter ------------------------------------------------------------

constexpr tdb::png::Filter allFilters[] = {tdb::png::Filter::none,    tdb::png::Filter::sub,
                                           tdb::png::Filter::up,      tdb::png::Filter::average,
                                           tdb::png::Filter::paeth,   tdb::png::Filter::adaptive};

// The build's encoder asked for one filter on every row.
std::vector<uint8_t> withFilter(const tdb::ImageView& image, tdb::png::Filter filter, std::string& error) {
  std::vector<uint8_t> png;
  const tdb::PngSink append = [&png](const uint8_t* data, size_t size) {
    png.insert(png.end(), data, data + size);
    return true;
  };
#if defined(_WIN32)
  if (!tdb::png::wicPng(image, filter, append, error)) png.clear();
#else
  if (!tdb::png::deflatePng(image, 1, filter, append, error)) png.clear();
#endif
  return png;
}

class EveryFilter : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override { tdb::png::useVectorUnit(true); }
};

// Each filter alone, with the vector unit and without: the same file both
// ways (the two are one filter written twice), and the pixels back.
TEST_P(EveryFilter, DecodesToThePixelsGivenBothWays) {
  const Case& c = GetParam();
  const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
  for (tdb::png::Filter filter : allFilters) {
    const std::string what = tdb::png::filterName(filter);
    std::string error;
    tdb::png::useVectorUnit(true);
    const std::vector<uint8_t> vector = withFilter(pngtest::viewOf(c, pixels), filter, error);
    ASSERT_FALSE(vector.empty()) << what << ": " << error;
    tdb::png::useVectorUnit(false);
    const std::vector<uint8_t> bytewise = withFilter(pngtest::viewOf(c, pixels), filter, error);
    EXPECT_TRUE(vector == bytewise) << what << ": the vector unit filters otherwise";
    expectPicture(vector, c, pixels, what);
  }
}

// The level sweep covers the largest pictures.
std::vector<Case> smallCases() {
  std::vector<Case> small;
  for (const Case& c : pngtest::cases()) {
    if (!pngtest::isLarge(c)) small.push_back(c);
  }
  return small;
}

INSTANTIATE_TEST_SUITE_P(PngWriter, EveryFilter, testing::ValuesIn(smallCases()), caseName);

#if !defined(_WIN32)
// The filters' bytes themselves on rows of every length up to three 16-byte
// blocks and more, random content, both ways: a block boundary or the first
// pixel handled wrongly shows as a byte that differs.
TEST(PngFilters, VectorAndBytewiseAgreeOnEveryRowLength) {
  std::mt19937 random(20240611);  // fixed, so that a failure repeats
  for (size_t bpp : {1u, 3u, 4u}) {
    for (size_t rowBytes = bpp; rowBytes <= 70 * bpp; rowBytes += bpp) {
      std::vector<uint8_t> up(rowBytes), row(rowBytes);
      for (uint8_t& b : up) b = static_cast<uint8_t>(random());
      for (uint8_t& b : row) b = static_cast<uint8_t>(random());
      for (tdb::png::Filter filter : allFilters) {
        for (const uint8_t* previous : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(up.data())}) {
          std::vector<uint8_t> vector(rowBytes + 1), bytewise(rowBytes + 1);
          tdb::png::useVectorUnit(true);
          tdb::png::filterRow(filter, row.data(), previous, rowBytes, bpp, vector.data());
          tdb::png::useVectorUnit(false);
          tdb::png::filterRow(filter, row.data(), previous, rowBytes, bpp, bytewise.data());
          EXPECT_EQ(vector, bytewise) << tdb::png::filterName(filter) << ", " << rowBytes << " bytes of " << bpp
                                      << (previous ? "" : ", first row");
        }
      }
    }
  }
  tdb::png::useVectorUnit(true);
}
#endif

// ---- A picture too large for one piece ---------------------------------------

// 8192 x 2049 RGBA is more filtered bytes than the Linux writer compresses in
// one piece, so it is streamed row by row there; its rows repeat a small
// picture, so the test holds no copy of its own.
TEST(PngWriterLarge, WritesAPictureTooLargeForOnePiece) {
  const Case tile{"tile", 8192, 7, 4, pngtest::Content::noise, 96};
  const std::vector<uint8_t> pixels = pngtest::pixelsOf(tile);
  const size_t rowBytes = 8192 * 4;
  Case whole = tile;
  whole.height = 2049;
#if !defined(_WIN32)
  ASSERT_GT((rowBytes + 1) * static_cast<size_t>(whole.height), tdb::png::maxWholeBufferBytes);
#endif
  tdb::ImageView image = pngtest::viewOf(whole, pixels);
  image.row = [&pixels, rowBytes](int32_t r) { return pixels.data() + static_cast<size_t>(r % 7) * rowBytes; };
  const std::vector<uint8_t> png = encoded(image, tdb::defaultPngLevel);
  const pngtest::Chunks chunks = pngtest::chunksOf(png);
  ASSERT_TRUE(chunks.valid);
  EXPECT_TRUE(pngtest::chunksInOrder(chunks, true));
  for (const DecodedBy& d : decodeAll(png)) {
    ASSERT_TRUE(d.raster.has_value()) << d.decoder;
    ASSERT_EQ(d.raster->pixels.size(), rowBytes * whole.height) << d.decoder;
    for (int32_t r = 0; r < whole.height; ++r) {
      ASSERT_EQ(0, std::memcmp(d.raster->pixels.data() + r * rowBytes, image.row(r), rowBytes))
          << "row " << r << " by " << d.decoder;
    }
  }
}

// ---- What a caller is told -----------------------------------------------------

struct ShapeCase {
  const char* label;
  int32_t width;
  int32_t height;
  int32_t channels;
  const char* message;
};

class Shapes : public testing::TestWithParam<ShapeCase> {};

// Refused before any memory is taken or any byte reaches the sink.
TEST_P(Shapes, AreRefusedWithTheReason) {
  const ShapeCase& s = GetParam();
  const std::vector<uint8_t> row(64, 0);
  tdb::ImageView image;
  image.width = s.width;
  image.height = s.height;
  image.channels = s.channels;
  image.row = [&row](int32_t) { return row.data(); };
  size_t sunk = 0;
  const tdb::PngSink sink = [&sunk](const uint8_t*, size_t size) {
    sunk += size;
    return true;
  };
  std::string error;
  EXPECT_FALSE(tdb::encodePng(image, tdb::defaultPngLevel, sink, error));
  EXPECT_NE(error.find(s.message), std::string::npos) << error;
  EXPECT_EQ(sunk, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    PngWriter, Shapes,
    testing::Values(ShapeCase{"two_channels", 4, 4, 2, "cannot write a picture of 4 x 4 with 2 channels"},
                    ShapeCase{"no_channels", 4, 4, 0, "with 0 channels"},
                    ShapeCase{"five_channels", 4, 4, 5, "with 5 channels"},
                    ShapeCase{"no_width", 0, 4, 3, "cannot write a picture of 0 x 4"},
                    ShapeCase{"negative_height", 4, -1, 3, "cannot write a picture of 4 x -1"},
                    // A row's bytes overflow 32 bits; the rows' total does.
                    ShapeCase{"row_overflows", INT32_MAX, 1, 4, "is too large to write"},
                    ShapeCase{"rows_overflow", 1 << 20, 1 << 13, 4, "is too large to write"}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.label); });

TEST(PngWriterFailures, AMissingRowIsSaidAsSuch) {
  const Case c{"rows", 9, 5, 3, pngtest::Content::noise, 96};
  const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
  for (int32_t missing : {0, 2, 4}) {
    tdb::ImageView image = pngtest::viewOf(c, pixels);
    const auto whole = image.row;
    image.row = [whole, missing](int32_t r) { return r == missing ? nullptr : whole(r); };
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_FALSE(tdb::encodePng(image, tdb::defaultPngLevel, png, error));
    EXPECT_EQ(error, "row " + std::to_string(missing) + " of the picture is missing");
  }
}

TEST(PngWriterFailures, ASinkThatFailsStopsTheWriterWithoutAReason) {
  const Case c = pngtest::cases()[3];
  const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
  const tdb::PngSink refuse = [](const uint8_t*, size_t) { return false; };
  std::string error = "untouched";
  EXPECT_FALSE(tdb::encodePng(pngtest::viewOf(c, pixels), tdb::defaultPngLevel, refuse, error));
  EXPECT_EQ(error, "");
}

class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("tdb-png-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(PngWriterFiles, WritesTheBytesItEncodesAndSaysWhatFailed) {
  TempFolder folder;
  const Case c = pngtest::cases()[6];
  const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
  const tdb::ImageView image = pngtest::viewOf(c, pixels);

  // The picture goes into a file the output folder created, as tdb's
  // commands create theirs.
  tdb::OutputFolder output;
  ASSERT_TRUE(output.open(folder.path()));
  std::string error;
  {
    tdb::OutputFile file;
    ASSERT_TRUE(output.create("picture.png", false, file, error)) << error;
    ASSERT_TRUE(tdb::writePng(file, image, error)) << error;
    EXPECT_EQ(file.stream(), nullptr);  // closed
  }
  std::ifstream in(folder.path() / "picture.png", std::ios::binary);
  const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, encoded(image, tdb::defaultPngLevel));

  // A file that is not open takes no bytes, and the writer says so.
  tdb::OutputFile notOpen;
  error.clear();
  EXPECT_FALSE(tdb::writePng(notOpen, image, error));
  EXPECT_EQ(error.rfind("cannot write ", 0), 0u) << error;

  // A picture the encoder refuses is named by the file's shown path.
  tdb::OutputFile refused;
  ASSERT_TRUE(output.create("refused.png", false, refused, error)) << error;
  tdb::ImageView empty = image;
  empty.width = 0;
  error.clear();
  EXPECT_FALSE(tdb::writePng(refused, empty, error));
  EXPECT_EQ(error.rfind("cannot encode " + output.shownPathOf("refused.png") + ": ", 0), 0u) << error;
}

struct ResolutionCase {
  int32_t x;
  int32_t y;
  bool written;
  uint32_t xPerMetre;
  uint32_t yPerMetre;
};

// pHYs in pixels per metre, only when both resolutions are known.
TEST(PngWriterFiles, ResolutionIsWrittenOnlyWhenBothAreKnown) {
  const Case c{"resolution", 3, 2, 3, pngtest::Content::noise, 0};
  const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
  const ResolutionCase table[] = {
      {96, 96, true, 3780, 3780}, {72, 300, true, 2835, 11811}, {1, 1, true, 39, 39},
      {0, 96, false, 0, 0},       {96, -1, false, 0, 0},        {0, 0, false, 0, 0},
  };
  for (const ResolutionCase& r : table) {
    tdb::ImageView image = pngtest::viewOf(c, pixels);
    image.xResolution = r.x;
    image.yResolution = r.y;
    const pngtest::Chunks chunks = pngtest::chunksOf(encoded(image, tdb::defaultPngLevel));
    EXPECT_TRUE(pngtest::chunksInOrder(chunks, r.written)) << r.x << " x " << r.y;
    EXPECT_EQ(chunks.xPerMetre, r.xPerMetre) << r.x << " x " << r.y;
    EXPECT_EQ(chunks.yPerMetre, r.yPerMetre) << r.x << " x " << r.y;
  }
}

// ---- The same bytes whatever the threads ---------------------------------------

// Workers keep compressors and buffers of their own from picture to
// picture; a file must not depend on which worker wrote it or what it wrote
// before.
TEST(PngWriterThreads, EveryThreadWritesTheSameBytes) {
  std::vector<std::pair<Case, std::vector<uint8_t>>> work;
  for (const Case& c : smallCases()) work.emplace_back(c, pngtest::pixelsOf(c));
  const int32_t levels[] = {1, tdb::defaultPngLevel, 6};
  std::vector<std::vector<uint8_t>> alone;
  for (const auto& [c, pixels] : work) {
    for (int32_t level : levels) alone.push_back(encoded(pngtest::viewOf(c, pixels), level));
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<std::vector<uint8_t>>> byThread(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread its own order, so that their buffers hold other
      // pictures before each one.
      std::vector<std::vector<uint8_t>> out(alone.size());
      for (size_t k = 0; k < alone.size(); ++k) {
        const size_t turned = (k + 5 * static_cast<size_t>(t)) % alone.size();
        const size_t i = t % 2 == 0 ? turned : alone.size() - 1 - turned;
        const auto& [c, pixels] = work[i / std::size(levels)];
        std::string error;
        (void)tdb::encodePng(pngtest::viewOf(c, pixels), levels[i % std::size(levels)], out[i], error);
      }
      byThread[static_cast<size_t>(t)] = std::move(out);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < alone.size(); ++i) {
      EXPECT_TRUE(byThread[static_cast<size_t>(t)][i] == alone[i])
          << work[i / std::size(levels)].first.name << " at level " << levels[i % std::size(levels)] << ", thread "
          << t;
    }
  }
}

}  // namespace
