/*
 * Turns page and file records into what tdb prints, in three forms: aligned terminal tables, CSV
 * rows and JSON objects. Terminal rows pass names through terminalText. CSV rows are gathered in a
 * CsvCells, which places cells by column name, so that rows of different kinds share one header,
 * and JSON objects grow key by key until printJsonDocument writes them. Where CSV or JSON cannot
 * show a name exactly, a companion column or key holds its units or bytes in hex. In a table
 * printPageHeader comes before the printPage calls, and both must agree on the id column. Flags
 * such as indexRead, searched and namesChecked tell "not looked up" from "looked up and not
 * there".
 */
#include "pagetext.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "filetimetext.h"
#include "host/hostdefs.h"
#include "output.h"
#include "safetext.h"

namespace tdb {
namespace {

// The longest result, "header bad", is 10 characters, the width that the tables' "%-10s" gives
// this column.
std::string checksumsText(const PageRecord& record) {
  const bool header = record.headerChecksum.ok();
  const bool data = record.dataChecksum.ok();
  if (header && data) return "ok";
  if (!header && !data) return "both bad";
  return header ? "data bad" : "header bad";
}

}  // namespace

// Both values go out as strings of 16 hex digits, not as numbers: many JSON readers keep numbers
// as doubles, which lose digits above 2^53.
nlohmann::ordered_json checksumJson(const StoredChecksum& checksum) {
  return {{"stored", hexDigits(checksum.stored)}, {"computed", hexDigits(checksum.computed)}, {"ok", checksum.ok()}};
}

namespace {

// Whether a spreadsheet would take `text` for a number: a sign, digits, a
// fraction, an exponent.
bool isNumber(const std::string& text) {
  // Reads text[0], so the caller has to rule out empty text first, as needsGuard does.
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  const size_t digitsFrom = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
  }
  // At least one digit is needed on either side of the dot. "-" stops with i == digitsFrom and
  // "-." one further on a dot, so neither is a number; "-.5" ends at i = 3 with digitsFrom = 1 and
  // goes on.
  if (i == digitsFrom || (i == digitsFrom + 1 && text[digitsFrom] == '.')) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t exponentFrom = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
    // An exponent mark without digits, as in "1e" or "1e+", makes the whole text no number.
    if (i == exponentFrom) return false;
  }
  // The number must be the whole text: "-1+2" stops at the second sign, so it counts as a formula
  // and gets the guard.
  return i == text.size();
}

// A spreadsheet runs a cell that begins with one of these as a formula
// (TAB and CR are dropped before it looks), so such a cell gets a leading
// "'", which spreadsheets take as "text"; a number stays a number.
bool needsGuard(const std::string& text) {
  // The order of the tests matters: text[0] here and in isNumber needs a text that is not empty.
  // "-12.5" stays as it is, "-12+A1" and "@x" are guarded.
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
  // The guard goes on before the quoting, so that it ends up inside the quotes, where a reader of
  // CSV finds it as the cell's first character. The value =A,"b" becomes '=A,"b" here and leaves
  // as "'=A,""b""".
  const std::string text = withoutZeros(needsGuard(value) ? "'" + value : value);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Inside a quoted field a quote is written twice; a single one would end the field.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

std::string hexOfUnits(const std::u16string& units) {
  std::string hex;
  // A unit is at most ffff: four digits and the terminator fit. Fixed width keeps the units
  // separable without a separator, so "=a" gives 003d0061, and a character outside the BMP gives
  // eight digits, its two surrogates.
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
    // The inner cast keeps bytes from 0x80 up positive. Where char is signed, 0xC3 would otherwise
    // widen to ffffffc3 and be cut to fit `digits`.
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    hex += digits;
  }
  return hex;
}

namespace {

// A name's units for its exact column: those kept when its text is not
// them, else its text's own.
std::u16string unitsOf(const std::string& text, const std::u16string& exact) {
  // An empty `exact` means that `text` converts back to the very same units, so nothing is lost by
  // deriving them from it.
  if (!exact.empty()) return exact;
  const WideString wide = toWide(text);
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace

// The exact column of a name: empty when its cell is the name as it is.
std::string exactNameCell(const std::string& text, const std::u16string& exact) {
  // Three things make a cell differ from the name: a text that could not hold the units, the "'"
  // put in front, and zero bytes shown as U+FFFD. Each test mirrors a change made by csvField or
  // by the reading of the name, so a new change there needs a test here too. The name "=a" has the
  // cell "'=a" and the exact column 003d0061.
  const bool cellIsName = exact.empty() && !needsGuard(text) && text.find('\0') == std::string::npos;
  return cellIsName ? std::string() : hexOfUnits(unitsOf(text, exact));
}

// The text of a FILE argument that is valid UTF-8, U+FFFD for each byte
// that is not; false when it had to be changed.
bool fileText(const std::string& argument, std::string& text) {
  // The way to wide text and back is itself the validity test: bytes that are no UTF-8 do not come
  // back the same, so the comparison fails.
  const WideString wide = toWide(argument);
  text = toUtf8(wide.data(), wide.size());
  return text == argument;
}

namespace {

void addFileJson(nlohmann::ordered_json& object, const std::string& argument) {
  std::string text;
  const bool exact = fileText(argument, text);
  object["file"] = text;
  // Present only when "file" is not the argument byte for byte, so a reader can take the key's
  // absence to mean that "file" is exact.
  if (!exact) object["fileBytes"] = hexOfBytes(argument);
}

}  // namespace

void addNameJson(nlohmann::ordered_json& object, const char* key, const std::string& text,
                 const std::u16string& exact, bool cut) {
  // The companion keys are made from `key`: "original" may bring "originalUtf16" and
  // "originalTruncated". They are left out when they do not apply. JSON text gets no "'" guard, so
  // only `exact` decides on the hex here, unlike in exactNameCell.
  object[key] = text;
  if (!exact.empty()) object[std::string(key) + "Utf16"] = hexOfUnits(exact);
  if (cut) object[std::string(key) + "Truncated"] = true;
}

namespace {

// A text that is bytes rather than UTF-16 units (a path or a file name from
// the search database, a name of the folder or of --names-from) as its
// cell or JSON string: valid UTF-8, U+FFFD for each byte that is not.
std::string bytesText(const std::string& value) {
  // Whether the text had to be changed is dropped here; exactBytesCell makes the same conversion
  // and reports it in the cell beside this one.
  std::string text;
  (void)fileText(value, text);
  return text;
}

// The exact column of such a text: its bytes in hex, empty when its cell is
// the text as it is.
std::string exactBytesCell(const std::string& value) {
  std::string text;
  const bool exact = fileText(value, text);
  // The tests look at the converted text, as that is what the cell shows, but the hex is taken
  // from `value`, the bytes before any replacement.
  return exact && !needsGuard(text) && text.find('\0') == std::string::npos ? std::string() : hexOfBytes(value);
}

// Such a text in JSON: `key`, and `key`Bytes (its bytes in hex) when it is
// no valid UTF-8.
void addBytesJson(nlohmann::ordered_json& object, const std::string& key, const std::string& value) {
  std::string text;
  const bool exact = fileText(value, text);
  object[key] = text;
  // The suffix is "Bytes" and not "Utf16" because these are single bytes: two digits each, not
  // four.
  if (!exact) object[key + "Bytes"] = hexOfBytes(value);
}

}  // namespace

// A name for a terminal, marked when the file holds more of it.
std::string shownName(const std::string& name, bool cut) { return terminalText(name) + (cut ? " [cut]" : ""); }

namespace {

// The CSV's columns, in their order; README.md says what each holds.
constexpr const char* csvColumnNames[] = {
    "file", "page", "width", "height", "bitsPerPixel", "compression", "xResolution", "yResolution", "sizeInBytes",
    "offset", "entrySize", "storedSize", "payload", "hash", "name", "headerChecksumOk", "dataChecksumOk", "stream",
    "streamSize", "original", "modified", "status", "error", "kind", "fileBytes", "nameUtf16", "nameTruncated",
    "streamUtf16", "originalUtf16", "originalTruncated", "pathBytes", "indexed", "caches", "path", "size",
    "created", "accessed", "present", "removed", "pages", "version", "rootCreated", "rootModified",
    "streamCreated", "streamModified"};
// Taken from the list itself, so that adding a column widens every row and the header together.
constexpr size_t csvColumnCount = std::size(csvColumnNames);

// One CSV row, its cells set by column name; the others stay empty.
class CsvCells {
 public:
  // A row of `kind` about `file`, read (status "ok") unless failed() says not.
  CsvCells(const std::string& file, const char* kind) {
    // `exact` is kept beside the text because the hex below also has to appear when the text is
    // valid but guarded: an argument "-old.db" has the cell "'-old.db", and only fileBytes gives
    // it unchanged.
    std::string text;
    const bool exact = fileText(file, text);
    set("file", text);
    if (!exact || needsGuard(text)) set("fileBytes", hexOfBytes(file));
    set("kind", kind);
    set("status", "ok");
  }

  // A later set() of the same column replaces the earlier value. failed() relies on this to turn
  // the constructor's "ok" into "failed", and setEntryCells to let one source's time replace
  // another's. Returning the row lets calls be chained.
  CsvCells& set(std::string_view column, std::string value) {
    for (size_t i = 0; i < csvColumnCount; ++i) {
      if (column == csvColumnNames[i]) {
        cells_[i] = std::move(value);
        return *this;
      }
    }
    return *this;  // every caller names a column of the list
  }
  // Writes "false" as a value of its own; a column whose answer is not known must be left unset,
  // so that its cell stays empty.
  CsvCells& flag(std::string_view column, bool value) { return set(column, value ? "true" : "false"); }
  CsvCells& failed(const std::string& error) { return set("status", "failed").set("error", error); }

  std::string line() const { return csvLine(cells_); }

 private:
  std::array<std::string, csvColumnCount> cells_;
};

// What the search database says of the file, after its path.
std::string searchFacts(const PageOrigin& origin) {
  // An empty result means that no fact is known, and printOrigin then leaves out the parentheses.
  std::string facts;
  const auto add = [&facts](const std::string& fact) { facts += (facts.empty() ? "" : "; ") + fact; };
  // The size has a flag because 0 is a real size of a file; for the times, 0 itself stands for
  // "not known".
  if (origin.hasSize) add(std::to_string(origin.size) + " bytes");
  if (origin.modified != 0) add("modified " + preciseUtcText(origin.modified));
  if (origin.created != 0) add("created " + preciseUtcText(origin.created));
  if (origin.accessed != 0) add("accessed " + preciseUtcText(origin.accessed));
  return facts;
}

// The lines below a page's row that say where it came from.
void printOrigin(const PageRecord& record) {
  const PageOrigin& origin = record.origin;
  // The index and the search database are separate sources, each with its own flag, so this line
  // prints whether or not the other was read.
  if (origin.indexRead) {
    const std::string caches = origin.indexed ? "in " + joinedNames(origin.caches, ", ") : "no record of this id";
    printOut("        index: %s\n", terminalText(caches).c_str());
  }
  // A search that was not made prints nothing, while one that found no file says so below; without
  // this test the two would look alike.
  if (!origin.searched) return;
  if (!origin.found) {
    printOut("        search database: no file of this id\n");
    return;
  }
  const std::string facts = searchFacts(origin);
  // The temporary strings behind the c_str() calls live until the end of the whole call, so they
  // have to be built inside it and not in a statement before it.
  printOut("        path: %s%s\n", terminalText(origin.path).c_str(), facts.empty() ? "" : (" (" + facts + ")").c_str());
}

// What the sources beside the database say of an entry, in its JSON object.
void addOriginJson(nlohmann::ordered_json& object, const PageOrigin& origin) {
  // "present" is written only after the folder's names were compared, so false means "not there"
  // and never "not looked for".
  if (origin.namesChecked) {
    object["present"] = origin.present;
    if (!origin.seed.empty()) object["nameSeed"] = origin.seed;
  }
  if (origin.indexRead) {
    object["indexed"] = origin.indexed;
    object["caches"] = origin.caches;
  }
  if (origin.found) {
    // Path and file name are bytes, not UTF-16 units, so they may bring "pathBytes" and
    // "fileNameBytes".
    addBytesJson(object, "path", origin.path);
    addBytesJson(object, "fileName", origin.fileName);
    if (origin.hasSize) object["size"] = origin.size;
    object["modified"] = preciseUtcTextOrEmpty(origin.modified);
    object["created"] = preciseUtcTextOrEmpty(origin.created);
    object["accessed"] = preciseUtcTextOrEmpty(origin.accessed);
  } else if (origin.searched) {
    // null says that the search was made and gave no file; when no search was made the key is
    // missing altogether.
    object["path"] = nullptr;
  }
}

}  // namespace

std::string directoryTimesText(uint64_t created, uint64_t modified) {
  // 0 means that the file keeps no time. Converted as a FILETIME it would read as a date in 1601.
  const auto time = [](uint64_t filetime) { return filetime == 0 ? std::string("none kept") : preciseUtcText(filetime); };
  return "created " + time(created) + ", modified " + time(modified);
}

std::string directoryTimeJson(uint64_t filetime) {
  return preciseUtcTextOrEmpty(filetime);
}

// One wording for pages and for removed records, used by printPage and printRemoved.
const char* missingFromFolder = "no file of this name in the folder";

std::string joinedNames(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  // The separator goes before each name but the first, judged by whether any text is there yet:
  // "a" and "b" with ", " give "a, b", and an empty list gives an empty text.
  for (const std::string& name : names) text += (text.empty() ? "" : separator) + name;
  return text;
}

const char* containerTitle(int32_t format) {
  return format == FORMAT_TDB_CACHE ? "thumbnail cache" : format == FORMAT_TDB ? "compound file" : "unknown container";
}

std::string fileSummary(const PageInfo& first, const FileRecords& records) {
  std::string text = std::string(containerTitle(first.format)) + ", format " + std::to_string(first.format) + ", " +
                     std::to_string(first.totalPages) + " page" + (first.totalPages == 1 ? "" : "s");
  // The version stays 0 when the reader settled on no layout; there is then no release to name
  // either, so both are left out.
  if (records.isCache && records.version != 0) {
    text += "; layout version " + std::to_string(records.version) + " (" + records.release + ")";
  }
  if (!records.noPicture.empty()) {
    text += "; " + std::to_string(records.noPicture.size()) + " with no picture";
  }
  if (!records.orphans.empty()) {
    // The kept records and the merely counted ones together: with 1000 kept and 250 beyond, it
    // says "1250 removed". Testing the kept list alone is enough, as counting starts only once
    // that list is full.
    text += "; " + std::to_string(records.orphans.size() + records.orphansNotKept) + " removed";
  }
  return text;
}

// Decides whether the table has an id column. A cache always answers false because its own layout
// already has one. One page with an id is enough, and the pages without get a "-" there.
bool hasStreamIds(const FileRecords& records) {
  if (records.isCache) return false;
  // Goes over the pages only: elements that are no thumbnail, such as the Catalog, have no row in
  // the table and must not bring in a column.
  for (const uint32_t index : records.pages) {
    if (!recordId(records.entries[index]).empty()) return true;
  }
  return false;
}

void printPageHeader(const FileRecords& records) {
  // Either time is reason enough for the line; directoryTimesText writes "none kept" for the
  // other.
  if (!records.isCache && (records.root.created != 0 || records.root.modified != 0)) {
    printOut("  root storage: %s\n", directoryTimesText(records.root.created, records.root.modified).c_str());
  }
  printOut("  page  width  height  bpp  compression   resolution         bytes");
  if (records.isCache) {
    printOut("      offset    stored  payload  checksums   id                name\n");
  } else {
    // The heading's widths belong to printPage's: the id part is 18 characters, the 16 digits and
    // two spaces. A change on one side has to be made on the other.
    printOut("  stream               %soriginal (modified, UTC)\n", hasStreamIds(records) ? "id                " : "");
  }
}

// `idColumn` has to be what hasStreamIds gives for the same file, or the rows do not line up with
// the heading. The part common to all pages is printed first without a line end; each path below
// then ends the line in its own way.
void printPage(const PageDescription& info, const PageRecord* record, bool idColumn) {
  printOut("  %4d  %5d  %6d  %3d  %-12s %5d x %-5d %12" PRIu64, info.pageNumber, info.width, info.height,
           info.bitsPerPixel, info.compression.c_str(), info.xResolution, info.yResolution, info.sizeInBytes);
  if (record == nullptr) {
    // Without a record only what the filter itself reports is known, and the row ends here.
    printOut("\n");
    return;
  }
  if (record->isCacheEntry) {
    printOut("  %10" PRIu32 "  %8" PRIu32 "  %-7s  %-10s  %s  %s\n", record->offset, record->storedSize,
             payloadFormatName(record->payload), checksumsText(*record).c_str(), hexDigits(record->hash).c_str(),
             shownName(record->name, record->nameCut).c_str());
    printOrigin(*record);
    return;
  }
  // The stream's name, and its id in a column of its own where the file's
  // streams have ids: a name may drop the id's leading zeros.
  std::string stream = terminalText(record->stream);
  if (idColumn) {
    const std::string id = recordId(*record);
    // max() pads a short name to 20 but never cuts a longer one, which resize() to a plain 20
    // would do.
    stream.resize(std::max<size_t>(stream.size(), 20), ' ');
    // A "-" holds the column's place for a stream without an id. With 20 for the name, a space and
    // 16 digits the text is 37 long at this point.
    stream += " " + (id.empty() ? std::string("-") : id);
  }
  // Three cases: the Catalog names the picture; it does not, but the folder's names were compared
  // with the id; or nothing is known beyond the stream's name.
  if (record->inCatalog) {
    // `present` is also false when nobody looked, so the remark needs namesChecked as well.
    const bool missing = record->origin.namesChecked && !record->origin.present;
    // From 37 to 38: with the space in the format below, the original name starts at position 39,
    // under its heading at 21 + 18. The "%-20s" then pads nothing; it serves the tables without an
    // id column.
    if (idColumn) stream.resize(std::max<size_t>(stream.size(), 38), ' ');
    printOut("  %-20s %s (%s)%s\n", stream.c_str(), shownName(record->original, record->originalCut).c_str(),
             record->modified.c_str(), missing ? (std::string("; ") + missingFromFolder).c_str() : "");
  } else if (record->origin.namesChecked) {
    if (idColumn) stream.resize(std::max<size_t>(stream.size(), 38), ' ');
    // Outside the Catalog `original` is a name from the folder, and it is shown only when one was
    // matched.
    printOut("  %-20s %s\n", stream.c_str(),
             record->origin.present ? (terminalText(record->original) + " (in the folder)").c_str()
                                    : "no file of the folder hashes to this id");
  } else {
    printOut("  %s\n", stream.c_str());
  }
  if (record->elementCreated != 0 || record->elementModified != 0) {
    printOut("        stream: %s\n", directoryTimesText(record->elementCreated, record->elementModified).c_str());
  }
  printOrigin(*record);
}

void printRemoved(const FileRecords& records) {
  // An empty list also means that orphansNotKept is 0, so no count goes unreported by leaving
  // here.
  if (records.orphans.empty()) return;
  printOut("  removed  thumbnail  original (modified, UTC): the Catalog keeps them, their streams are gone\n");
  for (const OrphanRecord& orphan : records.orphans) {
    // As in printPage, a name counts as missing only after the folder was read.
    const bool missing = orphan.namesChecked && !orphan.present;
    printOut("  removed  %9" PRIu32 "  %s (%s)%s\n", orphan.thumbnailIndex,
             shownName(orphan.original, orphan.originalCut).c_str(),
             orphan.modified.c_str(), missing ? (std::string("; ") + missingFromFolder).c_str() : "");
  }
  if (records.orphansNotKept != 0) printOut("  removed  and %zu more, not listed\n", records.orphansNotKept);
}

nlohmann::ordered_json removedJson(const OrphanRecord& orphan) {
  // Both pairs of braces are needed: the inner one is a key with its value, the outer one the
  // object holding it.
  nlohmann::ordered_json removed = {{"index", orphan.thumbnailIndex}};
  addNameJson(removed, "original", orphan.original, orphan.originalExact, orphan.originalCut);
  removed["modified"] = orphan.modified;
  if (orphan.namesChecked) removed["present"] = orphan.present;
  return removed;
}

nlohmann::ordered_json pageJson(const PageDescription& info, const PageRecord* record) {
  // A list whose elements are all pairs beginning with a string becomes an object, and
  // ordered_json keeps its keys in the order given here, followed by those added below.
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
    // The last argument is false as a stream's record has no flag for a cut name, unlike a cache
    // entry's or the Catalog's.
    addNameJson(page, "stream", record->stream, record->streamExact, false);
    page["streamSize"] = record->streamSize;
    page["streamCreated"] = preciseUtcTextOrEmpty(record->elementCreated);
    page["streamModified"] = preciseUtcTextOrEmpty(record->elementModified);
    page["payload"] = payloadFormatName(record->payload);
    // The two sources of "original" differ in kind: the Catalog's name is UTF-16 units and may
    // bring "originalUtf16", a name from the folder is bytes and may bring "originalBytes".
    if (record->inCatalog) {
      addNameJson(page, "original", record->original, record->originalExact, record->originalCut);
      page["modified"] = record->modified;
    } else if (record->origin.present) {
      addBytesJson(page, "original", record->original);
    }
  }
  // Comes after the record's own keys, and the order counts: when the search database has the
  // file, its "modified" replaces the Catalog's under the same key.
  addOriginJson(page, record->origin);
  return page;
}

std::string csvHeader() {
  std::string line;
  // Built from the same list that CsvCells looks its columns up in, so that header and cells
  // cannot differ in order.
  for (const char* column : csvColumnNames) line += (line.empty() ? "" : ",") + std::string(column);
  return line + "\n";
}

namespace {

// The cells of a cache entry's record and of what the sources beside the
// database say of it.
void setEntryCells(CsvCells& row, const PageRecord& r) {
  // Generic so that each field keeps its own type up to std::to_string, whether 32 or 64 bits
  // wide.
  const auto number = [](auto value) { return std::to_string(value); };
  const PageOrigin& o = r.origin;
  if (r.isCacheEntry) {
    row.set("offset", number(r.offset)).set("entrySize", number(r.entrySize)).set("storedSize", number(r.storedSize));
    row.set("name", r.name).set("nameUtf16", exactNameCell(r.name, r.nameExact)).flag("nameTruncated", r.nameCut);
    row.flag("headerChecksumOk", r.headerChecksum.ok()).flag("dataChecksumOk", r.dataChecksum.ok());
  }
  if (r.isElement) {
    row.set("stream", r.stream).set("streamUtf16", exactNameCell(r.stream, r.streamExact));
    row.set("streamSize", number(r.streamSize));
    row.set("streamCreated", preciseUtcTextOrEmpty(r.elementCreated))
        .set("streamModified", preciseUtcTextOrEmpty(r.elementModified));
    // Set with or without a Catalog record, since the name may have come from the folder; the
    // truncation flag below belongs to the Catalog's record alone and stays empty otherwise.
    row.set("original", r.original).set("originalUtf16", exactNameCell(r.original, r.originalExact));
    row.set("modified", r.modified);
    if (r.inCatalog) row.flag("originalTruncated", r.originalCut);
  }
  // recordId is empty for a stream without an id, which leaves the hash cell empty instead of
  // showing zeros.
  row.set("hash", recordId(r)).set("payload", payloadFormatName(r.payload));
  // Joined by spaces, not commas as on the terminal, so that the list alone does not force the
  // cell into quotes.
  if (o.indexRead) row.flag("indexed", o.indexed).set("caches", joinedNames(o.caches, " "));
  if (o.found) {
    row.set("path", bytesText(o.path)).set("pathBytes", exactBytesCell(o.path));
    if (o.hasSize) row.set("size", number(o.size));
    // Has to follow the record's own cells: this "modified" replaces the Catalog's set above, the
    // same precedence as in pageJson.
    row.set("modified", preciseUtcTextOrEmpty(o.modified)).set("created", preciseUtcTextOrEmpty(o.created));
    row.set("accessed", preciseUtcTextOrEmpty(o.accessed));
  }
  // An empty cell says that the folder was not read, "false" that it was and has no such file.
  if (o.namesChecked) row.flag("present", o.present);
}

}  // namespace

std::string csvFileRow(const std::string& file, const PageInfo& first, const FileRecords& records) {
  CsvCells row(file, "file");
  row.set("pages", std::to_string(first.totalPages));
  // Version 0 stands for a layout that was not settled, and its cell stays empty.
  if (records.isCache && records.version != 0) row.set("version", std::to_string(records.version));
  if (!records.isCache) {
    row.set("rootCreated", preciseUtcTextOrEmpty(records.root.created))
        .set("rootModified", preciseUtcTextOrEmpty(records.root.modified));
  }
  return row.line();
}

std::string csvRow(const std::string& file, const PageDescription& info, const PageRecord* record) {
  const auto number = [](auto value) { return std::to_string(value); };
  CsvCells row(file, "page");
  row.set("page", number(info.pageNumber)).set("width", number(info.width)).set("height", number(info.height));
  row.set("bitsPerPixel", number(info.bitsPerPixel)).set("compression", info.compression);
  row.set("xResolution", number(info.xResolution)).set("yResolution", number(info.yResolution));
  row.set("sizeInBytes", number(info.sizeInBytes));
  // Without a record the row keeps the filter's own numbers and the cells of the record stay
  // empty.
  if (record != nullptr) setEntryCells(row, *record);
  return row.line();
}

std::string csvEntryRow(const std::string& file, const PageRecord& record) {
  // For entries that are no page, which come in two kinds: those found outside the walk, and those
  // walked that hold no picture. The recovered flag alone tells them apart.
  CsvCells row(file, record.recovered ? "recovered" : noPictureKind);
  setEntryCells(row, record);
  return row.line();
}

std::string csvIndexRow(const std::string& file, const std::string& id, const std::string& modified,
                        const std::string& caches) {
  CsvCells row(file, "index");
  // A row made from the index's record alone, so "indexed" is true by definition.
  return row.set("hash", id).set("modified", modified).flag("indexed", true).set("caches", caches).line();
}

std::string csvRemovedRow(const std::string& file, const OrphanRecord& orphan) {
  CsvCells row(file, "removed");
  row.set("original", orphan.original).set("originalUtf16", exactNameCell(orphan.original, orphan.originalExact));
  row.flag("originalTruncated", orphan.originalCut).set("modified", orphan.modified);
  if (orphan.namesChecked) row.flag("present", orphan.present);
  // The "removed" column holds the thumbnail's index in the Catalog, not true or false; the row's
  // kind is what marks it as removed.
  return row.set("removed", std::to_string(orphan.thumbnailIndex)).line();
}

std::string csvFailureRow(const std::string& file, int32_t page, const std::string& error) {
  // Pages count from 1, so `page` 0 means that the file as a whole failed: the row is then of kind
  // "file" and its page cell stays empty.
  CsvCells row(file, page > 0 ? "page" : "file");
  if (page > 0) row.set("page", std::to_string(page));
  return row.failed(error).line();
}

namespace {

// Entries that are no page, a row each, under `heading`.
void printEntries(const std::string& heading, const std::vector<const PageRecord*>& entries) {
  // No heading without entries, so printRecovered and printNoPicture can be called for any file.
  if (entries.empty()) return;
  printOut("  %s\n", heading.c_str());
  printOut("      offset    stored  payload  checksums   id                name\n");
  for (const PageRecord* r : entries) {
    // The same widths as printPage's row of a cache entry, without the picture's size and
    // resolution, which only a page has.
    printOut("  %10" PRIu32 "  %8" PRIu32 "  %-7s  %-10s  %s  %s\n", r->offset, r->storedSize,
             payloadFormatName(r->payload), checksumsText(*r).c_str(), hexDigits(r->hash).c_str(),
             shownName(r->name, r->nameCut).c_str());
    printOrigin(*r);
  }
}

std::string entriesCount(size_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

nlohmann::ordered_json entryJson(const PageRecord& r) {
  nlohmann::ordered_json entry = {{"offset", r.offset},
                                  {"entrySize", r.entrySize},
                                  {"storedSize", r.storedSize},
                                  {"payload", payloadFormatName(r.payload)},
                                  {"hash", hexDigits(r.hash)}};
  addNameJson(entry, "name", r.name, r.nameExact, r.nameCut);
  entry["headerChecksum"] = checksumJson(r.headerChecksum);
  entry["dataChecksum"] = checksumJson(r.dataChecksum);
  addOriginJson(entry, r.origin);
  return entry;
}

}  // namespace

// Serves both as the CSV's kind and as the start of the terminal's heading, so changing it changes
// what readers of the CSV have to look for.
const char* noPictureKind = "no picture";

// The pointers lead into records.entries: they hold only while `records` lives and that vector is
// not changed.
std::vector<const PageRecord*> noPictureEntries(const FileRecords& records) {
  std::vector<const PageRecord*> entries;
  entries.reserve(records.noPicture.size());
  for (const uint32_t index : records.noPicture) entries.push_back(&records.entries[index]);
  return entries;
}

void printRecovered(const FileRecords& records) {
  std::vector<const PageRecord*> entries;
  // Recovered entries are records in a list of their own, not indexes into `entries` as noPicture
  // is, so they are pointed to directly.
  for (const PageRecord& r : records.recovered) entries.push_back(&r);
  printEntries("recovered: " + entriesCount(entries.size()) +
                   " that no walk of the file reaches, found by their header checksum (no page shows them)",
               entries);
}

void printNoPicture(const FileRecords& records) {
  const std::vector<const PageRecord*> entries = noPictureEntries(records);
  printEntries(std::string(noPictureKind) + ": " + entriesCount(entries.size()) +
                   " with an id but no picture (no page shows them)",
               entries);
}

nlohmann::ordered_json recoveredJson(const FileRecords& records) {
  // Made an array at once: a default value is null, and a file without such entries would print
  // null instead of [].
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const PageRecord& r : records.recovered) entries.push_back(entryJson(r));
  return entries;
}

nlohmann::ordered_json noPictureJson(const FileRecords& records) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const PageRecord* r : noPictureEntries(records)) entries.push_back(entryJson(*r));
  return entries;
}

nlohmann::ordered_json fileFailureJson(const std::string& file, int32_t status, const std::string& error) {
  nlohmann::ordered_json object;
  // Added first, as the keys print in the order they are added.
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

void printJsonDocument(const char* key, nlohmann::ordered_json items) {
  // The braces make an object of one key, {"key": [...]}, and not an array, which picks the
  // overload that prints a whole document.
  printJsonDocument(nlohmann::ordered_json{{key, std::move(items)}});
}

// Without the replace handler, dump() throws on a text that is not valid UTF-8, and the whole
// document would be lost for one name.
void printJsonDocument(const nlohmann::ordered_json& document) {
  // Every text is valid UTF-8 by now (names that are not are kept in hex
  // beside it); replace is the last guard all the same.
  const std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The text is passed as an argument and not as the format, so a percent sign in a name prints as
  // it is.
  printOut("%s\n", jsonForDisplay(text).c_str());
}

}  // namespace tdb
