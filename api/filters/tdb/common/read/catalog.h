// The Catalog stream of a Windows XP Thumbs.db: the original name and
// modification time of each thumbnail's picture. A 16-byte header (u16 its
// length, u16 version 7, u32 record count, u32 thumbnail width and height;
// the Windows before XP write versions 5 and 6 with the same header and
// records),
// then records end to end: u32 record length, u32 thumbnail index, u64
// FILETIME (UTC), the name in UTF-16LE with a terminator, then padding up to
// the record's length. All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hostdefs.h"

// The header's first two fields: u16 its length, u16 the version.
constexpr uint16_t kCatalogHeaderLength = 16;
constexpr uint16_t kCatalogVersion = 7;
constexpr uint16_t kOldestCatalogVersion = 5;
constexpr uint32_t kCatalogVersionField = 2;

// Versions 5 and 6 are read as version 7: their header and records are laid
// out the same.
[[nodiscard]] constexpr bool isCatalogVersion(uint16_t version) {
  return version >= kOldestCatalogVersion && version <= kCatalogVersion;
}

// A record as the Catalog holds it. The name is not copied: it points into
// the Catalog's bytes, valid while the visit lasts, so a record costs what
// the file holds and no name is cut at any length.
struct CatalogRecord {
  uint32_t thumbnailIndex;  // its stream's name is this number's digits reversed
  uint64_t modified;        // FILETIME: 100 ns since 1601-01-01, UTC
  const uint8_t* name;      // UTF-16LE, up to the first zero unit
  uint32_t nameUnits;
  // Units other than zero follow that first zero inside the record: the
  // name Windows shows ends there, and more is stored after it.
  bool nameCut;
};

// Unit `i` of the record's name.
[[nodiscard]] inline WideChar catalogNameUnit(const CatalogRecord& record, uint32_t i) {
  return static_cast<WideChar>(record.name[2 * i] | record.name[2 * i + 1] << 8);
}

struct CatalogVisitor {
  void* context;
  void (*visit)(void* context, const CatalogRecord& record);
};

// Calls `visitor` for each record of the Catalog's `size` bytes, in order.
// Returns 1 when the records fill the stream; -9 at the first record that
// does not fit or a header that is not a Catalog's, after the records
// before it.
[[nodiscard]] int32_t readCatalog(const uint8_t* bytes, uint32_t size, const CatalogVisitor& visitor);

// The thumbnail index an XP stream name stands for: its decimal digits
// written backwards ("1" is 1, "01" is 10, "21" is 12). False for any name
// that is not all digits, too long for 32 bits, or not exactly an index's
// digits: "10" and "100" would read as 1 only by dropping their zeros.
[[nodiscard]] bool thumbnailIndexOfStreamName(const WideChar* name, uint32_t* index);

// Room for filetimeToUtcText's text and its terminator.
constexpr size_t kUtcTextSize = 32;

// `filetime` as UTC in ISO 8601, "YYYY-MM-DDTHH:MM:SSZ", into `text` (of
// kUtcTextSize characters); fractions of a second are dropped.
void filetimeToUtcText(uint64_t filetime, char* text);
