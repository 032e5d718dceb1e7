// The kernel's shared state: one lock, the live-resource counters, the call
// log, fault injection and misuse reporting. Services take the lock for their
// whole call, but for the ones a host makes for every page or row (file reads
// and seeks, host blocks, bitmap rows): those count with atomics, take locks
// of their own, and take this one only while a test has something armed. The
// lock is recursive because redirect callbacks and test doubles may call back
// into the kernel.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "kernel/instrumentation.h"
#include "locks.h"

namespace kernel {

RecursiveMutex& kernelLock();
using Guard = std::lock_guard<RecursiveMutex>;

// The counters that tests read, changed only with the lock held; but for
// the live blocks, bytes and peak, which are counted below.
KernelCounters& counters();
// All the counters at once (takes the lock).
KernelCounters countersNow();

// Counts one system read made for hostReadFile and the bytes it delivered;
// safe without the lock (file reads run outside it).
void countSystemRead(uint64_t bytes);
// Counts a host block of `bytes` made (1) or freed (-1), keeping the peak;
// safe without the lock.
void countBlock(int32_t change, uint32_t bytes);
// Adds to (or, negative, takes from) the live bytes of bitmap pixels,
// keeping the peak; safe without the lock.
void countPixelBytes(int64_t change);

// Counts one call of a service, and appends it to the call log while the log
// is on; safe without the lock.
void logCall(int32_t ordinal, const void* pointer, int32_t value, int32_t line = 0);

// The status injected for this service, if a test asked for one.
std::optional<int32_t> injectedStatus(int32_t ordinal);

// True when this allocation is the one a test asked to fail (consumes it).
bool takeAllocationFault();

// The byte count this hostReadFile may deliver: `count`, or less when a test
// asked to shorten this read (consumes it).
uint32_t takeReadLimit(uint32_t count);

// Counts a misuse, says where it happened and aborts unless tests turned that
// off. `file` may be null.
void reportMisuse(const char* what, const void* pointer, int32_t line, const WideChar* file);

}  // namespace kernel
