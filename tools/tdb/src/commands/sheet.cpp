// tdb sheet: the pages of one or more databases on contact sheets, each page
// labelled with its number and name, at most a sheet's worth of pages on one
// picture and further sheets beyond it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "arguments.h"
#include "bitmapfont.h"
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
#include "workers.h"

namespace tdb {
namespace {

constexpr const char* sheetFooter = R"(Each page is labelled with its number ("f2 #3": page 3 of the second file when
there are several) and its name: the cache entry's name, the Catalog's
original name, or the stream's name; a name the built-in font cannot draw
(one outside ASCII) gives way to the page's id (the entry's hash, the
stream's id or name). A damaged page (a checksum or stated size that does not
hold) is labelled "damaged" and framed, in red. With more pages than
--per-sheet, the sheets are NAME-1.png, NAME-2.png, ... beside the one named
by -o, numbered to the width of their count (NAME-01.png from 10 sheets on).
A sheet that is there already is replaced only with --force. manifest.json and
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

// The name under a page: the one people know it by where the built-in font
// draws it whole, else the page's id, which it can (hexadecimal digits, or a
// stream's name where the font has it); empty when neither.
std::string labelName(const FileRecords& records, int32_t page) {
  const std::string name = pageName(records, page);
  if (drawsWhole(name)) return name;
  const PageRecord* record = pageRecordOf(records, page);
  if (record == nullptr) return {};
  const std::string id = recordId(*record);
  if (!id.empty()) return id;
  return drawsWhole(record->stream) ? record->stream : std::string();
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

// How the sheets of a run are made: their grid, their PNG level, and the
// workers that encode them.
struct SheetBatch {
  int32_t columns;
  int32_t cellSize;
  int32_t perSheet;
  int32_t pngLevel;
  int32_t jobs;

  // Sheets made at once: one per worker, while their canvases together stay
  // within one largest sheet's bytes (a few of the default size, one of the
  // largest).
  size_t sheetsAtOnce(size_t units) const {
    const uint64_t bytes = ContactSheet::canvasBytes(static_cast<int32_t>(std::min<size_t>(units, perSheet)), columns,
                                                     cellSize, labelLines);
    if (bytes == 0) return 1;
    return static_cast<size_t>(
        std::clamp<uint64_t>(maxSheetBytes / bytes, 1, static_cast<uint64_t>(std::max(jobs, 1))));
  }
};

// Sheets being made at once, each with its encoded bytes once all of its
// pages are on it.
struct SheetsInMaking {
  std::vector<std::optional<ContactSheet>> sheets;
  std::vector<std::atomic<size_t>> pagesToPlace;
  std::vector<std::vector<uint8_t>> pngs;
  std::vector<std::string> encodeErrors;
  std::vector<char> encoded;

  explicit SheetsInMaking(size_t count)
      : sheets(count), pagesToPlace(count), pngs(count), encodeErrors(count), encoded(count, 0) {}

  void encode(size_t s, int32_t level) {
    if (!encodePng(sheets[s]->view(), level, pngs[s], encodeErrors[s])) pngs[s].clear();
    encoded[s] = 1;
  }
};

// Makes sheets [first, last) of `count`: canvases and labels made by the
// workers, pages decoded and placed by the run's workers, a sheet encoded by
// the worker that places its last page (or, where a page failed, once all
// are placed), then each written in order, so a failure leaves the same
// sheets behind for any number of workers. The names written are added to
// `written` and, a row per page on them, to `manifest`, pages that failed to
// `failures`; false with `error` when a sheet cannot be made or written,
// which ends the run.
bool writeSheets(FileRun& run, const OutputFolder& folder, const SheetBatch& batch, size_t first, size_t last,
                 const std::string& name, size_t count, bool force, std::vector<std::string>& written,
                 RunManifest& manifest, std::vector<std::pair<size_t, std::string>>& failures, std::string& error) {
  const std::vector<FileRun::Unit>& units = run.units();
  const std::vector<RunFile>& files = run.files();
  const size_t perSheet = static_cast<size_t>(batch.perSheet);
  const size_t begin = first * perSheet;
  const size_t end = std::min(units.size(), last * perSheet);
  SheetsInMaking making(last - first);
  std::vector<char> workers(std::min(last - first, static_cast<size_t>(std::max(batch.jobs, 1))));
  forEachUnit(workers, last - first, [&](char&, size_t s) {
    const size_t sheetBegin = begin + s * perSheet;
    const size_t sheetEnd = std::min(end, sheetBegin + perSheet);
    ContactSheet& sheet =
        making.sheets[s].emplace(static_cast<int32_t>(sheetEnd - sheetBegin), batch.columns, batch.cellSize, labelLines);
    making.pagesToPlace[s] = sheetEnd - sheetBegin;
    for (size_t u = sheetBegin; u < sheetEnd; ++u) {
      const FileRecords& records = files[units[u].file].records;
      const PageRecord* record = pageRecordOf(records, units[u].page);
      const bool damaged = record != nullptr && recordShowsDamage(*record);
      sheet.label(static_cast<int32_t>(u - sheetBegin),
                  {numberLabel(units[u], files.size()) + (damaged ? " damaged" : ""), labelName(records, units[u].page)},
                  damaged);
    }
  });
  for (size_t s = 0; s < making.sheets.size(); ++s) {
    if (making.sheets[s]->valid()) continue;
    error = "a sheet of " + std::to_string(making.pagesToPlace[s]) + " pages at this size is too large (at most " +
            std::to_string(maxSheetBytes >> 20) + " MB); use a smaller --cell or --per-sheet";
    return false;
  }
  // Each page has a cell of its own, so workers place their pages at once.
  const std::vector<std::string> errors =
      run.load(begin, end, [&](size_t u, const PageInfo&, Picture& picture, std::string&) {
        const size_t s = u / perSheet - first;
        making.sheets[s]->place(static_cast<int32_t>(u % perSheet), picture);
        if (making.pagesToPlace[s].fetch_sub(1) == 1) making.encode(s, batch.pngLevel);
        return true;
      });
  for (size_t u = begin; u < end; ++u) {
    if (!errors[u - begin].empty()) failures.push_back({units[u].file, errors[u - begin]});
  }
  forEachUnit(workers, making.sheets.size(), [&](char&, size_t s) {
    if (!making.encoded[s]) making.encode(s, batch.pngLevel);
  });
  for (size_t s = 0; s < making.sheets.size(); ++s) {
    const std::string sheetFile = sheetName(name, first + s, count);
    if (!making.encodeErrors[s].empty()) {
      error = "cannot encode " + folder.shownPathOf(sheetFile) + ": " + making.encodeErrors[s];
      return false;
    }
    const std::vector<uint8_t>& png = making.pngs[s];
    OutputFile file;
    if (!folder.create(sheetFile, force, file, error) ||
        !file.write(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error) ||
        !file.close(error)) {
      return false;
    }
    written.push_back(sheetFile);
    // A row per picture on the sheet: each is one page of one source.
    const size_t sheetBegin = begin + s * perSheet;
    for (size_t u = sheetBegin; u < std::min(end, sheetBegin + perSheet); ++u) {
      const RunFile& source = files[units[u].file];
      manifest.add({sheetFile, file.sha256(), units[u].file, true, units[u].page, source.recordOf(units[u].page)});
    }
    // The canvas and its bytes go as soon as they are on disk.
    making.sheets[s].reset();
    std::vector<uint8_t>().swap(making.pngs[s]);
  }
  return true;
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
  const SheetBatch batch{options.columns, options.cellSize, options.perSheet, options.pngLevel, options.jobs};
  const size_t atOnce = batch.sheetsAtOnce(units.size());
  for (size_t s = 0; s < sheets; s += atOnce) {
    std::string error;
    if (!writeSheets(run, folder, batch, s, std::min(sheets, s + atOnce), name, sheets, options.force, written,
                     manifest, failures, error)) {
      run.finish();
      std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
      return exitFileFailed;
    }
  }
  for (std::string& sheetFile : written) {
    if (output.has_parent_path()) sheetFile = folder.shownPathOf(sheetFile);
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
