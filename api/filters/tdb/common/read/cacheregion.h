// The one check of every region taken from a thumbnail cache entry (its
// payload, its name, the original layout's fallback region): inside its own
// entry, inside 32-bit file offsets, and inside the file, each checked before
// anything is read or allocated for it. Sums are never formed before the
// check: every bound is tested in subtraction form.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/cachelayout.h"
#include "host/records.h"

// A run of bytes of the file.
struct FileRegion {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// The region `size` bytes long that begins `start` bytes into the entry at
// `entryStart` of `entrySize` bytes. False when it does not lie inside the
// entry, or ends past the last 32-bit offset.
[[nodiscard]] bool regionInEntry(uint32_t entryStart, uint32_t entrySize, uint32_t start, uint32_t size,
                                 FileRegion* out);

// Where the entry's layout puts its payload: the entry's last dataSize bytes
// (PayloadPlacement::entryTail), or dataSize bytes after the header, the name
// and the padding (afterName). False when that region is not inside the
// entry, so that no page ever shows another entry's bytes.
[[nodiscard]] bool payloadRegion(const cachelayout::Layout& layout, uint32_t entryStart,
                                 const CacheEntryHeader& header, FileRegion* out);

// The original layout's fallback region: from the end of the name to the
// end of the entry.
[[nodiscard]] bool fallbackRegion(const cachelayout::Layout& layout, uint32_t entryStart,
                                  const CacheEntryHeader& header, FileRegion* out);

// The entry's name, cut to `maxBytes` and to the entry's end, in whole
// UTF-16 units.
[[nodiscard]] bool nameRegion(const cachelayout::Layout& layout, uint32_t entryStart, const CacheEntryHeader& header,
                              uint32_t maxBytes, FileRegion* out);

// True when the file holds every byte of `region`: its last byte can be read.
// One read of one byte, so that a region the file cannot hold costs no memory.
[[nodiscard]] bool fileHoldsRegion(HostFile file, const FileRegion& region);
