// The share table between opens of one file: files are told apart by their
// full 64-bit device and inode numbers.
#include <gtest/gtest.h>

#include "sharing.h"

namespace {

using tdbplatform::ShareClaim;

TEST(ShareTable, ExclusiveOpenExcludesAnotherOpenOfTheSameFile) {
  ShareClaim first;
  ASSERT_EQ(first.acquire(7, 0x100000005ull, STGM_READ | STGM_SHARE_EXCLUSIVE), S_OK);
  ShareClaim second;
  EXPECT_EQ(second.acquire(7, 0x100000005ull, STGM_READ | STGM_SHARE_DENY_WRITE), STG_E_SHAREVIOLATION);
}

// On i386 ino_t is 32 bits: inodes 5 and 2^32 + 5 once fell on one entry, so
// an exclusive open of one file refused an open of the other.
TEST(ShareTable, InodesThatDifferAboveBit31AreDifferentFiles) {
  ShareClaim low;
  ASSERT_EQ(low.acquire(7, 5, STGM_READ | STGM_SHARE_EXCLUSIVE), S_OK);
  ShareClaim high;
  EXPECT_EQ(high.acquire(7, 0x100000005ull, STGM_READ | STGM_SHARE_EXCLUSIVE), S_OK);
  ShareClaim otherDevice;
  EXPECT_EQ(otherDevice.acquire(0x100000007ull, 5, STGM_READ | STGM_SHARE_EXCLUSIVE), S_OK);
}

TEST(ShareTable, ReleasedClaimLetsTheNextOpenIn) {
  {
    ShareClaim first;
    ASSERT_EQ(first.acquire(9, 0x200000001ull, STGM_READ | STGM_SHARE_EXCLUSIVE), S_OK);
  }
  ShareClaim next;
  EXPECT_EQ(next.acquire(9, 0x200000001ull, STGM_READ | STGM_SHARE_EXCLUSIVE), S_OK);
}

}  // namespace
