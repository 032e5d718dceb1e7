// IStream over one stream element: reads go straight to the sectors of its
// chain; everything that would write is refused, the file being read-only.
#include <algorithm>
#include <new>
#include <vector>

#include "modeword.h"
#include "guarded.h"
#include "objects.h"

namespace tdbplatform {
namespace {

// A cursor over one stream entry. Read, Seek and CopyTo share position_; the bytes come from
// CompoundFile::readStream, which takes the position explicitly, so a clone can read the same
// entry independently.
class Stream final : public ComObject<IStream, LiveKind::Stream> {
 public:
  Stream(std::shared_ptr<CompoundFile> file, uint32_t entryId, DWORD mode, uint64_t position, bool exclusive)
      : file_(std::move(file)), entryId_(entryId), mode_(mode), position_(position), exclusive_(exclusive) {}
  ~Stream() override {
    if (exclusive_) file_->releaseExclusive(entryId_);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
      *ppvObject = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    HRESULT fault;
    if (injectedFault(PlatformCall::StreamRead, &fault)) return fault;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    uint32_t copied = 0;
    HRESULT hr = file_->readStream(entryId_, position_, pv, static_cast<uint32_t>(cb), &copied);
    // Advances by what was delivered even when the read failed, so the cursor and *pcbRead agree.
    position_ += copied;
    if (pcbRead != nullptr) *pcbRead = copied;
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }

  // Works out the target in unsigned arithmetic, with both overflow directions refused, and moves
  // the cursor only at the end: a failed seek leaves it where it was. A target past the stream's
  // end is accepted.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    HRESULT fault;
    if (injectedFault(PlatformCall::StreamSeek, &fault)) return fault;
    uint64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = position_; break;
      case STREAM_SEEK_END: base = file_->directory().entry(entryId_).size; break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t move = dlibMove.QuadPart;
    uint64_t target;
    if (move < 0) {
      // Unsigned negation gives the distance even for INT64_MIN, whose negation does not fit
      // int64_t. With base 100, a move of -30 gives back 30 and target 70; -101 is refused.
      const uint64_t back = 0 - static_cast<uint64_t>(move);
      if (back > base) return STG_E_INVALIDFUNCTION;  // before the start
      target = base - back;
    } else {
      // Compares against the room left above `base`, as the sum itself could wrap round.
      if (static_cast<uint64_t>(move) > UINT64_MAX - base) return STG_E_INVALIDFUNCTION;
      target = base + static_cast<uint64_t>(move);
    }
    position_ = target;
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = target;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }

  // Copies from the cursor and moves it along. A `cb` larger than what remains is no error in
  // itself: the loop stops at the short read, and the counts tell how much went across.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    if (pstm == nullptr) return STG_E_INVALIDPOINTER;
    return guarded([&]() -> HRESULT {
      std::vector<uint8_t> chunk(kCopyChunkBytes);
      uint64_t read = 0, written = 0;
      HRESULT hr = S_OK;
      while (read < cb.QuadPart) {
        const ULONG want = static_cast<ULONG>(std::min<uint64_t>(kCopyChunkBytes, cb.QuadPart - read));
        uint32_t got = 0;
        hr = file_->readStream(entryId_, position_, chunk.data(), want, &got);
        // Moved by what was read, not by what `pstm` took, so after a failed write the cursor
        // stands past the refused chunk.
        position_ += got;
        read += got;
        // Bytes that came with a failed read are still passed on; only then does its error end the
        // loop. A write failure takes its place in `hr`.
        if (got > 0) {
          ULONG put = 0;
          HRESULT wr = pstm->Write(chunk.data(), got, &put);
          written += put;
          if (FAILED(wr)) {
            hr = wr;
            break;
          }
        }
        if (FAILED(hr) || got < want) break;
      }
      // Set on failure too, so the caller learns how far the copy came.
      if (pcbRead != nullptr) pcbRead->QuadPart = read;
      if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }  // nothing is ever changed
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;  // compound-file streams do not lock ranges
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    HRESULT fault;
    if (injectedFault(PlatformCall::StreamStat, &fault)) return fault;
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    // The null name makes entryStatistics take the name from the directory.
    return guarded([&] { return entryStatistics(*file_, entryId_, grfStatFlag, mode_, nullptr, pstatstg); });
  }

  // The clone starts at this cursor's position and moves on its own from there.
  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    HRESULT fault;
    if (injectedFault(PlatformCall::StreamClone, &fault)) return fault;
    // A clone shares the open, so it takes no exclusive claim of its own.
    return newStream(file_, entryId_, mode_, position_, false, ppstm);
  }

 private:
  std::shared_ptr<CompoundFile> file_;
  uint32_t entryId_;
  DWORD mode_;
  uint64_t position_;
  bool exclusive_;
};

}  // namespace

// As with newStorage, a failure leaves the entry's claim with the caller, which must release it.
HRESULT newStream(std::shared_ptr<CompoundFile> file, uint32_t entryId, DWORD mode, uint64_t position, bool exclusive,
                  IStream** out) {
  Stream* s = new (std::nothrow) Stream(std::move(file), entryId, mode, position, exclusive);
  if (s == nullptr) return STG_E_INSUFFICIENTMEMORY;
  *out = s;
  return S_OK;
}

}  // namespace tdbplatform
