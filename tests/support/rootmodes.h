// Root open modes and what the platform's structured storage answers for
// each, by name and on a byte array: one table that the Windows suites run
// against the platform's own storage and the stand-in's suites against the
// stand-in. Only modes that read are listed: the stand-in never writes, so it
// refuses write access where the platform would grant it.
#pragma once

#include <vector>

#include "common/storage.h"

namespace tdbtest {

struct RootModeCase {
  DWORD mode;
  HRESULT byName;       // StgOpenStorage
  HRESULT onByteArray;  // StgOpenStorageOnILockBytes
};

// A direct open takes, by name, only share modes that keep writers out; on a
// byte array, which has no other openers to keep out, any share mode but
// none. Transacted opens take any share mode.
inline const std::vector<RootModeCase>& sharedRootModes() {
  static const std::vector<RootModeCase> modes = {
      {STGM_READ, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
      {STGM_READ | STGM_SHARE_EXCLUSIVE, S_OK, S_OK},
      {STGM_READ | STGM_SHARE_DENY_WRITE, S_OK, S_OK},
      {STGM_READ | STGM_SHARE_DENY_READ, STG_E_INVALIDFLAG, S_OK},
      {STGM_READ | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG, S_OK},
      {STGM_WRITE, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
      {STGM_READWRITE, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
      {STGM_TRANSACTED | STGM_READ, S_OK, S_OK},
      {STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE, S_OK, S_OK},
      {STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_READ, S_OK, S_OK},
      {STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_NONE, S_OK, S_OK},
  };
  return modes;
}

}  // namespace tdbtest
