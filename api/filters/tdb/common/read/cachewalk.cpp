#include "filters/tdb/common/read/cachewalk.h"

#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/cachefileheader.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/walkrecord.h"

using cachelayout::Layout;

namespace {

// Records a picture entry as the next page.
[[nodiscard]] int32_t recordPage(ThumbnailIndex* index, uint32_t offset, uint32_t* recorded,
                                 uint32_t* thumbnailCount) {
  if (const int32_t status = recordOffset(index, *recorded, offset); status != STATUS_OK) return status;
  ++*recorded;
  *thumbnailCount = *recorded;
  index->count = *recorded;
  return STATUS_OK;
}

int32_t walkByEntryCount(HostFile file, const Layout& layout, uint32_t* thumbnailCount, ThumbnailIndex* index,
                         const CacheEntryVisitor* visitor) {
  uint8_t headerBytes[cachelayout::kMaxFileHeaderSize];
  if (!hostfile::readAt(file, 0, headerBytes, layout.fileHeaderSize)) return STATUS_READ_FAILED;
  const CacheFileHeader header = CacheFileHeader::parse(layout, headerBytes);
  walkrecord::begin(&index->walk, headerBytes, layout.fileHeaderSize);

  // The array grows with the entries found, up to the header's count: a
  // count the file cannot hold costs no memory.
  if (const int32_t status = prepareOffsets(index, header.entryCount); status != STATUS_OK) return status;
  if (header.entryCount == 0) {
    walkrecord::finish(&index->walk, 0);
    return STATUS_OK;
  }

  // The file position is at the first entry after the header read.
  uint32_t offset = cachefile::kFirstEntryOffset;
  uint32_t recorded = 0;
  for (uint32_t visits = 0;;) {
    CacheEntryHeaderBytes bytes;
    if (!hostfile::readExact(file, bytes, layout.entryHeaderSize)) return STATUS_READ_FAILED;
    walkrecord::noteEntry(&index->walk, offset, bytes, layout.entryHeaderSize);
    const CacheEntryHeader entry = CacheEntryHeader::parse(layout, bytes);
    visitEntry(visitor, offset, entry.holdsPicture());
    if (entry.holdsPicture()) {
      if (const int32_t status = recordPage(index, offset, &recorded, thumbnailCount); status != STATUS_OK) {
        return status;
      }
    }
    const uint32_t next = offset + entry.entrySize;  // wraps at 32 bits
    // An entry of size 0, or one whose size wraps the offset backwards, would
    // make the walk revisit entries it has read: the walk ends there instead.
    if (next <= offset) break;
    // A seek that fails is a read that fails, unless the walk ends here.
    const bool positioned = hostfile::seekTo(file, next);
    if (next == header.firstFree) break;
    if (++visits >= header.entryCount) break;
    if (!positioned) return STATUS_READ_FAILED;
    offset = next;
  }
  walkrecord::finish(&index->walk, recorded);
  return STATUS_OK;
}

int32_t walkToFirstFree(HostFile file, const Layout& layout, uint32_t* thumbnailCount, ThumbnailIndex* index,
                        const CacheEntryVisitor* visitor) {
  uint8_t headerBytes[cachelayout::kMaxFileHeaderSize];
  if (!hostfile::readAt(file, 0, headerBytes, layout.fileHeaderSize)) return STATUS_READ_FAILED;
  walkrecord::begin(&index->walk, headerBytes, layout.fileHeaderSize);
  const CacheFileHeader header = CacheFileHeader::parse(layout, headerBytes);
  if (header.firstEntry < layout.fileHeaderSize) return STATUS_BAD_FORMAT;
  // A first-free offset before the first entry is damage: the walk then goes
  // on to the end of the file.
  const bool endsAtFirstFree = header.firstFree >= header.firstEntry;

  if (const int32_t status = prepareOffsets(index, kInitialOffsetSlots); status != STATUS_OK) return status;

  uint32_t recorded = 0;
  for (uint32_t offset = header.firstEntry;;) {
    if (endsAtFirstFree && offset >= header.firstFree) break;
    CacheEntryHeaderBytes bytes;
    CacheEntryHeader entry{};
    // A header cut by the end of the file ends the walk like the end itself.
    if (!readCacheEntryHeader(file, layout, offset, bytes, &entry)) {
      walkrecord::noteShortRead(&index->walk, offset, layout.entryHeaderSize);
      break;
    }
    walkrecord::noteEntry(&index->walk, offset, bytes, layout.entryHeaderSize);
    if (!entry.isEntry(layout)) break;
    visitEntry(visitor, offset, entry.dataSize != 0);
    if (entry.dataSize != 0) {
      if (const int32_t status = recordPage(index, offset, &recorded, thumbnailCount); status != STATUS_OK) {
        return status;
      }
    }
    if (entry.entrySize > UINT32_MAX - offset) break;  // the walk only goes forward
    offset += entry.entrySize;
  }
  walkrecord::finish(&index->walk, recorded);
  return STATUS_OK;
}

}  // namespace

int32_t walkCacheEntries(HostFile fileHandle, const Layout& layout, int32_t* isCacheFile, uint32_t* thumbnailCount,
                         ThumbnailIndex* index, const CacheEntryVisitor* visitor) {
  *isCacheFile = 1;
  *thumbnailCount = 0;
  index->count = 0;
  index->layoutVersion = cachelayout::indexTag(layout);
  switch (layout.walk) {
    case cachelayout::Walk::byEntryCount: return walkByEntryCount(fileHandle, layout, thumbnailCount, index, visitor);
    case cachelayout::Walk::toFirstFree: return walkToFirstFree(fileHandle, layout, thumbnailCount, index, visitor);
  }
  return STATUS_BAD_FORMAT;
}
