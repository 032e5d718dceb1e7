// The Stg* entry points: open a compound file by name or over a byte array,
// or tell whether one is a compound file.
#include <memory>

#include "bytesource.h"
#include "compoundfile.h"
#include "diagnosticsinternal.h"
#include "guarded.h"
#include "objects.h"

using namespace tdbplatform;

namespace {

// The engine only reads: any mode asking for write access is refused, and
// creation flags make no sense for an open.
HRESULT checkRootMode(DWORD mode) {
  const DWORD access = mode & 3;
  const DWORD share = mode & 0x70;
  const DWORD known = 3 | 0x70 | STGM_TRANSACTED | STGM_PRIORITY | STGM_NOSCRATCH | STGM_NOSNAPSHOT;
  if (access == 3 || share > STGM_SHARE_DENY_NONE || (mode & ~known) != 0) return STG_E_INVALIDFLAG;
  if (access != STGM_READ) return STG_E_ACCESSDENIED;
  return S_OK;
}

HRESULT openRoot(std::unique_ptr<ByteSource> source, DWORD mode, std::u16string statName, bool nameFromRoot,
                 IStorage** ppstgOpen) {
  std::shared_ptr<CompoundFile> file;
  HRESULT hr = CompoundFile::open(std::move(source), &file);
  if (FAILED(hr)) return hr;
  if (nameFromRoot) statName = file->directory().name(0);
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
  HRESULT hr = checkRootMode(grfMode);
  if (FAILED(hr)) return hr;
  return guarded([&]() -> HRESULT {
    std::unique_ptr<ByteSource> source;
    HRESULT hr = openFileSource(pwcsName, grfMode, &source);
    if (FAILED(hr)) return hr;
    return openRoot(std::move(source), grfMode, std::u16string(pwcsName), false, ppstgOpen);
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
  HRESULT hr = checkRootMode(grfMode);
  if (FAILED(hr)) return hr;
  return guarded([&]() -> HRESULT {
    std::unique_ptr<ByteSource> source;
    HRESULT hr = openLockBytesSource(plkbyt, &source);
    if (FAILED(hr)) return hr;
    return openRoot(std::move(source), grfMode, std::u16string(), true, ppstgOpen);
  });
}

extern "C" HRESULT STDAPICALLTYPE StgIsStorageFile(const WCHAR* pwcsName) {
  HRESULT fault;
  if (injectedFault(PlatformCall::StgIsStorageFile, &fault)) return fault;
  if (pwcsName == nullptr) return STG_E_INVALIDNAME;
  return guarded([&]() -> HRESULT {
    std::unique_ptr<ByteSource> source;
    HRESULT hr = openFileSource(pwcsName, STGM_READ | STGM_SHARE_DENY_NONE, &source);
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
