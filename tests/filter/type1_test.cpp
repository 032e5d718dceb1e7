// Type-1 streams (the Thumbs.db of the Windows before XP): counted by the
// census beside XP and Vista/7 streams, described from their second header
// and frame, decoded from their JPEG with its tables put back, and delivered
// with their components mapped and their rows turned top-down. On both
// builds, and on the real files of the type-1 corpus where it is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "thumbsstreams.h"
#include "filterfixture.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/streamrecord.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "filters/tdb/common/tdb/type1tables.h"
#include "hostdrive.h"
#include "pictures.h"
#include "type1stream.h"

namespace {

using filtertest::TempFile;

class Type1 : public tdbtest::KernelTest {};

// The largest difference of any channel between two rasters of one size.
int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// A quality-75 JPEG of the test pattern's gradients and 4-pixel checks stays
// within this many levels in every channel; a wrong channel, inversion or
// row order is off by far more.
constexpr int kEncodingTolerance = 40;

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> type1(int width = 21, int height = 20) { return pictures::makeType1Stream(width, height); }
std::vector<uint8_t> xpJfif() { return cfbwriter::thumbnailStream(1, pictures::makeJpeg(9, 7, false)); }
std::vector<uint8_t> catalogOfVersion(uint8_t version) {
  std::vector<uint8_t> catalog = cfbwriter::catalogStream({{1, u"one.bmp"}});
  catalog[2] = version;
  return catalog;
}

// One field of a type-1 stream changed.
std::vector<uint8_t> type1With(size_t at, uint32_t value) {
  std::vector<uint8_t> stream = type1();
  putU32(stream, at, value);
  return stream;
}

struct CensusCase {
  const char* name;
  std::vector<std::vector<uint8_t>> streams;  // named "1", "2", … in this order
  int32_t status;
  uint32_t count;
};

class Type1Census : public Type1, public ::testing::WithParamInterface<CensusCase> {};

TEST_P(Type1Census, CountsStreamsWhoseHeadersAndFrameAgree) {
  TempFile file(cfbwriter::write(filtertest::numberedStreams(GetParam().streams)));
  uint32_t count = 777;
  EXPECT_EQ(runCensus(file.name(), &count, nullptr), GetParam().status);
  if (GetParam().status == STATUS_OK) {
    EXPECT_EQ(count, GetParam().count);
  }
}

std::vector<uint8_t> truncatedInsideTheFrame() {
  std::vector<uint8_t> stream = type1();
  stream.resize(40);
  putU32(stream, 8, 40 - 12);
  putU32(stream, 16, 40 - 28);
  return stream;
}

// A stream whose headers and frame agree on the size (width, height) given.
std::vector<uint8_t> type1OfClaimedSize(uint32_t width, uint32_t height) {
  std::vector<uint8_t> stream = type1();
  putU32(stream, pictures::kType1WidthField, width);
  putU32(stream, pictures::kType1HeightField, height);
  stream[pictures::kType1FrameHeight] = static_cast<uint8_t>(height >> 8);
  stream[pictures::kType1FrameHeight + 1] = static_cast<uint8_t>(height);
  stream[pictures::kType1FrameHeight + 2] = static_cast<uint8_t>(width >> 8);
  stream[pictures::kType1FrameHeight + 3] = static_cast<uint8_t>(width);
  return stream;
}

std::vector<uint8_t> frameOfAnotherHeight() {
  std::vector<uint8_t> stream = type1();
  stream[pictures::kType1FrameHeight + 1] ^= 1;
  return stream;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Type1Census,
    ::testing::Values(
        CensusCase{"Type1StreamsCount", {type1(), type1(8, 8), type1(1, 1)}, STATUS_OK, 3},
        CensusCase{"BesideXpStreams", {xpJfif(), type1(), xpJfif()}, STATUS_OK, 3},
        CensusCase{"AType1StreamPassesTheGate", {type1(), filtertest::streamBytes(filtertest::Prefix::Nothing)},
                   STATUS_OK, 1},
        // After a counted stream, each lie leaves its stream uncounted.
        CensusCase{"XpHeaderSizeLies", {xpJfif(), type1With(8, 5)}, STATUS_OK, 1},
        CensusCase{"XpHeaderSecondWordIsNot1", {xpJfif(), type1With(4, 2)}, STATUS_OK, 1},
        CensusCase{"SecondHeaderKindIsNot1", {xpJfif(), type1With(12, 2)}, STATUS_OK, 1},
        CensusCase{"SecondHeaderSizeLies", {xpJfif(), type1With(16, 7)}, STATUS_OK, 1},
        CensusCase{"SecondHeaderWidthLies", {xpJfif(), type1With(pictures::kType1WidthField, 22)}, STATUS_OK, 1},
        CensusCase{"SecondHeaderHeightLies", {xpJfif(), type1With(pictures::kType1HeightField, 19)}, STATUS_OK, 1},
        CensusCase{"FrameOfAnotherHeight", {xpJfif(), frameOfAnotherHeight()}, STATUS_OK, 1},
        CensusCase{"JpegWithItsOwnTables", {xpJfif(), pictures::makeType1Stream(21, 20, true)}, STATUS_OK, 1},
        CensusCase{"StreamEndingInsideTheFrame", {xpJfif(), truncatedInsideTheFrame()}, STATUS_OK, 1},
        CensusCase{"NoWidth", {xpJfif(), type1OfClaimedSize(0, 20)}, STATUS_OK, 1},
        // Alone, an uncounted type-1 stream has no mark of a thumbnail database.
        CensusCase{"LyingStreamFirstFailsTheGate", {type1With(16, 7), type1()}, STATUS_READ_FAILED, 0},
        // Catalogs of the Windows before XP (versions 5 and 6) open with the
        // same header length as XP's, which is a mark of the gate's.
        CensusCase{"Version5CatalogFirstPassesTheGate", {catalogOfVersion(5), type1()}, STATUS_OK, 1},
        CensusCase{"Version6CatalogFirstPassesTheGate", {catalogOfVersion(6), type1()}, STATUS_OK, 1},
        CensusCase{"Version7CatalogFirstPassesTheGate", {catalogOfVersion(7), type1()}, STATUS_OK, 1}),
    [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// The tables the filter puts back are libjpeg's: libjpeg-turbo at quality 75
// without optimised coding writes the same luminance quantisation table and
// the same Annex K Huffman tables as table 0. (Its TurboJPEG API writes CMYK
// pixels only as YCCK, whose middle components take table 1, so it cannot
// write a type-1 stream's JPEG itself.)
TEST_F(Type1, TablesAreLibjpegsLuminanceTablesAtQuality75) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(16, 16, false, std::nullopt, 75);
  std::vector<uint8_t> quant, dc, ac;
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    ASSERT_LE(at + 2 + length, jpeg.size());
    for (size_t body = at + 4; body < at + 2 + length;) {
      if (jpeg[at + 1] == 0xDB) {
        if (jpeg[body] == 0x00) quant.assign(jpeg.begin() + body + 1, jpeg.begin() + body + 65);
        body += 1 + ((jpeg[body] >> 4) != 0 ? 128 : 64);
      } else if (jpeg[at + 1] == 0xC4) {
        size_t symbols = 0;
        for (size_t i = 0; i < 16; ++i) symbols += jpeg[body + 1 + i];
        const std::vector<uint8_t> table(jpeg.begin() + body + 1, jpeg.begin() + body + 17 + symbols);
        if (jpeg[body] == 0x00) dc = table;
        if (jpeg[body] == 0x10) ac = table;
        body += 17 + symbols;
      } else {
        break;
      }
    }
    at += 2 + length;
  }
  EXPECT_EQ(quant, std::vector<uint8_t>(std::begin(type1::kQuantTable), std::end(type1::kQuantTable)));
  std::vector<uint8_t> ourDc(std::begin(type1::kDcCodeCounts), std::end(type1::kDcCodeCounts));
  ourDc.insert(ourDc.end(), std::begin(type1::kDcSymbols), std::end(type1::kDcSymbols));
  std::vector<uint8_t> ourAc(std::begin(type1::kAcCodeCounts), std::end(type1::kAcCodeCounts));
  ourAc.insert(ourAc.end(), std::begin(type1::kAcSymbols), std::end(type1::kAcSymbols));
  EXPECT_EQ(dc, ourDc);
  EXPECT_EQ(ac, ourAc);
}
#endif

// The writer's stream holds none of the tables: stripped of them, its JPEG
// runs SOI, SOF0, SOS, with the ids R, G, B, A.
TEST_F(Type1, WrittenStreamsCarryNoTables) {
  const std::vector<uint8_t> stream = pictures::makeType1Stream(9, 7);
  const std::vector<uint8_t> frame = {0xFF, 0xD8, 0xFF, 0xC0, 0, 20, 8, 0, 7, 0, 9, 4, 'R', 0x11, 0, 'G', 0x11, 0,
                                      'B', 0x11, 0, 'A', 0x11, 0, 0xFF, 0xDA, 0, 14, 4, 'R', 0, 'G', 0, 'B', 0, 'A', 0};
  ASSERT_GT(stream.size(), 28 + frame.size());
  EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 28, stream.begin() + 28 + static_cast<std::ptrdiff_t>(frame.size())),
            frame);
}

// A known picture through both operations: its size from the second header,
// its pixels within the encoding's tolerance, alpha kept, rows top-down.
class Type1Pages : public Type1, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(Type1Pages, DescribeAndDecodeToTheirPicture) {
  const auto [width, height] = GetParam();
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", pictures::makeType1Stream(width, height))}));
  FilterCacheRecord record{};
  const filtertest::DrivenPage page = filtertest::describeAndLoad(file.name(), 1, &record);
  ASSERT_EQ(page.infoStatus, STATUS_OK);
  EXPECT_EQ(page.loadStatus, STATUS_OK);
  EXPECT_EQ(page.info.format, FORMAT_TDB);
  EXPECT_EQ(page.info.totalPages, 1);
  EXPECT_EQ(page.info.width, width);
  EXPECT_EQ(page.info.height, height);
  EXPECT_EQ(page.info.bitsPerPixel, 32);
  EXPECT_EQ(page.info.decoderAttribute1, 32) << "four 8-bit components";
  EXPECT_EQ(page.info.compression[0], u'J');
  EXPECT_LE(maxDifference(page.pixels, pictures::pattern(width, height, 4)), kEncodingTolerance);
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Type1Pages,
                         ::testing::Values(std::pair{1, 1}, std::pair{8, 8}, std::pair{21, 20}, std::pair{13, 9},
                                           std::pair{96, 96}, std::pair{3, 40}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// A frame that claims a picture past the decoder's bounds (and a scan of a
// few bytes) is counted, as its headers agree, but described as no picture.
TEST_F(Type1, PictureClaimingPastTheDecodersBoundsFails) {
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", type1OfClaimedSize(65535, 65535))}));
  const filtertest::DrivenPage page = filtertest::describeAndLoad(file.name(), 1, nullptr);
  EXPECT_EQ(page.infoStatus, STATUS_READ_FAILED);
}

// Each pixel exactly as the mapping makes it from the decoder's components:
// a picture that JPEG keeps exactly (flat 8x8 blocks of levels that quantise
// without loss) shows any slip of a channel or a row.
TEST_F(Type1, FlatBlocksComeBackExactly) {
  constexpr int kWidth = 16, kHeight = 16;
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int block = (y / 8) * 2 + x / 8;
      uint8_t* pixel = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      // DC steps of 8 * 8 = 64 levels quantise exactly with the table's 8.
      pixel[0] = static_cast<uint8_t>(128 + 64 * (block == 1) - 64 * (block == 2));
      pixel[1] = static_cast<uint8_t>(128 - 64 * (block == 0));
      pixel[2] = static_cast<uint8_t>(128 + 64 * (block == 3));
      pixel[3] = static_cast<uint8_t>(block == 2 ? 64 : 192);
    }
  }
  const auto planes = pictures::type1Components(kWidth, kHeight, rgba);
  const auto jpeg = pictures::stripTables(pictures::encodeFourComponentJpeg(kWidth, kHeight, planes, {1, 2, 3, 4}));
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", pictures::type1StreamOf(jpeg, kWidth, kHeight))}));
  const filtertest::DrivenPage page = filtertest::describeAndLoad(file.name(), 1, nullptr);
  ASSERT_EQ(page.infoStatus, STATUS_OK);
  ASSERT_EQ(page.loadStatus, STATUS_OK);
  EXPECT_LE(maxDifference(page.pixels, rgba), 1);
}

// The pages of a file that mixes the three kinds, with a Catalog of version
// 6, in enumeration order: each decoded from its own picture.
TEST_F(Type1, FileMixingType1XpAndVistaStreams) {
  const std::vector<uint8_t> jfif = pictures::makeJpeg(12, 10, false);
  const std::vector<uint8_t> png = pictures::makePng(7, 5, 4);
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", pictures::makeType1Stream(21, 20)),
                                  cfbwriter::stream(u"2", cfbwriter::thumbnailStream(1, jfif)),
                                  cfbwriter::stream(u"256_1a2b3c4d5e6f7a8b", filtertest::vistaStream(png)),
                                  cfbwriter::stream(u"Catalog", catalogOfVersion(6))}));
  FilterCacheRecord record{};

  const filtertest::DrivenPage first = filtertest::describeAndLoad(file.name(), 1, &record);
  ASSERT_EQ(first.loadStatus, STATUS_OK);
  EXPECT_EQ(first.info.totalPages, 3);
  EXPECT_EQ(first.info.bitsPerPixel, 32);
  EXPECT_LE(maxDifference(first.pixels, pictures::pattern(21, 20, 4)), kEncodingTolerance);

  const filtertest::DrivenPage second = filtertest::describeAndLoad(file.name(), 2, &record);
  ASSERT_EQ(second.loadStatus, STATUS_OK);
  const auto jfifReference = pictures::decodeJpegReference(jfif.data(), jfif.size(), false);
  ASSERT_TRUE(jfifReference.has_value());
  EXPECT_EQ(second.pixels, jfifReference->pixels);

  const filtertest::DrivenPage third = filtertest::describeAndLoad(file.name(), 3, &record);
  ASSERT_EQ(third.loadStatus, STATUS_OK);
  EXPECT_EQ(third.pixels, pictures::pattern(7, 5, 4));
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

// A destination that prefers 24 bits gets the page without its alpha.
TEST_F(Type1, TwentyFourBitDestinationDropsTheAlpha) {
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", pictures::makeType1Stream(13, 9))}));
  filtertest::LoadSetup load(file.name(), FORMAT_TDB, nullptr);
  ASSERT_EQ(hostInitBitmap(&load.destination, BITMAP_RECORD_SIZE, 13, 9, 24), STATUS_OK);
  load.destination.preferredBitsPerPixel = 24;
  load.rows.rowBytes = 13 * 3;
  EXPECT_EQ(fltLoad(&load.call), STATUS_OK);
  std::vector<uint8_t> pixels;
  for (const auto& row : load.rows.rows) pixels.insert(pixels.end(), row.begin(), row.end());
  EXPECT_LE(maxDifference(pixels, pictures::pattern(13, 9, 3)), kEncodingTolerance);
  EXPECT_EQ(load.rows.indices.size(), 9u);
  EXPECT_EQ(hostReleaseBitmap(&load.destination), STATUS_OK);
}

#if defined(TDB_TYPE1_CORPUS_DIR)
// The two real files of the type-1 corpus: every page against the picture an
// independent reader decoded of its stream, and every stream named by the
// version-6 Catalog. The files may not be copied into the repository: the
// test is registered only where TDB_SHARED_CORPORA holds the folder.
struct CorpusElement {
  std::string stream;
  uint32_t page = 0;
};
struct CorpusListing {
  std::vector<CorpusElement> elements;
  std::map<uint32_t, std::string> catalogNames;
};

std::string narrow(const WideChar* units, uint32_t count) {
  std::string out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(units[i] < 0x80 ? static_cast<char>(units[i]) : '?');
  return out;
}

CorpusListing listingOf(const WideChar* name) {
  CorpusListing listing;
  const CompoundListingVisitor visitor{
      &listing,
      [](void* context, const ElementRecord& element) {
        static_cast<CorpusListing*>(context)->elements.push_back({narrow(element.name, element.nameUnits), element.page});
      },
      [](void* context, const CatalogRecord& record) {
        // The record's name points into the Catalog's bytes, valid while the
        // visit lasts.
        std::basic_string<WideChar> name;
        for (uint32_t i = 0; i < record.nameUnits; ++i) name.push_back(catalogNameUnit(record, i));
        static_cast<CorpusListing*>(context)->catalogNames[record.thumbnailIndex] =
            narrow(name.data(), record.nameUnits);
      }};
  EXPECT_EQ(listCompoundFile(name, visitor), STATUS_OK) << "the version-6 Catalog reads whole";
  return listing;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JPEG decoder's rounding, and the independent reader's: a few levels.
constexpr int kDecoderTolerance = 4;

TEST_F(Type1, RealFilesDecodeToTheirReferencePictures) {
  const std::optional<std::filesystem::path> dir =
      std::filesystem::is_directory(TDB_TYPE1_CORPUS_DIR) ? std::optional(std::filesystem::path(TDB_TYPE1_CORPUS_DIR))
                                                          : std::nullopt;
  if (!dir) GTEST_SKIP() << "the type-1 corpus is not here";
  const std::pair<const char*, int32_t> files[] = {{"type1_pjirc_Thumbs", 1}, {"type1_toolbar_Thumbs", 68}};
  for (const auto& [stem, pages] : files) {
    SCOPED_TRACE(stem);
    const std::filesystem::path path = *dir / (std::string(stem) + ".db");
    const filtertest::WideString name = tdbtest::wide(path.string());
    const CorpusListing listing = listingOf(name.c_str());
    FilterCacheRecord record{};
    int32_t compared = 0;
    for (const CorpusElement& element : listing.elements) {
      if (element.page == 0) continue;
      SCOPED_TRACE(element.stream);
      uint32_t index = 0;
      const filtertest::WideString streamName = tdbtest::wide(element.stream);
      ASSERT_TRUE(thumbnailIndexOfStreamName(streamName.c_str(), &index));
      const auto named = listing.catalogNames.find(index);
      EXPECT_TRUE(named != listing.catalogNames.end() && !named->second.empty()) << "the Catalog names every stream";

      const filtertest::DrivenPage page = filtertest::describeAndLoad(name.c_str(), static_cast<int32_t>(element.page), &record);
      ASSERT_EQ(page.infoStatus, STATUS_OK);
      ASSERT_EQ(page.loadStatus, STATUS_OK);
      EXPECT_EQ(page.info.totalPages, pages);
      EXPECT_EQ(page.info.bitsPerPixel, 32);
      const auto reference = pictures::decodePngToRgb(readFile(*dir / (std::string(stem) + ".reference") /
                                                               (element.stream + ".png")));
      ASSERT_TRUE(reference.has_value());
      ASSERT_EQ(reference->channels, 4);
      EXPECT_EQ(page.info.width, reference->width);
      EXPECT_EQ(page.info.height, reference->height);
      EXPECT_LE(maxDifference(page.pixels, reference->pixels), kDecoderTolerance);
      ++compared;
    }
    EXPECT_EQ(compared, pages);
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
  }
}
#endif

}  // namespace
