/*
 * Turns an IndexFile into terminal text, JSON or CSV rows. The three forms share one rule: an
 * empty release means there is no layout to show records by, so only the failure is given;
 * otherwise what was read is shown, and a bad status adds the failure after it. indexFailure words
 * the reason for all of them.
 */
#include "indextext.h"

#include <cinttypes>
#include <cstdio>

#include "arguments.h"
#include "failuretext.h"
#include "filetimetext.h"
#include "output.h"
#include "pagerecords.h"
#include "pagetext.h"

namespace tdb {
namespace {

std::string flagsText(uint32_t flags) {
  // "0x", eight digits and the terminating null take 11 bytes, so 16 are enough; flags of 1 give
  // "0x00000001".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, flags);
  return text;
}

// Decides for all three outputs whether a record's filetime is shown, so that they agree on it.
bool hasTimes(const IndexFile& index) { return index.version == 20; }

}  // namespace

std::string indexSummary(const IndexFile& index) {
  std::string text = "thumbnail cache index, version " + std::to_string(index.version);
  if (!index.release.empty()) text += " (" + index.release + ")";
  return text + ", " + std::to_string(index.recordsUsed) + " of " + std::to_string(index.recordsInFile) +
         " records used";
}

// Meant for an index that failed: it does not test for success, and a good one would fall through
// to the last message. The order of the tests matters, since an unknown version also leaves the
// release empty and would otherwise be called damaged.
std::string indexFailure(const IndexFile& index) {
  if (index.status == STATUS_OPEN_FAILED) return describeStatus(STATUS_OPEN_FAILED);
  // Version 0 is what stays when no version was read, so it is left to the header message below.
  if (index.version != 0 && cacheindex::indexLayoutFor(index.version) == nullptr) {
    return "a thumbnail cache index of a layout tdb does not know (version " + std::to_string(index.version) + ")";
  }
  if (index.release.empty()) return "a damaged thumbnail cache index: the file ends inside its header";
  // Here the layout is known, so the header's record count can be set against the used records
  // that did arrive.
  return "a damaged thumbnail cache index: the file ends before its " + std::to_string(index.recordsInFile) +
         " records (" + std::to_string(index.records.size()) + " used ones read)";
}

// Returns true only for an index read whole. A damaged one is still printed as far as it goes,
// with the error reported last.
bool printIndex(const std::string& argument, const IndexFile& index) {
  const std::string shown = displayName(argument);
  if (index.release.empty()) {
    reportError(argument, indexFailure(index));
    return false;
  }
  printOut("%s: %s\n", shown.c_str(), indexSummary(index).c_str());
  // The first cache speaks for the rest: readIndexFile sets hasStated from one header flag for
  // each of them.
  if (!index.caches.empty() && index.caches.front().hasStated) {
    printOut("  cache                          stated size  stated entries\n");
    for (const IndexedCache& cache : index.caches) {
      printOut("  %-28s %13" PRIu32 "  %14" PRIu32 "\n", cacheFileName(cache.sizeName).c_str(), cache.statedSize,
               cache.statedEntries);
    }
  }
  // The time column's heading and its cells below depend on the same test, so both appear or
  // neither does.
  printOut("  record  id                flags       %scaches\n", hasTimes(index) ? "modified (UTC)                " : "");
  for (const cacheindex::IndexRecord& record : index.records) {
    // The temporary strings behind these c_str() calls live until the end of the full statement,
    // so the pointers hold for the whole print.
    printOut("  %6" PRIu32 "  %s  %s  %s%s\n", record.position, hexDigits(record.hash).c_str(),
             flagsText(record.flags).c_str(), hasTimes(index) ? (preciseUtcText(record.filetime) + "  ").c_str() : "",
             joinedNames(index.cachesHolding(record), ", ").c_str());
  }
  if (index.status != STATUS_OK) {
    reportError(argument, indexFailure(index));
    return false;
  }
  return true;
}

nlohmann::ordered_json indexJson(const std::string& argument, const IndexFile& index) {
  // Without a release the result is a failure object alone, with no empty record or cache lists.
  if (index.release.empty()) return fileFailureJson(argument, index.status, indexFailure(index));
  nlohmann::ordered_json caches = nlohmann::ordered_json::array();
  for (const IndexedCache& cache : index.caches) {
    nlohmann::ordered_json object = {{"cache", cache.sizeName}, {"file", cacheFileName(cache.sizeName)}};
    // The stated figures are left out rather than written as 0 when the index has none, so a
    // reader of the JSON can tell the two apart.
    if (cache.hasStated) {
      object["statedSize"] = cache.statedSize;
      object["statedEntries"] = cache.statedEntries;
    }
    caches.push_back(std::move(object));
  }
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const cacheindex::IndexRecord& record : index.records) {
    nlohmann::ordered_json object = {{"record", record.position}, {"id", hexDigits(record.hash)}, {"flags", record.flags}};
    // Left out altogether for versions without times, whereas the CSV row keeps an empty field.
    if (hasTimes(index)) object["modified"] = preciseUtcText(record.filetime);
    object["caches"] = index.cachesHolding(record);
    records.push_back(std::move(object));
  }
  nlohmann::ordered_json object = fileJson(argument);
  object["container"] = "index";
  object["version"] = index.version;
  object["release"] = index.release;
  object["recordsUsed"] = index.recordsUsed;
  object["recordsInFile"] = index.recordsInFile;
  object["caches"] = std::move(caches);
  object["record"] = std::move(records);
  // Added only for a partial read, so their presence beside the records marks the list as
  // incomplete.
  if (index.status != STATUS_OK) {
    object["status"] = index.status;
    object["error"] = indexFailure(index);
  }
  return object;
}

// One row per used record; the per-cache stated figures have no place here.
std::string indexCsvRows(const std::string& argument, const IndexFile& index) {
  if (index.release.empty()) return csvFailureRow(argument, 0, indexFailure(index));
  std::string rows;
  for (const cacheindex::IndexRecord& record : index.records) {
    // Cache names are joined with spaces, not the ", " of the printed table, which keeps commas
    // out of the field.
    rows += csvIndexRow(argument, hexDigits(record.hash), hasTimes(index) ? preciseUtcText(record.filetime) : "",
                        joinedNames(index.cachesHolding(record), " "));
  }
  // Comes after the rows already built, so records read before the damage are not lost.
  if (index.status != STATUS_OK) rows += csvFailureRow(argument, 0, indexFailure(index));
  return rows;
}

}  // namespace tdb
