/*
 * Decodes a thumbnail index of any known version through a table of layouts. The signature's place
 * and the version pick a row, the row says where the header fields and records lie, and the
 * records are then read in batches and handed one by one to the visitor. Compile-time checks tie
 * the rows to the fixed buffers, so a new row that outgrows them fails to build. File and
 * disk-image reads share one path, which differs only in its source and base offset.
 */
#include "filters/tdb/common/read/cacheindex.h"

#include <cstring>
#include <initializer_list>

#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/entryscan.h"
#include "host/services.h"

namespace cacheindex {
namespace {

using cachefile::loadU32;
using cachefile::loadU64;

// The cache files of each release, in the order of the cache-type field of
// their headers. No real index of Windows 8 or 8.1 has been seen: theirs
// follow those releases' cache types.
constexpr const char* kVistaCaches[] = {"32", "96", "256", "1024", "sr"};
constexpr const char* kWindows8Caches[] = {"16", "32", "48", "96", "256", "1024", "sr", "wide", "exif"};
constexpr const char* kWindows81Caches[] = {"16",  "32", "48",   "96",   "256",           "1024",
                                            "sr", "wide", "exif", "wide_alternate", "custom_stream"};
constexpr const char* kWindows10Caches[] = {"16",   "32", "48",   "96",   "256",           "768",          "1280",
                                            "1920", "2560", "sr", "wide", "exif", "wide_alternate", "custom_stream"};

// The header bytes any row reads (up to Windows 10's entry counts), and the
// largest record.
constexpr uint32_t kHeaderBytes = 84 + 4 * kMaxCacheFiles;
// Windows 10's record sets this: its offsets begin at 16 and take 4 bytes for each of 14 caches,
// 16 + 56 = 72.
constexpr uint32_t kMaxRecordSize = 72;

template <size_t N>
constexpr uint32_t countOf(const char* const (&)[N]) {
  return static_cast<uint32_t>(N);
}

// A name's place in its cache list is also its place in a record's offsets and in the header's
// tables, so reordering a list would tie offsets to the wrong cache file.
constexpr IndexLayout kLayouts[] = {
    {20, "Windows Vista", /*signatureField*/ 0, /*versionField*/ 4, /*recordsUsedField*/ 12,
     /*recordsInFileField*/ 16, /*cacheSizesField*/ kAbsent, /*cacheEntriesField*/ kAbsent, /*firstRecord*/ 24,
     /*recordSize*/ 40, /*filetimeField*/ 8, /*flagsField*/ 16, /*offsetsField*/ 20, countOf(kVistaCaches),
     kVistaCaches},
    {21, "Windows 7", 0, 4, 12, 16, kAbsent, kAbsent, 24, 32, kAbsent, 8, 12, countOf(kVistaCaches), kVistaCaches},
    {30, "Windows 8", 4, 8, 20, 24, kAbsent, kAbsent, 0x110, 56, kAbsent, 8, 16, countOf(kWindows8Caches),
     kWindows8Caches},
    {31, "Windows 8.1", 4, 8, 20, 24, kAbsent, kAbsent, 0x78, 64, kAbsent, 8, 16, countOf(kWindows81Caches),
     kWindows81Caches},
    // Exactly the stated records of 72 bytes fit from 0x90 to the end of
    // every real file.
    {32, "Windows 10 and 11", 4, 8, 20, 24, 28, 84, 0x90, 72, kAbsent, 8, 16, countOf(kWindows10Caches),
     kWindows10Caches},
};

// Every record field of a row lies inside its record, and the header's
// fields before its first record and inside the bytes read of it.
constexpr bool rowFits(const IndexLayout& layout) {
  // These bounds protect the two stack buffers of readCacheIndexAt. The entry counts of Windows 10
  // end at 84 + 4 * 14 = 140, exactly kHeaderBytes.
  if (layout.recordSize > kMaxRecordSize || layout.recordsInFileField + 4 > kHeaderBytes ||
      (layout.cacheEntriesField != kAbsent && layout.cacheEntriesField + 4 * layout.cacheFiles > kHeaderBytes)) {
    return false;
  }
  const uint32_t offsetsEnd = layout.offsetsField + 4 * layout.cacheFiles;
  // For Windows 10 the sizes end at 28 + 56 = 84, where the entry counts begin, and those end at
  // 140, before the first record at 0x90 (144).
  const bool tables = layout.cacheSizesField == kAbsent ||
                      (layout.cacheSizesField + 4 * layout.cacheFiles <= layout.firstRecord &&
                       layout.cacheEntriesField + 4 * layout.cacheFiles <= layout.firstRecord);
  return layout.cacheFiles <= kMaxCacheFiles && offsetsEnd <= layout.recordSize &&
         layout.flagsField + 4 <= layout.recordSize &&
         (layout.filetimeField == kAbsent || layout.filetimeField + 8 <= layout.recordSize) &&
         layout.recordsInFileField + 4 <= layout.firstRecord && tables;
}
static_assert([] {
  for (const IndexLayout& layout : kLayouts) {
    if (!rowFits(layout)) return false;
  }
  return true;
}());

// Records read at a time.
constexpr uint32_t kRecordsPerRead = 128;

// Whether a field lies wholly in the `got` bytes read: a 4-byte field at 24 needs 28 of them. The
// sign is tested first because a negative count would become a huge one in the cast.
bool fieldRead(uint32_t field, uint32_t width, int32_t got) {
  return got >= 0 && field + width <= static_cast<uint32_t>(got);
}

// The record starts zeroed, so offsets past the layout's cacheFiles stay 0, which namesNoEntry
// takes for no entry, and a layout without a file time reports 0.
IndexRecord recordOf(const IndexLayout& layout, const uint8_t* bytes, uint32_t position) {
  IndexRecord record{};
  record.position = position;
  record.hash = loadU64(bytes);
  record.flags = loadU32(bytes + layout.flagsField);
  if (layout.filetimeField != kAbsent) record.filetime = loadU64(bytes + layout.filetimeField);
  for (uint32_t i = 0; i < layout.cacheFiles; ++i) record.offsets[i] = loadU32(bytes + layout.offsetsField + 4 * i);
  return record;
}

}  // namespace

const IndexLayout* indexLayoutFor(uint32_t version) {
  for (const IndexLayout& layout : kLayouts) {
    if (layout.version == version) return &layout;
  }
  return nullptr;
}

uint32_t signatureOffset(const uint8_t* bytes, uint32_t size) {
  for (const uint32_t at : {0u, 4u}) {
    // The size is tested before the load, so a short buffer is not read past its end: with 6 bytes
    // only offset 0 is tried.
    if (size >= at + 4 && loadU32(bytes + at) == kSignature) return at;
  }
  return kAbsent;
}

int32_t readCacheIndex(HostFile file, IndexHeader* header, const IndexVisitor& visitor) {
  return readCacheIndexAt(hostFileSource(&file), 0, header, visitor);
}

int32_t readCacheIndexAt(const ByteSource& source, uint64_t base, IndexHeader* header, const IndexVisitor& visitor) {
  // Cleared first, so that on an early return the layout is null and the cache table is marked as
  // not stored.
  std::memset(header, 0, sizeof *header);
  uint8_t bytes[kHeaderBytes] = {};
  // A source that reads nothing is no index (an empty file) rather than a failed read.
  const auto got = static_cast<int32_t>(source.read(source.context, base, bytes, kHeaderBytes));
  const uint32_t signature = signatureOffset(bytes, static_cast<uint32_t>(got));
  if (signature == kAbsent) return STATUS_BAD_FORMAT;
  const uint32_t versionField = signature + 4;
  if (!fieldRead(versionField, 4, got)) return STATUS_READ_FAILED;
  header->version = loadU32(bytes + versionField);
  const IndexLayout* layout = indexLayoutFor(header->version);
  // The signature must also be where this version keeps it: version 32 with its signature at 0 is
  // refused. The version is already in the header by then, so the caller can report it.
  if (layout == nullptr || layout->signatureField != signature) return STATUS_BAD_FORMAT;
  // One check covers both counts, as recordsUsedField comes before recordsInFileField in every
  // row.
  if (!fieldRead(layout->recordsInFileField, 4, got)) return STATUS_READ_FAILED;
  header->layout = layout;
  header->recordsUsed = loadU32(bytes + layout->recordsUsedField);
  header->recordsInFile = loadU32(bytes + layout->recordsInFileField);
  if (layout->cacheSizesField != kAbsent) {
    // The entry counts follow the sizes, so having read them to their end means the sizes were
    // read too.
    if (!fieldRead(layout->cacheEntriesField, 4 * layout->cacheFiles, got)) return STATUS_READ_FAILED;
    header->hasCacheTable = true;
    for (uint32_t i = 0; i < layout->cacheFiles; ++i) {
      header->cacheSizes[i] = loadU32(bytes + layout->cacheSizesField + 4 * i);
      header->cacheEntries[i] = loadU32(bytes + layout->cacheEntriesField + 4 * i);
    }
  }

  uint8_t records[kRecordsPerRead * kMaxRecordSize];
  uint32_t position = 0;
  while (position < header->recordsInFile) {
    // The last batch is cut to what remains: 300 stated records are read as 128, 128 and 44.
    const uint32_t wanted = header->recordsInFile - position < kRecordsPerRead ? header->recordsInFile - position
                                                                                : kRecordsPerRead;
    // Widened to 64 bits before multiplying, since a stated count is not bounded here and 72-byte
    // records pass 4 GB after some 59 million.
    const uint64_t at = base + layout->firstRecord + uint64_t{position} * layout->recordSize;
    const uint32_t read = source.read(source.context, at, records, wanted * layout->recordSize);
    // A partial record at the end is dropped: 200 bytes of 72-byte records give 2 whole ones.
    const uint32_t whole = read / layout->recordSize;
    for (uint32_t i = 0; i < whole; ++i, ++position) {
      const uint8_t* at = records + i * layout->recordSize;
      // Unused records are skipped but still advance the position, so it remains the record's
      // place in the file. The record passed is a temporary, so a visitor that keeps it must copy
      // it.
      if (loadU64(at) != 0) visitor.record(visitor.context, recordOf(*layout, at, position));
    }
    // Checked after the whole records have been delivered. It also ends the loop when a read
    // yields no record, as the position would then never advance.
    if (whole < wanted) return STATUS_READ_FAILED;
  }
  return STATUS_OK;
}

}  // namespace cacheindex
