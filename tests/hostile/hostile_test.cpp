// Every file of tests/hostile/files through fltInfo and fltLoad as a host
// drives them (hostdrive.h): each page described, a destination set up from
// the description, the page loaded and its rows copied. Whatever a file claims,
// the calls end within a bounded amount of the kernel's memory and of bytes
// read from disk, and leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "hostdrive.h"

namespace {

namespace fs = std::filesystem;

// Bounds of one file's calls, deterministic and ten times and more what they
// need: pages past the first 64 are not visited; the kernel's memory (host
// blocks and bitmap pixels, the destination included) stays below its pixel
// budget plus 16 MiB; each describe and load of a page reads at most 32 times
// the file's bytes from disk, so no claim in the file makes the filter read
// more than the file holds, again and again. (The time a picture of a
// thousand scans once took is bounded by the kernel's scan limit, which its
// decoder tests show; the time taken here is recorded, not asserted.)
constexpr int32_t maxPagesVisited = 64;
constexpr uint32_t maxPeakBytes = KERNEL_MAX_PIXEL_BYTES + 16u * 1024 * 1024;
constexpr uint64_t maxFileReadsPerPage = 32;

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

class HostileFile : public tdbtest::KernelTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileFile, IsReadWithinBoundedMemoryAndReads) {
  const fs::path path = hostileDir() / GetParam();
  const auto name = tdbtest::wide(path.string());
  kernelSetCallLog(0);
  const auto started = std::chrono::steady_clock::now();
  uint64_t pagesDriven = 1;
  {
    FilterCacheRecord cache{};
    const filtertest::DrivenPage first = filtertest::describeAndLoad(name.c_str(), 1, &cache, false);
    if (first.infoStatus == STATUS_OK) {
      const int32_t pages = std::min(first.info.totalPages, maxPagesVisited);
      for (int32_t page = 1; page <= pages; ++page) (void)filtertest::describeAndLoad(name.c_str(), page, &cache);
      pagesDriven += static_cast<uint64_t>(std::max(pages, 0));
    }
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(cache.privateData), 0), STATUS_OK);
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  kernelSetCallLog(1);
  KernelCounters counters{};
  kernelGetCounters(&counters);
  RecordProperty("peakBytes", std::to_string(counters.peakBytes));
  RecordProperty("milliseconds",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  EXPECT_LE(counters.peakBytes, maxPeakBytes) << "the kernel's memory at its peak";
  EXPECT_LE(counters.systemBytes, maxFileReadsPerPage * pagesDriven * fs::file_size(path))
      << "bytes read from disk for " << pagesDriven << " pages";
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
