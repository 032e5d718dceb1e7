// A file served through the kernel's redirect callbacks from memory, which
// records every callback the byte array makes and can be told to misbehave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/storage.h"
#include "host/services.h"

namespace storagetest {

enum class CallKind { Open, Read, Write, Seek, Close };

struct RedirectCall {
  CallKind kind;
  int32_t handle;       // the handle passed (Open: the one returned)
  uint64_t offset;      // Seek: the offset asked, both halves joined
  int32_t origin;       // Seek only
  uint32_t count;       // Read/Write: bytes asked; Open: the open flags
  int32_t permission;   // Open only
  int64_t positionBefore;
  std::vector<uint8_t> written;  // Write: the bytes handed over
};

class FakeRedirectFile {
 public:
  static constexpr int32_t kHandle = 0x2A;

  explicit FakeRedirectFile(std::vector<uint8_t> contents = {});
  ~FakeRedirectFile();
  FakeRedirectFile(const FakeRedirectFile&) = delete;
  FakeRedirectFile& operator=(const FakeRedirectFile&) = delete;

  // Serves every open of `name` until destruction.
  void registerAs(const std::basic_string<WideChar>& name);
  [[nodiscard]] RedirectCallbacks table();

  // Behaviour.
  int32_t openResult = kHandle;   // -1 makes the open fail
  uint32_t readLimit = UINT32_MAX;  // a read delivers at most this much
  bool failReads = false;          // reads return -1
  bool failWrites = false;         // writes return -1
  int32_t writeResultOverride = -2;  // when not -2: what every write returns, without writing
  DWORD writeLastError = 0;          // set with SetLastError before such a write returns
  int64_t seekSkew = 0;            // added to what a seek from the start reports
  int32_t failSeeksFrom = -1;      // seeks from this origin answer -1 and move nothing

  // State.
  std::vector<uint8_t> data;
  int64_t position = 0;
  std::vector<RedirectCall> calls;
  std::basic_string<WideChar> openedName;
  int wrongUserData = 0;  // callbacks handed another slot's user-data word

  [[nodiscard]] int countOf(CallKind kind) const;
  [[nodiscard]] int openCount() const { return countOf(CallKind::Open); }
  [[nodiscard]] int closeCount() const { return countOf(CallKind::Close); }
  // The calls of one kind, in order.
  [[nodiscard]] std::vector<RedirectCall> callsOf(CallKind kind) const;

 private:
  static int32_t TDB_STDCALL open(const WideChar* name, int32_t openFlags, int32_t permission, void* self);
  static int32_t TDB_STDCALL read(int32_t handle, void* buffer, uint32_t count, void* self);
  static int32_t TDB_STDCALL write(int32_t handle, const void* buffer, uint32_t count, void* self);
  static int64_t TDB_STDCALL seek(int32_t handle, uint32_t low, uint32_t high, int32_t origin, void* self);
  static int32_t TDB_STDCALL close(int32_t handle, void* self);

  // Each callback's user-data word points at its own slot, so a callback
  // handed another callback's word is noticed.
  struct Slot {
    FakeRedirectFile* owner;
    CallKind kind;
  };
  static FakeRedirectFile& owner(void* userData, CallKind expected);

  Slot slots_[5];
  std::basic_string<WideChar> registeredName_;
};

}  // namespace storagetest
