/*
 * Compares a thumbnail cache index with the cache files in its folder. It first reads each cache
 * the index lists into a map from entry offset to hash, then walks the records to check the
 * entries they point at, and finally walks the caches to check the stated totals and look for
 * entries without a record. Position i means the same cache in index.caches, caches, named and a
 * record's offsets, so these must keep one order.
 */
#include "indexcheck.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "commandline.h"
#include "host/hostdefs.h"
#include "pagerecords.h"
#include "provenance.h"

namespace tdb {
namespace {

// One cache file of the index's folder as verify sees it.
struct FolderCache {
  bool present = false;
  uint64_t fileSize = 0;
  size_t entries = 0;
  // Ordered by offset, so the notes about unnamed entries come out in file order.
  std::map<uint32_t, uint64_t> hashAt;  // entry offset to its hash
  size_t missingEntries = 0;            // records that name an entry here though the file is absent
};

FolderCache readFolderCache(const std::string& path) {
  FolderCache cache;
  std::error_code failed;
  const std::filesystem::path file = pathFromUtf8(path);
  // An absent file, or a path that is no regular file, leaves `present` false with all counts at
  // 0; the caller decides whether that matters.
  if (!std::filesystem::is_regular_file(file, failed)) return cache;
  cache.present = true;
  cache.fileSize = std::filesystem::file_size(file, failed);
  const FileRecords records = readFileRecords(toWide(path), FORMAT_TDB_CACHE);
  // Counted from the list and not from hashAt, where entries sharing an offset would collapse into
  // one.
  cache.entries = records.entries.size();
  for (const PageRecord& entry : records.entries) cache.hashAt.emplace(entry.offset, entry.hash);
  return cache;
}

std::string recordName(const cacheindex::IndexRecord& record) {
  return "record " + std::to_string(record.position) + " (id " + hexDigits(record.hash) + ")";
}

}  // namespace

IndexFindings checkIndexAgainstCaches(const std::string& indexPath, const IndexFile& index) {
  IndexFindings findings;
  const std::string folder = folderOf(indexPath);
  std::vector<FolderCache> caches;
  for (const IndexedCache& cache : index.caches) {
    caches.push_back(readFolderCache(utf8Of(pathFromUtf8(folder) / cacheFileName(cache.sizeName))));
  }
  // Used as a set: the offsets that records name, per cache.
  std::vector<std::map<uint32_t, bool>> named(caches.size());
  for (const cacheindex::IndexRecord& record : index.records) {
    ++findings.checked;
    for (size_t i = 0; i < caches.size(); ++i) {
      const uint32_t offset = record.offsets[i];
      if (cacheindex::namesNoEntry(offset)) continue;
      FolderCache& cache = caches[i];
      // Only counted here, so an absent cache yields one summary line below instead of one problem
      // per record.
      if (!cache.present) {
        ++cache.missingEntries;
        continue;
      }
      // Marked before the hash is compared, so an entry with the wrong id is reported once as a
      // problem and not again as an entry without a record.
      named[i][offset] = true;
      const std::string where = cacheFileName(index.caches[i].sizeName);
      const auto entry = cache.hashAt.find(offset);
      if (entry == cache.hashAt.end()) {
        findings.problems.push_back(recordName(record) + ": its offset " + std::to_string(offset) + " in " + where +
                                    " is no entry");
      } else if (entry->second != record.hash) {
        findings.problems.push_back(recordName(record) + ": the entry at offset " + std::to_string(offset) + " of " +
                                    where + " has id " + hexDigits(entry->second));
      }
    }
  }
  for (size_t i = 0; i < caches.size(); ++i) {
    const IndexedCache& stated = index.caches[i];
    const FolderCache& cache = caches[i];
    const std::string name = cacheFileName(stated.sizeName);
    if (!cache.present) {
      // Records pointing into the absent file take precedence; the stated entry count is used only
      // when no record does. An absent cache that neither mentions is no finding.
      if (cache.missingEntries != 0) {
        findings.problems.push_back(std::to_string(cache.missingEntries) + " record" +
                                    (cache.missingEntries == 1 ? " names an entry" : "s name entries") + " in " +
                                    name + ", which is not in the folder");
      } else if (stated.hasStated && stated.statedEntries != 0) {
        findings.problems.push_back("the index states " + std::to_string(stated.statedEntries) + " entries in " +
                                    name + ", which is not in the folder");
      }
      // The size, count and entry checks below need the file's contents.
      continue;
    }
    // Without a cache table in the index there are no stated figures, and the zeros in their place
    // must not be compared.
    if (stated.hasStated && stated.statedSize != cache.fileSize) {
      findings.problems.push_back(name + ": the index states " + std::to_string(stated.statedSize) +
                                  " bytes, the file has " + std::to_string(cache.fileSize));
    }
    if (stated.hasStated && stated.statedEntries != cache.entries) {
      findings.problems.push_back(name + ": the index states " + std::to_string(stated.statedEntries) +
                                  " entries, the file holds " + std::to_string(cache.entries));
    }
    for (const auto& [offset, hash] : cache.hashAt) {
      // Entries with hash 0 are left out, so they give no note even though no record names them.
      if (hash == 0 || named[i].count(offset) != 0) continue;
      findings.notes.push_back(name + ": the entry at offset " + std::to_string(offset) + " (hash " + hexDigits(hash) +
                               ") has no index record");
    }
  }
  return findings;
}

}  // namespace tdb
