// The tables of compound files opened by name, kept for the next open of the
// same version of the same file (device, inode, size, modification and
// change times), so that a file opened again and again (a census at every
// page) reads its tables once. Bounded in files and bytes; safe for opens on
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compoundfile.h"

namespace tdbplatform {

// The files whose tables are kept, and the bytes they may hold in all: a
// thumbnail database's tables, with 64 bytes of every stream, are a small
// fraction of it.
constexpr size_t kMaxCachedFiles = 16;
constexpr size_t kMaxCachedTableBytes = 96u * 1024u * 1024u;

// The tables kept for this version, or null.
[[nodiscard]] std::shared_ptr<const FileTables> cachedTables(const FileVersion& version);
// Keeps them, dropping the least recently used beyond the bounds; tables
// larger than the whole budget are not kept.
void keepTables(const FileVersion& version, std::shared_ptr<const FileTables> tables);
// Forgets every file (for tests).
void clearTableCache();

}  // namespace tdbplatform
