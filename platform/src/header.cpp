/*
 * Recognises a compound file by its first eight bytes and decodes the header's fixed offsets into
 * a Header. The values that fix the layout must match the permitted ones, while sector numbers and
 * counts are copied as read, so success does not mean that those sectors exist.
 */
#include "header.h"

namespace tdbplatform {

bool hasSignature(ByteView bytes) {
  static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i)
    if (bytes.u8(i) != kSignature[i]) return false;
  return true;
}

HRESULT parseHeader(ByteView bytes, Header* out) {
  // The size is checked before any field is read: the last DIFAT entry ends at 0x4C + 4 * 109 =
  // 512, exactly the header's end.
  if (bytes.size() < kHeaderBytes || !hasSignature(bytes)) return STG_E_INVALIDHEADER;
  Header h;
  h.majorVersion = bytes.u16(headerfield::kMajorVersion);
  const uint16_t byteOrder = bytes.u16(headerfield::kByteOrder);
  const uint16_t sectorShift = bytes.u16(headerfield::kSectorShift);
  const uint16_t miniSectorShift = bytes.u16(headerfield::kMiniSectorShift);
  // Version 3 pairs with 512-byte sectors and version 4 with 4096 ([MS-CFB] 2.2).
  if (byteOrder != 0xFFFE) return STG_E_INVALIDHEADER;
  if (!(h.majorVersion == 3 && sectorShift == 9) && !(h.majorVersion == 4 && sectorShift == 12))
    return STG_E_INVALIDHEADER;
  if (miniSectorShift != 6) return STG_E_INVALIDHEADER;
  if (bytes.u32(headerfield::kMiniStreamCutoff) != kMiniStreamCutoff) return STG_E_INVALIDHEADER;
  // Only 9 and 12 get this far, giving 512 or 4096.
  h.sectorSize = 1u << sectorShift;
  h.fatSectorCount = bytes.u32(headerfield::kFatSectorCount);
  h.firstDirectorySector = bytes.u32(headerfield::kFirstDirectorySector);
  h.firstMiniFatSector = bytes.u32(headerfield::kFirstMiniFatSector);
  h.miniFatSectorCount = bytes.u32(headerfield::kMiniFatSectorCount);
  h.firstDifatSector = bytes.u32(headerfield::kFirstDifatSector);
  h.difatSectorCount = bytes.u32(headerfield::kDifatSectorCount);
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) h.difat[i] = bytes.u32(headerfield::kDifat + 4 * i);
  *out = h;
  return S_OK;
}

}  // namespace tdbplatform
