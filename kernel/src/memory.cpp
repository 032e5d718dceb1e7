// hostAlloc / hostAllocZeroed / hostFree on malloc. Each block carries a small
// header with its size and diagnostic tags; the set of live blocks decides
// whether a pointer may be freed, so an unknown or already freed pointer is
// caught without reading memory that is not ours.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "state.h"

namespace kernel {
namespace {

struct BlockHeader {
  uint32_t magic;
  uint32_t size;
  int32_t line;
  const WideChar* file;
};
static_assert(sizeof(BlockHeader) == 16, "keeps the block 16-byte aligned after malloc");

constexpr uint32_t liveBlockMagic = 0x4B4C4248;   // "HBLK"
constexpr uint32_t freedBlockMagic = 0x4B4C4246;  // "FBLK"

// Largest block the allocators hand out. A request beyond it (a size read from
// a hostile file) gets null, as a real allocator's failure would, instead of
// exhausting a 32-bit address space.
constexpr uint32_t maxBlockBytes = 256u * 1024u * 1024u;

// The live blocks, in shards by address, each with a lock of its own: blocks
// are made and freed for every page on every thread, without the kernel's
// lock.
constexpr size_t blockShardCount = 64;  // the hash below takes 6 bits

struct alignas(64) BlockShard {
  std::mutex mutex;
  std::unordered_set<const void*> blocks;
};

BlockShard& shardOf(const void* block) {
  static auto* shards = new BlockShard[blockShardCount];  // never destroyed: services may run at exit
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
  return shards[((address >> 4) * 0x9E3779B97F4A7C15ULL) >> 58];
}

void* allocate(int32_t ordinal, uint32_t count, uint32_t size, int32_t line, const WideChar* file, bool zeroed) {
  const uint32_t requested = count * size;  // logged as asked, wrapped or not
  void* block = nullptr;
  if (size == 0 || count <= maxBlockBytes / size) {
    const uint32_t bytes = count * size;
    if (!takeAllocationFault()) {
      void* raw = zeroed ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
      if (raw != nullptr) {
        auto* header = static_cast<BlockHeader*>(raw);
        *header = BlockHeader{liveBlockMagic, bytes, line, file};
        block = header + 1;
        try {
          BlockShard& shard = shardOf(block);
          std::lock_guard<std::mutex> lock(shard.mutex);
          shard.blocks.insert(block);
        } catch (...) {
          std::free(raw);
          block = nullptr;
        }
        if (block != nullptr) {
          countLiveBlock(1);
          countBlockBytes(bytes);
        }
      }
    }
  }
  logCall(ordinal, block, static_cast<int32_t>(requested), line);
  return block;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

HOST_SERVICE void* TDB_STDCALL hostAlloc(uint32_t count, uint32_t size, int32_t line, const WideChar* file) {
  return allocate(ORDINAL_hostAlloc, count, size, line, file, false);
}

HOST_SERVICE void* TDB_STDCALL hostAllocZeroed(uint32_t count, uint32_t size, int32_t line, const WideChar* file) {
  return allocate(ORDINAL_hostAllocZeroed, count, size, line, file, true);
}

KERNEL_API uint32_t kernelLiveBlockSize(const void* block) {
  if (block == nullptr) return 0;
  BlockShard& shard = shardOf(block);
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (shard.blocks.count(block) == 0) return 0;
  return (static_cast<const BlockHeader*>(block) - 1)->size;
}

HOST_SERVICE int32_t TDB_STDCALL hostFree(void* block, int32_t line, const WideChar* file) {
  logCall(ORDINAL_hostFree, block, 0, line);
  if (block == nullptr) return STATUS_OK;
  bool live;
  {
    BlockShard& shard = shardOf(block);
    std::lock_guard<std::mutex> lock(shard.mutex);
    live = shard.blocks.erase(block) != 0;
  }
  if (!live) {
    reportMisuse("hostFree of a block that is not live", block, line, file);
    return STATUS_BAD_FORMAT;
  }
  auto* header = static_cast<BlockHeader*>(block) - 1;
  countLiveBlock(-1);
  countBlockBytes(-int64_t{header->size});
  header->magic = freedBlockMagic;
  std::free(header);
  return STATUS_OK;
}
