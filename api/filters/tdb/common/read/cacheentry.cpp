#include "filters/tdb/common/read/cacheentry.h"

#include <cstring>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/readunit.h"
#include "host/services.h"

using cachelayout::Layout;

namespace {

struct PayloadSignature {
  uint32_t offset;
  uint8_t bytes[4];
  uint32_t length;
  int32_t format;
};

// Tried in order; the first match wins, so "BM" beats a "JFIF" at bytes 6..9.
constexpr PayloadSignature kVistaSignatures[] = {
    {0, {'B', 'M'}, 2, FORMAT_BMP},
    {1, {'P', 'N', 'G'}, 3, FORMAT_PNG},
    {6, {'J', 'F', 'I', 'F'}, 4, FORMAT_JPEG},
};

constexpr PayloadSignature kLaterSignatures[] = {
    {0, {'B', 'M'}, 2, FORMAT_BMP},
    {1, {'P', 'N', 'G'}, 3, FORMAT_PNG},
    {0, {0xFF, 0xD8, 0xFF}, 3, FORMAT_JPEG},
};

// Clears `record` as a template and stores the format of the first signature
// that lies inside `length` bytes and matches.
template <size_t N>
int32_t sniffWith(const PayloadSignature (&signatures)[N], const uint8_t* bytes, uint32_t length,
                  FileInfoRecord* record) {
  std::memset(record, 0, sizeof *record);
  record->structSize = FILE_INFO_RECORD_SIZE;
  if (bytes == nullptr) return 0;
  for (const PayloadSignature& signature : signatures) {
    if (signature.offset + signature.length <= length &&
        std::memcmp(bytes + signature.offset, signature.bytes, signature.length) == 0) {
      record->format = signature.format;
      record->infoFlags = INFO_FLAGS_TEMPLATE;
      return 1;
    }
  }
  return 0;
}

PayloadLocation failed(int32_t status, PayloadLocation location = {}) {
  location.status = status;
  return location;
}

// Reads the entry's header and finds where its layout puts the payload:
// regionFound, or kind none for an entry without a picture, or a failure for
// a short read or a region outside the entry.
PayloadLocation findPayloadRegion(HostFile file, const Layout& layout, uint32_t entryStart, CacheEntryHeader* header) {
  CacheEntryHeaderBytes bytes;
  if (!readCacheEntryHeader(file, layout, entryStart, bytes, header)) return failed(STATUS_READ_FAILED);
  PayloadLocation location;
  if (!header->holdsPicture()) return location;
  if (!payloadRegion(layout, entryStart, *header, &location.region)) return failed(STATUS_READ_FAILED);
  location.regionFound = true;
  return location;
}

// The original layout: the payload is the entry's tail when its first ten
// bytes are a known picture, else the region after the name. The file header
// is read although nothing in it is used: a file that shrank below it fails.
PayloadLocation locateAtEntryTail(HostFile file, const Layout& layout, uint32_t entryStart) {
  const bool atStart = hostfile::seekTo(file, 0);
  HostBlock block(kSniffBytes, 1, READ_UNIT_TAG);  // released on every return
  if (block.get() == nullptr) return failed(STATUS_NO_MEMORY);
  std::memset(block.get(), 0, kSniffBytes);
  uint8_t fileHeader[cachefile::kFileHeaderSize];
  if (!atStart || !hostfile::readExact(file, fileHeader, sizeof fileHeader)) return failed(STATUS_READ_FAILED);

  CacheEntryHeader header{};
  PayloadLocation location = findPayloadRegion(file, layout, entryStart, &header);
  if (!location.regionFound) return location;
  if (!hostfile::readAt(file, location.region.offset, block.get(), kSniffBytes)) {
    return failed(STATUS_READ_FAILED, location);
  }
  FileInfoRecord scratch;
  location.kind = sniffPayload(block.get(), kSniffBytes, &scratch) == 1 ? PayloadKind::picture : PayloadKind::fallback;
  if (location.kind == PayloadKind::fallback && !fallbackRegion(layout, entryStart, header, &location.region)) {
    return failed(STATUS_READ_FAILED);
  }
  return location;
}

// The later layouts: the payload after the name and padding, whatever it
// holds; the entry may store the picture's size.
PayloadLocation locateAfterName(HostFile file, const Layout& layout, uint32_t entryStart) {
  CacheEntryHeader header{};
  PayloadLocation location = findPayloadRegion(file, layout, entryStart, &header);
  if (!location.regionFound) return location;
  location.kind = PayloadKind::picture;
  location.entryHasSize = layout.widthField != cachelayout::kAbsent;
  location.width = header.width;
  location.height = header.height;
  return location;
}

}  // namespace

int32_t sniffPayload(const uint8_t* bytes, uint32_t length, FileInfoRecord* record) {
  // Payloads shorter than the bytes examined are not recognised at all, so
  // a short "BM" is no bitmap here either.
  return sniffWith(kVistaSignatures, bytes, length < kSniffBytes ? 0 : length, record);
}

int32_t sniffLaterPayload(const uint8_t* bytes, uint32_t length, FileInfoRecord* record) {
  return sniffWith(kLaterSignatures, bytes, length, record);
}

int32_t sniffLayoutPayload(const Layout& layout, const uint8_t* bytes, uint32_t length, FileInfoRecord* record) {
  return layout.jpeg == cachelayout::JpegMark::startMarker ? sniffLaterPayload(bytes, length, record)
                                                           : sniffPayload(bytes, length, record);
}

int32_t sniffPagePayload(const ThumbnailIndex* index, const uint8_t* bytes, uint32_t length, FileInfoRecord* record) {
  return sniffLayoutPayload(cachelayout::layoutOfIndexTag(index->layoutVersion), bytes, length, record);
}

PayloadLocation locateEntryPayload(HostFile fileHandle, const Layout& layout, uint32_t entryStart) {
  PayloadLocation location = layout.payload == cachelayout::PayloadPlacement::entryTail
                                 ? locateAtEntryTail(fileHandle, layout, entryStart)
                                 : locateAfterName(fileHandle, layout, entryStart);
  // Checked before anyone takes memory for the region.
  if (location.found() && !fileHoldsRegion(fileHandle, location.region)) location.status = STATUS_READ_FAILED;
  return location;
}

PayloadLocation locatePagePayload(HostFile fileHandle, const ThumbnailIndex* index, int32_t page) {
  return locateEntryPayload(fileHandle, cachelayout::layoutOfIndexTag(index->layoutVersion),
                            index->entryOffsets[page - 1]);
}

int32_t locateCacheEntry(HostFile fileHandle, int32_t page, const uint32_t* entryOffsets, uint32_t* payloadOffset,
                         uint32_t* payloadSize) {
  const PayloadLocation location = locateEntryPayload(fileHandle, cachelayout::kVistaLayout, entryOffsets[page - 1]);
  if (location.regionFound) {
    *payloadOffset = location.region.offset;
    *payloadSize = location.region.size;
  }
  if (location.status != STATUS_OK) return location.status;
  switch (location.kind) {
    case PayloadKind::picture: return 1;
    case PayloadKind::fallback: return 0;
    case PayloadKind::none: break;
  }
  return LOCATE_NO_PICTURE;
}
