#include "state.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <deque>

#include "utf.h"

namespace kernel {
namespace {

// The log keeps the first calls only, so that a long run of the tdb command
// does not grow without bound; the per-service counts stay exact.
constexpr size_t maxLoggedCalls = size_t{1} << 20;
constexpr int32_t maxOrdinal = 2047;

struct Instrumentation {
  // With the lock: every field of KernelCounters but those kept below.
  KernelCounters counters{};
  // Changed without the lock by the services that run outside it (file
  // reads, host blocks): atomics, read together by kernelGetCounters.
  std::atomic<int32_t> systemReads{0};
  std::atomic<uint64_t> systemBytes{0};
  // Live bytes are counted in all, for the peak; a block's bytes are the
  // total less the pixels'.
  alignas(64) std::atomic<int32_t> liveBlocks{0};
  std::atomic<uint32_t> liveTotal{0};
  std::atomic<uint32_t> livePixelBytes{0};
  std::atomic<uint32_t> peakBytes{0};
  alignas(64) std::array<std::atomic<int32_t>, maxOrdinal + 1> callsOf{};
  bool abortOnMisuse = true;
  // What tests arm, with the lock. Services read the gates without it and
  // take the lock only while something is armed, so that a host pays one
  // load for each.
  std::atomic<bool> logging{false};  // turned on for tests by kernelResetInstrumentation
  std::deque<KernelCall> calls;  // entries keep their address while the log grows
  std::atomic<int32_t> allocationCountdown{0};
  std::atomic<int32_t> readCountdown{0};
  uint32_t shortenedReadBytes = 0;
  std::atomic<bool> anyServiceFailure{false};
  std::unordered_map<int32_t, int32_t> serviceFailures;
};

Instrumentation& instrumentation() {
  static Instrumentation* state = new Instrumentation();  // never destroyed: services may run at exit
  return *state;
}

}  // namespace

RecursiveMutex& kernelLock() {
  static RecursiveMutex* lock = new RecursiveMutex();
  return *lock;
}

KernelCounters& counters() { return instrumentation().counters; }

KernelCounters countersNow() {
  Guard guard(kernelLock());
  const Instrumentation& state = instrumentation();
  KernelCounters out = state.counters;
  out.systemReads = state.systemReads.load();
  out.systemBytes = state.systemBytes.load();
  out.liveBlocks = state.liveBlocks.load();
  out.livePixelBytes = state.livePixelBytes.load();
  out.liveBytes = state.liveTotal.load() - out.livePixelBytes;
  out.peakBytes = state.peakBytes.load();
  return out;
}

void countSystemRead(uint64_t bytes) {
  Instrumentation& state = instrumentation();
  state.systemReads.fetch_add(1, std::memory_order_relaxed);
  state.systemBytes.fetch_add(bytes, std::memory_order_relaxed);
}

namespace {
void changeTotal(int64_t change) {
  Instrumentation& state = instrumentation();
  const uint32_t now = state.liveTotal.fetch_add(static_cast<uint32_t>(change)) + static_cast<uint32_t>(change);
  uint32_t peak = state.peakBytes.load();
  while (now > peak && !state.peakBytes.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void countBlock(int32_t change, uint32_t bytes) {
  instrumentation().liveBlocks.fetch_add(change);
  changeTotal(change * int64_t{bytes});
}

void countPixelBytes(int64_t change) {
  instrumentation().livePixelBytes.fetch_add(static_cast<uint32_t>(change));
  changeTotal(change);
}

void logCall(int32_t ordinal, const void* pointer, int32_t value, int32_t line) {
  Instrumentation& state = instrumentation();
  if (ordinal >= 0 && ordinal <= maxOrdinal)
    state.callsOf[static_cast<size_t>(ordinal)].fetch_add(1, std::memory_order_relaxed);
  if (!state.logging.load(std::memory_order_relaxed)) return;
  Guard guard(kernelLock());
  if (!state.logging || state.calls.size() >= maxLoggedCalls) return;
  try {
    state.calls.push_back(KernelCall{ordinal, pointer, value, line});
  } catch (...) {
    // The log is instrumentation only; losing an entry must not fail a service.
  }
}

std::optional<int32_t> injectedStatus(int32_t ordinal) {
  Instrumentation& state = instrumentation();
  if (!state.anyServiceFailure.load()) return std::nullopt;
  Guard guard(kernelLock());
  const auto found = state.serviceFailures.find(ordinal);
  if (found == state.serviceFailures.end()) return std::nullopt;
  return found->second;
}

bool takeAllocationFault() {
  Instrumentation& state = instrumentation();
  if (state.allocationCountdown.load() <= 0) return false;
  Guard guard(kernelLock());
  if (state.allocationCountdown <= 0) return false;
  return --state.allocationCountdown == 0;
}

uint32_t takeReadLimit(uint32_t count) {
  Instrumentation& state = instrumentation();
  if (state.readCountdown.load() <= 0) return count;
  Guard guard(kernelLock());
  if (state.readCountdown <= 0 || --state.readCountdown != 0) return count;
  return count < state.shortenedReadBytes ? count : state.shortenedReadBytes;
}

void reportMisuse(const char* what, const void* pointer, int32_t line, const WideChar* file) {
  Guard guard(kernelLock());
  Instrumentation& state = instrumentation();
  ++state.counters.misuses;
  const std::string where = file != nullptr ? utf8FromWide(file) : std::string("?");
  std::fprintf(stderr, "hostkernel: misuse: %s %p (line %d of %s)\n", what, pointer, static_cast<int>(line),
               where.c_str());
  if (state.abortOnMisuse) std::abort();
}

}  // namespace kernel

using namespace kernel;

KERNEL_API void kernelGetCounters(KernelCounters* out) {
  if (out == nullptr) return;
  *out = countersNow();
}

KERNEL_API void kernelSetAbortOnMisuse(int32_t abort) {
  Guard guard(kernelLock());
  instrumentation().abortOnMisuse = abort != 0;
}

KERNEL_API int32_t kernelCallCount() {
  Guard guard(kernelLock());
  return static_cast<int32_t>(instrumentation().calls.size());
}

KERNEL_API const KernelCall* kernelCallAt(int32_t index) {
  Guard guard(kernelLock());
  const auto& calls = instrumentation().calls;
  if (index < 0 || static_cast<size_t>(index) >= calls.size()) return nullptr;
  return &calls[static_cast<size_t>(index)];
}

KERNEL_API int32_t kernelCallsOf(int32_t ordinal) {
  Guard guard(kernelLock());
  if (ordinal < 0 || ordinal > maxOrdinal) return 0;
  return instrumentation().callsOf[static_cast<size_t>(ordinal)].load();
}

KERNEL_API void kernelClearCallLog() {
  Guard guard(kernelLock());
  Instrumentation& state = instrumentation();
  state.calls.clear();
  for (auto& count : state.callsOf) count.store(0);
}

KERNEL_API void kernelSetCallLog(int32_t on) {
  Guard guard(kernelLock());
  Instrumentation& state = instrumentation();
  state.logging = on != 0;
  if (!state.logging) std::deque<KernelCall>().swap(state.calls);
}

KERNEL_API void kernelFailAllocation(int32_t k) {
  Guard guard(kernelLock());
  instrumentation().allocationCountdown = k > 0 ? k : 0;
}

KERNEL_API void kernelShortenRead(int32_t k, uint32_t bytes) {
  Guard guard(kernelLock());
  Instrumentation& state = instrumentation();
  state.readCountdown = k > 0 ? k : 0;
  state.shortenedReadBytes = bytes;
}

KERNEL_API void kernelFailService(int32_t ordinal, int32_t status) {
  Guard guard(kernelLock());
  try {
    instrumentation().serviceFailures[ordinal] = status;
    instrumentation().anyServiceFailure.store(true);
  } catch (...) {
  }
}

KERNEL_API void kernelClearServiceFailures() {
  Guard guard(kernelLock());
  instrumentation().serviceFailures.clear();
  instrumentation().anyServiceFailure.store(false);
}

KERNEL_API void kernelResetInstrumentation() {
  Guard guard(kernelLock());
  Instrumentation& state = instrumentation();
  state.calls.clear();
  for (auto& count : state.callsOf) count.store(0);
  state.logging = true;
  state.allocationCountdown = 0;
  state.readCountdown = 0;
  state.shortenedReadBytes = 0;
  state.serviceFailures.clear();
  state.anyServiceFailure.store(false);
  state.abortOnMisuse = true;
  state.counters.misuses = 0;
  state.counters.completedLoads = 0;
  state.systemReads.store(0);
  state.systemBytes.store(0);
  state.peakBytes.store(state.liveTotal.load());
}
