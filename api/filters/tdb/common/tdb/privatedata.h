// The filter's per-file data, kept in the host's FilterCacheRecord between
// calls, and the routines that release it.
#pragma once

#include "filters/tdb/common/read/sessionstorage.h"
#include "filters/tdb/common/read/thumbnailindex.h"

struct FilterPrivateData {
  ThumbnailIndex* index;  // never null once attached to a cache record
  // A compound file's storage, kept open between the session's calls.
  SessionStorage storage;
};

// Releases the index's offsets array, then the index. Null does nothing.
void releaseThumbnailIndex(ThumbnailIndex* index);

// Releases the private data with its kept storage, its index and array
// (inner to outer). Null does nothing.
void releasePrivateData(FilterPrivateData* privateData);
