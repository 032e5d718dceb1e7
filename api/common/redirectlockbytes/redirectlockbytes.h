// CRedirectLockBytes: the platform's ILockBytes over the host kernel's
// redirect callbacks for one file name, so that the structured-storage
// library can read a file whose I/O the kernel serves itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/storage.h"
#include "host/services.h"

class CRedirectLockBytes final : public ILockBytes {
 public:
  // Fetches the kernel's callbacks for `name` and opens it through them with
  // the kernel's own `openFlags` (bits 0-1 access, 0x100 create) and
  // `permission` (0x100 others may read, 0x80 others may write) words.
  // `*status` (when `status` is not null) receives 1 when the file is open,
  // the callback lookup's own status when that failed (no callback is ever
  // made then, not even a close), -1490 when an open that asked for creation
  // failed and -14 when any other open failed.
  //
  // Whatever the status, the object holds one reference for its creator and
  // ends by Release; the creator allocates it with new (std::nothrow) and
  // registers it with hostTrackObject, and the last Release unregisters it.
  CRedirectLockBytes(const WideChar* name, int32_t openFlags, int32_t permission, int32_t* status);

  CRedirectLockBytes(const CRedirectLockBytes&) = delete;
  CRedirectLockBytes& operator=(const CRedirectLockBytes&) = delete;

  // IUnknown: IID_IUnknown and IID_ILockBytes only; the object's address is
  // both interface pointers. The count changes atomically.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ILockBytes. A short transfer is a success with the count it moved;
  // SetSize and Stat leave the file position where they found it. Stat's
  // name (STATFLAG_DEFAULT) is the caller's to free with CoTaskMemFree. An
  // object whose callback lookup failed answers STG_E_INVALIDHANDLE to every
  // transfer, SetSize and Stat.
  HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Flush() override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER cb) override;
  // The kernel's callbacks have no locking: both always STG_E_INVALIDFUNCTION.
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

 private:
  // The STGM word that matches a kernel open: the access bits, STGM_CREATE for
  // a create request, and the share mode that the permission allows.
  [[nodiscard]] static uint32_t storageModeFor(int32_t openFlags, int32_t permission);
  // COM objects end only through Release.
  ~CRedirectLockBytes() = default;

  [[nodiscard]] static HRESULT refuseLocking();
  // Current position and size of the file, the position put back afterwards.
  // False when a seek fails (a negative position) or the position cannot be
  // put back.
  [[nodiscard]] bool sizeKeepingPosition(int64_t* size);
  [[nodiscard]] int64_t seek(uint64_t offset, int32_t origin);
  // Every transfer and size query goes through the seek callback; without it
  // (the kernel gave no table) nothing may be called at all.
  [[nodiscard]] bool canSeek() const { return callbacks.seekCallback != nullptr; }

  int32_t redirectHandle;
  std::atomic<int32_t> refCount;
  uint32_t storageMode;
  RedirectCallbacks callbacks;
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the reference count is one 32-bit word");
