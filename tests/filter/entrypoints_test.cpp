// The exports: null records, release of private data, the load hook.
#include <gtest/gtest.h>

#include "filterfixture.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "filters/tdb/common/tdb/privatedata.h"

namespace {

using filtertest::freedBlocks;
using tdbtest::KernelTest;

class EntryPoints : public KernelTest {};

// The kernel's call count must still be zero, so the null check has to come before any host
// service, including one that would merely report the error.
TEST_F(EntryPoints, NullCallRecordsAreRefusedBeforeAnyService) {
  EXPECT_EQ(fltInfo(nullptr), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(fltLoad(nullptr), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelCallCount(), 0);
}

// Null host pointers inside a call record are refused the same way.
struct NullField {
  const char* name;
  // Gets both records although each case touches one, so that a single table can serve the query
  // and the load.
  void (*clear)(InfoCall&, LoadCall&);
  // Selects the operation under test: true for fltLoad, false for fltInfo.
  bool load;
};

class NullFields : public KernelTest, public ::testing::WithParamInterface<NullField> {};

TEST_P(NullFields, AreRefusedBeforeAnyService) {
  FileInfoRecord info{};
  BitmapRecord bitmap{};
  LoadOptions options{};
  InfoCall infoCall{};
  infoCall.fileName = WIDE_TEXT("unused");
  // No file was opened for this number. That does no harm, because the call has to be refused
  // before the handle is used.
  infoCall.fileHandle = 5;
  infoCall.fileInfo = &info;
  infoCall.loadOptions = &options;
  infoCall.infoFromMemory = kernelInfoFromMemory;
  LoadCall loadCall{};
  loadCall.fileName = WIDE_TEXT("unused");
  loadCall.bitmap = &bitmap;
  loadCall.rowCallback = filtertest::recordRow;
  loadCall.fileInfo = &info;
  loadCall.loadFromMemory = kernelLoadFromMemory;
  // The pointers the cases clear were all filled in above, so the one cleared here is the reason
  // for the refusal.
  GetParam().clear(infoCall, loadCall);
  const int32_t status = GetParam().load ? fltLoad(&loadCall) : fltInfo(&infoCall);
  EXPECT_EQ(status, STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelCallCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Records, NullFields,
    ::testing::Values(NullField{"InfoFileInfo", [](InfoCall& c, LoadCall&) { c.fileInfo = nullptr; }, false},
                      NullField{"InfoDecoder", [](InfoCall& c, LoadCall&) { c.infoFromMemory = nullptr; }, false},
                      NullField{"LoadFileInfo", [](InfoCall&, LoadCall& c) { c.fileInfo = nullptr; }, true},
                      NullField{"LoadBitmap", [](InfoCall&, LoadCall& c) { c.bitmap = nullptr; }, true},
                      NullField{"LoadRowCallback", [](InfoCall&, LoadCall& c) { c.rowCallback = nullptr; }, true},
                      NullField{"LoadDecoder", [](InfoCall&, LoadCall& c) { c.loadFromMemory = nullptr; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A private data block as the information query builds it for a cache file.
FilterPrivateData* makeCachePrivateData(uint32_t slots) {
  // The blocks come from the host's allocator because fltFreeData gives them back through
  // hostFree. Zeroed memory matters as well: with slots == 0 entryOffsets stays null, as for an
  // index without an offset table.
  auto* data = static_cast<FilterPrivateData*>(hostAllocZeroed(1, sizeof(FilterPrivateData), 1, WIDE_TEXT("test")));
  data->index = static_cast<ThumbnailIndex*>(hostAllocZeroed(1, sizeof(ThumbnailIndex), 1, WIDE_TEXT("test")));
  if (slots != 0) {
    data->index->entryOffsets = static_cast<uint32_t*>(hostAlloc(slots, 4, 1, WIDE_TEXT("test")));
    data->index->capacity = slots;
  }
  return data;
}

TEST_F(EntryPoints, FreeDataOfNullSucceeds) { EXPECT_EQ(fltFreeData(nullptr, 0), STATUS_OK); }

TEST_F(EntryPoints, FreeDataKeepsEverythingWhenAskedThenReleasesInnerToOuter) {
  FilterPrivateData* data = makeCachePrivateData(4);
  // Both inner pointers are noted now, since after the releasing call they can no longer be read
  // from the freed blocks.
  ThumbnailIndex* index = data->index;
  uint32_t* offsets = index->entryOffsets;
  KernelCounters before{};
  kernelGetCounters(&before);
  kernelClearCallLog();

  // With a nonzero second argument nothing may be released: the live block count, the log of freed
  // blocks and both pointers are unchanged, so the same data can be passed again below.
  EXPECT_EQ(fltFreeData(data, 1), STATUS_OK);
  KernelCounters kept{};
  kernelGetCounters(&kept);
  EXPECT_EQ(kept.liveBlocks, before.liveBlocks);
  EXPECT_TRUE(freedBlocks().empty());
  EXPECT_EQ(data->index, index);
  EXPECT_EQ(index->entryOffsets, offsets);

  EXPECT_EQ(fltFreeData(data, 0), STATUS_OK);
  // The outer blocks hold the only pointers to the inner ones, so the offsets must go first, then
  // the index, then the data.
  const std::vector<const void*> expected{offsets, index, data};
  EXPECT_EQ(freedBlocks(), expected);
}

// Without an offset table just the index and the data are released; no hostFree call for the null
// pointer may appear in the log.
TEST_F(EntryPoints, FreeDataOfCompoundIndexReleasesTwoBlocks) {
  FilterPrivateData* data = makeCachePrivateData(0);
  ThumbnailIndex* index = data->index;
  kernelClearCallLog();
  EXPECT_EQ(fltFreeData(data, 0), STATUS_OK);
  const std::vector<const void*> expected{index, data};
  EXPECT_EQ(freedBlocks(), expected);
}

TEST_F(EntryPoints, LoadHookRegistersItsOwnAddress) {
  EXPECT_EQ(ZAMO_Load(), STATUS_OK);
  EXPECT_EQ(kernelRegisteredModule(), reinterpret_cast<const void*>(&ZAMO_Load));
}

TEST_F(EntryPoints, LoadHookPassesFailureThrough) {
  // An unusual value, so the check below shows that the hook returns the service's own status and
  // does not translate it.
  kernelFailService(ORDINAL_hostRegisterModule, -123);
  EXPECT_EQ(ZAMO_Load(), -123);
  kernelClearServiceFailures();
}

}  // namespace
