// The index against the caches beside it, for `tdb verify`: every record's
// offsets against the entries at those offsets, a Windows 10 or 11 index's
// per-cache sizes and entry counts against the files, and the entries no
// record names (Windows 7 leaves one so: a note, not a problem).
#pragma once

#include <string>
#include <vector>

#include "indexfile.h"

namespace tdb {

struct IndexFindings {
  size_t checked = 0;  // records
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

// `indexPath` is the index's path as the arguments spell it; the caches are
// read from its folder.
IndexFindings checkIndexAgainstCaches(const std::string& indexPath, const IndexFile& index);

}  // namespace tdb
