// Services on many threads at once: file reads and seeks, host blocks and
// bitmap rows run without the kernel's one lock, so threads must neither see
// each other's data nor lose a count, and a test armed on one service still
// fires exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kernel/instrumentation.h"
#include "tests/support/kerneltest.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kRounds = 300;
constexpr size_t kFileBytes = 200 * 1024;

uint8_t fileByte(size_t i) { return static_cast<uint8_t>(i * 13 + i / 509); }

class Threads : public tdbtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    std::vector<uint8_t> bytes(kFileBytes);
    for (size_t i = 0; i < kFileBytes; ++i) bytes[i] = fileByte(i);
    path_ = folder_.write("shared.bin", bytes);
  }

  // One thread's share of the work: each round opens the file, reads at a
  // place of its own, makes and frees a block, and fills and reads back a
  // bitmap. The number of rounds whose every result was right.
  int work(int thread) const {
    const std::u8string text = path_.u8string();
    const auto name = tdbtest::wide(std::string(text.begin(), text.end()));
    int good = 0;
    for (int round = 0; round < kRounds; ++round) {
      bool right = true;
      const HostFile file = hostOpenFile(name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
      right = right && file != HOST_INVALID_FILE;
      const size_t at = (static_cast<size_t>(thread) * 7919 + static_cast<size_t>(round) * 104729) % (kFileBytes - 300);
      uint8_t read[300];
      right = right && hostSeekFile(file, static_cast<uint32_t>(at), 0, SEEK_ORIGIN_START) == STATUS_OK;
      for (size_t done = 0; right && done < sizeof read; done += 60) {
        right = hostReadFile(file, read + done, 60) == 60;  // small reads, served from the window
      }
      for (size_t i = 0; right && i < sizeof read; ++i) right = read[i] == fileByte(at + i);
      right = hostCloseFile(file) == STATUS_OK && right;

      const uint32_t size = static_cast<uint32_t>(16 + (thread * 31 + round) % 500);
      auto* block = static_cast<uint8_t*>(hostAlloc(size, 1, __LINE__, nullptr));
      right = right && block != nullptr && kernelLiveBlockSize(block) == size;
      if (block != nullptr) {
        std::memset(block, thread, size);
        right = hostFree(block, __LINE__, nullptr) == STATUS_OK && right;
      }

      BitmapRecord bitmap{};
      const uint32_t colour = 0x010203u * static_cast<uint32_t>(thread + 1);
      right = right && hostInitBitmap(&bitmap, BITMAP_RECORD_SIZE, 9, 5, 24) == STATUS_OK &&
              hostAllocBitmapPixels(&bitmap, 1) == STATUS_OK && hostFillBitmap(&bitmap, colour) == STATUS_OK &&
              hostPrepareRowAccess(&bitmap, 0) == STATUS_OK;
      for (int32_t row = 0; right && row < bitmap.height; ++row) {
        uint8_t line[32] = {};
        right = hostReadBitmapRow(&bitmap, line, row, bitmap.bytesPerLine) == bitmap.bytesPerLine &&
                line[0] == static_cast<uint8_t>(colour >> 16) && line[26] == static_cast<uint8_t>(colour);
      }
      (void)hostReleaseBitmap(&bitmap);
      if (right) ++good;
    }
    return good;
  }

  // Runs `work` on every thread at once; the rounds that came out right.
  int runAll() const {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { good += work(t); });
    for (std::thread& thread : threads) thread.join();
    return good.load();
  }

  tdbtest::TempFolder folder_{"kernel-threads"};
  fs::path path_;
};

TEST_F(Threads, EveryThreadReadsItsOwnBytesAndEveryCallIsCounted) {
  const int good = runAll();
  EXPECT_EQ(good, kThreads * kRounds);
  const int calls = kThreads * kRounds;
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostOpenFile), calls);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostSeekFile), calls);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostReadFile), calls * 5);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostAlloc), calls);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostFree), calls);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostReadBitmapRow), calls * 5);
  EXPECT_EQ(kernelCallCount(), calls * (1 + 1 + 5 + 1 + 2 + 4 + 5 + 1)) << "the call log lost or gained entries";
  KernelCounters counters{};
  kernelGetCounters(&counters);
  EXPECT_EQ(counters.liveBytes, 0u);
  EXPECT_EQ(counters.livePixelBytes, 0u);
  // A single round holds at most one block and one bitmap per thread.
  EXPECT_GE(counters.peakBytes, 16u);
  EXPECT_LE(counters.peakBytes, static_cast<uint32_t>(kThreads * (515 + 16 * 5)));
}

// A fault armed for one call of a service fires once, whichever thread makes it.
TEST_F(Threads, AnArmedFaultFiresOnceAmongAllThreads) {
  kernelFailAllocation(kThreads * 10);
  const int good = runAll();
  EXPECT_EQ(good, kThreads * kRounds - 1);
}

}  // namespace
