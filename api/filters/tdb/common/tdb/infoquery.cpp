#include "filters/tdb/common/tdb/infoquery.h"

#include <cstring>

#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/tdb/cachepages.h"
#include "filters/tdb/common/tdb/compoundpages.h"
#include "filters/tdb/common/tdb/pageselection.h"
#include "filters/tdb/common/tdb/privatedata.h"
#include "filters/tdb/common/tdb/tdbunit.h"
#include "filters/tdb/common/tdb/type1picture.h"
#include "host/services.h"

namespace {

// The description of a payload the filter does not recognise, of the given
// size.
void fillDefaultDescription(FileInfoRecord* description, uint32_t width, uint32_t height) {
  description->width = static_cast<int32_t>(width);
  description->height = static_cast<int32_t>(height);
  description->bitsPerPixel = 24;
  description->decoderAttribute1 = 1;
  description->decoderAttribute2 = 0;
  description->xResolution = 150;
  description->yResolution = 150;
  static constexpr WideChar kNone[] = WIDE_TEXT("None");
  std::memcpy(description->compression, kNone, sizeof kNone);
}

uint32_t cappedSide(uint32_t side) { return side < cachelayout::kMaxThumbnailSide ? side : cachelayout::kMaxThumbnailSide; }

// The same by the cache file's thumbnail size class, where the entry does
// not store its picture's size.
void fillDefaultDescription(FileInfoRecord* description, uint32_t sizeClass) {
  constexpr uint32_t kSides[] = {32, 96, 256, 1024};
  const uint32_t side = sizeClass < sizeof kSides / sizeof kSides[0] ? kSides[sizeClass] : 0;
  fillDefaultDescription(description, side, side);
}

// The private data a query works with: the cached one, or a new one that the
// query owns until it hands it over.
class QueryPrivateData {
 public:
  explicit QueryPrivateData(FilterCacheRecord* cache) : cache_(cache) {
    if (cache_ != nullptr && cache_->privateData != nullptr) data_ = static_cast<FilterPrivateData*>(cache_->privateData);
  }
  ~QueryPrivateData() {
    if (owned_) releasePrivateData(data_);
  }
  QueryPrivateData(const QueryPrivateData&) = delete;
  QueryPrivateData& operator=(const QueryPrivateData&) = delete;

  [[nodiscard]] int32_t ensure() {
    if (data_ != nullptr) return STATUS_OK;
    data_ = static_cast<FilterPrivateData*>(hostAlloc(1, sizeof(FilterPrivateData), TDB_UNIT_TAG));
    if (data_ == nullptr) return STATUS_NO_MEMORY;
    owned_ = true;
    data_->index = nullptr;
    clearSessionStorage(&data_->storage);
    data_->index = static_cast<ThumbnailIndex*>(hostAllocZeroed(1, sizeof(ThumbnailIndex), TDB_UNIT_TAG));
    return data_->index == nullptr ? STATUS_NO_MEMORY : STATUS_OK;
  }
  // Null once released.
  ThumbnailIndex* index() const { return data_ != nullptr ? data_->index : nullptr; }
  // The storage kept between the session's calls: none without a cache
  // record, whose private data goes with the call.
  SessionStorage* session() const { return data_ != nullptr && cache_ != nullptr ? &data_->storage : nullptr; }

  // Stores a query-owned private data into the cache record, or releases it
  // now when there is none.
  void handOverOrRelease() {
    if (!owned_) return;
    if (cache_ != nullptr) {
      cache_->privateData = data_;
    } else {
      releasePrivateData(data_);
      data_ = nullptr;
    }
    owned_ = false;
  }

 private:
  FilterCacheRecord* cache_;
  FilterPrivateData* data_ = nullptr;
  bool owned_ = false;
};

// Describes page `page` of a thumbnail cache file into `description`.
[[nodiscard]] int32_t describeCachePage(const InfoCall* call, const ThumbnailIndex* index, int32_t page,
                                        FileInfoRecord* description) {
  const HostFile file = call->fileHandle;
  uint8_t headerBytes[cachefile::kFileHeaderSize];
  if (!hostfile::readAt(file, 0, headerBytes, sizeof headerBytes)) return STATUS_READ_FAILED;
  const uint32_t sizeClass = cachefile::loadU32(headerBytes + cachelayout::kCacheTypeField);

  CachePage cachePage;
  if (const int32_t status = readCachePage(file, index, page, &cachePage, description); status != STATUS_OK) {
    return status;
  }
  const uint8_t* payload = cachePage.bytes.get();
  const PayloadLocation& location = cachePage.location;
  const uint32_t size = location.region.size;
  if (cachePage.picture) {
    if (call->infoFromMemory(payload, description, FILE_INFO_RECORD_SIZE, size, 0, 0) != STATUS_OK) {
      return STATUS_READ_FAILED;
    }
  } else if (location.entryHasSize) {
    // A white page is no larger than the largest thumbnail Windows keeps,
    // whatever its entry claims: the claim costs its pixels at every load.
    fillDefaultDescription(description, cappedSide(location.width), cappedSide(location.height));
  } else {
    fillDefaultDescription(description, sizeClass);
  }
  return STATUS_OK;
}

// Describes the census's page of a compound file into `description`: the
// stream of the element the census counted as that page, read whole, its
// picture described from the template its header gives. *count and *page
// may change where the census counted again.
[[nodiscard]] int32_t describeCompoundPage(const InfoCall* call, ThumbnailIndex* index, uint32_t* count,
                                           CensusPages* pages, int32_t* page, FileInfoRecord* description) {
  CompoundPage compound;
  const PageSelector select = [](int32_t requested, uint32_t total) { return selectInfoPage(requested, total); };
  if (const int32_t status = readCensusPage(call->fileName, select, index, count, pages, page, &compound);
      status != STATUS_OK) {
    return status;
  }
  // The stream's size, not the count read: a short read leaves zeros.
  PagePicture picture;
  if (const int32_t status = compoundPicture(compound, compound.streamSize, description, &picture);
      status != STATUS_OK) {
    return status;
  }
  const int32_t described = call->infoFromMemory(picture.bytes, description, FILE_INFO_RECORD_SIZE, picture.size, 0, 0);
  if (described != STATUS_OK) return STATUS_READ_FAILED;
  // A type-1 stream's size is its second header's, which its frame must
  // repeat: the decoder read the frame.
  if (picture.type1 && (static_cast<uint32_t>(description->width) != picture.statedWidth ||
                        static_cast<uint32_t>(description->height) != picture.statedHeight)) {
    return STATUS_READ_FAILED;
  }
  // Its page carries the alpha of its fourth component, whatever depth the
  // decoder gives a four-component JPEG.
  if (picture.type1) description->bitsPerPixel = type1::kPageBits;
  return STATUS_OK;
}

}  // namespace

uint64_t uncompressedSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
  const uint32_t bytesPerRow = ((bitsPerPixel * width + 31u) / 32u) * 4u;  // 32-bit by definition
  return static_cast<uint64_t>(bytesPerRow) * height;
}

void reportFileInfo(FileInfoRecord* out, const FileInfoRecord& description, int32_t isCacheFile,
                    uint32_t thumbnailCount, int32_t page) {
  out->format = isCacheFile != 0 ? FORMAT_TDB_CACHE : FORMAT_TDB;
  out->totalPages = static_cast<int32_t>(thumbnailCount);
  out->pageNumber = page;
  out->bitsPerPixel = description.bitsPerPixel;
  out->width = description.width;
  out->height = description.height;
  out->decoderAttribute1 = description.decoderAttribute1;
  out->decoderAttribute2 = description.decoderAttribute2;
  out->xResolution = description.xResolution;
  out->yResolution = description.yResolution;

  int32_t length = 0;
  while (length < COMPRESSION_NAME_CHARS && description.compression[length] != 0) ++length;
  if (length < COMPRESSION_NAME_CHARS) {
    std::memcpy(out->compression, description.compression, (static_cast<size_t>(length) + 1) * sizeof(WideChar));
  } else {
    out->compression[0] = 0;  // no terminator within the field: no name
  }

  const uint64_t size = uncompressedSize(static_cast<uint32_t>(out->width), static_cast<uint32_t>(out->height),
                                         static_cast<uint32_t>(out->bitsPerPixel));
  out->sizeInBytesLow = static_cast<uint32_t>(size);
  out->sizeInBytesHigh = static_cast<uint32_t>(size >> 32);
}

int32_t queryFileInfo(InfoCall* call) {
  if (call->fileInfo == nullptr || call->infoFromMemory == nullptr) return STATUS_NULL_ARGUMENT;

  QueryPrivateData privateData(call->cache);
  if (const int32_t status = privateData.ensure(); status != STATUS_OK) return status;

  int32_t isCacheFile = 0;
  uint32_t thumbnailCount = 1;
  CensusPages compoundPages(requestedPage(call->loadOptions));
  compoundPages.session = privateData.session();
  const int32_t probed = probeContainer(call->fileHandle, call->fileName, &isCacheFile, &thumbnailCount,
                                        privateData.index(), 0, &compoundPages);
  if (const int32_t status = censusStatus(probed, thumbnailCount); status != STATUS_OK) return status;
  int32_t page = selectInfoPage(call->loadOptions, thumbnailCount);

  FileInfoRecord description;
  std::memset(&description, 0, sizeof description);
  if (isCacheFile != 0) {
    // A storage kept while the record's file was a compound file holds it
    // for nothing now.
    releaseSessionStorage(privateData.session());
    if (const int32_t status = describeCachePage(call, privateData.index(), page, &description); status != STATUS_OK) {
      return status;
    }
    privateData.handOverOrRelease();
  } else {
    // The compound branch attaches the private data before the storage is
    // opened, so it stays attached whatever happens next.
    privateData.handOverOrRelease();
    if (const int32_t status =
            describeCompoundPage(call, privateData.index(), &thumbnailCount, &compoundPages, &page, &description);
        status != STATUS_OK) {
      return status;
    }
  }
  reportFileInfo(call->fileInfo, description, isCacheFile, thumbnailCount, page);
  return STATUS_OK;
}
