// The name people know a page by, from its records: a cache entry's name,
// the Catalog's original name of a Windows XP thumbnail, or else its
// stream's name.
#pragma once

#include <cstdint>
#include <string>

#include "host/hostdefs.h"
#include "pagerecords.h"

namespace tdb {

// Page `page` (from 1) of the records, or null when they do not reach it.
inline const PageRecord* pageRecordOf(const FileRecords& records, int32_t page) {
  if (records.status != STATUS_OK || page < 1 || static_cast<size_t>(page) > records.pages.size()) return nullptr;
  return &records.entries[records.pages[static_cast<size_t>(page) - 1]];
}

// Empty when the records hold no name for the page.
inline std::string pageName(const FileRecords& records, int32_t page) {
  const PageRecord* record = pageRecordOf(records, page);
  if (record == nullptr) return {};
  if (record->isCacheEntry) return record->name.empty() ? hexDigits(record->hash) : record->name;
  return record->original.empty() ? record->stream : record->original;
}

}  // namespace tdb
