// tdb report: a folder holding index.html, which shows every page's picture
// (PNG files beside it, decoded through fltLoad as extract decodes them), its
// description, its records and the state of its checksums. The page is
// complete in itself: inline style, no script, nothing fetched from anywhere
// but the folder, so it opens from a disk in any browser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tdbhost.h"

namespace tdb {

struct ReportOptions {
  std::vector<std::string> files;
  int32_t jobs = 1;
  int32_t page = 0;  // 0: every page
  std::filesystem::path outputDir;
  bool force = false;  // replace an earlier report's files
};

// The exit code: 0 when every page of every file is in the report.
int runReport(Host& host, const ReportOptions& options);

}  // namespace tdb
