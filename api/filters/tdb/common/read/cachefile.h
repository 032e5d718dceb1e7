// The thumbnail cache file of the original layout, as its walk reads it: a
// 24-byte file header followed by entries, each a 56-byte entry header and
// the bytes its sizes describe. Field offsets come from the layout table.
// All fields are little-endian unsigned 32-bit; arithmetic on offsets wraps
// at 32 bits by definition of the format's walk.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachelayout.h"

namespace cachefile {

constexpr uint32_t kSignature = 0x4D4D4D43;  // "CMMM"
constexpr uint32_t kFileHeaderSize = cachelayout::kVistaLayout.fileHeaderSize;
constexpr uint32_t kEntryHeaderSize = cachelayout::kVistaLayout.entryHeaderSize;
constexpr uint32_t kFirstEntryOffset = 24;

inline uint32_t loadU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint64_t loadU64(const uint8_t* bytes) {
  return static_cast<uint64_t>(loadU32(bytes)) | static_cast<uint64_t>(loadU32(bytes + 4)) << 32;
}

struct FileHeader {
  uint32_t signature;
  uint32_t sizeClass;   // 0..3: thumbnails of 32, 96, 256, 1024 pixels
  uint32_t entriesEnd;  // the walk stops when the next entry's offset equals it
  uint32_t entryCount;  // the most entries one walk visits

  static FileHeader parse(const uint8_t (&bytes)[kFileHeaderSize]) {
    constexpr const cachelayout::Layout& vista = cachelayout::kVistaLayout;
    return {loadU32(bytes + cachelayout::kSignatureField), loadU32(bytes + cachelayout::kCacheTypeField),
            loadU32(bytes + vista.firstFreeField), loadU32(bytes + vista.entryCountField)};
  }
};

struct EntryHeader {
  uint32_t signature;
  uint32_t entrySize;       // the whole entry, this header included
  uint32_t identifierSize;  // bytes after this header before the fallback region
  uint32_t dataSize;        // the picture: the last dataSize bytes of the entry

  static EntryHeader parse(const uint8_t (&bytes)[kEntryHeaderSize]) {
    constexpr const cachelayout::Layout& vista = cachelayout::kVistaLayout;
    return {loadU32(bytes + cachelayout::kSignatureField), loadU32(bytes + cachelayout::kEntrySizeField),
            loadU32(bytes + vista.nameSizeField), loadU32(bytes + vista.dataSizeField)};
  }
  bool holdsPicture() const { return signature == kSignature && dataSize != 0; }
};

}  // namespace cachefile
