// Where a page's picture came from, as the sources read beside a database
// tell it: the cache index beside a cache (which cache files hold the same
// id), the names of the files in a Thumbs.db's folder (whose name hashes to
// a stream's id, whether a Catalog's name is still there), and the Windows
// Search database (the file's path, size and times).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tdb {

struct PageOrigin {
  // The cache index: read beside the cache (`indexRead`), whether it has a
  // record of the entry's id and the cache files that record names, by size
  // name ("16", "96", "sr").
  bool indexRead = false;
  bool indexed = false;
  std::vector<std::string> caches;

  // The folder's names: checked (`namesChecked`), and whether the page's
  // original name is there; for a "256_" stream, `original` of its record is
  // the name whose hash is its id, and `seed` the release whose seed it was
  // hashed with.
  bool namesChecked = false;
  bool present = false;
  std::string seed;

  // The search database: whether it knows the id, and what it says of the file.
  bool searched = false;
  bool found = false;
  std::string path;      // System.ItemPathDisplay, UTF-8
  std::string fileName;  // System.FileName
  bool hasSize = false;
  uint64_t size = 0;
  uint64_t modified = 0;  // FILETIMEs; 0 where the database keeps none
  uint64_t created = 0;
  uint64_t accessed = 0;
};

}  // namespace tdb
