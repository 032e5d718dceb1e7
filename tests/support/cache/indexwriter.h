// Test-side writer of thumbcache_idx.db files in the layouts of Windows 7
// (version 21: "IMMM" at 0, 32-byte records from 24) and Windows 10 and 11
// (version 32: "IMMM" at 4, each cache's size and entry count, 72-byte
// records from 0x90), so a test can build the index of a folder of caches
// and then break exactly one field.
#pragma once

#include <cstdint>
#include <vector>

namespace indexwriter {

constexpr uint32_t kNoEntry = 0xFFFFFFFF;

struct Record {
  uint64_t hash = 0;               // 0: an unused record
  uint32_t flags = 0;
  std::vector<uint32_t> offsets;   // per cache type; missing ones are kNoEntry
};

struct File {
  uint32_t version = 32;           // 21 or 32
  std::vector<Record> records;     // in file order, unused ones included
  std::vector<uint32_t> cacheSizes;    // version 32: per cache type
  std::vector<uint32_t> cacheEntries;  // version 32: per cache type
};

// The number of cache files a version's records name: 5 or 14.
[[nodiscard]] uint32_t cacheFiles(uint32_t version);

[[nodiscard]] std::vector<uint8_t> write(const File& file);

}  // namespace indexwriter
