// The id in a "256_<hex>" stream name of a Vista-to-11 Thumbs.db: a 64-bit
// hash of the picture's file name (UTF-16LE as stored in its folder, no
// folder part, no terminator), seeded by the release that wrote the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tdb {

struct NameHashSeed {
  uint64_t seed;
  const char* release;
};

inline constexpr NameHashSeed nameHashSeeds[] = {
    {0x295BA83CF71232D9, "Windows Vista and 7"},
    {0x68DFB54498C54783, "Windows 8 and later"},
};

// h ^= h * 0x820 + byte + (h >> 2) over every byte of the name's UTF-16LE
// form, modulo 2^64.
uint64_t fileNameHash(std::u16string_view name, uint64_t seed);

// The id a "256_<hex>" stream name (UTF-8) stands for; none for a name of
// another form or with more than 16 digits.
std::optional<uint64_t> streamNameId(std::string_view streamName);

}  // namespace tdb
