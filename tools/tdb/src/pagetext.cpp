#include "pagetext.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "filetimetext.h"
#include "host/hostdefs.h"
#include "output.h"
#include "safetext.h"

namespace tdb {
namespace {

std::string checksumsText(const PageRecord& record) {
  const bool header = record.headerChecksum.ok();
  const bool data = record.dataChecksum.ok();
  if (header && data) return "ok";
  if (!header && !data) return "both bad";
  return header ? "data bad" : "header bad";
}

}  // namespace

nlohmann::ordered_json checksumJson(const StoredChecksum& checksum) {
  return {{"stored", hexDigits(checksum.stored)}, {"computed", hexDigits(checksum.computed)}, {"ok", checksum.ok()}};
}

namespace {

// Whether a spreadsheet would take `text` for a number: a sign, digits, a
// fraction, an exponent.
bool isNumber(const std::string& text) {
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  const size_t digitsFrom = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
  }
  if (i == digitsFrom || (i == digitsFrom + 1 && text[digitsFrom] == '.')) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t exponentFrom = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
    if (i == exponentFrom) return false;
  }
  return i == text.size();
}

// A spreadsheet runs a cell that begins with one of these as a formula
// (TAB and CR are dropped before it looks), so such a cell gets a leading
// "'", which spreadsheets take as "text"; a number stays a number.
bool needsGuard(const std::string& text) {
  return !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos && !isNumber(text);
}

// A zero byte ends a line for many readers of CSV: U+FFFD stands for it in
// the cell, and the name's exact column holds the name.
std::string withoutZeros(const std::string& value) {
  std::string text;
  for (const char c : value) {
    if (c == '\0') {
      text += "\xEF\xBF\xBD";
    } else {
      text.push_back(c);
    }
  }
  return text;
}

}  // namespace

std::string csvField(const std::string& value) {
  const std::string text = withoutZeros(needsGuard(value) ? "'" + value : value);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

std::string hexOfUnits(const std::u16string& units) {
  std::string hex;
  char digits[8];
  for (const char16_t unit : units) {
    std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(unit));
    hex += digits;
  }
  return hex;
}

}  // namespace

std::string hexOfBytes(const std::string& bytes) {
  std::string hex;
  char digits[4];
  for (const char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    hex += digits;
  }
  return hex;
}

namespace {

// A name's units for its exact column: those kept when its text is not
// them, else its text's own.
std::u16string unitsOf(const std::string& text, const std::u16string& exact) {
  if (!exact.empty()) return exact;
  const WideString wide = toWide(text);
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace

// The exact column of a name: empty when its cell is the name as it is.
std::string exactNameCell(const std::string& text, const std::u16string& exact) {
  const bool cellIsName = exact.empty() && !needsGuard(text) && text.find('\0') == std::string::npos;
  return cellIsName ? std::string() : hexOfUnits(unitsOf(text, exact));
}

// The text of a FILE argument that is valid UTF-8, U+FFFD for each byte
// that is not; false when it had to be changed.
bool fileText(const std::string& argument, std::string& text) {
  const WideString wide = toWide(argument);
  text = toUtf8(wide.data(), wide.size());
  return text == argument;
}

namespace {

void addFileJson(nlohmann::ordered_json& object, const std::string& argument) {
  std::string text;
  const bool exact = fileText(argument, text);
  object["file"] = text;
  if (!exact) object["fileBytes"] = hexOfBytes(argument);
}

}  // namespace

void addNameJson(nlohmann::ordered_json& object, const char* key, const std::string& text,
                 const std::u16string& exact, bool cut) {
  object[key] = text;
  if (!exact.empty()) object[std::string(key) + "Utf16"] = hexOfUnits(exact);
  if (cut) object[std::string(key) + "Truncated"] = true;
}

namespace {

// A text that is bytes rather than UTF-16 units (a path or a file name from
// the search database, a name of the folder or of --names-from) as its
// cell or JSON string: valid UTF-8, U+FFFD for each byte that is not.
std::string bytesText(const std::string& value) {
  std::string text;
  (void)fileText(value, text);
  return text;
}

// The exact column of such a text: its bytes in hex, empty when its cell is
// the text as it is.
std::string exactBytesCell(const std::string& value) {
  std::string text;
  const bool exact = fileText(value, text);
  return exact && !needsGuard(text) && text.find('\0') == std::string::npos ? std::string() : hexOfBytes(value);
}

// Such a text in JSON: `key`, and `key`Bytes (its bytes in hex) when it is
// no valid UTF-8.
void addBytesJson(nlohmann::ordered_json& object, const std::string& key, const std::string& value) {
  std::string text;
  const bool exact = fileText(value, text);
  object[key] = text;
  if (!exact) object[key + "Bytes"] = hexOfBytes(value);
}

}  // namespace

// A name for a terminal, marked when the file holds more of it.
std::string shownName(const std::string& name, bool cut) { return terminalText(name) + (cut ? " [cut]" : ""); }

namespace {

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
    printOut("        index: %s\n", terminalText(caches).c_str());
  }
  if (!origin.searched) return;
  if (!origin.found) {
    printOut("        search database: no file of this id\n");
    return;
  }
  const std::string facts = searchFacts(origin);
  printOut("        path: %s%s\n", terminalText(origin.path).c_str(), facts.empty() ? "" : (" (" + facts + ")").c_str());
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
  if (!records.orphans.empty()) {
    text += "; " + std::to_string(records.orphans.size() + records.orphansNotKept) + " removed";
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
             payloadFormatName(record->payload), checksumsText(*record).c_str(),
             shownName(record->name, record->nameCut).c_str());
  } else if (record->inCatalog) {
    const bool missing = record->origin.namesChecked && !record->origin.present;
    printOut("  %-20s %s (%s)%s\n", terminalText(record->stream).c_str(),
             shownName(record->original, record->originalCut).c_str(), record->modified.c_str(),
             missing ? (std::string("; ") + missingFromFolder).c_str() : "");
  } else if (record->origin.namesChecked) {
    printOut("  %-20s %s\n", terminalText(record->stream).c_str(),
             record->origin.present ? (terminalText(record->original) + " (in the folder)").c_str()
                                    : "no file of the folder hashes to this id");
  } else {
    printOut("  %s\n", terminalText(record->stream).c_str());
  }
  if (record != nullptr) printOrigin(*record);
}

void printRemoved(const FileRecords& records) {
  if (records.orphans.empty()) return;
  printOut("  removed  thumbnail  original (modified, UTC): the Catalog keeps them, their streams are gone\n");
  for (const OrphanRecord& orphan : records.orphans) {
    const bool missing = orphan.namesChecked && !orphan.present;
    printOut("  removed  %9" PRIu32 "  %s (%s)%s\n", orphan.thumbnailIndex,
             shownName(orphan.original, orphan.originalCut).c_str(),
             orphan.modified.c_str(), missing ? (std::string("; ") + missingFromFolder).c_str() : "");
  }
  if (records.orphansNotKept != 0) printOut("  removed  and %zu more, not listed\n", records.orphansNotKept);
}

nlohmann::ordered_json removedJson(const OrphanRecord& orphan) {
  nlohmann::ordered_json removed = {{"index", orphan.thumbnailIndex}};
  addNameJson(removed, "original", orphan.original, orphan.originalExact, orphan.originalCut);
  removed["modified"] = orphan.modified;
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
    addNameJson(page, "name", record->name, record->nameExact, record->nameCut);
    page["headerChecksum"] = checksumJson(record->headerChecksum);
    page["dataChecksum"] = checksumJson(record->dataChecksum);
  } else if (record->isElement) {
    addNameJson(page, "stream", record->stream, record->streamExact, false);
    page["streamSize"] = record->streamSize;
    page["payload"] = payloadFormatName(record->payload);
    if (record->inCatalog) {
      addNameJson(page, "original", record->original, record->originalExact, record->originalCut);
      page["modified"] = record->modified;
    } else if (record->origin.present) {
      addBytesJson(page, "original", record->original);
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
    addBytesJson(page, "path", origin.path);
    addBytesJson(page, "fileName", origin.fileName);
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
                 "dataChecksumOk", "stream", "streamSize", "original", "modified", "status", "error", "kind",
                 "fileBytes", "nameUtf16", "nameTruncated", "streamUtf16", "originalUtf16", "originalTruncated",
                 "pathBytes", "indexed", "caches", "path", "size", "created", "accessed", "present", "removed");
}

std::string csvRow(const std::string& file, const PageDescription& info, const PageRecord* record) {
  const PageRecord none;
  const PageRecord& r = record != nullptr ? *record : none;
  const auto number = [](auto value) { return std::to_string(value); };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  const bool cache = r.isCacheEntry;
  const PageOrigin& o = r.origin;
  std::string fileCell;
  const bool fileExact = fileText(file, fileCell);
  return csvLine(fileCell, number(info.pageNumber), number(info.width), number(info.height), number(info.bitsPerPixel),
                 info.compression, number(info.xResolution), number(info.yResolution), number(info.sizeInBytes),
                 cache ? number(r.offset) : "", cache ? number(r.entrySize) : "", cache ? number(r.storedSize) : "",
                 record != nullptr ? payloadFormatName(r.payload) : "", cache ? hexDigits(r.hash) : "", r.name,
                 cache ? flag(r.headerChecksum.ok()) : "", cache ? flag(r.dataChecksum.ok()) : "", r.stream,
                 r.isElement ? number(r.streamSize) : "", r.original,
                 o.found ? timeOrEmpty(o.modified) : r.modified, number(STATUS_OK), "", "page",
                 fileExact && !needsGuard(fileCell) ? "" : hexOfBytes(file), exactNameCell(r.name, r.nameExact),
                 cache ? flag(r.nameCut) : "", exactNameCell(r.stream, r.streamExact),
                 exactNameCell(r.original, r.originalExact), r.inCatalog ? flag(r.originalCut) : "",
                 exactBytesCell(o.path), o.indexRead ? flag(o.indexed) : "", joinedNames(o.caches, " "),
                 bytesText(o.path), o.found && o.hasSize ? number(o.size) : "",
                 o.found ? timeOrEmpty(o.created) : "", o.found ? timeOrEmpty(o.accessed) : "",
                 o.namesChecked ? flag(o.present) : "", "");
}

std::string csvIndexRow(const std::string& file, const std::string& id, const std::string& modified,
                        const std::string& caches) {
  return csvLine(bytesText(file), "", "", "", "", "", "", "", "", "", "", "", "", id, "", "", "", "", "", "",
                 modified, std::to_string(STATUS_OK), "", "index", exactBytesCell(file), "", "", "", "", "", "", "true",
                 caches, "", "", "", "", "", "");
}

std::string csvRemovedRow(const std::string& file, const OrphanRecord& orphan) {
  return csvLine(bytesText(file), "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                 orphan.original, orphan.modified, std::to_string(STATUS_OK), "", "removed", exactBytesCell(file), "", "",
                 "", exactNameCell(orphan.original, orphan.originalExact), orphan.originalCut ? "true" : "false",
                 "", "", "", "", "", "", "", orphan.namesChecked ? (orphan.present ? "true" : "false") : "",
                 std::to_string(orphan.thumbnailIndex));
}

std::string csvRecoveredRow(const std::string& file, const PageRecord& r) {
  const auto number = [](auto value) { return std::to_string(value); };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  std::string fileCell;
  const bool fileExact = fileText(file, fileCell);
  return csvLine(fileCell, "", "", "", "", "", "", "", "", number(r.offset), number(r.entrySize), number(r.storedSize),
                 payloadFormatName(r.payload), hexDigits(r.hash), r.name, flag(r.headerChecksum.ok()),
                 flag(r.dataChecksum.ok()), "", "", "", "", number(STATUS_OK), "", "recovered",
                 fileExact && !needsGuard(fileCell) ? "" : hexOfBytes(file), exactNameCell(r.name, r.nameExact),
                 flag(r.nameCut), "", "", "", "", "", "", "", "", "", "", "", "");
}

void printRecovered(const FileRecords& records) {
  if (records.recovered.empty()) return;
  printOut("  recovered: %zu entr%s that no walk of the file reaches, found by their header checksum (no page shows "
           "them)\n",
           records.recovered.size(), records.recovered.size() == 1 ? "y" : "ies");
  printOut("      offset    stored  payload  checksums   hash              name\n");
  for (const PageRecord& r : records.recovered) {
    printOut("  %10" PRIu32 "  %8" PRIu32 "  %-7s  %-10s  %s  %s\n", r.offset, r.storedSize,
             payloadFormatName(r.payload), checksumsText(r).c_str(), hexDigits(r.hash).c_str(),
             shownName(r.name, r.nameCut).c_str());
  }
}

nlohmann::ordered_json recoveredJson(const FileRecords& records) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const PageRecord& r : records.recovered) {
    nlohmann::ordered_json entry = {{"offset", r.offset},
                                    {"entrySize", r.entrySize},
                                    {"storedSize", r.storedSize},
                                    {"payload", payloadFormatName(r.payload)},
                                    {"hash", hexDigits(r.hash)}};
    addNameJson(entry, "name", r.name, r.nameExact, r.nameCut);
    entry["headerChecksum"] = checksumJson(r.headerChecksum);
    entry["dataChecksum"] = checksumJson(r.dataChecksum);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string csvFailureRow(const std::string& file, int32_t page, int32_t status, const std::string& error) {
  std::string fileCell;
  const bool fileExact = fileText(file, fileCell);
  return csvLine(fileCell, page > 0 ? std::to_string(page) : "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                 "", "", "", "", "", "", std::to_string(status), error,
                 page > 0 ? "page" : "file", fileExact && !needsGuard(fileCell) ? "" : hexOfBytes(file), "", "", "",
                 "", "", "", "", "", "", "", "", "", "", "");
}

nlohmann::ordered_json fileFailureJson(const std::string& file, int32_t status, const std::string& error) {
  nlohmann::ordered_json object;
  addFileJson(object, file);
  object["status"] = status;
  object["error"] = error;
  return object;
}

nlohmann::ordered_json fileJson(const std::string& file) {
  nlohmann::ordered_json object;
  addFileJson(object, file);
  return object;
}

}  // namespace tdb
