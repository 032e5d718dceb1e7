// Every file of tests/hostile/files through fltInfo and fltLoad as a host
// drives them: each page described, a destination set up from the
// description, the page loaded and its rows copied. Whatever a file claims,
// the calls end within a bounded time and a bounded amount of the kernel's
// memory, and leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "filters/tdb/common/tdb/entrypoints.h"
#include "tests/support/kerneltest.h"

namespace {

namespace fs = std::filesystem;

// Bounds of one file's calls, ten times and more what they need: pages past
// the first 64 are not visited; the kernel's memory (host blocks and bitmap
// pixels, the destination included) stays below its pixel budget plus 16 MiB;
// every call of a file ends within 20 seconds, also under the sanitizers.
constexpr int32_t maxPagesVisited = 64;
constexpr uint32_t maxPeakBytes = KERNEL_MAX_PIXEL_BYTES + 16u * 1024 * 1024;
constexpr auto maxTimePerFile = std::chrono::seconds(20);

fs::path hostileDir() { return fs::path(TDB_HOSTILE_DIR); }

std::vector<std::string> hostileFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(hostileDir())) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a host's row callback does: copies the row into its destination, and
// never more than the destination's row holds.
struct RowSink {
  BitmapRecord* destination = nullptr;
  int32_t rows = 0;
};

int32_t TDB_STDCALL copyRow(FileInfoRecord*, BitmapRecord* bitmap, const uint8_t* row, int32_t, int32_t index,
                            int32_t count, uint32_t userData) {
  auto* sink = reinterpret_cast<RowSink*>(static_cast<uintptr_t>(userData));
  if (bitmap != sink->destination || row == nullptr || count != 1 || index != sink->rows) return STATUS_READ_FAILED;
  uint8_t* target = kernelBitmapRow(bitmap, index);
  if (target == nullptr) return STATUS_READ_FAILED;
  std::memcpy(target, row, static_cast<size_t>(bitmap->bytesPerLine));
  ++sink->rows;
  return STATUS_OK;
}

// fltInfo of one page with the host's open handle and cache record.
int32_t describe(const WideChar* name, HostFile handle, FilterCacheRecord* cache, int32_t page,
                 FileInfoRecord* info) {
  *info = FileInfoRecord{};
  info->structSize = FILE_INFO_RECORD_SIZE;
  LoadOptions options{};
  options.pageNumber = page;
  InfoCall call{};
  call.fileName = name;
  call.fileHandle = handle;
  call.fileInfo = info;
  call.cache = cache;
  call.loadOptions = &options;
  call.infoFromMemory = kernelInfoFromMemory;
  return fltInfo(&call);
}

// fltLoad of the page that `info` describes, into a destination of its size.
void load(const WideChar* name, FilterCacheRecord* cache, FileInfoRecord info) {
  BitmapRecord destination{};
  if (hostInitBitmap(&destination, BITMAP_RECORD_SIZE, info.width, info.height, info.bitsPerPixel) != STATUS_OK ||
      hostAllocBitmapPixels(&destination, 1) != STATUS_OK) {
    (void)hostReleaseBitmap(&destination);  // a description past the host's bounds: nothing to load into
    return;
  }
  destination.preferredBitsPerPixel = info.bitsPerPixel;
  RowSink sink;
  sink.destination = &destination;
  LoadOptions options{};
  options.pageNumber = info.pageNumber;
  LoadCall call{};
  call.fileName = name;
  call.bitmap = &destination;
  call.rowCallback = copyRow;
  call.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sink));
  call.fileInfo = &info;
  call.cache = cache;
  call.loadOptions = &options;
  call.loadFromMemory = kernelLoadFromMemory;
  if (fltLoad(&call) == STATUS_OK) {
    EXPECT_EQ(sink.rows, info.height) << "a load that succeeds delivers every row";
  }
  EXPECT_EQ(hostReleaseBitmap(&destination), STATUS_OK);
}

class HostileFile : public tdbtest::KernelTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileFile, IsReadWithinBoundedTimeAndMemory) {
  const fs::path path = hostileDir() / GetParam();
  const auto name = tdbtest::wide(path.string());
  kernelSetCallLog(0);
  const auto started = std::chrono::steady_clock::now();
  {
    FilterCacheRecord cache{};
    const HostFile handle = hostOpenFile(name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
    ASSERT_NE(handle, HOST_INVALID_FILE);
    FileInfoRecord first{};
    if (describe(name.c_str(), handle, &cache, 1, &first) == STATUS_OK) {
      const int32_t pages = std::min(first.totalPages, maxPagesVisited);
      for (int32_t page = 1; page <= pages; ++page) {
        FileInfoRecord info{};
        if (describe(name.c_str(), handle, &cache, page, &info) == STATUS_OK) load(name.c_str(), &cache, info);
      }
    }
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(cache.privateData), 0), STATUS_OK);
    (void)hostCloseFile(handle);
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  kernelSetCallLog(1);
  KernelCounters counters{};
  kernelGetCounters(&counters);
  EXPECT_LE(counters.peakBytes, maxPeakBytes) << "the kernel's memory at its peak";
  EXPECT_LE(elapsed, maxTimePerFile) << "all the calls about the file";
  RecordProperty("peakBytes", std::to_string(counters.peakBytes));
  RecordProperty("milliseconds",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(hostileFiles()), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Every hostile file says in the folder's README what it is.
TEST(HostileFiles, EachHasAReadmeLine) {
  std::ifstream readme(hostileDir() / "README.md");
  ASSERT_TRUE(readme) << "tests/hostile/files/README.md";
  std::set<std::string> described;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("- `", 0) == 0) described.insert(line.substr(3, line.find('`', 3) - 3));
  }
  const std::vector<std::string> files = hostileFiles();
  EXPECT_FALSE(files.empty());
  for (const std::string& file : files) EXPECT_TRUE(described.count(file) == 1) << file << " has no README line";
}

}  // namespace
