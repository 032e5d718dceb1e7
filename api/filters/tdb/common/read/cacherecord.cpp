#include "filters/tdb/common/read/cacherecord.h"

#include <cstring>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cacheregion.h"
#include "filters/tdb/common/read/cachewalk.h"
#include "filters/tdb/common/read/crc64.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/readunit.h"
#include "host/services.h"

using cachefile::loadU32;
using cachelayout::Layout;

namespace {

void readName(HostFile file, const Layout& layout, uint32_t entryOffset, const CacheEntryHeader& header,
              CacheEntryRecord* out) {
  out->nameUnits = 0;
  out->nameCut = header.nameSize >= 2;
  FileRegion region;
  uint8_t bytes[kMaxEntryNameUnits * 2];
  if (!nameRegion(layout, entryOffset, header, sizeof bytes, &region) || region.size == 0 ||
      !hostfile::readAt(file, region.offset, bytes, region.size)) {
    return;
  }
  out->nameUnits = region.size / 2;
  out->nameCut = header.nameSize / 2 > out->nameUnits;
  for (uint32_t i = 0; i < out->nameUnits; ++i) {
    out->name[i] = static_cast<WideChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
}

}  // namespace

int32_t readCacheEntryRecord(HostFile fileHandle, const Layout& layout, uint32_t entryOffset, CacheEntryRecord* out) {
  std::memset(out, 0, sizeof *out);
  out->entryOffset = entryOffset;
  CacheEntryHeaderBytes bytes;
  CacheEntryHeader header{};
  if (!readCacheEntryHeader(fileHandle, layout, entryOffset, bytes, &header)) return STATUS_READ_FAILED;
  if (!header.hasSignature()) return STATUS_BAD_FORMAT;

  out->entrySize = header.entrySize;
  out->hash = header.hash;
  out->storedSize = header.dataSize;
  out->headerChecksum.stored = header.headerChecksum;
  out->headerChecksum.computed = crc64::update(crc64::kHeaderSeed, bytes, layout.headerChecksumField);
  out->dataChecksum.stored = header.dataChecksum;

  readName(fileHandle, layout, entryOffset, header, out);

  // The payload where the filter's pages take it, and only when its entry and
  // the file hold it: nothing is allocated for a region they cannot.
  FileRegion payload;
  if (!payloadRegion(layout, entryOffset, header, &payload)) return STATUS_OK;
  out->payloadOffset = payload.offset;
  if (payload.size == 0) {
    out->payloadInside = true;
    return STATUS_OK;
  }
  if (!fileHoldsRegion(fileHandle, payload)) return STATUS_OK;
  HostBlock data(payload.size, 1, READ_UNIT_TAG);
  if (data.get() == nullptr) return STATUS_NO_MEMORY;
  // A payload cut by the end of the file has no checksum to compute.
  if (!hostfile::readAt(fileHandle, payload.offset, data.get(), payload.size)) return STATUS_OK;
  out->payloadInside = true;
  out->dataChecksum.computed = crc64::dataChecksum(data.get(), payload.size);
  FileInfoRecord scratch;
  const int32_t sniffed = sniffLayoutPayload(layout, data.get(), payload.size, &scratch);
  out->payloadFormat = sniffed == 1 ? scratch.format : 0;
  return STATUS_OK;
}

int32_t visitCacheEntries(HostFile fileHandle, const CacheEntryVisitor& visitor, uint32_t* version,
                          const Layout** layout) {
  uint8_t signature[cachelayout::kVersionField + 4];
  if (!hostfile::readAt(fileHandle, 0, signature, sizeof signature)) return STATUS_READ_FAILED;
  if (loadU32(signature + cachelayout::kSignatureField) != cachefile::kSignature) return STATUS_BAD_FORMAT;
  *version = loadU32(signature + cachelayout::kVersionField);
  const Layout& found = cachelayout::layoutFor(*version);
  *layout = &found;

  // A walk of its own, into an index that lives for this call.
  ThumbnailIndex index{};
  int32_t isCacheFile = 0;
  uint32_t count = 0;
  const int32_t status = walkCacheEntries(fileHandle, found, &isCacheFile, &count, &index, &visitor);
  releaseOffsets(&index);
  return status;
}
