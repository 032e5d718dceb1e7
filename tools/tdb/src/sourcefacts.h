// What the file system says of a source database, and its digests: the
// provenance a case file records of each input.
#pragma once

#include <cstdint>
#include <string>

namespace tdb {

struct SourceFacts {
  bool known = false;  // false: standard input, or the file could not be looked at (`error`)
  uint64_t size = 0;
  // FILETIME ticks (UTC, 100 ns), 0 where the file system keeps none: a
  // Linux file system may keep no creation time.
  uint64_t modified = 0;
  uint64_t created = 0;
  uint64_t accessed = 0;
  std::string sha256;  // lower-case hex, empty unless asked for
  std::string md5;
  std::string error;
};

// The facts of the FILE argument `argument`; `sha256` (and `md5`) read the
// whole file for its digests.
SourceFacts sourceFactsOf(const std::string& argument, bool sha256, bool md5);

// The current time as FILETIME ticks.
uint64_t filetimeNow();

}  // namespace tdb
