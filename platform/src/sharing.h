// Share modes between opens of one file in this process, as the platform
// enforces them: an open that denies reading excludes every other open, and
// no open may start while one that denies reading is alive. Every open here
// reads, and none writes, so denying writes never conflicts.
#pragma once

#include <cstdint>

#include "platform/storage.h"

namespace tdbplatform {

class ShareClaim {
 public:
  ShareClaim() = default;
  ShareClaim(const ShareClaim&) = delete;
  ShareClaim& operator=(const ShareClaim&) = delete;
  ~ShareClaim();

  // STG_E_SHAREVIOLATION when the file's current opens forbid this one.
  // Device and inode numbers are 64-bit (st_dev, st_ino of fstat64): on i386
  // ino_t is 32 bits, and two files whose inodes differ only above bit 31
  // would share one entry.
  [[nodiscard]] HRESULT acquire(uint64_t device, uint64_t inode, DWORD mode);

 private:
  bool held_ = false;
  bool deniesRead_ = false;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace tdbplatform
