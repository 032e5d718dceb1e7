// Counts the JFIF thumbnail streams of a compound-file thumbnail database.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/hostdefs.h"

// Opens `fileName` read-only, walks the root storage's elements once and
// counts the streams holding "JFIF" at bytes 18..21. The count goes to
// *thumbnailCount and, when index is not null, to index->count.
[[nodiscard]] int32_t runCensus(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index);
