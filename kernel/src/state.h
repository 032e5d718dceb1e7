// The kernel's shared state: one lock, the live-resource counters, the call
// log, fault injection and misuse reporting. Every service takes the lock for
// its whole call; the lock is recursive because redirect callbacks and test
// doubles may call back into the kernel.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "kernel/control.h"

namespace kernel {

std::recursive_mutex& kernelLock();
using Guard = std::lock_guard<std::recursive_mutex>;

// The counters that tests read; changed only with the lock held.
KernelCounters& counters();

// Counts one system read made for hostReadFile and the bytes it delivered;
// safe without the lock (file reads run outside it).
void countSystemRead(uint64_t bytes);
// Adds to (or, negative, takes from) the live bytes of host blocks or bitmap
// pixels, keeping the peak.
void countBlockBytes(int64_t change);
void countPixelBytes(int64_t change);

// Appends one entry to the call log.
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
