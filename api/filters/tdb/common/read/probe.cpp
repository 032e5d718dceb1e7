#include "filters/tdb/common/read/probe.h"

#include <cstring>

#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/laterlayouts.h"
#include "filters/tdb/common/read/walkrecord.h"
#include "host/services.h"

namespace {

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

int32_t walkCacheFile(HostFile fileHandle, int32_t* isCacheFile, uint32_t* thumbnailCount, ThumbnailIndex* index,
                      const CacheEntryVisitor* visitor) {
  *isCacheFile = 1;
  *thumbnailCount = 0;
  index->count = 0;

  uint8_t headerBytes[cachefile::kFileHeaderSize];
  if (!hostfile::readAt(fileHandle, 0, headerBytes, sizeof headerBytes)) return STATUS_READ_FAILED;
  const cachefile::FileHeader header = cachefile::FileHeader::parse(headerBytes);
  walkrecord::begin(&index->walk, headerBytes, sizeof headerBytes);

  index->layoutVersion = cachelayout::indexTag(cachelayout::kVistaLayout);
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
    uint8_t entryBytes[cachefile::kEntryHeaderSize];
    if (!hostfile::readExact(fileHandle, entryBytes, sizeof entryBytes)) return STATUS_READ_FAILED;
    walkrecord::noteEntry(&index->walk, offset, entryBytes, sizeof entryBytes);
    const cachefile::EntryHeader entry = cachefile::EntryHeader::parse(entryBytes);
    visitEntry(visitor, offset, entry.holdsPicture());
    if (entry.holdsPicture()) {
      if (const int32_t status = recordOffset(index, recorded, offset); status != STATUS_OK) return status;
      ++recorded;
      *thumbnailCount = recorded;
      index->count = recorded;
    }
    const uint32_t next = offset + entry.entrySize;  // wraps at 32 bits
    // An entry of size 0, or one whose size wraps the offset backwards, would
    // make the walk revisit entries it has read: the walk ends there instead.
    if (next <= offset) break;
    // A seek that fails is a read that fails, unless the walk ends here.
    const bool positioned = hostfile::seekTo(fileHandle, next);
    if (next == header.entriesEnd) break;
    if (++visits >= header.entryCount) break;
    if (!positioned) return STATUS_READ_FAILED;
    offset = next;
  }
  walkrecord::finish(&index->walk, *thumbnailCount);
  return STATUS_OK;
}

int32_t containerOfSignature(const uint8_t* bytes, uint32_t size) {
  if (size >= sizeof kCompoundSignature && std::memcmp(bytes, kCompoundSignature, sizeof kCompoundSignature) == 0) {
    return FORMAT_TDB;
  }
  if (size >= 4 && cachefile::loadU32(bytes) == cachefile::kSignature) return FORMAT_TDB_CACHE;
  return 0;
}

namespace {

// A census leaves the index without a walk to keep.
int32_t census(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index) {
  if (index != nullptr) walkrecord::forget(&index->walk);
  return runCensus(fileName, thumbnailCount, index);
}

}  // namespace

int32_t probeContainer(HostFile fileHandle, const WideChar* fileName, int32_t* isCacheFile, uint32_t* thumbnailCount,
                       ThumbnailIndex* index, int32_t assumeCompound) {
  if (assumeCompound == 1) return census(fileName, thumbnailCount, index);
  // Callers pass a handle whenever they do not assume a compound file; without
  // one there is no signature to read.
  if (fileHandle == 0) return STATUS_READ_FAILED;

  uint8_t signature[kSignatureBytes];
  if (!hostfile::readAt(fileHandle, 0, signature, sizeof signature)) return STATUS_READ_FAILED;
  const int32_t container = containerOfSignature(signature, sizeof signature);
  if (container == FORMAT_TDB) return census(fileName, thumbnailCount, index);
  if (container == FORMAT_TDB_CACHE) {
    if (isCacheFile == nullptr || index == nullptr) return STATUS_BAD_FORMAT;
    // A kept index whose file reads as its walk saw it is what a new walk
    // would give: it is not walked again.
    if (walkrecord::stillHolds(fileHandle, index->walk)) {
      *isCacheFile = 1;
      *thumbnailCount = index->walk.thumbnailCount;
      return STATUS_OK;
    }
    // A walk that fails part way must not leave the record of the last one.
    walkrecord::forget(&index->walk);
    const cachelayout::Layout& layout = cachelayout::layoutFor(cachefile::loadU32(signature + cachelayout::kVersionField));
    if (cachelayout::isLaterLayout(layout)) {
      return walkLaterCacheFile(fileHandle, layout, isCacheFile, thumbnailCount, index);
    }
    return walkCacheFile(fileHandle, isCacheFile, thumbnailCount, index);
  }
  return STATUS_BAD_FORMAT;
}
