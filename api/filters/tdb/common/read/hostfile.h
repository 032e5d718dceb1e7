// Reads through the host's file services. Offsets are unsigned 32-bit and
// zero-extended, so every offset of a file up to 4 GiB reaches the same byte.
#pragma once

#include <cstdint>

#include "host/services.h"

namespace hostfile {

// True when the file is now at `offset`; a read after a failed seek would
// read from wherever the file happened to be.
[[nodiscard]] inline bool seekTo(HostFile file, uint32_t offset) {
  return hostSeekFile(file, offset, 0, SEEK_ORIGIN_START) == STATUS_OK;
}

// True when exactly `count` bytes were read.
[[nodiscard]] inline bool readExact(HostFile file, void* buffer, uint32_t count) {
  const int32_t got = hostReadFile(file, buffer, count);
  return got >= 0 && static_cast<uint32_t>(got) == count;
}

// True when exactly `count` bytes were read from `offset`.
[[nodiscard]] inline bool readAt(HostFile file, uint32_t offset, void* buffer, uint32_t count) {
  return seekTo(file, offset) && readExact(file, buffer, count);
}

}  // namespace hostfile
