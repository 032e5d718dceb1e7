#include "diagnosticsinternal.h"
#include "tablecache.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tdbplatform {
namespace {

constexpr size_t kCallKinds = static_cast<size_t>(PlatformCall::Count);

std::atomic<int32_t> liveStorages{0}, liveStreams{0}, liveEnumerators{0}, liveTaskBlocks{0}, liveFiles{0};
std::atomic<int32_t> misuses{0};
std::atomic<int32_t> mediumReads{0}, tableCacheHits{0};
std::atomic<bool> abortOnMisuse{true};

struct Fault {
  int32_t countdown = 0;  // 0: disarmed; fails when it reaches 1
  bool sticky = false;    // keeps failing once triggered
  bool triggered = false;
  HRESULT result = S_OK;
};

std::mutex faultMutex;
std::array<Fault, kCallKinds> faults;
std::array<std::atomic<int32_t>, kCallKinds> callCounts{};
// Faults armed since the last clear: while there are none, a call is only
// counted, without the lock, so that opens on many threads do not queue.
std::atomic<bool> anyFaultArmed{false};

std::atomic<int32_t>& counterOf(LiveKind kind) {
  switch (kind) {
    case LiveKind::Storage: return liveStorages;
    case LiveKind::Stream: return liveStreams;
    case LiveKind::Enumerator: return liveEnumerators;
    case LiveKind::TaskBlock: return liveTaskBlocks;
    case LiveKind::File: break;
  }
  return liveFiles;
}

void arm(PlatformCall call, int32_t k, HRESULT result, bool sticky) {
  size_t index = static_cast<size_t>(call);
  if (index >= kCallKinds) return;
  std::lock_guard<std::mutex> lock(faultMutex);
  faults[index] = Fault{k > 0 ? k : 0, sticky, false, result};
  if (k > 0) anyFaultArmed.store(true);
}

}  // namespace

void countMediumRead() { mediumReads.fetch_add(1, std::memory_order_relaxed); }
void countTableCacheHit() { tableCacheHits.fetch_add(1, std::memory_order_relaxed); }

void countLive(LiveKind kind, int32_t delta) { counterOf(kind).fetch_add(delta); }

bool injectedFault(PlatformCall call, HRESULT* result) {
  size_t index = static_cast<size_t>(call);
  callCounts[index].fetch_add(1, std::memory_order_relaxed);
  if (!anyFaultArmed.load()) return false;
  std::lock_guard<std::mutex> lock(faultMutex);
  Fault& fault = faults[index];
  if (fault.triggered) {
    *result = fault.result;
    return true;
  }
  if (fault.countdown == 0) return false;
  if (--fault.countdown > 0) return false;
  *result = fault.result;
  fault.triggered = fault.sticky;
  return true;
}

void reportMisuse(const char* what, const void* pointer) {
  misuses.fetch_add(1);
  if (abortOnMisuse.load()) {
    std::fprintf(stderr, "platform: %s (%p)\n", what, pointer);
    std::abort();
  }
}

}  // namespace tdbplatform

using namespace tdbplatform;

int32_t platformLiveObjectCount() {
  return liveStorages.load() + liveStreams.load() + liveEnumerators.load() + liveTaskBlocks.load();
}

void platformGetCounters(PlatformCounters* counters) {
  if (counters == nullptr) return;
  counters->storages = liveStorages.load();
  counters->streams = liveStreams.load();
  counters->enumerators = liveEnumerators.load();
  counters->taskBlocks = liveTaskBlocks.load();
  counters->openFiles = liveFiles.load();
  counters->misuses = misuses.load();
  counters->mediumReads = mediumReads.load();
  counters->tableCacheHits = tableCacheHits.load();
}

void platformClearTableCache() { tdbplatform::clearTableCache(); }

void platformFailCall(PlatformCall call, int32_t k, HRESULT result) { arm(call, k, result, false); }
void platformFailCallsFrom(PlatformCall call, int32_t k, HRESULT result) { arm(call, k, result, true); }

void platformClearFaults() {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults = {};
  for (auto& count : callCounts) count.store(0);
  anyFaultArmed.store(false);
}

int32_t platformCallCount(PlatformCall call) {
  size_t index = static_cast<size_t>(call);
  if (index >= kCallKinds) return 0;
  return callCounts[index].load();
}

void platformSetAbortOnMisuse(bool abort) { abortOnMisuse.store(abort); }
