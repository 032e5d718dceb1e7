// A thumbnail cache file's page as both operations read it.
#pragma once

#include <cstdint>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/records.h"

// One page's region, where the locator found it, and its bytes when they
// are a picture the host can decode.
struct CachePage {
  PayloadLocation location;
  bool picture = false;  // the region's first bytes are a known picture
  HostBlock bytes;       // location.region.size bytes when `picture`, else none
};

// Locates page (1..index->count), sniffs its region's first bytes into
// `templateRecord` (sniffPagePayload) and keeps the region's bytes, read in
// one read, when they are a known picture. A region larger than a megabyte
// that is no picture costs no memory, whatever size its entry states: its
// page is drawn white. Returns
// 1; -1 without memory; -7 when the entry holds no picture, a read is short,
// or the region lies outside its entry or the file (nothing is allocated for
// such a region).
[[nodiscard]] int32_t readCachePage(HostFile file, const ThumbnailIndex* index, int32_t page, CachePage* out,
                                    FileInfoRecord* templateRecord);
