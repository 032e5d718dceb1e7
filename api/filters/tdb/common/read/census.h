// Counts the thumbnail streams of a compound-file thumbnail database.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/hostdefs.h"

// Where a census found the pages an operation may select afterwards, so that
// page N is read from the element the census counted as the N-th thumbnail.
// A selection gives the requested page when the file has it, else page 1 or
// the last page: those three are noted, and nothing else is kept.
struct CensusPages {
  explicit CensusPages(int32_t requestedPage) : requested(requestedPage) {}

  int32_t requested;
  // 1-based positions in enumeration order; 0 until counted.
  uint32_t requestedElement = 0;
  uint32_t firstElement = 0;
  uint32_t lastElement = 0;

  // The element of `page` of `count`, one of the three noted; 0 for any
  // other page.
  [[nodiscard]] uint32_t elementOf(int32_t page, uint32_t count) const {
    if (page == requested && requestedElement != 0) return requestedElement;
    if (page == 1) return firstElement;
    if (page >= 1 && static_cast<uint32_t>(page) == count) return lastElement;
    return 0;
  }
};

// Opens `fileName` read-only, walks the root storage's elements once and
// counts the thumbnail streams (thumbstream::isThumbnailStream: an XP stream
// with "JFIF" at bytes 18..21, or a Vista/7 stream with its PNG or JPEG). The
// count goes to *thumbnailCount and, when index is not null, to
// index->count; `pages` (may be null) notes where the pages lie.
[[nodiscard]] int32_t runCensus(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index,
                                CensusPages* pages = nullptr);
