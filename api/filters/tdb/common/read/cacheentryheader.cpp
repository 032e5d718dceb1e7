/*
 * Reads the fixed-size header of one cache entry and decodes it through the field offsets of a
 * layout's row, so that one parse serves every layout. The raw bytes stay in the caller's buffer,
 * where a checksum can be computed over them.
 */
#include "filters/tdb/common/read/cacheentryheader.h"

#include "filters/tdb/common/read/hostfile.h"

using cachefile::loadU32;
using cachefile::loadU64;
using cachelayout::kAbsent;

namespace {

// Tests for kAbsent before forming the pointer, since that marker is UINT32_MAX and no offset to
// load from.
uint32_t u32OrZero(const uint8_t* bytes, uint32_t field) { return field == kAbsent ? 0 : loadU32(bytes + field); }

}  // namespace

CacheEntryHeader CacheEntryHeader::parse(const cachelayout::Layout& layout, const uint8_t* bytes) {
  // The values are positional: their order must stay that of the struct's members.
  return {loadU32(bytes + cachelayout::kSignatureField),
          loadU32(bytes + cachelayout::kEntrySizeField),
          loadU64(bytes + cachelayout::kEntryHashField),
          loadU32(bytes + layout.nameSizeField),
          loadU32(bytes + layout.paddingSizeField),
          loadU32(bytes + layout.dataSizeField),
          u32OrZero(bytes, layout.widthField),
          u32OrZero(bytes, layout.heightField),
          loadU64(bytes + layout.dataChecksumField),
          loadU64(bytes + layout.headerChecksumField)};
}

bool readCacheEntryHeader(HostFile file, const cachelayout::Layout& layout, uint32_t offset,
                          CacheEntryHeaderBytes& bytes, CacheEntryHeader* out) {
  if (!hostfile::readAt(file, offset, bytes, layout.entryHeaderSize)) return false;
  *out = CacheEntryHeader::parse(layout, bytes);
  return true;
}
