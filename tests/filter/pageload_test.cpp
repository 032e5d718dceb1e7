// The page load: page selection, the cache branch, white pages, row delivery
// and every failure exit.
#include <gtest/gtest.h>

#include "cachewriter.h"
#include "filterfixture.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "filters/tdb/common/tdb/pageload.h"
#include "stubdecoders.h"
#include "payloads.h"

namespace {

using filtertest::InfoSetup;
using filtertest::LoadSetup;
using filtertest::OpenFile;
using filtertest::TempFile;
using filtertest::loadStub;

using filtertest::bitmapLike;
using filtertest::kExif;

// Runs fltLoad over small cache files in temporary storage, with a stub in place of the decoder
// and a kernel that logs its services and can fail them. A test builds the file bytes, describes
// the request in a LoadSetup, arms a fault or clears the call log where needed, and then loads.
// Results are read from the returned status, the stub's record of the decode, the rows gathered in
// the setup and the kernel's call log. The stub's state outlives a single load, so the fixture
// resets it before each test. Payload length identifies a page.
std::vector<uint8_t> cacheBytes(std::vector<std::vector<uint8_t>> payloads) {
  cachewriter::File cache;
  for (auto& payload : payloads) {
    cachewriter::Entry entry;
    entry.identifier.assign(6, 'k');
    entry.payload = std::move(payload);
    cache.entries.push_back(std::move(entry));
  }
  return cachewriter::write(cache);
}

// Page k holds 20 + k bytes, so the size that reaches the decoder tells which page was picked:
// page 4 arrives as 24 bytes.
std::vector<uint8_t> fivePages() {
  return cacheBytes({bitmapLike(1), bitmapLike(2), bitmapLike(3), bitmapLike(4), bitmapLike(5)});
}

class PageLoad : public tdbtest::KernelTest {
 protected:
  // The base fixture is set up first, then the stub, so a test may change loadStub() in its body
  // but starts from the stub's defaults.
  void SetUp() override {
    KernelTest::SetUp();
    filtertest::resetStubs();
  }
  // Loads from `file` without a cache record, with the stub decoder, into a
  // destination of the stub's picture unless the test described another.
  int32_t load(const TempFile&, LoadSetup& setup) {
    // Set on every call, so a test that needs another decoder must call fltLoad itself instead of
    // going through this helper.
    setup.call.loadFromMemory = filtertest::stubLoadFromMemory;
    // The stub's size is read here, at load time, so a test has to change loadStub().width or
    // height before calling load. A destination the test described itself is left alone, even if
    // it differs from the stub's picture.
    if (!setup.destinationDescribed()) {
      setup.describeDestination(loadStub().width, loadStub().height, loadStub().bitsPerPixel);
    }
    return fltLoad(&setup.call);
  }
};

struct LoadPageCase {
  const char* name;
  int32_t requested;  // 0 with noOptions: no LoadOptions
  bool noOptions;
  // One-based number of the page expected to reach the decoder, not the size of its payload.
  uint32_t loaded;
};

class LoadPages : public PageLoad, public ::testing::WithParamInterface<LoadPageCase> {};

TEST_P(LoadPages, FollowTheSelectionRule) {
  TempFile file(fivePages());
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr, GetParam().requested);
  // Removes the whole options record after the setup has built it, so this case differs from a
  // request for page 0 although both expect page 1.
  if (GetParam().noOptions) setup.call.loadOptions = nullptr;
  ASSERT_EQ(load(file, setup), STATUS_OK);
  EXPECT_EQ(loadStub().dataSize, 20 + GetParam().loaded);
}

// Zero and negative requests fall back to page 1, and 7 is cut to the last page, 5. The value
// 32000 is also past the end but must give page 1, so it has to be recognised before the cut to
// the page count.
INSTANTIATE_TEST_SUITE_P(Requests, LoadPages,
                         ::testing::Values(LoadPageCase{"NoOptions", 0, true, 1}, LoadPageCase{"Zero", 0, false, 1},
                                           LoadPageCase{"Negative", -2, false, 1},
                                           LoadPageCase{"Last", 5, false, 5}, LoadPageCase{"PastTheEnd", 7, false, 5},
                                           LoadPageCase{"FirstPageRequest", 32000, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageLoad, DecoderGetsThePayloadAndTheDestinationsPreference) {
  TempFile file(fivePages());
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr, 2);
  // The destination's wish of 32 bits must reach the decoder unchanged, whatever depth the stub's
  // picture has.
  setup.destination.preferredBitsPerPixel = 32;
  ASSERT_EQ(load(file, setup), STATUS_OK);
  EXPECT_EQ(loadStub().calls, 1);
  EXPECT_EQ(loadStub().preferredBits, 32);
  EXPECT_EQ(loadStub().template_.format, FORMAT_BMP);
  EXPECT_EQ(loadStub().template_.infoFlags, INFO_FLAGS_TEMPLATE);
  EXPECT_EQ(loadStub().template_.structSize, FILE_INFO_RECORD_SIZE);
}

struct RowCase {
  int32_t height;
  // Expected flags in delivery order, one per row. The list is empty for a picture without rows,
  // where the callback must not run.
  std::vector<int32_t> flags;
};

class RowFlags : public PageLoad, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowFlags, MarkTheFirstAndLastRows) {
  TempFile file(cacheBytes({bitmapLike(0)}));
  loadStub().height = GetParam().height;
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr);
  // 3 pixels take 9 bytes, which rounds up to 12 at the next multiple of four. The collector needs
  // this length to know how much of each row to keep.
  setup.rows.rowBytes = 12;  // 3 pixels of 24 bits, padded
  // Cleared just before the load, so that the completion count below covers this load alone.
  kernelClearCallLog();
  ASSERT_EQ(load(file, setup), STATUS_OK);
  EXPECT_EQ(setup.rows.flags, GetParam().flags);
  for (size_t r = 0; r < setup.rows.rows.size(); ++r) {
    // Row r is expected to be filled with the value r + 1, so a swapped, repeated or skipped row
    // shows up in the bytes as well as in the indices.
    EXPECT_EQ(setup.rows.rows[r], std::vector<uint8_t>(12, static_cast<uint8_t>(r + 1))) << "row " << r;
    EXPECT_EQ(setup.rows.indices[r], static_cast<int32_t>(r));
  }
  // Completion gets the working bitmap on success.
  ASSERT_EQ(kernelCallsOf(filtertest::kOrdinalCompleteLoad), 1);
  for (int32_t i = 0; i < kernelCallCount(); ++i) {
    const KernelCall* call = kernelCallAt(i);
    if (call->ordinal != filtertest::kOrdinalCompleteLoad) continue;
    // The destination record is what a stopped load hands to completion, so the pointer tells the
    // two outcomes apart.
    EXPECT_NE(call->pointer, &setup.destination);
    EXPECT_EQ(call->value, STATUS_OK);
  }
}

// Each row carries 3, the first adds 4 and the last adds 8. A middle row is therefore 3, the first
// 7, the last 11, and a single row is both first and last: 3 + 4 + 8 = 15. Height 0 still expects
// a successful load and one completion call.
INSTANTIATE_TEST_SUITE_P(Heights, RowFlags,
                         ::testing::Values(RowCase{0, {}}, RowCase{1, {15}}, RowCase{2, {7, 11}}, RowCase{3, {7, 3, 11}},
                                           RowCase{5, {7, 3, 3, 3, 11}}));

// Calls rowFlags directly with a zero-based row and the height, so the last of four rows is row 3.
TEST_F(PageLoad, RowFlagsOfEveryRow) {
  EXPECT_EQ(rowFlags(0, 1), 15);
  EXPECT_EQ(rowFlags(0, 4), 7);
  EXPECT_EQ(rowFlags(2, 4), 3);
  EXPECT_EQ(rowFlags(3, 4), 11);
}

TEST_F(PageLoad, RowCallbackThatStopsEndsTheLoadWithTheCompletionResult) {
  TempFile file(cacheBytes({bitmapLike(0)}));
  loadStub().height = 6;
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr);
  setup.rows.stopAtRow = 2;
  setup.rows.stopAnswer = 0;
  // Completion is made to answer 77, a value no other step here gives, which proves that the load
  // returns completion's answer after a stop.
  kernelFailService(filtertest::kOrdinalCompleteLoad, 77);
  kernelClearCallLog();
  EXPECT_EQ(load(file, setup), 77);
  kernelClearServiceFailures();
  // Row 2 is in the list because its callback ran and then asked to stop; rows 3 to 5 must not be
  // delivered.
  EXPECT_EQ(setup.rows.indices, (std::vector<int32_t>{0, 1, 2}));
  ASSERT_EQ(kernelCallsOf(filtertest::kOrdinalCompleteLoad), 1);
  for (int32_t i = 0; i < kernelCallCount(); ++i) {
    const KernelCall* call = kernelCallAt(i);
    if (call->ordinal == filtertest::kOrdinalCompleteLoad) {
      EXPECT_EQ(call->pointer, &setup.destination);
      // Completion is told the callback's own answer, the 0 set in stopAnswer.
      EXPECT_EQ(call->value, 0);
    }
  }
}

TEST_F(PageLoad, ShortRowCopyFailsWhateverTheCompletionSays) {
  TempFile file(cacheBytes({bitmapLike(0)}));
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr);
  kernelFailService(ORDINAL_hostReadBitmapRow, 5);  // copies 5 bytes
  // Completion answers 1 here, yet the copy failure must win. This is the opposite of a stop by
  // the callback, where completion's answer is the result.
  kernelFailService(filtertest::kOrdinalCompleteLoad, 1);
  EXPECT_EQ(load(file, setup), STATUS_READ_FAILED);
  kernelClearServiceFailures();
  // The first row already comes up short, so it must fail before the callback sees a partly filled
  // buffer.
  EXPECT_TRUE(setup.rows.flags.empty());
}

TEST_F(PageLoad, UnrecognisedPayloadBecomesAWhitePageOfTheDestinationsSize) {
  TempFile file(cacheBytes({kExif}));
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr);
  setup.describeDestination(5, 3, 24);
  // 5 pixels of 24 bits take 15 bytes, padded to 16. The check below compares only the 15 pixel
  // bytes and leaves the padding byte open.
  setup.rows.rowBytes = 16;
  setup.call.loadFromMemory = filtertest::stubLoadFromMemory;
  ASSERT_EQ(fltLoad(&setup.call), STATUS_OK);
  EXPECT_EQ(loadStub().calls, 0);
  ASSERT_EQ(setup.rows.rows.size(), 3u);
  for (const auto& row : setup.rows.rows) {
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 15), std::vector<uint8_t>(15, 0xFF));
  }
}

TEST_F(PageLoad, NoThumbnailIsABadFormatWithNoBitmapWork) {
  cachewriter::File cache;
  cachewriter::Entry entry;
  entry.payload = bitmapLike(0);
  // The payload bytes are still supplied; only the recorded size says there is no picture. The
  // walk goes by that size, so the file has no page to load.
  entry.dataSize = 0;
  cache.entries = {entry};
  TempFile file(cachewriter::write(cache));
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr);
  kernelClearCallLog();
  EXPECT_EQ(load(file, setup), STATUS_BAD_FORMAT);
  // Call counts cannot be negative, so a sum of zero means that none of the three services ran.
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostInitBitmap) + kernelCallsOf(ORDINAL_hostAllocBitmapPixels) +
                kernelCallsOf(filtertest::kOrdinalCompleteLoad),
            0);
  EXPECT_EQ(loadStub().calls, 0);
  EXPECT_TRUE(setup.rows.flags.empty());
}

TEST_F(PageLoad, FileThatCannotBeOpenedCallsNothingElse) {
  LoadSetup setup(WIDE_TEXT("/nonexistent/thumbcache_1.db"), FORMAT_TDB_CACHE, nullptr);
  kernelClearCallLog();
  // The empty TempFile only satisfies the helper's signature. The load opens the path named in the
  // setup, so that path decides the result.
  EXPECT_EQ(load(TempFile({}), setup), STATUS_OPEN_FAILED);
  EXPECT_EQ(filtertest::servicesCalled(), (std::vector<int32_t>{filtertest::kOrdinalOpenFile}));
}

TEST_F(PageLoad, IndexLeftByTheQueryIsUsedWithoutANewWalk) {
  TempFile file(fivePages());
  FilterCacheRecord cache{};
  {
    // The inner scope ends the query's use of its handle before the load opens the file for
    // itself.
    OpenFile handle(file.name());
    InfoSetup info(file.name(), handle.handle(), 1);
    info.call.infoFromMemory = filtertest::stubInfoFromMemory;
    info.call.cache = &cache;
    ASSERT_EQ(fltInfo(&info.call), STATUS_OK);
  }
  ASSERT_NE(cache.privateData, nullptr);
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, &cache, 4);
  kernelClearCallLog();
  ASSERT_EQ(load(file, setup), STATUS_OK);
  // The locator's header, entry and ten bytes, the payload's last byte, then
  // the payload: no walk.
  EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalReadFile), 5);
  EXPECT_EQ(loadStub().dataSize, 24u);
  // The load leaves the index in the cache record, so the test still owns the private data and has
  // to free it.
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(cache.privateData), 0), STATUS_OK);
}

TEST_F(PageLoad, CachedIndexWithoutOffsetsIsABadFormat) {
  // What a compound-file query leaves: an index with a count and no array.
  TempFile file(fivePages());
  auto* data = static_cast<FilterPrivateData*>(hostAllocZeroed(1, sizeof(FilterPrivateData), 1, WIDE_TEXT("t")));
  // Zeroed memory leaves entryOffsets null, so setting only count builds the inconsistent index:
  // three pages claimed, none that can be located.
  data->index = static_cast<ThumbnailIndex*>(hostAllocZeroed(1, sizeof(ThumbnailIndex), 1, WIDE_TEXT("t")));
  data->index->count = 3;
  FilterCacheRecord cache{};
  cache.privateData = data;
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, &cache);
  EXPECT_EQ(load(file, setup), STATUS_BAD_FORMAT);
  EXPECT_EQ(loadStub().calls, 0);
  EXPECT_EQ(fltFreeData(data, 0), STATUS_OK);
}

// Every failure exit of the page load, by fault injection.
struct LoadFault {
  const char* name;
  // Zero in this field, in shortRead and in failOrdinal means no such fault, since the test arms
  // only nonzero ones.
  int32_t failAllocation = 0;  // k-th allocation of the load
  int32_t shortRead = 0;       // k-th read of the load
  // One byte is short for the larger reads, but the read of the payload's last byte asks for just
  // one. PayloadEndReadShort therefore sets 0, or that read would succeed.
  uint32_t shortReadBytes = 1;  // what that read delivers
  int32_t failOrdinal = 0;     // a service answering `serviceStatus`
  // For the row copy this is a number of bytes, not a status: ShortRowCopy answers 3 and expects
  // STATUS_READ_FAILED.
  int32_t serviceStatus = 0;
  // The default 1 lets the load go on to the rows; a negative answer must come back unchanged as
  // the load's status.
  int32_t decoderAnswer = 1;
  bool fillInPart = false;
  // The decoder is skipped for this payload, so its allocations drop out and the fifth one is the
  // row buffer, which is what NoRowBuffer relies on.
  bool unrecognised = false;  // an Exif payload: the white-page steps run
  int32_t status = STATUS_OK;
};

class LoadFaults : public PageLoad, public ::testing::WithParamInterface<LoadFault> {};

TEST_P(LoadFaults, ReleaseEverything) {
  const LoadFault& fault = GetParam();
  TempFile file(cacheBytes({fault.unrecognised ? kExif : bitmapLike(4)}));
  LoadSetup setup(file.name(), FORMAT_TDB_CACHE, nullptr);
  setup.describeDestination(4, 4, 24);
  loadStub().width = 4;
  loadStub().height = 4;
  loadStub().answer = fault.decoderAnswer;
  loadStub().fillInPart = fault.fillInPart;
  // Faults are armed after the file and setup exist, so that the allocation and read numbers count
  // from the start of the load.
  if (fault.failAllocation != 0) kernelFailAllocation(fault.failAllocation);
  if (fault.shortRead != 0) kernelShortenRead(fault.shortRead, fault.shortReadBytes);
  if (fault.failOrdinal != 0) kernelFailService(fault.failOrdinal, fault.serviceStatus);
  EXPECT_EQ(load(file, setup), fault.status);
  kernelClearServiceFailures();
}

// Allocations of a load without a cache record: index 1, offsets array 2,
// locator block 3, payload 4, then the decoder's, then the row buffer. Reads:
// signature 1, header 2, entry 3, locator header 4, entry 5, ten bytes 6,
// the payload's last byte 7 (the file holds it), payload 8. Running out of
// memory is said as such wherever it happens.
INSTANTIATE_TEST_SUITE_P(
    Faults, LoadFaults,
    ::testing::Values(
        LoadFault{.name = "NoIndex", .failAllocation = 1, .status = STATUS_NO_MEMORY},
        LoadFault{.name = "NoOffsetsArray", .failAllocation = 2, .status = STATUS_NO_MEMORY},
        LoadFault{.name = "WalkReadShort", .shortRead = 3, .status = STATUS_BAD_FORMAT},
        LoadFault{.name = "NoLocatorBlock", .failAllocation = 3, .status = STATUS_NO_MEMORY},
        LoadFault{.name = "LocatorReadShort", .shortRead = 6, .status = STATUS_READ_FAILED},
        LoadFault{.name = "NoPayloadBuffer", .failAllocation = 4, .status = STATUS_NO_MEMORY},
        LoadFault{.name = "PayloadEndReadShort", .shortRead = 7, .shortReadBytes = 0, .status = STATUS_READ_FAILED},
        LoadFault{.name = "PayloadReadShort", .shortRead = 8, .status = STATUS_READ_FAILED},
        LoadFault{.name = "DecoderFails", .decoderAnswer = -61, .status = -61},
        LoadFault{.name = "DecoderFailsAfterFillingInPart", .decoderAnswer = -62, .fillInPart = true, .status = -62},
        LoadFault{.name = "WhitePageInitFails", .failOrdinal = ORDINAL_hostInitBitmap, .serviceStatus = -44, .unrecognised = true, .status = -44},
        LoadFault{.name = "WhitePagePixelsFail", .failOrdinal = ORDINAL_hostAllocBitmapPixels, .serviceStatus = -45, .unrecognised = true, .status = -45},
        LoadFault{.name = "NoRowBuffer", .failAllocation = 5, .unrecognised = true, .status = STATUS_NO_MEMORY},
        LoadFault{.name = "RowAccessFails", .failOrdinal = ORDINAL_hostPrepareRowAccess, .serviceStatus = -46, .status = -46},
        LoadFault{.name = "ShortRowCopy", .failOrdinal = ORDINAL_hostReadBitmapRow, .serviceStatus = 3, .status = STATUS_READ_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
