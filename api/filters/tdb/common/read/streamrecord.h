// The elements of a compound-file Thumbs.db as people who examine these
// files see them: each root element in enumeration order, with the page it
// is (the filter's pages are its thumbnail streams in that order), a
// stream's size, header style and stated payload size, and the Catalog's
// records.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/catalog.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "host/hostdefs.h"

// Element names of a compound file hold at most 31 units and a terminator.
constexpr uint32_t kMaxElementNameUnits = 32;

// Catalogs larger than this are not read (Windows' hold a record of a few
// dozen bytes per thumbnail).
constexpr uint32_t kMaxCatalogBytes = 16u << 20;

enum class StreamStyle : uint8_t {
  none,   // a storage, or a stream with neither header
  xp,     // 12-byte header: u32 12, u32 1 (or the thumbnail's index), u32 payload size
  vista,  // 24-byte header: u32 24, u32 3, u32 payload size, u32, u64
  type1,  // the XP header, then u32 1, u32 payload size, u32 width, u32 height: 28 bytes
};

struct ElementRecord {
  uint32_t position;  // 1-based, in enumeration order
  uint32_t page;      // the page it is (1-based); 0 for an element that is no thumbnail
  bool isStream;
  uint32_t nameUnits;
  WideChar name[kMaxElementNameUnits];
  uint64_t size;
  StreamStyle style;
  uint32_t headerSize;    // 12, 24, 28, or 0 without a header
  uint32_t statedSize;    // the header's payload size (a type-1 stream's second header's)
  bool statedSizeFits;    // statedSize == size - headerSize
  // FORMAT_PNG, FORMAT_JPEG, FORMAT_BMP after the header, or at the start of
  // a stream without one; 0: none of them.
  int32_t payloadFormat;
  // The stream's last byte reads: its chain holds every byte its size states
  // (a file cut short, or a chain that runs past the file's end, does not).
  bool holdsAllBytes;
  // A type-1 stream's headers and frame (its payload is FORMAT_JPEG when the
  // frame is one without tables).
  thumbstream::Type1Frame type1;
  // The element's creation and modification times as its statistics give
  // them (FILETIME; 0 where the file keeps none, as Windows leaves them for
  // streams, or where the storage does not report them).
  uint64_t created;
  uint64_t modified;
};


struct CompoundListingVisitor {
  void* context;
  void (*element)(void* context, const ElementRecord& record);
  void (*catalog)(void* context, const CatalogRecord& record);  // may be null
};

// Opens `fileName` read-only and reports each root element, and the records
// of a stream named "Catalog". Returns 1; the status of the open (as the
// census gives it); -5 when the elements cannot be enumerated; -7 when a
// stream cannot be read (after every element, that one with holdsAllBytes
// false); -9 for a Catalog that is damaged, after the records before the
// damage and every element.
[[nodiscard]] int32_t listCompoundFile(const WideChar* fileName, const CompoundListingVisitor& visitor);
