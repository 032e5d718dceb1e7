// The kernel stand-in's instrumentation for tests: counters, the call log,
// fault injection and registration, beside the host face of host.h. Hosts
// do not use it.
#pragma once

#include <cstdint>

#include "kernel/host.h"

// Ordinals of the host services (ORDINAL_hostAlloc = 135, ...), for the call
// log and fault injection.
enum KernelServiceOrdinal : int32_t {
#define TDB_KERNEL_ORDINAL_(name, ordinal, argumentBytes) ORDINAL_##name = ordinal,
  HOST_SERVICE_TABLE(TDB_KERNEL_ORDINAL_)
#undef TDB_KERNEL_ORDINAL_
};

// ---- Instrumentation -------------------------------------------------------

struct KernelCounters {
  int32_t liveBlocks;        // blocks from hostAlloc/hostAllocZeroed not yet freed
  uint32_t liveBytes;
  int32_t openFiles;         // handles from hostOpenFile not yet closed
  int32_t trackedObjects;    // hostTrackObject minus hostUntrackObject
  int32_t liveBitmaps;       // bitmaps with pixel storage not yet released
  int32_t completedLoads;    // hostCompleteLoad calls
  int32_t misuses;           // double or unknown frees, unbalanced untracks, bad handles
  int32_t systemReads;       // read(2) calls made on behalf of hostReadFile
  uint64_t systemBytes;      // the bytes those calls delivered
  uint32_t livePixelBytes;   // pixel storage of live bitmaps
  // The most that liveBytes + livePixelBytes reached since the last
  // kernelResetInstrumentation: what a call needed at its worst.
  uint32_t peakBytes;
};
KERNEL_API void kernelGetCounters(KernelCounters* counters);

// By default a misuse (double free, unknown pointer, bad handle) aborts the
// process after printing where it happened; tests of misuse turn that off.
KERNEL_API void kernelSetAbortOnMisuse(int32_t abort);

// While the log is on, every service call is logged (ordinal, first pointer
// argument, status / third argument), so tests can see which services ran and
// in what order. It is off until kernelResetInstrumentation (which every
// test's fixture calls) turns it on: a host pays nothing for it.
// The log keeps the first 2^20 calls; kernelCallsOf stays exact beyond that.
// An entry from kernelCallAt stays valid until the log is cleared.
struct KernelCall {
  int32_t ordinal;
  const void* pointer;     // block, bitmap, object or name the call was about
  int32_t value;           // hostCompleteLoad: its status argument; reads: count asked
  int32_t line;            // diagnostic line of allocator and tracking calls
};
KERNEL_API int32_t kernelCallCount();
KERNEL_API const KernelCall* kernelCallAt(int32_t index);
KERNEL_API int32_t kernelCallsOf(int32_t ordinal);  // how many calls of one service
KERNEL_API void kernelClearCallLog();
// Turns the log of calls off (0) or on; kernelCallsOf stays exact either way.
KERNEL_API void kernelSetCallLog(int32_t on);

// ---- Fault injection (all counted from the moment they are set) ------------

// The k-th allocation from now (1 = the next one) returns null; 0 disarms.
KERNEL_API void kernelFailAllocation(int32_t k);
// The k-th hostReadFile from now returns at most `bytes`; 0 disarms.
KERNEL_API void kernelShortenRead(int32_t k, uint32_t bytes);
// Every later call of the service with this ordinal returns `status` instead of
// doing its work (allocation-free services only: registration, bitmap services,
// tracking, redirect lookup, completion; also the file services, whose result
// is then `status` as a handle or byte count). hostRegisterModule still records
// its address. kernelClearServiceFailures undoes all.
KERNEL_API void kernelFailService(int32_t ordinal, int32_t status);
KERNEL_API void kernelClearServiceFailures();
// Clears faults and the call log and turns the log on, zeroes the counters
// that are not live resources (misuses, completedLoads, systemReads,
// systemBytes) and turns abort on misuse back on; counters of live resources
// are kept.
KERNEL_API void kernelResetInstrumentation();

// ---- Registration ----------------------------------------------------------

// The address passed to the last hostRegisterModule, or null.
KERNEL_API const void* kernelRegisteredModule();

// The memory-backed redirect callbacks' opens not yet closed.
KERNEL_API int32_t kernelOpenMemoryRedirects();
