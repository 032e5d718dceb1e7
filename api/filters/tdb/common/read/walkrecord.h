// Telling whether a cache file still is what its kept index's walk saw.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/records.h"

namespace walkrecord {

// Makes the record describe no walk, before a walk or census that may fail.
void forget(WalkRecord* record);
// Starts a record for a new walk: invalid until `finish`.
void begin(WalkRecord* record, const uint8_t* header, uint32_t headerSize);
// Notes an entry header the walk has read.
void noteEntry(WalkRecord* record, uint32_t offset, const uint8_t* bytes, uint32_t size);
// Notes the read of `size` bytes at `offset` that came back short.
void noteShortRead(WalkRecord* record, uint32_t offset, uint32_t size);
// Marks the walk done with `thumbnailCount` pages.
void finish(WalkRecord* record, uint32_t thumbnailCount);

// True when the record is valid and the file's header, the last entry header
// read and the short read that ended the walk all read as they did. Reads at
// most three small regions.
[[nodiscard]] bool stillHolds(HostFile fileHandle, const WalkRecord& record);

}  // namespace walkrecord
