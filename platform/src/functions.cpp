// The Stg* entry points: open a compound file by name or over a byte array,
// or tell whether one is a compound file.
#include <memory>

#include "modeword.h"
#include "bytesource.h"
#include "compoundfile.h"
#include "diagnosticsinternal.h"
#include "guarded.h"
#include "objects.h"

using namespace tdbplatform;

namespace {

// A direct open of a root needs a share mode the platform accepts: by name
// one that keeps writers out (exclusive, or denying writes to an open that
// does not both read and write), on a byte array any but none at all.
// Transacted opens take every share mode.
bool directShareAccepted(DWORD mode, Medium medium) {
  if ((mode & STGM_TRANSACTED) != 0) return true;
  const DWORD access = accessOf(mode);
  const DWORD share = shareOf(mode);
  if (medium == Medium::byteArray) return share != 0;
  return share == STGM_SHARE_EXCLUSIVE || (share == STGM_SHARE_DENY_WRITE && access != STGM_READWRITE);
}

// The engine only reads: any mode asking for write access is refused, and
// creation flags make no sense for an open.
HRESULT checkRootMode(DWORD mode, Medium medium) {
  const DWORD access = accessOf(mode);
  const DWORD share = shareOf(mode);
  const DWORD known = kAccessBits | kShareBits | STGM_TRANSACTED | STGM_PRIORITY | STGM_NOSCRATCH | STGM_NOSNAPSHOT;
  if (access == kAccessBits || share > STGM_SHARE_DENY_NONE || (mode & ~known) != 0) return STG_E_INVALIDFLAG;
  if (!directShareAccepted(mode, medium)) return STG_E_INVALIDFLAG;
  if (access != STGM_READ) return STG_E_ACCESSDENIED;
  return S_OK;
}

HRESULT openRoot(std::unique_ptr<ByteSource> source, Medium medium, DWORD mode, std::u16string statName,
                 IStorage** ppstgOpen) {
  std::shared_ptr<CompoundFile> file;
  HRESULT hr = CompoundFile::open(std::move(source), medium, &file);
  if (FAILED(hr)) return hr;
  if (medium == Medium::byteArray) statName = file->directory().name(0);
  return newStorage(std::move(file), 0, mode, std::move(statName), false, ppstgOpen);
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE StgOpenStorage(const WCHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                                 SNB snbExclude, DWORD reserved, IStorage** ppstgOpen) {
  if (ppstgOpen == nullptr) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  HRESULT fault;
  if (injectedFault(PlatformCall::StgOpenStorage, &fault)) return fault;
  if (pstgPriority != nullptr || snbExclude != nullptr || reserved != 0) return STG_E_INVALIDPARAMETER;
  if (pwcsName == nullptr) return STG_E_INVALIDNAME;
  HRESULT hr = checkRootMode(grfMode, Medium::named);
  if (FAILED(hr)) return hr;
  return guarded([&]() -> HRESULT {
    std::unique_ptr<ByteSource> source;
    HRESULT hr = openFileSource(pwcsName, grfMode, &source);
    if (FAILED(hr)) return hr;
    return openRoot(std::move(source), Medium::named, grfMode, std::u16string(pwcsName), ppstgOpen);
  });
}

extern "C" HRESULT STDAPICALLTYPE StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority,
                                                             DWORD grfMode, SNB snbExclude, DWORD reserved,
                                                             IStorage** ppstgOpen) {
  if (ppstgOpen == nullptr) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  HRESULT fault;
  if (injectedFault(PlatformCall::StgOpenStorageOnILockBytes, &fault)) return fault;
  if (plkbyt == nullptr) return STG_E_INVALIDPOINTER;
  if (pstgPriority != nullptr || snbExclude != nullptr || reserved != 0) return STG_E_INVALIDPARAMETER;
  HRESULT hr = checkRootMode(grfMode, Medium::byteArray);
  if (FAILED(hr)) return hr;
  return guarded([&]() -> HRESULT {
    std::unique_ptr<ByteSource> source;
    HRESULT hr = openLockBytesSource(plkbyt, &source);
    if (FAILED(hr)) return hr;
    return openRoot(std::move(source), Medium::byteArray, grfMode, std::u16string(), ppstgOpen);
  });
}

extern "C" HRESULT STDAPICALLTYPE StgIsStorageFile(const WCHAR* pwcsName) {
  HRESULT fault;
  if (injectedFault(PlatformCall::StgIsStorageFile, &fault)) return fault;
  if (pwcsName == nullptr) return STG_E_INVALIDNAME;
  return guarded([&]() -> HRESULT {
    std::unique_ptr<ByteSource> source;
    HRESULT hr = openFileSource(pwcsName, STGM_READ | STGM_SHARE_DENY_NONE, &source);
    // Unlike the open, the platform's probe does not tell a missing folder
    // from a missing file.
    if (hr == STG_E_PATHNOTFOUND) return STG_E_FILENOTFOUND;
    if (FAILED(hr)) return hr;
    return CompoundFile::probe(*source);
  });
}

extern "C" HRESULT STDAPICALLTYPE StgIsStorageILockBytes(ILockBytes* plkbyt) {
  HRESULT fault;
  if (injectedFault(PlatformCall::StgIsStorageILockBytes, &fault)) return fault;
  if (plkbyt == nullptr) return STG_E_INVALIDPOINTER;
  return guarded([&]() -> HRESULT {
    std::unique_ptr<ByteSource> source;
    HRESULT hr = openLockBytesSource(plkbyt, &source);
    if (FAILED(hr)) return hr;
    return CompoundFile::probe(*source);
  });
}
