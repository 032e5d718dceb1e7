// Host files: open by UTF-16 name, buffered reads, 64-bit seeks, shortened
// reads, bad handles.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/instrumentation.h"
#include "tests/support/kerneltest.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;

// Checks the host's file services against real files in a temporary folder. The fixture writes
// files whose bytes follow from their offset, so a test can tell from the data alone which
// position a read came from. Tests open through the host call, seek and read, then compare the
// bytes with the formula and the kernel counters with the expected number of open handles, system
// reads, system bytes or misuses. Parameterised walks reuse the same fixture to put a ceiling on
// the cost of reads at different distances.
class Files : public tdbtest::KernelTest {
 protected:
  // A file of `size` bytes whose byte i is (i * 7 + i / 251) & 0xFF.
  fs::path writeFile(const fs::path& name, size_t size) {
    const fs::path path = dir_ / name;
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(expected(i));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // The factor 7 alone would repeat every 256 bytes and hide a read misplaced by a multiple of
  // 256. The i / 251 term breaks that period: expected(0) is 0, but expected(256) is 1792 + 1,
  // which is 1 as a byte.
  static uint8_t expected(uint64_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }

  // u8string() yields UTF-8 on every platform, but its characters are char8_t, hence the copy into
  // a plain std::string.
  static std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }

  // The wide name is kept in a local so that the pointer from c_str() stays valid through the
  // call.
  static HostFile open(const fs::path& path) {
    const auto name = tdbtest::wide(utf8(path));
    return hostOpenFile(name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  }

  tdbtest::TempFolder folder_{"kernel-files"};
  // Must stay declared after folder_: members are initialised in declaration order, and this one
  // reads the folder's path.
  const fs::path dir_ = folder_.path();
};

using tdbtest::kernelCounters;

TEST_F(Files, OpenReadCloseCountsTheHandle) {
  const HostFile file = open(writeFile("plain.bin", 100));
  ASSERT_NE(file, HOST_INVALID_FILE);
  EXPECT_EQ(kernelCounters().openFiles, 1);
  uint8_t buffer[100];
  ASSERT_EQ(hostReadFile(file, buffer, 100), 100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i], expected(i)) << i;
  // Reading at the end of the file gives 0 bytes, not a negative error.
  EXPECT_EQ(hostReadFile(file, buffer, 10), 0) << "at the end";
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
  EXPECT_EQ(kernelCounters().openFiles, 0);
}

TEST_F(Files, ReadAtTheEndIsShort) {
  const HostFile file = open(writeFile("short.bin", 30));
  ASSERT_NE(file, HOST_INVALID_FILE);
  uint8_t buffer[56];
  EXPECT_EQ(hostSeekFile(file, 20, 0, SEEK_ORIGIN_START), STATUS_OK);
  // Only bytes 20 to 29 remain of the 30, so a request for 56 delivers 10.
  EXPECT_EQ(hostReadFile(file, buffer, 56), 10);
  EXPECT_EQ(buffer[0], expected(20));
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

TEST_F(Files, MissingFileOrDirectoryGivesInvalidHandle) {
  EXPECT_EQ(open(dir_ / "absent.bin"), HOST_INVALID_FILE);
  // POSIX lets a directory be opened for reading, so its refusal has to come from the host call
  // itself.
  EXPECT_EQ(open(dir_), HOST_INVALID_FILE);
  EXPECT_EQ(hostOpenFile(nullptr, OPEN_READ, PERMIT_OTHERS_READ), HOST_INVALID_FILE);
  EXPECT_EQ(kernelCounters().openFiles, 0);
}

TEST_F(Files, NonAsciiNamesReachTheFileSystemAsUtf8) {
  const fs::path path = writeFile(u8"caf\u00E9-\U0001F4F7.bin", 16);
  std::basic_string<WideChar> name = tdbtest::wide(utf8(path));
  // U+1F4F7 lies beyond 16 bits and becomes the pair D83D DCF7 in UTF-16. Finding the first half
  // proves the name really exercises the joining of pairs into one UTF-8 character.
  ASSERT_NE(name.find(static_cast<WideChar>(0xD83D)), std::string::npos) << "surrogate pair expected";
  const HostFile file = hostOpenFile(name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  ASSERT_NE(file, HOST_INVALID_FILE);
  uint8_t buffer[16];
  EXPECT_EQ(hostReadFile(file, buffer, 16), 16);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

// The cache walk reads one 56-byte entry header at a time: those reads must
// come from the buffer, not from one system read each.
TEST_F(Files, SmallReadsAreBuffered) {
  const size_t size = 1024 * 1024;
  const HostFile file = open(writeFile("walk.bin", size));
  ASSERT_NE(file, HOST_INVALID_FILE);
  // Taken after the open, so the difference below counts only the walk.
  const int32_t before = kernelCounters().systemReads;
  uint8_t entry[56];
  size_t reads = 0;
  // The step is 168 bytes, one entry read and two skipped, which gives 6242 reads in 1 MiB. With
  // 64 KiB windows that needs about 16 system reads, within the limit of 20.
  for (uint64_t offset = 0; offset + 56 <= size; offset += 56 * 3, ++reads) {
    ASSERT_EQ(hostSeekFile(file, static_cast<uint32_t>(offset), 0, SEEK_ORIGIN_START), STATUS_OK);
    ASSERT_EQ(hostReadFile(file, entry, 56), 56);
    ASSERT_EQ(entry[0], expected(offset));
    ASSERT_EQ(entry[55], expected(offset + 55));
  }
  const int32_t systemReads = kernelCounters().systemReads - before;
  EXPECT_GT(reads, 6000u);
  EXPECT_LE(systemReads, 20) << "for " << reads << " reads of 56 bytes";
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

// How much of the file a walk of 56-byte reads, `stride` bytes apart, costs
// in system reads and bytes: close reads share a window, far ones read what
// they need.
struct WalkCase {
  // Becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
  // underscores; it must also be unique in the suite.
  const char* label;
  // Must not be 0, or the walk would never advance.
  uint64_t stride;
  int32_t maxSystemReads;
  uint64_t maxSystemBytes;
};

// Files already brings in the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class FileWalks : public Files, public ::testing::WithParamInterface<WalkCase> {};

constexpr size_t walkFileBytes = 2 * 1024 * 1024;
constexpr uint32_t headerBytes = 56;

TEST_P(FileWalks, CostWhatTheyRead) {
  const WalkCase& c = GetParam();
  const HostFile file = open(writeFile("walk.bin", walkFileBytes));
  ASSERT_NE(file, HOST_INVALID_FILE);
  // A copy, not a reference, so it keeps the values from before the walk.
  const KernelCounters before = kernelCounters();
  uint8_t entry[headerBytes];
  for (uint64_t offset = 0; offset + headerBytes <= walkFileBytes; offset += c.stride) {
    // The offset is passed as two 32-bit halves; the high one can be 0 because the file is only 2
    // MiB long.
    ASSERT_EQ(hostSeekFile(file, static_cast<uint32_t>(offset), 0, SEEK_ORIGIN_START), STATUS_OK);
    ASSERT_EQ(hostReadFile(file, entry, headerBytes), static_cast<int32_t>(headerBytes));
    ASSERT_EQ(entry[0], expected(offset));
    ASSERT_EQ(entry[headerBytes - 1], expected(offset + headerBytes - 1));
  }
  const KernelCounters after = kernelCounters();
  EXPECT_LE(after.systemReads - before.systemReads, c.maxSystemReads);
  // The byte limit catches what the read count cannot: filling whole windows for the far walk
  // would take few reads but fetch nearly all 2 MiB, against a limit of 128 KiB.
  EXPECT_LE(after.systemBytes - before.systemBytes, c.maxSystemBytes);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

// 64 KiB windows over 2 MiB are 32 reads; the far walk's 293 headers are
// 16 KiB, plus the windows it uses before they close (64 + 16 + 4 KiB).
INSTANTIATE_TEST_SUITE_P(Strides, FileWalks,
                         ::testing::Values(WalkCase{"sequential", headerBytes, 40, walkFileBytes + 64 * 1024},
                                           WalkCase{"three_headers_apart", 3 * headerBytes, 40,
                                                    walkFileBytes + 64 * 1024},
                                           WalkCase{"seven_kib_apart", 7 * 1024, 300, 128 * 1024}),
                         [](const auto& info) { return std::string(info.param.label); });

// After a sparse walk has closed the window, reads that run on through the
// file open it again.
TEST_F(Files, WindowReopensForSequentialReads) {
  const HostFile file = open(writeFile("mixed.bin", walkFileBytes));
  ASSERT_NE(file, HOST_INVALID_FILE);
  uint8_t entry[headerBytes];
  uint64_t offset = 0;
  for (int i = 0; i < 100; ++i, offset += 7 * 1024) {
    ASSERT_EQ(hostSeekFile(file, static_cast<uint32_t>(offset), 0, SEEK_ORIGIN_START), STATUS_OK);
    ASSERT_EQ(hostReadFile(file, entry, headerBytes), static_cast<int32_t>(headerBytes));
  }
  // The last sparse read ended 56 bytes into its step, so this seek moves on to offset, now 700
  // KiB. The sequential MiB then ends at 1724 KiB, well inside the file.
  ASSERT_EQ(hostSeekFile(file, static_cast<uint32_t>(offset), 0, SEEK_ORIGIN_START), STATUS_OK);
  const int32_t before = kernelCounters().systemReads;
  const uint64_t sequentialBytes = 1024 * 1024;
  // No seeks in this loop: each read must continue where the previous one stopped. The growing
  // windows cover 60 KiB in four reads and the other 964 KiB in about 16, so some 20 system reads
  // are expected.
  for (uint64_t at = offset; at + headerBytes <= offset + sequentialBytes; at += headerBytes) {
    ASSERT_EQ(hostReadFile(file, entry, headerBytes), static_cast<int32_t>(headerBytes));
    ASSERT_EQ(entry[0], expected(at));
  }
  // 4 + 8 + 16 + 32 KiB, then 64 KiB windows.
  EXPECT_LE(kernelCounters().systemReads - before, 24);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

TEST_F(Files, ReadsAcrossTheBufferEdgeAndLargeReadsAreExact) {
  // The odd 17 bytes keep the end of the file off any window boundary.
  const size_t size = 300 * 1024 + 17;
  const HostFile file = open(writeFile("edges.bin", size));
  ASSERT_NE(file, HOST_INVALID_FILE);
  std::vector<uint8_t> buffer(size);
  // Small read, then one that straddles the buffered window, then a large one.
  ASSERT_EQ(hostSeekFile(file, 64 * 1024 - 10, 0, SEEK_ORIGIN_START), STATUS_OK);
  ASSERT_EQ(hostReadFile(file, buffer.data(), 4), 4);
  // Covers bytes 65530 to 65569, so it crosses the 64 KiB mark at 65536 and needs data from both
  // sides.
  ASSERT_EQ(hostReadFile(file, buffer.data() + 4, 40), 40);
  for (size_t i = 0; i < 44; ++i) ASSERT_EQ(buffer[i], expected(64 * 1024 - 10 + i)) << i;
  ASSERT_EQ(hostSeekFile(file, 0, 0, SEEK_ORIGIN_START), STATUS_OK);
  ASSERT_EQ(hostReadFile(file, buffer.data(), 7), 7);
  // Starts at byte 7 and asks for more than is left, so it returns 307210 bytes. The comparison
  // below then shows that the buffered start and the large read join without a gap or overlap.
  ASSERT_EQ(hostReadFile(file, buffer.data() + 7, static_cast<uint32_t>(size)), static_cast<int32_t>(size - 7));
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(buffer[i], expected(i)) << i;
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

TEST_F(Files, SeekOriginsCurrentAndEnd) {
  const HostFile file = open(writeFile("origins.bin", 1000));
  ASSERT_NE(file, HOST_INVALID_FILE);
  uint8_t byte = 0;
  ASSERT_EQ(hostSeekFile(file, 100, 0, SEEK_ORIGIN_START), STATUS_OK);
  ASSERT_EQ(hostSeekFile(file, 50, 0, SEEK_ORIGIN_CURRENT), STATUS_OK);
  ASSERT_EQ(hostReadFile(file, &byte, 1), 1);
  // 100 from the start plus 50 from the current position.
  EXPECT_EQ(byte, expected(150));
  // -10 from the end, as a 64-bit two's complement offset.
  ASSERT_EQ(hostSeekFile(file, static_cast<uint32_t>(-10), 0xFFFFFFFFu, SEEK_ORIGIN_END), STATUS_OK);
  ASSERT_EQ(hostReadFile(file, &byte, 1), 1);
  EXPECT_EQ(byte, expected(990));
  // Before the start: refused, the position stays.
  EXPECT_NE(hostSeekFile(file, static_cast<uint32_t>(-2000), 0xFFFFFFFFu, SEEK_ORIGIN_CURRENT), STATUS_OK);
  // After reading byte 990 the position is 991, and 991 - 2000 is negative. Getting byte 991 here
  // shows that the refused seek moved nothing.
  ASSERT_EQ(hostReadFile(file, &byte, 1), 1);
  EXPECT_EQ(byte, expected(991));
  // The distance is 0, so only the unknown origin can be the reason for the refusal.
  EXPECT_NE(hostSeekFile(file, 0, 0, 7), STATUS_OK);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

// Offsets of 2 GiB and more reach their bytes (a sparse file costs no disk).
TEST_F(Files, SeeksPastTwoAndFourGibibytes) {
  const fs::path path = dir_ / "sparse.bin";
  // The first mark is negative if taken as a signed 32-bit number. The second has a high half of
  // 1, and losing it would land at 0x20, inside the hole, where bytes read as zero.
  const uint64_t marks[] = {0x80000010ull, 0x100000020ull};
  {
    // The block closes the stream before the host opens the file.
    std::ofstream out(path, std::ios::binary);
    for (uint64_t mark : marks) {
      // The third byte holds the mark's high half, 0 or 1, so data from one mark cannot pass for
      // the other.
      const char bytes[4] = {'\xDE', '\xAD', static_cast<char>(mark >> 32), '\xEF'};
      out.seekp(static_cast<std::streamoff>(mark));
      out.write(bytes, 4);
    }
    // Writes may sit in the stream's buffer, so a file system's refusal may show only at the
    // flush.
    if (!out.flush()) GTEST_SKIP() << "the temporary file system takes no sparse file of this size";
  }
  const HostFile file = open(path);
  ASSERT_NE(file, HOST_INVALID_FILE);
  for (uint64_t mark : marks) {
    uint8_t bytes[4] = {};
    ASSERT_EQ(hostSeekFile(file, static_cast<uint32_t>(mark), static_cast<uint32_t>(mark >> 32), SEEK_ORIGIN_START),
              STATUS_OK);
    ASSERT_EQ(hostReadFile(file, bytes, 4), 4);
    EXPECT_EQ(bytes[0], 0xDE);
    EXPECT_EQ(bytes[2], static_cast<uint8_t>(mark >> 32));
    EXPECT_EQ(bytes[3], 0xEF);
  }
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

TEST_F(Files, ShortensTheKthRead) {
  const HostFile file = open(writeFile("shorten.bin", 200));
  ASSERT_NE(file, HOST_INVALID_FILE);
  // Armed after the open: the second read from here delivers at most 5 bytes.
  kernelShortenRead(2, 5);
  uint8_t buffer[56];
  EXPECT_EQ(hostReadFile(file, buffer, 56), 56);
  EXPECT_EQ(hostReadFile(file, buffer, 56), 5);
  EXPECT_EQ(buffer[0], expected(56));
  EXPECT_EQ(hostReadFile(file, buffer, 56), 56) << "the fault fires once";
  // The reads cover bytes 0 to 55, then 56 to 60, so the third starts at 61. All of them end well
  // before byte 200, so no short count can come from the end of the file.
  EXPECT_EQ(buffer[0], expected(61)) << "a shortened read advances by what it delivered";
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
}

TEST_F(Files, BadHandlesAreMisuses) {
  // With aborting switched off, a misuse comes back as an error status that the test can check.
  kernelSetAbortOnMisuse(0);
  uint8_t buffer[4];
  EXPECT_LT(hostReadFile(12345, buffer, 4), 0);
  EXPECT_NE(hostSeekFile(12345, 0, 0, SEEK_ORIGIN_START), STATUS_OK);
  EXPECT_NE(hostCloseFile(HOST_INVALID_FILE), STATUS_OK);
  const HostFile file = open(writeFile("twice.bin", 4));
  ASSERT_NE(file, HOST_INVALID_FILE);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
  EXPECT_NE(hostCloseFile(file), STATUS_OK);
  // The read, the seek, the close of the invalid handle and the second close of the same file; the
  // valid open and close add nothing.
  EXPECT_EQ(kernelCounters().misuses, 4);
  kernelResetInstrumentation();
}

TEST_F(Files, InjectedServiceStatusReplacesTheWork) {
  const fs::path path = writeFile("injected.bin", 8);
  // The file exists, so the invalid handle below can only come from the injected status.
  kernelFailService(ORDINAL_hostOpenFile, HOST_INVALID_FILE);
  EXPECT_EQ(open(path), HOST_INVALID_FILE);
  kernelClearServiceFailures();
  const HostFile file = open(path);
  ASSERT_NE(file, HOST_INVALID_FILE);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
  // The call answered by the injected status counts as well as the real one.
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostOpenFile), 2);
}


// Only regular files open: a FIFO would block the open (and every read) until
// a writer came, a device has no end.
TEST_F(Files, FifoAndDevicesDoNotOpen) {
#if defined(_WIN32)
  EXPECT_EQ(hostOpenFile(WIDE_TEXT("NUL"), OPEN_READ, PERMIT_OTHERS_READ), HOST_INVALID_FILE);
#else
  const fs::path fifo = dir_ / "fifo.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open(fifo), HOST_INVALID_FILE);
  EXPECT_EQ(open("/dev/zero"), HOST_INVALID_FILE);
  EXPECT_EQ(open("/dev/null"), HOST_INVALID_FILE);
#endif
  // Refused opens must leave no handle counted as open.
  EXPECT_EQ(kernelCounters().openFiles, 0);
}

}  // namespace
