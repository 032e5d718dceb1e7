#include "sheetcommand.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "output.h"
#include "pagelabel.h"
#include "pagerecords.h"
#include "pagerun.h"
#include "sheet.h"

namespace tdb {
namespace {

// Lines under each picture: its number (with its file's position when the
// sheet shows several files) and its name.
constexpr int32_t labelLines = 2;

std::string numberLabel(const PageRun::Unit& unit, size_t fileCount) {
  const std::string page = "#" + std::to_string(unit.page);
  return fileCount > 1 ? "f" + std::to_string(unit.file + 1) + " " + page : page;
}

// Sheet `index` (from 0) of `count`: the given path for a single sheet,
// otherwise NAME-N.EXT with N padded to the count's width.
std::filesystem::path sheetPath(const std::filesystem::path& output, size_t index, size_t count) {
  if (count == 1) return output;
  const int width = static_cast<int>(std::to_string(count).size());
  char number[24];
  std::snprintf(number, sizeof number, "-%0*zu", width, index + 1);
  std::filesystem::path path = output;
  path.replace_filename(pathFromUtf8(output.stem().string() + number + output.extension().string()));
  return path;
}

}  // namespace

int runSheet(Host& host, const SheetOptions& options) {
  const std::filesystem::path folder = options.output.parent_path();
  if (!folder.empty() && !makeOutputFolder(folder)) return exitFileFailed;
  PageRun run(host, options.files, options.page, options.jobs);
  const std::vector<RunFile>& files = run.files();
  const std::vector<PageRun::Unit>& units = run.units();
  bool allRead = true;
  std::vector<FileRecords> records(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    if (files[f].status != STATUS_OK) {
      PageRun::reportError(files[f].argument, files[f].error);
      allRead = false;
      continue;
    }
    records[f] = readFileRecords(hostNameOf(files[f].argument), files[f].first.format);
  }
  if (units.empty()) {
    // Every file failed (said above) or holds no page: no sheet to write.
    if (allRead) std::fprintf(stderr, "tdb: no page to put on a sheet; nothing was written\n");
    return allRead ? exitOk : exitFileFailed;
  }

  const size_t perSheet = static_cast<size_t>(options.perSheet);
  const size_t sheets = (units.size() + perSheet - 1) / perSheet;
  std::vector<std::filesystem::path> written;
  // Said once the progress line is gone.
  std::vector<std::pair<size_t, std::string>> failures;
  for (size_t s = 0; s < sheets; ++s) {
    const size_t begin = s * perSheet;
    const size_t end = std::min(units.size(), begin + perSheet);
    ContactSheet sheet(static_cast<int32_t>(end - begin), options.columns, options.cellSize, labelLines);
    if (!sheet.valid()) {
      std::fprintf(stderr, "tdb: a sheet of %zu pages at this size is too large (at most %llu MB); use a smaller "
                   "--cell or --per-sheet\n", end - begin, static_cast<unsigned long long>(maxSheetBytes >> 20));
      run.finishProgress();
      return exitFileFailed;
    }
    // Each page has a cell of its own, so workers place their pages at once.
    const std::vector<std::string> errors =
        run.load(begin, end, [&](size_t u, const PageInfo&, Picture& picture, std::string&) {
          sheet.place(static_cast<int32_t>(u - begin), picture);
          return true;
        });
    for (size_t u = begin; u < end; ++u) {
      const PageRun::Unit& unit = units[u];
      sheet.label(static_cast<int32_t>(u - begin),
                  {numberLabel(unit, files.size()), pageName(records[unit.file], unit.page)});
      if (!errors[u - begin].empty()) failures.push_back({unit.file, errors[u - begin]});
    }
    const std::filesystem::path path = sheetPath(options.output, s, sheets);
    std::string error;
    if (!writePng(path, sheet.view(), error)) {
      run.finishProgress();
      std::fprintf(stderr, "tdb: %s\n", error.c_str());
      return exitFileFailed;
    }
    written.push_back(path);
  }
  run.finishProgress();
  for (const auto& [file, error] : failures) PageRun::reportError(files[file].argument, error);
  allRead &= failures.empty();

  // A file's pages are neighbours among the units: its sheets are a range.
  size_t firstUnit = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    const size_t pages = files[f].pages.size();
    if (files[f].status != STATUS_OK || pages == 0) continue;
    const size_t first = firstUnit / perSheet;
    const size_t last = (firstUnit + pages - 1) / perSheet;
    firstUnit += pages;
    const std::string where =
        first == last ? written[first].string() : written[first].string() + " to " + written[last].string();
    const std::string position = files.size() > 1 ? "f" + std::to_string(f + 1) + " " : "";
    printOut("%s%s: sheet of %zu page%s written to %s\n", position.c_str(),
             displayName(files[f].argument).c_str(), pages, pages == 1 ? "" : "s", where.c_str());
  }
  return allRead ? exitOk : exitFileFailed;
}

}  // namespace tdb
