// One database as the host sees it: the file opened through the kernel, one
// FilterCacheRecord that serves every call about it, and the filter's private
// data released with fltFreeData when the session ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filterlibrary.h"
#include "host/records.h"
#include "picture.h"
#include "widetext.h"

namespace tdb {

// One page as fltInfo describes it, without the record: what the commands
// print, small enough to keep for every page of a large file.
struct PageDescription {
  int32_t format = 0;  // FORMAT_TDB or FORMAT_TDB_CACHE
  int32_t totalPages = 0;
  int32_t pageNumber = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  uint64_t sizeInBytes = 0;
  std::string compression;
};

// One page as fltInfo describes it.
struct PageInfo : PageDescription {
  // The record as the filter wrote it (2,308 bytes); fltLoad takes it back as
  // its fileInfo.
  FileInfoRecord record{};
};

// "compound" for FORMAT_TDB, "cache" for FORMAT_TDB_CACHE.
const char* containerName(int32_t format);

class FileSession {
 public:
  // `hostName` is the name the kernel and the filter receive ("-" for
  // standard input once it is redirected).
  FileSession(const FilterEntries& filter, WideString hostName);
  ~FileSession();
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  // Opens the file through the kernel: STATUS_OPEN_FAILED when it cannot.
  [[nodiscard]] int32_t open();

  // fltInfo for `page` (the filter clamps it into the file's pages).
  [[nodiscard]] int32_t describe(int32_t page, PageInfo& info);

  // fltLoad of the page that `info` describes, into a destination set up from
  // that description. On a failure other than the filter's own status,
  // `detail` says what went wrong.
  [[nodiscard]] int32_t load(const PageInfo& info, Picture& picture, std::string& detail);

  // fltLoad of the page that `info` describes, stopped where the filter hands
  // the picture to the host's decoder: `bytes` are what it hands over and
  // `format` their format (FORMAT_JPEG, FORMAT_PNG, FORMAT_BMP). No pixels
  // are taken. A page the filter draws white, its payload being no picture
  // it knows, gives no bytes and a format of 0 (and the status of a load
  // that had no destination).
  [[nodiscard]] int32_t loadStored(const PageInfo& info, std::vector<uint8_t>& bytes, int32_t& format);

 private:
  // fltLoad of the page `info` describes into `destination`, its rows to the
  // row sink `sink`, the picture to `decoder`.
  [[nodiscard]] int32_t runLoad(const PageInfo& info, BitmapRecord* destination, void* sink, LoadFromMemoryFn decoder);

  const FilterEntries& filter_;
  WideString hostName_;
  HostFile handle_ = HOST_INVALID_FILE;
  FilterCacheRecord cache_{};
};

}  // namespace tdb
