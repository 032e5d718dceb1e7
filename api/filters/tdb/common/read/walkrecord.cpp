/*
 * Keeps samples of what a walk read from a file, so that a later call can compare them with the
 * file. Each noted entry or short read replaces the one before, and stillHolds reads nothing until
 * finish has set the flag. A change outside the sampled regions goes unnoticed.
 */
#include "filters/tdb/common/read/walkrecord.h"

#include <cstring>

#include "filters/tdb/common/read/hostfile.h"
#include "host/services.h"

namespace walkrecord {

void forget(WalkRecord* record) { record->valid = 0; }

void begin(WalkRecord* record, const uint8_t* header, uint32_t headerSize) {
  std::memset(record, 0, sizeof *record);
  // A header too large for the field is stored as size 0, which makes finish leave the record
  // invalid.
  record->headerSize = headerSize <= sizeof record->header ? headerSize : 0;
  std::memcpy(record->header, header, record->headerSize);
}

void noteEntry(WalkRecord* record, uint32_t offset, const uint8_t* bytes, uint32_t size) {
  record->lastEntryOffset = offset;
  // An entry too large to keep gets size 0, and stillHolds then skips its comparison.
  record->lastEntrySize = size <= sizeof record->lastEntry ? size : 0;
  std::memcpy(record->lastEntry, bytes, record->lastEntrySize);
}

void noteShortRead(WalkRecord* record, uint32_t offset, uint32_t size) {
  record->shortReadOffset = offset;
  record->shortReadSize = size;
}

void finish(WalkRecord* record, uint32_t thumbnailCount) {
  record->thumbnailCount = thumbnailCount;
  record->valid = record->headerSize != 0 ? 1 : 0;
}

namespace {

static_assert(sizeof WalkRecord::lastEntry >= sizeof WalkRecord::header, "one buffer reads either back");

// The caller keeps size within the buffer; a failed read counts as a difference.
[[nodiscard]] bool readsAs(HostFile file, uint32_t offset, const uint8_t* expected, uint32_t size) {
  uint8_t bytes[sizeof WalkRecord::lastEntry];
  return hostfile::readAt(file, offset, bytes, size) && std::memcmp(bytes, expected, size) == 0;
}

}  // namespace

bool stillHolds(HostFile fileHandle, const WalkRecord& record) {
  if (record.valid != 1) return false;
  if (!readsAs(fileHandle, 0, record.header, record.headerSize)) return false;
  if (record.lastEntrySize != 0 &&
      !readsAs(fileHandle, record.lastEntryOffset, record.lastEntry, record.lastEntrySize)) {
    return false;
  }
  if (record.shortReadSize != 0) {
    // The file has not grown past the point where the walk found its end.
    uint8_t bytes[sizeof WalkRecord::lastEntry];
    if (hostfile::readAt(fileHandle, record.shortReadOffset, bytes, record.shortReadSize)) return false;
  }
  return true;
}

}  // namespace walkrecord
