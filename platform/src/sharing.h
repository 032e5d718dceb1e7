// Share modes between opens of one file in this process, as the platform
// enforces them: an open that denies reading excludes every other open, and
// no open may start while one that denies reading is alive. Every open here
// reads, and none writes, so denying writes never conflicts.
#pragma once

#include <sys/types.h>

#include "platform/storage.h"

namespace tdbplatform {

class ShareClaim {
 public:
  ShareClaim() = default;
  ShareClaim(const ShareClaim&) = delete;
  ShareClaim& operator=(const ShareClaim&) = delete;
  ~ShareClaim();

  // STG_E_SHAREVIOLATION when the file's current opens forbid this one.
  [[nodiscard]] HRESULT acquire(dev_t device, ino_t inode, DWORD mode);

 private:
  bool held_ = false;
  bool deniesRead_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace tdbplatform
