#include "nothrownew.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {
std::atomic<std::size_t> watchedSize{0};
std::atomic<bool> failNext{false};
}  // namespace

namespace storagetest {
void watchAllocationsOfSize(std::size_t size) { watchedSize = size; }
void failNextWatchedAllocation() { failNext = true; }
}  // namespace storagetest

// Allocates through the throwing form so that the matching operator delete
// (and the sanitizers' bookkeeping of it) stays the library's own.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  const bool watched = size != 0 && size == watchedSize.load();
  if (watched && failNext.exchange(false)) return nullptr;
  void* block = nullptr;
  try {
    block = ::operator new(size);
  } catch (...) {
    return nullptr;
  }
  if (watched) std::memset(block, storagetest::kFillByte, size);
  return block;
}
