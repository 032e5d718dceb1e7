// A run over the pages of several databases, for the commands that decode
// every page (report, sheet) the way extract does: every file opened and its
// first page described, then its pages decoded through fltLoad, spread over
// workers that each keep a file session of their own, with a progress bar on
// a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesession.h"
#include "picture.h"
#include "pngwriter.h"
#include "tdbhost.h"

namespace tdb {

// One input after it was opened.
struct RunFile {
  std::string argument;
  int32_t status = 0;  // STATUS_OK, or why it could not be read (`error`)
  std::string error;
  PageInfo first;
  std::vector<int32_t> pages;  // the pages to visit, from 1
};

// A page decoded, handed over on a worker thread, each page once; false with
// `error` set when the command could not use it.
using PageUse = std::function<bool(size_t unit, const PageInfo& info, Picture& picture, std::string& error)>;

class PageRun {
 public:
  // Opens every file and describes its first page; `page` 0 visits every
  // page, another number only that one, as extract's --page does.
  PageRun(const Host& host, const std::vector<std::string>& arguments, int32_t page, int32_t jobs);
  ~PageRun();
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  const std::vector<RunFile>& files() const { return files_; }

  // Every page to visit of every opened file, in order.
  struct Unit {
    size_t file;
    int32_t page;
  };
  const std::vector<Unit>& units() const { return units_; }

  // Decodes units [begin, end) and hands each to `use`. One text per unit:
  // empty when the page was decoded and used, else what went wrong.
  std::vector<std::string> load(size_t begin, size_t end, const PageUse& use);

  // Clears the progress line; called before the command's summary.
  void finishProgress();

  // The picture as the PNG writer takes it, with the page's resolution.
  static ImageView view(Picture& picture, const PageInfo& info);

  // "tdb: NAME: WHAT" on standard error.
  static void reportError(const std::string& argument, const std::string& what);

 private:
  struct Workers;
  const Host& host_;
  std::vector<std::string> arguments_;
  std::unique_ptr<Workers> workers_;
  std::vector<RunFile> files_;
  std::vector<Unit> units_;
};

}  // namespace tdb
