#include "filters/tdb/common/read/crc64.h"

#include "filters/tdb/common/read/cachefile.h"

namespace crc64 {

namespace {

// Eight tables for eight bytes at a time: tables[0] is the byte-wise table,
// and tables[k][i] is the CRC of byte i followed by k zero bytes. A
// 56-byte header and the sampled bytes of every payload are checksummed for
// every entry a command describes.
struct Tables {
  uint64_t entries[8][256];
};

constexpr Tables makeTables() {
  constexpr uint64_t kPolynomial = 0x92C64265D32139A4ULL;
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint64_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    tables.entries[0][i] = crc;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint64_t previous = tables.entries[k - 1][i];
      tables.entries[k][i] = (previous >> 8) ^ tables.entries[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr Tables kTables = makeTables();
static_assert(kTables.entries[0][1] == 0x0809E8A2969451E9ULL);
static_assert(kTables.entries[0][128] == 0x92C64265D32139A4ULL);
static_assert(kTables.entries[0][255] == 0x07F8A79E7273CF58ULL);

}  // namespace

uint64_t update(uint64_t crc, const uint8_t* bytes, size_t size) {
  const auto& t = kTables.entries;
  for (; size >= 8; size -= 8, bytes += 8) {
    // In 32-bit halves: the CRC's low half meets the first four bytes.
    const uint32_t low = static_cast<uint32_t>(crc) ^ cachefile::loadU32(bytes);
    const uint32_t high = static_cast<uint32_t>(crc >> 32) ^ cachefile::loadU32(bytes + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  if (size >= 4) {
    // The 4-byte samples of a data checksum take one step.
    const uint32_t v = static_cast<uint32_t>(crc) ^ cachefile::loadU32(bytes);
    crc = (crc >> 32) ^ t[3][v & 0xFF] ^ t[2][(v >> 8) & 0xFF] ^ t[1][(v >> 16) & 0xFF] ^ t[0][v >> 24];
    size -= 4;
    bytes += 4;
  }
  for (size_t i = 0; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

namespace {

constexpr uint32_t kWhole = 1024;
constexpr uint32_t kChunk = 400;
constexpr uint32_t kTaken = 4;

}  // namespace

uint64_t dataChecksum(const uint8_t* payload, uint32_t size) {
  if (size <= kWhole) return update(0, payload, size);
  const uint64_t head = update(0, payload, kWhole);
  uint64_t chunks = 0;
  for (uint32_t at = kWhole; at < size; at += kChunk) {
    chunks = update(chunks, payload + at, size - at < kTaken ? size - at : kTaken);
    if (size - at <= kChunk) break;  // `at` would wrap past 4 GiB
  }
  return head ^ chunks;
}

bool dataChecksumOf(const PayloadReader& reader, uint32_t size, uint64_t* out) {
  uint8_t head[kWhole] = {};
  const uint32_t headSize = size < kWhole ? size : kWhole;
  if (headSize != 0 && !reader.read(reader.context, 0, head, headSize)) return false;
  uint64_t checksum = update(0, head, headSize);
  if (size <= kWhole) {
    *out = checksum;
    return true;
  }
  uint64_t chunks = 0;
  for (uint32_t at = kWhole; at < size; at += kChunk) {
    uint8_t sample[kTaken];
    const uint32_t taken = size - at < kTaken ? size - at : kTaken;
    if (!reader.read(reader.context, at, sample, taken)) return false;
    chunks = update(chunks, sample, taken);
    if (size - at <= kChunk) break;  // `at` would wrap past 4 GiB
  }
  *out = checksum ^ chunks;
  return true;
}

}  // namespace crc64
