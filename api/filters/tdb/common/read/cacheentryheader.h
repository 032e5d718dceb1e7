// The header at the start of every thumbnail cache entry, read by its
// layout's row: one parse for every layout. The name (UTF-16LE, no
// terminator) follows the header, then the padding; where the payload lies
// is cacheregion.h's to say.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cachelayout.h"
#include "host/records.h"

struct CacheEntryHeader {
  uint32_t signature;  // "CMMM" in every entry; anything else is no entry
  uint32_t entrySize;  // the whole entry, this header included
  uint64_t hash;       // the thumbnail cache ID
  uint32_t nameSize;   // bytes of the name after the header
  uint32_t paddingSize;
  uint32_t dataSize;  // the payload's bytes; 0: no picture
  uint32_t width;     // the picture's size; 0 where the layout does not store it
  uint32_t height;
  uint64_t dataChecksum;
  uint64_t headerChecksum;  // CRC-64 of the header bytes before this field

  // `bytes` holds layout.entryHeaderSize bytes.
  [[nodiscard]] static CacheEntryHeader parse(const cachelayout::Layout& layout, const uint8_t* bytes);

  [[nodiscard]] bool hasSignature() const { return signature == cachefile::kSignature; }
  // An entry that is a page: its signature and a payload.
  [[nodiscard]] bool holdsPicture() const { return hasSignature() && dataSize != 0; }
  // What a first-free walk takes for an entry: its signature and room for its
  // own header, so that the walk moves forward.
  [[nodiscard]] bool isEntry(const cachelayout::Layout& layout) const {
    return hasSignature() && entrySize >= layout.entryHeaderSize;
  }
};

// An entry header's bytes as read, large enough for every layout.
using CacheEntryHeaderBytes = uint8_t[cachelayout::kMaxEntryHeaderSize];

// Reads layout.entryHeaderSize bytes at `offset` into `bytes` and parses
// them. False on a short read; `out` is then untouched.
[[nodiscard]] bool readCacheEntryHeader(HostFile file, const cachelayout::Layout& layout, uint32_t offset,
                                        CacheEntryHeaderBytes& bytes, CacheEntryHeader* out);
