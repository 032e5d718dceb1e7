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
// With `keepMiniStream`, the mini stream's bytes are read too (up to
// kMaxKeptMiniStreamBytes).
[[nodiscard]] HRESULT loadTables(ByteSource& source, Medium medium, bool keepMiniStream,
                                 std::shared_ptr<FileTables>* out);

// The largest mini stream kept in memory: a Thumbs.db's thumbnails all live
// in its mini stream, about 2.3 KB each, so this keeps files of over 12,000.
constexpr uint64_t kMaxKeptMiniStreamBytes = 32u * 1024u * 1024u;

}  // namespace tdbplatform
