#include "filters/tdb/common/read/cacheentry.h"

#include <cstring>

#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/laterlayouts.h"
#include "filters/tdb/common/read/readunit.h"
#include "filters/tdb/common/hostblock.h"
#include "host/services.h"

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

}  // namespace

int32_t sniffPayload(const uint8_t* bytes, uint32_t length, FileInfoRecord* record) {
  // Payloads shorter than the bytes examined are not recognised at all, so
  // a short "BM" is no bitmap here either.
  return sniffWith(kVistaSignatures, bytes, length < kSniffBytes ? 0 : length, record);
}

int32_t sniffLaterPayload(const uint8_t* bytes, uint32_t length, FileInfoRecord* record) {
  return sniffWith(kLaterSignatures, bytes, length, record);
}

int32_t locateCacheEntry(HostFile fileHandle, int32_t page, const uint32_t* entryOffsets, uint32_t* payloadOffset,
                         uint32_t* payloadSize) {
  const bool atStart = hostfile::seekTo(fileHandle, 0);
  HostBlock block(kSniffBytes, 1, READ_UNIT_TAG);  // released on every return
  if (block.get() == nullptr) return STATUS_NO_MEMORY;
  std::memset(block.get(), 0, kSniffBytes);

  // The header is read although nothing in it is used: a file that shrank
  // below it fails here.
  uint8_t headerBytes[cachefile::kFileHeaderSize];
  if (!atStart || !hostfile::readExact(fileHandle, headerBytes, sizeof headerBytes)) return STATUS_READ_FAILED;

  const uint32_t entryStart = entryOffsets[page - 1];
  uint8_t entryBytes[cachefile::kEntryHeaderSize];
  if (!hostfile::readAt(fileHandle, entryStart, entryBytes, sizeof entryBytes)) return STATUS_READ_FAILED;
  const cachefile::EntryHeader entry = cachefile::EntryHeader::parse(entryBytes);
  if (!entry.holdsPicture()) return LOCATE_NO_PICTURE;

  *payloadSize = entry.dataSize;
  *payloadOffset = entryStart + entry.entrySize - entry.dataSize;
  if (!hostfile::readAt(fileHandle, *payloadOffset, block.get(), kSniffBytes)) return STATUS_READ_FAILED;

  FileInfoRecord scratch;
  if (sniffPayload(block.get(), kSniffBytes, &scratch) == 1) return 1;

  const uint32_t fallbackStart = entry.identifierSize + cachefile::kEntryHeaderSize;
  *payloadSize = entry.entrySize - fallbackStart;
  *payloadOffset = entryStart + fallbackStart;
  return 0;
}

int32_t locatePagePayload(HostFile fileHandle, const ThumbnailIndex* index, int32_t page, CachePayload* out) {
  const cachelayout::Layout& layout = cachelayout::layoutOfIndexTag(index->layoutVersion);
  if (!cachelayout::isLaterLayout(layout)) {
    return locateCacheEntry(fileHandle, page, index->entryOffsets, &out->offset, &out->size);
  }
  LaterPayload payload{};
  const int32_t located = locateLaterCacheEntry(fileHandle, layout, index->entryOffsets[page - 1], &payload);
  if (located != 1) return located;
  out->offset = payload.offset;
  out->size = payload.size;
  out->entryHasSize = layout.widthField != cachelayout::kAbsent;
  out->width = payload.width;
  out->height = payload.height;
  return 1;
}

int32_t sniffLayoutPayload(const cachelayout::Layout& layout, const uint8_t* bytes, uint32_t length,
                           FileInfoRecord* record) {
  return layout.jpegByStartMarker ? sniffLaterPayload(bytes, length, record) : sniffPayload(bytes, length, record);
}

int32_t sniffPagePayload(const ThumbnailIndex* index, const uint8_t* bytes, uint32_t length, FileInfoRecord* record) {
  return sniffLayoutPayload(cachelayout::layoutOfIndexTag(index->layoutVersion), bytes, length, record);
}
