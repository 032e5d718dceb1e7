// Shared pieces of the storage engine's tests: a fixture that checks nothing
// is left alive, an owning COM pointer, an in-memory byte array, and helpers
// that open, enumerate and read compound files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/comref.h"
#include "cfbwriter.h"
#include "platform/diagnostics.h"
#include "platform/storage.h"
#include "tests/support/tempfolder.h"

namespace platformtest {

// Every test ends with no storage, stream, enumerator, task block or open
// file left, and with no fault left armed.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platformClearFaults();
    PlatformCounters counters{};
    platformGetCounters(&counters);
    misusesAtStart_ = counters.misuses;
  }
  void TearDown() override {
    platformClearFaults();
    PlatformCounters counters{};
    platformGetCounters(&counters);
    EXPECT_EQ(platformLiveObjectCount(), 0) << "storage objects or task blocks still alive";
    EXPECT_EQ(counters.openFiles, 0) << "compound files still open";
    EXPECT_EQ(counters.misuses, misusesAtStart_) << "task memory freed twice or never allocated";
  }

 private:
  int32_t misusesAtStart_ = 0;
};

// Owns one COM reference.
template <typename T>
using Ref = ComRef<T>;

// A byte array over a vector, counting calls, so tests can see that the
// engine reads only through ReadAt and Stat and holds one reference.
class MemoryLockBytes final : public ILockBytes {
 public:
  explicit MemoryLockBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ILockBytes)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by the test
  HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override {
    ++reads;
    if (failReads) return STG_E_READFAULT;
    uint64_t at = ulOffset.QuadPart;
    ULONG n = 0;
    if (at < bytes_.size()) n = static_cast<ULONG>(std::min<uint64_t>(cb, bytes_.size() - at));
    if (maxChunk > 0 && n > maxChunk) n = maxChunk;
    if (n > 0) std::memcpy(pv, bytes_.data() + at, n);
    if (pcbRead != nullptr) *pcbRead = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER, const void*, ULONG, ULONG*) override {
    ++otherCalls;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Flush() override {
    ++otherCalls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override {
    ++otherCalls;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    ++otherCalls;
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    ++otherCalls;
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD) override {
    ++stats;
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_LOCKBYTES;
    pstatstg->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }

  std::atomic<ULONG> refs{1};
  int reads = 0, stats = 0, otherCalls = 0;
  bool failReads = false;
  ULONG maxChunk = 0;  // deliver at most this many bytes per ReadAt (0: all)

 private:
  std::vector<uint8_t> bytes_;
};

struct Element {
  std::u16string name;
  DWORD type = 0;
  uint64_t size = 0;
};

// Children of a storage in enumeration order (names freed).
std::vector<Element> enumerate(IStorage* storage);
std::vector<std::u16string> names(const std::vector<Element>& elements);

// Opens a child stream and reads it whole; the HRESULT of the first failure.
HRESULT readStream(IStorage* storage, const std::u16string& name, std::vector<uint8_t>* out);

// A fresh temporary folder, removed with its contents at destruction.
using tdbtest::TempFolder;

std::u16string wide(const std::string& utf8);
std::u16string wide(const std::filesystem::path& path);
std::string narrow(const std::u16string& s);

// The engine keeps a named file's tables only once its last change is older
// than a coarse file clock can blur (100 ms); this waits a bit longer.
void letTheFilesSettle();

// Opens bytes as a compound file over a MemoryLockBytes.
HRESULT openBytes(MemoryLockBytes& bytes, IStorage** out);

// Deterministic filler bytes that differ per stream and per offset.
std::vector<uint8_t> pattern(uint32_t seed, size_t size);

}  // namespace platformtest
