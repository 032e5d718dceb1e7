// Finding thumbnails in any bytes without a file system: a disk image,
// unallocated space, a pagefile. The image is read in large chunks, each
// overlapping the next by the longest header a find is told by, on several
// workers; what each chunk holds is found by the proof each kind carries:
//   - cache entries: "CMMM" whose header CRC-64 holds for a layout, their
//     data checksum telling whether the payload is whole; entries that lie
//     end to end are one cache, with its file header when one points at them;
//   - compound files: the signature at a 512-byte boundary with a header
//     that parses, listed as `info` lists a Thumbs.db when their storage opens;
//   - stream fragments: a Thumbs.db stream's XP or Vista header and the
//     picture after it, kept only when the picture decodes;
//   - index records: a thumbcache_idx.db header of a known version and the
//     records it states.
// Nothing else is reported: a planted signature, random bytes or an entry
// cut in its header give nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/cacheindex.h"
#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/cacherecord.h"
#include "imagesource.h"
#include "pagerecords.h"

namespace tdb {

// Bytes of the image a worker takes at once (it reads them a window of
// 256 KiB and one overlap at a time): memory is a window per worker whatever
// the image's size, plus what is found.
constexpr uint32_t carveChunkBytes = 4u << 20;

// A picture told by a stream header is taken as at most this many bytes.
constexpr uint32_t maxCarvedPictureBytes = 16u << 20;

// A compound file whose sectors reach further than this is no Thumbs.db.
constexpr uint32_t maxCarvedCompoundBytes = 64u << 20;

enum class CarveKind : uint8_t { cacheEntry, compoundFile, xpStream, vistaStream, index };

// "entry", "compound", "xp-stream", "vista-stream", "index".
const char* carveKindName(CarveKind kind);

// Where a find's picture lies in the image, as far as the image holds it.
struct CarvedPicture {
  uint64_t offset = 0;
  uint32_t size = 0;
  PayloadFormat format = PayloadFormat::none;
};

// A thumbnail stream of a carved compound file: its picture, read through
// the compound reader over the private copy, so a stream whose sectors are
// not in one run of the image's bytes is read whole.
struct CarvedStream {
  size_t element = 0;  // of the find's records->entries
  PayloadFormat format = PayloadFormat::none;
  std::vector<uint8_t> picture;  // the stream after its header
};

struct CarveFind {
  uint64_t offset = 0;  // in the image: the entry, the compound file, the stream header, the index
  CarveKind kind = CarveKind::cacheEntry;
  // Every byte the find states is in the image and checks out: an entry's
  // data checksum holds, a fragment's picture ends at its stated size, a
  // compound file's sectors all lie in the image.
  bool whole = false;
  CarvedPicture picture;  // size 0: none

  // A cache entry. Layouts 26 to 32 keep the same entry header: an entry
  // alone is read as the latest of them, one in a cache whose file header
  // was found as that header's version.
  const cachelayout::Layout* layout = nullptr;
  uint64_t hash = 0;
  uint32_t entrySize = 0;
  uint32_t storedSize = 0;  // the payload's stated size
  uint32_t width = 0;       // where the layout stores them
  uint32_t height = 0;
  std::string name;
  std::u16string nameExact;
  bool nameCut = false;
  StoredChecksum headerChecksum{};
  StoredChecksum dataChecksum{};  // computed 0 when the image does not hold the payload
  bool payloadHeld = false;
  size_t cache = SIZE_MAX;  // of CarveResult::caches

  // A stream fragment: the size its header states, and the compound file
  // it lies in, when one was found around it.
  uint32_t statedSize = 0;
  uint64_t within = UINT64_MAX;

  // A compound file: the bytes its sectors span, and its records as `info`
  // reads them.
  uint64_t extent = 0;
  std::shared_ptr<FileRecords> records;
  std::vector<CarvedStream> streams;

  // An index: its header and used records.
  cacheindex::IndexHeader indexHeader{};
  std::vector<cacheindex::IndexRecord> indexRecords;
};

// Entries that lie end to end, as one cache file held them.
struct CarvedCache {
  uint64_t offset = 0;  // of the file header when found, else of the first entry
  uint64_t firstEntry = 0;
  uint64_t end = 0;  // after the last entry
  size_t entries = 0;
  bool hasFileHeader = false;
  uint32_t version = 0;  // the file header's; 0 without one
  const cachelayout::Layout* layout = nullptr;
};

struct CarveResult {
  uint64_t imageSize = 0;
  std::vector<CarveFind> finds;  // in offset order
  std::vector<CarvedCache> caches;
  std::string error;  // a compound file that could not be listed, when one could not
};

// The name of the layout a find or cache was read by: "Windows 7",
// "Windows 8 to 11" for an entry without its file header.
std::string carvedRelease(const cachelayout::Layout* layout, uint32_t version);
// A find's, by its cache's file header when one was found.
std::string carvedRelease(const CarveFind& find, const CarveResult& result);

// Scans the whole image with `jobs` workers, drawing a progress line labelled
// `label` on a terminal. Compound files found are listed from a private
// copy of their bytes (never the image), made in a temporary folder.
CarveResult carveImage(ImageSource& image, const std::string& label, int32_t jobs);

// The bytes of a find's picture, read from the image; empty when it has none
// or it cannot be read.
std::vector<uint8_t> carvedPictureBytes(ImageSource& image, const CarveFind& find);

}  // namespace tdb
