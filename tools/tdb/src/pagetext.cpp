#include "pagetext.h"

#include <cinttypes>
#include <cstdio>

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

}  // namespace

const char* containerTitle(int32_t format) {
  return format == FORMAT_TDB_CACHE ? "thumbnail cache" : format == FORMAT_TDB ? "compound file" : "unknown container";
}

std::string fileSummary(const PageInfo& first, const FileRecords& records) {
  std::string text = std::string(containerTitle(first.format)) + ", format " + std::to_string(first.format) + ", " +
                     std::to_string(first.totalPages) + " page" + (first.totalPages == 1 ? "" : "s");
  if (records.isCache && records.version != 0) {
    text += "; layout version " + std::to_string(records.version) + " (" + records.release + ")";
  }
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
    printOut("  %-20s %s (%s)\n", record->stream.c_str(), record->original.c_str(), record->modified.c_str());
  } else {
    printOut("  %s\n", record->stream.c_str());
  }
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
    }
  }
  return page;
}

std::string csvHeader() {
  return csvLine("file", "page", "width", "height", "bitsPerPixel", "compression", "xResolution", "yResolution",
                 "sizeInBytes", "offset", "entrySize", "storedSize", "payload", "hash", "name", "headerChecksumOk",
                 "dataChecksumOk", "stream", "streamSize", "original", "modified", "status", "error");
}

std::string csvRow(const std::string& file, const PageDescription& info, const PageRecord* record) {
  const PageRecord none;
  const PageRecord& r = record != nullptr ? *record : none;
  const auto number = [](auto value) { return std::to_string(value); };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  const bool cache = r.isCacheEntry;
  return csvLine(file, number(info.pageNumber), number(info.width), number(info.height), number(info.bitsPerPixel),
                 info.compression, number(info.xResolution), number(info.yResolution), number(info.sizeInBytes),
                 cache ? number(r.offset) : "", cache ? number(r.entrySize) : "", cache ? number(r.storedSize) : "",
                 record != nullptr ? payloadFormatName(r.payload) : "", cache ? hexDigits(r.hash) : "", r.name,
                 cache ? flag(r.headerChecksum.ok()) : "", cache ? flag(r.dataChecksum.ok()) : "", r.stream,
                 r.isElement ? number(r.streamSize) : "", r.original, r.modified, number(STATUS_OK), "");
}

std::string csvFailureRow(const std::string& file, int32_t page, int32_t status, const std::string& error) {
  return csvLine(file, page > 0 ? std::to_string(page) : "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                 "", "", "", "", "", std::to_string(status), error);
}

}  // namespace tdb
