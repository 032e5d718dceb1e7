// What each page of a database is, beyond what fltInfo reports: read by the
// container-reading units the filter is built from, linked into tdb beside
// the filter it loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/tdb/common/read/cacherecord.h"
#include "filters/tdb/common/read/streamrecord.h"
#include "origin.h"
#include "widetext.h"

namespace tdb {

// A payload's format as its bytes say.
// A payload's format as its bytes say; jpegType1: a type-1 stream's JPEG
// without tables.
enum class PayloadFormat : uint8_t { none, jpeg, png, bmp, jpegType1 };

struct PageRecord {
  // A thumbnail cache entry.
  bool isCacheEntry = false;
  uint32_t offset = 0;     // of the entry in the file
  uint32_t entrySize = 0;  // the whole entry, its header included
  uint32_t payloadOffset = 0;
  uint32_t storedSize = 0;   // the payload's bytes as stored
  bool payloadInside = false;  // the payload lies inside its entry and the file
  uint64_t hash = 0;           // the entry's hash, which identifies it
  std::string name;          // UTF-8
  std::u16string nameExact;  // the name's units when `name` is not exactly them (nameTextOf)
  bool nameCut = false;      // the entry holds more of the name than was read
  // Found by its header checksum where no walk of the file's entries
  // reaches: no page of the filter's shows it.
  bool recovered = false;
  StoredChecksum headerChecksum{};
  StoredChecksum dataChecksum{};

  // An element of a compound file.
  bool isElement = false;
  uint32_t page = 0;  // the page it is; 0 for an element that is no thumbnail
  std::string stream;  // the element's name, UTF-8
  std::u16string streamExact;  // its units when `stream` is not exactly them
  bool isStream = false;
  uint64_t streamSize = 0;
  StreamStyle style = StreamStyle::none;
  uint32_t headerSize = 0;  // of the style's header; 0 without one
  bool statedSizeFits = false;  // the header's payload size is the stream's less the header
  bool holdsAllBytes = true;  // every byte of the stream's stated size reads
  thumbstream::Type1Frame type1;  // a type-1 stream's headers and frame
  std::string original;     // the Catalog's name of the picture, UTF-8; empty when none
  std::u16string originalExact;  // its units when `original` is not exactly them
  bool originalCut = false;      // the Catalog's record stores more after the name's terminator
  std::string modified;     // the Catalog's time of the picture, ISO 8601 UTC to 100 ns; empty when none
  bool inCatalog = false;
  // The element's own directory times (FILETIME; 0 where the file keeps
  // none, as Windows leaves them for streams).
  uint64_t elementCreated = 0;
  uint64_t elementModified = 0;

  // Both kinds.
  PayloadFormat payload = PayloadFormat::none;
  PageOrigin origin;  // filled by the sources read beside the database (provenance.h)
};

// A Catalog record whose stream is not in the file: a picture whose
// thumbnail Windows removed.
struct OrphanRecord {
  uint32_t thumbnailIndex = 0;
  std::string original;          // UTF-8
  std::u16string originalExact;  // its units when `original` is not exactly them
  bool originalCut = false;      // the record holds more of the name than was read
  std::string modified;
  bool namesChecked = false;  // the folder's names were read
  bool present = false;       // and a file of this name is there
};

// Catalog records without a stream kept one by one; beyond, only counted. A
// Catalog of 16 MiB holds up to a million records that name nothing.
constexpr size_t maxOrphansKept = 1000;

// Where a cache's walk went, against where its header and its size say the
// entries lie.
struct CacheWalk {
  uint32_t firstEntry = 0;
  uint32_t firstFree = 0;
  uint64_t fileSize = 0;
  // Where the walk stopped: the end of the last entry it read, or the first
  // entry's offset when it read none.
  uint64_t end = 0;
  // Where it should have gone on to: the first free byte, or the end of the
  // file when first-free is damaged or lies past it.
  uint64_t expectedEnd = 0;
  [[nodiscard]] bool brokeOff() const { return end < expectedEnd; }
};

// A compound file's root storage's own times (FILETIME; 0 where none is kept).
struct CompoundTimes {
  uint64_t created = 0;
  uint64_t modified = 0;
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
  // A cache's entries that a walk reads but that hold no picture (an id and
  // a name, no payload): no page of the filter's, indexes into `entries`.
  std::vector<uint32_t> noPicture;
  // A cache: its walk, and the entries no walk reaches, in file order.
  CacheWalk walk;
  std::vector<PageRecord> recovered;
  // A compound file: whether it has a Catalog, its records without a
  // stream (the first maxOrphansKept, and how many more), and whether it
  // could be read whole.
  bool hasCatalog = false;
  bool catalogDamaged = false;
  CompoundTimes root;  // the root storage's directory times
  std::vector<OrphanRecord> orphans;
  size_t orphansNotKept = 0;
};

// Reads the records of the database the host knows as `hostName` (a file
// name, or the redirected name of standard input), of the container that
// fltInfo reported (FORMAT_TDB or FORMAT_TDB_CACHE).
FileRecords readFileRecords(const WideString& hostName, int32_t format);

// The payload format of a host picture format (FORMAT_JPEG, FORMAT_PNG,
// FORMAT_BMP); none for any other.
PayloadFormat payloadFormatOf(int32_t format);

// The records' values as tdb prints them.
const char* payloadFormatName(PayloadFormat format);  // "jpeg", "png", "bmp", "jpeg-type1", "none"
const char* streamStyleName(StreamStyle style);       // "xp", "vista", "type1", "" for none
std::string hexDigits(uint64_t value);                // 16 lowercase digits: hashes, checksums

// Whether a record shows damage: a checksum that does not match, or a stream
// header whose size is not the stream's (or a type-1 stream's picture size,
// not its JPEG's).
bool recordShowsDamage(const PageRecord& record);

// The id a page's record stands for, 16 hexadecimal digits: a cache entry's
// hash, the id of a "256_<hex>" stream; empty for a stream of another name.
std::string recordId(const PageRecord& record);

}  // namespace tdb
