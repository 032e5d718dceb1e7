// Test-side writer of thumbnail cache files ("CMMM" header and entries), so a
// test can build a valid file and then break exactly one field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace cachewriter {

constexpr uint32_t kSignature = 0x4D4D4D43;  // "CMMM"
constexpr uint32_t kFileHeaderSize = 24;
constexpr uint32_t kEntryHeaderSize = 56;

struct Entry {
  std::vector<uint8_t> identifier;  // follows the 56-byte entry header
  uint32_t padding = 0;             // zero bytes between identifier and payload
  std::vector<uint8_t> payload;     // the picture, at the entry's tail
  // Overrides of the computed header fields, to damage an entry.
  std::optional<uint32_t> signature;
  std::optional<uint32_t> entrySize;
  std::optional<uint32_t> identifierSize;
  std::optional<uint32_t> dataSize;
};

struct File {
  // Windows Vista's layout; readers take every version they do not know for
  // this one too.
  uint32_t version = 20;
  uint32_t sizeClass = 1;  // 0..3: 32, 96, 256, 1024 pixels
  std::vector<Entry> entries;
  std::optional<uint32_t> entriesEnd;  // default: the end of the last entry
  std::optional<uint32_t> entryCount;  // default: the number of entries
  std::vector<uint8_t> trailing;       // bytes after the last entry
};

// The file's bytes: header, entries laid end to end, trailing bytes.
[[nodiscard]] std::vector<uint8_t> write(const File& file);

// Offset of entry `index` in the bytes `write` produces.
[[nodiscard]] uint32_t entryOffset(const File& file, size_t index);

// Helpers for tests that patch bytes directly.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace cachewriter
