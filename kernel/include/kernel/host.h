// The kernel stand-in's face towards hosts, beyond the host services of
// host/: the redirect registry, the decoders that a host passes in its call
// records, pixel access, and an account of what the kernel still holds. The
// tdb command uses this face alone; tests use instrumentation.h beside it.
// Not used by the filter.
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

// ---- Redirection -----------------------------------------------------------

// Registers callbacks that serve every open of `name` (copied); replaces an
// earlier registration of the same name.
KERNEL_API int32_t kernelRegisterRedirect(const WideChar* name, const RedirectCallbacks* callbacks);
// Serves `name` from a private copy of `size` bytes (read-only, seekable).
KERNEL_API int32_t kernelRedirectFromMemory(const WideChar* name, const void* data, uint32_t size);
KERNEL_API void kernelUnregisterRedirect(const WideChar* name);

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
// kernelLoadFromMemory at the picture's own depth, for a picture that may be
// cut short (one carved from a disk image): one whose data ends early, or
// runs on into other bytes, is decoded as far as its data goes, the rows
// past it as the decoder fills them (grey for JPEG, zeros for BMP and PNG),
// and *cut (when not null) is set to 1; else 0. The Windows build decodes a
// cut PNG not at all. A host-only call; the filter's decoders never take a
// cut picture.
KERNEL_API int32_t kernelLoadCutFromMemory(const void* data, BitmapRecord* bitmap, int32_t bitmapSize,
                                           uint32_t dataSize, FileInfoRecord* info, int32_t* cut);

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

// ---- What the kernel holds ----------------------------------------------------

// Everything a host obtained from the kernel and has not given back, and the
// misuses the kernel caught (double or unknown frees, bad handles): all 0
// when a host has released everything.
struct KernelHoldings {
  int32_t liveBlocks;
  uint32_t liveBytes;
  int32_t openFiles;
  int32_t trackedObjects;
  int32_t liveBitmaps;
  int32_t openMemoryRedirects;
  int32_t misuses;
};
KERNEL_API void kernelGetHoldings(KernelHoldings* holdings);
