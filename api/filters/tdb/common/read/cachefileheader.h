// The file header of a thumbnail cache, read by its layout's row.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cachelayout.h"

struct CacheFileHeader {
  uint32_t signature;   // "CMMM"
  uint32_t version;     // selects the layout
  uint32_t cacheType;   // the thumbnails' size class
  uint32_t firstEntry;  // where the entries begin (the original walk begins at 24 whatever it says)
  uint32_t firstFree;   // the start of the trailing free block; the original walk's end
  uint32_t entryCount;  // 0 where the layout keeps no count
  bool hasEntryCount;

  // `bytes` holds layout.fileHeaderSize bytes.
  [[nodiscard]] static CacheFileHeader parse(const cachelayout::Layout& layout, const uint8_t* bytes) {
    using cachefile::loadU32;
    const bool hasCount = layout.entryCountField != cachelayout::kAbsent;
    return {loadU32(bytes + cachelayout::kSignatureField),
            loadU32(bytes + cachelayout::kVersionField),
            loadU32(bytes + cachelayout::kCacheTypeField),
            loadU32(bytes + layout.firstEntryField),
            loadU32(bytes + layout.firstFreeField),
            hasCount ? loadU32(bytes + layout.entryCountField) : 0,
            hasCount};
  }
};
