// A thumbcache_idx.db as tdb shows it: its header and every used record,
// read through the index reader of the filter's read units, and the cache
// files of its folder that its records point into.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filters/tdb/common/read/cacheindex.h"

namespace tdb {

// The index Windows keeps beside its caches.
constexpr const char* indexFileName = "thumbcache_idx.db";

// One cache file an index names, with what a Windows 10 or 11 index states
// of it.
struct IndexedCache {
  std::string sizeName;  // "96"
  bool hasStated = false;
  uint32_t statedSize = 0;     // bytes
  uint32_t statedEntries = 0;  // entries, the free block not counted
};

struct IndexFile {
  int32_t status = 0;  // 1 when read whole; else the reader's status
  uint32_t version = 0;
  std::string release;  // empty for a version tdb does not know
  uint32_t recordsUsed = 0;
  uint32_t recordsInFile = 0;
  std::vector<IndexedCache> caches;  // in the order of each record's offsets
  std::vector<cacheindex::IndexRecord> records;
  std::map<uint64_t, size_t> byHash;  // record of each id; the first where two share one

  // The record of `hash`, or null.
  const cacheindex::IndexRecord* recordOf(uint64_t hash) const;

  // The size names of the caches whose offset in `record` names an entry.
  std::vector<std::string> cachesHolding(const cacheindex::IndexRecord& record) const;
};

// Reads the index at `file` (a path as the command's arguments give one).
IndexFile readIndexFile(const std::string& file);

// Whether the file's first bytes are an index's ("IMMM" at 0 or 4).
bool isIndexFile(const std::string& file);

// "thumbcache_96.db" for "96".
std::string cacheFileName(const std::string& sizeName);

// The size name of a cache file's name ("96" for thumbcache_96.db, in any
// case), or empty for a name that is none.
std::string sizeNameOf(const std::string& fileName);

}  // namespace tdb
