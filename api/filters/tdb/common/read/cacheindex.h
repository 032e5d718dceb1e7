// thumbcache_idx.db, the index Windows keeps beside its thumbnail caches
// ("IMMM"): one record per cached picture id, with the offset of its entry in
// each cache file of the folder. Every layout Windows has written is a row of
// the table below, keyed on the header's version; all fields are
// little-endian. The index holds no pictures: the tdb command reads it beside
// the filter to tie one picture's copies in the caches together.
#pragma once

#include <cstdint>

#include "host/records.h"

struct ByteSource;  // entryscan.h

namespace cacheindex {

constexpr uint32_t kSignature = 0x4D4D4D49;  // "IMMM"
constexpr uint32_t kAbsent = UINT32_MAX;     // a field the layout does not have

// The most cache files an index names (Windows 10 and 11).
constexpr uint32_t kMaxCacheFiles = 14;

// An offset that names no entry: the cache holds none for the id.
constexpr bool namesNoEntry(uint32_t offset) { return offset == 0 || offset == UINT32_MAX; }

struct IndexLayout {
  uint32_t version;
  const char* release;  // the Windows release that writes it

  // Header.
  uint32_t signatureField;  // "IMMM": at 0 (Vista, 7), at 4 (8 to 11; bytes 0 to 3 unknown)
  uint32_t versionField;
  uint32_t recordsUsedField;
  uint32_t recordsInFileField;
  uint32_t cacheSizesField;    // u32 per cache file: its size in bytes; kAbsent before Windows 10
  uint32_t cacheEntriesField;  // u32 per cache file: its entry count; kAbsent before Windows 10
  uint32_t firstRecord;

  // Record.
  uint32_t recordSize;
  uint32_t filetimeField;  // u64 FILETIME (Vista only)
  uint32_t flagsField;
  uint32_t offsetsField;  // u32 per cache file, in cache-type order; the hash is a u64 at 0

  // The cache files the records point into, in cache-type order, each by
  // its size name ("96" for thumbcache_96.db).
  uint32_t cacheFiles;
  const char* const* cacheNames;
};

// The table's row for `version`, or null for a version no row names.
[[nodiscard]] const IndexLayout* indexLayoutFor(uint32_t version);

struct IndexHeader {
  const IndexLayout* layout;  // null when the version is one no row names
  uint32_t version;
  uint32_t recordsUsed;
  uint32_t recordsInFile;
  bool hasCacheTable;  // the per-cache sizes and entry counts below are stored
  uint32_t cacheSizes[kMaxCacheFiles];
  uint32_t cacheEntries[kMaxCacheFiles];
};

struct IndexRecord {
  uint32_t position;  // from 0, among the file's records, used or not
  uint64_t hash;      // the thumbnail cache ID; never 0 (a record of 0 is unused)
  uint32_t flags;
  uint64_t filetime;  // Vista only; 0 elsewhere
  uint32_t offsets[kMaxCacheFiles];  // the layout's cacheFiles of them
};

struct IndexVisitor {
  void* context;
  void (*record)(void* context, const IndexRecord& record);
};

// Where "IMMM" is in the first `size` bytes: 0 or 4, or kAbsent when the
// bytes are no index.
[[nodiscard]] uint32_t signatureOffset(const uint8_t* bytes, uint32_t size);

// Reads the index through `file`: its header into *header, then every used
// record, in file order, to `visitor`. Records are read up to the count the
// header states or the end of the file, whichever comes first, so the count
// bounds no allocation. Returns 1; -9 when the file is no index or of a
// version no row names (header->version tells which); -7 when the header
// cannot be read or the file ends before its stated records (after those it
// holds).
[[nodiscard]] int32_t readCacheIndex(HostFile file, IndexHeader* header, const IndexVisitor& visitor);

// readCacheIndex of the index that begins `base` bytes into `source`: one
// found in a disk image.
[[nodiscard]] int32_t readCacheIndexAt(const ByteSource& source, uint64_t base, IndexHeader* header,
                                       const IndexVisitor& visitor);

}  // namespace cacheindex
