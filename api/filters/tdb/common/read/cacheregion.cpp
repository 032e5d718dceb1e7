/*
 * Turns the sizes an entry header states into absolute file ranges for the payload, the name and
 * the stretch after the name. Each of the three works out a start relative to the entry and hands
 * it to regionInEntry, which adds the entry's offset and writes the result. The file itself is
 * touched only by fileHoldsRegion, which takes a finished region.
 */
#include "filters/tdb/common/read/cacheregion.h"

#include "filters/tdb/common/read/hostfile.h"

using cachelayout::Layout;
using cachelayout::PayloadPlacement;

bool regionInEntry(uint32_t entryStart, uint32_t entrySize, uint32_t start, uint32_t size, FileRegion* out) {
  if (start > entrySize || size > entrySize - start) return false;
  // The second test relies on the first: once start is known to fit, its subtraction cannot wrap.
  if (start > UINT32_MAX - entryStart || size > UINT32_MAX - entryStart - start) return false;
  *out = {entryStart + start, size};
  return true;
}

namespace {

// Moves `at` on by `by` bytes while it stays within `limit`.
[[nodiscard]] bool advanceWithin(uint32_t* at, uint32_t by, uint32_t limit) {
  if (*at > limit || by > limit - *at) return false;
  *at += by;
  return true;
}

}  // namespace

bool payloadRegion(const Layout& layout, uint32_t entryStart, const CacheEntryHeader& header, FileRegion* out) {
  if (layout.payload == PayloadPlacement::entryTail) {
    // Keeps the start computed below from wrapping: entrySize 100 with dataSize 120 would give
    // 4294967276.
    if (header.dataSize > header.entrySize) return false;
    return regionInEntry(entryStart, header.entrySize, header.entrySize - header.dataSize, header.dataSize, out);
  }
  uint32_t start = layout.entryHeaderSize;
  if (!advanceWithin(&start, header.nameSize, header.entrySize) ||
      !advanceWithin(&start, header.paddingSize, header.entrySize)) {
    return false;
  }
  return regionInEntry(entryStart, header.entrySize, start, header.dataSize, out);
}

bool fallbackRegion(const Layout& layout, uint32_t entryStart, const CacheEntryHeader& header, FileRegion* out) {
  uint32_t start = layout.entryHeaderSize;
  if (!advanceWithin(&start, header.nameSize, header.entrySize)) return false;
  // advanceWithin leaves start at or below entrySize, so the remaining size cannot wrap; it may be
  // 0.
  return regionInEntry(entryStart, header.entrySize, start, header.entrySize - start, out);
}

bool nameRegion(const Layout& layout, uint32_t entryStart, const CacheEntryHeader& header, uint32_t maxBytes,
                FileRegion* out) {
  if (header.entrySize < layout.entryHeaderSize) return false;
  uint32_t size = header.nameSize < maxBytes ? header.nameSize : maxBytes;
  const uint32_t room = header.entrySize - layout.entryHeaderSize;
  if (size > room) size = room;
  // Clearing the low bit drops half a unit: 7 bytes become 6.
  return regionInEntry(entryStart, header.entrySize, layout.entryHeaderSize, size & ~1u, out);
}

bool fileHoldsRegion(HostFile file, const FileRegion& region) {
  if (region.size == 0) return true;
  uint8_t last = 0;
  return hostfile::readAt(file, region.offset + (region.size - 1), &last, 1);
}
