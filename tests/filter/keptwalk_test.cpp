// A query over a kept index: a cache file that reads as its walk saw it is
// not walked again and is described as a fresh walk would describe it; one
// that gained, lost or resized entries is walked again. The files are served
// through redirection, so that a test can change them between two queries.
#include <gtest/gtest.h>

#include <functional>

#include "cachewriter.h"
#include "filterfixture.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "laterwriter.h"
#include "pictures.h"

namespace {

using filtertest::OpenFile;

constexpr WideChar kName[] = WIDE_TEXT("kept-walk.db");

struct Described {
  int32_t status;
  int32_t pages;
  int32_t width;
  int32_t reads;  // hostReadFile calls of the query
};

class KeptWalk : public tdbtest::KernelTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(cache_.privateData), 0), STATUS_OK);
    kernelUnregisterRedirect(kName);
    KernelTest::TearDown();
  }
  void serve(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(kernelRedirectFromMemory(kName, bytes.data(), static_cast<uint32_t>(bytes.size())), STATUS_OK);
  }
  // fltInfo of `page`, with the test's cache record or, for `fresh`, none.
  Described query(int32_t page, bool fresh = false) {
    OpenFile handle(kName);
    filtertest::InfoSetup setup(kName, handle.handle(), page, !fresh);
    if (!fresh) setup.call.cache = &cache_;
    kernelClearCallLog();
    const int32_t status = fltInfo(&setup.call);
    return {status, setup.info.totalPages, setup.info.width, kernelCallsOf(filtertest::kOrdinalReadFile)};
  }
  FilterCacheRecord cache_{};
};

constexpr int kEntries = 40;

// Bitmaps that tell the pages apart: page p is p pixels wide. The middle
// entry grows by `grownPayload` bytes when asked.
std::vector<uint8_t> originalLayout(int entries, size_t grownPayload = 0) {
  cachewriter::File cache;
  for (int i = 0; i < entries; ++i) {
    cachewriter::Entry entry;
    entry.identifier.assign(12, 'n');
    entry.payload = pictures::makeBmp(1 + i, 2, 24);
    if (i == entries / 2 && grownPayload != 0) entry.payload.resize(entry.payload.size() + grownPayload, 0);
    cache.entries.push_back(entry);
  }
  return cachewriter::write(cache);
}

std::vector<uint8_t> laterLayout(int entries, size_t grownPayload = 0) {
  laterwriter::File file;
  file.version = 32;
  for (int i = 0; i < entries; ++i) {
    laterwriter::Entry entry;
    entry.hash = 0x100 + static_cast<uint64_t>(i);
    entry.payload = pictures::makeBmp(1 + i, 2, 24);
    if (i == entries / 2 && grownPayload != 0) entry.afterPayload = static_cast<uint32_t>(grownPayload);
    entry.width = static_cast<uint32_t>(1 + i);
    entry.height = 2;
    file.entries.push_back(entry);
  }
  return laterwriter::write(file);
}

struct Layout {
  const char* name;
  std::function<std::vector<uint8_t>(int, size_t)> write;
};

class KeptWalks : public KeptWalk, public ::testing::WithParamInterface<Layout> {};

TEST_P(KeptWalks, UnchangedFileIsNotWalkedAgain) {
  serve(GetParam().write(kEntries, 0));
  const Described first = query(3);
  ASSERT_EQ(first.status, STATUS_OK);
  EXPECT_GT(first.reads, kEntries) << "the first query walks every entry";

  for (int32_t page : {3, 1, kEntries}) {
    SCOPED_TRACE(page);
    const Described kept = query(page);
    const Described fresh = query(page, true);
    ASSERT_EQ(kept.status, STATUS_OK);
    EXPECT_EQ(kept.pages, fresh.pages);
    EXPECT_EQ(kept.width, fresh.width);
    EXPECT_EQ(kept.width, page);
    EXPECT_LT(kept.reads, 10) << "a few small reads tell that the file is unchanged";
  }
}

struct Change {
  const char* name;
  int entries;
  size_t grownPayload;
};

class ChangedFiles : public KeptWalk, public ::testing::WithParamInterface<std::tuple<Layout, Change>> {};

TEST_P(ChangedFiles, AreWalkedAgain) {
  const auto& [layout, change] = GetParam();
  serve(layout.write(kEntries, 0));
  ASSERT_EQ(query(kEntries).pages, kEntries);

  serve(layout.write(change.entries, change.grownPayload));
  const Described kept = query(change.entries);
  const Described fresh = query(change.entries, true);
  ASSERT_EQ(kept.status, STATUS_OK);
  EXPECT_EQ(kept.pages, change.entries);
  EXPECT_EQ(kept.pages, fresh.pages);
  EXPECT_EQ(kept.width, fresh.width);
  EXPECT_EQ(kept.width, change.entries);
}

const Layout kLayouts[] = {{"Vista", originalLayout}, {"Windows10", laterLayout}};

// Offset of the last entry of a file written above, found by its sizes.
uint32_t lastEntryOffset(const std::vector<uint8_t>& bytes, int entries) {
  uint32_t offset = 24;
  for (int i = 0; i + 1 < entries; ++i) offset += cachefile::loadU32(bytes.data() + offset + 4);
  return offset;
}

// The header stays as it was; the last entry the walk read loses its picture.
TEST_P(KeptWalks, ChangedLastEntryIsSeen) {
  std::vector<uint8_t> bytes = GetParam().write(kEntries, 0);
  serve(bytes);
  ASSERT_EQ(query(1).pages, kEntries);
  const uint32_t dataSizeField = std::string(GetParam().name) == "Vista" ? 32 : 24;
  cachewriter::putU32(bytes, lastEntryOffset(bytes, kEntries) + dataSizeField, 0);
  serve(bytes);
  EXPECT_EQ(query(1).pages, kEntries - 1);
}

// A walk that fails part way keeps nothing of the walk before it: the file
// read as that walk saw it again is walked again, and serves its pages.
TEST_P(KeptWalks, WalkThatFailsLeavesNothingKept) {
  const std::vector<uint8_t> bytes = GetParam().write(kEntries, 0);
  serve(bytes);
  ASSERT_EQ(query(3).status, STATUS_OK);
  serve(GetParam().write(kEntries + 1, 0));
  // The signature, the kept header (which differs now), then the walk's header.
  kernelShortenRead(3, 0);
  EXPECT_NE(query(3).status, STATUS_OK);
  serve(bytes);
  const Described again = query(3);
  ASSERT_EQ(again.status, STATUS_OK);
  EXPECT_EQ(again.pages, kEntries);
  EXPECT_EQ(again.width, 3);

  // A load with the kept index finds the page.
  filtertest::LoadSetup load(kName, FORMAT_TDB_CACHE, &cache_, 3);
  ASSERT_EQ(hostInitBitmap(&load.destination, BITMAP_RECORD_SIZE, 3, 2, 24), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&load.destination, 1), STATUS_OK);
  EXPECT_EQ(fltLoad(&load.call), STATUS_OK);
  EXPECT_EQ(load.rows.indices.size(), 2u);
  EXPECT_EQ(hostReleaseBitmap(&load.destination), STATUS_OK);
}

// A walk that ended at the end of the file sees entries appended after it.
TEST_F(KeptWalk, FileThatGrowsPastTheWalksEndIsWalkedAgain) {
  laterwriter::File file;
  file.freeBlockSize = 0;
  file.firstFree = 0xFFFFFFF0;  // no first free byte: the walk ends at the end of the file
  laterwriter::Entry entry;
  entry.payload = pictures::makeBmp(3, 3, 24);
  file.entries = {entry, entry};
  serve(laterwriter::write(file));
  ASSERT_EQ(query(1).pages, 2);
  file.entries.push_back(entry);
  serve(laterwriter::write(file));
  EXPECT_EQ(query(1).pages, 3);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeptWalks, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFiles,
    ::testing::Combine(::testing::ValuesIn(kLayouts),
                       ::testing::Values(Change{"GainsAnEntry", kEntries + 1, 0}, Change{"LosesAnEntry", kEntries - 1, 0},
                                         Change{"ResizesAnEntry", kEntries, 9})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
