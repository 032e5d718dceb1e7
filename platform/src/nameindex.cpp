#include "nameindex.h"

#include <chrono>
#include <random>

#include "text/uppercase.h"

namespace tdbplatform {

namespace {

// Names come from the file: with a fixed hash, a crafted directory of
// colliding names would make every lookup walk all of them. The seed is
// drawn once per process, so collisions cannot be prepared in a file.
uint32_t processSeed() {
  static const uint32_t seed = []() -> uint32_t {
    try {
      std::random_device device;
      return static_cast<uint32_t>(device());
    } catch (...) {
      // No source of entropy: the clock is not secret, but differs per run.
      return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }();
  return seed;
}

}  // namespace

uint32_t NameIndex::hashOf(uint32_t storageId, const char16_t* name, size_t length) {
  uint32_t h = processSeed();
  auto mix = [&h](uint32_t value) {
    h = (h ^ value) * 0x9E3779B1u;
    h ^= h >> 15;
  };
  mix(storageId);
  for (size_t i = 0; i < length; ++i) mix(utf16::upperUnit(name[i]));
  return h;
}

bool NameIndex::sameName(const Directory& directory, uint32_t child, const char16_t* name, size_t length) {
  char16_t units[kMaxNameUnits];
  if (directory.copyName(child, units) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (utf16::upperUnit(units[i]) != utf16::upperUnit(name[i])) return false;
  return true;
}

void NameIndex::build(const Directory& directory) {
  size_t children = 0;
  for (uint32_t id = 0; id < directory.count(); ++id) children += directory.children(id).size();
  size_t capacity = 16;
  while (capacity < 2 * children) capacity *= 2;
  slots_.assign(capacity, Slot{});
  const size_t mask = capacity - 1;
  for (uint32_t id = 0; id < directory.count(); ++id) {
    for (uint32_t child : directory.children(id)) {
      char16_t units[kMaxNameUnits];
      const size_t length = directory.copyName(child, units);
      uint32_t first = 0;
      if (find(directory, id, units, length, &first)) continue;
      const uint32_t hash = hashOf(id, units, length);
      size_t at = hash & mask;
      while (slots_[at].child != kNoStream) at = (at + 1) & mask;
      slots_[at] = Slot{hash, id, child};
    }
  }
}

bool NameIndex::find(const Directory& directory, uint32_t storageId, const char16_t* name, size_t length,
                     uint32_t* child) const {
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  const uint32_t hash = hashOf(storageId, name, length);
  for (size_t at = hash & mask; slots_[at].child != kNoStream; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.hash == hash && s.storage == storageId && sameName(directory, s.child, name, length)) {
      *child = s.child;
      return true;
    }
  }
  return false;
}

}  // namespace tdbplatform
