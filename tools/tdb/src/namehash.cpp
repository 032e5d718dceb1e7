/*
 * Hashes a name two bytes per UTF-16 unit, low byte first, and reads the id out of a stream name
 * as a number to compare with such a hash.
 */
#include "namehash.h"

namespace tdb {

uint64_t fileNameHash(std::u16string_view name, uint64_t seed) {
  uint64_t h = seed;
  for (const char16_t unit : name) {
    for (const uint64_t byte : {static_cast<uint64_t>(unit & 0xFF), static_cast<uint64_t>(unit >> 8)}) {
      h ^= h * 0x820 + byte + (h >> 2);
    }
  }
  return h;
}

std::optional<uint64_t> streamNameId(std::string_view streamName) {
  constexpr std::string_view prefix = "256_";
  if (streamName.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = streamName.substr(prefix.size());
  // Sixteen digits fill 64 bits, so the shift below loses none: "256_1f" gives 1, then 1 * 16 + 15
  // = 31.
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  uint64_t id = 0;
  for (const char c : digits) {
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (value < 0) return std::nullopt;
    id = id << 4 | static_cast<uint64_t>(value);
  }
  return id;
}

}  // namespace tdb
