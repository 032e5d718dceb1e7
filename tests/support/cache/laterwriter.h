// Test-side writer of thumbnail cache files in the layouts of Windows Vista
// (version 20, 56-byte entries that store the picture's file extension),
// Windows 7 (version 21, 48-byte entries) and Windows 8 to 11 (versions 26
// to 32, 56-byte entries that store the picture's size), with their CRC-64
// checksums and the trailing free block Windows leaves, so that a test can
// build a file as Windows writes it and then break exactly one field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace laterwriter {

struct Entry {
  uint64_t hash = 0x0123456789ABCDEF;
  std::optional<std::u16string> name;  // default: the hash in lower-case hex, as Windows names most entries
  uint32_t padding = 0;                // zero bytes between name and payload
  std::vector<uint8_t> payload;        // the picture; empty: an entry without one
  uint32_t afterPayload = 0;           // zero bytes after the payload, inside the entry
  uint32_t width = 0;                  // stored in the entry from version 26 on
  uint32_t height = 0;
  std::u16string extension = u"jpg";  // stored in the entry by version 20, 4 units at most
  // Overrides of the computed fields, to damage an entry.
  std::optional<uint32_t> signature;
  std::optional<uint32_t> entrySize;
  std::optional<uint32_t> dataSize;
  std::optional<uint32_t> nameSize;
  std::optional<uint32_t> paddingSize;
  bool badDataChecksum = false;
  bool badHeaderChecksum = false;
};

struct File {
  uint32_t version = 32;
  uint32_t cacheType = 1;
  std::vector<Entry> entries;
  uint32_t freeBlockSize = 64;          // the free block after the last entry; 0: none
  std::optional<uint32_t> firstFree;    // default: where the free block begins
  std::optional<uint32_t> entryCount;   // versions 20, 21, 26 and 28: default, the entries written
  std::vector<uint8_t> trailing;        // bytes after the free block
};

// File header and entry header sizes of `version`.
[[nodiscard]] uint32_t fileHeaderSize(uint32_t version);
[[nodiscard]] uint32_t entryHeaderSize(uint32_t version);

[[nodiscard]] std::vector<uint8_t> write(const File& file);

// Offset of entry `index` (entries.size(): the free block) in write's bytes.
[[nodiscard]] uint32_t entryOffset(const File& file, size_t index);

// CRC-64 as thumbcache files use it (reflected polynomial 0x92C64265D32139A4,
// no final XOR), written bit by bit so that it is independent of any reader's
// table.
[[nodiscard]] uint64_t crc64(uint64_t crc, const uint8_t* bytes, size_t size);

// The checksum of a payload: a plain CRC up to 1,024 bytes; beyond, the CRC
// of the first 1,024 bytes XOR a CRC chained over the first 4 bytes of each
// 400-byte chunk of the rest.
[[nodiscard]] uint64_t dataChecksum(const std::vector<uint8_t>& payload);

}  // namespace laterwriter
