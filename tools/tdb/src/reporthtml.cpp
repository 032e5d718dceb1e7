/*
 * Turns the records, origins and counts of thumbnail databases into pieces of HTML and writes the
 * finished pages. The builders return a string or append to the caller's; the smaller ones, such
 * as addFact and markHtml, are used inside the larger ones. Names and other free text pass through
 * htmlText, while class names, links and digests are written as they come. writeReportPages joins
 * the pieces last: it enters each page's digest in the manifest and writes the index after the
 * pages it links to.
 */
#include "reporthtml.h"

#include <cinttypes>
#include <cstdio>

#include "digest.h"
#include "failuretext.h"
#include "manifest.h"
#include "outputfolder.h"
#include "outputnames.h"
#include "filetimetext.h"
#include "pagetext.h"
#include "safetext.h"

namespace tdb {

// The five special characters as references; a control character, a
// bidirectional override and a byte that is no UTF-8 as the escapes a
// terminal shows (safetext.h), so a hostile name can neither end an element,
// nor make the page invalid UTF-8, nor show itself backwards.
std::string htmlText(std::string_view text) {
  // The escapes are made first so that whatever terminalText returns goes through the HTML
  // replacement too.
  const std::string clean = terminalText(text);
  std::string out;
  out.reserve(clean.size());
  // The five characters are ASCII and cannot occur inside a longer UTF-8 sequence, so single bytes
  // can be tested.
  for (const char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string decimalAndHex(uint64_t value) {
  // The longest text is 20 decimal digits, 16 hex digits, five characters around them and the
  // terminator, 42 in all. 255 gives "255 (0xFF)".
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 " (0x%" PRIX64 ")", value, value);
  return text;
}

// One row of a page's or a file's facts.
void addFact(std::string& html, const std::string& name, const std::string& value, const char* state) {
  // Name and value are escaped here and must come in as plain text. `state` is written as given
  // and names a class of the stylesheet; null writes no class.
  html += "<tr><th>" + htmlText(name) + "</th><td";
  if (state != nullptr) html += std::string(" class=\"") + state + "\"";
  html += ">" + htmlText(value) + "</td></tr>\n";
}

void addChecksum(std::string& html, const std::string& name, const StoredChecksum& checksum) {
  // A mismatch shows the stored and the computed value, a match just the one they share.
  const std::string value = checksum.ok() ? "ok (" + hexDigits(checksum.stored) + ")"
                                          : "mismatch: stored " + hexDigits(checksum.stored) + ", computed " +
                                                hexDigits(checksum.computed);
  addFact(html, name, value, checksum.ok() ? "ok" : "bad");
}

namespace {

// The class names are shared with the code below: "ok" and "bad" with addFact and figureHtml, and
// the ".mark" kinds with markHtml, which makes "no-picture" out of "no picture". A kind without a
// rule here gets white text and no background.
constexpr const char* style = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #202020; background: #fafafa; }
h1 { font-size: 1.5em; margin: 0 0 .2em; }
h2 { font-size: 1.15em; margin: 1.5em 0 .3em; word-break: break-all; }
p.summary { margin: .2em 0; color: #505050; }
p.error, td.bad, .state.bad { color: #a00000; font-weight: 600; }
td.ok, .state.ok { color: #006000; }
.pages { display: flex; flex-wrap: wrap; gap: 12px; }
figure { margin: 0; width: 280px; background: #fff; border: 1px solid #d0d0d0; border-radius: 4px; padding: 8px; }
figure.bad { border-color: #a00000; }
.picture { width: 264px; height: 200px; display: flex; align-items: center; justify-content: center; background: #eeeeee; }
.picture img { max-width: 264px; max-height: 200px; min-width: 96px; min-height: 96px; object-fit: contain; image-rendering: pixelated; }
figcaption { margin-top: 6px; }
figcaption .label { font-weight: 600; word-break: break-all; }
table { border-collapse: collapse; font-size: 12px; margin-top: 4px; width: 100%; }
th { text-align: left; font-weight: normal; color: #606060; padding-right: 8px; white-space: nowrap; vertical-align: top; }
td { word-break: break-all; }
.mark { display: inline-block; font-size: 11px; font-weight: 600; padding: 0 5px; border-radius: 3px; color: #fff; }
.mark.recovered { background: #8a5a00; }
.mark.removed { background: #555555; }
.mark.damaged { background: #a00000; }
.mark.no-picture { background: #3a5a8a; }
.mark.partial { background: #8a5a00; }
figure.partial { border-color: #8a5a00; }
table.summary, table.case { width: auto; font-size: 13px; margin: .5em 0 1em; }
table.summary td, table.summary th, table.case td, table.case th { border: 1px solid #d0d0d0; padding: 2px 6px; }
table.summary td.number { text-align: right; }
)";

void addRecordFacts(std::string& html, const PageRecord& record) {
  // A record is a cache entry, a stream or neither; the return keeps the stream rows away from an
  // entry, and a record that is neither adds nothing.
  if (record.isCacheEntry) {
    if (record.recovered) addFact(html, "found", "by its header checksum: no walk of the file reaches it", "bad");
    // The suffix tells a reader that the name is incomplete, so it is not taken for the whole one.
    addFact(html, "name", record.name + (record.nameCut ? " [cut]" : ""));
    addFact(html, "hash", hexDigits(record.hash));
    addFact(html, "entry offset", decimalAndHex(record.offset));
    addFact(html, "entry size", std::to_string(record.entrySize) + " bytes");
    addFact(html, "stored size", std::to_string(record.storedSize) + " bytes" +
                                     (record.payloadInside ? "" : ", beyond its entry or the file"),
            record.payloadInside ? nullptr : "bad");
    addFact(html, "payload", payloadFormatName(record.payload));
    addChecksum(html, "header checksum", record.headerChecksum);
    addChecksum(html, "data checksum", record.dataChecksum);
    return;
  }
  if (!record.isElement) return;
  addFact(html, "stream", record.stream);
  if (!record.original.empty()) addFact(html, "original name", record.original + (record.originalCut ? " [cut]" : ""));
  if (!record.modified.empty()) addFact(html, "modified (UTC)", record.modified);
  addFact(html, "stream size", std::to_string(record.streamSize) + " bytes");
  // A single time is enough for the row; with both at zero there is nothing to state and the row
  // is left out.
  if (record.elementCreated != 0 || record.elementModified != 0) {
    addFact(html, "stream times (UTC)", directoryTimesText(record.elementCreated, record.elementModified));
  }
  // Without a header there is no stated size, so neither row applies.
  if (record.style != StreamStyle::none) {
    addFact(html, "header", streamStyleName(record.style));
    addFact(html, "stated size",
            std::to_string(record.storedSize) + " bytes" +
                (record.statedSizeFits ? ", fits the stream" : ", does not fit the stream"),
            record.statedSizeFits ? "ok" : "bad");
  }
  if (record.style == StreamStyle::type1) {
    const thumbstream::Type1Frame& type1 = record.type1;
    // The frame's size is given only when a frame fits; otherwise words stand in its place. The
    // state comes from agrees(), the same test recordIsBad uses, so the row and the verdict cannot
    // differ.
    addFact(html, "stated picture",
            std::to_string(type1.statedWidth) + " x " + std::to_string(type1.statedHeight) + ", frame " +
                (type1.frameFits ? std::to_string(type1.frameWidth) + " x " + std::to_string(type1.frameHeight)
                                 : std::string("not one without tables")),
            type1.agrees() ? "ok" : "bad");
  }
  addFact(html, "payload", payloadFormatName(record.payload));
}

// Each source has its own flag, so a missing row means that the source was not consulted, while a
// row that says "no record" means that it was and held nothing.
void addOriginFacts(std::string& html, const PageOrigin& origin) {
  if (origin.namesChecked) {
    // A file missing from the folder gets no "bad" class: it says something of the folder, not of
    // damage to the record.
    addFact(html, "in the folder", origin.present ? "yes" : missingFromFolder, origin.present ? "ok" : nullptr);
  }
  if (origin.indexRead) {
    addFact(html, "index", origin.indexed ? "in " + joinedNames(origin.caches, ", ") : "no record of this id");
  }
  // Size and times are shown as far as they are known. A time of zero means unknown and is left
  // out, so it does not appear as a date.
  if (origin.found) {
    addFact(html, "path", origin.path);
    if (origin.hasSize) addFact(html, "size", std::to_string(origin.size) + " bytes");
    if (origin.modified != 0) addFact(html, "modified (UTC)", preciseUtcText(origin.modified));
    if (origin.created != 0) addFact(html, "created (UTC)", preciseUtcText(origin.created));
    if (origin.accessed != 0) addFact(html, "accessed (UTC)", preciseUtcText(origin.accessed));
  } else if (origin.searched) {
    addFact(html, "path", "the search database has no file of this id");
  }
}

// A cache's entries that hold an id but no picture: a row each, with what
// the sources beside the cache say of the id.
std::string noPictureHtml(const FileRecords& records) {
  const std::vector<const PageRecord*> entries = noPictureEntries(records);
  // Returning nothing here keeps a heading row without entries out of the page.
  if (entries.empty()) return {};
  std::string html = "<table class=\"nopicture\">\n<tr><th>kind</th><th>offset</th><th>id</th><th>name</th>"
                     "<th>checksums</th><th>where it came from</th></tr>\n";
  for (const PageRecord* r : entries) {
    // The origin is gathered apart so that an entry without one gets an empty cell and not an
    // empty inner table.
    std::string origin;
    addOriginFacts(origin, r->origin);
    html += std::string("<tr><td>") + noPictureKind + "</td><td>" + std::to_string(r->offset) + "</td><td>" +
            hexDigits(r->hash) + "</td><td>" + htmlText(r->name + (r->nameCut ? " [cut]" : "")) + "</td><td class=\"" +
            (recordShowsDamage(*r) ? "bad\">damaged" : "ok\">ok") + "</td><td>" +
            (origin.empty() ? "" : "<table>\n" + origin + "</table>") + "</td></tr>\n";
  }
  return html + "</table>\n";
}

}  // namespace

// Whether the record shows damage: a checksum that does not match, or a
// stream header whose size is not the stream's (or a type-1 stream's picture
// size, not its JPEG's).
bool recordIsBad(const PageRecord& record) {
  // Both checksums of a cache entry have to match; nothing else about the entry is looked at here.
  if (record.isCacheEntry) return !record.headerChecksum.ok() || !record.dataChecksum.ok();
  if (record.isElement && record.style == StreamStyle::type1 && !record.type1.agrees()) return true;
  // Reached also by a type-1 stream whose sizes agree, which must still fit its stated size. A
  // stream with no header states nothing and is not bad.
  return record.isElement && record.style != StreamStyle::none && !record.statedSizeFits;
}

// Leaves the body open for the caller's content; reportEnd closes it, so the two belong together
// around each page.
std::string reportStart(const std::string& title) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing but the folder's own pictures and the inline style may load.
  html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file:; "
          "style-src 'unsafe-inline'\">\n";
  // The title is escaped at both places, since it can carry text that was not written here. The
  // stylesheet must stay unescaped to work.
  html += "<title>" + htmlText(title) + "</title>\n<style>" + std::string(style) + "</style>\n</head>\n<body>\n";
  html += "<h1>" + htmlText(title) + "</h1>\n";
  return html;
}

// Gives two tables: the tool, command and start time of the run, then a row for each source with
// its digests.
std::string caseHeaderHtml(const RunManifest& manifest) {
  std::string html = "<table class=\"case\">\n";
  addFact(html, "tool", "tdb " TDB_VERSION);
  addFact(html, "command", commandText());
  addFact(html, "started (UTC)", preciseUtcText(manifest.started()));
  html += "</table>\n<table class=\"case sources\">\n<tr><th>source</th><th>size</th><th>modified (UTC)</th>"
          "<th>SHA-256</th><th>MD5</th></tr>\n";
  for (size_t i = 0; i < manifest.sources().size(); ++i) {
    // Sources and facts are parallel lists, so facts() needs an element for every source.
    const SourceFacts& facts = manifest.facts()[i];
    html += "<tr><td>" + htmlText(manifest.sources()[i]) + "</td>";
    if (facts.known) {
      html += "<td>" + std::to_string(facts.size) + "</td><td>" +
              (facts.modified != 0 ? preciseUtcText(facts.modified) : std::string()) + "</td><td>" + facts.sha256 +
              "</td><td>" + facts.md5 + "</td></tr>\n";
    } else {
      // The error spans the size, time and two digest columns, four in all.
      html += "<td colspan=\"4\">" + htmlText(facts.error) + "</td></tr>\n";
    }
  }
  return html + "</table>\n";
}

// Fills in what the records alone can tell; the name, the link and the number of pages are not set
// here.
ReportedDatabase countedDatabase(const FileRecords& records) {
  ReportedDatabase counted;
  counted.read = true;
  // The sizes are unsigned, so the comparison keeps the difference from wrapping round to a huge
  // number. With 10 entries and 7 pages, 3 are without a picture.
  if (records.isCache && records.entries.size() > records.pages.size()) {
    counted.withoutPicture = records.entries.size() - records.pages.size();
  }
  // The orphans beyond those kept are counted as well: 100 kept and 20 not kept make 120 removed,
  // though the list in fileFactsHtml names just the 100.
  counted.removed = records.orphans.size() + records.orphansNotKept;
  counted.recovered = records.recovered.size();
  // The damage counted here is that of recovered entries; damaged pages are not part of this sum.
  for (const PageRecord& record : records.recovered) counted.damaged += recordIsBad(record) ? 1 : 0;
  return counted;
}

std::string summaryHtml(const std::vector<ReportedDatabase>& databases) {
  std::string html = "<table class=\"summary\">\n<tr><th>database</th><th>pages</th><th>entries without pictures</th>"
                     "<th>removed</th><th>recovered</th><th>damaged</th></tr>\n";
  ReportedDatabase total;
  size_t read = 0;
  const auto cell = [](size_t value) { return "<td class=\"number\">" + std::to_string(value) + "</td>"; };
  for (const ReportedDatabase& database : databases) {
    // The link goes in unescaped, so it must arrive ready for an attribute; the name is plain
    // text.
    html += "<tr><td><a href=\"" + database.link + "\">" + htmlText(database.name) + "</a></td>";
    // An unreadable database keeps its row, spanning the five number columns, but adds nothing to
    // the totals. Three databases with one unreadable end in "3 files (2 read)".
    if (!database.read) {
      html += "<td colspan=\"5\" class=\"bad\">could not be read</td></tr>\n";
      continue;
    }
    ++read;
    html += cell(database.pages) + cell(database.withoutPicture) + cell(database.removed) +
            cell(database.recovered) + cell(database.damaged) + "</tr>\n";
    total.pages += database.pages;
    total.withoutPicture += database.withoutPicture;
    total.removed += database.removed;
    total.recovered += database.recovered;
    total.damaged += database.damaged;
  }
  html += "<tr class=\"total\"><th>" + std::to_string(databases.size()) + " file" +
          (databases.size() == 1 ? "" : "s") + " (" + std::to_string(read) + " read)</th>" + cell(total.pages) +
          cell(total.withoutPicture) + cell(total.removed) + cell(total.recovered) + cell(total.damaged) +
          "</tr>\n</table>\n";
  return html;
}

// The id makes the section a target for links, so "#db-3" leads to position 3. The section is left
// open for the figures that follow, and the caller has to close it.
std::string sectionStartHtml(size_t position, const std::string& name, const std::string& folder) {
  return "<section id=\"db-" + std::to_string(position) + "\">\n<h2>" + htmlText(name) +
         "</h2>\n<p class=\"summary\">pictures in " + htmlText(folder) + "/</p>\n";
}

std::string markHtml(const std::string& kind) {
  std::string cls = kind;
  // A space would split the attribute into two classes, so "no picture" becomes the class
  // "no-picture" while the visible text keeps its space. The kind enters the class unescaped and
  // should be one of the stylesheet's words.
  for (char& c : cls) c = c == ' ' ? '-' : c;
  return "<span class=\"mark " + cls + "\">" + htmlText(kind) + "</span>";
}

std::string reportEnd() { return "</body>\n</html>\n"; }

// Gives each database the number of the report page that holds it, filling pages in order. With
// 100 to a page, counts of 60, 50, 30 and 120 give parts 1, 2, 2 and 3: 60 + 50 is too many, 50 +
// 30 fits, and 80 + 120 is too many again.
std::vector<size_t> reportParts(const std::vector<size_t>& pictures, size_t perPage) {
  size_t total = 0;
  for (const size_t count : pictures) total += count;
  std::vector<size_t> parts(pictures.size(), 0);
  // When everything fits on one page all parts stay 0, which reportPartName maps to the index
  // itself.
  if (total <= perPage) return parts;
  size_t part = 1;
  size_t held = 0;
  for (size_t f = 0; f < pictures.size(); ++f) {
    // A database is not split. The test of `held` lets one that is larger than a page start on an
    // empty part instead of leaving that part empty behind it.
    if (held != 0 && held + pictures[f] > perPage) {
      ++part;
      held = 0;
    }
    parts[f] = part;
    held += pictures[f];
  }
  return parts;
}

// Part 7 becomes "report-007.html"; the padding keeps names in order up to 999, and larger numbers
// simply grow longer.
std::string reportPartName(size_t part) {
  if (part == 0) return reportIndexName;
  char name[32];
  std::snprintf(name, sizeof name, "report-%03zu.html", part);
  return name;
}

// `index` is taken by value because the links are added to it here. It is written last, so when a
// further page fails no index pointing to it is written by this call.
bool writeReportPages(const OutputFolder& folder, bool replace, const std::string& title, std::string index,
                      const std::vector<std::string>& sections, RunManifest& manifest, std::string& error) {
  // sections[0] belongs to the index, so further pages start at 1, the numbering of reportParts.
  for (size_t p = 1; p < sections.size(); ++p) {
    const std::string name = reportPartName(p);
    // The first turn opens the paragraph, later ones add a comma, and the last closes it; with a
    // single further page one turn does both. Without further pages no paragraph appears.
    index += p == 1 ? "<p class=\"summary\">pages of the report: " : ", ";
    index += "<a href=\"" + name + "\">" + name + "</a>";
    if (p + 1 == sections.size()) index += "</p>\n";
    // The index counts as page 1, so "report-001.html" is titled page 2.
    const std::string html = reportStart(title + ", page " + std::to_string(p + 1)) +
                             "<p class=\"summary\"><a href=\"index.html\">the case and its summary</a></p>\n" +
                             sections[p] + reportEnd();
    // The digest is taken from the very string that is written next, so nothing may be added to
    // `html` between the two calls.
    manifest.add({name, digestHex(DigestKind::sha256, html), 0, false, 0, nullptr});
    if (!folder.writeFileWhole(name, replace, html, error)) return false;
  }
  if (!sections.empty()) index += sections[0];
  index += reportEnd();
  // By now the index holds its links, its own section and its end, so the digest covers the
  // complete page.
  manifest.add({reportIndexName, digestHex(DigestKind::sha256, index), 0, false, 0, nullptr});
  return folder.writeFileWhole(reportIndexName, replace, index, error);
}

// Describes one database above its figures: a summary line, then the root's times, a read error,
// the removed pictures and the entries without a picture, each left out when there is nothing to
// say.
std::string fileFactsHtml(const PageInfo& first, const FileRecords& records) {
  std::string summary = std::string(containerTitle(first.format)) + ", format " + std::to_string(first.format) +
                        ", " + std::to_string(first.totalPages) + " page" + (first.totalPages == 1 ? "" : "s");
  if (records.status == STATUS_OK && records.isCache) {
    summary += ", layout version " + std::to_string(records.version);
    if (!records.release.empty()) summary += " (" + records.release + ")";
  }
  if (!records.noPicture.empty()) {
    // The word is built from its stem: 1 gives "1 entry with no picture", 2 gives "2 entries with
    // no picture".
    summary += ", " + std::to_string(records.noPicture.size()) + " entr" + (records.noPicture.size() == 1 ? "y" : "ies") +
               " with no picture";
  }
  if (records.status == STATUS_OK && !records.isCache) {
    summary += records.hasCatalog ? (records.catalogDamaged ? ", a damaged Catalog" : ", a Catalog") : ", no Catalog";
  }
  std::string html = "<p class=\"summary\">" + htmlText(summary) + "</p>\n";
  // A cache has no root storage; for other containers one known time is enough for the line.
  if (!records.isCache && (records.root.created != 0 || records.root.modified != 0)) {
    html += "<p class=\"summary\">root storage (UTC): " +
            htmlText(directoryTimesText(records.root.created, records.root.modified)) + "</p>\n";
  }
  if (records.status != STATUS_OK) {
    html += "<p class=\"error\">the records of the pages could not be read: " +
            htmlText(describeStatus(records.status)) + "</p>\n";
  }
  if (!records.orphans.empty()) {
    // Pictures whose thumbnail Windows dropped: the Catalog keeps them.
    html += "<table class=\"removed\">\n<tr><th>removed</th><th>thumbnail</th><th>original name</th>"
            "<th>modified (UTC)</th></tr>\n";
    for (const OrphanRecord& orphan : records.orphans) {
      // An orphan counts as missing only if names were there to check it against; otherwise
      // `present` says nothing and no remark is added.
      const bool missing = orphan.namesChecked && !orphan.present;
      html += "<tr><td>" + markHtml("removed") + "</td><td>" + std::to_string(orphan.thumbnailIndex) + "</td><td>" +
              htmlText(orphan.original + (missing ? std::string(" (") + missingFromFolder + ")" : "")) + "</td><td>" +
              htmlText(orphan.modified) + "</td></tr>\n";
    }
    // The list can be shorter than what was found, so a last row states how many were left out and
    // the table does not pass for complete.
    if (records.orphansNotKept != 0) {
      html += "<tr><td>" + markHtml("removed") + "</td><td colspan=\"3\">and " + std::to_string(records.orphansNotKept) +
              " more, not listed</td></tr>\n";
    }
    html += "</table>\n";
  }
  html += noPictureHtml(records);
  return html;
}

std::string recoveredHeadingHtml(size_t count) {
  return "<h3>Recovered entries</h3>\n<p class=\"error\">" + std::to_string(count) + " entr" +
         (count == 1 ? "y" : "ies") +
         " that no walk of the file reaches, found by their header checksum: no page shows them</p>\n";
}

// Builds the frame of one page or recovered entry. A null `info` means there is no picture, and
// the error text takes its place; a null `record` leaves out the state and the stored facts.
std::string figureHtml(const PageFigure& figure) {
  const PageRecord* record = figure.record;
  const bool bad = figure.info == nullptr || (record != nullptr && recordShowsDamage(*record));
  std::string html = std::string("<figure class=\"page") + (bad ? " bad" : "") + "\">\n<div class=\"picture\">";
  if (figure.info != nullptr) {
    // In the attribute the path has to be a URL, so urlOfPath converts it; the "file" row further
    // down shows the same path as plain text.
    html += "<img src=\"" + urlOfPath(figure.picture) + "\" width=\"" + std::to_string(figure.info->width) + "\" height=\"" +
            std::to_string(figure.info->height) + "\" alt=\"" + (figure.recovered ? "recovered entry" : "page " + std::to_string(figure.page)) + "\">";
  } else {
    html += "<p class=\"error\">" + htmlText(figure.error) + "</p>";
  }
  // A recovered entry has no page number, so its offset identifies it, which takes a record.
  // Without one the label falls back to the number.
  const std::string label = figure.recovered && record != nullptr
                                ? "recovered at " + std::to_string(record->offset)
                                : "#" + std::to_string(figure.page);
  html += "</div>\n<figcaption><span class=\"label\">" + label +
          (figure.name.empty() ? "" : " " + htmlText(figure.name)) + "</span>";
  if (figure.recovered) html += " " + markHtml("recovered");
  if (record != nullptr) {
    // This state speaks of the record alone, while the mark after it also covers a picture that
    // failed. A page with good checksums that does not decode therefore reads "intact" and is
    // still marked damaged.
    html += std::string(" <span class=\"state ") + (recordShowsDamage(*record) ? "bad\">damaged" : "ok\">intact") + "</span>";
  }
  if (bad) html += " " + markHtml("damaged");
  html += "\n<table>\n";
  if (figure.info != nullptr) {
    const PageDescription& info = *figure.info;
    addFact(html, "picture", std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                                 std::to_string(info.bitsPerPixel) + " bits, " + info.compression);
    addFact(html, "resolution", std::to_string(info.xResolution) + " x " + std::to_string(info.yResolution) + " dpi");
    addFact(html, "file", figure.picture);
  }
  // Kept apart from the picture's facts so that an entry whose picture failed still shows its
  // offset, checksums and origin.
  if (record != nullptr) {
    addRecordFacts(html, *record);
    addOriginFacts(html, record->origin);
  }
  html += "</table>\n</figcaption>\n</figure>\n";
  return html;
}

}  // namespace tdb
