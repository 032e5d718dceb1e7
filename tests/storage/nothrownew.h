// The test binaries replace the non-throwing operator new, through which the
// byte array is allocated, so that tests can fail that allocation and see
// uninitialised members as a recognisable pattern instead of zeros.
#pragma once

#include <cstddef>

namespace storagetest {

// Blocks of this size (a byte array's) are the ones affected.
void watchAllocationsOfSize(std::size_t size);
// The next allocation of the watched size returns null.
void failNextWatchedAllocation();
// Watched allocations are filled with this byte before construction.
constexpr unsigned char kFillByte = 0xA5;

}  // namespace storagetest
