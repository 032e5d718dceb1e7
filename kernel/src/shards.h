// Tables of live things kept in shards by address, each shard with a lock of
// its own, for the services that run without the kernel's lock on every
// thread (host blocks, bitmap pixels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "locks.h"

namespace kernel {

template <typename Table>
struct alignas(64) Shard {
  Mutex mutex;
  Table table;
};

// The shard of `Table` that `address` falls in. Blocks that threads make at
// once differ mostly in their high bits (each thread has an arena of its
// own): a multiplicative hash spreads every bit over the 64 shards.
template <typename Table>
Shard<Table>& shardOf(const void* address) {
  constexpr size_t kShards = 64;  // the hash below takes 6 bits
  static auto* shards = new Shard<Table>[kShards];  // never destroyed: services may run at exit
  const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
  return shards[((bits >> 4) * 0x9E3779B97F4A7C15ULL) >> 58];
}

}  // namespace kernel
