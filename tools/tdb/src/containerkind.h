// Which database a file is, by its signature, and for a file that is none
// what it is instead, in words.
#pragma once

#include <cstdint>
#include <string>

#include "widetext.h"

namespace tdb {

struct ContainerKind {
  int32_t format = 0;  // FORMAT_TDB, FORMAT_TDB_CACHE, or 0 for neither
  uint32_t cacheVersion = 0;  // the cache header's version
};

// Reads the first bytes of the file the host knows as `hostName`. For a file
// that is no thumbnail database, or cannot be read, `error` says why.
ContainerKind containerKindOf(const WideString& hostName, std::string& error);

}  // namespace tdb
