// Task memory and the thread's last error. Blocks are remembered, so that a
// free of a block that is not live is caught instead of corrupting the heap.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include "addressset.h"
#include "diagnosticsinternal.h"
#include "platform/storage.h"

namespace tdbplatform {
namespace {

// The live blocks in shards by address, each with its own lock, so that
// threads naming elements at once rarely wait for each other.
constexpr size_t kBlockShards = 128;  // the hash below takes 7 bits

struct alignas(64) BlockShard {
  std::mutex mutex;
  AddressSet blocks;
};

BlockShard& shardOf(const void* block) {
  static BlockShard shards[kBlockShards];
  // Blocks of one size that threads allocate at once differ mostly in their
  // high bits (each thread has an arena of its own): a multiplicative hash
  // spreads every bit over the shards.
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
  return shards[((address >> 3) * 0x9E3779B97F4A7C15ULL) >> 57];
}

// Records `block` as live; false when the record cannot be made.
[[nodiscard]] bool trackBlock(void* block) {
  try {
    BlockShard& shard = shardOf(block);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.blocks.insert(block);
    return true;
  } catch (...) {
    return false;
  }
}

thread_local DWORD lastError = 0;

}  // namespace
}  // namespace tdbplatform

using namespace tdbplatform;

extern "C" LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb) {
  HRESULT ignored;
  if (injectedFault(PlatformCall::CoTaskMemAlloc, &ignored)) return nullptr;
  // A zero-byte request still yields a distinct block that must be freed.
  void* block = std::malloc(cb > 0 ? cb : 1);
  if (block == nullptr) return nullptr;
  if (!trackBlock(block)) {
    std::free(block);
    return nullptr;
  }
  countLive(LiveKind::TaskBlock, 1);
  return block;
}

extern "C" void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  {
    BlockShard& shard = shardOf(pv);
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (!shard.blocks.erase(pv)) {
      reportMisuse("CoTaskMemFree of a block that is not live", pv);
      return;
    }
  }
  countLive(LiveKind::TaskBlock, -1);
  std::free(pv);
}

extern "C" LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv == nullptr) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  {
    BlockShard& shard = shardOf(pv);
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (!shard.blocks.contains(pv)) {
      reportMisuse("CoTaskMemRealloc of a block that is not live", pv);
      return nullptr;
    }
  }
  // The new block is made and remembered before the old one goes, so that a
  // failure leaves the caller's block as it was.
  void* grown = std::malloc(cb);
  if (grown == nullptr) return nullptr;
  if (!trackBlock(grown)) {
    std::free(grown);
    return nullptr;
  }
  std::memcpy(grown, pv, std::min<size_t>(cb, malloc_usable_size(pv)));
  {
    BlockShard& shard = shardOf(pv);
    std::lock_guard<std::mutex> lock(shard.mutex);
    (void)shard.blocks.erase(pv);
  }
  std::free(pv);
  return grown;
}

extern "C" DWORD WINAPI GetLastError(void) { return lastError; }
extern "C" void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
