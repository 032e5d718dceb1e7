// tdb sheet: the pages of one or more databases on contact sheets, each page
// labelled with its number and name, at most a sheet's worth of pages on one
// picture and further sheets beyond it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "arguments.h"
#include "commandline.h"
#include "commands/options.h"
#include "commands/table.h"
#include "exitcodes.h"
#include "failuretext.h"
#include "filerun.h"
#include "manifest.h"
#include "output.h"
#include "outputfolder.h"
#include "outputnames.h"
#include "pagelabel.h"
#include "safetext.h"
#include "sheet.h"

namespace tdb {
namespace {

constexpr const char* sheetFooter = R"(Each page is labelled with its number ("f2 #3": page 3 of the second file when
there are several) and its name: the cache entry's name, the Catalog's
original name, or the stream's name. With more pages than --per-sheet, the
sheets are NAME-1.png, NAME-2.png, ... beside the one named by -o. A sheet
that is there already is replaced only with --force. manifest.json and
manifest.csv beside the sheets record the run, its sources and which page
of which source each sheet shows.)";

// Pages on one sheet unless --per-sheet says otherwise: 8 rows of the default
// 8 columns keep a sheet of 128-pixel cells near 1100 x 1300 pixels.
constexpr int32_t defaultPagesPerSheet = 64;
constexpr int32_t maxPagesPerSheet = 4096;

struct SheetOptions : PageRunOptions {
  // The sheet; with more pages than fit on one, NAME-1.EXT, NAME-2.EXT, ...
  // beside it. Its folder is created if missing. UTF-8, as given.
  std::string output;
  int32_t columns = 8;
  int32_t cellSize = 128;
  int32_t perSheet = defaultPagesPerSheet;
  int32_t pngLevel = defaultPngLevel;
  bool force = false;  // replace sheets that are there already
};

// Lines under each picture: its number (with its file's position when the
// sheet shows several files) and its name.
constexpr int32_t labelLines = 2;

std::string numberLabel(const FileRun::Unit& unit, size_t fileCount) {
  const std::string page = "#" + std::to_string(unit.page);
  return fileCount > 1 ? "f" + std::to_string(unit.file + 1) + " " + page : page;
}

// Sheet `index` (from 0) of `count`: the given name for a single sheet,
// otherwise NAME-N.EXT with N padded to the count's width.
std::string sheetName(const std::string& name, size_t index, size_t count) {
  if (count == 1) return name;
  const int width = static_cast<int>(std::to_string(count).size());
  char number[24];
  std::snprintf(number, sizeof number, "-%0*zu", width, index + 1);
  const std::string stem = nameStem(name);
  return stem + number + name.substr(stem.size());
}

int runSheet(const Host& host, const SheetOptions& options) {
  RunManifest manifest;
  const std::filesystem::path output = pathFromUtf8(options.output);
  const std::string name = utf8Of(output.filename());
  OutputFolder folder;
  if (!folder.open(output.has_parent_path() ? output.parent_path() : std::filesystem::path("."))) {
    return exitFileFailed;
  }
  setPngLevel(options.pngLevel);
  manifest.addSources(options.files.files, options.jobs);
  FileRun run(host, options.files.files, options.page, options.jobs);
  run.readRecords();
  const std::vector<RunFile>& files = run.files();
  const std::vector<FileRun::Unit>& units = run.units();
  bool allRead = true;
  for (const RunFile& file : files) {
    if (file.status == STATUS_OK) continue;
    reportError(file.argument, file.error);
    allRead = false;
  }
  if (units.empty()) {
    // Every file failed (said above) or holds no page: no sheet to write.
    if (allRead) std::fprintf(stderr, "tdb: no page to put on a sheet; nothing was written\n");
    return allRead ? exitOk : exitFileFailed;
  }

  const size_t perSheet = static_cast<size_t>(options.perSheet);
  const size_t sheets = (units.size() + perSheet - 1) / perSheet;
  // Every sheet's name is known before any is written: an earlier run's
  // sheets are kept whole unless --force replaces them.
  if (!options.force) {
    std::vector<std::string> planned{manifestJsonName, manifestCsvName};
    for (size_t s = 0; s < sheets; ++s) planned.push_back(sheetName(name, s, sheets));
    for (const std::string& file : planned) {
      if (!folder.holds(file)) continue;
      run.finish();
      std::fprintf(stderr, "tdb: %s exists; tdb replaces no file unless --force is given\n",
                   terminalText(folder.shownPathOf(file)).c_str());
      return exitFileFailed;
    }
  }
  std::vector<std::string> written;
  // Said once the progress line is gone.
  std::vector<std::pair<size_t, std::string>> failures;
  for (size_t s = 0; s < sheets; ++s) {
    const size_t begin = s * perSheet;
    const size_t end = std::min(units.size(), begin + perSheet);
    ContactSheet sheet(static_cast<int32_t>(end - begin), options.columns, options.cellSize, labelLines);
    if (!sheet.valid()) {
      std::fprintf(stderr, "tdb: a sheet of %zu pages at this size is too large (at most %llu MB); use a smaller "
                   "--cell or --per-sheet\n", end - begin, static_cast<unsigned long long>(maxSheetBytes >> 20));
      run.finish();
      return exitFileFailed;
    }
    // Each page has a cell of its own, so workers place their pages at once.
    const std::vector<std::string> errors =
        run.load(begin, end, [&](size_t u, const PageInfo&, Picture& picture, std::string&) {
          sheet.place(static_cast<int32_t>(u - begin), picture);
          return true;
        });
    for (size_t u = begin; u < end; ++u) {
      const FileRun::Unit& unit = units[u];
      sheet.label(static_cast<int32_t>(u - begin),
                  {numberLabel(unit, files.size()), pageName(files[unit.file].records, unit.page)});
      if (!errors[u - begin].empty()) failures.push_back({unit.file, errors[u - begin]});
    }
    const std::string sheetFile = sheetName(name, s, sheets);
    std::string error;
    OutputFile file;
    if (!folder.create(sheetFile, options.force, file, error) || !writePng(file, sheet.view(), error)) {
      run.finish();
      std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
      return exitFileFailed;
    }
    written.push_back(output.has_parent_path() ? folder.shownPathOf(sheetFile) : sheetFile);
    // A row per picture on the sheet: each is one page of one source.
    for (size_t u = begin; u < end; ++u) {
      const RunFile& source = files[units[u].file];
      manifest.add({sheetFile, file.sha256(), units[u].file, true, units[u].page, source.recordOf(units[u].page)});
    }
  }
  run.finish();
  for (const auto& [file, error] : failures) reportError(files[file].argument, error);
  allRead &= failures.empty();
  if (std::string error; !manifest.write(folder, options.force, error)) {
    std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
    return exitFileFailed;
  }

  // A file's pages are neighbours among the units: its sheets are a range.
  for (size_t f = 0; f < files.size(); ++f) {
    const size_t pages = files[f].pages.size();
    if (files[f].status != STATUS_OK || pages == 0) continue;
    const size_t first = files[f].firstUnit / perSheet;
    const size_t last = (files[f].firstUnit + pages - 1) / perSheet;
    const std::string where = terminalText(first == last ? written[first] : written[first] + " to " + written[last]);
    const std::string position = files.size() > 1 ? "f" + std::to_string(f + 1) + " " : "";
    printOut("%s%s: sheet of %zu page%s written to %s\n", position.c_str(),
             displayName(files[f].argument).c_str(), pages, pages == 1 ? "" : "s", where.c_str());
  }
  return allRead ? exitOk : exitFileFailed;
}

void addSheetOptions(CLI::App& command, SheetOptions& options, int32_t cores) {
  addFileArguments(command, options.files);
  command.add_option("-o,--output", options.output, "the PNG to write (its folder is created if missing)")->required();
  addPageOption(command, options.page, "only this page (from 1)");
  addFolderSearch(command, options.files);
  command.add_option("--columns", options.columns, "pages in a row")->check(CLI::Range(1, maxSheetColumns));
  command.add_option("--cell", options.cellSize, "size of a page's cell in pixels")
      ->check(CLI::Range(16, maxSheetCell));
  command
      .add_option("--per-sheet", options.perSheet,
                  "pages on one sheet (default " + std::to_string(defaultPagesPerSheet) +
                      "); more go on further sheets")
      ->check(CLI::Range(1, maxPagesPerSheet));
  command.add_flag("--force", options.force, "replace sheets that are there already");
  addJobsOption(command, options.jobs, cores);
  addPngLevelOption(command, options.pngLevel);
  command.footer(sheetFooter);
}

}  // namespace

std::unique_ptr<Command> makeSheetCommand() {
  return std::make_unique<FileCommand<SheetOptions>>(addSheetOptions, runSheet);
}

}  // namespace tdb
