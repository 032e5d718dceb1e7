// Reads a compound file's tables from its medium, in dependency order:
// header, DIFAT and FAT, directory, mini FAT and mini stream, then every
// stream's chain against one ownership map, so that no stream can read bytes
// that belong to something else.
#pragma once

#include <memory>

#include "bytesource.h"
#include "compoundfile.h"

namespace tdbplatform {

// Reads and validates the tables of the compound file on `source`; errors as
// CompoundFile::open.
// With `keepPrefixes`, the first kKeptPrefixBytes of every stream are read
// too, for tables that will be kept.
[[nodiscard]] HRESULT loadTables(ByteSource& source, Medium medium, bool keepPrefixes,
                                 std::shared_ptr<FileTables>* out);

}  // namespace tdbplatform
