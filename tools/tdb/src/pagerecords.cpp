#include "pagerecords.h"

#include <cstdio>
#include <map>

#include "filters/tdb/common/read/cacherecord.h"
#include "filters/tdb/common/read/catalog.h"
#include "filters/tdb/common/read/streamrecord.h"
#include "host/services.h"
#include "hosthandle.h"

namespace tdb {
namespace {

PayloadFormat payloadFormatOf(int32_t format) {
  switch (format) {
    case FORMAT_JPEG: return PayloadFormat::jpeg;
    case FORMAT_PNG: return PayloadFormat::png;
    case FORMAT_BMP: return PayloadFormat::bmp;
    default: return PayloadFormat::none;
  }
}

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
    if (visited.pictures[i]) records.pages.push_back(static_cast<uint32_t>(records.entries.size()));
    records.entries.push_back(cacheRecordOf(entry));
  }
}

struct Listing {
  std::vector<PageRecord> elements;
  std::map<uint32_t, CatalogRecord> catalog;
  bool hasCatalog = false;
};

std::string timeText(uint64_t filetime) {
  char text[kUtcTextSize];
  filetimeToUtcText(filetime, text);
  return text;
}

void readCompoundRecords(const WideString& hostName, FileRecords& records) {
  Listing listing;
  const CompoundListingVisitor visitor{
      &listing,
      [](void* context, const ElementRecord& element) {
        auto* l = static_cast<Listing*>(context);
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
        if (element.style == StreamStyle::type1) {
          record.type1 = element.type1;
          record.payload = element.type1.frameFits ? PayloadFormat::jpegType1 : PayloadFormat::none;
        }
        if (record.stream == "Catalog") l->hasCatalog = true;
        l->elements.push_back(std::move(record));
      },
      [](void* context, const CatalogRecord& entry) { static_cast<Listing*>(context)->catalog[entry.thumbnailIndex] = entry; }};
  const int32_t status = listCompoundFile(hostName.c_str(), visitor);
  records.catalogDamaged = status == STATUS_BAD_FORMAT && listing.hasCatalog;
  records.status = records.catalogDamaged ? STATUS_OK : status;
  records.hasCatalog = listing.hasCatalog;
  std::map<uint32_t, bool> withStream;
  for (PageRecord& record : listing.elements) {
    uint32_t index = 0;
    const WideString name = toWide(record.stream);
    if (!record.isStream || (record.style != StreamStyle::xp && record.style != StreamStyle::type1)) continue;
    if (!thumbnailIndexOfStreamName(name.c_str(), &index)) continue;
    const auto found = listing.catalog.find(index);
    if (found == listing.catalog.end()) continue;
    record.inCatalog = true;
    NameText original = nameTextOf(found->second.name, found->second.nameUnits, found->second.nameCut);
    record.original = std::move(original.text);
    record.originalExact = std::move(original.exact);
    record.originalCut = original.cut;
    record.modified = timeText(found->second.modified);
    withStream[index] = true;
  }
  for (const auto& [index, entry] : listing.catalog) {
    if (withStream.count(index) != 0) continue;
    NameText original = nameTextOf(entry.name, entry.nameUnits, entry.nameCut);
    OrphanRecord orphan;
    orphan.thumbnailIndex = index;
    orphan.original = std::move(original.text);
    orphan.originalExact = std::move(original.exact);
    orphan.originalCut = original.cut;
    orphan.modified = timeText(entry.modified);
    records.orphans.push_back(std::move(orphan));
  }
  records.entries = std::move(listing.elements);
  for (size_t i = 0; i < records.entries.size(); ++i) {
    if (records.entries[i].page != 0) records.pages.push_back(static_cast<uint32_t>(i));
  }
}

}  // namespace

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
