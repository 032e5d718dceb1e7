/*
 * Holds loaded tables in one process-wide list under a mutex. A lookup moves its hit to the front,
 * keeping tables replaces an entry of the same version, and eviction takes from the back; the
 * cache's `bytes` must stay the sum over its entries. Callers get shared pointers, so evicted
 * tables live until their last user lets go.
 */
#include "tablecache.h"

#include <list>
#include <mutex>
#include <utility>

#include "diagnosticsinternal.h"

namespace tdbplatform {
namespace {

struct Kept {
  FileVersion version;
  std::shared_ptr<const FileTables> tables;
  size_t bytes = 0;
};

struct TableCache {
  std::mutex mutex;
  std::list<Kept> files;  // most recently used first
  size_t bytes = 0;
};

// Destroyed with the program, or with the library that holds the engine.
TableCache& cache() {
  static TableCache c;
  return c;
}

}  // namespace

std::shared_ptr<const FileTables> cachedTables(const FileVersion& version) {
  TableCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (auto it = c.files.begin(); it != c.files.end(); ++it) {
    if (!(it->version == version)) continue;
    c.files.splice(c.files.begin(), c.files, it);
    countTableCacheHit();
    return c.files.front().tables;
  }
  return nullptr;
}

void keepTables(const FileVersion& version, std::shared_ptr<const FileTables> tables) {
  const size_t bytes = tables->approximateBytes();
  if (bytes > kMaxCachedTableBytes) return;
  TableCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (auto it = c.files.begin(); it != c.files.end(); ++it) {
    if (it->version == version) {
      c.bytes -= it->bytes;
      c.files.erase(it);
      break;
    }
  }
  c.files.push_front(Kept{version, std::move(tables), bytes});
  c.bytes += bytes;
  // Stops at the latest with the new entry alone, as tables over the whole budget were turned away
  // above.
  while (c.files.size() > kMaxCachedFiles || c.bytes > kMaxCachedTableBytes) {
    c.bytes -= c.files.back().bytes;
    c.files.pop_back();
  }
}

void clearTableCache() {
  TableCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.files.clear();
  c.bytes = 0;
}

}  // namespace tdbplatform
