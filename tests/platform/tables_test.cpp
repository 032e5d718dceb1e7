// How an open reads a file's tables: kept for the next open of the same
// version of a named file and read again for any other, every open on any
// thread seeing the file as it is; and stream sizes that the file cannot
// hold refused at the open of the stream.
#include <thread>

#include "platform/diagnostics.h"
#include "platformtest.h"

namespace {

using namespace platformtest;
using cfbwriter::stream;

const DWORD kReadDenyWrite = STGM_READ | STGM_SHARE_DENY_WRITE;
const DWORD kReadExclusive = STGM_READ | STGM_SHARE_EXCLUSIVE;

PlatformCounters counters() {
  PlatformCounters c{};
  platformGetCounters(&c);
  return c;
}

std::vector<cfbwriter::Element> manyStreams(uint32_t count, uint32_t seed) {
  std::vector<cfbwriter::Element> elements;
  for (uint32_t i = 0; i < count; ++i)
    elements.push_back(stream(wide(std::to_string(i)), pattern(seed + i, 100 + (i * 37) % 5000)));
  return elements;
}

// Every stream read whole and compared; the number of streams.
size_t checkEveryStream(const std::filesystem::path& path, uint32_t count, uint32_t seed) {
  Ref<IStorage> root;
  EXPECT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, kReadDenyWrite, nullptr, 0, root.put()), S_OK);
  if (!root) return 0;
  size_t good = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> bytes;
    if (readStream(root.get(), wide(std::to_string(i)), &bytes) == S_OK &&
        bytes == pattern(seed + i, 100 + (i * 37) % 5000))
      ++good;
  }
  return good;
}

class TableCacheTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platformClearTableCache();
  }
  TempFolder dir_;
};

TEST_F(TableCacheTest, ASecondOpenOfTheSameVersionReadsNoTable) {
  const auto path = dir_.write("kept.db", cfbwriter::write(manyStreams(300, 1)));
  letTheFilesSettle();
  const PlatformCounters before = counters();
  Ref<IStorage> first;
  ASSERT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, kReadDenyWrite, nullptr, 0, first.put()), S_OK);
  const PlatformCounters afterFirst = counters();
  EXPECT_GT(afterFirst.mediumReads, before.mediumReads);
  EXPECT_EQ(afterFirst.tableCacheHits, before.tableCacheHits);
  first.reset();

  Ref<IStorage> second;
  ASSERT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, kReadDenyWrite, nullptr, 0, second.put()), S_OK);
  const PlatformCounters afterSecond = counters();
  EXPECT_EQ(afterSecond.mediumReads, afterFirst.mediumReads) << "the second open read the file again";
  EXPECT_EQ(afterSecond.tableCacheHits, afterFirst.tableCacheHits + 1);
  second.reset();
  EXPECT_EQ(checkEveryStream(path, 300, 1), 300u);
}

// The same name, the same size, other contents: read again, seen as it is.
TEST_F(TableCacheTest, AChangedFileIsReadAgain) {
  const auto path = dir_.write("changing.db", cfbwriter::write(manyStreams(50, 1)));
  letTheFilesSettle();
  EXPECT_EQ(checkEveryStream(path, 50, 1), 50u);
  const auto size = std::filesystem::file_size(path);
  const std::vector<uint8_t> other = cfbwriter::write(manyStreams(50, 900));
  ASSERT_EQ(other.size(), size);
  cfbwriter::save(path, other);
  letTheFilesSettle();
  const int32_t hits = counters().tableCacheHits;
  EXPECT_EQ(checkEveryStream(path, 50, 900), 50u);
  EXPECT_EQ(counters().tableCacheHits, hits) << "the changed file reused the old tables";
}

// A file changed a moment ago may share its times with the version before:
// its tables are not kept.
TEST_F(TableCacheTest, AFileJustWrittenIsNotKept) {
  const auto path = dir_.write("fresh.db", cfbwriter::write(manyStreams(20, 1)));
  const int32_t hits = counters().tableCacheHits;
  EXPECT_EQ(checkEveryStream(path, 20, 1), 20u);
  cfbwriter::save(path, cfbwriter::write(manyStreams(20, 500)));
  EXPECT_EQ(checkEveryStream(path, 20, 500), 20u);
  EXPECT_EQ(counters().tableCacheHits, hits);
}

// Opens of one kept file, and of files pushing each other out of the cache,
// on many threads at once.
TEST_F(TableCacheTest, OpensOnManyThreadsSeeEveryFileRight) {
  constexpr uint32_t kFiles = 20;  // more than the cache keeps
  constexpr uint32_t kStreams = 40;
  std::vector<std::filesystem::path> paths;
  for (uint32_t f = 0; f < kFiles; ++f)
    paths.push_back(dir_.write("f" + std::to_string(f) + ".db", cfbwriter::write(manyStreams(kStreams, f * 100))));
  letTheFilesSettle();
  std::vector<std::thread> threads;
  std::vector<size_t> good(8, 0);
  for (size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t round = 0; round < 3; ++round)
        for (uint32_t f = 0; f < kFiles; ++f) good[t] += checkEveryStream(paths[(f + t) % kFiles], kStreams,
                                                                          static_cast<uint32_t>((f + t) % kFiles) * 100);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < good.size(); ++t) EXPECT_EQ(good[t], size_t{3} * kFiles * kStreams) << "thread " << t;
}

// A 7 KB file whose directory gives a stream 256 MiB: the stream is refused
// when it is opened, so nobody sizes a buffer from it; the enumeration still
// reports the size the entry holds, and the other streams read right.
TEST_F(TableCacheTest, AStreamLargerThanTheFileIsRefused) {
  cfbwriter::Built built = cfbwriter::build({stream(u"big", pattern(1, 5000)), stream(u"small", pattern(2, 300))});
  cfbwriter::setEntryField(built, cfbwriter::entryId(built, u"big"), cfbwriter::EntryField::SizeLow, 256u << 20);
  ASSERT_LT(built.bytes.size(), 8u * 1024);
  const auto path = dir_.write("claims.db", built.bytes);
  for (int byName = 0; byName < 2; ++byName) {
    MemoryLockBytes bytes(built.bytes);
    Ref<IStorage> root;
    if (byName == 1) {
      ASSERT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, kReadDenyWrite, nullptr, 0, root.put()), S_OK);
    } else {
      ASSERT_EQ(openBytes(bytes, root.put()), S_OK);
    }
    const std::vector<Element> elements = enumerate(root.get());
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].size, uint64_t{256} << 20);
    Ref<IStream> big;
    EXPECT_EQ(root->OpenStream(u"big", nullptr, kReadExclusive, 0, big.put()), STG_E_DOCFILECORRUPT);
    EXPECT_FALSE(big);
    std::vector<uint8_t> small;
    EXPECT_EQ(readStream(root.get(), u"small", &small), S_OK);
    EXPECT_EQ(small, pattern(2, 300));
  }
}

}  // namespace
