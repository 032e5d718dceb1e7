// Container probe and the cache walk.
#include <gtest/gtest.h>

#include <fstream>

#include "cachewriter.h"
#include "filterfixture.h"
#include "hostdrive.h"
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
#include "platform/diagnostics.h"
#endif
#include "tests/support/corpora.h"
#include "tests/support/manifest.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/tdb/privatedata.h"

namespace {

using filtertest::IndexHolder;
using filtertest::OpenFile;
using filtertest::TempFile;
using tdbtest::KernelTest;

// Drives probeContainer over small files and checks its status, the cache-file flag, the page
// count and the entry offsets left in the index. Tests shape a cachewriter::File, often with
// header values that disagree with its entries, and probe the written bytes. The walk starts at
// offset 24, moves on by each entry's size and records entries that have the right signature and a
// nonzero data size. It ends at entriesEnd, at the visit limit, on a failed read or on a step that
// does not lead forward. Tests that reuse a file or index, or arm a fault, call probeContainer
// directly.
cachewriter::Entry picture(size_t bytes = 16, size_t identifier = 8) {
  cachewriter::Entry entry;
  entry.identifier.assign(identifier, 'i');
  entry.payload.assign(bytes, 'p');
  return entry;
}

// Keeps the 16 payload bytes and changes only the recorded size, since that field decides whether
// an entry counts as a page.
cachewriter::Entry empty() {
  cachewriter::Entry entry = picture();
  entry.dataSize = 0;
  return entry;
}

struct ProbeResult {
  int32_t status;
  int32_t isCacheFile;
  uint32_t count;
};

// The file and handle last only for this call, while the holder belongs to the caller, so recorded
// offsets can be examined afterwards.
ProbeResult probe(const std::vector<uint8_t>& bytes, IndexHolder& holder) {
  TempFile file(bytes);
  OpenFile handle(file.name());
  // 99 is a count no test here expects from a walk. If it is still there afterwards, the probe did
  // not write the count; a 0 means that it did.
  ProbeResult result{0, 0, 99};
  result.status = probeContainer(handle.handle(), file.name(), &result.isCacheFile, &result.count, holder.index, 0);
  return result;
}

class Probe : public KernelTest {};

TEST_F(Probe, ShortSignatureIsAReadFailure) {
  IndexHolder holder;
  // Seven bytes are one short of a full signature read. The first four already match a cache file,
  // but the flag must stay 0 because the read failed.
  const ProbeResult result = probe({'C', 'M', 'M', 'M', 0, 0, 0}, holder);
  EXPECT_EQ(result.status, STATUS_READ_FAILED);
  EXPECT_EQ(result.isCacheFile, 0);
}

TEST_F(Probe, UnknownSignatureWritesNothing) {
  IndexHolder holder;
  std::vector<uint8_t> bytes(64, 'x');
  const ProbeResult result = probe(bytes, holder);
  EXPECT_EQ(result.status, STATUS_BAD_FORMAT);
  EXPECT_EQ(result.isCacheFile, 0);
  // The count keeps its starting 99: an unknown signature is rejected before the count is reset or
  // an array requested.
  EXPECT_EQ(result.count, 99u);
  EXPECT_EQ(holder.index->entryOffsets, nullptr);
}

TEST_F(Probe, CompoundSignatureGoesToTheCensusAlthoughAHandleWasPassed) {
  // A compound signature over garbage: the census asks the storage library,
  // which cannot open it, so the probe fails as the census does, without
  // treating it as a cache file.
  std::vector<uint8_t> bytes = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Pads the file to 1024 bytes, so the signature read succeeds and the failure comes from the
  // content.
  bytes.resize(1024, 0x55);
  IndexHolder holder;
  const ProbeResult result = probe(bytes, holder);
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
  EXPECT_EQ(platformCallCount(PlatformCall::StgIsStorageFile), 1);
#endif
  // Only failure is required, not a particular status, because the code comes from the census and
  // the storage library behind it.
  EXPECT_NE(result.status, STATUS_OK);
  EXPECT_EQ(result.isCacheFile, 0);
  EXPECT_EQ(holder.index->entryOffsets, nullptr);
}

TEST_F(Probe, AssumeCompoundReadsNothingThroughTheHandle) {
  cachewriter::File cache;
  cache.entries = {picture()};
  TempFile file(cachewriter::write(cache));
  OpenFile handle(file.name());
  kernelClearCallLog();
  uint32_t count = 7;
  // The final 1 skips the signature check, so even a valid cache file is treated as compound and
  // fails. The flag and index pointers are null, which this path has to accept.
  EXPECT_EQ(probeContainer(handle.handle(), file.name(), nullptr, &count, nullptr, 1), STATUS_READ_FAILED);
  EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalReadFile), 0);
}

TEST_F(Probe, HeaderOnlyFileWithEntriesFails) {
  cachewriter::File cache;
  cache.entryCount = 3;
  // 24 is where the first entry would start. The probe still fails on reading that entry instead
  // of ending cleanly, so the end is compared only after an entry has been passed.
  cache.entriesEnd = 24;
  IndexHolder holder;
  const ProbeResult result = probe(cachewriter::write(cache), holder);
  EXPECT_EQ(result.status, STATUS_READ_FAILED);
  EXPECT_EQ(result.isCacheFile, 1);
  EXPECT_EQ(result.count, 0u);
}

TEST_F(Probe, ShortHeaderFailsAfterMarkingACacheFile) {
  IndexHolder holder;
  // 14 bytes cover the signature but not the 24-byte header. The flag is therefore already 1 when
  // the header read fails, and the count has been reset from 99 to 0.
  const ProbeResult result = probe({'C', 'M', 'M', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, holder);
  EXPECT_EQ(result.status, STATUS_READ_FAILED);
  EXPECT_EQ(result.isCacheFile, 1);
  EXPECT_EQ(result.count, 0u);
}

TEST_F(Probe, NoEntrySlotsStillRequestsAnArray) {
  cachewriter::File cache;
  cache.entries = {picture()};
  // The file does hold a picture, but zero slots allow zero visits, so it must not be counted.
  cache.entryCount = 0;
  IndexHolder holder;
  kernelClearCallLog();
  const ProbeResult result = probe(cachewriter::write(cache), holder);
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, 0u);
  // A non-null array is how a finished walk with no pages differs from an index that was never
  // filled.
  EXPECT_NE(holder.index->entryOffsets, nullptr);
  EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalAlloc), 1);
}

TEST_F(Probe, NoMemoryForTheArray) {
  cachewriter::File cache;
  cache.entryCount = 0;
  IndexHolder holder;
  TempFile file(cachewriter::write(cache));
  OpenFile handle(file.name());
  // Armed after the holder, file and handle are built, so the first allocation to fail is the
  // probe's request for the array.
  kernelFailAllocation(1);
  int32_t isCacheFile = 0;
  uint32_t count = 0;
  EXPECT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, holder.index, 0), STATUS_NO_MEMORY);
  EXPECT_EQ(holder.index->entryOffsets, nullptr);
}

TEST_F(Probe, PagesFollowTheEntriesThatHoldAPicture) {
  cachewriter::File cache;
  cachewriter::Entry noSignature = picture();
  noSignature.signature = 0x12345678;
  // Only entries 1 and 3 become pages. The one with a wrong signature is skipped like the empty
  // one, but its size is still used to reach the entry behind it.
  cache.entries = {empty(), picture(), noSignature, picture()};
  IndexHolder holder;
  const ProbeResult result = probe(cachewriter::write(cache), holder);
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.isCacheFile, 1);
  EXPECT_EQ(result.count, 2u);
  const std::vector<uint32_t> expected{cachewriter::entryOffset(cache, 1), cachewriter::entryOffset(cache, 3)};
  EXPECT_EQ(holder.offsets(), expected);
  // The count lives both in the caller's variable and in the index, and the two must agree because
  // a later load may rely on the index alone.
  EXPECT_EQ(holder.index->count, 2u);
}

TEST_F(Probe, WalkStopsOnExactEqualityWithEntriesEnd) {
  cachewriter::File cache;
  cache.entries = {picture(), picture(), picture()};
  // After two entries the position equals this offset exactly, so the walk ends with success and
  // two pages.
  cache.entriesEnd = cachewriter::entryOffset(cache, 2);  // the third is never read
  IndexHolder holder;
  const ProbeResult result = probe(cachewriter::write(cache), holder);
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, 2u);
}

TEST_F(Probe, AnEndThatIsSteppedOverDoesNotStopTheWalk) {
  cachewriter::File cache;
  cache.entries = {picture(), picture(), picture()};
  // Four bytes into the second entry. The walk goes from the start of entry 1 straight to entry 2,
  // so its position never equals this value.
  cache.entriesEnd = cachewriter::entryOffset(cache, 1) + 4;
  cache.entryCount = 3;  // the visits end the walk
  IndexHolder holder;
  EXPECT_EQ(probe(cachewriter::write(cache), holder).count, 3u);

  // The fourth visit reads at the end of the file and fails, but the three pages already found are
  // still reported.
  cache.entryCount = 5;  // more slots than entries: the end of the file ends it
  IndexHolder more;
  const ProbeResult result = probe(cachewriter::write(cache), more);
  EXPECT_EQ(result.status, STATUS_READ_FAILED);
  EXPECT_EQ(result.count, 3u);
}

TEST_F(Probe, VisitsAreLimitedByTheEntryCount) {
  cachewriter::File cache;
  // The empty entry uses up one of the three visits, so the visits cover picture, empty, picture
  // and give two pages.
  cache.entries = {picture(), empty(), picture(), picture()};
  cache.entryCount = 3;
  // Positions start at 24 and grow, so an end of 1 leaves the visit limit as the only thing that
  // stops this walk.
  cache.entriesEnd = 1;  // never reached
  IndexHolder holder;
  const ProbeResult result = probe(cachewriter::write(cache), holder);
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, 2u);  // the fourth entry is past three visits
}

TEST_F(Probe, ShortEntryReadKeepsWhatWasRecorded) {
  cachewriter::File cache;
  cache.entries = {picture(), picture(), picture()};
  cache.entryCount = 3;
  std::vector<uint8_t> bytes = cachewriter::write(cache);
  // Leaves 30 bytes of the third entry, too few for its header, while the first two entries stay
  // whole.
  bytes.resize(cachewriter::entryOffset(cache, 2) + 30);  // the third header is cut
  IndexHolder holder;
  const ProbeResult result = probe(bytes, holder);
  EXPECT_EQ(result.status, STATUS_READ_FAILED);
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(holder.index->count, 2u);
  const std::vector<uint32_t> expected{24, cachewriter::entryOffset(cache, 1)};
  EXPECT_EQ(holder.offsets(), expected);
}

TEST_F(Probe, SecondWalkReusesTheArrayAndRecordsAgain) {
  cachewriter::File cache;
  cache.entries = {picture(), picture(), picture()};
  TempFile file(cachewriter::write(cache));
  OpenFile handle(file.name());
  IndexHolder holder;
  int32_t isCacheFile = 0;
  uint32_t count = 0;
  ASSERT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, holder.index, 0), STATUS_OK);
  const uint32_t* array = holder.index->entryOffsets;

  // Dropping the first walk's calls from the log lets the check below prove that the second walk
  // allocated nothing.
  kernelClearCallLog();
  ASSERT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, holder.index, 0), STATUS_OK);
  EXPECT_EQ(holder.index->entryOffsets, array);
  EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalAlloc), 0);
  EXPECT_EQ(count, 3u);
  // A repeated walk starts recording from zero again; appending to the old offsets would give 6.
  EXPECT_EQ(holder.index->count, 3u);
}

TEST_F(Probe, ArrayTooSmallForAGrownFileIsReplaced) {
  cachewriter::File cache;
  cache.entries = {picture()};
  TempFile file(cachewriter::write(cache));
  IndexHolder holder;
  {
    // The first probe's handle goes out of scope before the file is rewritten, and the larger file
    // is then probed through a new one.
    OpenFile handle(file.name());
    int32_t isCacheFile = 0;
    uint32_t count = 0;
    ASSERT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, holder.index, 0), STATUS_OK);
    EXPECT_EQ(holder.index->capacity, 1u);
  }
  cache.entries = {picture(), picture(), picture(), picture()};
  file.write(cachewriter::write(cache));
  OpenFile handle(file.name());
  int32_t isCacheFile = 0;
  uint32_t count = 0;
  ASSERT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, holder.index, 0), STATUS_OK);
  EXPECT_EQ(count, 4u);
  // The capacity of 1 from the first walk cannot hold four offsets. Keeping the old array would
  // write past its end.
  EXPECT_EQ(holder.index->capacity, 4u);
  EXPECT_EQ(holder.offsets().back(), cachewriter::entryOffset(cache, 3));
}

// Entries that would make the walk revisit what it has read end it, with an
// entry recorded in that visit counted once.
struct StuckWalk {
  const char* name;
  uint32_t entrySize;
  uint32_t dataSize;
  uint32_t expectedCount;
};

class StuckWalks : public KernelTest, public ::testing::WithParamInterface<StuckWalk> {};

TEST_P(StuckWalks, EndWithoutRereading) {
  cachewriter::File cache;
  cachewriter::Entry first = picture();
  // Overrides the size the walk steps by. With 0 the position stays at 24; with 0xFFFFFFF0 it
  // becomes 24 - 16 = 8 in 32-bit arithmetic, which lies before the entry just read.
  first.entrySize = GetParam().entrySize;
  first.dataSize = GetParam().dataSize;
  cache.entries = {first};
  cache.entryCount = 1000000;  // a hostile count: the walk must not spin on it
  cache.entriesEnd = 1;
  IndexHolder holder;
  kernelClearCallLog();
  const ProbeResult result = probe(cachewriter::write(cache), holder);
  // Ending on such an entry counts as success, not as a bad format, and a picture recorded in that
  // visit is kept.
  EXPECT_EQ(result.status, STATUS_OK);
  EXPECT_EQ(result.count, GetParam().expectedCount);
  // One read each for the signature, the header and the single entry. A walk that went round again
  // would need more.
  EXPECT_LE(kernelCallsOf(filtertest::kOrdinalReadFile), 3);
}

INSTANTIATE_TEST_SUITE_P(Entries, StuckWalks,
                         ::testing::Values(StuckWalk{"ZeroSizeWithPicture", 0, 16, 1},
                                           StuckWalk{"ZeroSizeWithoutPicture", 0, 0, 0},
                                           StuckWalk{"SizeWrapsBackwards", 0xFFFFFFF0u, 16, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offsets of 2 GiB and more are unsigned: an entry beyond 2 GiB in a sparse
// file is found and recorded with its full offset.
TEST_F(Probe, EntriesBeyondTwoGibibytesAreReachedUnsigned) {
  cachewriter::File cache;
  cachewriter::Entry jump = picture();
  constexpr uint32_t kFar = 0x80000010u;
  // The walk adds this size to the first entry's offset of 24 and lands exactly on kFar. Read as a
  // signed 32-bit value, kFar would be negative.
  jump.entrySize = kFar - 24;
  cache.entries = {jump};
  cache.entryCount = 2;
  cache.entriesEnd = 1;
  std::vector<uint8_t> head = cachewriter::write(cache);
  cachewriter::File tail;
  tail.entries = {picture()};
  std::vector<uint8_t> farEntry = cachewriter::write(tail);
  // Cuts off the 24-byte file header, leaving a bare entry that can be placed at the far offset.
  farEntry.erase(farEntry.begin(), farEntry.begin() + 24);

  TempFile file(head);
  bool written = false;
  {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file and lose the header and first entry.
    std::fstream out(file.path(), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kFar));
    out.write(reinterpret_cast<const char*>(farEntry.data()), static_cast<std::streamsize>(farEntry.size()));
    written = static_cast<bool>(out);
  }
  // The stream state was taken before the stream closed, when data could still be buffered, so the
  // size is checked as well. A file system that cannot hold the file skips the test instead of
  // failing it.
  if (!written || std::filesystem::file_size(file.path()) < kFar) GTEST_SKIP() << "no sparse file of 2 GiB here";

  OpenFile handle(file.name());
  IndexHolder holder;
  int32_t isCacheFile = 0;
  uint32_t count = 0;
  EXPECT_EQ(probeContainer(handle.handle(), file.name(), &isCacheFile, &count, holder.index, 0), STATUS_OK);
  const std::vector<uint32_t> expected{24, kFar};
  EXPECT_EQ(holder.offsets(), expected);
}

class ProbeCorpus : public Probe, public testing::WithParamInterface<tdbtest::CorpusFolder> {};

TEST_P(ProbeCorpus, CacheFilesGiveTheManifestPageCounts) {
  const std::filesystem::path& corpus = GetParam().dir;
  int checked = 0;
  for (const auto& item : std::filesystem::directory_iterator(corpus)) {
    const std::string name = item.path().filename().string();
    // rfind with position 0 can match only at the start of the name, so this passes over whatever
    // lacks the prefix.
    if (name.rfind("thumbcache_", 0) != 0) continue;
    const int64_t expected = tdbtest::manifestPages(corpus, name);
    // A negative page count would turn into a huge number in the unsigned comparison below, so the
    // test stops here instead.
    ASSERT_GE(expected, 0) << name;
    // Kept in a variable because both the handle and the probe use its c_str() pointer, which is
    // valid only while the string lives.
    const auto wideName = tdbtest::wide(item.path().string());
    OpenFile handle(wideName.c_str());
    IndexHolder holder;
    int32_t isCacheFile = 0;
    uint32_t count = 0;
    EXPECT_EQ(probeContainer(handle.handle(), wideName.c_str(), &isCacheFile, &count, holder.index, 0), STATUS_OK)
        << name;
    EXPECT_EQ(isCacheFile, 1) << name;
    EXPECT_EQ(count, static_cast<uint32_t>(expected)) << name;
    ++checked;
  }
  // Without this, a folder holding no matching files would pass with nothing tested.
  EXPECT_GT(checked, 0);
}

// If corpusFolders returns no folders, the suite has no cases, which GoogleTest reports as a
// failure unless it is allowed here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProbeCorpus);
INSTANTIATE_TEST_SUITE_P(Corpora, ProbeCorpus, testing::ValuesIn(tdbtest::corpusFolders({tdbtest::Corpus::reference})),
                         tdbtest::corpusCaseName);

}  // namespace
