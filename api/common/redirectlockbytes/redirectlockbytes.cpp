#include "common/redirectlockbytes/redirectlockbytes.h"

#include <cstring>

// Diagnostic tag of this unit's tracking calls: the calling line and the path.
#define REDIRECT_UNIT_TAG __LINE__, WIDE_TEXT("api/common/redirectlockbytes")

namespace {

constexpr int32_t kNoHandle = -1;
constexpr int32_t kAccessBits = 0x3;
constexpr int32_t kCreateShift = 4;  // OPEN_CREATE (0x100) << 4 == STGM_CREATE (0x1000)
constexpr int32_t kPermissionBits = PERMIT_OTHERS_READ | PERMIT_OTHERS_WRITE;

// "CRedirectLockBytes" and its terminator: 19 units, 38 bytes.
constexpr WideChar kStatName[] = WIDE_TEXT("CRedirectLockBytes");
static_assert(sizeof kStatName == 38);

// What an object whose kernel lookup failed answers: it has no callbacks, so
// it cannot reach the file.
const HRESULT kNoCallbacks = STG_E_INVALIDHANDLE;

const HRESULT kSeekFault = static_cast<HRESULT>(0x80070019);   // HRESULT_FROM_WIN32(ERROR_SEEK)
const HRESULT kWriteFault = static_cast<HRESULT>(0x8007001D);  // HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)
const HRESULT kReadFault = static_cast<HRESULT>(0x8007001E);   // HRESULT_FROM_WIN32(ERROR_READ_FAULT)

// HRESULT_FROM_WIN32: a positive error code becomes a Win32-facility failure;
// zero and values that already are HRESULTs pass unchanged.
HRESULT hresultFromWin32(DWORD error) {
  const auto value = static_cast<int32_t>(error);
  if (value <= 0) return static_cast<HRESULT>(value);
  return static_cast<HRESULT>((static_cast<uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

uint32_t lowHalf(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t highHalf(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

}  // namespace

CRedirectLockBytes::CRedirectLockBytes(const WideChar* name, int32_t openFlags, int32_t permission,
                                       int32_t* status)
    : redirectHandle(kNoHandle), refCount(1), storageMode(storageModeFor(openFlags, permission)) {
  std::memset(&callbacks, 0, sizeof callbacks);
  int32_t result = hostGetRedirectCallbacks(name, &callbacks, REDIRECT_CALLBACKS_SIZE, 0, 0);
  if (result != STATUS_OK) {
    // The table's contents are undefined after a failed lookup: forget them,
    // so that neither the open nor the final close calls through it.
    std::memset(&callbacks, 0, sizeof callbacks);
  } else {
    if (callbacks.openCallback != nullptr) {
      redirectHandle = callbacks.openCallback(name, openFlags, permission, callbacks.openUserData);
    }
    if (redirectHandle != kNoHandle) {
      result = STATUS_OK;
    } else {
      result = (openFlags & OPEN_CREATE) != 0 ? STATUS_CREATE_FAILED : STATUS_OPEN_FAILED;
    }
  }
  if (status != nullptr) *status = result;
}

uint32_t CRedirectLockBytes::storageModeFor(int32_t openFlags, int32_t permission) {
  uint32_t mode = static_cast<uint32_t>(openFlags & kAccessBits);
  mode |= static_cast<uint32_t>(openFlags & OPEN_CREATE) << kCreateShift;
  switch (permission & kPermissionBits) {
    case 0:
      return mode | STGM_SHARE_EXCLUSIVE;
    case PERMIT_OTHERS_WRITE:
      return mode | STGM_SHARE_DENY_READ;
    case PERMIT_OTHERS_READ:
      return mode | STGM_SHARE_DENY_WRITE;
    default:
      return mode | STGM_SHARE_DENY_NONE;
  }
}

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (std::memcmp(&riid, &IID_IUnknown, sizeof(IID)) == 0 || std::memcmp(&riid, &IID_ILockBytes, sizeof(IID)) == 0) {
    *ppv = static_cast<ILockBytes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CRedirectLockBytes::AddRef() {
  return static_cast<ULONG>(refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG STDMETHODCALLTYPE CRedirectLockBytes::Release() {
  const int32_t remaining = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining == 0) {
    (void)hostUntrackObject(TRACKED_OBJECT_KIND, this, REDIRECT_UNIT_TAG);
    if (redirectHandle != kNoHandle && callbacks.closeCallback != nullptr) {
      (void)callbacks.closeCallback(redirectHandle, callbacks.closeUserData);
    }
    delete this;
  }
  return static_cast<ULONG>(remaining);
}

int64_t CRedirectLockBytes::seek(uint64_t offset, int32_t origin) {
  return callbacks.seekCallback(redirectHandle, lowHalf(offset), highHalf(offset), origin, callbacks.seekUserData);
}

bool CRedirectLockBytes::sizeKeepingPosition(int64_t* size) {
  const int64_t saved = seek(0, SEEK_ORIGIN_CURRENT);
  if (saved < 0) return false;
  *size = seek(0, SEEK_ORIGIN_END);
  const bool restored = seek(static_cast<uint64_t>(saved), SEEK_ORIGIN_START) == saved;
  return *size >= 0 && restored;
}

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) {
  if (pv == nullptr) return E_POINTER;
  if (!canSeek() || callbacks.readCallback == nullptr) return kNoCallbacks;
  const uint64_t offset = ulOffset.QuadPart;
  if (static_cast<uint64_t>(seek(offset, SEEK_ORIGIN_START)) != offset) return kSeekFault;
  const int32_t transferred = callbacks.readCallback(redirectHandle, pv, cb, callbacks.readUserData);
  if (transferred < 0) return kReadFault;
  if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(transferred);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb,
                                                      ULONG* pcbWritten) {
  if (pv == nullptr) return E_POINTER;
  if (!canSeek() || callbacks.writeCallback == nullptr) return kNoCallbacks;
  const uint64_t offset = ulOffset.QuadPart;
  if (static_cast<uint64_t>(seek(offset, SEEK_ORIGIN_START)) != offset) return kSeekFault;
  const int32_t transferred = callbacks.writeCallback(redirectHandle, pv, cb, callbacks.writeUserData);
  if (transferred < 0) return kWriteFault;
  if (pcbWritten != nullptr) *pcbWritten = static_cast<ULONG>(transferred);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::Flush() { return S_OK; }

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::SetSize(ULARGE_INTEGER cb) {
  if (!canSeek() || callbacks.writeCallback == nullptr) return kNoCallbacks;
  // A failed seek answers -1: taken for a position or a size, it would write
  // at the wrong place, so nothing is written after one.
  const int64_t saved = seek(0, SEEK_ORIGIN_CURRENT);
  if (saved < 0) return kSeekFault;
  const int64_t size = seek(0, SEEK_ORIGIN_END);
  const auto wanted = static_cast<int64_t>(cb.QuadPart);
  const uint8_t zero = 0;
  HRESULT result = S_OK;
  if (size < 0) {
    result = kSeekFault;
  } else if (size < wanted) {
    // Growing writes the new last byte; the file fills the gap.
    if (static_cast<uint64_t>(seek(cb.QuadPart - 1, SEEK_ORIGIN_START)) != cb.QuadPart - 1) {
      result = kSeekFault;
    } else if (callbacks.writeCallback(redirectHandle, &zero, 1, callbacks.writeUserData) != 1) {
      result = hresultFromWin32(GetLastError());
    }
  } else if (size > wanted) {
    // A zero-length write at the new end is the kernel's way to cut a file;
    // whether it does is the kernel's business.
    if (static_cast<uint64_t>(seek(cb.QuadPart, SEEK_ORIGIN_START)) != cb.QuadPart) {
      result = kSeekFault;
    } else {
      (void)callbacks.writeCallback(redirectHandle, &zero, 0, callbacks.writeUserData);
    }
  }
  if (seek(static_cast<uint64_t>(saved), SEEK_ORIGIN_START) != saved && result == S_OK) result = kSeekFault;
  return result;
}

HRESULT CRedirectLockBytes::refuseLocking() { return STG_E_INVALIDFUNCTION; }

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return refuseLocking();
}

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return refuseLocking();
}

HRESULT STDMETHODCALLTYPE CRedirectLockBytes::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  if (pstatstg == nullptr) return E_POINTER;
  std::memset(pstatstg, 0, sizeof *pstatstg);
  if (!canSeek()) return kNoCallbacks;
  if (grfStatFlag == STATFLAG_DEFAULT) {
    auto* name = static_cast<decltype(pstatstg->pwcsName)>(CoTaskMemAlloc(sizeof kStatName));
    if (name == nullptr) return E_OUTOFMEMORY;
    std::memcpy(name, kStatName, sizeof kStatName);
    pstatstg->pwcsName = name;
  }
  // A failed seek's -1 is no size (it would read as 16 EiB).
  int64_t size = 0;
  if (!sizeKeepingPosition(&size)) {
    CoTaskMemFree(pstatstg->pwcsName);
    pstatstg->pwcsName = nullptr;
    return kSeekFault;
  }
  pstatstg->cbSize.QuadPart = static_cast<uint64_t>(size);
  pstatstg->grfMode = storageMode;
  pstatstg->grfLocksSupported = 0;  // no LockRegion support to report
  return S_OK;
}
