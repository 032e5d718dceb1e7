// The COM objects over an open compound file: storages, streams and
// enumerators. Each holds the file, so any of them may outlive its parent.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "compoundfile.h"
#include "diagnosticsinternal.h"
#include "platform/storage.h"

namespace tdbplatform {

// Reference counting shared by the three classes. Released objects are
// deleted through this class's virtual destructor, which sits after the
// interface's methods in the table, so the published layout is untouched.
template <typename Interface, LiveKind kind>
class ComObject : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
  LiveToken<kind> live_;
};

// A copy of `name` in task memory, or null when that memory is exhausted.
[[nodiscard]] LPOLESTR taskMemoryName(const char16_t* name, size_t length);

// Statistics of a directory entry. With STATFLAG_DEFAULT the name (`name`,
// or the entry's own when null) comes from CoTaskMemAlloc.
[[nodiscard]] HRESULT entryStatistics(const CompoundFile& file, uint32_t entryId, DWORD statFlag, DWORD mode,
                                      const std::u16string* name, STATSTG* out);

// New objects, each holding one reference for the caller. `exclusive` says
// whether the object holds its element's exclusive claim, to give back when
// it goes.
[[nodiscard]] HRESULT newStorage(std::shared_ptr<CompoundFile> file, uint32_t entryId, DWORD mode,
                                 std::u16string statName, bool exclusive, IStorage** out);
[[nodiscard]] HRESULT newStream(std::shared_ptr<CompoundFile> file, uint32_t entryId, DWORD mode, uint64_t position,
                                bool exclusive, IStream** out);
[[nodiscard]] HRESULT newEnumerator(std::shared_ptr<CompoundFile> file, uint32_t storageId, size_t position,
                                    IEnumSTATSTG** out);

}  // namespace tdbplatform
