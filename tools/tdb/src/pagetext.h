// How a page is written out: a row of the info table, a JSON object, a CSV
// row; from what fltInfo reported and, where there is one, the page's record.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "filesession.h"
#include "pagerecords.h"

namespace tdb {

// The pieces of every form, for the commands that print records of their own
// (carve): a checksum's JSON object (stored, computed, ok); a CSV cell,
// guarded and quoted; bytes in hex; a name's exact column (empty when its
// cell is the name); a FILE argument as valid UTF-8 (false when changed); a
// name in JSON with its exact units and cut mark; a name for a terminal.
nlohmann::ordered_json checksumJson(const StoredChecksum& checksum);
std::string csvField(const std::string& value);
// Cells as one CSV line, each as csvField makes it, with its line end.
template <typename Cells>
std::string csvLine(const Cells& cells) {
  std::string line;
  bool first = true;
  for (const std::string& cell : cells) {
    if (!first) line += ',';
    line += csvField(cell);
    first = false;
  }
  return line + "\n";
}
std::string hexOfBytes(const std::string& bytes);
std::string exactNameCell(const std::string& text, const std::u16string& exact);
bool fileText(const std::string& argument, std::string& text);
void addNameJson(nlohmann::ordered_json& object, const char* key, const std::string& text, const std::u16string& exact,
                 bool cut);
std::string shownName(const std::string& name, bool cut);

// "thumbnail cache", "compound file".
const char* containerTitle(int32_t format);

// The info header line of a file, without its name: container, format, page
// count and, for a cache, its layout.
std::string fileSummary(const PageInfo& first, const FileRecords& records);

// The page table's heading (a compound file's root times above it).
void printPageHeader(const FileRecords& records);
// Whether a compound file's page table has a column of ids: some stream is
// "256_<id>".
bool hasStreamIds(const FileRecords& records);
// A page's row and, below it, a stream's directory times and where it came
// from (record->origin).
void printPage(const PageDescription& info, const PageRecord* record, bool idColumn);

// "created T, modified T" of a directory entry, "none kept" for a time of 0.
std::string directoryTimesText(uint64_t created, uint64_t modified);
// A directory time in JSON: UTC to 100 ns, "" for none.
std::string directoryTimeJson(uint64_t filetime);

// The kind of a cache entry a walk reads that holds no picture, in every form.
extern const char* noPictureKind;
// Those entries of the records, in file order.
std::vector<const PageRecord*> noPictureEntries(const FileRecords& records);
// Their rows, under a heading of their own; nothing when there are none.
void printNoPicture(const FileRecords& records);
nlohmann::ordered_json noPictureJson(const FileRecords& records);

// The entries of a cache that no walk reaches, found by their header
// checksum, under a heading of their own; nothing when there are none.
void printRecovered(const FileRecords& records);
// Their JSON objects: where they lie and what they hold, no page's fields.
nlohmann::ordered_json recoveredJson(const FileRecords& records);

// The rows of a compound file's removed pictures: Catalog records whose
// stream is gone.
void printRemoved(const FileRecords& records);
nlohmann::ordered_json removedJson(const OrphanRecord& orphan);

// "16, 96": names with `separator` between them.
std::string joinedNames(const std::vector<std::string>& names, const char* separator);

// The finding for a name the folder does not hold.
extern const char* missingFromFolder;

// The page's JSON object: what fltInfo reported, then its record's fields.
nlohmann::ordered_json pageJson(const PageDescription& info, const PageRecord* record);

// A file's JSON object begun with its name: "file", and "fileBytes" (its
// bytes in hex) when the name is not UTF-8 and "file" holds U+FFFD for the
// bytes that are not.
nlohmann::ordered_json fileJson(const std::string& file);
// The object of a file that cannot be read: its name, status and error.
nlohmann::ordered_json fileFailureJson(const std::string& file, int32_t status, const std::string& error);

// Prints {"KEY": ITEMS} as the one JSON document of a command's output,
// escaped for a terminal as every JSON text is.
void printJsonDocument(const char* key, nlohmann::ordered_json items);
// The same for a document of several members.
void printJsonDocument(const nlohmann::ordered_json& document);

// One CSV document for every page of a run: the header row, then a row per
// page (RFC 4180 quoting). A cell a spreadsheet would run as a formula gets
// a leading "'"; the columns fileBytes, nameUtf16, streamUtf16 and
// originalUtf16 hold a name exactly (bytes, or UTF-16 units, in hex) where
// its cell does not: a name that is no valid UTF-8 or UTF-16, one with a
// zero unit (U+FFFD in the cell), or one that was guarded; pathBytes the
// same for the search database's path.
// The columns, their order and what each holds are in README.md. Every cell
// of `status` is "ok" or "failed" (with `error` saying why); the filter's
// number for it is in --json alone.
std::string csvHeader();
// A database's own row, kind "file", before its others: its page count, a
// cache's layout version, a compound file's root times.
std::string csvFileRow(const std::string& file, const PageInfo& first, const FileRecords& records);
std::string csvRow(const std::string& file, const PageDescription& info, const PageRecord* record);
// An entry that is no page: kind "recovered" (record.recovered) or "no picture".
std::string csvEntryRow(const std::string& file, const PageRecord& record);
// A record of a cache index: its id in "hash", the caches that hold it.
std::string csvIndexRow(const std::string& file, const std::string& id, const std::string& modified,
                        const std::string& caches);
std::string csvRemovedRow(const std::string& file, const OrphanRecord& orphan);
// A file (page 0) or a page that could not be read: status "failed".
std::string csvFailureRow(const std::string& file, int32_t page, const std::string& error);

}  // namespace tdb
