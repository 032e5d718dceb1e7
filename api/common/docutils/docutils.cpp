#include "common/docutils/docutils.h"

#include <new>

#include "common/redirectlockbytes/redirectlockbytes.h"
#include "host/services.h"

// Diagnostic tag of this unit's tracking calls: the calling line and the path.
#define DOCUTILS_UNIT_TAG __LINE__, WIDE_TEXT("api/common/docutils")

namespace {

// Read-only, others may read but not write; direct mode.
constexpr DWORD kOpenMode = STGM_READ | STGM_SHARE_DENY_WRITE;
static_assert(kOpenMode == 0x20);

// The filter's own open: read access, others may read.
constexpr int32_t kRedirectOpenFlags = OPEN_READ;
constexpr int32_t kRedirectPermission = PERMIT_OTHERS_READ;

// Runs one storage operation on `name`: `byName` on the file system's name, or
// `onBytes` on a byte array over the kernel's callbacks when the name is
// redirected. The byte array lives as long as the routine's reference and any
// reference the operation keeps (an opened storage keeps one).
template <typename ByName, typename OnBytes>
int32_t withCompoundFile(const WideChar* name, ByName byName, OnBytes onBytes) {
  if (hostIsNameRedirected(name, -1) == 0) return statusFromHResult(byName(name));

  int32_t status = STATUS_OK;
  auto* bytes = new (std::nothrow) CRedirectLockBytes(name, kRedirectOpenFlags, kRedirectPermission, &status);
  if (bytes == nullptr) return STATUS_NO_MEMORY;
  (void)hostTrackObject(TRACKED_OBJECT_KIND, bytes, DOCUTILS_UNIT_TAG);
  if (status != STATUS_OK) {
    bytes->Release();
    return status;
  }
  const HRESULT hr = onBytes(bytes);
  bytes->Release();
  return statusFromHResult(hr);
}

}  // namespace

int32_t isCompoundFile(const WideChar* name) {
  return withCompoundFile(
      name, [](const WideChar* fileName) { return StgIsStorageFile(fileName); },
      [](ILockBytes* bytes) { return StgIsStorageILockBytes(bytes); });
}

int32_t openCompoundFile(const WideChar* name, IStorage** storage) {
  return withCompoundFile(
      name,
      [storage](const WideChar* fileName) { return StgOpenStorage(fileName, nullptr, kOpenMode, nullptr, 0, storage); },
      [storage](ILockBytes* bytes) {
        return StgOpenStorageOnILockBytes(bytes, nullptr, kOpenMode, nullptr, 0, storage);
      });
}

int32_t statusFromHResult(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return STATUS_OK;
    case STG_E_FILENOTFOUND:
      return STATUS_OPEN_FAILED;
    case STG_E_TOOMANYOPENFILES:
    case STG_E_INSUFFICIENTMEMORY:
    case E_OUTOFMEMORY:
      return STATUS_NO_MEMORY;
    case STG_E_ACCESSDENIED:
    case STG_E_SHAREVIOLATION:
      return STATUS_ACCESS_DENIED;
    case STG_E_INVALIDNAME:
      return STATUS_BAD_NAME;
    default:
      return STATUS_BAD_FORMAT;
  }
}
