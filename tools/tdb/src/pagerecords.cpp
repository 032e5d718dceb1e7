#include "pagerecords.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cacherecord.h"
#include "filters/tdb/common/read/entryscan.h"
#include "filters/tdb/common/read/catalog.h"
#include "filters/tdb/common/read/streamrecord.h"
#include "host/services.h"
#include "filetimetext.h"
#include "hosthandle.h"
#include "namehash.h"

namespace tdb {
namespace {

PageRecord cacheRecordOf(const CacheEntryRecord& entry) {
  PageRecord record;
  record.isCacheEntry = true;
  record.offset = entry.entryOffset;
  record.entrySize = entry.entrySize;
  record.payloadOffset = entry.payloadOffset;
  record.storedSize = entry.storedSize;
  record.payloadInside = entry.payloadInside;
  record.hash = entry.hash;
  NameText name = nameTextOf(entry.name, entry.nameUnits, entry.nameCut);
  record.name = std::move(name.text);
  record.nameExact = std::move(name.exact);
  record.nameCut = name.cut;
  record.headerChecksum = entry.headerChecksum;
  record.dataChecksum = entry.dataChecksum;
  record.payload = payloadFormatOf(entry.payloadFormat);
  return record;
}

// Where the walk of `records.entries` stopped, against the header and the
// file's size.
CacheWalk walkOf(const CacheFileFacts& facts, const cachelayout::Layout& layout, uint64_t fileSize,
                 const std::vector<PageRecord>& entries) {
  CacheWalk walk;
  walk.firstEntry = facts.firstEntry;
  walk.firstFree = facts.firstFree;
  walk.fileSize = fileSize;
  const uint32_t start = layout.walk == cachelayout::Walk::byEntryCount ? cachefile::kFirstEntryOffset : facts.firstEntry;
  // A walk that read nothing from a first entry past the file read nothing
  // after the file's header.
  walk.end = !entries.empty() ? uint64_t{entries.back().offset} + entries.back().entrySize
             : start <= fileSize ? start
                                 : layout.fileHeaderSize;
  // Entries are contiguous from the first to first-free; a first-free that
  // lies before the first entry or past the file is no end.
  const bool firstFreeHolds = facts.firstFree >= start && facts.firstFree <= fileSize;
  walk.expectedEnd = firstFreeHolds ? facts.firstFree : fileSize;
  // A last entry that claims to run past the end stops the walk where it
  // begins: nothing after its header was read as an entry.
  if (walk.end > walk.expectedEnd) walk.end = entries.empty() ? walk.expectedEnd : entries.back().offset;
  return walk;
}

// The entries of the file that no walk reached: found by their header
// checksum in every byte the walked entries do not account for. A walked
// entry whose header checksum holds accounts for everything up to its
// payload's end (a payload inside the entry and the file, sound or damaged,
// is that entry's); what lies after that inside it (its size may swallow
// entries) is looked at.
void findUnwalkedEntries(HostFile file, const cachelayout::Layout& layout, uint64_t fileSize,
                         const std::vector<PageRecord>& walked, std::vector<uint32_t>& found) {
  struct Found {
    const std::vector<PageRecord>* walked;
    size_t next = 0;  // walked entries before this one lie before the scan
    std::vector<uint32_t>* found;
  } state{&walked, 0, &found};
  const FoundEntryVisitor visitor{&state, [](void* context, const FoundEntry& entry) {
                                    auto* s = static_cast<Found*>(context);
                                    const std::vector<PageRecord>& w = *s->walked;
                                    while (s->next < w.size() && w[s->next].offset < entry.offset) ++s->next;
                                    if (s->next < w.size() && w[s->next].offset == entry.offset) return;
                                    s->found->push_back(static_cast<uint32_t>(entry.offset));
                                  }};
  const ByteSource source = hostFileSource(&file);
  const cachelayout::Layout* layouts[] = {&layout};
  uint64_t from = layout.fileHeaderSize;
  for (const PageRecord& entry : walked) {
    if (!entry.headerChecksum.ok()) continue;
    if (entry.offset > from) (void)scanForEntries(source, from, entry.offset, layouts, 1, visitor);
    const uint64_t accounted = entry.payloadInside ? uint64_t{entry.payloadOffset} + entry.storedSize
                                                   : uint64_t{entry.offset} + layout.entryHeaderSize;
    if (accounted > from) from = accounted;
  }
  if (from < fileSize) (void)scanForEntries(source, from, fileSize, layouts, 1, visitor);
}

void readCacheRecords(const WideString& hostName, FileRecords& records) {
  HostHandle file(hostName);
  if (file.get() == HOST_INVALID_FILE) {
    records.status = STATUS_OPEN_FAILED;
    return;
  }
  struct Visited {
    std::vector<uint32_t> offsets;
    std::vector<bool> pictures;
  } visited;
  const CacheEntryVisitor visitor{&visited, [](void* context, uint32_t offset, bool picture) {
                                    auto* v = static_cast<Visited*>(context);
                                    v->offsets.push_back(offset);
                                    v->pictures.push_back(picture);
                                  }};
  const cachelayout::Layout* layout = nullptr;
  uint32_t version = 0;
  records.status = visitCacheEntries(file.get(), visitor, &version, &layout);
  records.isCache = true;
  if (layout != nullptr) {
    records.version = version;
    records.release = layout->version == version ? std::string(layout->release)
                                                 : "unknown; read as " + std::string(layout->release) + "'s";
  }
  if (layout == nullptr) return;
  // The entries a walk read before it failed are kept: they tell where the
  // file breaks. A record takes a few hundred bytes: the list is made at its
  // final size, where growing by doubling would take up to twice that.
  records.entries.reserve(visited.offsets.size());
  for (size_t i = 0; i < visited.offsets.size(); ++i) {
    CacheEntryRecord entry;
    const int32_t status = readCacheEntryRecord(file.get(), *layout, visited.offsets[i], &entry);
    if (status != STATUS_OK) {
      if (records.status == STATUS_OK) records.status = status;
      return;
    }
    (visited.pictures[i] ? records.pages : records.noPicture).push_back(static_cast<uint32_t>(records.entries.size()));
    records.entries.push_back(cacheRecordOf(entry));
  }
  CacheFileFacts facts{};
  if (!readCacheFileFacts(file.get(), *layout, &facts)) return;
  const HostFile handle = file.get();
  const uint64_t fileSize = byteSourceSize(hostFileSource(&handle));
  records.walk = walkOf(facts, *layout, fileSize, records.entries);

  std::vector<uint32_t> unwalked;
  findUnwalkedEntries(handle, *layout, fileSize, records.entries, unwalked);
  for (const uint32_t offset : unwalked) {
    CacheEntryRecord entry;
    if (readCacheEntryRecord(handle, *layout, offset, &entry) != STATUS_OK) continue;
    PageRecord record = cacheRecordOf(entry);
    record.recovered = true;
    records.recovered.push_back(std::move(record));
  }
}

// A Catalog record at its real size: its name's units in the listing's one
// pool of names.
struct CatalogEntry {
  uint32_t thumbnailIndex;
  uint64_t modified;
  size_t nameStart;
  uint32_t nameUnits;
  bool nameCut;  // more is stored after the name's terminator
};

struct Listing {
  std::vector<PageRecord> elements;
  std::vector<CatalogEntry> catalog;
  WideString names;
  bool hasCatalog = false;

  NameText nameOf(const CatalogEntry& entry) const {
    return nameTextOf(names.data() + entry.nameStart, entry.nameUnits, entry.nameCut);
  }
};

void listElement(void* context, const ElementRecord& element) {
  auto* listing = static_cast<Listing*>(context);
  PageRecord record;
  record.isElement = true;
  record.page = element.page;
  NameText stream = nameTextOf(element.name, element.nameUnits);
  record.stream = std::move(stream.text);
  record.streamExact = std::move(stream.exact);
  record.isStream = element.isStream;
  record.streamSize = element.size;
  record.style = element.style;
  record.headerSize = element.headerSize;
  record.statedSizeFits = element.statedSizeFits;
  record.storedSize = element.statedSize;
  record.payload = payloadFormatOf(element.payloadFormat);
  record.holdsAllBytes = !element.isStream || element.holdsAllBytes;
  record.elementCreated = element.created;
  record.elementModified = element.modified;
  if (element.style == StreamStyle::type1) {
    record.type1 = element.type1;
    record.payload = element.type1.frameFits ? PayloadFormat::jpegType1 : PayloadFormat::none;
  }
  if (record.stream == "Catalog") listing->hasCatalog = true;
  listing->elements.push_back(std::move(record));
}

void listCatalogRecord(void* context, const CatalogRecord& record) {
  auto* listing = static_cast<Listing*>(context);
  const size_t start = listing->names.size();
  for (uint32_t i = 0; i < record.nameUnits; ++i) listing->names.push_back(catalogNameUnit(record, i));
  listing->catalog.push_back({record.thumbnailIndex, record.modified, start, record.nameUnits, record.nameCut});
}

// The root storage's times, from its directory entry: the first of the first
// directory sector. Read from the bytes, as not every storage library's
// statistics give them (wine's leave them 0); none for a header or entry that
// does not hold.
CompoundTimes rootTimesOf(const WideString& hostName) {
  constexpr uint32_t headerBytes = 512;
  constexpr uint32_t entryBytes = 128;
  constexpr uint8_t rootType = 5;
  CompoundTimes times;
  HostHandle file(hostName);
  if (file.get() == HOST_INVALID_FILE) return times;
  const HostFile handle = file.get();
  const ByteSource source = hostFileSource(&handle);
  uint8_t header[headerBytes];
  if (source.read(source.context, 0, header, headerBytes) != headerBytes) return times;
  const uint32_t sectorShift = cachefile::loadU32(header + 30) & 0xFFFF;
  const uint32_t firstDirectory = cachefile::loadU32(header + 48);
  // Sectors of 512 or 4096 bytes; the last few numbers mark ends and free sectors.
  if ((sectorShift != 9 && sectorShift != 12) || firstDirectory >= 0xFFFFFFFA) return times;
  uint8_t entry[entryBytes];
  const uint64_t at = (uint64_t{firstDirectory} + 1) << sectorShift;
  if (source.read(source.context, at, entry, entryBytes) != entryBytes || entry[66] != rootType) return times;
  times.created = cachefile::loadU64(entry + 100);
  times.modified = cachefile::loadU64(entry + 108);
  return times;
}

void readCompoundRecords(const WideString& hostName, FileRecords& records) {
  Listing listing;
  const CompoundListingVisitor visitor{&listing, listElement, listCatalogRecord};
  const int32_t status = listCompoundFile(hostName.c_str(), visitor);
  records.root = rootTimesOf(hostName);
  records.catalogDamaged = status == STATUS_BAD_FORMAT && listing.hasCatalog;
  records.status = records.catalogDamaged ? STATUS_OK : status;
  records.hasCatalog = listing.hasCatalog;
  // By index; of records that share one, the last names it.
  std::stable_sort(listing.catalog.begin(), listing.catalog.end(),
                   [](const CatalogEntry& a, const CatalogEntry& b) { return a.thumbnailIndex < b.thumbnailIndex; });
  const auto recordOfIndex = [&](uint32_t index) -> const CatalogEntry* {
    auto past = std::upper_bound(listing.catalog.begin(), listing.catalog.end(), index,
                                 [](uint32_t i, const CatalogEntry& e) { return i < e.thumbnailIndex; });
    if (past == listing.catalog.begin() || std::prev(past)->thumbnailIndex != index) return nullptr;
    return &*std::prev(past);
  };
  std::vector<uint32_t> withStream;
  for (PageRecord& record : listing.elements) {
    uint32_t index = 0;
    const WideString name = toWide(record.stream);
    if (!record.isStream || (record.style != StreamStyle::xp && record.style != StreamStyle::type1)) continue;
    if (!thumbnailIndexOfStreamName(name.c_str(), &index)) continue;
    const CatalogEntry* found = recordOfIndex(index);
    if (found == nullptr) continue;
    record.inCatalog = true;
    const NameText original = listing.nameOf(*found);
    record.original = original.text;
    record.originalExact = original.exact;
    record.originalCut = original.cut;
    record.modified = preciseUtcText(found->modified);
    withStream.push_back(index);
  }
  std::sort(withStream.begin(), withStream.end());
  for (size_t i = 0; i < listing.catalog.size(); ++i) {
    const CatalogEntry& entry = listing.catalog[i];
    // The last record of each index, as matched above.
    if (i + 1 < listing.catalog.size() && listing.catalog[i + 1].thumbnailIndex == entry.thumbnailIndex) continue;
    if (std::binary_search(withStream.begin(), withStream.end(), entry.thumbnailIndex)) continue;
    if (records.orphans.size() == maxOrphansKept) {
      ++records.orphansNotKept;
      continue;
    }
    NameText original = listing.nameOf(entry);
    OrphanRecord orphan;
    orphan.thumbnailIndex = entry.thumbnailIndex;
    orphan.original = std::move(original.text);
    orphan.originalExact = std::move(original.exact);
    orphan.originalCut = original.cut;
    orphan.modified = preciseUtcText(entry.modified);
    records.orphans.push_back(std::move(orphan));
  }
  records.entries = std::move(listing.elements);
  for (size_t i = 0; i < records.entries.size(); ++i) {
    if (records.entries[i].page != 0) records.pages.push_back(static_cast<uint32_t>(i));
  }
}

}  // namespace

PayloadFormat payloadFormatOf(int32_t format) {
  switch (format) {
    case FORMAT_JPEG: return PayloadFormat::jpeg;
    case FORMAT_PNG: return PayloadFormat::png;
    case FORMAT_BMP: return PayloadFormat::bmp;
    default: return PayloadFormat::none;
  }
}

const char* payloadFormatName(PayloadFormat format) {
  switch (format) {
    case PayloadFormat::jpeg: return "jpeg";
    case PayloadFormat::png: return "png";
    case PayloadFormat::bmp: return "bmp";
    case PayloadFormat::jpegType1: return "jpeg-type1";
    case PayloadFormat::none: break;
  }
  return "none";
}

const char* streamStyleName(StreamStyle style) {
  switch (style) {
    case StreamStyle::xp: return "xp";
    case StreamStyle::vista: return "vista";
    case StreamStyle::type1: return "type1";
    case StreamStyle::none: break;
  }
  return "";
}

std::string hexDigits(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool recordShowsDamage(const PageRecord& record) {
  if (record.isCacheEntry) return !record.headerChecksum.ok() || !record.dataChecksum.ok();
  if (record.isElement && record.style == StreamStyle::type1 && !record.type1.agrees()) return true;
  return record.isElement && record.style != StreamStyle::none && !record.statedSizeFits;
}

std::string recordId(const PageRecord& record) {
  if (record.isCacheEntry) return hexDigits(record.hash);
  const std::optional<uint64_t> id = record.isStream ? streamNameId(record.stream) : std::nullopt;
  return id ? hexDigits(*id) : std::string();
}

FileRecords readFileRecords(const WideString& hostName, int32_t format) {
  FileRecords records;
  if (format == FORMAT_TDB_CACHE) {
    readCacheRecords(hostName, records);
  } else {
    readCompoundRecords(hostName, records);
  }
  return records;
}

}  // namespace tdb
