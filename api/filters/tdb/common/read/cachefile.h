// The thumbnail cache file on disk: a 24-byte file header followed by
// entries, each a 56-byte entry header and the bytes its sizes describe.
// All fields are little-endian unsigned 32-bit; arithmetic on offsets wraps
// at 32 bits by definition of the format's walk.
#pragma once

#include <cstdint>

namespace cachefile {

constexpr uint32_t kSignature = 0x4D4D4D43;  // "CMMM"
constexpr uint32_t kFileHeaderSize = 24;
constexpr uint32_t kEntryHeaderSize = 56;
constexpr uint32_t kFirstEntryOffset = 24;

inline uint32_t loadU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

struct FileHeader {
  uint32_t signature;
  uint32_t sizeClass;   // 0..3: thumbnails of 32, 96, 256, 1024 pixels
  uint32_t entriesEnd;  // the walk stops when the next entry's offset equals it
  uint32_t entryCount;  // slots of the offsets array; most entries one walk visits

  static FileHeader parse(const uint8_t (&bytes)[kFileHeaderSize]) {
    return {loadU32(bytes + 0), loadU32(bytes + 8), loadU32(bytes + 16), loadU32(bytes + 20)};
  }
};

struct EntryHeader {
  uint32_t signature;
  uint32_t entrySize;       // the whole entry, this header included
  uint32_t identifierSize;  // bytes after this header before the fallback region
  uint32_t dataSize;        // the picture: the last dataSize bytes of the entry

  static EntryHeader parse(const uint8_t (&bytes)[kEntryHeaderSize]) {
    return {loadU32(bytes + 0), loadU32(bytes + 4), loadU32(bytes + 24), loadU32(bytes + 32)};
  }
  bool holdsPicture() const { return signature == kSignature && dataSize != 0; }
};

}  // namespace cachefile
