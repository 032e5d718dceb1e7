// The kernel stand-in's own interface, beyond the host services of host/:
// instrumentation and fault injection for tests, the redirect registry, the
// decoders that a host passes in its call records, and pixel access for the
// tdb command. Not used by the filter.
#pragma once

#include <cstdint>

#include "host/services.h"

#if defined(_WIN32) && defined(TDB_BUILDING_KERNEL)
#define KERNEL_API extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define KERNEL_API extern "C" __declspec(dllimport)
#else
#define KERNEL_API extern "C" __attribute__((visibility("default")))
#endif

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

// Every service call is logged (ordinal, first pointer argument, status /
// third argument), so tests can see which services ran and in what order.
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
// Turns the log of calls off (0) or on again (the default); kernelCallsOf
// stays exact either way. A host that never reads the log turns it off.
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
// Clears faults and the call log, zeroes the counters that are not live
// resources (misuses, completedLoads, systemReads, systemBytes) and turns abort on misuse
// back on; counters of live resources are kept.
KERNEL_API void kernelResetInstrumentation();

// ---- Registration ----------------------------------------------------------

// The address passed to the last hostRegisterModule, or null.
KERNEL_API const void* kernelRegisteredModule();

// ---- Redirection -----------------------------------------------------------

// Registers callbacks that serve every open of `name` (copied); replaces an
// earlier registration of the same name.
KERNEL_API int32_t kernelRegisterRedirect(const WideChar* name, const RedirectCallbacks* callbacks);
// Serves `name` from a private copy of `size` bytes (read-only, seekable).
KERNEL_API int32_t kernelRedirectFromMemory(const WideChar* name, const void* data, uint32_t size);
KERNEL_API void kernelUnregisterRedirect(const WideChar* name);
// The memory-backed callbacks' opens not yet closed.
KERNEL_API int32_t kernelOpenMemoryRedirects();

// ---- Decoders (the host functions of the call records) ---------------------

// Describes a BMP, PNG or JPEG in memory, chosen by info->format (6, 10, 75),
// from the kernel's own reading of its header (kernel/README.md: what each
// field holds). Writes width, height, bitsPerPixel, compression, the two
// decoder attributes and the resolution; nothing else. Statuses: -13 null or
// wrongly sized record; -7 null buffer, size 0, picture ending inside its
// header; -9 unknown format, malformed or unsupported header, past the bounds.
KERNEL_API int32_t TDB_STDCALL kernelInfoFromMemory(const void* data, FileInfoRecord* info, int32_t infoSize,
                                                    uint32_t dataSize, int32_t reserved1, int32_t reserved2);
// Decodes it into `bitmap` (top-down rows, padded to 4 bytes; grey, RGB or
// RGBA: kernel/README.md), a live bitmap to release with hostReleaseBitmap.
// preferredBits 8, 24 or 32 converts; any other value keeps the decoded depth.
// Statuses as kernelInfoFromMemory, plus -7 when the decoder finds the data
// truncated or corrupt and -1 for memory; on failure the record owns nothing.
KERNEL_API int32_t TDB_STDCALL kernelLoadFromMemory(const void* data, BitmapRecord* bitmap, int32_t bitmapSize,
                                                    int32_t reserved1, int32_t preferredBits, uint32_t dataSize,
                                                    void* reserved2, FileInfoRecord* info);
// Bounds of the decoders: larger pictures fail with STATUS_BAD_FORMAT. The
// largest thumbnail Windows keeps (2560 x 2560 at 32 bits, 25 MiB) fits the
// pixel budget; a hostile header claiming more costs nothing.
constexpr int32_t KERNEL_MAX_DIMENSION = 16384;
constexpr uint32_t KERNEL_MAX_PIXEL_BYTES = 32u * 1024u * 1024u;

// ---- Memory and pixel access for hosts --------------------------------------

// The size of the live host block that begins at `block` (hostAlloc or
// hostAllocZeroed), or 0 when no live block begins there. A host's row
// callback learns from it how many bytes a row buffer really holds.
KERNEL_API uint32_t kernelLiveBlockSize(const void* block);

// Pointer to row `row` of a bitmap with pixel storage, or null.
KERNEL_API uint8_t* kernelBitmapRow(BitmapRecord* bitmap, int32_t row);
