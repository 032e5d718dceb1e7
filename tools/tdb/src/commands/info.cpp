// tdb info: every page described as fltInfo reports it, with its record, as
// a text table, one JSON document or CSV rows.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "arguments.h"
#include "commands/options.h"
#include "commands/table.h"
#include "exitcodes.h"
#include "failuretext.h"
#include "filetimetext.h"
#include "filerun.h"
#include "indextext.h"
#include "output.h"
#include "pagetext.h"
#include "safetext.h"
#include "sourcefacts.h"

namespace tdb {
namespace {

// Describes each input's pages, entries and records and prints them as text, JSON or CSV. The
// arguments are first split into index files and databases; the databases go through one run whose
// callback fills a result slot per page, and nothing is printed until that run is finished. A
// second pass then walks the arguments in the order given, so the output order doesn't depend on
// which page was described first. A file or page that fails is reported and the rest still
// printed, with the failure kept for the exit code. JSON is gathered in one array and printed at
// the very end, while text and CSV go out as they are reached.
constexpr const char* jsonHelp = R"(With --json, standard output holds one JSON document:
  {"files": [
    {"file": NAME, "fileSize": BYTES, "fileModified": TIME, "fileCreated": TIME,
     "fileAccessed": TIME, "sha256": HEX (with --hash),
     "format": 337 or 338, "container": "compound" or "cache",
     "pages": N,
     "page": [{"page": P, "width": W, "height": H, "bitsPerPixel": B,
               "compression": NAME, "xResolution": X, "yResolution": Y,
               "sizeInBytes": BYTES}, ...],
     "removed": [{"index": I, "original": NAME, "modified": TIME}, ...]},
    {"file": NAME, "container": "index", "version": V, "recordsUsed": N,
     "recordsInFile": M, "caches": [...], "record": [{"record": R, "id": HEX,
     "flags": F, "caches": [SIZE, ...]}, ...]},
    {"file": NAME, "status": S, "error": TEXT}, ...]}
A file that cannot be read gives the last form; a page that cannot be
described appears in "page" as {"page": P, "status": S, "error": TEXT}.
A cache whose walk reads entries that hold an id but no picture has
"noPicture": [{"offset", "entrySize", "storedSize", "payload", "hash", "name",
"headerChecksum", "dataChecksum"}], with what the sources beside it say of
each id; one whose entries no walk reaches has "recovered" of the same form:
entries found by their header checksum. No page shows either.
A compound file has "rootCreated" and "rootModified", its root storage's
directory times, and each stream "streamCreated" and "streamModified" (UTC to
100 ns; "" where the file keeps none). Every time is UTC to 100 ns.
A cache page read beside thumbcache_idx.db has "indexed" and "caches"; with a
search database, "path", "fileName", "size", "modified", "created" and
"accessed"; a Thumbs.db stream checked against its folder, "present".
Of a Catalog's removed pictures the first 1,000 are listed and the rest
counted in "removedNotListed".
A name that is no valid UTF-8 (a file's) or UTF-16 (one in the database)
has U+FFFD in its text and the exact value beside it: "fileBytes" (bytes),
"nameUtf16", "streamUtf16", "originalUtf16" (UTF-16 units), in hex; a name
the database holds more of than tdb shows has "nameTruncated" or
"originalTruncated": true. A path, file name or folder's name that is no
valid UTF-8 has its bytes in "pathBytes", "fileNameBytes", "originalBytes".)";

// How info writes what it found.
enum class InfoForm { text, json, csv };

// One slot per unit of the run, filled during the visit and read only after it. `info` means
// something only while `status` is STATUS_OK; printFile looks at the status first.
struct DescribedPage {
  int32_t status = STATUS_OK;
  PageDescription info;  // the filter's record is not kept: 2 KB a page
  std::string error;     // when the file no longer opened
};

// The columns info's CSV adds after those of pagetext.h: the source file's
// size and times, and its SHA-256 with --hash.
constexpr const char* sourceColumns[] = {"fileSize", "fileModified", "fileCreated", "fileAccessed", "fileSha256"};

// A CSV line with the source's cells before its end.
std::string withSourceCells(std::string line, const SourceFacts& facts) {
  // The newline has to go before cells are added, or they would land on a row of their own. Lines
  // that come without one, as printIndexFile's pieces do, are taken too.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // The order here must match sourceColumns, as nothing else ties a cell to its heading. All five
  // cells are written even when the facts are unknown, so every row keeps the same width; an
  // unknown size is left empty rather than shown as 0.
  const std::string cells[] = {facts.known ? std::to_string(facts.size) : "", preciseUtcTextOrEmpty(facts.modified),
                               preciseUtcTextOrEmpty(facts.created), preciseUtcTextOrEmpty(facts.accessed),
                               facts.sha256};
  for (const std::string& cell : cells) line += "," + csvField(cell);
  return line + "\n";
}

// A time of 0 counts as not known and its key is left out, where the CSV keeps an empty cell in
// its place.
void addSourceJson(nlohmann::ordered_json& object, const SourceFacts& facts) {
  if (!facts.known) return;
  object["fileSize"] = facts.size;
  if (facts.modified != 0) object["fileModified"] = preciseUtcText(facts.modified);
  if (facts.created != 0) object["fileCreated"] = preciseUtcText(facts.created);
  if (facts.accessed != 0) object["fileAccessed"] = preciseUtcText(facts.accessed);
  if (!facts.sha256.empty()) object["sha256"] = facts.sha256;
}

// Prints what one file's query found, as one worker would have; false when
// any part of it could not be read.
bool printFile(const RunFile& file, const DescribedPage* pages, InfoForm form, bool hash,
               nlohmann::ordered_json& json) {
  const std::string& argument = file.argument;
  // Text output shows none of these facts, so they aren't gathered for it, and --hash then costs
  // no reading. They are taken before the status check because a failed file's CSV row carries the
  // source cells as well.
  const SourceFacts facts = form == InfoForm::text ? SourceFacts() : sourceFactsOf(argument, hash, false);
  const auto printRow = [&facts](const std::string& line) { printOut("%s", withSourceCells(line, facts).c_str()); };
  if (file.status != STATUS_OK) {
    reportError(argument, file.error);
    if (form == InfoForm::json) json.push_back(fileFailureJson(argument, file.status, file.error));
    // Page 0 marks a failure of the whole file; pages proper count from 1.
    if (form == InfoForm::csv) printRow(csvFailureRow(argument, 0, file.error));
    return false;
  }
  const PageInfo& first = file.first;
  nlohmann::ordered_json pageArray = nlohmann::ordered_json::array();
  if (form == InfoForm::text) {
    printOut("%s: %s\n", displayName(argument).c_str(), fileSummary(first, file.records).c_str());
    // Without pages no table header is printed. The two messages tell a cache with no entries at
    // all from one whose entries hold no picture.
    if (first.totalPages != 0) {
      printPageHeader(file.records);
    } else if (file.records.entries.empty()) {
      printOut("  no entry: an empty cache\n");
    } else {
      printOut("  no entry holds a picture\n");
    }
  }
  if (form == InfoForm::csv) printRow(csvFileRow(argument, first, file.records));
  const bool idColumn = hasStreamIds(file.records);
  bool allRead = true;
  // `i` runs over file.pages and the slots alike, while `page` is the number to show. They differ
  // with --page: for page 7 alone, slot 0 holds page 7.
  for (size_t i = 0; i < file.pages.size(); ++i) {
    const int32_t page = file.pages[i];
    const DescribedPage& described = pages[i];
    if (described.status != STATUS_OK) {
      allRead = false;
      // The slot has a text of its own only when the file could not be opened for the visit; a
      // page the filter refused has just its status to describe.
      const std::string what = described.error.empty() ? describeStatus(described.status) : described.error;
      reportError(argument, pageFailure(page, what));
      switch (form) {
        case InfoForm::json:
          pageArray.push_back({{"page", page}, {"status", described.status}, {"error", what}});
          break;
        case InfoForm::csv: printRow(csvFailureRow(argument, page, what)); break;
        case InfoForm::text: printOut("  %4d  %s\n", page, terminalText(what).c_str()); break;
      }
      // One bad page doesn't end the file: its failure takes the page's place in the output and
      // the next page follows.
      continue;
    }
    const PageRecord* record = file.recordOf(page);
    switch (form) {
      case InfoForm::json: pageArray.push_back(pageJson(described.info, record)); break;
      case InfoForm::csv: printRow(csvRow(argument, described.info, record)); break;
      case InfoForm::text: printPage(described.info, record, idColumn); break;
    }
  }
  switch (form) {
    case InfoForm::text:
      printNoPicture(file.records);
      printRecovered(file.records);
      break;
    case InfoForm::csv:
      // In CSV these entries are rows after the pages. JSON gets the same two groups as arrays of
      // the file's object further down.
      for (const PageRecord* record : noPictureEntries(file.records)) {
        printRow(csvEntryRow(argument, *record));
      }
      for (const PageRecord& record : file.records.recovered) printRow(csvEntryRow(argument, record));
      break;
    case InfoForm::json: break;
  }
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  for (const OrphanRecord& orphan : file.records.orphans) {
    if (form == InfoForm::json) removed.push_back(removedJson(orphan));
    if (form == InfoForm::csv) printRow(csvRemovedRow(argument, orphan));
  }
  if (form == InfoForm::text) printRemoved(file.records);
  if (form == InfoForm::json) {
    // ordered_json keeps keys in the order they are assigned, so the order of these statements is
    // the order in the document. That is why the page array, filled earlier, is only moved in
    // here, after the file's own facts.
    nlohmann::ordered_json object = fileJson(argument);
    addSourceJson(object, facts);
    object["format"] = first.format;
    object["container"] = containerName(first.format);
    object["pages"] = first.totalPages;
    if (file.records.isCache && file.records.version != 0) {
      object["version"] = file.records.version;
      object["release"] = file.records.release;
    }
    if (!file.records.isCache) {
      object["rootCreated"] = directoryTimeJson(file.records.root.created);
      object["rootModified"] = directoryTimeJson(file.records.root.modified);
    }
    object["page"] = std::move(pageArray);
    // These two keys appear only when there is something to list, whereas "removed" is there for
    // every compound file, even as an empty array.
    if (!file.records.noPicture.empty()) object["noPicture"] = noPictureJson(file.records);
    if (!file.records.recovered.empty()) object["recovered"] = recoveredJson(file.records);
    if (!file.records.isCache) object["removed"] = std::move(removed);
    if (file.records.orphansNotKept != 0) object["removedNotListed"] = file.records.orphansNotKept;
    json.push_back(std::move(object));
  }
  return allRead;
}

// `json` and `csv` are never both set, since the options exclude each other; with neither, the
// output is text. `hash` has no effect on text.
struct InfoOptions : PageRunOptions {
  bool json = false;
  bool csv = false;
  bool hash = false;  // each file's SHA-256 in the JSON and CSV
  ProvenanceOptions origins;
};

// Prints an index given as FILE; false when it could not be read whole.
bool printIndexFile(const std::string& argument, const IndexFile* index, InfoForm form, bool hash,
                    nlohmann::ordered_json& json) {
  // Null means runInfo found no index under this argument in what the provenance read.
  if (index == nullptr) {
    reportError(argument, describeStatus(STATUS_OPEN_FAILED));
    return false;
  }
  const SourceFacts facts = form == InfoForm::text ? SourceFacts() : sourceFactsOf(argument, hash, false);
  switch (form) {
    case InfoForm::json: {
      // An index read only in part still gets its object with whatever was found; the failure is
      // reported after the switch and makes the result false.
      nlohmann::ordered_json object = indexJson(argument, *index);
      addSourceJson(object, facts);
      json.push_back(std::move(object));
      break;
    }
    case InfoForm::csv: {
      // Each of its rows with the source's cells, as a database's rows have.
      const std::string rows = indexCsvRows(argument, *index);
      // Splits the rows at their newlines, which withSourceCells puts back. For "a\nb\n" the
      // pieces start at 0 and 2, and start 4 equals the size, so the final newline yields no empty
      // row. A last row without a newline ends at the size instead.
      for (size_t start = 0, end; start < rows.size(); start = end + 1) {
        end = rows.find('\n', start);
        if (end == std::string::npos) end = rows.size();
        printOut("%s", withSourceCells(rows.substr(start, end - start), facts).c_str());
      }
      break;
    }
    // Returns printIndex's own verdict, so the report below serves JSON and CSV only.
    case InfoForm::text: return printIndex(argument, *index);
  }
  if (index->status != STATUS_OK) reportError(argument, indexFailure(*index));
  return index->status == STATUS_OK;
}

// The options are bound by reference, so `options` must outlive the parsing of the command line.
void addInfoOptions(CLI::App& command, InfoOptions& options, int32_t cores) {
  addFileArguments(command, options.files);
  addPageOption(command, options.page, "describe only this page (from 1)");
  addFolderSearch(command, options.files);
  CLI::Option* jsonFlag = command.add_flag("--json", options.json, "print one JSON document (below)");
  // The parser refuses --csv together with --json, so runInfo never has to choose between them.
  command.add_flag("--csv", options.csv, "print CSV after a header row: a row per file, page and entry (README.md)")
      ->excludes(jsonFlag);
  command.add_flag("--hash", options.hash, "with --json or --csv: each file's SHA-256 too (reads it whole)");
  addJobsOption(command, options.jobs, cores);
  addProvenanceOptions(command, options.origins);
  command.footer(jsonHelp);
}

int runInfo(const Host& host, const InfoOptions& options) {
  Provenance provenance;
  if (!provenance.prepare(options.origins, options.files)) return exitFileFailed;
  // An index holds no pages: it is described from its records, in its place
  // among the files.
  std::vector<std::string> databases;
  // Runs parallel to the arguments, while `databases` holds just the others. For a.db, an index
  // and b.db it is false, true, false, and `databases` is a.db, b.db. Standard input is ruled out
  // before isIndexFile is asked.
  std::vector<bool> isIndex;
  for (const std::string& argument : options.files.files) {
    isIndex.push_back(!isStandardInput(argument) && isIndexFile(argument));
    if (!isIndex.back()) databases.push_back(argument);
  }
  FileRun run(host, databases, options.page, options.jobs);
  run.readRecords(&provenance);
  // Sized before the visit and never grown during it: each call writes only its own unit's slot,
  // so calls running side by side need no lock.
  std::vector<DescribedPage> described(run.units().size());
  run.visit(0, described.size(), [&](size_t unit, FileSession* session, const std::string& openError) {
    DescribedPage& result = described[unit];
    if (session == nullptr) {
      result.status = STATUS_OPEN_FAILED;
      result.error = openError;
      return;
    }
    PageInfo info;
    result.status = run.describe(*session, unit, info);
    result.info = info;
  });
  run.finish();

  const InfoForm form = options.json ? InfoForm::json : options.csv ? InfoForm::csv : InfoForm::text;
  bool allRead = true;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  if (form == InfoForm::csv) {
    // The header's closing newline is dropped so that the source columns join the same line;
    // printOut adds it again.
    std::string header = csvHeader();
    header.pop_back();
    for (const char* column : sourceColumns) header += std::string(",") + column;
    printOut("%s\n", header.c_str());
  }
  // Counts databases only, so it falls behind `a` by one for each index passed. With a.db, an
  // index and b.db, `a` = 2 takes run file 1.
  size_t next = 0;
  for (size_t a = 0; a < isIndex.size(); ++a) {
    const std::string& argument = options.files.files[a];
    if (isIndex[a]) {
      const auto index = provenance.indexes().find(argument);
      allRead &= printIndexFile(argument, index == provenance.indexes().end() ? nullptr : &index->second, form,
                                options.hash, json);
      continue;
    }
    const RunFile& file = run.files()[next++];
    // Units of all files share one array, so the pointer is moved to this file's first: with
    // firstUnit 3, its pages[0] is slot 3. `&=` always evaluates the call, so files after a failed
    // one are still printed.
    allRead &= printFile(file, described.data() + file.firstUnit, form, options.hash, json);
  }
  // Printed even when some files failed, so the output stays one whole document; only the exit
  // code and the reported errors tell of the failure.
  if (form == InfoForm::json) printJsonDocument("files", std::move(json));
  return allRead ? exitOk : exitFileFailed;
}

}  // namespace

std::unique_ptr<Command> makeInfoCommand() {
  return std::make_unique<FileCommand<InfoOptions>>(addInfoOptions, runInfo);
}

}  // namespace tdb
