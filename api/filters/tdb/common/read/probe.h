// Tells the two containers apart and counts their thumbnails.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/records.h"

// Bytes of a file's signature, and the container they name: the compound
// file's D0 CF 11 E0 A1 B1 1A E1, or "CMMM" (0 when neither, or fewer bytes).
constexpr uint32_t kSignatureBytes = 8;
[[nodiscard]] int32_t containerOfSignature(const uint8_t* bytes, uint32_t size);

// Reads the file's signature through `fileHandle` (unless assumeCompound is 1)
// and either walks a thumbnail cache file into `index` (setting *isCacheFile
// to 1) or runs the compound-file census by `fileName`. *thumbnailCount
// receives the number of thumbnails. isCacheFile and index may be null, and
// fileHandle 0 or HOST_INVALID_FILE ("no file"), only when assumeCompound is
// 1; without a file and without assumeCompound the result is -7.
// `compoundPages` (may be null) notes, for a compound file, where the census
// found the pages a call may select.
[[nodiscard]] int32_t probeContainer(HostFile fileHandle, const WideChar* fileName, int32_t* isCacheFile,
                                     uint32_t* thumbnailCount, ThumbnailIndex* index, int32_t assumeCompound,
                                     CensusPages* compoundPages = nullptr);
