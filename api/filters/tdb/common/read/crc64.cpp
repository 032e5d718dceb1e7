#include "filters/tdb/common/read/crc64.h"

namespace crc64 {

namespace {

struct Table {
  uint64_t entries[256];
};

constexpr Table makeTable() {
  constexpr uint64_t kPolynomial = 0x92C64265D32139A4ULL;
  Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint64_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    table.entries[i] = crc;
  }
  return table;
}

constexpr Table kTable = makeTable();
static_assert(kTable.entries[1] == 0x0809E8A2969451E9ULL);
static_assert(kTable.entries[128] == 0x92C64265D32139A4ULL);
static_assert(kTable.entries[255] == 0x07F8A79E7273CF58ULL);

}  // namespace

uint64_t update(uint64_t crc, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = kTable.entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint64_t dataChecksum(const uint8_t* payload, uint32_t size) {
  constexpr uint32_t kWhole = 1024;
  constexpr uint32_t kChunk = 400;
  constexpr uint32_t kTaken = 4;
  if (size <= kWhole) return update(0, payload, size);
  const uint64_t head = update(0, payload, kWhole);
  uint64_t chunks = 0;
  for (uint32_t at = kWhole; at < size; at += kChunk) {
    chunks = update(chunks, payload + at, size - at < kTaken ? size - at : kTaken);
    if (size - at <= kChunk) break;  // `at` would wrap past 4 GiB
  }
  return head ^ chunks;
}

}  // namespace crc64
