/*
 * Replaces the plain and nothrow forms of global operator new and delete with ones that go through
 * take and give, which add and subtract a block's usable size in one atomic total. take also
 * raises a second atomic, the peak, when the new total passes it. A measurement starts with
 * resetPeak.
 */
#include "allocationpeak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t size) {
  // malloc(0) may return null, which would look like a failed allocation.
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) return nullptr;
  const std::size_t now = held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once the stored peak is high enough.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void give(void* p) {
  if (p == nullptr) return;
  held.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

namespace platformtest {
std::size_t bytesHeld() { return held.load(); }
void resetPeak() { peak.store(held.load()); }
std::size_t peakBytesHeld() { return peak.load(); }
}  // namespace platformtest

void* operator new(std::size_t size) {
  void* p = take(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
