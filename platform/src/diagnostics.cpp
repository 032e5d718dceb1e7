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

// A count that threads change often and tests read rarely: each thread adds
// to a slot of its own cache line, and a read sums the slots. One shared
// word would bounce between the cores of a census on every thread.
constexpr size_t kCounterSlots = 16;
std::atomic<size_t> nextSlot{0};

// The slot plus one, 0 until the thread first counts. Initial-exec: these
// few bytes come from the threads' static block, so a count finds them
// without a call into the loader, even in a library that was loaded late.
__attribute__((tls_model("initial-exec"))) thread_local size_t slotPlusOne = 0;

size_t slotOfThisThread() {
  size_t slot = slotPlusOne;
  if (slot == 0) slotPlusOne = slot = nextSlot.fetch_add(1) % kCounterSlots + 1;
  return slot - 1;
}

class SpreadCounter {
 public:
  void add(int32_t delta) { slots_[slotOfThisThread()].value.fetch_add(delta, std::memory_order_relaxed); }
  [[nodiscard]] int32_t load() const {
    int32_t sum = 0;
    for (const Slot& slot : slots_) sum += slot.value.load(std::memory_order_relaxed);
    return sum;
  }
  void clear() {
    for (Slot& slot : slots_) slot.value.store(0);
  }

 private:
  struct alignas(64) Slot {
    std::atomic<int32_t> value{0};
  };
  Slot slots_[kCounterSlots];
};

SpreadCounter liveStorages, liveStreams, liveEnumerators, liveTaskBlocks, liveFiles;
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
std::array<SpreadCounter, kCallKinds> callCounts;
// Faults armed since the last clear: while there are none, a call is only
// counted, without the lock, so that opens on many threads do not queue.
std::atomic<bool> anyFaultArmed{false};

SpreadCounter& counterOf(LiveKind kind) {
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

void countLive(LiveKind kind, int32_t delta) { counterOf(kind).add(delta); }

bool injectedFault(PlatformCall call, HRESULT* result) {
  size_t index = static_cast<size_t>(call);
  callCounts[index].add(1);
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
  for (auto& count : callCounts) count.clear();
  anyFaultArmed.store(false);
}

int32_t platformCallCount(PlatformCall call) {
  size_t index = static_cast<size_t>(call);
  if (index >= kCallKinds) return 0;
  return callCounts[index].load();
}

void platformSetAbortOnMisuse(bool abort) { abortOnMisuse.store(abort); }
