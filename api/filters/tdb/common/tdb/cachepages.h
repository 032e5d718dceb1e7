// A thumbnail cache file's page as both operations read it.
#pragma once

#include <cstdint>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/records.h"

// One page's region, read whole, and where the locator found it.
struct CachePage {
  PayloadLocation location;
  HostBlock bytes;  // location.region.size bytes
};

// Locates page (1..index->count) and reads its region in one read. Returns
// 1; -1 without memory; -7 when the entry holds no picture, a read is short,
// or the region lies outside its entry or the file (nothing is allocated for
// such a region).
[[nodiscard]] int32_t readCachePage(HostFile file, const ThumbnailIndex* index, int32_t page, CachePage* out);
