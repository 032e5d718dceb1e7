// Finds one page's picture in a thumbnail cache file and tells its format.
#pragma once

#include <cstdint>

#include "host/records.h"

// Bytes of a payload that sniffPayload examines.
constexpr uint32_t kSniffBytes = 10;

// Prepares `record` as a template for the host decoders: cleared, structSize
// 2308, and on a match the payload's format (BMP, PNG, then JFIF, first match
// wins) with infoFlags 0x1000. Reads at most `length` bytes of `bytes`; a
// payload shorter than kSniffBytes is not recognised. Returns 1 on a match.
[[nodiscard]] int32_t sniffPayload(const uint8_t* bytes, uint32_t length, FileInfoRecord* record);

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
