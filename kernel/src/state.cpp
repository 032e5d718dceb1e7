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
  KernelCounters counters{};  // systemReads and systemBytes: see below
  std::atomic<int32_t> systemReads{0};
  std::atomic<uint64_t> systemBytes{0};
  bool abortOnMisuse = true;
  bool logging = true;
  std::deque<KernelCall> calls;  // entries keep their address while the log grows
  std::array<int32_t, maxOrdinal + 1> callsOf{};
  int32_t allocationCountdown = 0;
  int32_t readCountdown = 0;
  uint32_t shortenedReadBytes = 0;
  std::unordered_map<int32_t, int32_t> serviceFailures;
};

Instrumentation& instrumentation() {
  static Instrumentation* state = new Instrumentation();  // never destroyed: services may run at exit
  return *state;
}

}  // namespace

std::recursive_mutex& kernelLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

KernelCounters& counters() { return instrumentation().counters; }

void countSystemRead(uint64_t bytes) {
  Instrumentation& state = instrumentation();
  state.systemReads.fetch_add(1, std::memory_order_relaxed);
  state.systemBytes.fetch_add(bytes, std::memory_order_relaxed);
}

namespace {
void notePeak(KernelCounters& live) {
  const uint32_t now = live.liveBytes + live.livePixelBytes;
  if (now > live.peakBytes) live.peakBytes = now;
}
}  // namespace

void countBlockBytes(int64_t change) {
  KernelCounters& live = counters();
  live.liveBytes = static_cast<uint32_t>(live.liveBytes + change);
  notePeak(live);
}

void countPixelBytes(int64_t change) {
  KernelCounters& live = counters();
  live.livePixelBytes = static_cast<uint32_t>(live.livePixelBytes + change);
  notePeak(live);
}

void logCall(int32_t ordinal, const void* pointer, int32_t value, int32_t line) {
  Instrumentation& state = instrumentation();
  if (ordinal >= 0 && ordinal <= maxOrdinal) ++state.callsOf[static_cast<size_t>(ordinal)];
  if (!state.logging || state.calls.size() >= maxLoggedCalls) return;
  try {
    state.calls.push_back(KernelCall{ordinal, pointer, value, line});
  } catch (...) {
    // The log is instrumentation only; losing an entry must not fail a service.
  }
}

std::optional<int32_t> injectedStatus(int32_t ordinal) {
  const auto& failures = instrumentation().serviceFailures;
  const auto found = failures.find(ordinal);
  if (found == failures.end()) return std::nullopt;
  return found->second;
}

bool takeAllocationFault() {
  Instrumentation& state = instrumentation();
  if (state.allocationCountdown <= 0) return false;
  return --state.allocationCountdown == 0;
}

uint32_t takeReadLimit(uint32_t count) {
  Instrumentation& state = instrumentation();
  if (state.readCountdown <= 0) return count;
  if (--state.readCountdown != 0) return count;
  return count < state.shortenedReadBytes ? count : state.shortenedReadBytes;
}

void reportMisuse(const char* what, const void* pointer, int32_t line, const WideChar* file) {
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
  Guard guard(kernelLock());
  *out = counters();
  out->systemReads = instrumentation().systemReads.load();
  out->systemBytes = instrumentation().systemBytes.load();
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
  return instrumentation().callsOf[static_cast<size_t>(ordinal)];
}

KERNEL_API void kernelClearCallLog() {
  Guard guard(kernelLock());
  Instrumentation& state = instrumentation();
  state.calls.clear();
  state.callsOf.fill(0);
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
  } catch (...) {
  }
}

KERNEL_API void kernelClearServiceFailures() {
  Guard guard(kernelLock());
  instrumentation().serviceFailures.clear();
}

KERNEL_API void kernelResetInstrumentation() {
  Guard guard(kernelLock());
  Instrumentation& state = instrumentation();
  state.calls.clear();
  state.callsOf.fill(0);
  state.allocationCountdown = 0;
  state.readCountdown = 0;
  state.shortenedReadBytes = 0;
  state.serviceFailures.clear();
  state.abortOnMisuse = true;
  state.counters.misuses = 0;
  state.counters.completedLoads = 0;
  state.systemReads.store(0);
  state.systemBytes.store(0);
  state.counters.peakBytes = state.counters.liveBytes + state.counters.livePixelBytes;
}
