/*
 * Serves an in-memory byte vector through the kernel's table of redirect callbacks and logs the
 * calls, so tests can check what was asked and inject failures. table() pairs the five static
 * callbacks with a slot apiece, and registerAs() hands that table to the kernel under a name. A
 * callback turns its user-data word back into the object through owner() and appends a
 * RedirectCall holding the position before the call; reads, writes and seeks then obey the public
 * behaviour fields. They share one position, whatever handle is passed. The object must outlive
 * its users, since the slots point into it.
 */
#include "fakeredirect.h"

#include <algorithm>
#include <cstring>

#include "kernel/control.h"

namespace storagetest {

FakeRedirectFile::FakeRedirectFile(std::vector<uint8_t> contents) : data(std::move(contents)) {
  // The slots hold this object's address, so it has to stay where it was built.
  for (int k = 0; k < 5; ++k) slots_[k] = Slot{this, static_cast<CallKind>(k)};
}

FakeRedirectFile::~FakeRedirectFile() {
  if (!registeredName_.empty()) kernelUnregisterRedirect(registeredName_.c_str());
}

RedirectCallbacks FakeRedirectFile::table() {
  RedirectCallbacks callbacks{};
  callbacks.openCallback = &FakeRedirectFile::open;
  callbacks.openUserData = &slots_[static_cast<int>(CallKind::Open)];
  callbacks.readCallback = &FakeRedirectFile::read;
  callbacks.readUserData = &slots_[static_cast<int>(CallKind::Read)];
  callbacks.writeCallback = &FakeRedirectFile::write;
  callbacks.writeUserData = &slots_[static_cast<int>(CallKind::Write)];
  callbacks.seekCallback = &FakeRedirectFile::seek;
  callbacks.seekUserData = &slots_[static_cast<int>(CallKind::Seek)];
  callbacks.closeCallback = &FakeRedirectFile::close;
  callbacks.closeUserData = &slots_[static_cast<int>(CallKind::Close)];
  return callbacks;
}

void FakeRedirectFile::registerAs(const std::basic_string<WideChar>& name) {
  // Kept because the destructor needs the same name to unregister.
  registeredName_ = name;
  const RedirectCallbacks callbacks = table();
  (void)kernelRegisterRedirect(registeredName_.c_str(), &callbacks);
}

int FakeRedirectFile::countOf(CallKind kind) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [kind](const RedirectCall& call) { return call.kind == kind; }));
}

std::vector<RedirectCall> FakeRedirectFile::callsOf(CallKind kind) const {
  std::vector<RedirectCall> out;
  for (const RedirectCall& call : calls)
    if (call.kind == kind) out.push_back(call);
  return out;
}

FakeRedirectFile& FakeRedirectFile::owner(void* userData, CallKind expected) {
  auto* slot = static_cast<Slot*>(userData);
  // Every slot's owner is the same file, so the owner is found even through
  // the wrong word; the mismatch is what gets reported.
  if (slot->kind != expected) ++slot->owner->wrongUserData;
  return *slot->owner;
}

int32_t TDB_STDCALL FakeRedirectFile::open(const WideChar* name, int32_t openFlags, int32_t permission, void* self) {
  FakeRedirectFile& file = owner(self, CallKind::Open);
  file.openedName = name;
  file.calls.push_back({CallKind::Open, file.openResult, 0, 0, static_cast<uint32_t>(openFlags), permission,
                        file.position, {}});
  return file.openResult;
}

int32_t TDB_STDCALL FakeRedirectFile::read(int32_t handle, void* buffer, uint32_t count, void* self) {
  FakeRedirectFile& file = owner(self, CallKind::Read);
  file.calls.push_back({CallKind::Read, handle, 0, 0, count, 0, file.position, {}});
  if (file.failReads) return -1;
  const int64_t size = static_cast<int64_t>(file.data.size());
  const int64_t available = file.position < size ? size - file.position : 0;
  // At position 4000 of 4096 bytes, a request for 512 with a limit of 100 delivers 96. Past the
  // end, available is 0 and the copy is skipped, so no pointer beyond the data is formed.
  const auto n = static_cast<uint32_t>(std::min<int64_t>({available, count, file.readLimit}));
  if (n > 0) std::memcpy(buffer, file.data.data() + file.position, n);
  file.position += n;
  return static_cast<int32_t>(n);
}

int32_t TDB_STDCALL FakeRedirectFile::write(int32_t handle, const void* buffer, uint32_t count, void* self) {
  FakeRedirectFile& file = owner(self, CallKind::Write);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // Logged with a copy of the bytes before a failure is decided, so tests can see what a failing
  // write was handed.
  file.calls.push_back({CallKind::Write, handle, 0, 0, count, 0, file.position,
                        std::vector<uint8_t>(bytes, bytes + count)});
  if (file.failWrites) return -1;
  // Reports a result without touching data or position. -1 is itself a usable override, so -2 is
  // what marks it as unset.
  if (file.writeResultOverride != -2) {
    SetLastError(file.writeLastError);
    return file.writeResultOverride;
  }
  const auto at = static_cast<size_t>(file.position);
  if (count == 0) {
    // A zero-length write ends the file here.
    file.data.resize(at);
    return 0;
  }
  // A gap before the write is filled with zeros: one byte at 4999 of a 4096-byte file makes it
  // 5000 long.
  if (file.data.size() < at + count) file.data.resize(at + count);
  std::memcpy(file.data.data() + at, bytes, count);
  file.position += count;
  return static_cast<int32_t>(count);
}

int64_t TDB_STDCALL FakeRedirectFile::seek(int32_t handle, uint32_t low, uint32_t high, int32_t origin, void* self) {
  FakeRedirectFile& file = owner(self, CallKind::Seek);
  const uint64_t offset = (static_cast<uint64_t>(high) << 32) | low;
  file.calls.push_back({CallKind::Seek, handle, offset, origin, 0, 0, file.position, {}});
  if (origin == file.failSeeksFrom) return -1;
  switch (origin) {
    case SEEK_ORIGIN_START:
      file.position = static_cast<int64_t>(offset);
      // The skew changes just the answer; the position really moves to the offset asked.
      return file.position + file.seekSkew;
    case SEEK_ORIGIN_CURRENT:
      file.position += static_cast<int64_t>(offset);
      return file.position;
    default:
      file.position = static_cast<int64_t>(file.data.size()) + static_cast<int64_t>(offset);
      return file.position;
  }
}

int32_t TDB_STDCALL FakeRedirectFile::close(int32_t handle, void* self) {
  FakeRedirectFile& file = owner(self, CallKind::Close);
  file.calls.push_back({CallKind::Close, handle, 0, 0, 0, 0, file.position, {}});
  return 1;
}

}  // namespace storagetest
