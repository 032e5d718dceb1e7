// Helpers for the filter's suites: files on disk, host handles, call records
// set up as a host sets them up, and recording host functions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/services.h"
#include "kernel/instrumentation.h"
#include "tests/support/kerneltest.h"
#include "tests/support/tempfolder.h"

namespace filtertest {

using WideString = std::basic_string<WideChar>;

// A file of its own folder (tests/support/tempfolder.h), removed with it at
// the end of the scope.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".db")
      : folder_("filter"), path_(folder_.write("file" + suffix, bytes)), name_(tdbtest::wide(path_.string())) {}

  void write(const std::vector<uint8_t>& bytes) const { folder_.write(path_.filename().string(), bytes); }
  const WideChar* name() const { return name_.c_str(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  tdbtest::TempFolder folder_;
  std::filesystem::path path_;
  WideString name_;
};

// A host file handle, closed at the end of the scope.
class OpenFile {
 public:
  explicit OpenFile(const WideChar* name) : handle_(hostOpenFile(name, OPEN_READ, PERMIT_OTHERS_READ)) {}
  ~OpenFile() {
    if (handle_ != HOST_INVALID_FILE) (void)hostCloseFile(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  HostFile handle() const { return handle_; }

 private:
  HostFile handle_;
};

// An InfoCall with its records, as a host prepares it.
struct InfoSetup {
  InfoCall call{};
  FileInfoRecord info{};
  FilterCacheRecord cache{};
  LoadOptions options{};

  InfoSetup(const WideChar* name, HostFile handle, int32_t page = 1, bool withCache = true) {
    info.structSize = FILE_INFO_RECORD_SIZE;
    options.pageNumber = page;
    call.fileName = name;
    call.fileHandle = handle;
    call.fileInfo = &info;
    call.cache = withCache ? &cache : nullptr;
    call.loadOptions = &options;
    call.infoFromMemory = kernelInfoFromMemory;
  }
  void* privateData() const { return cache.privateData; }
};

// Rows a load delivered, as the row callback saw them.
struct RowLog {
  std::vector<int32_t> flags;
  std::vector<int32_t> indices;
  std::vector<std::vector<uint8_t>> rows;
  int32_t stopAtRow = -1;      // the callback answers `stopAnswer` for this row
  int32_t stopAnswer = 0;
  uint32_t rowBytes = 0;       // bytes of each row to keep
};

inline int32_t TDB_STDCALL recordRow(FileInfoRecord*, BitmapRecord* bitmap, const uint8_t* row, int32_t flags,
                                     int32_t index, int32_t rowCount, uint32_t userData) {
  auto* log = reinterpret_cast<RowLog*>(static_cast<uintptr_t>(userData));
  EXPECT_EQ(rowCount, 1);
  (void)bitmap;
  log->flags.push_back(flags);
  log->indices.push_back(index);
  log->rows.emplace_back(row, row + log->rowBytes);
  if (index == log->stopAtRow) return log->stopAnswer;
  return STATUS_OK;
}

// A LoadCall with its records; the destination bitmap is described by the
// page's FileInfoRecord as a host does.
struct LoadSetup {
  LoadCall call{};
  BitmapRecord destination{};
  FileInfoRecord info{};
  LoadOptions options{};
  RowLog rows;

  LoadSetup(const WideChar* name, int32_t format, FilterCacheRecord* cache, int32_t page = 1) {
    info.structSize = FILE_INFO_RECORD_SIZE;
    info.format = format;
    options.pageNumber = page;
    call.fileName = name;
    call.bitmap = &destination;
    call.rowCallback = recordRow;
    call.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&rows));
    call.fileInfo = &info;
    call.cache = cache;
    call.loadOptions = &options;
    call.loadFromMemory = kernelLoadFromMemory;
  }
  // The destination's describing words, as a host sets them from the page's
  // description: a white page takes its size from them, and a decoded page
  // must match them.
  void describeDestination(int32_t width, int32_t height, int32_t bitsPerPixel) {
    destination.width = width;
    destination.height = height;
    destination.bitsPerPixel = bitsPerPixel;
    destination.bytesPerLine = static_cast<int32_t>((static_cast<uint32_t>(bitsPerPixel) * width + 31) / 32 * 4);
  }
  bool destinationDescribed() const { return destination.width != 0 || destination.height != 0; }
};

// Services called since the log was cleared, in order, by ordinal.
inline std::vector<int32_t> servicesCalled() {
  std::vector<int32_t> ordinals;
  for (int32_t i = 0; i < kernelCallCount(); ++i) ordinals.push_back(kernelCallAt(i)->ordinal);
  return ordinals;
}

constexpr int32_t kOrdinalAlloc = 135;
constexpr int32_t kOrdinalAllocZeroed = 136;
constexpr int32_t kOrdinalFree = 137;
constexpr int32_t kOrdinalReadFile = 185;
constexpr int32_t kOrdinalOpenFile = 184;
constexpr int32_t kOrdinalCompleteLoad = 400;

// Pointers released by hostFree since the log was cleared, in order.
inline std::vector<const void*> freedBlocks() {
  std::vector<const void*> blocks;
  for (int32_t i = 0; i < kernelCallCount(); ++i) {
    if (kernelCallAt(i)->ordinal == kOrdinalFree) blocks.push_back(kernelCallAt(i)->pointer);
  }
  return blocks;
}

}  // namespace filtertest
