// IStorage over the root or a sub-storage of an open compound file.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "modeword.h"
#include "guarded.h"
#include "objects.h"

namespace tdbplatform {

// Copies `length` units and a terminator into CoTaskMemAlloc memory, because a caller of Stat
// frees the name with CoTaskMemFree. A name of 5 units takes 12 bytes. Null when the allocation
// fails.
LPOLESTR taskMemoryName(const char16_t* name, size_t length) {
  const size_t bytes = (length + 1) * sizeof(OLECHAR);
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (out == nullptr) return nullptr;
  std::memcpy(out, name, length * sizeof(OLECHAR));
  out[length] = 0;
  return out;
}

// Serves Stat for both storages and streams. A non-null `name` replaces the directory's own name:
// storages pass the one given at their creation, streams pass null. `out` is written last, so a
// failure leaves the caller's structure untouched.
HRESULT entryStatistics(const CompoundFile& file, uint32_t entryId, DWORD statFlag, DWORD mode,
                        const std::u16string* name, STATSTG* out) {
  if (statFlag != STATFLAG_DEFAULT && statFlag != STATFLAG_NONAME && statFlag != STATFLAG_NOOPEN)
    return STG_E_INVALIDFLAG;
  const Directory& directory = file.directory();
  const DirectoryEntry& e = directory.entry(entryId);
  STATSTG s;
  std::memset(&s, 0, sizeof s);
  const bool isStream = e.type == kEntryStream;
  s.type = isStream ? STGTY_STREAM : STGTY_STORAGE;
  // The root entry's size is that of the mini stream, so storages report 0 rather than pass it on.
  s.cbSize.QuadPart = isStream ? e.size : 0;
  s.mtime = directory.modifiedTime(entryId);
  s.ctime = directory.creationTime(entryId);
  s.grfMode = mode;
  s.clsid = directory.classId(entryId);
  s.grfStateBits = directory.stateBits(entryId);
  if (statFlag == STATFLAG_DEFAULT) {
    if (name != nullptr) {
      s.pwcsName = taskMemoryName(name->data(), name->size());
    } else {
      char16_t units[kMaxNameUnits];
      s.pwcsName = taskMemoryName(units, directory.copyName(entryId, units));
    }
    if (s.pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
  }
  *out = s;
  return S_OK;
}

namespace {

// An SNB is an array of string pointers ended by a null one. Names compare by their upperName
// forms, and a null SNB excludes nothing.
bool isExcluded(SNB snbExclude, const std::u16string& name) {
  if (snbExclude == nullptr) return false;
  for (SNB p = snbExclude; *p != nullptr; ++p)
    if (upperName(std::u16string(*p)) == upperName(name)) return true;
  return false;
}

bool excludesInterface(DWORD count, const IID* iids, REFIID iid) {
  if (iids == nullptr) return false;
  for (DWORD i = 0; i < count; ++i)
    if (IsEqualIID(iids[i], iid)) return true;
  return false;
}

// Checks a child's open mode: read access, exclusive sharing, as the platform
// requires of the elements of a storage.
HRESULT checkChildMode(DWORD mode, bool stream) {
  // The order of the checks picks the error: read-write with exclusive sharing (0x12) passes the
  // flag checks and ends in STG_E_ACCESSDENIED, while a read with STGM_SHARE_DENY_WRITE (0x20) is
  // STG_E_INVALIDFLAG. STGM_CREATE is outside `allowed`, so it too is an invalid flag.
  const DWORD access = accessOf(mode);
  const DWORD share = shareOf(mode);
  DWORD allowed = kAccessBits | kShareBits | STGM_TRANSACTED | STGM_NOSCRATCH | STGM_NOSNAPSHOT;
  if (access == kAccessBits || (mode & ~allowed) != 0) return STG_E_INVALIDFLAG;
  if (stream && (mode & STGM_TRANSACTED) != 0) return STG_E_INVALIDFUNCTION;
  if (share != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  if (access != STGM_READ) return STG_E_ACCESSDENIED;
  return S_OK;
}

// Counts no further than kMaxNameUnits + 1, enough for findElement to refuse a name as too long
// without walking all of it.
size_t nameLength(const OLECHAR* name) {
  size_t n = 0;
  while (name[n] != 0 && n <= kMaxNameUnits) ++n;
  return n;
}

// A read-only view of one storage entry. Its fields do not change after construction, and methods
// that would alter the file return STG_E_ACCESSDENIED. Children it opens share the same
// CompoundFile, so they may outlive it.
class Storage final : public ComObject<IStorage, LiveKind::Storage> {
 public:
  Storage(std::shared_ptr<CompoundFile> file, uint32_t entryId, DWORD mode, std::u16string statName, bool exclusive)
      : file_(std::move(file)), entryId_(entryId), mode_(mode), statName_(std::move(statName)),
        exclusive_(exclusive) {}
  ~Storage() override {
    // Gives back the claim this object was made with. The body runs before file_ is destroyed, so
    // the file is still there.
    if (exclusive_) file_->releaseExclusive(entryId_);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStorage)) {
      *ppvObject = static_cast<IStorage*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream** ppstm) override {
    if (ppstm != nullptr) *ppstm = nullptr;
    return STG_E_ACCESSDENIED;
  }

  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                                       IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    HRESULT fault;
    if (injectedFault(PlatformCall::StorageOpenStream, &fault)) return fault;
    return guarded([&]() -> HRESULT {
      uint32_t id = 0;
      HRESULT hr = findElement(pwcsName, reserved1 != nullptr || reserved2 != 0, grfMode, true, &id);
      if (FAILED(hr)) return hr;
      // A size no chain of the file can hold would have a caller size its
      // buffer from a number the file's bytes never back.
      hr = file_->sizeFitsTheFile(id) ? newStream(file_, id, grfMode, 0, true, ppstm) : STG_E_DOCFILECORRUPT;
      // findElement left the entry claimed. With no Stream to release it on destruction, the
      // element would stay refused with STG_E_ACCESSDENIED to later opens.
      if (FAILED(hr)) file_->releaseExclusive(id);
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** ppstg) override {
    if (ppstg != nullptr) *ppstg = nullptr;
    return STG_E_ACCESSDENIED;
  }

  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                        SNB snbExclude, DWORD reserved, IStorage** ppstg) override {
    if (ppstg == nullptr) return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    HRESULT fault;
    if (injectedFault(PlatformCall::StorageOpenStorage, &fault)) return fault;
    return guarded([&]() -> HRESULT {
      uint32_t id = 0;
      HRESULT hr = findElement(pwcsName, pstgPriority != nullptr || snbExclude != nullptr || reserved != 0, grfMode,
                               false, &id);
      if (FAILED(hr)) return hr;
      // Passing true hands the claim to the new Storage, whose destructor releases it; on failure
      // it is still held here.
      hr = newStorage(file_, id, grfMode, file_->directory().name(id), true, ppstg);
      if (FAILED(hr)) file_->releaseExclusive(id);
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                                   IStorage* pstgDest) override {
    if (pstgDest == nullptr) return STG_E_INVALIDPOINTER;
    return guarded([&] { return copyChildren(entryId_, ciidExclude, rgiidExclude, snbExclude, pstgDest); });
  }

  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }  // nothing is ever changed
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }

  HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                         IEnumSTATSTG** ppenum) override {
    if (ppenum == nullptr) return STG_E_INVALIDPOINTER;
    *ppenum = nullptr;
    HRESULT fault;
    if (injectedFault(PlatformCall::StorageEnumElements, &fault)) return fault;
    if (reserved1 != 0 || reserved2 != nullptr || reserved3 != 0) return STG_E_INVALIDPARAMETER;
    return newEnumerator(file_, entryId_, 0, ppenum);
  }

  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return STG_E_ACCESSDENIED; }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    HRESULT fault;
    if (injectedFault(PlatformCall::StorageStat, &fault)) return fault;
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    return guarded([&] { return entryStatistics(*file_, entryId_, grfStatFlag, mode_, &statName_, pstatstg); });
  }

 private:
  // Resolves a direct child by name and claims it. `id` is set only on success, and the caller
  // then owes a releaseExclusive or an object that does it. The argument checks run before the
  // lookup.
  HRESULT findElement(const OLECHAR* name, bool badReserved, DWORD mode, bool stream, uint32_t* id) {
    if (name == nullptr) return STG_E_INVALIDNAME;
    if (badReserved) return STG_E_INVALIDPARAMETER;
    HRESULT hr = checkChildMode(mode, stream);
    if (FAILED(hr)) return hr;
    const size_t length = nameLength(name);
    if (length == 0 || length > kMaxNameUnits) return STG_E_INVALIDNAME;
    uint32_t found = 0;
    if (!file_->findChild(entryId_, name, length, &found)) return STG_E_FILENOTFOUND;
    const bool isStream = file_->directory().entry(found).type == kEntryStream;
    // An element of the other kind counts as absent: opening a storage as a stream is
    // STG_E_FILENOTFOUND.
    if (isStream != stream) return STG_E_FILENOTFOUND;
    // Claimed last, so the failures above have nothing to undo. A second open while the first
    // object lives fails here.
    if (!file_->claimExclusive(found)) return STG_E_ACCESSDENIED;
    *id = found;
    return S_OK;
  }

  // Copies the storage's elements into `dest`, nested storages included. The
  // exclusions apply to this storage's own elements only. Storages nest as
  // deep as the file's directory says (hundreds of thousands of levels in a
  // hostile file), so the walk keeps its levels on a stack of its own.
  HRESULT copyChildren(uint32_t storageId, DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                       IStorage* dest) {
    const bool skipStorages = excludesInterface(ciidExclude, rgiidExclude, IID_IStorage);
    const bool skipStreams = excludesInterface(ciidExclude, rgiidExclude, IID_IStream);
    const DWORD createMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE;
    struct Level {
      const std::vector<uint32_t>* children;
      size_t next;
      IStorage* dest;  // a storage this walk created, released when its level ends; the caller's at the top
    };
    std::vector<Level> levels{{&file_->directory().children(storageId), 0, dest}};
    HRESULT hr = S_OK;
    // For a storage with sub-storage A (holding stream x) followed by stream y: A is created and
    // pushed, x is copied, A's level runs out and is popped, then the top level resumes with y. A
    // failed copy or creation ends the loop through `hr`.
    while (!levels.empty() && SUCCEEDED(hr)) {
      // A reference into `levels`: pop_back and push_back can leave it dangling, so neither is
      // followed by a use of it.
      Level& level = levels.back();
      const bool top = levels.size() == 1;
      if (level.next == level.children->size()) {
        if (!top) level.dest->Release();
        levels.pop_back();
        continue;
      }
      // Steps past the child before descending, so the parent resumes at the next sibling once the
      // child's level is popped.
      const uint32_t child = (*level.children)[level.next++];
      IStorage* into = level.dest;
      const std::u16string name = file_->directory().name(child);
      if (top && isExcluded(snbExclude, name)) continue;
      if (file_->directory().entry(child).type == kEntryStream) {
        if (top && skipStreams) continue;
        hr = copyStream(child, name, createMode, into);
      } else {
        if (top && skipStorages) continue;
        IStorage* sub = nullptr;
        hr = into->CreateStorage(name.c_str(), createMode, 0, 0, &sub);
        if (SUCCEEDED(hr)) levels.push_back({&file_->directory().children(child), 0, sub});
      }
    }
    // After a failure, the storages still open below the caller's.
    for (size_t i = levels.size(); i > 1; --i) levels[i - 1].dest->Release();
    return hr;
  }

  // Creates the element first, so an empty stream still appears in `dest`, then copies from
  // position 0 until a read gives no bytes. What was written before a failure is not removed here.
  HRESULT copyStream(uint32_t child, const std::u16string& name, DWORD createMode, IStorage* dest) {
    IStream* target = nullptr;
    HRESULT hr = dest->CreateStream(name.c_str(), createMode, 0, 0, &target);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> chunk(kCopyChunkBytes);
    uint64_t position = 0;
    for (;;) {
      uint32_t got = 0;
      hr = file_->readStream(child, position, chunk.data(), static_cast<uint32_t>(chunk.size()), &got);
      // Bytes that arrive together with a failed read are not written, unlike in Stream::CopyTo.
      if (FAILED(hr) || got == 0) break;
      position += got;
      ULONG put = 0;
      hr = target->Write(chunk.data(), got, &put);
      if (FAILED(hr)) break;
    }
    // The breaks above all lead here, so the target's reference is given back on failure too.
    target->Release();
    return FAILED(hr) ? hr : S_OK;
  }

  std::shared_ptr<CompoundFile> file_;
  uint32_t entryId_;
  DWORD mode_;
  std::u16string statName_;
  bool exclusive_;
};

}  // namespace

// On failure `out` is not written and the claim stays with the caller; on success the object owns
// it if `exclusive` is set. The caller gets the object's first reference, no AddRef being made
// here.
HRESULT newStorage(std::shared_ptr<CompoundFile> file, uint32_t entryId, DWORD mode, std::u16string statName,
                   bool exclusive, IStorage** out) {
  Storage* s = new (std::nothrow) Storage(std::move(file), entryId, mode, std::move(statName), exclusive);
  if (s == nullptr) return STG_E_INSUFFICIENTMEMORY;
  *out = s;
  return S_OK;
}

}  // namespace tdbplatform
