#include "filters/tdb/common/read/cacherecord.h"

#include <cstring>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cachefileheader.h"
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
  out->statedNameBytes = header.nameSize;
  out->nameCut = header.nameSize >= 2;
  FileRegion region;
  uint8_t bytes[kMaxEntryNameUnits * 2];
  if (!nameRegion(layout, entryOffset, header, sizeof bytes, &region) || region.size == 0 ||
      !hostfile::readAt(file, region.offset, bytes, region.size)) {
    return;
  }
  out->nameUnits = region.size / 2;
  // A stated odd byte past the last unit is no unit of the name.
  out->nameCut = header.nameSize / 2 > out->nameUnits;
  for (uint32_t i = 0; i < out->nameUnits; ++i) {
    out->name[i] = static_cast<WideChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
}

// Bytes of a payload read at once for its checksum's samples: a whole number
// of the checksum's 400-byte chunks, so that one read serves 160 samples
// where a read per sample would cost a seek and a read each (under wine a
// system call each, some 20 for a payload of 8 KB).
constexpr uint32_t kSampleWindowBytes = 400u * 160u;

// A payload in the file, read where it lies through a window of
// kSampleWindowBytes, or whole when it is smaller.
struct PayloadAt {
  HostFile file;
  uint32_t offset;
  uint32_t size;
  HostBlock window;
  uint32_t windowStart = 0;
  uint32_t windowBytes = 0;
};

bool readPayload(void* context, uint32_t at, uint8_t* buffer, uint32_t count) {
  auto* payload = static_cast<PayloadAt*>(context);
  if (at < payload->windowStart || count > payload->windowBytes || at - payload->windowStart > payload->windowBytes - count) {
    const uint32_t left = payload->size - at;
    const uint32_t bytes = left < kSampleWindowBytes ? left : kSampleWindowBytes;
    if (bytes < count || !hostfile::readAt(payload->file, payload->offset + at, payload->window.get(), bytes)) {
      return false;
    }
    payload->windowStart = at;
    payload->windowBytes = bytes;
  }
  std::memcpy(buffer, payload->window.get() + (at - payload->windowStart), count);
  return true;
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
  // the file hold it.
  FileRegion payload;
  if (!payloadRegion(layout, entryOffset, header, &payload)) return STATUS_OK;
  out->payloadOffset = payload.offset;
  if (payload.size == 0) {
    out->payloadInside = true;
    return STATUS_OK;
  }
  if (!fileHoldsRegion(fileHandle, payload)) return STATUS_OK;
  // A payload cut by the end of the file has no checksum to compute.
  PayloadAt at{fileHandle, payload.offset, payload.size, HostBlock()};
  at.window = HostBlock(payload.size < kSampleWindowBytes ? payload.size : kSampleWindowBytes, 1, READ_UNIT_TAG);
  if (at.window.get() == nullptr) return STATUS_NO_MEMORY;
  if (!crc64::dataChecksumOf({&at, readPayload}, payload.size, &out->dataChecksum.computed)) return STATUS_OK;
  out->payloadInside = true;
  uint8_t first[kSniffBytes];
  const uint32_t sniffed = payload.size < kSniffBytes ? payload.size : kSniffBytes;
  // The first bytes are still in the window of a payload read whole.
  if (!readPayload(&at, 0, first, sniffed)) return STATUS_OK;
  FileInfoRecord scratch;
  out->payloadFormat = sniffLayoutPayload(layout, first, payload.size < kSniffBytes ? payload.size : kSniffBytes,
                                          &scratch) == 1
                           ? scratch.format
                           : 0;
  return STATUS_OK;
}

bool readCacheFileFacts(HostFile fileHandle, const Layout& layout, CacheFileFacts* out) {
  uint8_t bytes[cachelayout::kMaxFileHeaderSize];
  if (!hostfile::readAt(fileHandle, 0, bytes, layout.fileHeaderSize)) return false;
  const CacheFileHeader header = CacheFileHeader::parse(layout, bytes);
  *out = {layout.fileHeaderSize, header.firstEntry, header.firstFree, header.hasEntryCount, header.entryCount};
  return true;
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
