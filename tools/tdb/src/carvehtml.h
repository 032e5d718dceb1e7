// The report tdb carve --report writes beside its pictures: index.html in
// the style of tdb report's, the case, a summary row per image and a
// section per image with a figure for every find. Every value from an image
// (names, streams, the image's own name) is hostile and goes through
// htmlText; every link through urlOfPath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "carver.h"

namespace tdb {

class OutputFolder;
class RunManifest;

// A picture carve wrote.
struct CarvedFile {
  std::string name;     // below the output folder, "/" between folders
  uint64_t offset = 0;  // of the find in the image
  CarveKind kind = CarveKind::cacheEntry;
  size_t find = 0;     // of CarveResult::finds
  uint32_t width = 0;  // decoded; 0 when written as stored
  uint32_t height = 0;
  std::string stream = {};  // a compound file's stream the picture is of; empty for the find's own
};

class CarveReport {
 public:
  // An image carved: `folder` is where its pictures are (below the output
  // folder), `written` its pictures in find order, `unwritten` (one per
  // find, empty for none) why a find's picture is not there.
  void addImage(const std::string& argument, const std::string& folder, const char* source, const CarveResult& result,
                const std::vector<CarvedFile>& written, const std::vector<std::string>& unwritten);
  // An image that could not be read.
  void addFailed(const std::string& argument, const std::string& error);

  // Writes index.html, its case taken from `manifest`, and beyond
  // `perPage` figures the sections on pages of their own (report-001.html,
  // ...), each added to `manifest`; the sections are given up on the way.
  // `pages` gets the pages' names, index.html first. False with the reason
  // in `error`.
  [[nodiscard]] bool write(const OutputFolder& folder, size_t perPage, RunManifest& manifest,
                           std::vector<std::string>& pages, std::string& error);

 private:
  struct Row {
    std::string name;
    bool read = false;
    uint64_t size = 0;
    size_t counts[5] = {};  // by CarveKind
    size_t caches = 0;
    size_t whole = 0;
    size_t partial = 0;
    size_t pictures = 0;
  };
  std::vector<Row> rows_;
  std::vector<std::string> sections_;  // made as each image is carved, so no image's finds are kept
};

}  // namespace tdb
