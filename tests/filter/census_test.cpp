// The census of a compound file's thumbnails.
#include <gtest/gtest.h>

#include "filterfixture.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/probe.h"
#include "platform/diagnostics.h"
#include "pictures.h"
#include "thumbsstreams.h"
#include "type1stream.h"

namespace {

using filtertest::Prefix;
using filtertest::streamBytes;
using filtertest::TempFile;

// Checks which streams of a compound file count as thumbnails, how much of each stream is read,
// and how the census ends when the storage calls fail. Most tests describe a file as a list of
// items, which fileOf turns into bytes; census then writes them to a temporary file and returns
// the status with both counts, the plain one and the one in the index. Faults are armed before
// census runs and are numbered by call. The last tests reach the same counting through
// probeContainer and through a file redirected to memory.
struct CensusResult {
  int32_t status;
  uint32_t count;
  uint32_t indexCount;
};

CensusResult census(const std::vector<uint8_t>& bytes) {
  TempFile file(bytes, ".db");
  // 555 and 777 are values no file here can produce, so a count that was never stored cannot pass
  // for a real one, not even for 0.
  ThumbnailIndex index{nullptr, 555, 0, 0, {}};
  CensusResult result{0, 777, 0};
  result.status = runCensus(file.name(), &result.count, &index);
  result.indexCount = index.count;
  return result;
}

class Census : public tdbtest::KernelTest {};

// An element of a test file: a stream with a given prefix, or a storage.
struct Item {
  bool storage;
  Prefix prefix;
  size_t size;
};
// Forty bytes by default, more than the 25 the census reads first, so only the rows that give a
// smaller size test short streams.
constexpr Item S(Prefix prefix, size_t size = 40) { return {false, prefix, size}; }
constexpr Item kStorage{true, Prefix::Nothing, 0};

struct GateCase {
  const char* name;
  std::vector<Item> items;
  int32_t status;
  uint32_t count;
};

std::vector<uint8_t> fileOf(const std::vector<Item>& items) {
  std::vector<cfbwriter::Element> elements;
  for (size_t i = 0; i < items.size(); ++i) {
    // Names are single characters counted up from "1". This holds for nine items; a tenth would be
    // named ":", which a compound file does not allow in a name.
    const std::u16string name(1, static_cast<char16_t>(u'1' + i));
    if (items[i].storage) {
      // The storage holds a thumbnail of its own, so a census that went down into storages would
      // count too many and fail the rows that contain one.
      elements.push_back(cfbwriter::storage(name, {cfbwriter::stream(u"inner", streamBytes(Prefix::Thumbnail))}));
    } else {
      elements.push_back(cfbwriter::stream(name, streamBytes(items[i].prefix, items[i].size)));
    }
  }
  return cfbwriter::write(elements);
}

class Gate : public Census, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, CountsOnlyJfifStreams) {
  const CensusResult result = census(fileOf(GetParam().items));
  EXPECT_EQ(result.status, GetParam().status);
  // In rows that expect a failure the count of 0 is only a filler, so it is not compared.
  if (GetParam().status == STATUS_OK) {
    EXPECT_EQ(result.count, GetParam().count);
    EXPECT_EQ(result.indexCount, GetParam().count);
  }
}

// The rows show that the order of streams matters. A stream without any mark fails the census when
// it comes first, as in Nothing, Thumbnail, but is stepped over once a thumbnail has been seen, so
// Thumbnail, Nothing, Thumbnail gives 2. Passing the gate and being counted are separate: a
// 21-byte thumbnail stream cuts JFIF short and gives STATUS_OK with 0, while 22 bytes give 1.
INSTANTIATE_TEST_SUITE_P(
    Streams, Gate,
    ::testing::Values(
        GateCase{"Thumbnails", {S(Prefix::Thumbnail), S(Prefix::Thumbnail), S(Prefix::Thumbnail)}, STATUS_OK, 3},
        GateCase{"FirstStreamWithoutAnyMarkFails", {S(Prefix::Nothing), S(Prefix::Thumbnail)}, STATUS_READ_FAILED, 0},
        GateCase{"Byte0MarkPassesUncounted", {S(Prefix::Byte0Mark), S(Prefix::Thumbnail)}, STATUS_OK, 1},
        GateCase{"Byte2MarkPassesUncounted", {S(Prefix::Byte2Mark), S(Prefix::Thumbnail)}, STATUS_OK, 1},
        GateCase{"JAlonePassesUncounted", {S(Prefix::JOnly)}, STATUS_OK, 0},
        GateCase{"AfterAThumbnailAnyStreamIsSteppedOver",
                 {S(Prefix::Thumbnail), S(Prefix::Nothing), S(Prefix::Thumbnail)}, STATUS_OK, 2},
        GateCase{"StoragesAreSteppedOver", {kStorage, S(Prefix::Thumbnail), kStorage}, STATUS_OK, 1},
        GateCase{"OnlyAStorage", {kStorage}, STATUS_OK, 0},
        GateCase{"NoElements", {}, STATUS_OK, 0},
        GateCase{"StreamShorterThanThePrefixIsNoError", {S(Prefix::Thumbnail), S(Prefix::Nothing, 3)}, STATUS_OK, 1},
        GateCase{"ShorterThan22BytesIsNoThumbnail", {S(Prefix::Thumbnail, 21)}, STATUS_OK, 0},
        GateCase{"TwentyTwoBytesHoldAllOfJfif", {S(Prefix::Thumbnail, 22)}, STATUS_OK, 1},
        GateCase{"EmptyStreamFailsTheGate", {S(Prefix::Nothing, 0)}, STATUS_READ_FAILED, 0},
        GateCase{"VistaStreamsCount", {S(Prefix::VistaPng), S(Prefix::VistaJpeg, 600)}, STATUS_OK, 2},
        GateCase{"VistaAndXpStreamsCountAlike",
                 {S(Prefix::Thumbnail), S(Prefix::VistaPng), S(Prefix::Nothing), S(Prefix::VistaJpeg)}, STATUS_OK, 3},
        GateCase{"VistaStreamPassesTheGate", {S(Prefix::VistaJpeg), S(Prefix::Nothing)}, STATUS_OK, 1},
        GateCase{"VistaBitmapIsNoThumbnail", {S(Prefix::VistaBitmap)}, STATUS_READ_FAILED, 0},
        GateCase{"VistaHeaderOfAnotherKindIsNoThumbnail", {S(Prefix::VistaWrongKind)}, STATUS_READ_FAILED, 0},
        GateCase{"VistaHeaderOfAnotherSizeIsNoThumbnail",
                 {S(Prefix::Thumbnail), S(Prefix::VistaWrongSize)}, STATUS_OK, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The census reads 25 bytes of every stream, and more only of a stream whose
// first bytes open a Vista/7 header or a type-1 second header: files of the
// XP layout are read as they always were.
struct ReadCase {
  const char* name;
  std::vector<uint8_t> (*stream)();
  // What the tested stream alone adds to the totals; the XP stream ahead of it adds one count and
  // one read more.
  uint32_t count;
  int32_t reads;
};

class StreamReads : public Census, public ::testing::WithParamInterface<ReadCase> {};

// Behind an XP stream, which passes the gate and is read once.
TEST_P(StreamReads, AreOneOf25BytesUnlessASecondHeaderAsksForMore) {
  TempFile file(cfbwriter::write(
      {cfbwriter::stream(u"1", streamBytes(Prefix::Thumbnail, 600)), cfbwriter::stream(u"2", GetParam().stream())}));
  uint32_t count = 0;
  ASSERT_EQ(runCensus(file.name(), &count, nullptr), STATUS_OK);
  EXPECT_EQ(count, 1 + GetParam().count);
  // For the Vista row this is 1 + 2 = 3 reads: one for the XP stream, then the first 25 bytes and
  // one further read for the tested stream.
  EXPECT_EQ(platformCallCount(PlatformCall::StreamRead), 1 + GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamReads,
    ::testing::Values(ReadCase{"Xp", [] { return streamBytes(Prefix::Thumbnail, 600); }, 1, 1},
                      ReadCase{"Vista", [] { return streamBytes(Prefix::VistaPng, 600); }, 1, 2},
                      ReadCase{"Type1", [] { return pictures::makeType1Stream(9, 9); }, 1, 2},
                      ReadCase{"SecondHeaderOfAnotherSize",
                               [] {
                                 // The changed stream is neither counted nor read a second time,
                                 // and it does not fail the census, because the XP stream before
                                 // it has already passed the gate.
                                 std::vector<uint8_t> stream = pictures::makeType1Stream(9, 9);
                                 stream[16] ^= 1;  // bytes 12..19 are no second header of this stream
                                 return stream;
                               },
                               0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Census, FailingNextEndsWithTheCountSoFar) {
  const auto bytes = fileOf({S(Prefix::Thumbnail), S(Prefix::Thumbnail), S(Prefix::Thumbnail)});
  // The third call would have delivered the third thumbnail. An error from the enumerator ends the
  // census like the end of the list, so the two already counted stand and the status is STATUS_OK.
  platformFailCall(PlatformCall::EnumNext, 3, E_FAIL);
  const CensusResult result = census(bytes);
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(result.indexCount, 2u);
}

// An enumerator that answers S_OK without an element would be asked for ever.
TEST_F(Census, EnumeratorAnsweringWithoutAnElementEndsTheCensus) {
  const auto bytes = fileOf({S(Prefix::Thumbnail), S(Prefix::Thumbnail), S(Prefix::Thumbnail)});
  // Every call from the third on gets this answer, so a census that asked again would go on
  // asking; the call count of 3 shows that it stopped at the first one.
  platformFailCallsFrom(PlatformCall::EnumNext, 3, S_OK);
  const CensusResult result = census(bytes);
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(platformCallCount(PlatformCall::EnumNext), 3);
}

struct StorageFault {
  const char* name;
  PlatformCall call;
  // Which call of this kind fails, counted from 1.
  int32_t k;
};

class CensusFaults : public Census, public ::testing::WithParamInterface<StorageFault> {};

TEST_P(CensusFaults, FailWithEverythingReleased) {
  const auto bytes = fileOf({S(Prefix::Thumbnail), S(Prefix::Thumbnail)});
  platformFailCall(GetParam().call, GetParam().k, E_FAIL);
  const CensusResult result = census(bytes);
  EXPECT_EQ(result.status, STATUS_READ_FAILED);
  // The failing call is itself counted, so equality means that no call of the same kind followed
  // it.
  EXPECT_EQ(platformCallCount(GetParam().call), GetParam().k);
}

// OpenStream and Read fail at their second call, when one thumbnail has already been seen. Unlike
// a failing EnumNext, they must fail the whole census instead of giving the count so far.
INSTANTIATE_TEST_SUITE_P(Calls, CensusFaults,
                         ::testing::Values(StorageFault{"RootStat", PlatformCall::StorageStat, 1},
                                           StorageFault{"EnumElements", PlatformCall::StorageEnumElements, 1},
                                           StorageFault{"OpenStream", PlatformCall::StorageOpenStream, 2},
                                           StorageFault{"Read", PlatformCall::StreamRead, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Census, FileThatIsNoCompoundFileFails) {
  // 2048 bytes are more than the 512-byte header of a compound file, so the content and not a
  // missing header is what gets refused.
  const CensusResult result = census(std::vector<uint8_t>(2048, 'z'));
  EXPECT_EQ(result.status, STATUS_READ_FAILED);
  EXPECT_EQ(result.count, 777u);  // nothing stored
  uint32_t count = 0;
  // A file that cannot be opened gives the same status as one with the wrong content.
  EXPECT_EQ(runCensus(WIDE_TEXT("/nonexistent/Thumbs.db"), &count, nullptr), STATUS_READ_FAILED);
}

TEST_F(Census, ProbeOfAThumbsDbCountsWithoutMarkingACacheFile) {
  TempFile file(fileOf({S(Prefix::Thumbnail), S(Prefix::Byte0Mark), S(Prefix::Thumbnail)}));
  filtertest::OpenFile handle(file.name());
  int32_t isCacheFile = 0;
  uint32_t count = 0;
  ThumbnailIndex index{nullptr, 0, 0, 0, {}};
  EXPECT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, &index, 0), STATUS_OK);
  EXPECT_EQ(isCacheFile, 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(index.count, 2u);
  // A compound file gives the index a count but no table of entry offsets.
  EXPECT_EQ(index.entryOffsets, nullptr);
}

TEST_F(Census, RedirectedFileIsCountedThroughTheByteArray) {
  const auto bytes = fileOf({S(Prefix::Thumbnail), S(Prefix::Thumbnail)});
  // No file of this name is written by the test, so the count of 2 can only come from the bytes in
  // memory.
  ASSERT_EQ(kernelRedirectFromMemory(WIDE_TEXT("redirected.db"), bytes.data(), static_cast<uint32_t>(bytes.size())),
            STATUS_OK);
  uint32_t count = 0;
  EXPECT_EQ(runCensus(WIDE_TEXT("redirected.db"), &count, nullptr), STATUS_OK);
  EXPECT_EQ(count, 2u);
  // The redirect is registered by name and is taken back here, so that it does not outlast the
  // test.
  kernelUnregisterRedirect(WIDE_TEXT("redirected.db"));
}

}  // namespace
