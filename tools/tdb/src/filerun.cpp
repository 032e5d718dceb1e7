#include "filerun.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "arguments.h"
#include "commandline.h"
#include "failuretext.h"
#include "progress.h"
#include "workers.h"

namespace tdb {
namespace {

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
  FailureCause cause = failureCause(argument, status);
  const FileRecords& records = cause.records;
  if (status == STATUS_BAD_FORMAT && records.isCache && records.status == STATUS_OK && records.pages.empty()) {
    // A cache without a picture is no failure: Windows keeps such caches
    // beside those that hold the pictures.
    first = PageInfo{};
    first.format = FORMAT_TDB_CACHE;
    return STATUS_OK;
  }
  error = std::move(cause.text);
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

  // The session on file `index`, opened; null with `error` set when the
  // file no longer opens.
  FileSession* opening(const Host& host, size_t index, const std::string& argument, std::string& error) {
    FileSession& current = on(host, index, argument);
    if (!opened) {
      if (current.open() != STATUS_OK) {
        error = openFailure(argument);
        return nullptr;
      }
      opened = true;
    }
    return &current;
  }

  // Ends the session: its file closed, the filter's data released.
  void close() {
    session.reset();
    file = SIZE_MAX;
    opened = false;
  }
};

// The progress of every page of the run, drawn by whichever worker finishes one.
class SharedProgress {
 public:
  SharedProgress(const std::vector<RunFile>& files, size_t total)
      : bar_(files.size() == 1 ? displayName(files[0].argument) : std::to_string(files.size()) + " files",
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

}  // namespace

struct MemoryBudget::Waiting {
  std::mutex lock;
  std::condition_variable freed;
};

MemoryBudget::MemoryBudget(uint64_t total) : total_(total), waiting_(std::make_unique<Waiting>()) {}
MemoryBudget::~MemoryBudget() = default;

MemoryBudget::Share MemoryBudget::take(uint64_t bytes) {
  if (bytes > total_) bytes = total_;
  std::unique_lock<std::mutex> lock(waiting_->lock);
  waiting_->freed.wait(lock, [&] { return held_ + bytes <= total_; });
  held_ += bytes;
  return Share(this, bytes);
}

void MemoryBudget::give(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(waiting_->lock);
    held_ -= bytes;
  }
  waiting_->freed.notify_all();
}

struct FileRun::Workers {
  std::vector<Worker> workers;
  // Made at the first visit, so the rate it shows counts only the pages' time.
  std::unique_ptr<SharedProgress> progress;
};

FileRun::FileRun(const Host& host, const std::vector<std::string>& arguments, int32_t page, int32_t jobs)
    : host_(host),
      workers_(std::make_unique<Workers>()),
      files_(arguments.size()),
      budget_(std::make_unique<MemoryBudget>(runMemoryBudgetBytes)) {
  workers_->workers.resize(static_cast<size_t>(std::max(jobs, 1)));
  forEachUnit(workers_->workers, files_.size(), [&](Worker& worker, size_t f) {
    RunFile& file = files_[f];
    file.argument = arguments[f];
    FileSession& session = worker.on(host, f, file.argument);
    file.status = openAndDescribe(session, file.argument, file.first, file.error);
    worker.opened = file.status == STATUS_OK;
    if (file.status == STATUS_OK) {
      file.pages = pagesToVisit(file.first, page, file.error);
      if (!file.error.empty()) file.status = statusNoSuchPage;
    }
  });
  for (size_t f = 0; f < files_.size(); ++f) {
    files_[f].firstUnit = units_.size();
    for (const int32_t filePage : files_[f].pages) units_.push_back({f, filePage});
  }
}

FileRun::~FileRun() = default;

void FileRun::readRecords(const Provenance* provenance) {
  forEachUnit(workers_->workers, files_.size(), [&](Worker&, size_t f) {
    RunFile& file = files_[f];
    if (file.status != STATUS_OK) return;
    file.records = readFileRecords(hostNameOf(file.argument), file.first.format);
    if (provenance != nullptr) provenance->annotate(file.argument, file.records);
  });
}

void FileRun::visit(size_t begin, size_t end, const PageVisit& visit) {
  end = std::min(end, units_.size());
  begin = std::min(begin, end);
  if (!workers_->progress) workers_->progress = std::make_unique<SharedProgress>(files_, units_.size());
  forEachUnit(workers_->workers, end - begin, [&](Worker& worker, size_t i) {
    const size_t unit = begin + i;
    const size_t f = units_[unit].file;
    std::string openError;
    FileSession* session = worker.opening(host_, f, files_[f].argument, openError);
    visit(unit, session, openError);
    workers_->progress->pageDone();
  });
}

uint64_t FileRun::payloadBytes(size_t unit) const {
  const PageRecord* record = files_[units_[unit].file].recordOf(units_[unit].page);
  if (record == nullptr) return 0;
  return record->isCacheEntry ? record->storedSize : record->streamSize;
}

int32_t FileRun::describe(FileSession& session, size_t unit, PageInfo& info) const {
  const Unit& at = units_[unit];
  const PageInfo& first = files_[at.file].first;
  if (at.page == first.pageNumber) {
    info = first;
    return STATUS_OK;
  }
  // The filter reads a picture's payload whole to describe it.
  const MemoryBudget::Share share = takeMemory(payloadBytes(unit));
  return session.describe(at.page, info);
}

bool FileRun::decode(FileSession& session, size_t unit, PageInfo& info, Picture& picture, std::string& error) const {
  int32_t status = describe(session, unit, info);
  if (status != STATUS_OK) {
    error = pageFailure(units_[unit].page, describeStatus(status));
    return false;
  }
  std::string detail;
  // The payload, the decoded picture and the page's pixels; the picture is
  // kept past the share by the caller, whose use of it is bounded by the
  // workers' count.
  const MemoryBudget::Share share = takeMemory(payloadBytes(unit) + 2 * info.sizeInBytes);
  status = session.load(info, picture, detail);
  if (status != STATUS_OK) {
    error = pageFailure(units_[unit].page, detail.empty() ? describeStatus(status) : detail);
    return false;
  }
  return true;
}

std::vector<std::string> FileRun::load(size_t begin, size_t end, const PageUse& use) {
  end = std::min(end, units_.size());
  begin = std::min(begin, end);
  std::vector<std::string> errors(end - begin);
  visit(begin, end, [&](size_t unit, FileSession* session, const std::string& openError) {
    std::string& error = errors[unit - begin];
    if (session == nullptr) {
      error = pageFailure(units_[unit].page, openError);
      return;
    }
    PageInfo info;
    Picture picture;
    if (decode(*session, unit, info, picture, error) && !use(unit, info, picture, error)) {
      error = pageFailure(units_[unit].page, error);
    }
  });
  return errors;
}

void FileRun::finish() {
  for (Worker& worker : workers_->workers) worker.close();
  if (workers_->progress) workers_->progress->finish();
}

ImageView pngViewOf(Picture& picture, const PageInfo& info) {
  ImageView image;
  image.width = picture.width();
  image.height = picture.height();
  image.channels = picture.channels();
  image.row = [&picture](int32_t r) { return picture.row(r); };
  image.xResolution = info.xResolution;
  image.yResolution = info.yResolution;
  return image;
}

}  // namespace tdb
