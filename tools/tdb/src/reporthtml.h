// The markup of tdb report's index.html, which shows every page's picture,
// its description, its records and the state of its checksums. The page is
// complete in itself: inline style, no script, nothing fetched from anywhere
// but its folder, so it opens from a disk in any browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filesession.h"
#include "pagerecords.h"

namespace tdb {

// Text made safe for HTML, in content and in quoted attributes alike.
std::string htmlText(std::string_view text);

class OutputFolder;
class RunManifest;

inline constexpr const char* reportIndexName = "index.html";

// Pictures on one page of a report unless told otherwise: a browser opens a
// page of a few thousand pictures quickly.
inline constexpr int32_t defaultPicturesPerPage = 2000;

// A report's own pages: which page (0: index.html) each section is on, given
// the pictures of each. All on index.html up to `perPage` pictures; beyond,
// the sections fill further pages of up to `perPage` pictures each, a
// section that has more alone on one.
std::vector<size_t> reportParts(const std::vector<size_t>& pictures, size_t perPage);
// "index.html", "report-001.html", ...
std::string reportPartName(size_t part);

// Writes a report's pages: index.html is `index` (its start, the case and
// the summary), the links to the further pages, then `sections[0]`; page p
// holds `sections[p]` under a link back. Each is added to `manifest` and
// written under a temporary name first, index.html last, so a report that
// stops on the way leaves no index.html that blocks the next run. False with
// the reason in `error`.
[[nodiscard]] bool writeReportPages(const OutputFolder& folder, bool replace, const std::string& title,
                                    std::string index, const std::vector<std::string>& sections, RunManifest& manifest,
                                    std::string& error);

// "1234 (0x4D2)".
std::string decimalAndHex(uint64_t value);

// One row of a table of facts, its value marked "ok" or "bad" by `state`.
void addFact(std::string& html, const std::string& name, const std::string& value, const char* state = nullptr);
// A checksum's row: ok with its value, or the stored and the computed.
void addChecksum(std::string& html, const std::string& name, const StoredChecksum& checksum);

// A document's head and its heading, up to its first section.
std::string reportStart(const std::string& title);
// What closes the document.
std::string reportEnd();

// The case's header: the tool, the command, when the run started, and each
// source with its size, time and digests.
std::string caseHeaderHtml(const RunManifest& manifest);

// One database of the report, as its summary row counts it.
struct ReportedDatabase {
  std::string name;  // as given, for the reader
  std::string link;  // its section: "#db-N", or "PART.html#db-N"
  bool read = false;
  size_t pages = 0;
  size_t withoutPicture = 0;  // cache entries that hold no picture
  size_t removed = 0;         // Catalog records whose stream is gone
  size_t recovered = 0;       // entries no walk reaches
  size_t damaged = 0;         // pages and entries whose records or picture show damage
};

// The numbers of one database its records give: all but its pages, and of
// the damaged only the recovered entries.
ReportedDatabase countedDatabase(const FileRecords& records);

// Whether a record shows damage: a checksum that does not match, a stream
// whose header does not fit it.
bool recordIsBad(const PageRecord& record);

// The summary table: a row per database linking to its section, and the
// totals.
std::string summaryHtml(const std::vector<ReportedDatabase>& databases);

// A database's section begins: its anchor, its name and where its pictures are.
std::string sectionStartHtml(size_t position, const std::string& name, const std::string& folder);

// The mark of a kind of entry: "recovered", "removed", "damaged", "no picture",
// "partial".
std::string markHtml(const std::string& kind);

// A file's summary under its heading: container, format, pages, layout or
// Catalog, and what its records lack.
std::string fileFactsHtml(const PageInfo& first, const FileRecords& records);

// One page's figure: its picture, or why there is none, and its facts.
struct PageFigure {
  int32_t page = 0;
  std::string name;                       // as people know the page; empty for none
  std::string picture;                    // its file in the folder
  const PageDescription* info = nullptr;  // null when the page could not be decoded
  std::string error;                      // why not
  const PageRecord* record = nullptr;     // null when the records hold none
  bool recovered = false;                 // a recovered entry (record->recovered), no page
};

// The heading of a file's recovered entries, before their figures.
std::string recoveredHeadingHtml(size_t count);
std::string figureHtml(const PageFigure& figure);

}  // namespace tdb
