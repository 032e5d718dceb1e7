// The three commands. Each returns the process's exit code: 0 when every file
// was read, 1 when one could not be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outputnames.h"
#include "tdbhost.h"

namespace tdb {

constexpr int exitOk = 0;
constexpr int exitFileFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitLeaks = 3;

// The status of a file whose pages do not include the one asked for: the
// request is at fault, not the file, so it is none of the filter's.
constexpr int32_t statusNoSuchPage = 0;

// The most workers --jobs may ask for.
constexpr int32_t maxJobs = 256;

struct InfoOptions {
  std::vector<std::string> files;
  int32_t jobs = 1;  // workers, each with a session of its own
  int32_t page = 0;  // 0: every page
  bool json = false;
  bool csv = false;
};

struct ExtractOptions {
  std::vector<std::string> files;
  int32_t jobs = 1;
  int32_t page = 0;  // 0: every page
  std::filesystem::path outputDir;
  bool raw = false;    // the stored bytes rather than decoded PNG
  bool force = false;  // replace files that are there already
  PageNaming naming = PageNaming::page;
};

struct SheetOptions {
  std::string file;
  int32_t jobs = 1;
  std::filesystem::path output;
  int32_t columns = 8;
  int32_t cellSize = 128;
};

int runInfo(Host& host, const InfoOptions& options);
int runExtract(Host& host, const ExtractOptions& options);
int runSheet(Host& host, const SheetOptions& options);

}  // namespace tdb
