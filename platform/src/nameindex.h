// Every reached storage's children by name, compared the way the platform
// compares names: unit by unit in upper case. One open-addressed table for
// the whole directory, so that a lookup touches a slot or two and the
// entry's own name, whatever the number of children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "directory.h"

namespace tdbplatform {

class NameIndex {
 public:
  // Indexes the children of every storage of `directory`; of two that
  // compare equal, the first in enumeration order is found.
  void build(const Directory& directory);

  // The child of `storageId` named `name` (`length` units), if there is one.
  [[nodiscard]] bool find(const Directory& directory, uint32_t storageId, const char16_t* name, size_t length,
                          uint32_t* child) const;

  [[nodiscard]] size_t approximateBytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t storage = 0;
    uint32_t child = kNoStream;  // kNoStream: an empty slot
  };
  [[nodiscard]] static uint32_t hashOf(uint32_t storageId, const char16_t* name, size_t length);
  [[nodiscard]] static bool sameName(const Directory& directory, uint32_t child, const char16_t* name, size_t length);

  std::vector<Slot> slots_;  // a power of two, at most half full
};

}  // namespace tdbplatform
