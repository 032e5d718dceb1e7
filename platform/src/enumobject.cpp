// IEnumSTATSTG over the children of one storage, in the order of the
// in-order walk of its tree.
#include <new>
#include <vector>

#include "guarded.h"
#include "objects.h"

namespace tdbplatform {
namespace {

// The cursor is an index into the child list that the directory keeps, so no entries are copied.
// The shared hold on the file keeps that list alive for as long as the enumerator lives.
class Enumerator final : public ComObject<IEnumSTATSTG, LiveKind::Enumerator> {
 public:
  Enumerator(std::shared_ptr<CompoundFile> file, uint32_t storageId, size_t position)
      : file_(std::move(file)), storageId_(storageId), position_(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumSTATSTG)) {
      *ppvObject = static_cast<IEnumSTATSTG*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }

  // The cursor moves only once the whole batch is filled, so after a failure a repeated call
  // starts at the same child. With 5 children and the cursor at 3, a request for 4 fills 2, leaves
  // the cursor at 5 and returns S_FALSE.
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched != nullptr) *pceltFetched = 0;
    HRESULT fault;
    if (injectedFault(PlatformCall::EnumNext, &fault)) return fault;
    if (rgelt == nullptr) return STG_E_INVALIDPOINTER;
    // For a single element the result alone tells whether it was filled; a short batch of several
    // would go unnoticed without the count.
    if (celt > 1 && pceltFetched == nullptr) return STG_E_INVALIDPARAMETER;
    return guarded([&]() -> HRESULT {
      const std::vector<uint32_t>& children = file_->directory().children(storageId_);
      ULONG fetched = 0;
      while (fetched < celt && position_ + fetched < children.size()) {
        HRESULT hr = entryStatistics(*file_, children[position_ + fetched], STATFLAG_DEFAULT, 0, nullptr,
                                     &rgelt[fetched]);
        if (FAILED(hr)) {
          // Nothing of a failed call stays with the caller.
          for (ULONG k = 0; k < fetched; ++k) {
            CoTaskMemFree(rgelt[k].pwcsName);
            rgelt[k].pwcsName = nullptr;
          }
          return hr;
        }
        ++fetched;
      }
      position_ += fetched;
      if (pceltFetched != nullptr) *pceltFetched = fetched;
      return fetched == celt ? S_OK : S_FALSE;
    });
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    HRESULT fault;
    if (injectedFault(PlatformCall::EnumSkip, &fault)) return fault;
    const size_t total = file_->directory().children(storageId_).size();
    // The constructor takes its position unchecked, and the unsigned difference would wrap for one
    // past the end.
    const size_t left = total > position_ ? total - position_ : 0;
    if (celt > left) {
      position_ = total;
      return S_FALSE;
    }
    position_ += celt;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    HRESULT fault;
    if (injectedFault(PlatformCall::EnumReset, &fault)) return fault;
    position_ = 0;
    return S_OK;
  }

  // The copy shares the file and starts at this cursor; from then on the two move independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** ppenum) override {
    if (ppenum == nullptr) return STG_E_INVALIDPOINTER;
    *ppenum = nullptr;
    HRESULT fault;
    if (injectedFault(PlatformCall::EnumClone, &fault)) return fault;
    return newEnumerator(file_, storageId_, position_, ppenum);
  }

 private:
  std::shared_ptr<CompoundFile> file_;
  uint32_t storageId_;
  size_t position_;
};

}  // namespace

// The new object starts with a count of one, which passes to the caller. When the allocation
// fails, `out` is left untouched.
HRESULT newEnumerator(std::shared_ptr<CompoundFile> file, uint32_t storageId, size_t position, IEnumSTATSTG** out) {
  Enumerator* e = new (std::nothrow) Enumerator(std::move(file), storageId, position);
  if (e == nullptr) return STG_E_INSUFFICIENTMEMORY;
  *out = e;
  return S_OK;
}

}  // namespace tdbplatform
