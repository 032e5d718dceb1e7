// Creating a byte array the way its creators do, and owning the test's
// reference to it.
#pragma once

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "common/redirectlockbytes/redirectlockbytes.h"
#include "fakeredirect.h"
#include "nothrownew.h"
#include "tests/support/kerneltest.h"

namespace storagetest {

inline const std::basic_string<WideChar> kRedirectedName = WIDE_TEXT("redirected/thumbs.db");

// Bytes whose every position is recognisable.
inline std::vector<uint8_t> patternBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The test's own reference; released at the end of the test at the latest.
class ByteArrayRef {
 public:
  ByteArrayRef() = default;
  ByteArrayRef(const ByteArrayRef&) = delete;
  ByteArrayRef& operator=(const ByteArrayRef&) = delete;
  ~ByteArrayRef() { (void)release(); }

  // Allocated and registered as the storage routines do it.
  int32_t create(const std::basic_string<WideChar>& name, int32_t openFlags, int32_t permission) {
    watchAllocationsOfSize(sizeof(CRedirectLockBytes));
    int32_t status = 0x7777;
    object_ = new (std::nothrow) CRedirectLockBytes(name.c_str(), openFlags, permission, &status);
    if (object_ != nullptr) (void)hostTrackObject(TRACKED_OBJECT_KIND, object_, __LINE__, WIDE_TEXT("tests/storage"));
    return status;
  }
  // The count Release returned; 0 when there was nothing to release.
  ULONG release() {
    if (object_ == nullptr) return 0;
    const ULONG count = object_->Release();
    object_ = nullptr;
    return count;
  }
  CRedirectLockBytes* get() const { return object_; }
  CRedirectLockBytes* operator->() const { return object_; }

 private:
  CRedirectLockBytes* object_ = nullptr;
};

// Table rows print as their label in test output.
template <typename Row>
auto operator<<(std::ostream& out, const Row& row) -> decltype(row.label, out) {
  return out << row.label;
}

inline ULARGE_INTEGER large(uint64_t value) {
  ULARGE_INTEGER out;
  out.QuadPart = value;
  return out;
}

}  // namespace storagetest
