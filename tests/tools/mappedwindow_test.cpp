// The carve's mapped window: it shows a file's bytes as they are, and a
// file cut short under it reads as zeros and says so, instead of stopping
// the process; a bus error anywhere else still stops it.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mappedwindow.h"
#include "toolrunner.h"

namespace {

using tdb::MappedWindow;
using tooltest::TempFolder;

constexpr uint32_t kMiB = 1u << 20;

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 24 | 1);  // never zero
  }
  return bytes;
}

// A file of `size` pattern bytes, open for reading.
class PatternFile {
 public:
  PatternFile(const char* name, size_t size) : folder_(name), path_(folder_.path() / "image"), bytes_(pattern(size)) {
    tooltest::writeBytes(path_, bytes_);
    file_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~PatternFile() { close(file_); }
  int file() const { return file_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Cuts the file to `size` bytes through a descriptor of its own.
  void cut(off_t size) const {
    const int writable = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writable, 0);
    ASSERT_EQ(ftruncate(writable, size), 0);
    close(writable);
  }

 private:
  TempFolder folder_;
  std::filesystem::path path_;
  std::vector<uint8_t> bytes_;
  int file_ = -1;
};

bool sameBytes(const uint8_t* mapped, const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::equal(mapped, mapped + count, bytes.begin() + static_cast<ptrdiff_t>(from));
}

TEST(MappedWindow, ShowsEachRangeOfTheFileAsItIs) {
  const PatternFile image("window-ranges", 6 * kMiB + 100);
  const std::unique_ptr<MappedWindow> window = MappedWindow::reserve(image.file(), 4 * kMiB + 544);
  ASSERT_NE(window, nullptr);
  struct Range {
    uint64_t offset;
    uint32_t count;
  };
  // A whole chunk with its overlap, the file's ragged end, a first page.
  for (const Range range : {Range{0, 4 * kMiB + 544}, Range{4 * kMiB, 2 * kMiB + 100}, Range{0, 4096}}) {
    const uint8_t* bytes = window->map(range.offset, range.count);
    ASSERT_NE(bytes, nullptr) << range.offset;
    EXPECT_TRUE(sameBytes(bytes, image.bytes(), range.offset, range.count)) << range.offset;
    EXPECT_TRUE(window->held()) << range.offset;
  }
  // More than it was reserved for is refused, not mapped over its neighbours.
  EXPECT_EQ(window->map(0, 6 * kMiB), nullptr);
}

TEST(MappedWindow, AFileCutShortUnderItReadsAsZerosAndSaysSo) {
  const PatternFile image("window-cut", 4 * kMiB);
  const std::unique_ptr<MappedWindow> window = MappedWindow::reserve(image.file(), 4 * kMiB);
  ASSERT_NE(window, nullptr);
  const uint8_t* bytes = window->map(0, 4 * kMiB);
  ASSERT_NE(bytes, nullptr);
  image.cut(kMiB);
  // Every page past the cut faults; each reads as zeros.
  uint32_t nonZero = 0;
  for (uint32_t at = kMiB; at < 4 * kMiB; at += 4096) nonZero += bytes[at] != 0;
  EXPECT_EQ(nonZero, 0u);
  EXPECT_TRUE(sameBytes(bytes, image.bytes(), 0, kMiB));
  EXPECT_FALSE(window->held());
  // The next map starts afresh.
  bytes = window->map(0, kMiB);
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(sameBytes(bytes, image.bytes(), 0, kMiB));
  EXPECT_TRUE(window->held());
}

// Whether the process was stopped by the bus error: by the signal itself
// where nothing else catches it, or by the handler that was there before
// tdb's (a sanitizer's reports it and exits). Never does it go on.
bool stoppedByTheBusError(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGBUS;
  return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

// The same cut under a mapping that is no window: the process is stopped by
// the bus error as it would be without tdb's handler; so is a bus error
// sent to it.
TEST(MappedWindowDeathTest, ABusErrorOutsideAWindowStillStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PatternFile image("window-elsewhere", 2 * kMiB);
  EXPECT_EXIT(
      {
        const std::unique_ptr<MappedWindow> window = MappedWindow::reserve(image.file(), kMiB);
        if (window == nullptr) _exit(0);
        const auto* other = static_cast<const volatile uint8_t*>(
            mmap(nullptr, 2 * kMiB, PROT_READ, MAP_SHARED, image.file(), 0));
        image.cut(4096);
        (void)other[kMiB];
        _exit(0);
      },
      stoppedByTheBusError, "");
  EXPECT_EXIT(
      {
        const std::unique_ptr<MappedWindow> window = MappedWindow::reserve(image.file(), kMiB);
        if (window == nullptr) _exit(0);
        raise(SIGBUS);
        _exit(0);
      },
      stoppedByTheBusError, "");
}

// Windows beyond what the handler keeps are not made (their worker reads),
// and one given back can be made again.
TEST(MappedWindow, IsMadeForAsManyWorkersAsItKeepsAndNoMore) {
  const PatternFile image("window-many", 64 * 1024);
  std::vector<std::unique_ptr<MappedWindow>> windows;
  for (int i = 0; i < 300; ++i) {
    std::unique_ptr<MappedWindow> window = MappedWindow::reserve(image.file(), 4096);
    if (window == nullptr) break;
    windows.push_back(std::move(window));
  }
  EXPECT_GE(windows.size(), 16u);
  EXPECT_LT(windows.size(), 300u);
  EXPECT_EQ(MappedWindow::reserve(image.file(), 4096), nullptr);
  windows.pop_back();
  const std::unique_ptr<MappedWindow> again = MappedWindow::reserve(image.file(), 4096);
  ASSERT_NE(again, nullptr);
  const uint8_t* bytes = again->map(0, 4096);
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(sameBytes(bytes, image.bytes(), 0, 4096));
}

}  // namespace
