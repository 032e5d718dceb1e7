// Payload sniffing and the cache entry locator.
#include <gtest/gtest.h>

#include "cachewriter.h"
#include "filterfixture.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/hostfile.h"

namespace {

using filtertest::OpenFile;
using filtertest::TempFile;
using tdbtest::KernelTest;

// Checks how a payload's first bytes are mapped to a picture format, and how the payload of one
// entry is found in a cache file. The sniffing cases run on bytes in memory. The locator tests
// build entries with entryWith, have cachewriter lay them out, and mostly go through locate, which
// writes a temporary file, opens it and fills the outputs with marker values so that an untouched
// output can be told from a written one. The last test goes below the locator, to the seek and
// read helpers.
std::vector<uint8_t> bytesOf(const std::string& text, size_t size = 16) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The text is padded with zeros but never cut: "BM" becomes 16 bytes, while "BMxxxxxxx" with
  // size 9 stays at 9, one short of the ten that sniffing needs.
  bytes.resize(std::max(size, bytes.size()), 0);
  return bytes;
}

const std::vector<uint8_t> kJfifStart = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
// The same layout as kJfifStart, with Exif in place of JFIF at bytes 6 to 9, so only those four
// letters and the marker byte before them can decide.
const std::vector<uint8_t> kExifStart = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 1, 0, 0, 1};
const std::vector<uint8_t> kPngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};

struct SniffCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int32_t result;
  int32_t format;
};

class Sniffing : public KernelTest, public ::testing::WithParamInterface<SniffCase> {};

TEST_P(Sniffing, TellsTheFormatFromTheFirstTenBytes) {
  FileInfoRecord record;
  // Filled with a pattern first, so that a byte sniffPayload leaves unset shows up in the
  // comparison of the whole record below.
  std::memset(&record, 0xAB, sizeof record);
  const SniffCase& c = GetParam();
  EXPECT_EQ(sniffPayload(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &record), c.result);
  EXPECT_EQ(record.structSize, FILE_INFO_RECORD_SIZE);
  EXPECT_EQ(record.format, c.format);
  EXPECT_EQ(record.infoFlags, c.result == 1 ? INFO_FLAGS_TEMPLATE : 0);
  // Everything else is cleared.
  FileInfoRecord expected;
  std::memset(&expected, 0, sizeof expected);
  expected.structSize = record.structSize;
  expected.format = record.format;
  expected.infoFlags = record.infoFlags;
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

// Two rows carry two marks at once and so pin the order of the checks: "BM\1\2\3\4JFIF" has BM at
// byte 0 and JFIF at byte 6, and must come out as a bitmap.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Sniffing,
    ::testing::Values(SniffCase{"Bmp", bytesOf("BM"), 1, FORMAT_BMP},
                      SniffCase{"PngWhateverByteZero", bytesOf("xPNG"), 1, FORMAT_PNG},
                      SniffCase{"Png", kPngStart, 1, FORMAT_PNG},
                      SniffCase{"Jfif", kJfifStart, 1, FORMAT_JPEG},
                      SniffCase{"BmWinsOverJfif", bytesOf("BM\1\2\3\4JFIF"), 1, FORMAT_BMP},
                      SniffCase{"PngWinsOverJfif", bytesOf("\1PNG\3\4JFIF"), 1, FORMAT_PNG},
                      SniffCase{"ExifJpegIsNotRecognised", kExifStart, 0, 0},
                      SniffCase{"Nothing", bytesOf("GIF89a"), 0, 0},
                      SniffCase{"ShorterThanTenBytes", bytesOf("BMxxxxxxx", 9), 0, 0},
                      SniffCase{"Empty", {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

cachewriter::Entry entryWith(const std::vector<uint8_t>& payload, size_t identifier = 12, uint32_t padding = 8) {
  cachewriter::Entry entry;
  entry.identifier.assign(identifier, 'n');
  entry.padding = padding;
  entry.payload = payload;
  return entry;
}

struct Located {
  int32_t result;
  uint32_t offset;
  uint32_t size;
};

// Pages count from 1, so page 2 reads offsets[1].
Located locate(const std::vector<uint8_t>& bytes, int32_t page, std::vector<uint32_t> offsets) {
  TempFile file(bytes);
  OpenFile handle(file.name());
  Located located{0, 0xDEAD, 0xBEEF};
  located.result = locateCacheEntry(handle.handle(), page, offsets.data(), &located.offset, &located.size);
  return located;
}

class Locator : public KernelTest {};

TEST_F(Locator, KnownPictureGivesThePayloadAtTheEntryTail) {
  cachewriter::File cache;
  cache.entries = {entryWith(bytesOf("BM", 40)), entryWith(kJfifStart)};
  const std::vector<uint8_t> bytes = cachewriter::write(cache);
  const uint32_t second = cachewriter::entryOffset(cache, 1);
  // The first payload has 40 bytes and the second 16, so picking the wrong entry would show in the
  // size as well as in the offset.
  const Located located = locate(bytes, 2, {24, second});
  EXPECT_EQ(located.result, 1);
  EXPECT_EQ(located.size, kJfifStart.size());
  // The payload follows the 56-byte entry header, the 12-byte identifier and 8 bytes of padding.
  EXPECT_EQ(located.offset, second + 56 + 12 + 8);
}

TEST_F(Locator, UnknownPictureGivesTheRegionAfterTheIdentifier) {
  cachewriter::File cache;
  cache.entries = {entryWith(kExifStart, 12, 8)};
  const Located located = locate(cachewriter::write(cache), 1, {24});
  EXPECT_EQ(located.result, 0);
  EXPECT_EQ(located.offset, 24u + 56 + 12);
  // Without a known picture the padding cannot be told from the payload, so the region starts at
  // 24 + 56 + 12 = 92 and its size is 8 + 16 = 24.
  EXPECT_EQ(located.size, 8 + kExifStart.size());
}

TEST_F(Locator, EntryWithoutPictureWritesNoOutput) {
  cachewriter::File cache;
  cachewriter::Entry entry = entryWith(kJfifStart);
  // Page 1 has a data size of zero and page 2 a wrong signature; both must give the same result
  // and leave the markers alone.
  entry.dataSize = 0;
  cachewriter::Entry foreign = entryWith(kJfifStart);
  foreign.signature = 0;
  cache.entries = {entry, foreign};
  const std::vector<uint8_t> bytes = cachewriter::write(cache);
  for (int32_t page : {1, 2}) {
    const Located located = locate(bytes, page, {24, cachewriter::entryOffset(cache, 1)});
    EXPECT_EQ(located.result, LOCATE_NO_PICTURE);
    EXPECT_EQ(located.offset, 0xDEADu);
    EXPECT_EQ(located.size, 0xBEEFu);
  }
}

TEST_F(Locator, TenBytesAreReadEvenForAShortPayload) {
  // A four-byte bitmap signature at the very end of the file: the ten-byte
  // read runs past the end.
  cachewriter::File cache;
  // The payload starts at 24 + 56 + 12 + 8 = 100 and the file ends at 104, while the read would
  // need bytes up to 110.
  cache.entries = {entryWith(bytesOf("BM..", 4))};
  const Located located = locate(cachewriter::write(cache), 1, {24});
  EXPECT_EQ(located.result, STATUS_READ_FAILED);
  EXPECT_EQ(located.size, 4u);  // the payload region is written before the read
}

TEST_F(Locator, FileShrunkBelowItsHeaderFails) {
  const Located located = locate({'C', 'M', 'M', 'M', 0, 0}, 1, {24});
  EXPECT_EQ(located.result, STATUS_READ_FAILED);
  EXPECT_EQ(located.offset, 0xDEADu);
}

TEST_F(Locator, EntryHeaderPastTheEndFails) {
  cachewriter::File cache;
  cache.entries = {entryWith(kJfifStart)};
  // The file holds 24 + 56 + 12 + 8 + 16 = 116 bytes, so an entry at 1000 lies wholly outside it.
  const Located located = locate(cachewriter::write(cache), 1, {1000});
  EXPECT_EQ(located.result, STATUS_READ_FAILED);
}

TEST_F(Locator, NoMemoryForTheTenBytes) {
  cachewriter::File cache;
  cache.entries = {entryWith(kJfifStart)};
  TempFile file(cachewriter::write(cache));
  OpenFile handle(file.name());
  const uint32_t offsets[] = {24};
  uint32_t offset = 1;
  uint32_t size = 2;
  // Armed only after the file is open, so the allocation that fails is the locator's own. Both
  // outputs keep their values, unlike after the failed ten-byte read above.
  kernelFailAllocation(1);
  EXPECT_EQ(locateCacheEntry(handle.handle(), 1, offsets, &offset, &size), STATUS_NO_MEMORY);
  EXPECT_EQ(offset, 1u);
  EXPECT_EQ(size, 2u);
}

// A read at an offset whose seek failed would read from wherever the file
// happened to be: it fails without reading.
TEST_F(KernelTest, ReadAtFailsWhenItsSeekFails) {
  TempFile file(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  OpenFile handle(file.name());
  uint8_t bytes[2] = {};
  ASSERT_TRUE(hostfile::readAt(handle.handle(), 4, bytes, 2));
  EXPECT_EQ(bytes[0], 5);
  kernelFailService(ORDINAL_hostSeekFile, STATUS_READ_FAILED);
  // Clears the log of the successful read, so that the count of zero below covers only the two
  // calls made with a failing seek.
  kernelClearCallLog();
  EXPECT_FALSE(hostfile::seekTo(handle.handle(), 1));
  EXPECT_FALSE(hostfile::readAt(handle.handle(), 1, bytes, 2));
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostReadFile), 0);
  // Still the byte from the first read at offset 4: the failed call left the buffer alone.
  EXPECT_EQ(bytes[0], 5);
  kernelClearServiceFailures();
}

}  // namespace
