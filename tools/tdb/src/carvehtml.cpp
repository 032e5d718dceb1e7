/*
 * Renders carve results as HTML, held in memory until the report is written. addImage and
 * addFailed each turn one image into a finished section and a row of numbers, so nothing of the
 * result is needed afterwards. rows_ and sections_ grow together and share an index, which also
 * gives the anchor that ties a summary link to its section. write comes last: it spreads the
 * sections over pages, builds the summary with its totals, and empties the sections on the way, so
 * it serves one call.
 */
#include "carvehtml.h"

#include <iterator>

#include "outputnames.h"
#include "pagetext.h"
#include "reporthtml.h"

namespace tdb {
namespace {

// Positions count from 1. addImage and addFailed take rows_.size() + 1 before adding their row,
// and write links to r + 1; the two must stay in step or the links miss their sections.
std::string imageAnchor(size_t position) {
  return "image-" + std::to_string(position);
}

std::string bytesText(uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

// The facts of a find by its kind, as carve's text lists them.
void addFindFacts(std::string& html, const CarveFind& f, const CarveResult& result) {
  addFact(html, "offset", decimalAndHex(f.offset));
  addFact(html, "kind", carveKindName(f.kind));
  addFact(html, "state", f.whole ? "whole" : "partial", f.whole ? "ok" : "bad");
  switch (f.kind) {
    case CarveKind::cacheEntry:
      addFact(html, "layout", carvedRelease(f, result));
      addFact(html, "id", hexDigits(f.hash));
      addFact(html, "name", f.name + (f.nameCut ? " [cut]" : ""));
      addFact(html, "entry size", bytesText(f.entrySize));
      addFact(html, "stored size", bytesText(f.storedSize));
      addFact(html, "payload", payloadFormatName(f.picture.format));
      // A layout without a width field stores no dimensions, so the row is left out rather than
      // showing a size the entry never stated.
      if (f.layout != nullptr && f.layout->widthField != cachelayout::kAbsent) {
        addFact(html, "stated picture", std::to_string(f.width) + " x " + std::to_string(f.height));
      }
      addChecksum(html, "header checksum", f.headerChecksum);
      // With the payload incomplete there is no computed checksum to compare, so the row says why
      // instead of reporting a mismatch.
      if (f.payloadHeld) {
        addChecksum(html, "data checksum", f.dataChecksum);
      } else {
        addFact(html, "data checksum", "the payload is cut: the image does not hold it", "bad");
      }
      // find.cache is an index from 0; cachesHtml numbers its rows from 1.
      addFact(html, "cache", std::to_string(f.cache + 1));
      break;
    case CarveKind::xpStream:
    case CarveKind::vistaStream:
      addFact(html, "payload", payloadFormatName(f.picture.format));
      addFact(html, "picture", std::to_string(f.width) + " x " + std::to_string(f.height));
      addFact(html, "stated size", bytesText(f.statedSize));
      // The sizes differ when the picture was cut at its end marker or by the image's end: 5000
      // bytes stated with the marker ending at 4200 shows "4200 bytes" as bad.
      addFact(html, "held", bytesText(f.picture.size), f.picture.size == f.statedSize ? "ok" : "bad");
      // UINT64_MAX stands for a fragment that lies in no listed compound file.
      if (f.within != UINT64_MAX) addFact(html, "in the compound file at", decimalAndHex(f.within));
      break;
    case CarveKind::compoundFile:
      addFact(html, "extent", bytesText(f.extent));
      addFact(html, "elements",
              std::to_string(f.records->entries.size()) + (f.records->hasCatalog ? ", a Catalog" : ", no Catalog"));
      for (const PageRecord& element : f.records->entries) {
        // Elements that are not streams count in the total above but get no row of their own.
        if (!element.isStream) continue;
        std::string value = bytesText(element.streamSize) + ", " + payloadFormatName(element.payload);
        if (element.style != StreamStyle::none) value += ", " + std::string(streamStyleName(element.style));
        if (!element.original.empty()) value += ", " + element.original + (element.originalCut ? " [cut]" : "");
        if (!element.modified.empty()) value += " (" + element.modified + ")";
        addFact(html, "stream " + element.stream, value);
      }
      if (!f.records->orphans.empty()) {
        addFact(html, "removed", std::to_string(f.records->orphans.size()) + " Catalog records without their stream");
      }
      break;
    case CarveKind::index: {
      const cacheindex::IndexHeader& header = f.indexHeader;
      addFact(html, "version", std::to_string(header.version) + " (" + header.layout->release + ")");
      addFact(html, "records",
              std::to_string(header.recordsUsed) + " of " + std::to_string(header.recordsInFile) + " used, " +
                  std::to_string(f.indexRecords.size()) + " read");
      break;
    }
  }
}

// A find's figure: its pictures when they were written (`files` of them
// from `file`: a compound file's, one per stream), else why there is none.
std::string findFigureHtml(size_t position, const CarveFind& f, const CarveResult& result, const CarvedFile* file,
                           size_t files, const std::string& unwritten) {
  // The image's position is part of the id because finds in two images can share an offset.
  std::string html = "<figure class=\"find" + std::string(f.whole ? "" : " partial") + "\" id=\"" +
                     imageAnchor(position) + "-find-" + std::to_string(f.offset) + "\">\n<div class=\"picture\">";
  for (size_t k = 0; k < files; ++k) {
    html += "<img src=\"" + urlOfPath(file[k].name) + "\"";
    // Width 0 means the picture was written as stored, its size not decoded; the browser then
    // takes the size from the file.
    if (file[k].width != 0) {
      html += " width=\"" + std::to_string(file[k].width) + "\" height=\"" + std::to_string(file[k].height) + "\"";
    }
    html += " alt=\"find at " + std::to_string(f.offset) + "\">";
  }
  if (files == 0 && !unwritten.empty()) {
    html += "<p class=\"error\">" + htmlText(unwritten) + "</p>";
  } else if (files == 0) {
    html += markHtml("no picture");
  }
  html += "</div>\n<figcaption><span class=\"label\">" + std::to_string(f.offset) + " " + carveKindName(f.kind) +
          (f.kind == CarveKind::cacheEntry && !f.name.empty() ? " " + htmlText(f.name) : "") + "</span> " +
          (f.whole ? "<span class=\"state ok\">whole</span>" : markHtml("partial")) + "\n<table>\n";
  addFindFacts(html, f, result);
  for (size_t k = 0; k < files; ++k) {
    addFact(html, file[k].stream.empty() ? "file" : "stream " + file[k].stream, file[k].name);
  }
  return html + "</table>\n</figcaption>\n</figure>\n";
}

std::string cachesHtml(const CarveResult& result) {
  // An image without cache entries gets no table at all, not one with headings only.
  if (result.caches.empty()) return {};
  std::string html =
      "<table class=\"summary\">\n<tr><th>cache</th><th>offset</th><th>first entry</th><th>end</th>"
      "<th>entries</th><th>file header</th></tr>\n";
  for (size_t c = 0; c < result.caches.size(); ++c) {
    const CarvedCache& cache = result.caches[c];
    // Without a file header the exact version is unknown, since several versions share one entry
    // header, so the last cell says "none found" even though a layout is set.
    html += "<tr><td>" + std::to_string(c + 1) + "</td><td class=\"number\">" + std::to_string(cache.offset) +
            "</td><td class=\"number\">" + std::to_string(cache.firstEntry) + "</td><td class=\"number\">" +
            std::to_string(cache.end) + "</td><td class=\"number\">" + std::to_string(cache.entries) + "</td><td>" +
            (cache.hasFileHeader
                 ? "version " + std::to_string(cache.version) + " (" + htmlText(cache.layout->release) + ")"
                 : std::string("none found")) +
            "</td></tr>\n";
  }
  return html + "</table>\n";
}

// Titles for Row::counts, which is indexed by the numeric value of CarveKind. A new or reordered
// kind needs the same change here, in the array's size and in the colspan that write uses.
constexpr const char* countHeadings[] = {"entries", "compound files", "XP streams", "Vista streams", "indexes"};

}  // namespace

void CarveReport::addImage(const std::string& argument, const std::string& folder, const char* source,
                           const CarveResult& result, const std::vector<CarvedFile>& written,
                           const std::vector<std::string>& unwritten) {
  Row row;
  row.name = argument;
  // This sets a carved image apart from a failed one, even when it holds no finds.
  row.read = true;
  row.size = result.imageSize;
  row.caches = result.caches.size();
  row.pictures = written.size();
  const size_t position = rows_.size() + 1;
  std::string html = "<section id=\"" + imageAnchor(position) + "\">\n<h2>" + htmlText(argument) +
                     "</h2>\n<p class=\"summary\">" +
                     htmlText(std::string(source) + " image, " + bytesText(result.imageSize) + "; pictures in " +
                              folder + "/") +
                     "</p>\n";
  if (!result.error.empty()) html += "<p class=\"error\">" + htmlText(result.error) + "</p>\n";
  html += cachesHtml(result) + "<div class=\"pages\">\n";
  size_t next = 0;  // of `written`, which is in find order
  for (size_t i = 0; i < result.finds.size(); ++i) {
    const CarveFind& find = result.finds[i];
    ++row.counts[static_cast<size_t>(find.kind)];
    // The conditional picks which counter to raise, so whole + partial equals the number of finds;
    // write relies on that sum as the section's figure count.
    ++(find.whole ? row.whole : row.partial);
    // One cursor walks both lists, which works only while `written` is in find order. With
    // pictures of finds 0, 2, 2: find 0 gets one file, find 1 gets nullptr and no files, find 2
    // gets a pointer to the second picture and a count of two.
    const CarvedFile* file = next < written.size() && written[next].find == i ? &written[next] : nullptr;
    size_t files = 0;
    while (next < written.size() && written[next].find == i) ++next, ++files;
    html += findFigureHtml(position, find, result, file, files, i < unwritten.size() ? unwritten[i] : std::string());
  }
  sections_.push_back(html + "</div>\n</section>\n");
  rows_.push_back(std::move(row));
}

// The row keeps read false and its numbers zero; write then prints a single notice for it and
// leaves it out of the totals.
void CarveReport::addFailed(const std::string& argument, const std::string& error) {
  Row row;
  row.name = argument;
  const size_t position = rows_.size() + 1;
  sections_.push_back("<section id=\"" + imageAnchor(position) + "\">\n<h2>" + htmlText(argument) +
                      "</h2>\n<p class=\"error\">" + htmlText(error) + "</p>\n</section>\n");
  rows_.push_back(std::move(row));
}

bool CarveReport::write(const OutputFolder& folder, size_t perPage, RunManifest& manifest,
                        std::vector<std::string>& pageNames, std::string& error) {
  std::vector<size_t> figures;
  for (const Row& row : rows_) figures.push_back(row.whole + row.partial);
  // Gives each row the number of the page its section goes on. The last value is taken as the
  // highest: parts 0, 1, 1 make two pages, the second holding two sections. With no rows, one
  // empty page remains.
  const std::vector<size_t> parts = reportParts(figures, perPage);
  std::vector<std::string> pages(parts.empty() ? 1 : parts.back() + 1);
  for (size_t r = 0; r < rows_.size(); ++r) {
    pages[parts[r]] += sections_[r];
    // Swapping with a temporary releases the buffer, which clear() need not do.
    std::string().swap(sections_[r]);  // the text is held once
  }
  std::string html = reportStart("Carved thumbnails") + caseHeaderHtml(manifest) + "<h2>Summary</h2>\n" +
                     "<table class=\"summary\">\n<tr><th>image</th><th>size</th>";
  for (const char* heading : countHeadings) html += std::string("<th>") + heading + "</th>";
  html += "<th>caches</th><th>whole</th><th>partial</th><th>pictures written</th></tr>\n";
  const auto cell = [](uint64_t value) { return "<td class=\"number\">" + std::to_string(value) + "</td>"; };
  Row total;
  size_t read = 0;
  for (size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    // Part 0 is the index page itself, so its links are bare fragments such as "#image-1"; others
    // are prefixed with their page's name.
    html += "<tr><td><a href=\"" + (parts[r] == 0 ? std::string() : reportPartName(parts[r])) + "#" +
            imageAnchor(r + 1) + "\">" + htmlText(row.name) + "</a></td>";
    if (!row.read) {
      // Ten columns follow the name: size, five kinds, caches, whole, partial and pictures
      // written.
      html += "<td colspan=\"10\" class=\"bad\">could not be read</td></tr>\n";
      continue;
    }
    ++read;
    html += cell(row.size);
    for (size_t k = 0; k < std::size(row.counts); ++k) {
      html += cell(row.counts[k]);
      total.counts[k] += row.counts[k];
    }
    html += cell(row.caches) + cell(row.whole) + cell(row.partial) + cell(row.pictures) + "</tr>\n";
    total.size += row.size;
    total.caches += row.caches;
    total.whole += row.whole;
    total.partial += row.partial;
    total.pictures += row.pictures;
  }
  html += "<tr class=\"total\"><th>" + std::to_string(rows_.size()) + " image" + (rows_.size() == 1 ? "" : "s") + " (" +
          std::to_string(read) + " read)</th>" + cell(total.size);
  for (const size_t count : total.counts) html += cell(count);
  html += cell(total.caches) + cell(total.whole) + cell(total.partial) + cell(total.pictures) + "</tr>\n</table>\n";
  // On failure pageNames is left as the caller passed it.
  if (!writeReportPages(folder, false, "Carved thumbnails", html, pages, manifest, error)) return false;
  pageNames = {reportIndexName};
  // Starts at 1 because page 0 is part of the index, already listed.
  for (size_t p = 1; p < pages.size(); ++p) pageNames.push_back(reportPartName(p));
  return true;
}

}  // namespace tdb
