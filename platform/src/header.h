// The 512-byte compound-file header ([MS-CFB] 2.2).
#pragma once

#include <cstdint>

#include "bytes.h"
#include "platform/storage.h"

namespace tdbplatform {

constexpr size_t kHeaderBytes = 512;

// Fields of the header ([MS-CFB] 2.2), by offset.
namespace headerfield {
constexpr size_t kMajorVersion = 0x1A;       // u16: 3 or 4
constexpr size_t kByteOrder = 0x1C;          // u16: 0xFFFE
constexpr size_t kSectorShift = 0x1E;        // u16: 9 or 12
constexpr size_t kMiniSectorShift = 0x20;    // u16: 6
constexpr size_t kFatSectorCount = 0x2C;     // u32
constexpr size_t kFirstDirectorySector = 0x30;
constexpr size_t kMiniStreamCutoff = 0x38;   // u32: 4096
constexpr size_t kFirstMiniFatSector = 0x3C;
constexpr size_t kMiniFatSectorCount = 0x40;
constexpr size_t kFirstDifatSector = 0x44;
constexpr size_t kDifatSectorCount = 0x48;
constexpr size_t kDifat = 0x4C;              // 109 u32 sector numbers
}  // namespace headerfield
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
