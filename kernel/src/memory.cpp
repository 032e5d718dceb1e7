// hostAlloc / hostAllocZeroed / hostFree on malloc. Each block carries a small
// header with its size and diagnostic tags; the set of live blocks decides
// whether a pointer may be freed, so an unknown or already freed pointer is
// caught without reading memory that is not ours.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "shards.h"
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

// The live blocks: made and freed for every page on every thread, without
// the kernel's lock.
using LiveBlocks = std::unordered_set<const void*>;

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
          auto& shard = shardOf<LiveBlocks>(block);
          std::lock_guard<Mutex> lock(shard.mutex);
          shard.table.insert(block);
        } catch (...) {
          std::free(raw);
          block = nullptr;
        }
        if (block != nullptr) {
          countBlock(1, bytes);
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
  auto& shard = shardOf<LiveBlocks>(block);
  std::lock_guard<Mutex> lock(shard.mutex);
  if (shard.table.count(block) == 0) return 0;
  return (static_cast<const BlockHeader*>(block) - 1)->size;
}

HOST_SERVICE int32_t TDB_STDCALL hostFree(void* block, int32_t line, const WideChar* file) {
  logCall(ORDINAL_hostFree, block, 0, line);
  if (block == nullptr) return STATUS_OK;
  bool live;
  {
    auto& shard = shardOf<LiveBlocks>(block);
    std::lock_guard<Mutex> lock(shard.mutex);
    live = shard.table.erase(block) != 0;
  }
  if (!live) {
    reportMisuse("hostFree of a block that is not live", block, line, file);
    return STATUS_BAD_FORMAT;
  }
  auto* header = static_cast<BlockHeader*>(block) - 1;
  countBlock(-1, header->size);
  header->magic = freedBlockMagic;
  std::free(header);
  return STATUS_OK;
}
