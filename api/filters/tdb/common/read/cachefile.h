// What every thumbnail cache file shares: the "CMMM" signature of its header
// and entries, the original layout's sizes, and the little-endian loads that
// every field of a cache is read with. Field offsets are in the layout table
// (cachelayout.h); the headers are read by cachefileheader.h and
// cacheentryheader.h.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"

namespace cachefile {

constexpr uint32_t kSignature = 0x4D4D4D43;  // "CMMM"
constexpr uint32_t kFileHeaderSize = cachelayout::kVistaLayout.fileHeaderSize;
constexpr uint32_t kFirstEntryOffset = 24;

inline uint32_t loadU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint64_t loadU64(const uint8_t* bytes) {
  return static_cast<uint64_t>(loadU32(bytes)) | static_cast<uint64_t>(loadU32(bytes + 4)) << 32;
}

}  // namespace cachefile
