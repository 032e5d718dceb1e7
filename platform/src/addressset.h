// A set of addresses in one open-addressed array: no allocation per member,
// so that remembering a block costs a probe or two. Linear probing, with
// removal shifting the members after it back, so there are no tombstones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tdbplatform {

class AddressSet {
 public:
  // False when `address` was a member already, or is null. May throw std::bad_alloc
  // while growing; the set is then unchanged.
  bool insert(const void* address);
  // False when `address` was no member.
  bool erase(const void* address);
  [[nodiscard]] bool contains(const void* address) const;
  [[nodiscard]] size_t size() const { return members_; }

 private:
  [[nodiscard]] size_t home(uintptr_t address) const;
  void grow();

  std::vector<uintptr_t> slots_;  // 0: empty; a power of two, at most half full
  size_t members_ = 0;
};

}  // namespace tdbplatform
