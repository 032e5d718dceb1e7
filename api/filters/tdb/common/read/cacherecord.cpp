#include "filters/tdb/common/read/cacherecord.h"

#include <cstring>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/crc64.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/laterlayouts.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/read/readunit.h"
#include "host/services.h"

using cachefile::loadU32;
using cachefile::loadU64;
using cachelayout::Layout;

namespace {

// Where the payload of an entry lies: the original layout keeps it at the
// entry's tail, the later ones after the name and padding.
uint64_t payloadStart(const Layout& layout, uint32_t entrySize, uint32_t nameSize, uint32_t paddingSize,
                      uint32_t dataSize) {
  if (!cachelayout::isLaterLayout(layout)) return static_cast<uint64_t>(entrySize) - dataSize;
  return static_cast<uint64_t>(layout.entryHeaderSize) + nameSize + paddingSize;
}

void readName(HostFile file, uint32_t offset, uint32_t nameSize, CacheEntryRecord* out) {
  uint8_t bytes[kMaxEntryNameUnits * 2];
  const uint32_t take = nameSize / 2 < kMaxEntryNameUnits ? nameSize / 2 * 2 : kMaxEntryNameUnits * 2;
  out->nameUnits = 0;
  if (take == 0 || !hostfile::readAt(file, offset, bytes, take)) return;
  out->nameUnits = take / 2;
  for (uint32_t i = 0; i < out->nameUnits; ++i) {
    out->name[i] = static_cast<WideChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
}

}  // namespace

int32_t readCacheEntryRecord(HostFile fileHandle, const Layout& layout, uint32_t entryOffset, CacheEntryRecord* out) {
  std::memset(out, 0, sizeof *out);
  out->entryOffset = entryOffset;
  uint8_t header[cachelayout::kMaxEntryHeaderSize];
  if (!hostfile::readAt(fileHandle, entryOffset, header, layout.entryHeaderSize)) return STATUS_READ_FAILED;
  const LaterEntryHeader entry = LaterEntryHeader::parse(layout, header);
  if (entry.signature != cachefile::kSignature) return STATUS_BAD_FORMAT;

  out->entrySize = entry.entrySize;
  out->hash = loadU64(header + cachelayout::kEntryHashField);
  const uint32_t nameSize = entry.nameSize;
  const uint32_t paddingSize = entry.paddingSize;
  out->storedSize = entry.dataSize;
  out->headerChecksum.stored = loadU64(header + layout.headerChecksumField);
  out->headerChecksum.computed = crc64::update(crc64::kHeaderSeed, header, layout.headerChecksumField);
  out->dataChecksum.stored = loadU64(header + layout.dataChecksumField);

  readName(fileHandle, entryOffset + layout.entryHeaderSize, nameSize, out);

  const uint64_t start = payloadStart(layout, out->entrySize, nameSize, paddingSize, out->storedSize);
  const bool inEntry = out->storedSize <= out->entrySize && start + out->storedSize <= out->entrySize &&
                       start >= layout.entryHeaderSize && entryOffset + start + out->storedSize <= UINT32_MAX;
  if (!inEntry) return STATUS_OK;
  out->payloadOffset = entryOffset + static_cast<uint32_t>(start);
  if (out->storedSize == 0) {
    out->payloadInside = true;
    return STATUS_OK;
  }
  HostBlock payload(out->storedSize, 1, READ_UNIT_TAG);
  if (payload.get() == nullptr) return STATUS_NO_MEMORY;
  // A payload cut by the end of the file has no checksum to compute.
  if (!hostfile::readAt(fileHandle, out->payloadOffset, payload.get(), out->storedSize)) return STATUS_OK;
  out->payloadInside = true;
  out->dataChecksum.computed = crc64::dataChecksum(payload.get(), out->storedSize);
  FileInfoRecord scratch;
  const int32_t sniffed = sniffLayoutPayload(layout, payload.get(), out->storedSize, &scratch);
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
  const int32_t status = cachelayout::isLaterLayout(found)
                             ? walkLaterCacheFile(fileHandle, found, &isCacheFile, &count, &index, &visitor)
                             : walkCacheFile(fileHandle, &isCacheFile, &count, &index, &visitor);
  if (index.entryOffsets != nullptr) (void)hostFree(index.entryOffsets, READ_UNIT_TAG);
  return status;
}
