/*
 * Tracks the live opens of each file in one process-wide map, keyed by device and inode and
 * guarded by one mutex. A successful claim adds itself to its file's counts; its destructor takes
 * the same amounts back and drops the entry at zero.
 */
#include "sharing.h"

#include <map>
#include <mutex>
#include <utility>

namespace tdbplatform {
namespace {

struct Opens {
  int32_t count = 0;
  int32_t denyingRead = 0;
};

std::mutex sharingMutex;
std::map<std::pair<uint64_t, uint64_t>, Opens>& openFiles() {
  static std::map<std::pair<uint64_t, uint64_t>, Opens> files;
  return files;
}

bool deniesRead(DWORD mode) {
  DWORD share = mode & 0x70;
  return share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
}

}  // namespace

HRESULT ShareClaim::acquire(uint64_t device, uint64_t inode, DWORD mode) {
  std::lock_guard<std::mutex> lock(sharingMutex);
  Opens& opens = openFiles()[{device, inode}];
  const bool denies = deniesRead(mode);
  // With one plain reader open (count 1, denyingRead 0), another plain reader gets in, but a
  // denying one is refused.
  if (opens.denyingRead > 0 || (denies && opens.count > 0)) {
    if (opens.count == 0) openFiles().erase({device, inode});
    return STG_E_SHAREVIOLATION;
  }
  ++opens.count;
  if (denies) ++opens.denyingRead;
  held_ = true;
  deniesRead_ = denies;
  device_ = device;
  inode_ = inode;
  return S_OK;
}

ShareClaim::~ShareClaim() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(sharingMutex);
  auto it = openFiles().find({device_, inode_});
  if (it == openFiles().end()) return;
  --it->second.count;
  if (deniesRead_) --it->second.denyingRead;
  if (it->second.count == 0) openFiles().erase(it);
}

}  // namespace tdbplatform
