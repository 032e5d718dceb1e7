/*
 * Reads a thumbnail cache index into an IndexFile and translates between cache file names and
 * their size names. readIndexFile passes a visitor to the index reader, which hands over the
 * records one by one, then copies the header's facts. What was read before a failure is kept
 * beside the status, so callers must check both.
 */
#include "indexfile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "commandline.h"
#include "hosthandle.h"

namespace tdb {

const cacheindex::IndexRecord* IndexFile::recordOf(uint64_t hash) const {
  // byHash holds positions, not pointers, since `records` may move its contents as it grows. The
  // returned pointer is good only while `records` stays unchanged.
  const auto found = byHash.find(hash);
  return found == byHash.end() ? nullptr : &records[found->second];
}

std::vector<std::string> IndexFile::cachesHolding(const cacheindex::IndexRecord& record) const {
  std::vector<std::string> names;
  for (size_t i = 0; i < caches.size(); ++i) {
    if (!cacheindex::namesNoEntry(record.offsets[i])) names.push_back(caches[i].sizeName);
  }
  return names;
}

IndexFile readIndexFile(const std::string& file) {
  IndexFile index;
  HostHandle handle(toWide(file));
  if (handle.get() == HOST_INVALID_FILE) {
    index.status = STATUS_OPEN_FAILED;
    return index;
  }
  cacheindex::IndexHeader header{};
  const cacheindex::IndexVisitor visitor{&index, [](void* context, const cacheindex::IndexRecord& record) {
                                           auto* found = static_cast<IndexFile*>(context);
                                           // Must run before the push_back: records.size() is then
                                           // the position the new record will get. emplace leaves
                                           // an existing id alone, so the first record wins.
                                           found->byHash.emplace(record.hash, found->records.size());
                                           found->records.push_back(record);
                                         }};
  index.status = cacheindex::readCacheIndex(handle.get(), &header, visitor);
  // Copied whatever the status, so that a failure can still be described by version and record
  // count.
  index.version = header.version;
  index.recordsUsed = header.recordsUsed;
  index.recordsInFile = header.recordsInFile;
  // With no layout, release and caches stay empty; the printing code goes by the empty release.
  if (header.layout == nullptr) return index;
  index.release = header.layout->release;
  // Keeps the layout's order, which is what lets offsets[i] of a record be matched with caches[i].
  for (uint32_t i = 0; i < header.layout->cacheFiles; ++i) {
    IndexedCache cache;
    cache.sizeName = header.layout->cacheNames[i];
    cache.hasStated = header.hasCacheTable;
    cache.statedSize = header.cacheSizes[i];
    cache.statedEntries = header.cacheEntries[i];
    index.caches.push_back(std::move(cache));
  }
  return index;
}

bool isIndexFile(const std::string& file) {
  // A FIFO or device would block or be consumed by a look at its bytes.
  std::error_code failed;
  if (!std::filesystem::is_regular_file(pathFromUtf8(file), failed)) return false;
  std::ifstream in(pathFromUtf8(file), std::ios::binary);
  char bytes[8] = {};
  in.read(bytes, sizeof bytes);
  // gcount passes on how many bytes were really read, so a file shorter than 8 bytes is not judged
  // by the zero padding.
  return cacheindex::signatureOffset(reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(in.gcount())) !=
         cacheindex::kAbsent;
}

std::string cacheFileName(const std::string& sizeName) { return "thumbcache_" + sizeName + ".db"; }

std::string sizeNameOf(const std::string& fileName) {
  std::string lower = fileName;
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can have in UTF-8 text.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string prefix = "thumbcache_";
  const std::string suffix = ".db";
  // The length test comes first so that prefix and suffix cannot overlap and the suffix position
  // cannot wrap. "ThumbCache_96.DB" has 16 characters, 14 of them fixed, leaving "96";
  // "thumbcache_.db" has none left and is refused.
  if (lower.size() <= prefix.size() + suffix.size() || lower.rfind(prefix, 0) != 0 ||
      lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  const std::string name = lower.substr(prefix.size(), lower.size() - prefix.size() - suffix.size());
  // thumbcache_idx.db fits the pattern but is the index itself, not a cache.
  return name == "idx" ? std::string() : name;
}

}  // namespace tdb
