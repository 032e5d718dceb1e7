// Task memory and the thread's last error. Blocks are remembered, so that a
// free of a block that is not live is caught instead of corrupting the heap.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "diagnosticsinternal.h"
#include "platform/storage.h"

namespace tdbplatform {
namespace {

std::mutex blocksMutex;
std::unordered_set<void*>& liveBlocks() {
  static std::unordered_set<void*> blocks;
  return blocks;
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
  try {
    std::lock_guard<std::mutex> lock(blocksMutex);
    liveBlocks().insert(block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  countLive(LiveKind::TaskBlock, 1);
  return block;
}

extern "C" void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(blocksMutex);
    if (liveBlocks().erase(pv) == 0) {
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
  std::lock_guard<std::mutex> lock(blocksMutex);
  if (liveBlocks().count(pv) == 0) {
    reportMisuse("CoTaskMemRealloc of a block that is not live", pv);
    return nullptr;
  }
  void* grown = std::realloc(pv, cb);
  if (grown == nullptr) return nullptr;  // the old block stays valid
  liveBlocks().erase(pv);
  liveBlocks().insert(grown);
  return grown;
}

extern "C" DWORD WINAPI GetLastError(void) { return lastError; }
extern "C" void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
