// The walk of a thumbnail cache file's entries into its index, by the way its
// layout's row says the entries are walked. The filter's probe and the
// records' visit both walk through here.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/entryvisitor.h"
#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/records.h"

// Walks the cache file into `index`, recording every entry that holds a
// picture, and sets *isCacheFile to 1. `visitor` (may be null) sees every
// entry read.
// - Walk::byEntryCount (the original layout): from offset 24, at most the
//   header's entry count of entries, until the next offset equals the end
//   field. Returns 1, -1 without memory, -7 on a short read.
// - Walk::toFirstFree: from the first-entry field to the first free byte, the
//   end of the file, or an entry that is not one ("CMMM" missing, or smaller
//   than its header); a count, where the header has one, bounds nothing.
//   Returns 1, -1, -7 when the header cannot be read, -9 when the first entry
//   lies inside the header.
// Either walk only moves forward: an entry whose size would step back or
// stand still ends it.
[[nodiscard]] int32_t walkCacheEntries(HostFile fileHandle, const cachelayout::Layout& layout, int32_t* isCacheFile,
                                       uint32_t* thumbnailCount, ThumbnailIndex* index,
                                       const CacheEntryVisitor* visitor = nullptr);
