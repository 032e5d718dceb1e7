// Where a compound file's bytes come from: a file opened by name, or a
// caller's byte array (ILockBytes), read only through ReadAt and Stat.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "diagnosticsinternal.h"
#include "platform/storage.h"
#include "sharing.h"

namespace tdbplatform {

// What tells one version of a named file from another.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes in the medium when it was opened.
  [[nodiscard]] virtual uint64_t size() const = 0;
  // Reads `count` bytes at `offset`, fewer only where the medium ends:
  // *got says how many. A failure of the medium gives its HRESULT.
  [[nodiscard]] virtual HRESULT readAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) = 0;
  // The version of a named file, as it was when opened; false for a byte
  // array, which has no identity to tell, and for a file changed so recently
  // that its times may not tell its versions apart.
  [[nodiscard]] virtual bool version(FileVersion*) const { return false; }

 private:
  LiveToken<LiveKind::File> live_;
};

// Opens the named file for reading under the given storage mode's sharing.
// The errors are the platform's: STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND,
// STG_E_ACCESSDENIED, STG_E_SHAREVIOLATION, STG_E_INVALIDNAME...
[[nodiscard]] HRESULT openFileSource(const WCHAR* name, DWORD mode, std::unique_ptr<ByteSource>* out);

// Wraps a byte array, holding a reference on it for the source's life. Its
// size comes from Stat(STATFLAG_NONAME).
[[nodiscard]] HRESULT openLockBytesSource(ILockBytes* bytes, std::unique_ptr<ByteSource>* out);

}  // namespace tdbplatform
