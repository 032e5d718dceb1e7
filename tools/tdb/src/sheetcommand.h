// tdb sheet: the pages of one or more databases on contact sheets, each page
// labelled with its number and name, at most a sheet's worth of pages on one
// picture and further sheets beyond it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tdbhost.h"

namespace tdb {

// Pages on one sheet unless --per-sheet says otherwise: 8 rows of the default
// 8 columns keep a sheet of 128-pixel cells near 1100 x 1300 pixels.
inline constexpr int32_t defaultPagesPerSheet = 64;
inline constexpr int32_t maxPagesPerSheet = 4096;

struct SheetOptions {
  std::vector<std::string> files;
  int32_t jobs = 1;
  int32_t page = 0;  // 0: every page
  // The sheet; with more pages than fit on one, NAME-1.EXT, NAME-2.EXT, ...
  // beside it. Its folder is created if missing.
  std::filesystem::path output;
  int32_t columns = 8;
  int32_t cellSize = 128;
  int32_t perSheet = defaultPagesPerSheet;
};

int runSheet(Host& host, const SheetOptions& options);

}  // namespace tdb
