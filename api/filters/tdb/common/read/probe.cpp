#include "filters/tdb/common/read/probe.h"

#include <cstring>

#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cachewalk.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/walkrecord.h"
#include "host/services.h"

namespace {

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

int32_t containerOfSignature(const uint8_t* bytes, uint32_t size) {
  if (size >= sizeof kCompoundSignature && std::memcmp(bytes, kCompoundSignature, sizeof kCompoundSignature) == 0) {
    return FORMAT_TDB;
  }
  if (size >= 4 && cachefile::loadU32(bytes) == cachefile::kSignature) return FORMAT_TDB_CACHE;
  return 0;
}

namespace {

// A census leaves the index without a walk to keep.
int32_t census(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index, CensusPages* pages) {
  if (index != nullptr) walkrecord::forget(&index->walk);
  return runCensus(fileName, thumbnailCount, index, pages);
}

}  // namespace

int32_t probeContainer(HostFile fileHandle, const WideChar* fileName, int32_t* isCacheFile, uint32_t* thumbnailCount,
                       ThumbnailIndex* index, int32_t assumeCompound, CensusPages* compoundPages) {
  if (assumeCompound == 1) return census(fileName, thumbnailCount, index, compoundPages);
  // Callers pass a handle whenever they do not assume a compound file; without
  // one (0, or the host's "no file") there is no signature to read.
  if (fileHandle == 0 || fileHandle == HOST_INVALID_FILE) return STATUS_READ_FAILED;

  uint8_t signature[kSignatureBytes];
  if (!hostfile::readAt(fileHandle, 0, signature, sizeof signature)) return STATUS_READ_FAILED;
  const int32_t container = containerOfSignature(signature, sizeof signature);
  if (container == FORMAT_TDB) return census(fileName, thumbnailCount, index, compoundPages);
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
    return walkCacheEntries(fileHandle, layout, isCacheFile, thumbnailCount, index);
  }
  return STATUS_BAD_FORMAT;
}
