// How `tdb info` writes a thumbcache_idx.db: its header and a row per used
// record (id, flags, Vista's time, the caches that hold it), as text, a JSON
// object or CSV rows of the page table's columns.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "indexfile.h"

namespace tdb {

// "thumbnail cache index, version 32 (Windows 10 and 11), 126 of 202 records used".
std::string indexSummary(const IndexFile& index);

// False, having said why on standard error, when the index could not be read whole.
bool printIndex(const std::string& argument, const IndexFile& index);
nlohmann::ordered_json indexJson(const std::string& argument, const IndexFile& index);
std::string indexCsvRows(const std::string& argument, const IndexFile& index);

// Why an index could not be read, in words.
std::string indexFailure(const IndexFile& index);

}  // namespace tdb
