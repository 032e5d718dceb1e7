/*
 * Serialises a cache description front to back: the file header, then each entry's header,
 * identifier, padding and payload, then the trailing bytes. Header fields come from the real sizes
 * unless an override is set, and an override changes only the number stored, not the bytes laid
 * down.
 */
#include "cachewriter.h"

#include <fstream>
#include <stdexcept>

namespace cachewriter {

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  // Grows the vector with zeros when the field would run past its end.
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint32_t naturalSize(const Entry& entry) {
  return kEntryHeaderSize + static_cast<uint32_t>(entry.identifier.size()) + entry.padding +
         static_cast<uint32_t>(entry.payload.size());
}

// Ignores entrySize overrides, so it still finds entries in a damaged file. With a 32-byte
// identifier and a 100-byte payload, entry 0 takes 56 + 32 + 100 = 188 bytes and entry 1 starts at
// 24 + 188 = 212.
uint32_t entryOffset(const File& file, size_t index) {
  uint32_t offset = kFileHeaderSize;
  for (size_t i = 0; i < index && i < file.entries.size(); ++i) offset += naturalSize(file.entries[i]);
  return offset;
}

std::vector<uint8_t> write(const File& file) {
  std::vector<uint8_t> out(kFileHeaderSize, 0);
  putU32(out, 0, kSignature);
  putU32(out, 4, file.version);
  putU32(out, 8, file.sizeClass);
  putU32(out, 12, kFileHeaderSize);
  for (const Entry& entry : file.entries) {
    const size_t start = out.size();
    out.resize(start + kEntryHeaderSize, 0);
    putU32(out, start + 0, entry.signature.value_or(kSignature));
    putU32(out, start + 4, entry.entrySize.value_or(naturalSize(entry)));
    for (int i = 8; i < 24; ++i) out[start + i] = static_cast<uint8_t>(0xA0 + i);  // hash words
    putU32(out, start + 24, entry.identifierSize.value_or(static_cast<uint32_t>(entry.identifier.size())));
    putU32(out, start + 28, entry.padding);
    putU32(out, start + 32, entry.dataSize.value_or(static_cast<uint32_t>(entry.payload.size())));
    out.insert(out.end(), entry.identifier.begin(), entry.identifier.end());
    out.insert(out.end(), entry.padding, 0);
    out.insert(out.end(), entry.payload.begin(), entry.payload.end());
  }
  // Set once the entries are laid down but before the trailing bytes, which the default end
  // therefore leaves out.
  putU32(out, 16, file.entriesEnd.value_or(static_cast<uint32_t>(out.size())));
  putU32(out, 20, file.entryCount.value_or(static_cast<uint32_t>(file.entries.size())));
  out.insert(out.end(), file.trailing.begin(), file.trailing.end());
  return out;
}

void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace cachewriter
