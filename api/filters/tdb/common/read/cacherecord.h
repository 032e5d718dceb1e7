// One thumbnail cache entry as people who examine these files see it: where
// it lies, its hash and name, its payload's format and both checksums as
// stored and as computed. The filter's operations do not need it; the tdb
// command reads it through these units beside the filter.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/entryvisitor.h"
#include "host/records.h"

// Names longer than this are cut, and the record says so (Windows' names are
// hashes or shell identifiers of a few dozen units).
constexpr uint32_t kMaxEntryNameUnits = 256;

struct StoredChecksum {
  uint64_t stored;
  uint64_t computed;
  [[nodiscard]] bool ok() const { return stored == computed; }
};

struct CacheEntryRecord {
  uint32_t entryOffset;
  uint32_t entrySize;
  uint32_t payloadOffset;
  uint32_t storedSize;    // the entry's data size; 0: no picture
  bool payloadInside;     // the payload lies inside the entry and the file
  int32_t payloadFormat;  // FORMAT_BMP, FORMAT_PNG, FORMAT_JPEG by the layout's rules; 0: none of them
  uint64_t hash;
  uint32_t nameUnits;
  WideChar name[kMaxEntryNameUnits];
  // The name's stated size in bytes, and whether `name` holds fewer of its
  // units: cut at kMaxEntryNameUnits or at the entry's end.
  uint32_t statedNameBytes;
  bool nameCut;
  StoredChecksum headerChecksum;
  StoredChecksum dataChecksum;  // computed over the payload; 0 when it is not inside
};

// Reads the entry at `entryOffset` of a cache file of `layout`: its header,
// name, the first bytes of its payload (its format) and the bytes its data
// checksum covers, so that no buffer of the payload's stated size is taken.
// Returns 1; -7 when the entry header cannot be read; -9 when it is not a
// "CMMM" entry; -1 without memory for the 64 KB the checksum is read through.
[[nodiscard]] int32_t readCacheEntryRecord(HostFile fileHandle, const cachelayout::Layout& layout,
                                           uint32_t entryOffset, CacheEntryRecord* out);

// The fields of a cache file's header that say where its entries lie.
struct CacheFileFacts {
  uint32_t fileHeaderSize;
  uint32_t firstEntry;
  uint32_t firstFree;
  bool hasEntryCount;
  uint32_t entryCount;
};

// Reads the header of a cache file of `layout`. False on a short read.
[[nodiscard]] bool readCacheFileFacts(HostFile fileHandle, const cachelayout::Layout& layout, CacheFileFacts* out);

// Walks the cache file as the filter does and calls `visitor` for each entry
// the walk reads. *version receives the header's version and *layout the
// layout the walk followed (the original one for a version no row names).
// Returns the walk's status.
[[nodiscard]] int32_t visitCacheEntries(HostFile fileHandle, const CacheEntryVisitor& visitor, uint32_t* version,
                                        const cachelayout::Layout** layout);
