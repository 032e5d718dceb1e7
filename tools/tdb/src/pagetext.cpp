#include "pagetext.h"

#include <cinttypes>
#include <cstdio>

#include "filetimetext.h"
#include "host/hostdefs.h"
#include "output.h"

namespace tdb {
namespace {

std::string checksumsText(const PageRecord& record) {
  const bool header = record.headerChecksum.ok();
  const bool data = record.dataChecksum.ok();
  if (header && data) return "ok";
  if (!header && !data) return "both bad";
  return header ? "data bad" : "header bad";
}

nlohmann::ordered_json checksumJson(const StoredChecksum& checksum) {
  return {{"stored", hexDigits(checksum.stored)}, {"computed", hexDigits(checksum.computed)}, {"ok", checksum.ok()}};
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

template <typename... Fields>
std::string csvLine(const Fields&... fields) {
  std::string line;
  bool first = true;
  for (const std::string& field : {std::string(fields)...}) {
    if (!first) line += ',';
    line += csvField(field);
    first = false;
  }
  return line + "\n";
}

std::string timeOrEmpty(uint64_t filetime) { return filetime == 0 ? std::string() : preciseUtcText(filetime); }

// What the search database says of the file, after its path.
std::string searchFacts(const PageOrigin& origin) {
  std::string facts;
  const auto add = [&facts](const std::string& fact) { facts += (facts.empty() ? "" : "; ") + fact; };
  if (origin.hasSize) add(std::to_string(origin.size) + " bytes");
  if (origin.modified != 0) add("modified " + preciseUtcText(origin.modified));
  if (origin.created != 0) add("created " + preciseUtcText(origin.created));
  if (origin.accessed != 0) add("accessed " + preciseUtcText(origin.accessed));
  return facts;
}

// The lines below a page's row that say where it came from.
void printOrigin(const PageRecord& record) {
  const PageOrigin& origin = record.origin;
  if (origin.indexRead) {
    const std::string caches = origin.indexed ? "in " + joinedNames(origin.caches, ", ") : "no record of this id";
    printOut("        index: %s\n", caches.c_str());
  }
  if (!origin.searched) return;
  if (!origin.found) {
    printOut("        search database: no file of this id\n");
    return;
  }
  const std::string facts = searchFacts(origin);
  printOut("        path: %s%s\n", origin.path.c_str(), facts.empty() ? "" : (" (" + facts + ")").c_str());
}

}  // namespace

const char* missingFromFolder = "no file of this name in the folder";

std::string joinedNames(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : separator) + name;
  return text;
}

const char* containerTitle(int32_t format) {
  return format == FORMAT_TDB_CACHE ? "thumbnail cache" : format == FORMAT_TDB ? "compound file" : "unknown container";
}

std::string fileSummary(const PageInfo& first, const FileRecords& records) {
  std::string text = std::string(containerTitle(first.format)) + ", format " + std::to_string(first.format) + ", " +
                     std::to_string(first.totalPages) + " page" + (first.totalPages == 1 ? "" : "s");
  if (records.isCache && records.version != 0) {
    text += "; layout version " + std::to_string(records.version) + " (" + records.release + ")";
  }
  if (!records.orphans.empty()) text += "; " + std::to_string(records.orphans.size()) + " removed";
  return text;
}

void printPageHeader(const FileRecords& records) {
  printOut("  page  width  height  bpp  compression   resolution         bytes");
  if (records.isCache) {
    printOut("      offset    stored  payload  checksums   name\n");
  } else {
    printOut("  stream               original (modified, UTC)\n");
  }
}

void printPage(const PageDescription& info, const PageRecord* record) {
  printOut("  %4d  %5d  %6d  %3d  %-12s %5d x %-5d %12" PRIu64, info.pageNumber, info.width, info.height,
           info.bitsPerPixel, info.compression.c_str(), info.xResolution, info.yResolution, info.sizeInBytes);
  if (record == nullptr) {
    printOut("\n");
  } else if (record->isCacheEntry) {
    printOut("  %10" PRIu32 "  %8" PRIu32 "  %-7s  %-10s  %s\n", record->offset, record->storedSize,
             payloadFormatName(record->payload), checksumsText(*record).c_str(), record->name.c_str());
  } else if (record->inCatalog) {
    const bool missing = record->origin.namesChecked && !record->origin.present;
    printOut("  %-20s %s (%s)%s\n", record->stream.c_str(), record->original.c_str(), record->modified.c_str(),
             missing ? (std::string("; ") + missingFromFolder).c_str() : "");
  } else if (record->origin.namesChecked) {
    printOut("  %-20s %s\n", record->stream.c_str(),
             record->origin.present ? (record->original + " (in the folder)").c_str()
                                    : "no file of the folder hashes to this id");
  } else {
    printOut("  %s\n", record->stream.c_str());
  }
  if (record != nullptr) printOrigin(*record);
}

void printRemoved(const FileRecords& records) {
  if (records.orphans.empty()) return;
  printOut("  removed  thumbnail  original (modified, UTC): the Catalog keeps them, their streams are gone\n");
  for (const OrphanRecord& orphan : records.orphans) {
    const bool missing = orphan.namesChecked && !orphan.present;
    printOut("  removed  %9" PRIu32 "  %s (%s)%s\n", orphan.thumbnailIndex, orphan.original.c_str(),
             orphan.modified.c_str(), missing ? (std::string("; ") + missingFromFolder).c_str() : "");
  }
}

nlohmann::ordered_json removedJson(const OrphanRecord& orphan) {
  nlohmann::ordered_json removed = {
      {"index", orphan.thumbnailIndex}, {"original", orphan.original}, {"modified", orphan.modified}};
  if (orphan.namesChecked) removed["present"] = orphan.present;
  return removed;
}

nlohmann::ordered_json pageJson(const PageDescription& info, const PageRecord* record) {
  nlohmann::ordered_json page = {{"page", info.pageNumber},         {"width", info.width},
                                 {"height", info.height},           {"bitsPerPixel", info.bitsPerPixel},
                                 {"compression", info.compression}, {"xResolution", info.xResolution},
                                 {"yResolution", info.yResolution}, {"sizeInBytes", info.sizeInBytes}};
  if (record == nullptr) return page;
  if (record->isCacheEntry) {
    page["offset"] = record->offset;
    page["entrySize"] = record->entrySize;
    page["storedSize"] = record->storedSize;
    page["payload"] = payloadFormatName(record->payload);
    page["hash"] = hexDigits(record->hash);
    page["name"] = record->name;
    page["headerChecksum"] = checksumJson(record->headerChecksum);
    page["dataChecksum"] = checksumJson(record->dataChecksum);
  } else if (record->isElement) {
    page["stream"] = record->stream;
    page["streamSize"] = record->streamSize;
    page["payload"] = payloadFormatName(record->payload);
    if (record->inCatalog) {
      page["original"] = record->original;
      page["modified"] = record->modified;
    } else if (record->origin.present) {
      page["original"] = record->original;
    }
  }
  const PageOrigin& origin = record->origin;
  if (origin.namesChecked) {
    page["present"] = origin.present;
    if (!origin.seed.empty()) page["nameSeed"] = origin.seed;
  }
  if (origin.indexRead) {
    page["indexed"] = origin.indexed;
    page["caches"] = origin.caches;
  }
  if (origin.found) {
    page["path"] = origin.path;
    page["fileName"] = origin.fileName;
    if (origin.hasSize) page["size"] = origin.size;
    page["modified"] = timeOrEmpty(origin.modified);
    page["created"] = timeOrEmpty(origin.created);
    page["accessed"] = timeOrEmpty(origin.accessed);
  } else if (origin.searched) {
    page["path"] = nullptr;
  }
  return page;
}

std::string csvHeader() {
  return csvLine("file", "page", "width", "height", "bitsPerPixel", "compression", "xResolution", "yResolution",
                 "sizeInBytes", "offset", "entrySize", "storedSize", "payload", "hash", "name", "headerChecksumOk",
                 "dataChecksumOk", "stream", "streamSize", "original", "modified", "status", "error", "indexed",
                 "caches", "path", "size", "created", "accessed", "present", "removed");
}

std::string csvRow(const std::string& file, const PageDescription& info, const PageRecord* record) {
  const PageRecord none;
  const PageRecord& r = record != nullptr ? *record : none;
  const auto number = [](auto value) { return std::to_string(value); };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  const bool cache = r.isCacheEntry;
  const PageOrigin& o = r.origin;
  return csvLine(file, number(info.pageNumber), number(info.width), number(info.height), number(info.bitsPerPixel),
                 info.compression, number(info.xResolution), number(info.yResolution), number(info.sizeInBytes),
                 cache ? number(r.offset) : "", cache ? number(r.entrySize) : "", cache ? number(r.storedSize) : "",
                 record != nullptr ? payloadFormatName(r.payload) : "", cache ? hexDigits(r.hash) : "", r.name,
                 cache ? flag(r.headerChecksum.ok()) : "", cache ? flag(r.dataChecksum.ok()) : "", r.stream,
                 r.isElement ? number(r.streamSize) : "", r.original,
                 o.found ? timeOrEmpty(o.modified) : r.modified, number(STATUS_OK), "",
                 o.indexRead ? flag(o.indexed) : "", joinedNames(o.caches, " "), o.path,
                 o.found && o.hasSize ? number(o.size) : "", o.found ? timeOrEmpty(o.created) : "",
                 o.found ? timeOrEmpty(o.accessed) : "", o.namesChecked ? flag(o.present) : "", "");
}

std::string csvIndexRow(const std::string& file, const std::string& id, const std::string& modified,
                        const std::string& caches) {
  return csvLine(file, "", "", "", "", "", "", "", "", "", "", "", "", id, "", "", "", "", "", "", modified,
                 std::to_string(STATUS_OK), "", "true", caches, "", "", "", "", "", "");
}

std::string csvRemovedRow(const std::string& file, const OrphanRecord& orphan) {
  return csvLine(file, "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", orphan.original,
                 orphan.modified, std::to_string(STATUS_OK), "", "", "", "", "", "", "",
                 orphan.namesChecked ? (orphan.present ? "true" : "false") : "", std::to_string(orphan.thumbnailIndex));
}

std::string csvFailureRow(const std::string& file, int32_t page, int32_t status, const std::string& error) {
  return csvLine(file, page > 0 ? std::to_string(page) : "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                 "", "", "", "", "", std::to_string(status), error, "", "", "", "", "", "", "", "");
}

}  // namespace tdb
