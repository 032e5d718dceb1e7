#include "filters/tdb/common/tdb/pageload.h"

#include <cstring>

#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/tdb/compoundpages.h"
#include "filters/tdb/common/tdb/pageselection.h"
#include "filters/tdb/common/tdb/privatedata.h"
#include "filters/tdb/common/tdb/tdbunit.h"
#include "host/services.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// What the cache branch holds, released on every return in the order:
// the index if this call built it, the payload, the file.
struct CacheLoadState {
  HostFile file = HOST_INVALID_FILE;
  ThumbnailIndex* ownIndex = nullptr;
  uint8_t* payload = nullptr;

  ~CacheLoadState() {
    releaseThumbnailIndex(ownIndex);
    if (payload != nullptr) (void)hostFree(payload, TDB_UNIT_TAG);
    closeFile();
  }
  void closeFile() {
    if (file != HOST_INVALID_FILE) (void)hostCloseFile(file);
    file = HOST_INVALID_FILE;
  }
};

// The index of the cached private data, or one built for this call alone.
[[nodiscard]] int32_t indexForLoad(const LoadCall* call, CacheLoadState* state, const ThumbnailIndex** index) {
  if (call->cache != nullptr && call->cache->privateData != nullptr) {
    *index = static_cast<const FilterPrivateData*>(call->cache->privateData)->index;
    return STATUS_OK;
  }
  state->ownIndex = static_cast<ThumbnailIndex*>(hostAllocZeroed(1, sizeof(ThumbnailIndex), TDB_UNIT_TAG));
  if (state->ownIndex == nullptr) return STATUS_NO_MEMORY;
  int32_t isCacheFile = 0;
  if (probeContainer(state->file, call->fileName, &isCacheFile, &state->ownIndex->count, state->ownIndex, 0) !=
          STATUS_OK ||
      state->ownIndex->count == 0) {
    return STATUS_BAD_FORMAT;
  }
  *index = state->ownIndex;
  return STATUS_OK;
}

// The cache branch: reads the page's payload and decodes it into `working`,
// or makes a white page when the payload is not a known picture.
[[nodiscard]] int32_t decodeCachePage(const LoadCall* call, int32_t requestedPage, BitmapRecord* working,
                                      FileInfoRecord* workingInfo) {
  CacheLoadState state;
  state.file = hostOpenFile(call->fileName, OPEN_READ, PERMIT_OTHERS_READ);
  if (state.file == HOST_INVALID_FILE) return STATUS_OPEN_FAILED;

  const ThumbnailIndex* index = nullptr;
  if (const int32_t status = indexForLoad(call, &state, &index); status != STATUS_OK) return status;
  // An index without offsets belongs to a compound file (a host that named
  // the wrong format, or a cache record filled by a compound-file query); a
  // count of 0 selects no page.
  if (index->entryOffsets == nullptr || index->count == 0) return STATUS_BAD_FORMAT;
  const int32_t page = selectLoadPage(requestedPage, index->count);

  CachePayload region;
  const int32_t located = locatePagePayload(state.file, index, page, &region);
  if (located != 1 && located != 0) return STATUS_READ_FAILED;

  state.payload = static_cast<uint8_t*>(hostAlloc(region.size, 1, TDB_UNIT_TAG));
  if (state.payload == nullptr) return STATUS_NO_MEMORY;
  if (!hostfile::readAt(state.file, region.offset, state.payload, region.size)) return STATUS_READ_FAILED;
  state.closeFile();  // nothing after this reads the file

  if (sniffPagePayload(index, state.payload, region.size, workingInfo) == 1) {
    return decodeIntoWorkingBitmap(call, state.payload, region.size, working, workingInfo);
  }

  const BitmapRecord* destination = call->bitmap;
  int32_t status = hostInitBitmap(working, BITMAP_RECORD_SIZE, destination->width, destination->height,
                                  destination->bitsPerPixel);
  if (status == STATUS_OK) status = hostAllocBitmapPixels(working, 1);
  if (status != STATUS_OK) {
    (void)hostReleaseBitmap(working);
    return status;
  }
  (void)hostFillBitmap(working, kWhite);
  return STATUS_OK;
}

// True when the decoded page has the destination's width, height and bytes
// per line, so that each delivered row is exactly one destination row.
bool matchesDestination(const BitmapRecord* working, const BitmapRecord* destination) {
  return working->width == destination->width && working->height == destination->height &&
         working->bytesPerLine == destination->bytesPerLine;
}

}  // namespace

int32_t decodeIntoWorkingBitmap(const LoadCall* call, const uint8_t* data, uint32_t size, BitmapRecord* working,
                                FileInfoRecord* workingInfo) {
  const int32_t status = call->loadFromMemory(data, working, BITMAP_RECORD_SIZE, 0,
                                              call->bitmap->preferredBitsPerPixel, size, nullptr, workingInfo);
  if (status != STATUS_OK) (void)hostReleaseBitmap(working);
  return status;
}

int32_t rowFlags(int32_t row, int32_t height) {
  int32_t flags = ROW_FLAGS_EVERY;
  if (row == 0) flags += ROW_FLAG_FIRST;
  if (row == height - 1) flags += ROW_FLAG_LAST;
  return flags;
}

int32_t deliverRows(const LoadCall* call, BitmapRecord* working) {
  // The host sized its destination from an earlier query; a file that changed
  // since, or a page the census selected differently, decodes to another
  // shape, and its rows would not fit the host's.
  if (!matchesDestination(working, call->bitmap)) {
    (void)hostReleaseBitmap(working);
    return STATUS_READ_FAILED;
  }
  const uint32_t bytesPerLine = static_cast<uint32_t>(working->bytesPerLine);
  auto* row = static_cast<uint8_t*>(hostAlloc(bytesPerLine, 1, TDB_UNIT_TAG));
  if (row == nullptr) {
    (void)hostReleaseBitmap(working);
    return STATUS_NO_MEMORY;
  }
  if (const int32_t status = hostPrepareRowAccess(working, 0); status != STATUS_OK) {
    (void)hostReleaseBitmap(working);
    (void)hostFree(row, TDB_UNIT_TAG);
    return status;
  }

  const int32_t height = working->height;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t copied = hostReadBitmapRow(working, row, r, static_cast<int32_t>(bytesPerLine));
    if (copied < 0 || static_cast<uint32_t>(copied) != bytesPerLine) {
      (void)hostReleaseBitmap(working);
      (void)hostCompleteLoad(call->bitmap, 1, STATUS_READ_FAILED);
      (void)hostFree(row, TDB_UNIT_TAG);
      return STATUS_READ_FAILED;
    }
    const int32_t verdict = call->rowCallback(call->fileInfo, call->bitmap, row, rowFlags(r, height), r, 1,
                                              call->userData);
    if (verdict != STATUS_OK) {
      (void)hostReleaseBitmap(working);
      const int32_t completed = hostCompleteLoad(call->bitmap, 1, verdict);
      (void)hostFree(row, TDB_UNIT_TAG);
      return completed;
    }
  }
  (void)hostFree(row, TDB_UNIT_TAG);
  const int32_t completed = hostCompleteLoad(working, 1, STATUS_OK);
  (void)hostReleaseBitmap(working);
  return completed;
}

int32_t loadPage(LoadCall* call) {
  if (call->fileInfo == nullptr || call->bitmap == nullptr || call->rowCallback == nullptr ||
      call->loadFromMemory == nullptr) {
    return STATUS_NULL_ARGUMENT;
  }
  const int32_t requested = requestedLoadPage(call->loadOptions);

  BitmapRecord working;
  std::memset(&working, 0, sizeof working);
  FileInfoRecord workingInfo;
  std::memset(&workingInfo, 0, sizeof workingInfo);

  const int32_t status = call->fileInfo->format == FORMAT_TDB_CACHE
                             ? decodeCachePage(call, requested, &working, &workingInfo)
                             : decodeCompoundPage(call, requested, &working, &workingInfo);
  if (status != STATUS_OK) return status;
  return deliverRows(call, &working);
}
