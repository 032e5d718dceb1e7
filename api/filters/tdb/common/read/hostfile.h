// Reads through the host's file services. Offsets are unsigned 32-bit and
// zero-extended, so every offset of a file up to 4 GiB reaches the same byte.
#pragma once

#include <cstdint>

#include "host/services.h"

namespace hostfile {

inline void seekTo(HostFile file, uint32_t offset) {
  (void)hostSeekFile(file, offset, 0, SEEK_ORIGIN_START);
}

// True when exactly `count` bytes were read.
[[nodiscard]] inline bool readExact(HostFile file, void* buffer, uint32_t count) {
  const int32_t got = hostReadFile(file, buffer, count);
  return got >= 0 && static_cast<uint32_t>(got) == count;
}

}  // namespace hostfile
