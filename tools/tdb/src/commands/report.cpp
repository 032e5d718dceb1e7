// tdb report: a folder holding index.html and every page's picture beside
// it, decoded through fltLoad as extract decodes them.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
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
#include "pngwriter.h"
#include "recoveredentry.h"
#include "reporthtml.h"
#include "safetext.h"

namespace tdb {
namespace {

constexpr const char* reportFooter = R"(DIR/index.html begins with the case (tdb's version, the command, when, and
each source's size, time, SHA-256 and MD5) and a summary of every database,
linked to its section, which shows every page's picture (DIR/<the database's
path>/<page>.png), its description, its records and whether its checksums
match; recovered, removed and damaged entries are marked. Over
--pictures-per-page pictures the sections are on pages of their own
(DIR/report-001.html, ...), linked from the summary. manifest.json and
manifest.csv record the run and every file it wrote, with its SHA-256. The
report needs no server and no network: open it from the folder in any
browser.)";

struct ReportOptions : PageRunOptions {
  std::string outputDir;  // UTF-8, as given
  int32_t pngLevel = defaultPngLevel;
  bool force = false;  // replace an earlier report's files
  int32_t picturesPerPage = defaultPicturesPerPage;
  ProvenanceOptions origins;
};

// What the report keeps of a decoded page.
struct ReportedPage {
  PageDescription info;  // the filter's record is not kept: 2 KB a page
  std::string picture;   // its name in its database's folder
  // Empty until the picture has been written in full.
  std::string sha256;    // of the picture written
};

// A recovered entry's figure, its picture decoded and written beside the
// report when it holds one; `sha256` set when it was written.
std::string recoveredFigure(const RunFile& file, const PageRecord& record, const OutputFolder& folder, bool force,
                            const std::string& picture, const std::string& path, std::string& sha256) {
  // The figure points at `record` and at the local `info`, so figureHtml must run before this
  // function returns. The steps below are chained with &&: each needs the result of the one
  // before, and the first that fails ends the chain, its error shown in place of the picture. The
  // caller learns of the failure only from the empty `sha256`; the exit code does not change.
  PageFigure figure;
  figure.recovered = true;
  figure.record = &record;
  figure.name = record.name;
  figure.picture = path + "/" + picture;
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
    sha256 = output.sha256();
    return figureHtml(figure);
  }
  figure.error = error;
  return figureHtml(figure);
}

// Works in phases: read every database, settle every name, let the workers decode and write the
// page pictures, then build the HTML on this thread in the order of the files and write it last. A
// page that fails is marked in the report and the run goes on; a picture file that cannot be
// created ends it.
int runReport(const Host& host, const ReportOptions& options) {
  RunManifest manifest;
  OutputFolder folder;
  if (!folder.open(pathFromUtf8(options.outputDir))) return exitFileFailed;
  setPngLevel(options.pngLevel);
  Provenance provenance;
  if (!provenance.prepare(options.origins, options.files)) return exitFileFailed;
  manifest.addSources(options.files.files, options.jobs);
  FileRun run(host, options.files.files, options.page, options.jobs);
  const std::vector<RunFile>& files = run.files();
  // A unit is one page of one database, and its index is also its slot in `pages` and `errors`. A
  // database's units are neighbours from `firstUnit` on: after a first file of 3 pages, the second
  // file's pages start at unit 3.
  const std::vector<FileRun::Unit>& units = run.units();
  // The records hold the entries no page shows, which the report shows too.
  run.readRecords(&provenance);
  // Ends the run's progress output before the message is printed, and returns the exit code so
  // that callers can write `return stop(...)`.
  const auto stop = [&run](const std::string& why) {
    run.finish();
    std::fprintf(stderr, "tdb: %s\n", terminalText(why).c_str());
    return exitFileFailed;
  };
  // One readable database is enough to go on; the others then get a section with their error. An
  // empty list stops here as well, so `parts.back()` below has an element to read.
  if (std::none_of(files.begin(), files.end(), [](const RunFile& file) { return file.status == STATUS_OK; })) {
    for (const RunFile& file : files) reportError(file.argument, file.error);
    return stop("no database could be read; no report was written");
  }

  // Every name is known, and every database's folder made, before anything
  // is written, so an earlier report is either kept whole or, with --force,
  // replaced; a link holds a name as a file does, and the report's own files
  // are looked for before any folder is made. Each file is still created
  // exclusively, so a name that turns up meanwhile is not written through
  // either.
  const std::string refusal = " exists already; --force replaces the report in that folder";
  std::vector<size_t> pictures;
  for (const RunFile& file : files) pictures.push_back(file.pages.size() + file.records.recovered.size());
  // parts[f] is the report page that holds database f's section, with 0 for the index itself. The
  // last entry is taken as the highest: parts of 1, 1, 2 give the names of pages 0 to 2 here and
  // three strings in `sections` later.
  const std::vector<size_t> parts = reportParts(pictures, static_cast<size_t>(options.picturesPerPage));
  std::vector<std::string> ownFiles;
  for (size_t p = 0; p <= parts.back(); ++p) ownFiles.push_back(reportPartName(p));
  ownFiles.insert(ownFiles.end(), {manifestJsonName, manifestCsvName});
  for (const std::string& name : ownFiles) {
    if (!options.force && folder.holds(name)) {
      return stop(folder.shownPathOf(name) + refusal);
    }
  }
  std::vector<std::string> arguments;
  for (const RunFile& file : files) arguments.push_back(file.argument);
  const std::vector<std::vector<std::string>> tree = mirroredFolders(arguments, options.files.roots);
  // An unreadable database keeps its slot but gets no folder, so the index f fits every list that
  // is kept per file.
  std::vector<OutputFolder> below(files.size());
  std::vector<std::string> paths;
  for (size_t f = 0; f < files.size(); ++f) {
    // The same folder parts make the folder on disk and the prefix of the links in the HTML, which
    // keeps the two in step.
    paths.push_back(joinedPath(tree[f]));
    std::string error;
    if (files[f].status == STATUS_OK && !folder.openBelow(tree[f], below[f], error)) {
      return stop(error + "; nothing was written");
    }
  }
  std::vector<ReportedPage> pages(units.size());
  // Holds pointers into `below`, which must not grow or shrink from here on.
  std::vector<std::pair<const OutputFolder*, std::string>> planned;
  for (size_t u = 0; u < units.size(); ++u) {
    const RunFile& file = files[units[u].file];
    // The width comes from the database's total page count, not from the pages chosen, so --page
    // gives a picture the name it has in a full report.
    pages[u].picture = paddedPage(units[u].page, pageDigits(file.first.totalPages)) + ".png";
    planned.push_back({&below[units[u].file], pages[u].picture});
  }
  std::vector<std::vector<std::string>> recoveredPictures(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    for (const PageRecord& record : files[f].records.recovered) {
      recoveredPictures[f].push_back(recoveredFileName(record) + ".png");
      planned.push_back({&below[f], recoveredPictures[f].back()});
    }
  }
  if (!options.force) {
    for (const auto& [in, name] : planned) {
      if (in->holds(name)) return stop(in->shownPathOf(name) + refusal);
    }
  }

  // The first file that cannot be made stops the run: a folder that cannot
  // be written is said once, not once a page.
  std::atomic<bool> stopped{false};
  // Guards `stopError`, which several workers may want to set; `stopped` is atomic, so workers can
  // test it without the lock.
  std::mutex stopLock;
  std::string stopError;
  // Workers call this at the same time. Each call writes only its own slot of `pages`, so that
  // needs no lock. The range starts at 0, so `errors` has the same index as `units`.
  const std::vector<std::string> errors =
      run.load(0, units.size(), [&](size_t u, const PageInfo& info, Picture& picture, std::string& error) {
        if (stopped) return false;
        pages[u].info = info;
        OutputFile file;
        if (!below[units[u].file].create(pages[u].picture, options.force, file, error)) {
          const std::lock_guard<std::mutex> hold(stopLock);
          // exchange returns the earlier value, so only the first worker to fail stores its error
          // and later ones leave it alone.
          if (!stopped.exchange(true)) stopError = error;
          return false;
        }
        // Unlike a file that cannot be created, a failed write costs only this page: its error is
        // shown in the page's figure and the other pages go on.
        if (!writePng(file, pngViewOf(picture, info), error)) return false;
        pages[u].sha256 = file.sha256();
        return true;
      });
  run.finish();
  // load has returned, so no worker can still be writing `stopError` and it is read without the
  // lock.
  if (stopped) {
    std::fprintf(stderr, "tdb: %s; the run stopped there, and no report was written\n",
                 terminalText(stopError).c_str());
    return exitFileFailed;
  }

  std::vector<std::string> sections(parts.back() + 1);
  std::vector<ReportedDatabase> summary;
  bool allRead = true;
  for (size_t f = 0; f < files.size(); ++f) {
    const RunFile& file = files[f];
    ReportedDatabase counted;
    // Databases that share a report page append to the same string, in the order of the files.
    std::string& html = sections[parts[f]];
    html += sectionStartHtml(f + 1, file.argument, paths[f]);
    if (file.status != STATUS_OK) {
      reportError(file.argument, file.error);
      html += "<p class=\"error\">" + htmlText(file.error) + "</p>\n</section>\n";
      allRead = false;
    } else {
      counted = countedDatabase(file.records);
      counted.pages = file.pages.size();
      html += fileFactsHtml(file.first, file.records);
      html += "<div class=\"pages\">\n";
      size_t shown = 0;
      for (size_t i = 0; i < file.pages.size(); ++i) {
        const size_t unit = file.firstUnit + i;
        PageFigure figure;
        figure.page = file.pages[i];
        figure.name = pageName(file.records, figure.page);
        figure.picture = paths[f] + "/" + pages[unit].picture;
        figure.record = file.recordOf(figure.page);
        figure.error = errors[unit];
        if (figure.error.empty()) {
          figure.info = &pages[unit].info;
          ++shown;
          manifest.add({figure.picture, pages[unit].sha256, f, true, figure.page, figure.record});
        } else {
          reportError(file.argument, figure.error);
          allRead = false;
        }
        // A page counts once, even when its picture failed and its record is bad too.
        if (!figure.error.empty() || (figure.record != nullptr && recordIsBad(*figure.record))) ++counted.damaged;
        html += figureHtml(figure);
      }
      html += "</div>\n";
      const std::vector<PageRecord>& recovered = file.records.recovered;
      if (!recovered.empty()) {
        html += recoveredHeadingHtml(recovered.size()) + "<div class=\"pages\">\n";
        for (size_t r = 0; r < recovered.size(); ++r) {
          std::string sha256;
          // Recovered entries are decoded here, one after another, not by the workers. They are
          // left out of `shown` and of the damaged count.
          html += recoveredFigure(file, recovered[r], below[f], options.force, recoveredPictures[f][r], paths[f], sha256);
          if (!sha256.empty()) {
            // Page 0 stands for an entry without a page, since real pages are counted from 1.
            manifest.add({paths[f] + "/" + recoveredPictures[f][r], sha256, f, true, 0, &recovered[r]});
          }
        }
        html += "</div>\n";
      }
      html += "</section>\n";
      printOut("%s: %zu of %zu page%s in %s\n", displayName(file.argument).c_str(), shown, file.pages.size(),
               file.pages.size() == 1 ? "" : "s", terminalText(folder.shownPathOf(reportPartName(parts[f]))).c_str());
    }
    counted.name = file.argument;
    // The number matches the one given to sectionStartHtml. A section on the index needs only the
    // fragment: the third database is "#db-3" there, and has the name of its report page in front
    // when it is elsewhere.
    counted.link = (parts[f] == 0 ? std::string() : reportPartName(parts[f])) + "#db-" + std::to_string(f + 1);
    summary.push_back(std::move(counted));
  }

  // The pages go last, each under a temporary name first: a report that
  // stops on the way leaves no index.html that blocks the next run.
  const std::string index = reportStart("Thumbnail report") + caseHeaderHtml(manifest) + "<h2>Summary</h2>\n" +
                            summaryHtml(summary);
  // The order matters: the manifest is handed to writeReportPages and written after it, so it can
  // list the report's pages too. If the pages fail, || skips the manifest.
  if (std::string error;
      !writeReportPages(folder, options.force, "Thumbnail report", index, sections, manifest, error) ||
      !manifest.write(folder, options.force, error)) {
    std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
    return exitFileFailed;
  }
  // A report with failed pages or databases is still complete on disk; only the exit code and the
  // messages tell of them.
  return allRead ? exitOk : exitFileFailed;
}

void addReportOptions(CLI::App& command, ReportOptions& options, int32_t cores) {
  addFileArguments(command, options.files);
  command.add_option("-o,--output", options.outputDir, "folder for index.html and the pictures (created if missing)")
      ->required();
  addPageOption(command, options.page, "only this page (from 1)");
  addFolderSearch(command, options.files);
  command.add_flag("--force", options.force, "replace the files of an earlier report in the folder");
  command
      .add_option("--pictures-per-page", options.picturesPerPage,
                  "pictures on one page of the report (default " + std::to_string(defaultPicturesPerPage) +
                      "); beyond, the sections are on pages of their own")
      ->check(CLI::Range(1, 1000000));
  addJobsOption(command, options.jobs, cores);
  addPngLevelOption(command, options.pngLevel);
  addProvenanceOptions(command, options.origins);
  command.footer(reportFooter);
}

}  // namespace

std::unique_ptr<Command> makeReportCommand() {
  // Pairs the function that registers the options with the one that runs on the parsed result.
  return std::make_unique<FileCommand<ReportOptions>>(addReportOptions, runReport);
}

}  // namespace tdb
