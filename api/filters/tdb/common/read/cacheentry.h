// Finds one page's picture in a thumbnail cache file and tells its format.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/cacheregion.h"
#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/records.h"

// Bytes of a payload that sniffPayload examines.
constexpr uint32_t kSniffBytes = 10;

// Prepares `record` as a template for the host decoders: cleared, structSize
// 2308, and on a match the payload's format (BMP, PNG, then JFIF, first match
// wins) with infoFlags 0x1000. Reads at most `length` bytes of `bytes`; a
// payload shorter than kSniffBytes is not recognised. Returns 1 on a match.
[[nodiscard]] int32_t sniffPayload(const uint8_t* bytes, uint32_t length, FileInfoRecord* record);

// The same for the later cache layouts and the pictures of later Thumbs.db
// streams: BMP, PNG, then JPEG by its start marker (FF D8 FF), whether or not
// a JFIF segment follows (Windows 10 keeps Exif JPEGs too). Reads no byte
// past `length`.
[[nodiscard]] int32_t sniffLaterPayload(const uint8_t* bytes, uint32_t length, FileInfoRecord* record);

// sniffPayload or sniffLaterPayload, as `layout` tells a JPEG.
[[nodiscard]] int32_t sniffLayoutPayload(const cachelayout::Layout& layout, const uint8_t* bytes, uint32_t length,
                                         FileInfoRecord* record);

// What the locator found in an entry.
enum class PayloadKind : uint8_t {
  none,      // no picture: "CMMM" missing or a data size of 0
  picture,   // the payload: for the original layout a known picture, for a later one whatever it holds
  fallback,  // the original layout's region after the name, taken when the tail is no known picture
};

struct PayloadLocation {
  // STATUS_OK; STATUS_READ_FAILED for a short read or a region that its entry
  // or the file cannot hold (the short read it would have been);
  // STATUS_NO_MEMORY.
  int32_t status = STATUS_OK;
  PayloadKind kind = PayloadKind::none;
  FileRegion region;
  // True once `region` was found, also when a read after that failed.
  bool regionFound = false;
  // The picture's size as the entry stores it, where the layout stores it.
  bool entryHasSize = false;
  uint32_t width = 0;
  uint32_t height = 0;

  // A region the operations go on to read.
  [[nodiscard]] bool found() const { return status == STATUS_OK && kind != PayloadKind::none; }
};

// The payload of the entry at `entryStart` of a cache file of `layout`. For
// the original layout, as that layout's locator does it: the file header is
// read again, the ten bytes at the tail sniffed, and the fallback region
// taken when they are no known picture. Every region is inside its entry and
// the file, or the result says why not.
[[nodiscard]] PayloadLocation locateEntryPayload(HostFile fileHandle, const cachelayout::Layout& layout,
                                                 uint32_t entryStart);

// The same for page (1..index->count), by the layout its index was walked
// with.
[[nodiscard]] PayloadLocation locatePagePayload(HostFile fileHandle, const ThumbnailIndex* index, int32_t page);

// sniffLayoutPayload by the layout the index was walked with.
[[nodiscard]] int32_t sniffPagePayload(const ThumbnailIndex* index, const uint8_t* bytes, uint32_t length,
                                       FileInfoRecord* record);

// The original layout's locator in the form its callers and tests name:
// 1 with the payload, 0 with the fallback region, LOCATE_NO_PICTURE (neither
// output written), -1 without memory, -7 on a short read or a region outside
// its entry or the file. After a short read of the ten bytes the payload
// region is in the outputs.
constexpr int32_t LOCATE_NO_PICTURE = 56;
[[nodiscard]] int32_t locateCacheEntry(HostFile fileHandle, int32_t page, const uint32_t* entryOffsets,
                                       uint32_t* payloadOffset, uint32_t* payloadSize);
