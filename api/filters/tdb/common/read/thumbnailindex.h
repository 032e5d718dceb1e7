// The index of a thumbnail database's pages.
#pragma once

#include <cstdint>

// entryOffsets: file offsets (unsigned 32-bit) of the cache entries that hold
// a picture, in file order; page N is entryOffsets[N-1]. Null for a compound
// file, whose pages are found by enumeration. capacity: slots of entryOffsets,
// so a file that grew since its index was built gets a larger array.
struct ThumbnailIndex {
  uint32_t* entryOffsets;
  uint32_t count;
  uint32_t capacity;
};
