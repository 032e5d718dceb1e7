// The CRC-64 of thumbnail cache checksums: reflected, polynomial
// 0x92C64265D32139A4, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc64 {

// Seed of an entry's header checksum; data checksums start from 0.
constexpr uint64_t kHeaderSeed = ~uint64_t{0};

// Continues `crc` over `size` bytes.
[[nodiscard]] uint64_t update(uint64_t crc, const uint8_t* bytes, size_t size);

// The data checksum of a payload: a plain CRC up to 1,024 bytes; beyond, the
// CRC of the first 1,024 bytes XOR a CRC chained over the first 4 bytes of
// each 400-byte chunk that follows (a last chunk shorter than 4 bytes gives
// what it has).
[[nodiscard]] uint64_t dataChecksum(const uint8_t* payload, uint32_t size);

// A payload read piece by piece: `read` fills `buffer` with the `count` bytes
// that begin `at` bytes into the payload, and is false when it cannot.
struct PayloadReader {
  void* context;
  bool (*read)(void* context, uint32_t at, uint8_t* buffer, uint32_t count);
};

// dataChecksum of a payload of `size` bytes read through `reader`, which is
// asked only for the bytes the checksum covers: a payload of any stated size
// costs no buffer of that size. False when a read fails.
[[nodiscard]] bool dataChecksumOf(const PayloadReader& reader, uint32_t size, uint64_t* out);

}  // namespace crc64
