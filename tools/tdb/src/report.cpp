/*
 * Writes a folder of PNG pictures and one index.html that shows them with the facts of their
 * records. runReport settles every output name, reads the records of each file that opened, has
 * PageRun decode the pages while a callback writes the pictures, and then composes the HTML in
 * memory and writes it last. The helpers append rows to that one string and escape the text they
 * are given. `pages`, `errors` and the run's units share one index, so the HTML loop has to walk
 * files and pages in the order of the units.
 */
#include "report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "output.h"
#include "outputnames.h"
#include "pagelabel.h"
#include "pagerecords.h"
#include "pagerun.h"
#include "pagetext.h"
#include "pngwriter.h"
#include "statustext.h"
#include "widetext.h"

namespace tdb {
namespace {

constexpr const char* indexName = "index.html";

// Text made safe for HTML, in content and in quoted attributes alike: the
// five special characters as references, a malformed UTF-8 sequence and a
// control character as U+FFFD, so a hostile name can neither end an element
// nor make the page invalid UTF-8.
std::string htmlText(std::string_view text) {
  // The trip to wide text and back is what replaces malformed sequences, so it comes before the
  // loop, which can then work on well-formed UTF-8.
  const std::string clean = [&] {
    const WideString wide = toWide(text);
    return toUtf8(wide.data(), wide.size());
  }();
  std::string out;
  out.reserve(clean.size());
  // Going byte by byte cannot split a character: the characters replaced here are ASCII, and the
  // bytes of a longer UTF-8 sequence are all 0x80 or above.
  for (const char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without the cast. Newline and tab stay; a carriage return is replaced.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += "\xEF\xBF\xBD";
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string decimalAndHex(uint64_t value) {
  // The longest text is 20 decimal digits, 16 hex digits, five characters around them and the
  // terminator, 42 in all. 4096 gives "4096 (0x1000)".
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 " (0x%" PRIX64 ")", value, value);
  return text;
}

// The picture of page `page` of input `position` (from 1): numbers only, so
// the name is safe on every file system and in a link.
std::string pictureName(size_t position, int32_t page, int32_t total) {
  // Padded to the width of the largest page number, so the files sort.
  const auto digits = static_cast<int32_t>(std::to_string(std::max(total, 1)).size());
  // Page 7 of 120 in the second file becomes "file2-page007.png". A total below 1 is counted as 1,
  // so the width is at least one digit.
  return "file" + std::to_string(position) + "-page" + paddedPage(page, digits) + ".png";
}

// One row of a page's or a file's facts.
void addFact(std::string& html, const std::string& name, const std::string& value, const char* state = nullptr) {
  // Name and value are escaped here, so callers pass plain text; text escaped beforehand would
  // show its references. `state` goes in as it is and has to be a class of the stylesheet; null
  // leaves the attribute out.
  html += "<tr><th>" + htmlText(name) + "</th><td";
  if (state != nullptr) html += std::string(" class=\"") + state + "\"";
  html += ">" + htmlText(value) + "</td></tr>\n";
}

void addChecksum(std::string& html, const std::string& name, const ChecksumState& checksum) {
  // A match shows one value, since both are the same; a mismatch shows both so they can be
  // compared.
  const std::string value = checksum.ok ? "ok (" + checksum.stored + ")"
                                        : "mismatch: stored " + checksum.stored + ", computed " + checksum.computed;
  addFact(html, name, value, checksum.ok ? "ok" : "bad");
}

// A type-1 stream's XP header fits the stream and its second header's
// picture size is its JPEG's.
bool type1Agrees(const PageRecord& record) {
  // The frame size is compared only once the frame is known to fit; without one there is nothing
  // to hold the stated size against.
  return record.xpHeaderFits && record.frameFits && record.statedWidth == record.frameWidth &&
         record.statedHeight == record.frameHeight;
}

// Whether the record shows damage: a checksum that does not match, or a
// stream header whose size is not the stream's (or a type-1 stream's picture
// size, not its JPEG's).
bool recordIsBad(const PageRecord& record) {
  // A cache entry is judged by its two checksums alone. A payload reaching beyond its entry marks
  // its own row in addRecordFacts but does not count here.
  if (record.isCacheEntry) return !record.headerChecksum.ok || !record.dataChecksum.ok;
  if (record.isElement && record.style == "type1" && !type1Agrees(record)) return true;
  // A type-1 stream whose sizes agree still has to pass this test of its stated size. A stream
  // without a header states no size and is not bad.
  return record.isElement && !record.style.empty() && !record.statedSizeFits;
}

void addRecordFacts(std::string& html, const PageRecord& record) {
  // A record is shown either as a cache entry or as a stream, and the return keeps the stream rows
  // out of an entry's table. A record that is neither adds no row.
  if (record.isCacheEntry) {
    addFact(html, "name", record.name);
    addFact(html, "hash", record.hash);
    addFact(html, "entry offset", decimalAndHex(record.offset));
    addFact(html, "entry size", std::to_string(record.entrySize) + " bytes");
    addFact(html, "stored size", std::to_string(record.storedSize) + " bytes" +
                                     (record.payloadInside ? "" : ", beyond its entry or the file"),
            record.payloadInside ? nullptr : "bad");
    addFact(html, "payload", record.payload);
    addChecksum(html, "header checksum", record.headerChecksum);
    addChecksum(html, "data checksum", record.dataChecksum);
    return;
  }
  if (!record.isElement) return;
  addFact(html, "stream", record.stream);
  if (!record.original.empty()) addFact(html, "original name", record.original);
  if (!record.modified.empty()) addFact(html, "modified (UTC)", record.modified);
  addFact(html, "stream size", std::to_string(record.streamSize) + " bytes");
  // An empty style means the stream has no header, hence no stated size to compare with the
  // stream.
  if (!record.style.empty()) {
    addFact(html, "header", record.style);
    addFact(html, "stated size",
            std::to_string(record.storedSize) + " bytes" + (record.statedSizeFits ? ", fits the stream" : ", does not fit the stream"),
            record.statedSizeFits ? "ok" : "bad");
  }
  if (record.style == "type1") {
    addFact(html, "stated picture",
            std::to_string(record.statedWidth) + " x " + std::to_string(record.statedHeight) + ", frame " +
                (record.frameFits ? std::to_string(record.frameWidth) + " x " + std::to_string(record.frameHeight)
                                  : std::string("not one without tables")),
            type1Agrees(record) ? "ok" : "bad");
  }
  addFact(html, "payload", record.payload);
}

// What the report keeps of a decoded page.
struct ReportedPage {
  PageDescription info;  // the filter's record is not kept: 2 KB a page
  std::string picture;  // its file name in the folder
};

// The class names have to match those the code writes: "ok" and "bad" from addFact, and "state",
// "label" and "picture" from runReport. A tiny thumbnail is enlarged to at least 96 pixels a side,
// with its pixels left sharp.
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
)";

}  // namespace

int runReport(Host& host, const ReportOptions& options) {
  if (!makeOutputFolder(options.outputDir)) return exitFileFailed;
  // The run holds an entry for each file with its status and first page, and a unit for each page
  // to decode; `files` and `units` refer into it, so it has to outlive them.
  PageRun run(host, options.files, options.page, options.jobs);
  const std::vector<RunFile>& files = run.files();
  const std::vector<PageRun::Unit>& units = run.units();

  // Every name is known before anything is written, so an earlier report is
  // either kept whole or, with --force, replaced.
  std::vector<ReportedPage> pages(units.size());
  std::vector<std::filesystem::path> planned{options.outputDir / indexName};
  // Units count files from 0 and picture names from 1. The names are kept in `pages` because the
  // writing callback and the HTML both need the same one.
  for (size_t u = 0; u < units.size(); ++u) {
    pages[u].picture = pictureName(units[u].file + 1, units[u].page, files[units[u].file].first.totalPages);
    planned.push_back(options.outputDir / pages[u].picture);
  }
  if (!options.force) {
    std::error_code failed;
    for (const std::filesystem::path& path : planned) {
      // A path whose state cannot be found out counts as not existing, because this overload
      // reports through `failed` instead of throwing; the later write then shows the trouble.
      if (!std::filesystem::exists(path, failed)) continue;
      std::fprintf(stderr, "tdb: %s exists already; --force replaces the report in that folder\n",
                   path.string().c_str());
      return exitFileFailed;
    }
  }

  // One slot for each file, so `f` serves both vectors; a file that did not open keeps an empty
  // record and its section ends before the record is used.
  std::vector<FileRecords> records(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    if (files[f].status == STATUS_OK) records[f] = readFileRecords(hostNameOf(files[f].argument), files[f].first.format);
  }
  // The callback touches only the slot of its own unit, so the order in which pages finish does
  // not matter. The assignment keeps just the description part of PageInfo. An empty text in
  // `errors` later means that the picture can be shown.
  const std::vector<std::string> errors = run.load(0, units.size(), [&](size_t u, const PageInfo& info, Picture& picture, std::string& error) {
    pages[u].info = info;
    return writePng(options.outputDir / pages[u].picture, PageRun::view(picture, info), error);
  });
  run.finishProgress();

  // The text grows in memory and reaches the disk in one write at the end, after the pictures it
  // refers to.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing but the folder's own pictures and the inline style may load.
  html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file:; "
          "style-src 'unsafe-inline'\">\n";
  html += "<title>tdb report</title>\n<style>" + std::string(style) + "</style>\n</head>\n<body>\n";
  html += "<h1>Thumbnail report</h1>\n<p class=\"summary\">tdb " TDB_VERSION ", " + std::to_string(files.size()) +
          " file" + (files.size() == 1 ? "" : "s") + ", " + std::to_string(units.size()) + " page" +
          (units.size() == 1 ? "" : "s") + "</p>\n";

  bool allRead = true;
  // Runs on across files: with 3 pages in the first file and 2 in the second, the second starts at
  // unit 3. A file that failed to open advances nothing, as it has no units.
  size_t unit = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    const RunFile& file = files[f];
    html += "<section>\n<h2>" + htmlText(displayName(file.argument)) + "</h2>\n";
    if (file.status != STATUS_OK) {
      PageRun::reportError(file.argument, file.error);
      html += "<p class=\"error\">" + htmlText(file.error) + "</p>\n</section>\n";
      allRead = false;
      continue;
    }
    const FileRecords& fileRecords = records[f];
    std::string summary = std::string(containerTitle(file.first.format)) + ", format " +
                          std::to_string(file.first.format) + ", " + std::to_string(file.first.totalPages) + " page" +
                          (file.first.totalPages == 1 ? "" : "s");
    // The layout version belongs to caches and the Catalog to the other containers, so a summary
    // gets one or the other, and neither when the records could not be read.
    if (fileRecords.status == STATUS_OK && fileRecords.isCache) {
      summary += ", layout version " + std::to_string(fileRecords.version);
      if (!fileRecords.release.empty()) summary += " (" + fileRecords.release + ")";
    }
    if (fileRecords.status == STATUS_OK && !fileRecords.isCache) {
      summary += fileRecords.hasCatalog ? (fileRecords.catalogDamaged ? ", a damaged Catalog" : ", a Catalog") : ", no Catalog";
    }
    html += "<p class=\"summary\">" + htmlText(summary) + "</p>\n";
    // Pictures are decoded apart from the records, so the section goes on without them, and this
    // failure leaves the exit code alone.
    if (fileRecords.status != STATUS_OK) {
      html += "<p class=\"error\">the records of the pages could not be read: " +
              htmlText(describeStatus(fileRecords.status)) + "</p>\n";
    }
    // Such a record has no page and so no figure below; this line is where its name and time are
    // shown.
    for (const OrphanRecord& orphan : fileRecords.orphans) {
      html += "<p class=\"error\">Catalog record " + std::to_string(orphan.thumbnailIndex) + " (" +
              htmlText(orphan.original) + ", " + htmlText(orphan.modified) + ") has no stream</p>\n";
    }
    html += "<div class=\"pages\">\n";
    size_t shown = 0;
    for (size_t i = 0; i < file.pages.size(); ++i, ++unit) {
      const int32_t page = file.pages[i];
      const ReportedPage& reported = pages[unit];
      const std::string& error = errors[unit];
      const PageRecord* record = pageRecordOf(fileRecords, page);
      // The frame is marked for a failed picture as well as for a damaged record, while the label
      // further down speaks of the record alone. An undecodable page can therefore be "intact"
      // inside a marked frame.
      const bool bad = !error.empty() || (record != nullptr && recordIsBad(*record));
      const std::string name = pageName(fileRecords, page);
      html += std::string("<figure class=\"page") + (bad ? " bad" : "") + "\">\n<div class=\"picture\">";
      if (error.empty()) {
        ++shown;
        // The picture's name is made of letters, digits, a hyphen and a dot, so it needs no
        // escaping here.
        html += "<img src=\"" + reported.picture + "\" width=\"" + std::to_string(reported.info.width) +
                "\" height=\"" + std::to_string(reported.info.height) + "\" alt=\"page " + std::to_string(page) +
                "\">";
      } else {
        PageRun::reportError(file.argument, error);
        html += "<p class=\"error\">" + htmlText(error) + "</p>";
        allRead = false;
      }
      html += "</div>\n<figcaption><span class=\"label\">#" + std::to_string(page) +
              (name.empty() ? "" : " " + htmlText(name)) + "</span>";
      if (record != nullptr) {
        html += std::string(" <span class=\"state ") + (recordIsBad(*record) ? "bad\">damaged" : "ok\">intact") + "</span>";
      }
      html += "\n<table>\n";
      // These facts exist only for a decoded page. The record's facts follow regardless, so a page
      // that failed still shows where it is stored.
      if (error.empty()) {
        const PageDescription& info = reported.info;
        addFact(html, "picture", std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                                     std::to_string(info.bitsPerPixel) + " bits, " + info.compression);
        addFact(html, "resolution", std::to_string(info.xResolution) + " x " + std::to_string(info.yResolution) + " dpi");
        addFact(html, "file", reported.picture);
      }
      if (record != nullptr) addRecordFacts(html, *record);
      html += "</table>\n</figcaption>\n</figure>\n";
    }
    html += "</div>\n</section>\n";
    printOut("%s: %zu of %zu page%s in %s\n", displayName(file.argument).c_str(), shown, file.pages.size(),
             file.pages.size() == 1 ? "" : "s", (options.outputDir / indexName).string().c_str());
  }
  html += "</body>\n</html>\n";

  const std::filesystem::path index = options.outputDir / indexName;
  // Binary mode keeps the newlines as they are on Windows, and truncation replaces an earlier
  // index.
  std::ofstream out(index, std::ios::binary | std::ios::trunc);
  out.write(html.data(), static_cast<std::streamsize>(html.size()));
  // Closing flushes what is still buffered, so the test after it also catches a write that fails
  // late, as on a full disk.
  out.close();
  if (!out) {
    std::fprintf(stderr, "tdb: cannot write %s\n", index.string().c_str());
    return exitFileFailed;
  }
  return allRead ? exitOk : exitFileFailed;
}

}  // namespace tdb
