// libFuzzer target over the compound-file engine: arbitrary bytes opened
// through a byte array, then every element enumerated, opened and read the
// ways a caller would. Besides the sanitizers, it checks what a caller relies
// on: counts never exceed what was asked, a clone reads what its original
// read, and nothing stays alive once everything is released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/storage.h"

namespace {

// Bounds the work per input, not the engine: streams larger than this are
// read in part.
constexpr ULONG kMaxReadPerStream = 1u << 20;
// The root is walked at depth 0, so storages down to eight levels below it are entered and deeper
// ones are only enumerated. This bounds the recursion whatever nesting the input claims.
constexpr int kMaxDepth = 8;

// Borrows the fuzzer's bytes, which must outlive it, and lives on the caller's stack, so Release
// only counts and never deletes. Writing, resizing or locking aborts: the storage is opened with
// STGM_READ and has no reason to do so.
class FuzzLockBytes final : public ILockBytes {
 public:
  FuzzLockBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override {
    ULONG n = 0;
    // The offset is compared first, so the subtraction cannot wrap. With 100 bytes, a read of 25
    // at offset 90 gives 10, and one at offset 100 gives 0; both return S_OK, and the count alone
    // tells of the short read.
    if (offset.QuadPart < size_) n = static_cast<ULONG>(size_ - offset.QuadPart < cb ? size_ - offset.QuadPart : cb);
    if (n > 0) std::memcpy(pv, data_ + offset.QuadPart, n);
    if (pcbRead != nullptr) *pcbRead = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER, const void*, ULONG, ULONG*) override { std::abort(); }
  HRESULT STDMETHODCALLTYPE Flush() override { std::abort(); }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { std::abort(); }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { std::abort(); }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { std::abort(); }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* s, DWORD) override {
    std::memset(s, 0, sizeof *s);
    s->cbSize.QuadPart = size_;
    return S_OK;
  }
  // Starts at 1 for the stack owner and is public so that the target can compare it before and
  // after the storage is released.
  ULONG refs = 1;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Works in builds with NDEBUG too, where assert would vanish; the abort makes libFuzzer report the
// input.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

void readStream(IStorage* storage, const STATSTG& element) {
  IStream* stream = nullptr;
  HRESULT hr = storage->OpenStream(element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) {
    require(stream == nullptr, "failed OpenStream left an object");
    return;
  }
  IStream* again = nullptr;
  // The first stream is still open here, and its exclusive mode must shut out a second open of the
  // same name.
  require(storage->OpenStream(element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &again) ==
              STG_E_ACCESSDENIED,
          "second exclusive open");
  STATSTG stat{};
  require(stream->Stat(&stat, STATFLAG_NONAME) == S_OK && stat.pwcsName == nullptr, "stream Stat");
  // (Stat and Next may disagree on the size: a damaged storage can hold two
  // elements of one name, and the name opens the first.)

  const ULONG want = stat.cbSize.QuadPart < kMaxReadPerStream ? static_cast<ULONG>(stat.cbSize.QuadPart)
                                                               : kMaxReadPerStream;
  std::vector<uint8_t> first(want + 1), second(want + 1);
  IStream* clone = nullptr;
  // Cloned before anything is read, because a clone starts at its original's current position;
  // both then read from byte 0.
  require(stream->Clone(&clone) == S_OK, "Clone");
  ULONG got = 0;
  HRESULT readResult = stream->Read(first.data(), want + 1, &got);
  require(got <= want, "Read delivered more than the stream holds");
  ULONG got2 = 0;
  HRESULT cloneResult = clone->Read(second.data(), want + 1, &got2);
  require(readResult == cloneResult && got == got2 && std::memcmp(first.data(), second.data(), got) == 0,
          "a clone reads what its original read");

  // A short prefix from the start, as the census reads it.
  LARGE_INTEGER zero{};
  // The whole read moved the position; without the seek the prefix would come from the wrong
  // place.
  require(stream->Seek(zero, STREAM_SEEK_SET, nullptr) == S_OK, "Seek");
  uint8_t prefix[25] = {};
  ULONG got3 = 0;
  HRESULT prefixResult = stream->Read(prefix, 25, &got3);
  // Only bytes both reads delivered are compared: for a 10-byte stream that is 10, not 25.
  if (SUCCEEDED(prefixResult) && SUCCEEDED(readResult))
    require(std::memcmp(prefix, first.data(), got3 < got ? got3 : got) == 0, "prefix agrees with whole read");
  clone->Release();
  stream->Release();
}

void walk(IStorage* storage, int depth) {
  STATSTG self{};
  if (storage->Stat(&self, STATFLAG_DEFAULT) == S_OK) CoTaskMemFree(self.pwcsName);
  IEnumSTATSTG* e = nullptr;
  if (storage->EnumElements(0, nullptr, 0, &e) != S_OK) return;
  for (;;) {
    STATSTG batch[3] = {};
    ULONG fetched = 0;
    HRESULT hr = e->Next(3, batch, &fetched);
    require(fetched <= 3, "Next fetched more than asked");
    // S_OK means the batch was filled. Seven elements come as 3, 3 and 1, the last with S_FALSE,
    // so the loop handles what was fetched before it looks at the result.
    require((hr == S_OK) == (fetched == 3) || FAILED(hr), "Next's result matches its count");
    for (ULONG i = 0; i < fetched; ++i) {
      if (batch[i].type == STGTY_STREAM) {
        readStream(storage, batch[i]);
      } else if (batch[i].type == STGTY_STORAGE && depth < kMaxDepth) {
        IStorage* sub = nullptr;
        if (storage->OpenStorage(batch[i].pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub) ==
            S_OK) {
          walk(sub, depth + 1);
          sub->Release();
        }
      }
      // The caller owns each fetched name, including those of elements it did not open, and frees
      // it only after the opens above have used it.
      CoTaskMemFree(batch[i].pwcsName);
    }
    if (hr != S_OK) break;
  }
  IEnumSTATSTG* clone = nullptr;
  // Skip on an empty storage gives S_FALSE, which still lets Clone be tried.
  if (e->Reset() == S_OK && e->Skip(1) != E_FAIL && e->Clone(&clone) == S_OK) clone->Release();
  e->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzLockBytes bytes(data, size);
  HRESULT probe = StgIsStorageILockBytes(&bytes);
  IStorage* root = nullptr;
  HRESULT hr = StgOpenStorageOnILockBytes(&bytes, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root);
  require(SUCCEEDED(hr) == (root != nullptr), "open result and object agree");
  // Checked one way only: a file may pass the probe and still fail to open.
  if (probe != S_OK) require(FAILED(hr), "opened what the probe called no compound file");
  if (root != nullptr) {
    // One reference is the stack owner's, the other the storage's.
    require(bytes.refs == 2, "the storage holds one reference on its byte array");
    walk(root, 0);
    root->Release();
  }
  // Also holds after a failed open, which must give back any reference it took.
  require(bytes.refs == 1, "byte array released with the storage");
  require(platformLiveObjectCount() == 0, "objects or names left alive");
  return 0;
}
