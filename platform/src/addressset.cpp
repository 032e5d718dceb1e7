#include "addressset.h"

namespace tdbplatform {

size_t AddressSet::home(uintptr_t address) const {
  // Blocks are 8-aligned: the hash mixes the bits above those.
  const uint64_t mixed = (static_cast<uint64_t>(address) >> 3) * 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(mixed >> 32) & (slots_.size() - 1);
}

bool AddressSet::contains(const void* address) const {
  const auto key = reinterpret_cast<uintptr_t>(address);
  if (slots_.empty() || key == 0) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t at = home(key); slots_[at] != 0; at = (at + 1) & mask)
    if (slots_[at] == key) return true;
  return false;
}

bool AddressSet::insert(const void* address) {
  const auto key = reinterpret_cast<uintptr_t>(address);
  if (key == 0 || contains(address)) return false;
  if (2 * (members_ + 1) > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t at = home(key);
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = key;
  ++members_;
  return true;
}

bool AddressSet::erase(const void* address) {
  const auto key = reinterpret_cast<uintptr_t>(address);
  if (slots_.empty() || key == 0) return false;
  const size_t mask = slots_.size() - 1;
  size_t at = home(key);
  while (slots_[at] != key) {
    if (slots_[at] == 0) return false;
    at = (at + 1) & mask;
  }
  // Shifts back every member of the run after `at` whose home lets it fill
  // the hole, so that lookups never stop early at it.
  size_t hole = at;
  for (size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
    const size_t want = home(slots_[next]);
    // `next` may move to the hole unless its home lies after the hole, up to it.
    const bool homeBetween = hole <= next ? (hole < want && want <= next) : (hole < want || want <= next);
    if (homeBetween) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = 0;
  --members_;
  return true;
}

void AddressSet::grow() {
  std::vector<uintptr_t> old(slots_.empty() ? 16 : slots_.size() * 2, 0);
  old.swap(slots_);  // may throw before anything changes
  const size_t mask = slots_.size() - 1;
  for (uintptr_t key : old) {
    if (key == 0) continue;
    size_t at = home(key);
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = key;
  }
}

}  // namespace tdbplatform
