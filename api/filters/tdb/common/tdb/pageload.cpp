#include "filters/tdb/common/tdb/pageload.h"

#include <cstring>
#include <optional>

#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/tdb/cachepages.h"
#include "filters/tdb/common/tdb/compoundpages.h"
#include "filters/tdb/common/tdb/pageselection.h"
#include "filters/tdb/common/tdb/privatedata.h"
#include "filters/tdb/common/tdb/tdbunit.h"
#include "filters/tdb/common/tdb/type1picture.h"
#include "host/services.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// The file the cache branch opens, closed on every return.
class LoadFile {
 public:
  explicit LoadFile(const WideChar* name) : file_(hostOpenFile(name, OPEN_READ, PERMIT_OTHERS_READ)) {}
  ~LoadFile() { close(); }
  LoadFile(const LoadFile&) = delete;
  LoadFile& operator=(const LoadFile&) = delete;
  [[nodiscard]] HostFile get() const { return file_; }
  void close() {
    if (file_ != HOST_INVALID_FILE) (void)hostCloseFile(file_);
    file_ = HOST_INVALID_FILE;
  }

 private:
  HostFile file_;
};

// An index this call built for itself, released with its array.
class OwnIndex {
 public:
  OwnIndex() = default;
  ~OwnIndex() { releaseThumbnailIndex(index_); }
  OwnIndex(const OwnIndex&) = delete;
  OwnIndex& operator=(const OwnIndex&) = delete;
  [[nodiscard]] bool allocate() {
    index_ = static_cast<ThumbnailIndex*>(hostAllocZeroed(1, sizeof(ThumbnailIndex), TDB_UNIT_TAG));
    return index_ != nullptr;
  }
  [[nodiscard]] ThumbnailIndex* get() const { return index_; }

 private:
  ThumbnailIndex* index_ = nullptr;
};

// What the cache branch holds, released on every return in the order: the
// payload, the index if this call built it, the file.
struct CacheLoadState {
  explicit CacheLoadState(const WideChar* name) : file(name) {}
  LoadFile file;
  OwnIndex ownIndex;
  CachePage page;
};

// The index of the cached private data, or one built for this call alone.
[[nodiscard]] int32_t indexForLoad(const LoadCall* call, CacheLoadState* state, const ThumbnailIndex** index) {
  if (call->cache != nullptr && call->cache->privateData != nullptr) {
    *index = static_cast<const FilterPrivateData*>(call->cache->privateData)->index;
    return STATUS_OK;
  }
  if (!state->ownIndex.allocate()) return STATUS_NO_MEMORY;
  ThumbnailIndex* own = state->ownIndex.get();
  int32_t isCacheFile = 0;
  const int32_t probed = probeContainer(state->file.get(), call->fileName, &isCacheFile, &own->count, own, 0);
  if (const int32_t status = censusStatus(probed, own->count); status != STATUS_OK) return status;
  *index = own;
  return STATUS_OK;
}

// What a branch found for the page, held until the decoder is done with it:
// the picture and its template, or no picture (a white page is made); and
// the owners of what holds it. The compound branch's stream goes first, then
// the cache branch's payload, index and file.
struct FoundPage {
  std::optional<CacheLoadState> cache;
  CompoundPage compound;
  PagePicture picture;
  bool white = false;
};

// The cache branch: reads the page's payload. A payload that is no known
// picture gets a white page.
[[nodiscard]] int32_t findCachePage(const LoadCall* call, int32_t requestedPage, FoundPage* found,
                                    FileInfoRecord* workingInfo) {
  CacheLoadState& state = found->cache.emplace(call->fileName);
  if (state.file.get() == HOST_INVALID_FILE) return STATUS_OPEN_FAILED;

  const ThumbnailIndex* index = nullptr;
  if (const int32_t status = indexForLoad(call, &state, &index); status != STATUS_OK) return status;
  // An index without offsets belongs to a compound file (a host that named
  // the wrong format, or a cache record filled by a compound-file query); a
  // count of 0 selects no page.
  if (index->entryOffsets == nullptr || index->count == 0) return STATUS_BAD_FORMAT;
  const int32_t page = selectLoadPage(requestedPage, index->count);

  if (const int32_t status = readCachePage(state.file.get(), index, page, &state.page, workingInfo);
      status != STATUS_OK) {
    return status;
  }
  state.file.close();  // nothing after this reads the file

  found->white = !state.page.picture;
  found->picture.bytes = state.page.bytes.get();
  found->picture.size = found->white ? 0 : state.page.location.region.size;
  return STATUS_OK;
}

// The compound branch: counts the thumbnails, selects the page from the
// requested one and reads the stream the census counted as that page.
[[nodiscard]] int32_t findCompoundPage(const LoadCall* call, int32_t requestedPage, FoundPage* found,
                                       FileInfoRecord* workingInfo) {
  uint32_t count = 0;
  CensusPages pages(requestedPage);
  if (call->cache != nullptr && call->cache->privateData != nullptr) {
    pages.session = &static_cast<FilterPrivateData*>(call->cache->privateData)->storage;
  }
  const int32_t counted = runCensus(call->fileName, &count, nullptr, &pages);
  if (const int32_t status = censusStatus(counted, count); status != STATUS_OK) return status;

  int32_t page = 0;
  if (const int32_t status = readCensusPage(call->fileName, selectLoadPage, nullptr, &count, &pages, &page,
                                            &found->compound);
      status != STATUS_OK) {
    return status;
  }
  // The count that Read reported, not the stream's size.
  return compoundPicture(found->compound, found->compound.bytesRead, workingInfo, &found->picture);
}

// A white page of the destination's size, for a payload that is no picture.
[[nodiscard]] int32_t makeWhitePage(const LoadCall* call, BitmapRecord* working) {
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

// The working bitmap, released on every exit that does not release it at a
// moment of its own.
class WorkingBitmap {
 public:
  explicit WorkingBitmap(BitmapRecord* bitmap) : bitmap_(bitmap) {}
  ~WorkingBitmap() { release(); }
  WorkingBitmap(const WorkingBitmap&) = delete;
  WorkingBitmap& operator=(const WorkingBitmap&) = delete;
  void release() {
    if (bitmap_ != nullptr) (void)hostReleaseBitmap(bitmap_);
    bitmap_ = nullptr;
  }

 private:
  BitmapRecord* bitmap_;
};

// True when the decoded page has the destination's width, height and bytes
// per line, so that each delivered row is exactly one destination row.
bool matchesDestination(const BitmapRecord* working, const BitmapRecord* destination) {
  return working->width == destination->width && working->height == destination->height &&
         working->bytesPerLine == destination->bytesPerLine;
}

// Has the call's decoder decode the picture into `working`, with the
// destination's preferred depth; a type-1 picture's raw components keep
// their fourth (the alpha) unless the destination prefers 24 bits. A decoder
// that fails may have filled the bitmap in part, so it is released then.
[[nodiscard]] int32_t decodeIntoWorkingBitmap(const LoadCall* call, const PagePicture& picture, BitmapRecord* working,
                                              FileInfoRecord* workingInfo) {
  const int32_t preferred = call->bitmap->preferredBitsPerPixel;
  const int32_t depth = picture.type1 ? type1::decodeBits(preferred) : preferred;
  const int32_t status =
      call->loadFromMemory(picture.bytes, working, BITMAP_RECORD_SIZE, 0, depth, picture.size, nullptr, workingInfo);
  if (status != STATUS_OK) (void)hostReleaseBitmap(working);
  return status;
}

// Copies the working bitmap's rows to call->rowCallback and completes the
// load; a page whose shape differs from the destination's delivers no row
// and gives STATUS_READ_FAILED. A type-1 page's rows are taken bottom-up and
// made from its raw components. The working bitmap is released on every path.
[[nodiscard]] int32_t deliverRows(const LoadCall* call, BitmapRecord* working, bool type1) {
  // The host sized its destination from an earlier query; a file that changed
  // since, or a page the census selected differently, decodes to another
  // shape, and its rows would not fit the host's.
  if (!matchesDestination(working, call->bitmap)) {
    (void)hostReleaseBitmap(working);
    return STATUS_READ_FAILED;
  }
  const uint32_t bytesPerLine = static_cast<uint32_t>(working->bytesPerLine);
  HostBlock row(bytesPerLine, 1, TDB_UNIT_TAG);
  // Made after the row buffer, so that an early exit releases the bitmap
  // before it frees the row.
  WorkingBitmap bitmap(working);
  if (row.get() == nullptr) return STATUS_NO_MEMORY;
  if (const int32_t status = hostPrepareRowAccess(working, 0); status != STATUS_OK) return status;

  const int32_t height = working->height;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t stored = type1 ? type1::storedRow(r, height) : r;
    const int32_t copied = hostReadBitmapRow(working, row.get(), stored, static_cast<int32_t>(bytesPerLine));
    // A load that ends early completes the destination once its working
    // bitmap is gone.
    if (copied < 0 || static_cast<uint32_t>(copied) != bytesPerLine) {
      bitmap.release();
      (void)hostCompleteLoad(call->bitmap, 1, STATUS_READ_FAILED);
      return STATUS_READ_FAILED;
    }
    if (type1) {
      type1::mapRow(row.get(), static_cast<uint32_t>(working->width), static_cast<uint32_t>(working->bitsPerPixel) / 8);
    }
    const int32_t verdict = call->rowCallback(call->fileInfo, call->bitmap, row.get(), rowFlags(r, height), r, 1,
                                              call->userData);
    if (verdict != STATUS_OK) {
      bitmap.release();
      return hostCompleteLoad(call->bitmap, 1, verdict);
    }
  }
  // A load that delivered every row completes the working bitmap itself,
  // which is released only afterwards.
  row.reset();
  const int32_t completed = hostCompleteLoad(working, 1, STATUS_OK);
  bitmap.release();
  return completed;
}

}  // namespace

int32_t rowFlags(int32_t row, int32_t height) {
  int32_t flags = ROW_FLAGS_EVERY;
  if (row == 0) flags += ROW_FLAG_FIRST;
  if (row == height - 1) flags += ROW_FLAG_LAST;
  return flags;
}

int32_t loadPage(LoadCall* call) {
  if (call->fileInfo == nullptr || call->bitmap == nullptr || call->rowCallback == nullptr ||
      call->loadFromMemory == nullptr) {
    return STATUS_NULL_ARGUMENT;
  }
  const int32_t requested = requestedPage(call->loadOptions);

  BitmapRecord working;
  std::memset(&working, 0, sizeof working);
  FileInfoRecord workingInfo;
  std::memset(&workingInfo, 0, sizeof workingInfo);

  int32_t status = STATUS_OK;
  bool type1 = false;
  {
    FoundPage found;
    status = call->fileInfo->format == FORMAT_TDB_CACHE ? findCachePage(call, requested, &found, &workingInfo)
                                                        : findCompoundPage(call, requested, &found, &workingInfo);
    if (status == STATUS_OK) {
      status = found.white ? makeWhitePage(call, &working)
                           : decodeIntoWorkingBitmap(call, found.picture, &working, &workingInfo);
      type1 = found.picture.type1;
    }
  }  // what held the picture is released before the rows go out
  if (status != STATUS_OK) return status;
  return deliverRows(call, &working, type1);
}
