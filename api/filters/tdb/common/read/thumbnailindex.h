// The index of a thumbnail database's pages.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"

// What a cache walk saw, so that a later query can tell a file that has not
// changed without walking it again: the file header, the last entry header
// the walk read, and where a read came back short and ended it.
struct WalkRecord {
  uint32_t valid;           // 1 after a walk that succeeded; 0 otherwise
  uint32_t thumbnailCount;  // what that walk reported
  uint32_t headerSize;
  uint8_t header[cachelayout::kMaxFileHeaderSize];
  uint32_t lastEntryOffset;
  uint32_t lastEntrySize;  // 0: the walk read no entry
  uint8_t lastEntry[cachelayout::kMaxEntryHeaderSize];
  uint32_t shortReadOffset;  // with shortReadSize 0: the walk ended otherwise
  uint32_t shortReadSize;
};

// entryOffsets: file offsets (unsigned 32-bit) of the cache entries that hold
// a picture, in file order; page N is entryOffsets[N-1]. Null for a compound
// file, whose pages are found by enumeration. capacity: slots of entryOffsets;
// the array grows with the entries a walk finds, never ahead of them.
// layoutVersion: the cache header's version when the walk followed one of the
// later layouts (cachelayout.h), 0 for the original layout, so that a load
// with a kept index locates entries the way its walk found them.
struct ThumbnailIndex {
  uint32_t* entryOffsets;
  uint32_t count;
  uint32_t capacity;
  uint32_t layoutVersion;
  WalkRecord walk;
};

// Offsets an index holds before its first growth: enough for most caches, and
// little memory when a header claims far more entries than the file holds.
constexpr uint32_t kInitialOffsetSlots = 1024;

// Makes sure the index holds an array, reusing one left by an earlier walk,
// and clears it. `expected` caps the first allocation (a walk never records
// more than the header's count where it has one); a request of 0 slots still
// yields a block, which tells a cache file's index from a compound file's.
[[nodiscard]] int32_t prepareOffsets(ThumbnailIndex* index, uint32_t expected);

// Frees the array; the index then holds none. The array is this unit's alone
// to allocate, grow and free.
void releaseOffsets(ThumbnailIndex* index);

// Stores `offset` in slot `slot` (== the number recorded so far), growing the
// array when it is full. Returns 1, or -1 when it cannot grow.
[[nodiscard]] int32_t recordOffset(ThumbnailIndex* index, uint32_t slot, uint32_t offset);
