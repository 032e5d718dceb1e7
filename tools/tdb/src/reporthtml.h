// The markup of tdb report's index.html, which shows every page's picture,
// its description, its records and the state of its checksums. The page is
// complete in itself: inline style, no script, nothing fetched from anywhere
// but its folder, so it opens from a disk in any browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filesession.h"
#include "pagerecords.h"

namespace tdb {

// Text made safe for HTML, in content and in quoted attributes alike.
std::string htmlText(std::string_view text);

// The document up to the first file: its head and the run's summary.
std::string reportStart(size_t files, size_t pages);
// What closes the document.
std::string reportEnd();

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
