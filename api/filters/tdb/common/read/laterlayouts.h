// Reading the thumbnail cache layouts of Windows 7 to 11: their walk, which
// ends at the first free byte rather than at a count, and their entries,
// whose payload follows the name and padding instead of filling the entry's
// tail.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/entryvisitor.h"
#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/records.h"

// An entry header's fields where a layout's row puts them. Every row names
// these fields, the original layout's too, whose walk reads its fixed header.
struct LaterEntryHeader {
  uint32_t signature;
  uint32_t entrySize;
  uint32_t nameSize;
  uint32_t paddingSize;
  uint32_t dataSize;
  uint32_t width;  // 0 where the layout does not store the picture's size
  uint32_t height;

  // `bytes` holds layout.entryHeaderSize bytes.
  static LaterEntryHeader parse(const cachelayout::Layout& layout, const uint8_t* bytes);
  [[nodiscard]] bool isEntry(const cachelayout::Layout& layout) const;
};

// Walks a cache file of a later layout from its first entry, recording every
// entry that holds a picture, until the first free byte, the end of the file,
// or an entry that is not one ("CMMM" missing, or smaller than its header).
// The header's count, where there is one, bounds nothing: Windows keeps it
// loosely. Returns 1, -1 without memory, -7 when the header cannot be read,
// -9 when its first entry lies inside it.
// `visitor` (may be null) sees every entry read.
[[nodiscard]] int32_t walkLaterCacheFile(HostFile fileHandle, const cachelayout::Layout& layout,
                                         int32_t* isCacheFile, uint32_t* thumbnailCount, ThumbnailIndex* index,
                                         const CacheEntryVisitor* visitor = nullptr);

// Where one entry's picture lies, and what the entry says of it.
struct LaterPayload {
  uint32_t offset;
  uint32_t size;
  uint32_t width;
  uint32_t height;
};

// Result of locateLaterCacheEntry for a payload that does not fit its entry.
constexpr int32_t LOCATE_OUTSIDE_ENTRY = -9;

// The payload of the entry at `entryStart`: after the entry header, the name
// and the padding, dataSize bytes that must lie inside the entry. Returns 1,
// LOCATE_NO_PICTURE (cacheentry.h) for an entry without one, -7 on a short
// read, LOCATE_OUTSIDE_ENTRY.
[[nodiscard]] int32_t locateLaterCacheEntry(HostFile fileHandle, const cachelayout::Layout& layout,
                                            uint32_t entryStart, LaterPayload* out);
