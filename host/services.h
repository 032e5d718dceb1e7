// The host kernel's services, imported by ordinal. Declarations only; the
// kernel (libhostkernel.so / hostkernel.dll) implements them.
#pragma once

#include <cstdint>

#include "hostdefs.h"
#include "records.h"

#if defined(_WIN32) && defined(TDB_BUILDING_KERNEL)
#define HOST_SERVICE extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define HOST_SERVICE extern "C" __declspec(dllimport)
#else
#define HOST_SERVICE extern "C" __attribute__((visibility("default")))
#endif

// The kernel's redirected-I/O callbacks: 16 slots of 32 bits, each callback
// followed by the user-data word that goes back to it as its last argument.
typedef int32_t(TDB_STDCALL* RedirectOpenFn)(const WideChar* name, int32_t openFlags, int32_t permission,
                                             void* userData);
typedef int32_t(TDB_STDCALL* RedirectReadFn)(int32_t handle, void* buffer, uint32_t count, void* userData);
typedef int32_t(TDB_STDCALL* RedirectWriteFn)(int32_t handle, const void* buffer, uint32_t count, void* userData);
typedef int64_t(TDB_STDCALL* RedirectSeekFn)(int32_t handle, uint32_t offsetLow, uint32_t offsetHigh, int32_t origin,
                                             void* userData);
typedef int32_t(TDB_STDCALL* RedirectCloseFn)(int32_t handle, void* userData);

struct RedirectCallbacks {
  uint32_t kernel0[2];        // slots 0-1
  RedirectOpenFn openCallback;    // 8
  void* openUserData;             // 12
  RedirectReadFn readCallback;    // 16
  void* readUserData;             // 20
  RedirectWriteFn writeCallback;  // 24
  void* writeUserData;            // 28
  RedirectSeekFn seekCallback;    // 32
  void* seekUserData;             // 36
  RedirectCloseFn closeCallback;  // 40
  void* closeUserData;            // 44
  uint32_t kernel1[4];        // slots 12-15
};
constexpr int32_t REDIRECT_CALLBACKS_SIZE = 64;
static_assert(sizeof(RedirectCallbacks) == 64);
static_assert(offsetof(RedirectCallbacks, openCallback) == 8);
static_assert(offsetof(RedirectCallbacks, readCallback) == 16);
static_assert(offsetof(RedirectCallbacks, writeCallback) == 24);
static_assert(offsetof(RedirectCallbacks, seekCallback) == 32);
static_assert(offsetof(RedirectCallbacks, closeCallback) == 40);
static_assert(offsetof(RedirectCallbacks, closeUserData) == 44);

// Seek origins of hostSeekFile and of the redirect seek callback.
constexpr int32_t SEEK_ORIGIN_START = 0;
constexpr int32_t SEEK_ORIGIN_CURRENT = 1;
constexpr int32_t SEEK_ORIGIN_END = 2;

// Open flags and permission words of hostOpenFile and the redirect open.
constexpr int32_t OPEN_READ = 0;
constexpr int32_t OPEN_WRITE = 1;
constexpr int32_t OPEN_READ_WRITE = 2;
constexpr int32_t OPEN_CREATE = 0x100;
constexpr int32_t PERMIT_OTHERS_READ = 0x100;
constexpr int32_t PERMIT_OTHERS_WRITE = 0x80;

// Kind word of hostTrackObject / hostUntrackObject for objects the filter
// created with its own allocator.
constexpr int32_t TRACKED_OBJECT_KIND = 4;

// The one table of services: name, ordinal, bytes of arguments (the stdcall
// decoration). The kernel's export table and the filter's import library are
// generated from or checked against it.
#define HOST_SERVICE_TABLE(X)           \
  X(hostAllocBitmapPixels, 2, 8)        \
  X(hostFillBitmap, 61, 8)              \
  X(hostReleaseBitmap, 67, 4)           \
  X(hostReadBitmapRow, 79, 16)          \
  X(hostInitBitmap, 116, 20)            \
  X(hostAlloc, 135, 16)                 \
  X(hostAllocZeroed, 136, 16)           \
  X(hostFree, 137, 12)                  \
  X(hostCloseFile, 183, 4)              \
  X(hostOpenFile, 184, 12)              \
  X(hostReadFile, 185, 12)              \
  X(hostSeekFile, 187, 16)              \
  X(hostTrackObject, 197, 16)           \
  X(hostUntrackObject, 200, 16)         \
  X(hostPrepareRowAccess, 399, 8)       \
  X(hostCompleteLoad, 400, 12)          \
  X(hostIsNameRedirected, 425, 8)       \
  X(hostRegisterModule, 1402, 4)        \
  X(hostGetRedirectCallbacks, 1509, 20)

// Memory: count x size bytes, or null (also when the product overflows).
HOST_SERVICE void* TDB_STDCALL hostAlloc(uint32_t count, uint32_t size, int32_t line, const WideChar* file);
HOST_SERVICE void* TDB_STDCALL hostAllocZeroed(uint32_t count, uint32_t size, int32_t line, const WideChar* file);
// Releases a block of either allocator.
HOST_SERVICE int32_t TDB_STDCALL hostFree(void* block, int32_t line, const WideChar* file);

// Files: a handle or HOST_INVALID_FILE; reads return the bytes read.
HOST_SERVICE HostFile TDB_STDCALL hostOpenFile(const WideChar* name, int32_t openFlags, int32_t permission);
HOST_SERVICE int32_t TDB_STDCALL hostCloseFile(HostFile file);
HOST_SERVICE int32_t TDB_STDCALL hostReadFile(HostFile file, void* buffer, uint32_t count);
HOST_SERVICE int32_t TDB_STDCALL hostSeekFile(HostFile file, uint32_t offsetLow, uint32_t offsetHigh, int32_t origin);

// Objects the filter created with its own allocator.
HOST_SERVICE int32_t TDB_STDCALL hostTrackObject(int32_t kind, void* object, int32_t line, const WideChar* file);
HOST_SERVICE int32_t TDB_STDCALL hostUntrackObject(int32_t kind, void* object, int32_t line, const WideChar* file);

// Redirection: nonzero when the name's I/O goes through callbacks.
HOST_SERVICE int32_t TDB_STDCALL hostIsNameRedirected(const WideChar* name, int32_t reserved);
HOST_SERVICE int32_t TDB_STDCALL hostGetRedirectCallbacks(const WideChar* name, RedirectCallbacks* table,
                                                          int32_t tableSize, int32_t reserved1, int32_t reserved2);

HOST_SERVICE int32_t TDB_STDCALL hostRegisterModule(const void* addressInModule);

// Bitmaps.
HOST_SERVICE int32_t TDB_STDCALL hostInitBitmap(BitmapRecord* bitmap, int32_t recordSize, int32_t width,
                                                int32_t height, int32_t bitsPerPixel);
HOST_SERVICE int32_t TDB_STDCALL hostAllocBitmapPixels(BitmapRecord* bitmap, int32_t reserved);
HOST_SERVICE int32_t TDB_STDCALL hostFillBitmap(BitmapRecord* bitmap, uint32_t colour);
HOST_SERVICE int32_t TDB_STDCALL hostPrepareRowAccess(BitmapRecord* bitmap, int32_t reserved);
HOST_SERVICE int32_t TDB_STDCALL hostReadBitmapRow(BitmapRecord* bitmap, void* buffer, int32_t row, int32_t count);
HOST_SERVICE int32_t TDB_STDCALL hostReleaseBitmap(BitmapRecord* bitmap);
HOST_SERVICE int32_t TDB_STDCALL hostCompleteLoad(BitmapRecord* bitmap, int32_t reserved, int32_t status);
