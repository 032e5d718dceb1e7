#include "commands.h"

#include <cinttypes>
#include <memory>
#include <mutex>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commandline.h"
#include "filesession.h"
#include "output.h"
#include "pagerun.h"
#include "picture.h"
#include "pngwriter.h"
#include "progress.h"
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
  return isStandardInput(argument) ? "stdin" : pathFromUtf8(argument).stem().string();
}

void reportError(const std::string& argument, const std::string& what) {
  std::fprintf(stderr, "tdb: %s: %s\n", displayName(argument).c_str(), what.c_str());
}

// Why a file could not be opened, in the words a person would use.
std::string openFailure(const std::string& argument) {
  std::string text = statusText(STATUS_OPEN_FAILED);
  std::error_code failed;
  if (!isStandardInput(argument)) {
    const auto state = std::filesystem::status(pathFromUtf8(argument), failed);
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
  const bool isFolder = !isStandardInput(argument) && std::filesystem::is_directory(pathFromUtf8(argument), failed);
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

const char* containerTitle(int32_t format) {
  return format == FORMAT_TDB_CACHE ? "thumbnail cache" : format == FORMAT_TDB ? "compound file" : "unknown container";
}

nlohmann::ordered_json pageJson(const PageInfo& info) {
  return {{"page", info.pageNumber},         {"width", info.width},
          {"height", info.height},           {"bitsPerPixel", info.bitsPerPixel},
          {"compression", info.compression}, {"xResolution", info.xResolution},
          {"yResolution", info.yResolution}, {"sizeInBytes", info.sizeInBytes}};
}

nlohmann::ordered_json failureJson(const std::string& argument, int32_t status, const std::string& error) {
  return {{"file", argument}, {"status", status}, {"error", error}};
}

void printPageHeader() { printOut("  page  width  height  bpp  compression   resolution         bytes\n"); }

void printPage(const PageInfo& info) {
  printOut("  %4d  %5d  %6d  %3d  %-12s %5d x %-5d %12" PRIu64 "\n", info.pageNumber, info.width, info.height,
              info.bitsPerPixel, info.compression.c_str(), info.xResolution, info.yResolution, info.sizeInBytes);
}

std::filesystem::path pagePath(const std::filesystem::path& dir, const std::string& argument, int32_t page) {
  char number[16];
  std::snprintf(number, sizeof number, "-%04d.png", page);
  return dir / pathFromUtf8(stemOf(argument) + number);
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
};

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
  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.finish();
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

// Prints what one file's query found, as one worker would have; false when
// any part of it could not be read.
bool printInfo(const std::string& argument, const OpenedFile& file, const DescribedPage* pages,
               nlohmann::ordered_json* json) {
  if (file.status != STATUS_OK) {
    reportError(argument, file.error);
    if (json != nullptr) json->push_back(failureJson(argument, file.status, file.error));
    return false;
  }
  std::fputs(file.note.c_str(), stderr);
  const PageInfo& first = file.first;
  nlohmann::ordered_json pageArray = nlohmann::ordered_json::array();
  if (json == nullptr) {
    printOut("%s: %s, format %d, %d page%s\n", displayName(argument).c_str(), containerTitle(first.format),
                first.format, first.totalPages, first.totalPages == 1 ? "" : "s");
    printPageHeader();
  }
  bool allRead = true;
  for (size_t i = 0; i < file.pages.size(); ++i) {
    const int32_t page = file.pages[i];
    const DescribedPage& described = pages[i];
    if (described.status != STATUS_OK) {
      allRead = false;
      const std::string what = described.error.empty() ? describeStatus(described.status) : described.error;
      reportError(argument, "page " + std::to_string(page) + ": " + what);
      if (json != nullptr) {
        pageArray.push_back({{"page", page}, {"status", described.status}, {"error", what}});
      } else {
        printOut("  %4d  %s\n", page, what.c_str());
      }
      continue;
    }
    if (json != nullptr) {
      pageArray.push_back(pageJson(described.info));
    } else {
      printPage(described.info);
    }
  }
  if (json != nullptr) {
    json->push_back({{"file", argument},
                     {"format", first.format},
                     {"container", containerName(first.format)},
                     {"pages", first.totalPages},
                     {"page", std::move(pageArray)}});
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
  const std::vector<OpenedFile> files = openEveryFile(host, workers, options.files, options.page);
  const std::vector<PageUnit> units = pageUnits(files);
  std::vector<DescribedPage> described(units.size());
  SharedProgress progress(options.files, units.size());
  forEachUnit(workers, units.size(), [&](Worker& worker, size_t u) {
    const PageUnit& unit = units[u];
    DescribedPage& result = described[u];
    FileSession* session = openedSession(host, worker, unit.file, options.files[unit.file], result.error);
    if (session == nullptr) {
      result.status = STATUS_OPEN_FAILED;
      return;
    }
    result.status = describePage(*session, files[unit.file].first, unit.page, result.info);
    progress.pageDone();
  });
  workers.clear();
  progress.finish();

  bool allRead = true;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (size_t f = 0; f < files.size(); ++f) {
    allRead &= printInfo(options.files[f], files[f], described.data() + files[f].firstUnit,
                         options.json ? &json : nullptr);
  }
  if (options.json) {
    const nlohmann::ordered_json document = {{"files", std::move(json)}};
    printOut("%s\n", document.dump(2).c_str());
  }
  return allRead ? exitOk : exitFileFailed;
}

int runExtract(Host& host, const ExtractOptions& options) {
  if (!makeOutputFolder(options.outputDir)) return exitFileFailed;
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
  progress.finish();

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

}  // namespace tdb

// ---- A run of decoded pages, for the report and the sheet ---------------------

namespace tdb {

struct PageRun::Workers {
  std::vector<Worker> workers;
  std::unique_ptr<SharedProgress> progress;
};

PageRun::PageRun(const Host& host, const std::vector<std::string>& arguments, int32_t page, int32_t jobs)
    : host_(host), arguments_(arguments), workers_(std::make_unique<Workers>()) {
  workers_->workers = makeWorkers(jobs);
  const std::vector<OpenedFile> opened = openEveryFile(host, workers_->workers, arguments, page);
  for (size_t f = 0; f < opened.size(); ++f) {
    files_.push_back({arguments[f], opened[f].status, opened[f].error, opened[f].note, opened[f].first,
                      opened[f].pages});
    for (size_t i = 0; i < opened[f].pages.size(); ++i) units_.push_back({f, i, opened[f].pages[i]});
  }
  workers_->progress = std::make_unique<SharedProgress>(arguments, units_.size());
}

PageRun::~PageRun() = default;

std::vector<std::string> PageRun::load(size_t begin, size_t end, const PageUse& use) {
  end = std::min(end, units_.size());
  begin = std::min(begin, end);
  std::vector<std::string> errors(end - begin);
  forEachUnit(workers_->workers, end - begin, [&](Worker& worker, size_t i) {
    const Unit& unit = units_[begin + i];
    const std::string& argument = arguments_[unit.file];
    std::string error;
    if (FileSession* session = openedSession(host_, worker, unit.file, argument, error)) {
      PageInfo info;
      Picture picture;
      if (loadPage(*session, files_[unit.file].first, unit.page, info, picture, error) &&
          !use(begin + i, info, picture, error)) {
        error = "page " + std::to_string(unit.page) + ": " + error;
      }
    } else {
      error = "page " + std::to_string(unit.page) + ": " + error;
    }
    errors[i] = std::move(error);
    workers_->progress->pageDone();
  });
  return errors;
}

void PageRun::finishProgress() { workers_->progress->finish(); }

ImageView PageRun::view(Picture& picture, const PageInfo& info) { return viewOf(picture, info); }

std::string PageRun::displayName(const std::string& argument) { return tdb::displayName(argument); }

WideString PageRun::hostName(const std::string& argument) { return hostNameOf(argument); }

void PageRun::reportError(const std::string& argument, const std::string& what) { tdb::reportError(argument, what); }

}  // namespace tdb
