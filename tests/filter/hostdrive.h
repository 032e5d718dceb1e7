// A page driven through both filter operations as a host drives them, and an
// index held as a caller holds one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filterfixture.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "filters/tdb/common/tdb/privatedata.h"

namespace filtertest {

// A ThumbnailIndex as the operations allocate one, released at the end of the
// scope.
struct IndexHolder {
  ThumbnailIndex* index = static_cast<ThumbnailIndex*>(hostAllocZeroed(1, sizeof(ThumbnailIndex), 1, WIDE_TEXT("t")));
  ~IndexHolder() { releaseThumbnailIndex(index); }
  IndexHolder() = default;
  IndexHolder(const IndexHolder&) = delete;
  IndexHolder& operator=(const IndexHolder&) = delete;
  std::vector<uint32_t> offsets() const {
    return std::vector<uint32_t>(index->entryOffsets, index->entryOffsets + index->count);
  }
};

// Copies each delivered row into the destination bitmap.
inline int32_t TDB_STDCALL copyRow(FileInfoRecord*, BitmapRecord* destination, const uint8_t* row, int32_t,
                                   int32_t index, int32_t, uint32_t) {
  uint8_t* target = kernelBitmapRow(destination, index);
  if (target == nullptr) return 0;
  std::memcpy(target, row, static_cast<size_t>(destination->bytesPerLine));
  return STATUS_OK;
}

struct DrivenPage {
  int32_t infoStatus = 0;
  int32_t loadStatus = 0;
  FileInfoRecord info{};
  std::vector<uint8_t> pixels;  // top-down rows without padding
  int32_t loadReads = 0;        // hostReadFile calls of the load
  int32_t allocations = 0;      // hostAlloc and hostAllocZeroed calls of both
};

// hostAlloc and hostAllocZeroed calls since the call log was cleared.
inline int32_t blocksAskedFor() { return kernelCallsOf(kOrdinalAlloc) + kernelCallsOf(kOrdinalAllocZeroed); }

// Describes page `page` with fltInfo and, when `load` and the description
// succeeded, loads it with fltLoad into a destination sized from that
// description, both with `cache` (may be null), through the kernel's own
// decoders.
inline DrivenPage describeAndLoad(const WideChar* name, int32_t page, FilterCacheRecord* cache, bool load = true) {
  DrivenPage result;
  kernelClearCallLog();
  {
    OpenFile handle(name);
    InfoSetup info(name, handle.handle(), page);
    info.call.cache = cache;
    result.infoStatus = fltInfo(&info.call);
    result.info = info.info;
  }
  result.allocations = blocksAskedFor();
  if (result.infoStatus != STATUS_OK || !load) return result;
  BitmapRecord destination{};
  EXPECT_EQ(hostInitBitmap(&destination, BITMAP_RECORD_SIZE, result.info.width, result.info.height,
                           result.info.bitsPerPixel),
            STATUS_OK);
  EXPECT_EQ(hostAllocBitmapPixels(&destination, 1), STATUS_OK);
  LoadOptions options{};
  options.pageNumber = page;
  LoadCall call{};
  call.fileName = name;
  call.bitmap = &destination;
  call.rowCallback = copyRow;
  call.fileInfo = &result.info;
  call.cache = cache;
  call.loadOptions = &options;
  call.loadFromMemory = kernelLoadFromMemory;
  kernelClearCallLog();
  result.loadStatus = fltLoad(&call);
  result.loadReads = kernelCallsOf(kOrdinalReadFile);
  result.allocations += blocksAskedFor();
  const size_t rowBytes = static_cast<size_t>(result.info.width) * (result.info.bitsPerPixel / 8);
  for (int32_t r = 0; r < result.info.height; ++r) {
    const uint8_t* row = kernelBitmapRow(&destination, r);
    if (row != nullptr) result.pixels.insert(result.pixels.end(), row, row + rowBytes);
  }
  EXPECT_EQ(hostReleaseBitmap(&destination), STATUS_OK);
  return result;
}

}  // namespace filtertest
