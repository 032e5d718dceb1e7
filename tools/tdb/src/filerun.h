// A run over the pages of the databases a command reads: every file opened
// and its first page described, then its pages visited, both spread over
// workers that each keep a file session (file handle and cache record) of
// their own, with a progress bar on a terminal. Commands print what they
// found once the visits are done, in the order one worker would have printed
// it, so the output is the same for any number of workers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesession.h"
#include "pagelabel.h"
#include "pagerecords.h"
#include "picture.h"
#include "pngwriter.h"
#include "provenance.h"
#include "tdbhost.h"

namespace tdb {

// The status of a file whose pages do not include the one asked for: the
// request is at fault, not the file, so it is none of the filter's.
constexpr int32_t statusNoSuchPage = 0;

// The most workers --jobs may ask for.
constexpr int32_t maxJobs = 256;

// The memory the workers of a run share for the pages they hold at once:
// each page takes its payload's stated size (and its pixels when decoded)
// from it before the filter reads it, and waits while the others hold too
// much. A page larger than the whole budget runs alone. The filter's and the
// kernel's bounds cap a single page; this caps their sum over the workers,
// so that the output of a file does not depend on how many there are.
constexpr uint64_t runMemoryBudgetBytes = 512ull * 1024 * 1024;

// Bytes of a run's memory budget, taken until the share goes.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t total);

  class Share {
   public:
    Share(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ~Share() {
      if (budget_ != nullptr) budget_->give(bytes_);
    }
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;

   private:
    MemoryBudget* budget_;
    uint64_t bytes_;
  };

  // Waits until `bytes` (at most the whole budget) are free, and takes them.
  [[nodiscard]] Share take(uint64_t bytes);

 private:
  void give(uint64_t bytes);
  struct Waiting;
  uint64_t total_;
  uint64_t held_ = 0;
  std::unique_ptr<Waiting> waiting_;

 public:
  ~MemoryBudget();
};

// One input after it was opened.
struct RunFile {
  std::string argument;
  int32_t status = 0;  // STATUS_OK, or why it could not be read (`error`)
  std::string error;
  PageInfo first;
  std::vector<int32_t> pages;  // the pages to visit, from 1
  size_t firstUnit = 0;        // index of its first page among the run's units
  FileRecords records;         // what each page is, once readRecords() ran

  // The record of `page`, if the records hold one.
  const PageRecord* recordOf(int32_t page) const { return pageRecordOf(records, page); }
};

// A worker's turn at unit `unit`: the session on its file, opened, or null
// when the file no longer opens, `openError` then saying why.
using PageVisit = std::function<void(size_t unit, FileSession* session, const std::string& openError)>;

// A page decoded, handed over on a worker thread, each page once; false with
// `error` set when the command could not use it.
using PageUse = std::function<bool(size_t unit, const PageInfo& info, Picture& picture, std::string& error)>;

class FileRun {
 public:
  // Opens every file and describes its first page; `page` 0 visits every
  // page, another number only that one.
  FileRun(const Host& host, const std::vector<std::string>& arguments, int32_t page, int32_t jobs);
  ~FileRun();
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  const std::vector<RunFile>& files() const { return files_; }

  // Every page to visit of every opened file, in order.
  struct Unit {
    size_t file;
    int32_t page;
  };
  const std::vector<Unit>& units() const { return units_; }

  // Reads the records of every file that opened, spread over the workers,
  // each annotated by `provenance` when given.
  void readRecords(const Provenance* provenance = nullptr);

  // Hands units [begin, end) to `visit`, spread over the workers, and counts
  // each on the progress bar.
  void visit(size_t begin, size_t end, const PageVisit& visit);

  // fltInfo of the unit's page; the first page's description is the one the
  // opening read.
  [[nodiscard]] int32_t describe(FileSession& session, size_t unit, PageInfo& info) const;

  // The run's memory budget, and what the unit's payload takes of it (its
  // stated size, from the records where they were read).
  [[nodiscard]] MemoryBudget::Share takeMemory(uint64_t bytes) const { return budget_->take(bytes); }
  [[nodiscard]] uint64_t payloadBytes(size_t unit) const;

  // Describes and decodes the unit's page; `error` says what failed, as
  // "page N: ...".
  [[nodiscard]] bool decode(FileSession& session, size_t unit, PageInfo& info, Picture& picture,
                            std::string& error) const;

  // Decodes units [begin, end) and hands each to `use`. One text per unit:
  // empty when the page was decoded and used, else what went wrong.
  std::vector<std::string> load(size_t begin, size_t end, const PageUse& use);

  // Closes every session and clears the progress line: called once the
  // pages are visited, before the command prints what it found.
  void finish();

 private:
  struct Workers;
  const Host& host_;
  std::unique_ptr<Workers> workers_;
  std::vector<RunFile> files_;
  std::vector<Unit> units_;
  std::unique_ptr<MemoryBudget> budget_;
};

// The picture as the PNG writer takes it, with the page's resolution.
ImageView pngViewOf(Picture& picture, const PageInfo& info);

}  // namespace tdb
