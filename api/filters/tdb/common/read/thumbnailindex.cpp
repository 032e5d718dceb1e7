/*
 * Keeps the growing array of entry offsets that a cache walk fills. A walk calls prepareOffsets
 * first, then recordOffset with slots rising from 0; releaseOffsets ends the array's life. Pointer
 * and capacity change together, as capacity alone decides whether a slot may be written, while
 * count is left to the walk.
 */
#include "filters/tdb/common/read/thumbnailindex.h"

#include <cstring>

#include "filters/tdb/common/read/readunit.h"
#include "host/services.h"

namespace {

[[nodiscard]] uint32_t* allocateSlots(uint32_t slots) {
  return static_cast<uint32_t*>(hostAlloc(slots, sizeof(uint32_t), READ_UNIT_TAG));
}

void clearSlots(uint32_t* slots, uint32_t from, uint32_t to) {
  if (to > from) std::memset(slots + from, 0, static_cast<size_t>(to - from) * sizeof(uint32_t));
}

}  // namespace

int32_t prepareOffsets(ThumbnailIndex* index, uint32_t expected) {
  // An expected count of 40 gives 40 slots, one of 5000 gives 1024.
  const uint32_t initial = expected < kInitialOffsetSlots ? expected : kInitialOffsetSlots;
  // An array too small for the first allocation (the file grew) is replaced
  // rather than grown, so that its slots are allocated the same way as new.
  if (index->entryOffsets != nullptr && index->capacity < initial) releaseOffsets(index);
  if (index->entryOffsets == nullptr) {
    uint32_t* slots = allocateSlots(initial);
    if (slots == nullptr) return STATUS_NO_MEMORY;
    index->entryOffsets = slots;
    index->capacity = initial;
  }
  // The whole capacity is cleared, so a reused array keeps no offsets of an earlier walk.
  clearSlots(index->entryOffsets, 0, index->capacity);
  return STATUS_OK;
}

void releaseOffsets(ThumbnailIndex* index) {
  if (index->entryOffsets != nullptr) (void)hostFree(index->entryOffsets, READ_UNIT_TAG);
  index->entryOffsets = nullptr;
  index->capacity = 0;
}

int32_t recordOffset(ThumbnailIndex* index, uint32_t slot, uint32_t offset) {
  if (slot >= index->capacity) {
    // Doubling keeps the copies linear in the number of entries found.
    const uint32_t grown = index->capacity < kInitialOffsetSlots / 2 ? kInitialOffsetSlots
                           : index->capacity > UINT32_MAX / 2        ? UINT32_MAX
                                                                     : index->capacity * 2;
    // A full array of 40 slots grows to 1024, one of 1024 to 2048. A slot that one such step does
    // not reach is refused.
    if (grown <= slot) return STATUS_NO_MEMORY;
    uint32_t* slots = allocateSlots(grown);
    // The index still holds its old array and offsets here, so a failed growth loses nothing.
    if (slots == nullptr) return STATUS_NO_MEMORY;
    if (index->capacity != 0) std::memcpy(slots, index->entryOffsets, static_cast<size_t>(index->capacity) * 4);
    clearSlots(slots, index->capacity, grown);
    (void)hostFree(index->entryOffsets, READ_UNIT_TAG);
    index->entryOffsets = slots;
    index->capacity = grown;
  }
  index->entryOffsets[slot] = offset;
  return STATUS_OK;
}
