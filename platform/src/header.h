// The 512-byte compound-file header ([MS-CFB] 2.2).
#pragma once

#include <cstdint>

#include "bytes.h"
#include "platform/storage.h"

namespace tdbplatform {

constexpr size_t kHeaderBytes = 512;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;

// Sector numbers with a meaning of their own ([MS-CFB] 2.1).
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;

struct Header {
  uint16_t majorVersion = 0;
  uint32_t sectorSize = 0;  // 512 (version 3) or 4096 (version 4)
  uint32_t fatSectorCount = 0;
  uint32_t firstDirectorySector = 0;
  uint32_t firstMiniFatSector = 0;
  uint32_t miniFatSectorCount = 0;
  uint32_t firstDifatSector = 0;
  uint32_t difatSectorCount = 0;
  uint32_t difat[kHeaderDifatEntries] = {};
};

// True when the first eight bytes are the compound-file signature.
[[nodiscard]] bool hasSignature(ByteView bytes);

// Validates and decodes a header whose signature was already found:
// STG_E_INVALIDHEADER for a version, byte order, sector size or mini-stream
// cutoff other than the format allows.
[[nodiscard]] HRESULT parseHeader(ByteView bytes, Header* out);

}  // namespace tdbplatform
