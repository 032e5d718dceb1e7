// Finds one page's picture in a thumbnail cache file and tells its format.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"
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

// Result of locateCacheEntry for an entry that holds no picture ("CMMM"
// missing or dataSize 0): the entry-header bytes just read. Neither output
// is written then.
constexpr int32_t LOCATE_NO_PICTURE = 56;

// Turns page (1..count) into the file region of its picture: 1 with the
// payload at the entry's tail when its first ten bytes are a known picture, 0
// with the fallback region after the identifier when they are not,
// LOCATE_NO_PICTURE, -1 without memory, -7 on a short read.
[[nodiscard]] int32_t locateCacheEntry(HostFile fileHandle, int32_t page, const uint32_t* entryOffsets,
                                       uint32_t* payloadOffset, uint32_t* payloadSize);

// One page's picture region, by the layout its index was walked with.
struct CachePayload {
  uint32_t offset = 0;
  uint32_t size = 0;
  // The picture's size as the entry stores it; false where the layout does
  // not store it.
  bool entryHasSize = false;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The region of page (1..index->count) for the operations to read: for the
// original layout exactly what locateCacheEntry reports (1 or 0 with its
// region); for a later layout 1 with the payload, whatever it holds. Any
// other result is a failure.
[[nodiscard]] int32_t locatePagePayload(HostFile fileHandle, const ThumbnailIndex* index, int32_t page,
                                        CachePayload* out);

// sniffPayload or sniffLaterPayload, by the layout: as `layout` sniffs its
// payloads, and as the layout the index was walked with.
[[nodiscard]] int32_t sniffLayoutPayload(const cachelayout::Layout& layout, const uint8_t* bytes, uint32_t length,
                                         FileInfoRecord* record);
[[nodiscard]] int32_t sniffPagePayload(const ThumbnailIndex* index, const uint8_t* bytes, uint32_t length,
                                       FileInfoRecord* record);
