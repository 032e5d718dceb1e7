// The thumbnail cache layouts of Windows 7 to 11: the layout table, the walk
// to the first free byte, the payload after the name and padding, JPEG by its
// start marker, the default description, and a kept index serving a load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "cachewriter.h"
#include "filterfixture.h"
#include "hostdrive.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "filters/tdb/common/tdb/privatedata.h"
#include "laterwriter.h"
#include "payloads.h"
#include "pictures.h"

namespace {

using filtertest::OpenFile;
using filtertest::TempFile;
using filtertest::describeAndLoad;
using filtertest::IndexHolder;
using tdbtest::KernelTest;
using DecodedPage = filtertest::DrivenPage;

constexpr uint32_t kLaterVersions[] = {21, 26, 28, 30, 31, 32};

laterwriter::Entry pictureEntry(std::vector<uint8_t> payload, uint64_t hash, uint32_t width = 0,
                                uint32_t height = 0) {
  laterwriter::Entry entry;
  entry.hash = hash;
  entry.payload = std::move(payload);
  entry.width = width;
  entry.height = height;
  return entry;
}

laterwriter::Entry emptyEntry(uint64_t hash) { return pictureEntry({}, hash); }

// One entry's bytes as `version` lays them out, without a file around them.
std::vector<uint8_t> entryBytes(uint32_t version, const laterwriter::Entry& entry) {
  laterwriter::File file;
  file.version = version;
  file.entries = {entry};
  file.freeBlockSize = 0;
  std::vector<uint8_t> bytes = laterwriter::write(file);
  bytes.erase(bytes.begin(), bytes.begin() + laterwriter::fileHeaderSize(version));
  return bytes;
}

// Three pictures and an entry without one, in the given version.
laterwriter::File threePictures(uint32_t version) {
  laterwriter::File file;
  file.version = version;
  file.entries = {pictureEntry(filtertest::bitmapLike(1), 0xA1), emptyEntry(0xB2),
                  pictureEntry(filtertest::bitmapLike(2), 0xC3), pictureEntry(filtertest::bitmapLike(3), 0xD4)};
  return file;
}

struct Walked {
  int32_t status;
  uint32_t count;
  std::vector<uint32_t> offsets;
  uint32_t layoutVersion;
};

Walked walk(const std::vector<uint8_t>& bytes) {
  TempFile file(bytes);
  OpenFile handle(file.name());
  IndexHolder holder;
  int32_t isCacheFile = 0;
  Walked result{0, 999, {}, 0};
  result.status = probeContainer(handle.handle(), file.name(), &isCacheFile, &result.count, holder.index, 0);
  EXPECT_EQ(isCacheFile, 1);
  result.offsets = holder.offsets();
  result.layoutVersion = holder.index->layoutVersion;
  return result;
}

class LaterLayouts : public KernelTest {};

// Every later version's row reads the fields where the writer, which lays
// entries out as Windows does, put them; other versions take the original
// layout.
class LaterLayoutRows : public LaterLayouts, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LaterLayoutRows, NameTheFieldsWhereWindowsWritesThem) {
  const uint32_t version = GetParam();
  const cachelayout::Layout& layout = cachelayout::layoutFor(version);
  ASSERT_EQ(layout.version, version);
  EXPECT_TRUE(cachelayout::isLaterLayout(layout));
  EXPECT_EQ(layout.fileHeaderSize, laterwriter::fileHeaderSize(version));
  EXPECT_EQ(layout.entryHeaderSize, laterwriter::entryHeaderSize(version));

  laterwriter::File file;
  file.version = version;
  laterwriter::Entry entry = pictureEntry(std::vector<uint8_t>(1500, 0x5A), 0x1122334455667788, 37, 42);
  entry.padding = 2;
  file.entries = {entry};
  const std::vector<uint8_t> bytes = laterwriter::write(file);
  const uint32_t start = laterwriter::entryOffset(file, 0);

  EXPECT_EQ(cachefile::loadU32(bytes.data() + layout.firstEntryField), start);
  EXPECT_EQ(cachefile::loadU32(bytes.data() + layout.firstFreeField), laterwriter::entryOffset(file, 1));
  const uint8_t* header = bytes.data() + start;
  const CacheEntryHeader parsed = CacheEntryHeader::parse(layout, header);
  EXPECT_EQ(parsed.entrySize, laterwriter::entryOffset(file, 1) - start);
  EXPECT_EQ(parsed.nameSize, 32u);  // "1122334455667788" in UTF-16
  EXPECT_EQ(parsed.paddingSize, 2u);
  EXPECT_EQ(parsed.dataSize, 1500u);
  EXPECT_EQ(parsed.width, version == 21 ? 0u : 37u);
  EXPECT_EQ(parsed.height, version == 21 ? 0u : 42u);
  EXPECT_EQ(parsed.hash, 0x1122334455667788u);
  EXPECT_EQ(parsed.dataChecksum, laterwriter::dataChecksum(entry.payload));
  EXPECT_EQ(parsed.headerChecksum, laterwriter::crc64(~0ULL, header, layout.headerChecksumField));
}

INSTANTIATE_TEST_SUITE_P(Versions, LaterLayoutRows, ::testing::ValuesIn(kLaterVersions));

// The first Windows 8 builds (26) keep Windows 7's file header: first entry
// at 12, first free at 16, a count at 20, with the 56-byte entries of the
// later releases. Read with the later releases' header it would be an empty
// cache.
TEST_F(LaterLayouts, Version26KeepsTheWindows7FileHeader) {
  const cachelayout::Layout& layout = cachelayout::layoutFor(26);
  EXPECT_EQ(layout.firstEntryField, 12u);
  EXPECT_EQ(layout.firstFreeField, 16u);
  EXPECT_EQ(layout.entryCountField, 20u);
  EXPECT_EQ(layout.entryHeaderSize, 56u);
  const laterwriter::File file = threePictures(26);
  const std::vector<uint8_t> bytes = laterwriter::write(file);
  ASSERT_EQ(cachefile::loadU32(bytes.data() + 12), 24u);
  const Walked result = walk(bytes);
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, 3u);
  EXPECT_EQ(result.offsets, (std::vector<uint32_t>{laterwriter::entryOffset(file, 0), laterwriter::entryOffset(file, 2),
                                                   laterwriter::entryOffset(file, 3)}));
}

TEST_F(LaterLayouts, ReleasesAreTheWindowsThatWriteThem) {
  const std::pair<uint32_t, std::string> releases[] = {
      {20, "Windows Vista"}, {21, "Windows 7"}, {30, "Windows 8"}, {31, "Windows 8.1"}, {32, "Windows 10 and 11"}};
  for (const auto& [version, release] : releases) {
    EXPECT_EQ(cachelayout::layoutFor(version).release, release) << version;
  }
}

TEST_F(LaterLayouts, VersionsWithoutARowTakeTheOriginalLayout) {
  for (uint32_t version : {0u, 19u, 20u, 22u, 25u, 27u, 29u, 33u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(version);
    const cachelayout::Layout& layout = cachelayout::layoutFor(version);
    EXPECT_EQ(&layout, &cachelayout::kVistaLayout);
    EXPECT_EQ(cachelayout::indexTag(layout), 0u);
  }
}

// A version-20 file with an unlisted version word is still walked by count,
// and a later version's walk never applies to it.
TEST_F(LaterLayouts, UnlistedVersionIsWalkedByTheOriginalRules) {
  cachewriter::File cache;
  cache.version = 25;
  cachewriter::Entry entry;
  entry.identifier.assign(8, 'i');
  entry.payload = filtertest::bitmapLike(4);
  cache.entries = {entry, entry, entry};
  cache.entryCount = 2;  // the original walk visits at most this many
  const Walked result = walk(cachewriter::write(cache));
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(result.layoutVersion, 0u);
}

struct WalkCase {
  const char* name;
  void (*shape)(laterwriter::File&);
  int32_t status;
  std::vector<size_t> recorded;  // entries whose offsets the index holds
};

class LaterWalks : public LaterLayouts, public ::testing::WithParamInterface<std::tuple<uint32_t, WalkCase>> {};

TEST_P(LaterWalks, EndWhereTheEntriesEnd) {
  const auto& [version, c] = GetParam();
  laterwriter::File file = threePictures(version);
  c.shape(file);
  const Walked result = walk(laterwriter::write(file));
  EXPECT_EQ(result.status, c.status);
  if (c.status != STATUS_OK) return;
  std::vector<uint32_t> expected;
  for (size_t i : c.recorded) expected.push_back(laterwriter::entryOffset(file, i));
  EXPECT_EQ(result.offsets, expected);
  EXPECT_EQ(result.count, expected.size());
  EXPECT_EQ(result.layoutVersion, version);
}

const WalkCase kWalkCases[] = {
    {"AtTheFirstFreeByte",
     [](laterwriter::File& f) {
       // A picture entry where the free block ends is never reached.
       f.trailing = entryBytes(f.version, pictureEntry(filtertest::bitmapLike(9), 0xEE));
     },
     STATUS_OK, {0, 2, 3}},
    {"AtTheEndOfTheFile",
     [](laterwriter::File& f) {
       f.freeBlockSize = 0;
       f.firstFree = 0xFFFFFFF0;
     },
     STATUS_OK, {0, 2, 3}},
    {"AtAHeaderCutByTheEndOfTheFile",
     [](laterwriter::File& f) {
       f.freeBlockSize = 0;
       f.firstFree = 0xFFFFFFF0;
       f.trailing = {'C', 'M', 'M', 'M', 0x40, 0, 0, 0};
     },
     STATUS_OK, {0, 2, 3}},
    {"AtAnEntryWithoutItsSignature", [](laterwriter::File& f) { f.entries[2].signature = 0x4D4D4D44; }, STATUS_OK,
     {0}},
    {"AtAnEntrySmallerThanItsHeader", [](laterwriter::File& f) { f.entries[2].entrySize = 47; }, STATUS_OK, {0}},
    {"AtAnEntryThatWrapsTheOffset", [](laterwriter::File& f) { f.entries[2].entrySize = 0xFFFFFFF0; }, STATUS_OK,
     {0, 2}},
    {"ThroughAFirstFreeBeforeTheFirstEntry",
     [](laterwriter::File& f) {
       f.firstFree = 4;
       f.freeBlockSize = 0;
     },
     STATUS_OK, {0, 2, 3}},
    {"WithACountThatBoundsNothing", [](laterwriter::File& f) { f.entryCount = 1; }, STATUS_OK, {0, 2, 3}},
    {"OfAnEmptyCache",
     [](laterwriter::File& f) {
       f.entries.clear();
       f.freeBlockSize = 0;
     },
     STATUS_OK, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LaterWalks,
                         ::testing::Combine(::testing::Values(21u, 26u, 28u, 32u), ::testing::ValuesIn(kWalkCases)),
                         [](const auto& info) {
                           return std::get<1>(info.param).name + std::string("_v") +
                                  std::to_string(std::get<0>(info.param));
                         });

TEST_F(LaterLayouts, FirstEntryInsideTheHeaderIsABadFormat) {
  laterwriter::File file = threePictures(32);
  std::vector<uint8_t> bytes = laterwriter::write(file);
  cachewriter::putU32(bytes, 16, 12);
  EXPECT_EQ(walk(bytes).status, STATUS_BAD_FORMAT);
}

TEST_F(LaterLayouts, HeaderCutShortIsAReadFailure) {
  std::vector<uint8_t> bytes = laterwriter::write(threePictures(28));
  bytes.resize(26);  // the 28-byte header of version 28 is cut
  EXPECT_EQ(walk(bytes).status, STATUS_READ_FAILED);
}

// More entries than the first array holds: it grows, and keeps every offset.
TEST_F(LaterLayouts, OffsetsGrowWithTheEntriesFound) {
  laterwriter::File file;
  file.version = 32;
  for (uint64_t i = 0; i < kInitialOffsetSlots + 500; ++i) {
    file.entries.push_back(pictureEntry({'B', 'M', 0, 0}, i + 1));
  }
  const Walked result = walk(laterwriter::write(file));
  ASSERT_EQ(result.status, STATUS_OK);
  ASSERT_EQ(result.count, kInitialOffsetSlots + 500);
  for (size_t i : {size_t{0}, size_t{kInitialOffsetSlots - 1}, size_t{kInitialOffsetSlots}, file.entries.size() - 1}) {
    EXPECT_EQ(result.offsets[i], laterwriter::entryOffset(file, i)) << i;
  }
}

// A version-20 header that claims far more entries than its file holds costs
// only the first array.
TEST_F(LaterLayouts, HostileEntryCountCostsOnlyTheFirstArray) {
  cachewriter::File cache;
  cachewriter::Entry entry;
  entry.payload = filtertest::bitmapLike(1);
  cache.entries = {entry};
  cache.entryCount = 0x03FFFFFF;
  cache.entriesEnd = 0;
  std::vector<uint8_t> bytes = cachewriter::write(cache);
  TempFile file(bytes);
  OpenFile handle(file.name());
  IndexHolder holder;
  int32_t isCacheFile = 0;
  uint32_t count = 0;
  EXPECT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, holder.index, 0), STATUS_READ_FAILED);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(holder.index->capacity, kInitialOffsetSlots);
}

// Every picture format in every later layout, each entry with a name, some
// with padding or bytes after the payload, read with the index the query kept:
// the load reads the entry header, the payload's last byte (the file holds
// the whole payload before memory is taken for it) and the payload, and
// walks nothing.
class LaterKeptIndex : public LaterLayouts, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LaterKeptIndex, ServesTheLoadOfEveryPicture) {
  laterwriter::File file;
  file.version = GetParam();
  file.entries = {pictureEntry(pictures::makePng(7, 5, 3), 0x10, 7, 5), emptyEntry(0x20),
                  pictureEntry(pictures::makeBmp(6, 4, 32), 0x30, 6, 4),
                  pictureEntry(pictures::makeJpeg(9, 8, false), 0x40, 9, 8),
                  pictureEntry(pictures::makeExifJpeg(5, 3), 0x50, 5, 3)};
  file.entries[2].padding = 2;
  file.entries[3].afterPayload = 7;  // Windows 10 leaves such bytes after some payloads
  file.entries[4].name = u"::{645FF040-5081-101B-9F08-00AA002F954E}";
  TempFile cacheFile(laterwriter::write(file));
  FilterCacheRecord record{};

  const DecodedPage png = describeAndLoad(cacheFile.name(), 1, &record);
  ASSERT_EQ(png.infoStatus, STATUS_OK);
  EXPECT_EQ(png.info.format, FORMAT_TDB_CACHE);
  EXPECT_EQ(png.info.totalPages, 4);
  EXPECT_EQ(png.loadStatus, STATUS_OK);
  EXPECT_EQ(png.loadReads, 3);
  EXPECT_EQ(png.pixels, pictures::pattern(7, 5, 3));

  const DecodedPage bmp = describeAndLoad(cacheFile.name(), 2, &record);
  EXPECT_EQ(bmp.info.bitsPerPixel, 32);
  EXPECT_EQ(bmp.loadReads, 3);
  EXPECT_EQ(bmp.pixels, pictures::pattern(6, 4, 4));

  const std::vector<uint8_t> jpegBytes = pictures::makeJpeg(9, 8, false);
  const auto jpegReference = pictures::decodeJpegReference(jpegBytes.data(), jpegBytes.size(), false);
  ASSERT_TRUE(jpegReference.has_value());
  const DecodedPage jpeg = describeAndLoad(cacheFile.name(), 3, &record);
  EXPECT_EQ(jpeg.info.width, 9);
  EXPECT_EQ(jpeg.pixels, jpegReference->pixels);

  const std::vector<uint8_t> exifBytes = pictures::makeExifJpeg(5, 3);
  const auto exifReference = pictures::decodeJpegReference(exifBytes.data(), exifBytes.size(), false);
  ASSERT_TRUE(exifReference.has_value());
  const DecodedPage exif = describeAndLoad(cacheFile.name(), 4, &record);
  EXPECT_EQ(exif.info.width, 5);
  EXPECT_EQ(exif.info.height, 3);
  EXPECT_EQ(exif.pixels, exifReference->pixels);

  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Versions, LaterKeptIndex, ::testing::ValuesIn(kLaterVersions));

// A load without a kept index walks the file by its own layout.
TEST_F(LaterLayouts, LoadWithoutAKeptIndexWalksByTheLayout) {
  laterwriter::File file;
  file.version = 21;
  file.entries = {emptyEntry(1), pictureEntry(pictures::makePng(4, 3, 4), 2)};
  TempFile cacheFile(laterwriter::write(file));
  const DecodedPage page = describeAndLoad(cacheFile.name(), 1, nullptr);
  ASSERT_EQ(page.loadStatus, STATUS_OK);
  EXPECT_EQ(page.pixels, pictures::pattern(4, 3, 4));
}

// The same Exif JPEG is a picture in a later layout and, as before, not one
// in the original layout.
TEST_F(LaterLayouts, ExifJpegIsDecodedInALaterLayoutOnly) {
  const std::vector<uint8_t> exif = pictures::makeExifJpeg(6, 5);
  laterwriter::File later;
  later.entries = {pictureEntry(exif, 1, 6, 5)};
  TempFile laterFile(laterwriter::write(later));
  const DecodedPage decoded = describeAndLoad(laterFile.name(), 1, nullptr);
  EXPECT_EQ(decoded.info.width, 6);
  EXPECT_EQ(decoded.info.height, 5);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(decoded.info.compression)), u"JPEG");
  EXPECT_EQ(decoded.loadStatus, STATUS_OK);

  cachewriter::File original;
  original.sizeClass = 0;
  cachewriter::Entry entry;
  entry.payload = exif;
  original.entries = {entry};
  TempFile originalFile(cachewriter::write(original));
  const DecodedPage unrecognised = describeAndLoad(originalFile.name(), 1, nullptr);
  EXPECT_EQ(unrecognised.info.width, 32);  // the size class's default
  EXPECT_EQ(unrecognised.pixels, std::vector<uint8_t>(32 * 32 * 3, 0xFF));
}

struct DefaultCase {
  const char* name;
  uint32_t version;
  uint32_t cacheType;
  int32_t side;  // the description's width and height
};

class LaterDefaultDescriptions : public LaterLayouts, public ::testing::WithParamInterface<DefaultCase> {};

// A payload that is no picture: its size from the entry where the layout
// stores it, else from the cache type; a white page of that size.
TEST_P(LaterDefaultDescriptions, ComeFromTheEntryOrTheCacheType) {
  laterwriter::File file;
  file.version = GetParam().version;
  file.cacheType = GetParam().cacheType;
  file.entries = {pictureEntry(std::vector<uint8_t>(40, 0x11), 7, 37, 37)};
  TempFile cacheFile(laterwriter::write(file));
  const int32_t side = GetParam().side;
  const DecodedPage page = describeAndLoad(cacheFile.name(), 1, nullptr, side != 0);
  ASSERT_EQ(page.infoStatus, STATUS_OK);
  EXPECT_EQ(page.info.width, side);
  EXPECT_EQ(page.info.height, side);
  EXPECT_EQ(page.info.bitsPerPixel, 24);
  EXPECT_EQ(page.info.xResolution, 150);
  EXPECT_EQ(page.info.yResolution, 150);
  EXPECT_EQ(page.info.decoderAttribute1, 1);
  EXPECT_EQ(page.info.decoderAttribute2, 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(page.info.compression)), u"None");
  EXPECT_EQ(page.info.sizeInBytesLow, static_cast<uint32_t>(((24 * side + 31) / 32) * 4 * side));
  if (side == 0) return;
  EXPECT_EQ(page.loadStatus, STATUS_OK);
  EXPECT_EQ(page.pixels, std::vector<uint8_t>(static_cast<size_t>(side) * side * 3, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Cases, LaterDefaultDescriptions,
                         ::testing::Values(DefaultCase{"EntrySizeV32", 32, 9, 37},
                                           DefaultCase{"EntrySizeV26", 26, 0, 37},
                                           DefaultCase{"CacheType0V21", 21, 0, 32},
                                           DefaultCase{"CacheType1V21", 21, 1, 96},
                                           DefaultCase{"CacheType2V21", 21, 2, 256},
                                           DefaultCase{"CacheType3V21", 21, 3, 1024},
                                           DefaultCase{"CacheTypeSrV21", 21, 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenPayload {
  const char* name;
  void (*damage)(laterwriter::Entry&);
};

class LaterBrokenPayloads : public LaterLayouts, public ::testing::WithParamInterface<BrokenPayload> {};

// A payload that does not lie inside its entry is never read: both
// operations fail with everything released.
TEST_P(LaterBrokenPayloads, FailBothOperations) {
  laterwriter::File file;
  laterwriter::Entry entry = pictureEntry(pictures::makePng(4, 4, 3), 3, 4, 4);
  GetParam().damage(entry);
  laterwriter::Entry next = pictureEntry(pictures::makePng(2, 2, 3), 4, 2, 2);
  file.entries = {entry, next};
  TempFile cacheFile(laterwriter::write(file));
  const DecodedPage page = describeAndLoad(cacheFile.name(), 1, nullptr);
  EXPECT_EQ(page.infoStatus, STATUS_READ_FAILED);

  filtertest::LoadSetup load(cacheFile.name(), FORMAT_TDB_CACHE, nullptr);
  load.describeDestination(4, 4, 24);
  EXPECT_EQ(fltLoad(&load.call), STATUS_READ_FAILED);
  EXPECT_TRUE(load.rows.flags.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LaterBrokenPayloads,
    ::testing::Values(BrokenPayload{"DataSizePastTheEntry",
                                    [](laterwriter::Entry& e) { e.dataSize = static_cast<uint32_t>(e.payload.size()) + 1; }},
                      BrokenPayload{"EntryShorterThanItsPayload",
                                    [](laterwriter::Entry& e) { e.entrySize = 56 + 32 + 10; }},
                      BrokenPayload{"PaddingPastTheEntry", [](laterwriter::Entry& e) { e.paddingSize = 0x10000; }},
                      BrokenPayload{"DataSizeThatWraps", [](laterwriter::Entry& e) { e.dataSize = 0xFFFFFFF0; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
