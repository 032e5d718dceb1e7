// tdb report: a folder holding index.html and every page's picture beside
// it, decoded through fltLoad as extract decodes them.
#include <algorithm>
#include <cstdio>

#include "arguments.h"
#include "commandline.h"
#include "commands/options.h"
#include "commands/table.h"
#include "exitcodes.h"
#include "failuretext.h"
#include "filerun.h"
#include "output.h"
#include "outputfolder.h"
#include "outputnames.h"
#include "pagelabel.h"
#include "pngwriter.h"
#include "recoveredentry.h"
#include "reporthtml.h"
#include "safetext.h"

namespace tdb {
namespace {

constexpr const char* reportFooter = R"(DIR/index.html shows every page's picture (DIR/file<F>-page<P>.png beside
it), its description, its records and whether its checksums match. It needs
no server and no network: open it from the folder in any browser.)";

constexpr const char* indexName = "index.html";

struct ReportOptions : PageRunOptions {
  std::string outputDir;  // UTF-8, as given
  int32_t pngLevel = defaultPngLevel;
  bool force = false;  // replace an earlier report's files
  ProvenanceOptions origins;
};

// The picture of page `page` of input `position` (from 1): numbers only, so
// the name is safe on every file system and in a link.
std::string pictureName(size_t position, int32_t page, int32_t total) {
  // Padded to the width of the largest page number, so the files sort.
  const auto digits = static_cast<int32_t>(std::to_string(std::max(total, 1)).size());
  return "file" + std::to_string(position) + "-page" + paddedPage(page, digits) + ".png";
}

// What the report keeps of a decoded page.
struct ReportedPage {
  PageDescription info;  // the filter's record is not kept: 2 KB a page
  std::string picture;   // its file name in the folder
};

// A recovered entry's figure, its picture decoded and written beside the
// report when it holds one.
std::string recoveredFigure(const RunFile& file, const PageRecord& record, const OutputFolder& folder, bool force,
                            const std::string& picture) {
  PageFigure figure;
  figure.recovered = true;
  figure.record = &record;
  figure.name = record.name;
  figure.picture = picture;
  PageInfo info;
  Picture decoded;
  std::vector<uint8_t> bytes;
  std::string error;
  OutputFile output;
  if (readStoredPayload(file.argument, record, bytes, error) &&
      decodeStoredPicture(bytes, record.payload, decoded, info, error) &&
      folder.create(picture, force, output, error) && writePng(output, pngViewOf(decoded, info), error)) {
    info.compression = payloadFormatName(record.payload);
    figure.info = &info;
    return figureHtml(figure);
  }
  figure.error = error;
  return figureHtml(figure);
}

int runReport(const Host& host, const ReportOptions& options) {
  OutputFolder folder;
  if (!folder.open(pathFromUtf8(options.outputDir))) return exitFileFailed;
  setPngLevel(options.pngLevel);
  Provenance provenance;
  if (!provenance.prepare(options.origins, options.files)) return exitFileFailed;
  FileRun run(host, options.files.files, options.page, options.jobs);
  const std::vector<RunFile>& files = run.files();
  const std::vector<FileRun::Unit>& units = run.units();

  // Every name is known before anything is written, so an earlier report is
  // either kept whole or, with --force, replaced; a link holds a name as a
  // file does. Each file is still created exclusively, so a name that turns
  // up meanwhile is not written through either.
  std::vector<ReportedPage> pages(units.size());
  std::vector<std::string> planned{indexName};
  for (size_t u = 0; u < units.size(); ++u) {
    pages[u].picture = pictureName(units[u].file + 1, units[u].page, files[units[u].file].first.totalPages);
    planned.push_back(pages[u].picture);
  }
  // The records hold the entries no page shows, which the report shows too.
  run.readRecords(&provenance);
  std::vector<std::vector<std::string>> recoveredPictures(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    for (const PageRecord& record : files[f].records.recovered) {
      recoveredPictures[f].push_back("file" + std::to_string(f + 1) + "-recovered-" + std::to_string(record.offset) +
                                     ".png");
      planned.push_back(recoveredPictures[f].back());
    }
  }
  if (!options.force) {
    for (const std::string& name : planned) {
      if (!folder.holds(name)) continue;
      std::fprintf(stderr, "tdb: %s exists already; --force replaces the report in that folder\n",
                   terminalText(folder.shownPathOf(name)).c_str());
      return exitFileFailed;
    }
  }

  const std::vector<std::string> errors =
      run.load(0, units.size(), [&](size_t u, const PageInfo& info, Picture& picture, std::string& error) {
        pages[u].info = info;
        OutputFile file;
        return folder.create(pages[u].picture, options.force, file, error) &&
               writePng(file, pngViewOf(picture, info), error);
      });
  run.finish();

  std::string html = reportStart(files.size(), units.size());
  bool allRead = true;
  for (const RunFile& file : files) {
    html += "<section>\n<h2>" + htmlText(displayName(file.argument)) + "</h2>\n";
    if (file.status != STATUS_OK) {
      reportError(file.argument, file.error);
      html += "<p class=\"error\">" + htmlText(file.error) + "</p>\n</section>\n";
      allRead = false;
      continue;
    }
    html += fileFactsHtml(file.first, file.records);
    html += "<div class=\"pages\">\n";
    size_t shown = 0;
    for (size_t i = 0; i < file.pages.size(); ++i) {
      const size_t unit = file.firstUnit + i;
      PageFigure figure;
      figure.page = file.pages[i];
      figure.name = pageName(file.records, figure.page);
      figure.picture = pages[unit].picture;
      figure.record = file.recordOf(figure.page);
      figure.error = errors[unit];
      if (figure.error.empty()) {
        figure.info = &pages[unit].info;
        ++shown;
      } else {
        reportError(file.argument, figure.error);
        allRead = false;
      }
      html += figureHtml(figure);
    }
    html += "</div>\n";
    const std::vector<PageRecord>& recovered = file.records.recovered;
    if (!recovered.empty()) {
      html += recoveredHeadingHtml(recovered.size()) + "<div class=\"pages\">\n";
      for (size_t r = 0; r < recovered.size(); ++r) {
        const size_t position = static_cast<size_t>(&file - files.data());
        html += recoveredFigure(file, recovered[r], folder, options.force, recoveredPictures[position][r]);
      }
      html += "</div>\n";
    }
    html += "</section>\n";
    printOut("%s: %zu of %zu page%s in %s\n", displayName(file.argument).c_str(), shown, file.pages.size(),
             file.pages.size() == 1 ? "" : "s", terminalText(folder.shownPathOf(indexName)).c_str());
  }
  html += reportEnd();

  if (std::string error; !folder.writeFile(indexName, options.force, html, error)) {
    std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
    return exitFileFailed;
  }
  return allRead ? exitOk : exitFileFailed;
}

void addReportOptions(CLI::App& command, ReportOptions& options, int32_t cores) {
  addFileArguments(command, options.files);
  command.add_option("-o,--output", options.outputDir, "folder for index.html and the pictures (created if missing)")
      ->required();
  addPageOption(command, options.page, "only this page (from 1)");
  command.add_flag("--force", options.force, "replace the files of an earlier report in the folder");
  addJobsOption(command, options.jobs, cores);
  addPngLevelOption(command, options.pngLevel);
  addProvenanceOptions(command, options.origins);
  command.footer(reportFooter);
}

}  // namespace

std::unique_ptr<Command> makeReportCommand() {
  return std::make_unique<FileCommand<ReportOptions>>(addReportOptions, runReport);
}

}  // namespace tdb
