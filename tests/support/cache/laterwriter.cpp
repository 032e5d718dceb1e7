/*
 * Serialises a cache file whose field positions depend on its version, appending each entry in
 * turn and then an optional free block made by the same entry routine. Sizes, names and checksums
 * are computed from the content unless overridden. Checksums are taken after the overrides are
 * stored, so a test can damage one field and leave the header checksum matching it. The file
 * header is completed last, when the end of the entries is known.
 */
#include "laterwriter.h"

#include <cstdio>

#include "cachewriter.h"

namespace laterwriter {

namespace {

constexpr uint32_t kSignature = 0x4D4D4D43;  // "CMMM"

void putU64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
  cachewriter::putU32(bytes, offset, static_cast<uint32_t>(value));
  cachewriter::putU32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

bool storesPictureSize(uint32_t version) {
  return version != 20 && version != 21;
}

// Leading zeros are dropped: 0x0123456789ABCDEF becomes the 15 units "123456789abcdef", 30 bytes
// in the entry. The buffer fits 16 digits and the terminator.
std::u16string hexName(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(hash));
  std::u16string name;
  for (const char* c = text; *c != 0; ++c) name.push_back(static_cast<char16_t>(*c));
  return name;
}

std::u16string nameOf(const Entry& entry) { return entry.name.value_or(hexName(entry.hash)); }

uint32_t naturalSize(uint32_t version, const Entry& entry) {
  return entryHeaderSize(version) + static_cast<uint32_t>(nameOf(entry).size() * 2) + entry.padding +
         static_cast<uint32_t>(entry.payload.size()) + entry.afterPayload;
}

// Field offsets of the entry header, as Windows lays them out.
struct EntryFields {
  // Relative to the entry's start. A zero width or height means the version has no such field;
  // storesPictureSize must guard their use, or the write would land on the signature.
  uint32_t nameSize, paddingSize, dataSize, width, height, dataChecksum, headerChecksum;
};
constexpr uint32_t kVistaExtensionField = 16;
// Four 2-byte units fill bytes 16 to 23, right up to the name size at 24.
constexpr uint32_t kVistaExtensionUnits = 4;
EntryFields entryFields(uint32_t version) {
  if (version == 20) return {24, 28, 32, 0, 0, 40, 48};
  if (version == 21) return {16, 20, 24, 0, 0, 32, 40};
  return {16, 20, 24, 28, 32, 40, 48};
}

void writeEntry(std::vector<uint8_t>& out, uint32_t version, const Entry& entry) {
  const EntryFields fields = entryFields(version);
  const size_t start = out.size();
  out.resize(start + entryHeaderSize(version), 0);
  cachewriter::putU32(out, start + 0, entry.signature.value_or(kSignature));
  cachewriter::putU32(out, start + 4, entry.entrySize.value_or(naturalSize(version, entry)));
  putU64(out, start + 8, entry.hash);
  const std::u16string name = nameOf(entry);
  cachewriter::putU32(out, start + fields.nameSize, entry.nameSize.value_or(static_cast<uint32_t>(name.size() * 2)));
  cachewriter::putU32(out, start + fields.paddingSize, entry.paddingSize.value_or(entry.padding));
  cachewriter::putU32(out, start + fields.dataSize, entry.dataSize.value_or(static_cast<uint32_t>(entry.payload.size())));
  if (storesPictureSize(version)) {
    cachewriter::putU32(out, start + fields.width, entry.width);
    cachewriter::putU32(out, start + fields.height, entry.height);
  }
  if (version == 20) {
    for (size_t i = 0; i < entry.extension.size() && i < kVistaExtensionUnits; ++i) {
      out[start + kVistaExtensionField + 2 * i] = static_cast<uint8_t>(entry.extension[i]);
      out[start + kVistaExtensionField + 2 * i + 1] = static_cast<uint8_t>(entry.extension[i] >> 8);
    }
  }
  // Must precede the header checksum, whose span includes this field. A deliberately bad data
  // checksum thus still gets a matching header checksum.
  const uint64_t data = entry.payload.empty() ? 0 : dataChecksum(entry.payload);
  putU64(out, start + fields.dataChecksum, entry.badDataChecksum ? ~data : data);
  // Starts from all ones, unlike the payload's CRC, and stops just before its own field: 48 bytes,
  // or 40 for version 21.
  const uint64_t header = crc64(~0ULL, out.data() + start, fields.headerChecksum);
  putU64(out, start + fields.headerChecksum, entry.badHeaderChecksum ? ~header : header);
  for (char16_t unit : name) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.insert(out.end(), entry.padding, 0);
  out.insert(out.end(), entry.payload.begin(), entry.payload.end());
  out.insert(out.end(), entry.afterPayload, 0);
}

}  // namespace

uint32_t fileHeaderSize(uint32_t version) { return version == 28 ? 28 : 24; }
uint32_t entryHeaderSize(uint32_t version) { return version == 21 ? 48 : 56; }

// Takes the low bit first. From 0, the byte 0x80 shifts down to 1 in seven steps and the eighth
// yields the polynomial itself. Passing a result back in as `crc` continues the same checksum over
// more bytes.
uint64_t crc64(uint64_t crc, const uint8_t* bytes, size_t size) {
  constexpr uint64_t kPolynomial = 0x92C64265D32139A4ULL;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
  }
  return crc;
}

uint64_t dataChecksum(const std::vector<uint8_t>& payload) {
  constexpr size_t kWhole = 1024;
  constexpr size_t kChunk = 400;
  if (payload.size() <= kWhole) return crc64(0, payload.data(), payload.size());
  const uint64_t head = crc64(0, payload.data(), kWhole);
  uint64_t chunks = 0;
  for (size_t at = kWhole; at < payload.size(); at += kChunk) {
    // The last chunk may hold fewer than 4 bytes: a payload of 1,826 bytes is sampled at 1024,
    // 1424 and 1824, the last time for 2 bytes.
    const size_t take = payload.size() - at < 4 ? payload.size() - at : 4;
    chunks = crc64(chunks, payload.data() + at, take);
  }
  return head ^ chunks;
}

// Counts natural sizes, so an entrySize override does not move the result.
uint32_t entryOffset(const File& file, size_t index) {
  uint32_t offset = fileHeaderSize(file.version);
  for (size_t i = 0; i < index && i < file.entries.size(); ++i) offset += naturalSize(file.version, file.entries[i]);
  return offset;
}

std::vector<uint8_t> write(const File& file) {
  const uint32_t headerSize = fileHeaderSize(file.version);
  std::vector<uint8_t> out(headerSize, 0);
  cachewriter::putU32(out, 0, kSignature);
  cachewriter::putU32(out, 4, file.version);
  cachewriter::putU32(out, 8, file.cacheType);
  for (const Entry& entry : file.entries) writeEntry(out, file.version, entry);

  const uint32_t freeStart = static_cast<uint32_t>(out.size());
  if (file.freeBlockSize != 0) {
    // The free block: an entry without hash, name or data, up to the end.
    Entry block;
    block.hash = 0;
    // Set explicitly, since an unset name would turn into the hash's text, "0".
    block.name = u"";
    // The block's size includes its header: 64 leaves 8 zero bytes after a 56-byte header, or 16
    // after a 48-byte one. The subtraction is unsigned, so a nonzero size must be at least the
    // header's.
    block.afterPayload = file.freeBlockSize - entryHeaderSize(file.version);
    writeEntry(out, file.version, block);
  }
  const uint32_t count = file.entryCount.value_or(static_cast<uint32_t>(file.entries.size()));
  // Windows Vista, 7 and the first Windows 8 builds (version 26) keep the
  // first entry at 12, first free at 16 and the count at 20.
  if (file.version == 20 || file.version == 21 || file.version == 26) {
    cachewriter::putU32(out, 12, headerSize);
    // Without a free block the default is simply the end of the last entry.
    cachewriter::putU32(out, 16, file.firstFree.value_or(freeStart));
    cachewriter::putU32(out, 20, count);
  } else {
    cachewriter::putU32(out, 16, headerSize);
    cachewriter::putU32(out, 20, file.firstFree.value_or(freeStart));
    // Only version 28's longer header has room for the count; for the other versions in this
    // branch entryCount has no effect.
    if (headerSize > 24) cachewriter::putU32(out, 24, count);
  }
  out.insert(out.end(), file.trailing.begin(), file.trailing.end());
  return out;
}

}  // namespace laterwriter
