#include "commands.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <set>
#include <memory>
#include <mutex>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "arguments.h"
#include "containerkind.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "filters/tdb/common/tdb/type1picture.h"
#include "commandline.h"
#include "filesession.h"
#include "host/services.h"
#include "output.h"
#include "outputnames.h"
#include "pagelabel.h"
#include "pagerecords.h"
#include "pagetext.h"
#include "pagerun.h"
#include "picture.h"
#include "pngwriter.h"
#include "progress.h"
#include "statustext.h"
#include "widetext.h"
#include "workers.h"

namespace tdb {
namespace {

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

// Why fltInfo could not describe a file, in the words of its cause: what the
// file is when it is no thumbnail database, an empty cache, a cache of a
// layout tdb does not know, a damaged database and where it breaks.
std::string failureCause(const std::string& argument, int32_t status, FileRecords* records) {
  const std::string code = " (status " + std::to_string(status) + ")";
  std::string error;
  const ContainerKind kind = containerKindOf(hostNameOf(argument), error);
  if (kind.format == 0) return error + code;
  *records = readFileRecords(hostNameOf(argument), kind.format);
  if (kind.format == FORMAT_TDB_CACHE) {
    if (cachelayout::layoutFor(kind.cacheVersion).version != kind.cacheVersion) {
      return "a thumbnail cache of a layout tdb does not know (version " + std::to_string(kind.cacheVersion) + ")" +
             code;
    }
    if (records->status != STATUS_OK) {
      uint32_t end = cachefile::kFirstEntryOffset;
      if (!records->entries.empty()) end = records->entries.back().offset + records->entries.back().entrySize;
      return "a damaged thumbnail cache: its entries break off at offset " + std::to_string(end) + code;
    }
    return describeStatus(status);
  }
  if (records->status != STATUS_OK) return "a damaged compound file: " + describeStatus(records->status);
  return "a compound file that holds no thumbnail tdb can read" + code;
}

// Opens the file and describes page 1, which tells how many pages there are.
// An empty cache is read, with no pages.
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
  if (status == STATUS_OK) return status;
  FileRecords records;
  error = failureCause(argument, status, &records);
  if (status == STATUS_BAD_FORMAT && records.isCache && records.status == STATUS_OK && records.pages.empty()) {
    // A cache without a picture is no failure: Windows keeps such caches
    // beside those that hold the pictures.
    error.clear();
    first = PageInfo{};
    first.format = FORMAT_TDB_CACHE;
    return STATUS_OK;
  }
  return status;
}

// The pages a command visits: every page, or the one asked for; a page
// outside 1..pages is an error naming the count.
std::vector<int32_t> pagesToVisit(const PageInfo& first, int32_t requested, std::string& error) {
  std::vector<int32_t> pages;
  if (requested > 0) {
    if (requested > first.totalPages) {
      error = "there is no page " + std::to_string(requested) + ": the file has " + std::to_string(first.totalPages) +
              " page" + (first.totalPages == 1 ? "" : "s");
      return pages;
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
  size_t firstUnit = 0;  // index of its first page among every file's pages
  FileRecords records;   // what each page is, when a command asks for it

  // The record of `page`, if the records hold one.
  const PageRecord* recordOf(int32_t page) const { return pageRecordOf(records, page); }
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
    if (file.status == STATUS_OK) {
      file.pages = pagesToVisit(file.first, requested, file.error);
      if (!file.error.empty()) file.status = statusNoSuchPage;
    }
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
  PageDescription info;  // the filter's record is not kept: 2 KB a page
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
  const PageInfo& first = file.first;
  nlohmann::ordered_json pageArray = nlohmann::ordered_json::array();
  if (form == InfoForm::text) {
    printOut("%s: %s\n", displayName(argument).c_str(), fileSummary(first, file.records).c_str());
    if (first.totalPages == 0) {
      printOut("  no entry holds a picture: an empty cache\n");
    } else {
      printPageHeader(file.records);
    }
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

// The file name of every page unit, without its extension: the input's stem
// and the page's number, hash or original name; a name two pages of a file
// would share gets the page number too.
std::vector<std::string> pageFileNames(const std::vector<OpenedFile>& files, const std::vector<std::string>& stems,
                                       const std::vector<PageUnit>& units, PageNaming naming) {
  std::vector<std::string> names;
  std::vector<std::set<std::string>> used(files.size());
  for (const PageUnit& unit : units) {
    const OpenedFile& file = files[unit.file];
    const std::string number = paddedPage(unit.page, pageDigits(file.first.totalPages));
    const PageRecord* record = file.recordOf(unit.page);
    std::string part;
    if (naming == PageNaming::hash && record != nullptr) {
      part = safeFileName(record->isCacheEntry ? record->hash : record->stream);
    } else if (naming == PageNaming::original && record != nullptr && record->inCatalog) {
      part = safeFileName(std::filesystem::path(record->original).stem().string());
    }
    if (part.empty()) part = number;
    std::string name = stems[unit.file] + "-" + part;
    // Names that differ only in case are one file on Windows.
    if (!used[unit.file].insert(caseFolded(name)).second) name += "-" + number;
    used[unit.file].insert(caseFolded(name));
    names.push_back(std::move(name));
  }
  return names;
}

// The path of a page's file, or empty with `error` set when the file is
// there already and may not be replaced.
std::filesystem::path targetPath(const ExtractOptions& options, const std::string& name, const char* extension,
                                 std::string& error) {
  std::filesystem::path path = options.outputDir / pathFromUtf8(name + extension);
  std::error_code failed;
  if (!options.force && std::filesystem::exists(std::filesystem::symlink_status(path, failed))) {
    error = path.string() + " exists; tdb replaces no file unless --force is given";
    return {};
  }
  return path;
}

bool writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) error = "cannot write " + path.string() + ": " + std::strerror(errno);
  return static_cast<bool>(out);
}

[[nodiscard]] bool extractDecoded(FileSession& session, const PageInfo& first, int32_t page,
                                  const ExtractOptions& options, const std::string& name, std::string& error) {
  PageInfo info;
  Picture picture;
  if (!loadPage(session, first, page, info, picture, error)) return false;
  const std::filesystem::path path = targetPath(options, name, ".png", error);
  if (path.empty() || !writePng(path, viewOf(picture, info), error)) {
    error = "page " + std::to_string(page) + ": " + error;
    return false;
  }
  return true;
}

// Where the filter puts a type-1 stream's tables in the JPEG it hands over:
// after the SOI and the frame.
constexpr size_t kType1TablesAt = thumbstream::kType1ScanMarker - thumbstream::kType1HeaderSize;

// The stored bytes of a cache entry's payload, read where its record says.
bool storedPayload(const std::string& argument, const PageRecord& record, std::vector<uint8_t>& bytes) {
  if (!record.isCacheEntry || !record.payloadInside || record.storedSize == 0) return false;
  const WideString name = hostNameOf(argument);
  const HostFile file = hostOpenFile(name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  if (file == HOST_INVALID_FILE) return false;
  bytes.resize(record.storedSize);
  const bool read = hostSeekFile(file, record.payloadOffset, 0, SEEK_ORIGIN_START) == STATUS_OK &&
                    hostReadFile(file, bytes.data(), record.storedSize) == static_cast<int32_t>(record.storedSize);
  (void)hostCloseFile(file);
  return read;
}

// The page's picture as stored: the bytes the filter hands the host's
// decoder (an XP stream's after its 12-byte header); for a payload the
// filter knows as no picture, the entry's payload, as ".bin".
[[nodiscard]] bool extractStored(FileSession& session, const PageInfo& first, int32_t page, const PageRecord* record,
                                 const std::string& argument, const ExtractOptions& options, const std::string& name,
                                 std::string& error) {
  PageInfo info;
  int32_t status = describePage(session, first, page, info);
  std::vector<uint8_t> bytes;
  int32_t format = 0;
  if (status == STATUS_OK) status = session.loadStored(info, bytes, format);
  if (status == STATUS_OK && format != 0 && record != nullptr && record->style == "xp" &&
      bytes.size() >= thumbstream::kXpHeaderSize) {
    bytes.erase(bytes.begin(), bytes.begin() + thumbstream::kXpHeaderSize);
  }
  // A type-1 stream's decoder was handed its JPEG with the tables the filter
  // put before the scan; stored, the JPEG has none.
  const bool type1 = status == STATUS_OK && format == FORMAT_JPEG && record != nullptr && record->style == "type1" &&
                     bytes.size() >= kType1TablesAt + type1::kTableBytes;
  if (type1) {
    bytes.erase(bytes.begin() + kType1TablesAt, bytes.begin() + kType1TablesAt + type1::kTableBytes);
  }
  if (format == 0) {
    // No picture handed over: the filter draws such a page white, and the
    // entry's payload is all there is.
    bytes.clear();
    if (record == nullptr || !storedPayload(argument, *record, bytes)) {
      error = "page " + std::to_string(page) + ": " +
              (status != STATUS_OK ? describeStatus(status) : std::string("holds no stored picture"));
      return false;
    }
  }
  const char* extension = type1 ? ".jpg-type1" : format == FORMAT_JPEG ? ".jpg" : format == FORMAT_PNG ? ".png" : format == FORMAT_BMP ? ".bmp"
                                                                                                                : ".bin";
  const std::filesystem::path path = targetPath(options, name, extension, error);
  if (path.empty() || !writeFileBytes(path, bytes, error)) {
    error = "page " + std::to_string(page) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

int runInfo(Host& host, const InfoOptions& options) {
  std::vector<Worker> workers = makeWorkers(options.jobs);
  std::vector<OpenedFile> files = openEveryFile(host, workers, options.files, options.page);
  readEveryRecord(workers, files, options.files);
  const std::vector<PageUnit> units = pageUnits(files);
  std::vector<DescribedPage> described(units.size());
  SharedProgress progress(options.files, units.size());
  forEachUnit(workers, units.size(), [&](Worker& worker, size_t u) {
    const PageUnit& unit = units[u];
    DescribedPage& result = described[u];
    FileSession* session = openedSession(host, worker, unit.file, options.files[unit.file], result.error);
    if (session == nullptr) {
      result.status = STATUS_OPEN_FAILED;
      progress.pageDone();
      return;
    }
    PageInfo info;
    result.status = describePage(*session, files[unit.file].first, unit.page, info);
    result.info = info;
    progress.pageDone();
  });
  workers.clear();
  progress.finish();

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
  if (!makeOutputFolder(options.outputDir)) return exitFileFailed;
  std::vector<Worker> workers = makeWorkers(options.jobs);
  std::vector<OpenedFile> files = openEveryFile(host, workers, options.files, options.page);
  if (options.raw || options.naming != PageNaming::page) readEveryRecord(workers, files, options.files);
  const std::vector<PageUnit> units = pageUnits(files);
  const std::vector<std::string> names = pageFileNames(files, distinctStems(options.files), units, options.naming);
  std::vector<ExtractedPage> extracted(units.size());
  SharedProgress progress(options.files, units.size());
  forEachUnit(workers, units.size(), [&](Worker& worker, size_t u) {
    const PageUnit& unit = units[u];
    const std::string& argument = options.files[unit.file];
    ExtractedPage& result = extracted[u];
    std::string error;
    if (FileSession* session = openedSession(host, worker, unit.file, argument, error)) {
      const PageRecord* record = files[unit.file].recordOf(unit.page);
      result.written = options.raw ? extractStored(*session, files[unit.file].first, unit.page, record, argument,
                                                   options, names[u], error)
                                   : extractDecoded(*session, files[unit.file].first, unit.page, options, names[u],
                                                    error);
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
    files_.push_back({arguments[f], opened[f].status, opened[f].error, opened[f].first,
                      opened[f].pages});
    for (size_t i = 0; i < opened[f].pages.size(); ++i) units_.push_back({f, opened[f].pages[i]});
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

void PageRun::reportError(const std::string& argument, const std::string& what) { tdb::reportError(argument, what); }

}  // namespace tdb
