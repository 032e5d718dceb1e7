#include "commands.h"

#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "filesession.h"
#include "output.h"
#include "picture.h"
#include "pngwriter.h"
#include "progress.h"
#include "sheet.h"
#include "statustext.h"
#include "widetext.h"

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
// clamps a page past the end to the last one; say so rather than hide it.
std::vector<int32_t> pagesToVisit(const std::string& argument, const PageInfo& first, int32_t requested) {
  std::vector<int32_t> pages;
  if (requested > 0) {
    if (requested > first.totalPages) {
      std::fprintf(stderr, "tdb: %s: has %d page%s; page %d is the last\n", displayName(argument).c_str(),
                   first.totalPages, first.totalPages == 1 ? "" : "s", first.totalPages);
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

// Describes one file; appends its JSON object when `json` is set, prints it
// otherwise. False when any part of it could not be read.
bool infoOneFile(Host& host, const std::string& argument, int32_t requested, nlohmann::ordered_json* json) {
  FileSession session(host.filter(), hostNameOf(argument));
  PageInfo first;
  std::string error;
  const int32_t status = openAndDescribe(session, argument, first, error);
  if (status != STATUS_OK) {
    reportError(argument, error);
    if (json != nullptr) json->push_back(failureJson(argument, status, error));
    return false;
  }
  const std::vector<int32_t> pages = pagesToVisit(argument, first, requested);
  nlohmann::ordered_json pageArray = nlohmann::ordered_json::array();
  if (json == nullptr) {
    printOut("%s: %s, format %d, %d page%s\n", displayName(argument).c_str(), containerTitle(first.format),
                first.format, first.totalPages, first.totalPages == 1 ? "" : "s");
    printPageHeader();
  }
  bool allRead = true;
  for (const int32_t page : pages) {
    PageInfo info;
    const int32_t pageStatus = describePage(session, first, page, info);
    if (pageStatus != STATUS_OK) {
      allRead = false;
      const std::string what = describeStatus(pageStatus);
      reportError(argument, "page " + std::to_string(page) + ": " + what);
      if (json != nullptr) {
        pageArray.push_back({{"page", page}, {"status", pageStatus}, {"error", what}});
      } else {
        printOut("  %4d  %s\n", page, what.c_str());
      }
      continue;
    }
    if (json != nullptr) {
      pageArray.push_back(pageJson(info));
    } else {
      printPage(info);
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

bool extractOneFile(Host& host, const std::string& argument, const ExtractOptions& options) {
  FileSession session(host.filter(), hostNameOf(argument));
  PageInfo first;
  std::string error;
  if (openAndDescribe(session, argument, first, error) != STATUS_OK) {
    reportError(argument, error);
    return false;
  }
  const std::vector<int32_t> pages = pagesToVisit(argument, first, options.page);
  ProgressBar progress(displayName(argument), static_cast<int32_t>(pages.size()));
  int32_t written = 0;
  int32_t done = 0;
  for (const int32_t page : pages) {
    PageInfo info;
    Picture picture;
    if (loadPage(session, first, page, info, picture, error)) {
      if (writePng(pagePath(options.outputDir, argument, page), viewOf(picture, info), error)) {
        ++written;
      } else {
        reportError(argument, "page " + std::to_string(page) + ": " + error);
      }
    } else {
      reportError(argument, error);
    }
    progress.update(++done);
  }
  printOut("%s: %d of %zu page%s written to %s\n", displayName(argument).c_str(), written, pages.size(),
              pages.size() == 1 ? "" : "s", options.outputDir.string().c_str());
  return written == static_cast<int32_t>(pages.size());
}

}  // namespace

int runInfo(Host& host, const InfoOptions& options) {
  bool allRead = true;
  if (options.json) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const std::string& argument : options.files) allRead &= infoOneFile(host, argument, options.page, &files);
    const nlohmann::ordered_json document = {{"files", std::move(files)}};
    printOut("%s\n", document.dump(2).c_str());
  } else {
    for (const std::string& argument : options.files) allRead &= infoOneFile(host, argument, options.page, nullptr);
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
  bool allRead = true;
  for (const std::string& argument : options.files) allRead &= extractOneFile(host, argument, options);
  return allRead ? exitOk : exitFileFailed;
}

int runSheet(Host& host, const SheetOptions& options) {
  const std::string& argument = options.file;
  FileSession session(host.filter(), hostNameOf(argument));
  PageInfo first;
  std::string error;
  if (openAndDescribe(session, argument, first, error) != STATUS_OK) {
    reportError(argument, error);
    return exitFileFailed;
  }
  ContactSheet sheet(first.totalPages, options.columns, options.cellSize);
  if (!sheet.valid()) {
    reportError(argument, "a sheet of " + std::to_string(first.totalPages) + " pages at this size is too large");
    return exitFileFailed;
  }
  bool allRead = true;
  ProgressBar progress(displayName(argument), first.totalPages);
  for (int32_t page = 1; page <= first.totalPages; ++page) {
    PageInfo info;
    Picture picture;
    if (loadPage(session, first, page, info, picture, error)) {
      sheet.place(page - 1, picture);
    } else {
      reportError(argument, error);
      allRead = false;
    }
    progress.update(page);
  }
  if (!writePng(options.output, sheet.view(), error)) {
    reportError(argument, error);
    return exitFileFailed;
  }
  printOut("%s: sheet of %d page%s written to %s\n", displayName(argument).c_str(), first.totalPages,
              first.totalPages == 1 ? "" : "s", options.output.string().c_str());
  return allRead ? exitOk : exitFileFailed;
}

}  // namespace tdb
