// The Windows Search database of Windows 11 (Windows.db, SQLite, with its
// -wal and -shm): from a thumbnail's id (System.ThumbnailCacheId) to the
// file it shows, its path, size and times. The evidence's files are only
// read: they are copied into a private folder and SQLite opens the copy,
// since SQLite writes to a WAL database and its -shm even to read them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tdb {

struct SearchItem {
  std::string path;      // System.ItemPathDisplay, UTF-8
  std::string fileName;  // System.FileName
  bool hasSize = false;
  uint64_t size = 0;      // System.Size, bytes
  uint64_t modified = 0;  // System.DateModified, FILETIME (UTC); 0: none
  uint64_t created = 0;
  uint64_t accessed = 0;
};

class SearchDatabase {
 public:
  // Reads the database at `file` (UTF-8, as arguments are) and, beside it,
  // its -wal and -shm. False with `error` set when it cannot: not a search
  // database, Windows 7 to 10's Windows.edb (not read), no SQLite.
  [[nodiscard]] bool read(const std::string& file, std::string& error);

  // The item whose thumbnail id is `id`, or null.
  const SearchItem* itemOf(uint64_t id) const;

  size_t ids() const { return byId_.size(); }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::map<uint64_t, SearchItem> byId_;
};

// Where Windows 11 keeps the database below a drive's root.
constexpr const char* searchDatabaseBelowRoot = "ProgramData/Microsoft/Search/Data/Applications/Windows/Windows.db";

}  // namespace tdb
