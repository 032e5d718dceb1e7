// What each page of a database is, beyond what fltInfo reports: read by the
// container-reading units the filter is built from, linked into tdb beside
// the filter it loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "widetext.h"

namespace tdb {

// A checksum as stored in the file and as computed from its bytes, both as
// 16 hexadecimal digits.
struct ChecksumState {
  std::string stored;
  std::string computed;
  bool ok = false;
};

struct PageRecord {
  // A thumbnail cache entry.
  bool isCacheEntry = false;
  uint32_t offset = 0;     // of the entry in the file
  uint32_t entrySize = 0;  // the whole entry, its header included
  uint32_t payloadOffset = 0;
  uint32_t storedSize = 0;   // the payload's bytes as stored
  bool payloadInside = false;  // the payload lies inside its entry and the file
  std::string hash;          // 16 hexadecimal digits
  std::string name;          // UTF-8
  ChecksumState headerChecksum;
  ChecksumState dataChecksum;

  // An element of a compound file.
  bool isElement = false;
  uint32_t page = 0;  // the page it is; 0 for an element that is no thumbnail
  std::string stream;  // the element's name, UTF-8
  bool isStream = false;
  uint64_t streamSize = 0;
  std::string style;        // "xp", "vista", "type1", or empty for a stream with neither header
  bool statedSizeFits = false;  // the header's payload size is the stream's less the header
  // A type-1 stream: its XP header's size fits too, its JPEG is a frame
  // without tables, and the picture's size in its second header and frame.
  bool xpHeaderFits = false;
  bool frameFits = false;
  uint32_t statedWidth = 0;
  uint32_t statedHeight = 0;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  std::string original;     // the Catalog's name of the picture, UTF-8; empty when none
  std::string modified;     // the Catalog's time of the picture, ISO 8601 UTC; empty when none
  bool inCatalog = false;

  // Both: the payload's format as the bytes say, "jpeg", "png", "bmp",
  // "jpeg-type1" (a JPEG without tables), or "none" for anything else.
  std::string payload = "none";
};

// A Catalog record whose stream is not in the file.
struct OrphanRecord {
  uint32_t thumbnailIndex = 0;
  std::string original;
  std::string modified;
};

struct FileRecords {
  int32_t status = 0;  // 1 when the records could be read; otherwise a filter status
  // A thumbnail cache: its layout.
  bool isCache = false;
  uint32_t version = 0;
  std::string release;  // the Windows release that writes that layout
  // Every record read, in file order: a cache's entries, pictures or not,
  // or a compound file's elements. Page N (from 1) is entries[pages[N - 1]].
  std::vector<PageRecord> entries;
  std::vector<uint32_t> pages;
  // A compound file: whether it has a Catalog, its records without a
  // stream, and whether it could be read whole.
  bool hasCatalog = false;
  bool catalogDamaged = false;
  std::vector<OrphanRecord> orphans;
};

// Reads the records of the database the host knows as `hostName` (a file
// name, or the redirected name of standard input), of the container that
// fltInfo reported (FORMAT_TDB or FORMAT_TDB_CACHE).
FileRecords readFileRecords(const WideString& hostName, int32_t format);

// The name of a host payload format for people and file names.
const char* payloadFormatName(int32_t format);

}  // namespace tdb
