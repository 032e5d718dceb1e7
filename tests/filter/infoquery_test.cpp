// The information query: page selection, descriptions, reporting, and the
// life of the private data.
#include <gtest/gtest.h>

#include <optional>

#include "cachewriter.h"
#include "filterfixture.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "filters/tdb/common/tdb/infoquery.h"
#include "stubdecoders.h"
#include "payloads.h"

namespace {

using filtertest::InfoSetup;
using filtertest::OpenFile;
using filtertest::TempFile;
using filtertest::infoStub;

using filtertest::bitmapLike;
using filtertest::kExif;

// Builds a cache file with one entry per payload, in order, so that page n is payload n. The
// entries all carry the same ten-character identifier, so tests tell pages apart by payload and
// never by name. The payloads are taken by value and moved into the entries.
cachewriter::File cacheOf(std::vector<std::vector<uint8_t>> payloads, uint32_t sizeClass = 1) {
  cachewriter::File cache;
  cache.sizeClass = sizeClass;
  for (auto& payload : payloads) {
    cachewriter::Entry entry;
    entry.identifier.assign(10, 'k');
    entry.payload = std::move(payload);
    cache.entries.push_back(std::move(entry));
  }
  return cache;
}

class InfoQuery : public tdbtest::KernelTest {
 protected:
  // The stub's answers live outside the fixture and tests change them without putting them back,
  // so they are reset before each test; a decoder answer of 0 would otherwise fail the next query.
  void SetUp() override {
    KernelTest::SetUp();
    filtertest::resetStubs();
  }
  // Runs fltInfo on `bytes`; the private data, if any was attached, is freed
  // again before the test's leak check.
  int32_t query(const std::vector<uint8_t>& bytes, std::optional<int32_t> page, bool withCache = true) {
    TempFile file(bytes);
    OpenFile handle(file.name());
    // An absent page still needs some number to build the setup; the 1 has no effect, because the
    // load options are then dropped below.
    InfoSetup setup(file.name(), handle.handle(), page.value_or(1), withCache);
    setup.call.infoFromMemory = filtertest::stubInfoFromMemory;
    // No page means a host that passes no load options at all, which is a different case from
    // asking for page 0.
    if (!page) setup.call.loadOptions = nullptr;
    const int32_t status = fltInfo(&setup.call);
    // The setup ends with this call, so what the tests look at is copied out first, and attachment
    // is noted before the free below.
    info_ = setup.info;
    attached_ = setup.privateData() != nullptr;
    // Runs with null too when nothing was attached, and must report success then as well.
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(setup.privateData()), 0), STATUS_OK);
    return status;
  }
  FileInfoRecord info_{};
  bool attached_ = false;
};

// `requested` is what the host asks for, empty for no load options; `described` is the page,
// counted from 1, that the query must settle on.
struct PageCase {
  const char* name;
  std::optional<int32_t> requested;
  int32_t described;
};

class InfoPages : public InfoQuery, public ::testing::WithParamInterface<PageCase> {};

// The payload's length shows which page reached the decoder: bitmapLike(n) is 20 + n bytes long. A
// request for page 5 of 3 must describe page 3, so the stub has to see 23 bytes and not merely a
// clamped page number.
TEST_P(InfoPages, ClampIntoTheThumbnails) {
  const auto bytes = cachewriter::write(cacheOf({bitmapLike(1), bitmapLike(2), bitmapLike(3)}));
  ASSERT_EQ(query(bytes, GetParam().requested), STATUS_OK);
  EXPECT_EQ(info_.pageNumber, GetParam().described);
  EXPECT_EQ(info_.totalPages, 3);
  EXPECT_EQ(infoStub().dataSize, 20u + static_cast<uint32_t>(GetParam().described));
}

// Requests below 1 end at the first page and those above 3 at the last; 32000 gets no special
// treatment and gives page 3.
INSTANTIATE_TEST_SUITE_P(Requests, InfoPages,
                         ::testing::Values(PageCase{"NoOptions", std::nullopt, 1}, PageCase{"Zero", 0, 1},
                                           PageCase{"Negative", -3, 1}, PageCase{"InRange", 2, 2},
                                           PageCase{"PastTheEnd", 5, 3}, PageCase{"FirstPageRequest", 32000, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoQuery, RecognisedPayloadIsDescribedByTheHostDecoder) {
  // Only the letters at offsets 1 to 3 are those of a PNG signature: the first byte is 0 instead
  // of 0x89 and the rest is filler, yet the payload must count as PNG. Its twelve bytes also clear
  // the ten-byte minimum.
  const auto bytes = cachewriter::write(cacheOf({{0x00, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8}}));
  ASSERT_EQ(query(bytes, 1), STATUS_OK);
  EXPECT_EQ(infoStub().calls, 1);
  EXPECT_EQ(infoStub().infoSize, FILE_INFO_RECORD_SIZE);
  // The template is the record as the decoder received it: already sized, and carrying the
  // payload's format, which must not reach the caller.
  EXPECT_EQ(infoStub().template_.structSize, FILE_INFO_RECORD_SIZE);
  EXPECT_EQ(infoStub().template_.format, FORMAT_PNG);
  EXPECT_EQ(infoStub().template_.infoFlags, INFO_FLAGS_TEMPLATE);
  EXPECT_EQ(infoStub().dataSize, 12u);
  // The container's format, never the payload's.
  EXPECT_EQ(info_.format, FORMAT_TDB_CACHE);
  EXPECT_EQ(info_.width, 10);
  EXPECT_EQ(info_.height, 4);
  EXPECT_EQ(info_.bitsPerPixel, 24);
  // The two attributes differ, as do the two resolutions, so a swapped pair would show.
  EXPECT_EQ(info_.decoderAttribute1, 7);
  EXPECT_EQ(info_.decoderAttribute2, 9);
  EXPECT_EQ(info_.xResolution, 72);
  EXPECT_EQ(info_.yResolution, 73);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info_.compression)), u"Zip");
  EXPECT_EQ(info_.sizeInBytesLow, 4u * 32);  // 30 bytes a row, padded to 32
  EXPECT_EQ(info_.structSize, FILE_INFO_RECORD_SIZE);  // the caller's own
}

// `side` is both width and height. `sizeInBytes` is side * side * 3, since rows of these widths
// need no padding: 96 * 3 = 288 bytes a row, times 96 rows is 27648.
struct DefaultCase {
  uint32_t sizeClass;
  int32_t side;
  uint32_t sizeInBytes;
};

class DefaultDescriptions : public InfoQuery, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultDescriptions, FollowTheSizeClass) {
  const auto bytes = cachewriter::write(cacheOf({kExif}, GetParam().sizeClass));
  ASSERT_EQ(query(bytes, 1), STATUS_OK);
  // With the decoder never called, all that follows can only come from the size class and fixed
  // defaults.
  EXPECT_EQ(infoStub().calls, 0);
  EXPECT_EQ(info_.format, FORMAT_TDB_CACHE);
  EXPECT_EQ(info_.width, GetParam().side);
  EXPECT_EQ(info_.height, GetParam().side);
  EXPECT_EQ(info_.bitsPerPixel, 24);
  EXPECT_EQ(info_.decoderAttribute1, 1);
  EXPECT_EQ(info_.decoderAttribute2, 0);
  EXPECT_EQ(info_.xResolution, 150);
  EXPECT_EQ(info_.yResolution, 150);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info_.compression)), u"None");
  EXPECT_EQ(info_.sizeInBytesLow, GetParam().sizeInBytes);
  EXPECT_EQ(info_.sizeInBytesHigh, 0u);
}

// Classes 7 and 0xFFFFFFFF have no known side: the query still succeeds, with a picture of 0 by 0.
// The largest value would be -1 if it were taken as signed.
INSTANTIATE_TEST_SUITE_P(SizeClasses, DefaultDescriptions,
                         ::testing::Values(DefaultCase{0, 32, 3072}, DefaultCase{1, 96, 27648},
                                           DefaultCase{2, 256, 196608}, DefaultCase{3, 1024, 3145728},
                                           DefaultCase{7, 0, 0}, DefaultCase{0xFFFFFFFF, 0, 0}));

TEST_F(InfoQuery, PayloadShorterThanTenBytesGetsTheDefaultDescription) {
  // The locator's ten bytes run into what follows the entry and see "BM";
  // the four-byte payload itself is too short to be a picture.
  cachewriter::File cache = cacheOf({{'B', 'M', 0, 0}}, 2);
  // Gives the locator's read something to run into: four bytes come from the payload and six from
  // here. A read that came back short would fail the query instead.
  cache.trailing.assign(16, 0);
  const auto bytes = cachewriter::write(cache);
  ASSERT_EQ(query(bytes, 1), STATUS_OK);
  EXPECT_EQ(infoStub().calls, 0);
  // Size class 2 gives 256; the stub's own answer would have been 10.
  EXPECT_EQ(info_.width, 256);
}

// 33 pixels of one bit take 5 bytes, padded to 8, times 10 rows is 80. The second case has rows of
// 262140 bytes, and 65535 of them exceed 32 bits.
TEST(UncompressedSize, PadsRowsToFourBytesIn64Bits) {
  EXPECT_EQ(uncompressedSize(33, 10, 1), 80u);
  EXPECT_EQ(uncompressedSize(65535, 65535, 32), 17179344900ull);
  EXPECT_EQ(uncompressedSize(0, 10, 24), 0u);
}

TEST_F(InfoQuery, ReportsSizesWhoseHighHalfIsSet) {
  infoStub().width = 65535;
  infoStub().height = 65535;
  infoStub().bitsPerPixel = 32;
  ASSERT_EQ(query(cachewriter::write(cacheOf({bitmapLike(0)})), 1), STATUS_OK);
  // The high half is 3 here, so a size cut to 32 bits would not compare equal.
  const uint64_t size = (static_cast<uint64_t>(info_.sizeInBytesHigh) << 32) | info_.sizeInBytesLow;
  EXPECT_EQ(size, 17179344900ull);
}

TEST_F(InfoQuery, CompressionNameWithoutTerminatorLeavesItEmpty) {
  // Fills the whole field and leaves no room for a zero. The name must be dropped, not cut short,
  // and the query still succeeds.
  infoStub().compression.assign(COMPRESSION_NAME_CHARS, 'x');
  ASSERT_EQ(query(cachewriter::write(cacheOf({bitmapLike(0)})), 1), STATUS_OK);
  EXPECT_EQ(info_.compression[0], 0);

  // The longest name that fits: one character less, with its zero in the last place.
  infoStub().compression.assign(COMPRESSION_NAME_CHARS - 1, 'y');
  infoStub().compression.push_back(0);
  ASSERT_EQ(query(cachewriter::write(cacheOf({bitmapLike(0)})), 1), STATUS_OK);
  EXPECT_EQ(info_.compression[COMPRESSION_NAME_CHARS - 2], 'y');
  EXPECT_EQ(info_.compression[COMPRESSION_NAME_CHARS - 1], 0);
}

TEST_F(InfoQuery, FailingQueryWritesNothingIntoTheCallersRecord) {
  infoStub().answer = 0;
  TempFile file(cachewriter::write(cacheOf({bitmapLike(0)})));
  OpenFile handle(file.name());
  InfoSetup setup(file.name(), handle.handle());
  setup.call.infoFromMemory = filtertest::stubInfoFromMemory;
  // A pattern other than zero, so that clearing the record would be noticed as much as filling it.
  std::memset(&setup.info, 0x5A, sizeof setup.info);
  const FileInfoRecord before = setup.info;
  EXPECT_EQ(fltInfo(&setup.call), STATUS_READ_FAILED);
  EXPECT_EQ(std::memcmp(&before, &setup.info, sizeof before), 0);
  EXPECT_EQ(setup.privateData(), nullptr);
}

// The life of a private data block the query creates.
struct LifecycleCase {
  const char* name;
  // Without a cache record there is nowhere to attach the private data, so the query must release
  // it itself even when it succeeds.
  bool withCache;
  int32_t decoderAnswer;
  int32_t status;
  bool attached;
};

class PrivateDataLifecycle : public InfoQuery, public ::testing::WithParamInterface<LifecycleCase> {};

TEST_P(PrivateDataLifecycle, FollowsTheOutcome) {
  infoStub().answer = GetParam().decoderAnswer;
  EXPECT_EQ(query(cachewriter::write(cacheOf({bitmapLike(0)})), 1, GetParam().withCache), GetParam().status);
  EXPECT_EQ(attached_, GetParam().attached);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PrivateDataLifecycle,
                         ::testing::Values(LifecycleCase{"SuccessWithCache", true, 1, STATUS_OK, true},
                                           LifecycleCase{"FailureWithCache", true, 0, STATUS_READ_FAILED, false},
                                           LifecycleCase{"SuccessWithoutCache", false, 1, STATUS_OK, false},
                                           LifecycleCase{"FailureWithoutCache", false, 0, STATUS_READ_FAILED, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoQuery, NotADatabaseReleasesWhatItBuilt) {
  EXPECT_EQ(query(std::vector<uint8_t>(100, 'q'), 1), STATUS_BAD_FORMAT);
  EXPECT_FALSE(attached_);
}

TEST_F(InfoQuery, CacheFileWithoutThumbnailsIsABadFormat) {
  cachewriter::File cache = cacheOf({bitmapLike(0)});
  // An entry that states no data is not a thumbnail, and it is the only one. A database with no
  // pages is refused, not described with a page count of 0.
  cache.entries[0].dataSize = 0;
  EXPECT_EQ(query(cachewriter::write(cache), 1), STATUS_BAD_FORMAT);
  EXPECT_FALSE(attached_);
}

// Every failure of the cache branch, by fault injection, ends with nothing
// leaked and nothing attached.
struct FaultCase {
  const char* name;
  int32_t failAllocation;   // k-th allocation of the query, 0 for none
  int32_t shortReadAsking;  // the first read of this many bytes after the probe comes back one byte short
  int32_t status;
};

class InfoFaults : public InfoQuery, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InfoFaults, ReleaseEverything) {
  // A payload of 50 bytes, a size no other read of the query asks for, so 50 picks out the
  // payload's read.
  const auto bytes = cachewriter::write(cacheOf({bitmapLike(30)}));
  TempFile file(bytes);
  OpenFile handle(file.name());
  InfoSetup setup(file.name(), handle.handle());
  setup.call.infoFromMemory = filtertest::stubInfoFromMemory;
  // Reads of the query: signature 8, header 24, entry 56, then the header
  // again 24, the locator's header 24, entry 56, ten bytes, the payload's
  // last byte (the file holds it), the payload.
  const int32_t readOrder[] = {8, 24, 56, 24, 24, 56, 10, 1, 50};
  if (GetParam().shortReadAsking != 0) {
    int32_t k = 0;
    // Starts past the probe's three reads. Asking for 24 thus finds index 3, the fourth read,
    // where the header is read again; asking for 56 finds the sixth.
    for (int32_t i = 3; i < 9; ++i) {
      if (readOrder[i] == GetParam().shortReadAsking) {
        // Reads are counted from 1, array indexes from 0.
        k = i + 1;
        break;
      }
    }
    // Catches a case whose size matches no read, which would otherwise inject no fault.
    ASSERT_GT(k, 0);
    kernelShortenRead(k, GetParam().shortReadAsking - 1);
  }
  if (GetParam().failAllocation != 0) kernelFailAllocation(GetParam().failAllocation);
  EXPECT_EQ(fltInfo(&setup.call), GetParam().status);
  EXPECT_EQ(setup.privateData(), nullptr);
}

// Allocations 1 to 3 build what a session keeps; 4 and 5 are made anew by each query. A failed
// allocation and a short read must stay distinguishable by status.
INSTANTIATE_TEST_SUITE_P(
    Faults, InfoFaults,
    ::testing::Values(FaultCase{"NoPrivateData", 1, 0, STATUS_NO_MEMORY},
                      FaultCase{"NoIndex", 2, 0, STATUS_NO_MEMORY},
                      FaultCase{"NoOffsetsArray", 3, 0, STATUS_NO_MEMORY},
                      FaultCase{"NoLocatorBlock", 4, 0, STATUS_NO_MEMORY},
                      FaultCase{"NoPayloadBuffer", 5, 0, STATUS_NO_MEMORY},
                      FaultCase{"HeaderReadAgain", 0, 24, STATUS_READ_FAILED},
                      FaultCase{"EntryHeader", 0, 56, STATUS_READ_FAILED},
                      FaultCase{"TenBytes", 0, 10, STATUS_READ_FAILED},
                      FaultCase{"PayloadEnd", 0, 1, STATUS_READ_FAILED},
                      FaultCase{"Payload", 0, 50, STATUS_READ_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoQuery, CachedPrivateDataIsReusedAndItsArrayKept) {
  const auto bytes = cachewriter::write(cacheOf({bitmapLike(1), bitmapLike(2)}));
  TempFile file(bytes);
  OpenFile handle(file.name());
  InfoSetup setup(file.name(), handle.handle(), 2);
  setup.call.infoFromMemory = filtertest::stubInfoFromMemory;
  ASSERT_EQ(fltInfo(&setup.call), STATUS_OK);
  auto* data = static_cast<FilterPrivateData*>(setup.privateData());
  ASSERT_NE(data, nullptr);
  // The array's address is remembered, because an index built again could hold equal offsets and
  // go unnoticed.
  const uint32_t* array = data->index->entryOffsets;

  kernelClearCallLog();
  infoStub().answer = 0;  // a failing query leaves cached data alone
  EXPECT_EQ(fltInfo(&setup.call), STATUS_READ_FAILED);
  // A failing query discards only private data it created itself; data it found attached stays
  // with the session.
  EXPECT_EQ(setup.privateData(), data);
  infoStub().answer = 1;
  ASSERT_EQ(fltInfo(&setup.call), STATUS_OK);
  EXPECT_EQ(data->index->entryOffsets, array);
  // Entries added a second time to the kept index would make this 4.
  EXPECT_EQ(data->index->count, 2u);
  // Only the locator's block and the payload buffer were allocated, twice.
  EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalAlloc) + kernelCallsOf(filtertest::kOrdinalAllocZeroed), 4);
  EXPECT_EQ(fltFreeData(data, 0), STATUS_OK);
}

}  // namespace
