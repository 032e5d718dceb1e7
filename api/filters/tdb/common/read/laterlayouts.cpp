/*
 * Follows a thumbnail cache by the field offsets in a layout's row, first to list its pictures and
 * later to find one of them. walkLaterCacheFile hops from entry to entry by each one's stated size
 * and stores in the index the offsets of those with data. locateLaterCacheEntry takes one entry's
 * offset and must be given the layout that the walk used. Both read entry headers through
 * LaterEntryHeader::parse. The walk record is finished just before the successful return, so an
 * error part way leaves it unfinished.
 */
#include "filters/tdb/common/read/laterlayouts.h"

#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/walkrecord.h"

using cachefile::loadU32;
using cachelayout::kAbsent;
using cachelayout::Layout;

namespace {

// kAbsent is a mark and not an offset, so it must be tested before it is added to the pointer.
uint32_t fieldOrZero(const uint8_t* bytes, uint32_t field) { return field == kAbsent ? 0 : loadU32(bytes + field); }

}  // namespace

LaterEntryHeader LaterEntryHeader::parse(const Layout& layout, const uint8_t* bytes) {
  return {loadU32(bytes + cachelayout::kSignatureField),
          loadU32(bytes + cachelayout::kEntrySizeField),
          loadU32(bytes + layout.nameSizeField),
          loadU32(bytes + layout.paddingSizeField),
          loadU32(bytes + layout.dataSizeField),
          fieldOrZero(bytes, layout.widthField),
          fieldOrZero(bytes, layout.heightField)};
}

bool LaterEntryHeader::isEntry(const Layout& layout) const {
  return signature == cachefile::kSignature && entrySize >= layout.entryHeaderSize;
}

int32_t walkLaterCacheFile(HostFile fileHandle, const Layout& layout, int32_t* isCacheFile, uint32_t* thumbnailCount,
                           ThumbnailIndex* index, const CacheEntryVisitor* visitor) {
  *isCacheFile = 1;
  *thumbnailCount = 0;
  // Cleared before the first read, so that a walk that fails early does not leave the last walk's
  // count behind.
  index->count = 0;
  index->layoutVersion = cachelayout::indexTag(layout);

  uint8_t header[cachelayout::kMaxFileHeaderSize];
  if (!hostfile::readAt(fileHandle, 0, header, layout.fileHeaderSize)) return STATUS_READ_FAILED;
  walkrecord::begin(&index->walk, header, layout.fileHeaderSize);
  const uint32_t firstEntry = loadU32(header + layout.firstEntryField);
  const uint32_t firstFree = loadU32(header + layout.firstFreeField);
  if (firstEntry < layout.fileHeaderSize) return STATUS_BAD_FORMAT;
  // A first-free offset before the first entry is damage: the walk then goes
  // on to the end of the file.
  const bool endsAtFirstFree = firstFree >= firstEntry;

  if (const int32_t status = prepareOffsets(index, kInitialOffsetSlots); status != STATUS_OK) return status;

  uint32_t recorded = 0;
  for (uint32_t offset = firstEntry;;) {
    // With firstFree equal to firstEntry the walk ends here before any entry is read: no
    // thumbnails, and still STATUS_OK.
    if (endsAtFirstFree && offset >= firstFree) break;
    uint8_t bytes[cachelayout::kMaxEntryHeaderSize];
    // A header cut by the end of the file ends the walk like the end itself.
    if (!hostfile::readAt(fileHandle, offset, bytes, layout.entryHeaderSize)) {
      walkrecord::noteShortRead(&index->walk, offset, layout.entryHeaderSize);
      break;
    }
    walkrecord::noteEntry(&index->walk, offset, bytes, layout.entryHeaderSize);
    const LaterEntryHeader entry = LaterEntryHeader::parse(layout, bytes);
    if (!entry.isEntry(layout)) break;
    visitEntry(visitor, offset, entry.dataSize != 0);
    if (entry.dataSize != 0) {
      // Entries without data take no slot, so the slot is the number recorded so far and not the
      // entry's place in the file.
      if (const int32_t status = recordOffset(index, recorded, offset); status != STATUS_OK) return status;
      ++recorded;
      *thumbnailCount = recorded;
      index->count = recorded;
    }
    const uint32_t next = offset + entry.entrySize;  // wraps at 32 bits
    // An entry at 0xFFFFFFF0 of size 0x40 gives next 0x30, which ends the walk instead of sending
    // it back to the file's start.
    if (next <= offset) break;                       // the walk only goes forward
    offset = next;
  }
  walkrecord::finish(&index->walk, recorded);
  return STATUS_OK;
}

int32_t locateLaterCacheEntry(HostFile fileHandle, const Layout& layout, uint32_t entryStart, LaterPayload* out) {
  uint8_t bytes[cachelayout::kMaxEntryHeaderSize];
  if (!hostfile::readAt(fileHandle, entryStart, bytes, layout.entryHeaderSize)) return STATUS_READ_FAILED;
  const LaterEntryHeader entry = LaterEntryHeader::parse(layout, bytes);
  // The size test of isEntry is not needed here: an entry smaller than its header fails the bounds
  // check below, as end is at least the header's size.
  if (entry.signature != cachefile::kSignature || entry.dataSize == 0) return LOCATE_NO_PICTURE;

  // 64-bit sums: no field may wrap the payload back into the entry.
  const uint64_t start = static_cast<uint64_t>(layout.entryHeaderSize) + entry.nameSize + entry.paddingSize;
  const uint64_t end = start + entry.dataSize;
  // With a 56-byte header, a 32-byte name, no padding and 1000 bytes of data, start is 88 and end
  // 1088: an entrySize of 1088 passes, 1087 does not. The second test keeps the 32-bit sum for
  // out->offset from wrapping.
  if (end > entry.entrySize || entryStart + end > UINT32_MAX) return LOCATE_OUTSIDE_ENTRY;
  out->offset = entryStart + static_cast<uint32_t>(start);
  out->size = entry.dataSize;
  out->width = entry.width;
  out->height = entry.height;
  return 1;
}
