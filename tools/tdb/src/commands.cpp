#include "commands.h"

#include <cinttypes>
#include <memory>
#include <mutex>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "filesession.h"
#include "output.h"
#include "pagerecords.h"
#include "pagetext.h"
#include "picture.h"
#include "pngwriter.h"
#include "progress.h"
#include "sheet.h"
#include "statustext.h"
#include "widetext.h"
#include "workers.h"

namespace tdb {
namespace {

bool isStandardInput(const std::string& argument) { return argument == "-"; }

std::string displayName(const std::string& argument) { return isStandardInput(argument) ? "standard input" : argument; }

WideString hostNameOf(const std::string& argument) {
  return isStandardInput(argument) ? WideString(standardInputName) : toWide(argument);
}

std::string stemOf(const std::string& argument) {
  return isStandardInput(argument) ? "stdin" : std::filesystem::path(argument).stem().string();
}

void reportError(const std::string& argument, const std::string& what) {
  std::fprintf(stderr, "tdb: %s: %s\n", displayName(argument).c_str(), what.c_str());
}

// Why a file could not be opened, in the words a person would use.
std::string openFailure(const std::string& argument) {
  std::string text = statusText(STATUS_OPEN_FAILED);
  std::error_code failed;
  if (!isStandardInput(argument)) {
    const auto state = std::filesystem::status(argument, failed);
    if (!std::filesystem::exists(state)) {
      text += ": no such file";
    } else if (std::filesystem::is_directory(state)) {
      text += ": it is a folder";
    } else if (!std::filesystem::is_regular_file(state)) {
      text += ": not a regular file (a FIFO, socket or device)";
    }
  }
  return text + " (status " + std::to_string(STATUS_OPEN_FAILED) + ")";
}

// Opens the file and describes page 1, which tells how many pages there are.
[[nodiscard]] int32_t openAndDescribe(FileSession& session, const std::string& argument, PageInfo& first,
                                      std::string& error) {
  // A folder opens for reading on Linux but is no file; say so plainly.
  std::error_code failed;
  const bool isFolder = !isStandardInput(argument) && std::filesystem::is_directory(argument, failed);
  if (isFolder || session.open() != STATUS_OK) {
    error = openFailure(argument);
    return STATUS_OPEN_FAILED;
  }
  const int32_t status = session.describe(1, first);
  if (status != STATUS_OK) error = describeStatus(status);
  return status;
}

// The pages a command visits: every page, or the one asked for. The filter
// clamps a page past the end to the last one; `note` says so rather than
// hide it.
std::vector<int32_t> pagesToVisit(const std::string& argument, const PageInfo& first, int32_t requested,
                                  std::string& note) {
  std::vector<int32_t> pages;
  if (requested > 0) {
    if (requested > first.totalPages) {
      note = "tdb: " + displayName(argument) + ": has " + std::to_string(first.totalPages) + " page" +
             (first.totalPages == 1 ? "" : "s") + "; page " + std::to_string(first.totalPages) + " is the last\n";
      requested = first.totalPages;
    }
    pages.push_back(requested);
    return pages;
  }
  for (int32_t page = 1; page <= first.totalPages; ++page) pages.push_back(page);
  return pages;
}

[[nodiscard]] int32_t describePage(FileSession& session, const PageInfo& first, int32_t page, PageInfo& info) {
  if (page == first.pageNumber) {
    info = first;
    return STATUS_OK;
  }
  return session.describe(page, info);
}

nlohmann::ordered_json failureJson(const std::string& argument, int32_t status, const std::string& error) {
  return {{"file", argument}, {"status", status}, {"error", error}};
}

std::filesystem::path pagePath(const std::filesystem::path& dir, const std::string& argument, int32_t page) {
  char number[16];
  std::snprintf(number, sizeof number, "-%04d.png", page);
  return dir / (stemOf(argument) + number);
}

ImageView viewOf(Picture& picture, const PageInfo& info) {
  ImageView image;
  image.width = picture.width();
  image.height = picture.height();
  image.channels = picture.channels();
  image.row = [&picture](int32_t r) { return picture.row(r); };
  image.xResolution = info.xResolution;
  image.yResolution = info.yResolution;
  return image;
}

// Decodes one page into `picture`; the error says what failed.
[[nodiscard]] bool loadPage(FileSession& session, const PageInfo& first, int32_t page, PageInfo& info, Picture& picture,
                            std::string& error) {
  int32_t status = describePage(session, first, page, info);
  if (status != STATUS_OK) {
    error = "page " + std::to_string(page) + ": " + describeStatus(status);
    return false;
  }
  std::string detail;
  status = session.load(info, picture, detail);
  if (status != STATUS_OK) {
    error = "page " + std::to_string(page) + ": " + (detail.empty() ? describeStatus(status) : detail);
    return false;
  }
  return true;
}

// ---- Work spread over threads ----------------------------------------------
//
// A command runs in three steps: every file opened and its first page
// described, then every page visited, both spread over the workers, then
// everything printed in the order one worker would have printed it. Each
// worker has a file session (file handle and cache record) of its own.

// One worker's session, on the file it worked on last.
struct Worker {
  std::unique_ptr<FileSession> session;
  size_t file = SIZE_MAX;
  bool opened = false;

  // The session on file `index`, replacing the one on another file.
  FileSession& on(const Host& host, size_t index, const std::string& argument) {
    if (file != index || !session) {
      session.reset();
      session = std::make_unique<FileSession>(host.filter(), hostNameOf(argument));
      file = index;
      opened = false;
    }
    return *session;
  }
};

std::vector<Worker> makeWorkers(int32_t jobs) { return std::vector<Worker>(static_cast<size_t>(std::max(jobs, 1))); }

// A file after the first step.
struct OpenedFile {
  int32_t status = STATUS_OK;
  std::string error;
  PageInfo first;
  std::vector<int32_t> pages;
  std::string note;  // said on standard error before the pages
  size_t firstUnit = 0;  // index of its first page among every file's pages
  FileRecords records;   // what each page is, when a command asks for it

  // The record of `page`, if the records hold one.
  const PageRecord* recordOf(int32_t page) const {
    if (records.status != STATUS_OK || page < 1 || static_cast<size_t>(page) > records.pages.size()) return nullptr;
    return &records.pages[static_cast<size_t>(page) - 1];
  }
};

// Reads the records of every file that opened, spread over the workers.
void readEveryRecord(std::vector<Worker>& workers, std::vector<OpenedFile>& files,
                     const std::vector<std::string>& arguments) {
  forEachUnit(workers, files.size(), [&](Worker&, size_t f) {
    if (files[f].status == STATUS_OK) files[f].records = readFileRecords(hostNameOf(arguments[f]), files[f].first.format);
  });
}

std::vector<OpenedFile> openEveryFile(const Host& host, std::vector<Worker>& workers,
                                      const std::vector<std::string>& arguments, int32_t requested) {
  std::vector<OpenedFile> files(arguments.size());
  forEachUnit(workers, arguments.size(), [&](Worker& worker, size_t f) {
    FileSession& session = worker.on(host, f, arguments[f]);
    OpenedFile& file = files[f];
    file.status = openAndDescribe(session, arguments[f], file.first, file.error);
    worker.opened = file.status == STATUS_OK;
    if (file.status == STATUS_OK) file.pages = pagesToVisit(arguments[f], file.first, requested, file.note);
  });
  size_t units = 0;
  for (OpenedFile& file : files) {
    file.firstUnit = units;
    units += file.pages.size();
  }
  return files;
}

// Every page of every opened file, in order: which file, which page.
struct PageUnit {
  size_t file;
  int32_t page;
};

std::vector<PageUnit> pageUnits(const std::vector<OpenedFile>& files) {
  std::vector<PageUnit> units;
  for (size_t f = 0; f < files.size(); ++f)
    for (const int32_t page : files[f].pages) units.push_back({f, page});
  return units;
}

// The worker's session on the unit's file, opened; null with `error` set
// when the file no longer opens.
FileSession* openedSession(const Host& host, Worker& worker, size_t f, const std::string& argument,
                           std::string& error) {
  FileSession& session = worker.on(host, f, argument);
  if (!worker.opened) {
    if (session.open() != STATUS_OK) {
      error = openFailure(argument);
      return nullptr;
    }
    worker.opened = true;
  }
  return &session;
}

// The progress of every page of the run, drawn by whichever worker finishes one.
class SharedProgress {
 public:
  SharedProgress(const std::vector<std::string>& arguments, size_t total)
      : bar_(arguments.size() == 1 ? displayName(arguments[0]) : std::to_string(arguments.size()) + " files",
             static_cast<int32_t>(total)) {}
  void pageDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.update(++done_);
  }

 private:
  std::mutex mutex_;
  ProgressBar bar_;
  int32_t done_ = 0;
};

struct DescribedPage {
  int32_t status = STATUS_OK;
  PageInfo info;
  std::string error;  // when the file no longer opened
};

// How `info` writes what it found.
enum class InfoForm { text, json, csv };

// Prints what one file's query found, as one worker would have; false when
// any part of it could not be read.
bool printInfo(const std::string& argument, const OpenedFile& file, const DescribedPage* pages, InfoForm form,
               nlohmann::ordered_json& json) {
  if (file.status != STATUS_OK) {
    reportError(argument, file.error);
    if (form == InfoForm::json) json.push_back(failureJson(argument, file.status, file.error));
    if (form == InfoForm::csv) printOut("%s", csvFailureRow(argument, 0, file.status, file.error).c_str());
    return false;
  }
  std::fputs(file.note.c_str(), stderr);
  const PageInfo& first = file.first;
  nlohmann::ordered_json pageArray = nlohmann::ordered_json::array();
  if (form == InfoForm::text) {
    printOut("%s: %s\n", displayName(argument).c_str(), fileSummary(first, file.records).c_str());
    printPageHeader(file.records);
  }
  bool allRead = true;
  for (size_t i = 0; i < file.pages.size(); ++i) {
    const int32_t page = file.pages[i];
    const DescribedPage& described = pages[i];
    if (described.status != STATUS_OK) {
      allRead = false;
      const std::string what = described.error.empty() ? describeStatus(described.status) : described.error;
      reportError(argument, "page " + std::to_string(page) + ": " + what);
      switch (form) {
        case InfoForm::json: pageArray.push_back({{"page", page}, {"status", described.status}, {"error", what}}); break;
        case InfoForm::csv: printOut("%s", csvFailureRow(argument, page, described.status, what).c_str()); break;
        case InfoForm::text: printOut("  %4d  %s\n", page, what.c_str()); break;
      }
      continue;
    }
    const PageRecord* record = file.recordOf(page);
    switch (form) {
      case InfoForm::json: pageArray.push_back(pageJson(described.info, record)); break;
      case InfoForm::csv: printOut("%s", csvRow(argument, described.info, record).c_str()); break;
      case InfoForm::text: printPage(described.info, record); break;
    }
  }
  if (form == InfoForm::json) {
    nlohmann::ordered_json object = {{"file", argument},
                                     {"format", first.format},
                                     {"container", containerName(first.format)},
                                     {"pages", first.totalPages}};
    if (file.records.isCache && file.records.version != 0) {
      object["version"] = file.records.version;
      object["release"] = file.records.release;
    }
    object["page"] = std::move(pageArray);
    json.push_back(std::move(object));
  }
  return allRead;
}

struct ExtractedPage {
  bool written = false;
  std::string error;
};

}  // namespace

int runInfo(Host& host, const InfoOptions& options) {
  std::vector<Worker> workers = makeWorkers(options.jobs);
  std::vector<OpenedFile> files = openEveryFile(host, workers, options.files, options.page);
  readEveryRecord(workers, files, options.files);
  const std::vector<PageUnit> units = pageUnits(files);
  std::vector<DescribedPage> described(units.size());
  forEachUnit(workers, units.size(), [&](Worker& worker, size_t u) {
    const PageUnit& unit = units[u];
    DescribedPage& result = described[u];
    FileSession* session = openedSession(host, worker, unit.file, options.files[unit.file], result.error);
    if (session == nullptr) {
      result.status = STATUS_OPEN_FAILED;
      return;
    }
    result.status = describePage(*session, files[unit.file].first, unit.page, result.info);
  });
  workers.clear();

  const InfoForm form = options.json ? InfoForm::json : options.csv ? InfoForm::csv : InfoForm::text;
  bool allRead = true;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  if (form == InfoForm::csv) printOut("%s", csvHeader().c_str());
  for (size_t f = 0; f < files.size(); ++f) {
    allRead &= printInfo(options.files[f], files[f], described.data() + files[f].firstUnit, form, json);
  }
  if (form == InfoForm::json) {
    const nlohmann::ordered_json document = {{"files", std::move(json)}};
    // Names that are not UTF-8 are written with U+FFFD in their place.
    printOut("%s\n", document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  }
  return allRead ? exitOk : exitFileFailed;
}

int runExtract(Host& host, const ExtractOptions& options) {
  std::error_code failed;
  std::filesystem::create_directories(options.outputDir, failed);
  if (failed || !std::filesystem::is_directory(options.outputDir)) {
    std::fprintf(stderr, "tdb: cannot create the folder %s: %s\n", options.outputDir.string().c_str(),
                 failed ? failed.message().c_str() : "a file of that name is in the way");
    return exitFileFailed;
  }
  std::vector<Worker> workers = makeWorkers(options.jobs);
  const std::vector<OpenedFile> files = openEveryFile(host, workers, options.files, options.page);
  const std::vector<PageUnit> units = pageUnits(files);
  std::vector<ExtractedPage> extracted(units.size());
  SharedProgress progress(options.files, units.size());
  forEachUnit(workers, units.size(), [&](Worker& worker, size_t u) {
    const PageUnit& unit = units[u];
    const std::string& argument = options.files[unit.file];
    ExtractedPage& result = extracted[u];
    std::string error;
    if (FileSession* session = openedSession(host, worker, unit.file, argument, error)) {
      PageInfo info;
      Picture picture;
      if (loadPage(*session, files[unit.file].first, unit.page, info, picture, error)) {
        result.written = writePng(pagePath(options.outputDir, argument, unit.page), viewOf(picture, info), error);
        if (!result.written) error = "page " + std::to_string(unit.page) + ": " + error;
      }
    } else {
      error = "page " + std::to_string(unit.page) + ": " + error;
    }
    if (!result.written) result.error = std::move(error);
    progress.pageDone();
  });
  workers.clear();

  bool allRead = true;
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string& argument = options.files[f];
    const OpenedFile& file = files[f];
    if (file.status != STATUS_OK) {
      reportError(argument, file.error);
      allRead = false;
      continue;
    }
    std::fputs(file.note.c_str(), stderr);
    size_t written = 0;
    for (size_t i = 0; i < file.pages.size(); ++i) {
      const ExtractedPage& page = extracted[file.firstUnit + i];
      if (page.written) {
        ++written;
      } else {
        reportError(argument, page.error);
      }
    }
    printOut("%s: %zu of %zu page%s written to %s\n", displayName(argument).c_str(), written, file.pages.size(),
                file.pages.size() == 1 ? "" : "s", options.outputDir.string().c_str());
    allRead &= written == file.pages.size();
  }
  return allRead ? exitOk : exitFileFailed;
}

int runSheet(Host& host, const SheetOptions& options) {
  const std::string& argument = options.file;
  std::vector<Worker> workers = makeWorkers(options.jobs);
  const std::vector<OpenedFile> files = openEveryFile(host, workers, {argument}, 0);
  const OpenedFile& file = files[0];
  if (file.status != STATUS_OK) {
    reportError(argument, file.error);
    return exitFileFailed;
  }
  const PageInfo& first = file.first;
  ContactSheet sheet(first.totalPages, options.columns, options.cellSize);
  if (!sheet.valid()) {
    reportError(argument, "a sheet of " + std::to_string(first.totalPages) + " pages at this size is too large");
    return exitFileFailed;
  }
  // Each page has a cell of its own, so workers place their pages at once.
  std::vector<std::string> errors(file.pages.size());
  SharedProgress progress({argument}, file.pages.size());
  forEachUnit(workers, file.pages.size(), [&](Worker& worker, size_t i) {
    const int32_t page = file.pages[i];
    std::string error;
    if (FileSession* session = openedSession(host, worker, 0, argument, error)) {
      PageInfo info;
      Picture picture;
      if (loadPage(*session, first, page, info, picture, errors[i])) sheet.place(page - 1, picture);
    } else {
      errors[i] = "page " + std::to_string(page) + ": " + error;
    }
    progress.pageDone();
  });
  workers.clear();
  bool allRead = true;
  for (const std::string& error : errors) {
    if (error.empty()) continue;
    reportError(argument, error);
    allRead = false;
  }
  std::string error;
  if (!writePng(options.output, sheet.view(), error)) {
    reportError(argument, error);
    return exitFileFailed;
  }
  printOut("%s: sheet of %d page%s written to %s\n", displayName(argument).c_str(), first.totalPages,
              first.totalPages == 1 ? "" : "s", options.output.string().c_str());
  return allRead ? exitOk : exitFileFailed;
}

}  // namespace tdb
