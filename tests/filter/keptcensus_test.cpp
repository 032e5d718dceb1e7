// The census kept per version of a file: an unchanged file's pages are what a
// count of it gives, through one session or many at once; any change the
// file system tells apart (rewritten in place, grown, renamed over, replaced)
// is counted again; an element that no longer opens gives the fresh answer;
// a redirected name is never kept.
//
// A file is kept only once it has been left alone for 2 s (its times come
// from coarse clocks), so these tests wait for their files to settle: a wait
// for the file's age, never an assertion on how long anything took.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/docutils/docutils.h"
#include "thumbsstreams.h"
#include "filterfixture.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/keptcensus.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "hostdrive.h"
#include "keptpages.h"
#include "pictures.h"
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
#include "platform/diagnostics.h"
#endif
#include "tests/support/corpora.h"
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using filtertest::CensusSeen;
using filtertest::PageSeen;
using filtertest::TempFile;
using filtertest::census;
using filtertest::expectKeptPagesAsCounted;
using filtertest::seeEveryPage;
using filtertest::seeEveryPageCounted;
using filtertest::seeEveryPageIn;
using filtertest::seePage;
using filtertest::waitUntilSettled;
using WideString = std::basic_string<WideChar>;

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file's modification time, to the clock's full resolution, and setting it
// back (the standard library's rounds Windows' to whole seconds).
#if defined(_WIN32)
using WriteTime = FILETIME;
WriteTime writeTimeOf(const TempFile& of) {
  FILETIME written{};
  const HANDLE file = CreateFileW(of.name(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
  return written;
}
void setWriteTime(const TempFile& of, const WriteTime& written) {
  const HANDLE file = CreateFileW(of.name(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
}
#else
using WriteTime = std::filesystem::file_time_type;
WriteTime writeTimeOf(const TempFile& of) { return std::filesystem::last_write_time(of.path()); }
void setWriteTime(const TempFile& of, const WriteTime& written) { std::filesystem::last_write_time(of.path(), written); }
#endif

class KeptCensus : public tdbtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    keptcensus::forgetAll();
  }
  void TearDown() override {
    keptcensus::forgetAll();
    KernelTest::TearDown();
  }
};

// Three XP thumbnails of widths 6, 7 and 8, named `names`; with `uncounted`,
// the second one's JFIF mark is spoilt, so that it no longer counts and the
// file keeps its size.
std::vector<uint8_t> threeThumbnails(const std::u16string& names = u"123", bool uncounted = false,
                                     bool fourth = false) {
  std::vector<cfbwriter::Element> elements;
  for (int i = 0; i < (fourth ? 4 : 3); ++i) {
    std::vector<uint8_t> stream = cfbwriter::thumbnailStream(1, pictures::makeJpeg(6 + i, 5, false));
    if (uncounted && i == 1) stream[thumbstream::kJfifMarkOffset] = 'X';
    elements.push_back(cfbwriter::stream(std::u16string(1, names[static_cast<size_t>(i)]), stream));
  }
  return cfbwriter::write(elements);
}

// Files of every kind of element: XP and Vista/7 thumbnails, a Catalog that
// sorts between them, a sub-storage, a stream that does not count.
std::vector<std::pair<std::string, std::vector<uint8_t>>> writtenFiles() {
  const auto jpeg = [](int width) { return cfbwriter::thumbnailStream(1, pictures::makeJpeg(width, 4, false)); };
  return {
      {"xp", threeThumbnails()},
      {"xp-catalog-vista",
       cfbwriter::write({cfbwriter::stream(u"1", jpeg(5)), cfbwriter::stream(u"2", jpeg(9)),
                         cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"a.jpg"}, {2, u"b.jpg"}})),
                         cfbwriter::stream(u"256_1a2b3c4d5e6f7788",
                                           filtertest::vistaStream(pictures::makePng(3, 2, 3)))})},
      {"storage-and-uncounted",
       cfbwriter::write({cfbwriter::stream(u"1", filtertest::streamBytes(filtertest::Prefix::Byte0Mark, 30)),
                         cfbwriter::stream(u"2", jpeg(7)),
                         cfbwriter::storage(u"3", {cfbwriter::stream(u"x", jpeg(3))}),
                         cfbwriter::stream(u"4", jpeg(11))})},
      {"no-thumbnail", cfbwriter::write({cfbwriter::stream(u"1", filtertest::streamBytes(filtertest::Prefix::JOnly))})},
  };
}

// The compound files of the corpus folders there are.
std::vector<std::filesystem::path> corpusCompoundFiles() {
  std::vector<std::filesystem::path> files;
  for (const tdbtest::CorpusFolder& corpus : tdbtest::configuredCorpora()) {
    std::error_code failed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus.dir, failed)) {
      if (!entry.is_regular_file()) continue;
      const std::vector<uint8_t> bytes = bytesOf(entry.path());
      if (bytes.size() >= 8 && bytes[0] == 0xD0 && bytes[1] == 0xCF && bytes[2] == 0x11 && bytes[3] == 0xE0) {
        files.push_back(entry.path());
      }
    }
  }
  return files;
}

TEST_F(KeptCensus, GivesThePagesACountGivesThroughOneSessionOrMany) {
  std::vector<std::unique_ptr<TempFile>> files;
  for (const auto& [label, bytes] : writtenFiles()) files.push_back(std::make_unique<TempFile>(bytes));
  for (const auto& file : files) waitUntilSettled(file->name());
  size_t i = 0;
  for (const auto& [label, bytes] : writtenFiles()) {
    expectKeptPagesAsCounted(label, files[i]->name(), bytes);
    ++i;
  }
}

TEST_F(KeptCensus, GivesTheCorpusPagesACountGives) {
  const std::vector<std::filesystem::path> corpus = corpusCompoundFiles();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const std::filesystem::path& path : corpus) {
    const WideString name = tdbtest::wide(path.string());
    waitUntilSettled(name.c_str());
    expectKeptPagesAsCounted(path.filename().string(), name.c_str(), bytesOf(path));
  }
}

// A change the file's version tells apart: the census after it counts the
// new file, which it then keeps.
struct ChangeCase {
  const char* name;
  std::vector<uint8_t> (*after)();
  uint32_t countAfter;
  enum class How { inPlace, renamedOver, replaced } how;
};

class ChangedFile : public KeptCensus, public ::testing::WithParamInterface<ChangeCase> {};

// Makes the change; throws where the system refuses it.
void change(const TempFile& file, ChangeCase::How how, const std::vector<uint8_t>& after) {
  switch (how) {
    case ChangeCase::How::inPlace:
      file.write(after);
      break;
    case ChangeCase::How::renamedOver: {
      TempFile other(after);
      std::filesystem::rename(other.path(), file.path());
      break;
    }
    case ChangeCase::How::replaced:
      std::filesystem::remove(file.path());
      file.write(after);
      break;
  }
}

TEST_P(ChangedFile, IsCountedAgain) {
  const std::vector<uint8_t> before = threeThumbnails();
  const std::vector<uint8_t> after = GetParam().after();
  TempFile file(before);
  waitUntilSettled(file.name());
  ASSERT_EQ(census(file.name()).answer, CensusPages::Answer::countedAndKept);
  ASSERT_EQ(census(file.name()).answer, CensusPages::Answer::served);

  change(file, GetParam().how, after);
  // Settled again, so that only the version can tell the census to count.
  waitUntilSettled(file.name());
  const CensusSeen seen = census(file.name());
  EXPECT_EQ(seen.status, STATUS_OK);
  EXPECT_EQ(seen.count, GetParam().countAfter);
  EXPECT_EQ(seen.answer, CensusPages::Answer::countedAndKept);
  EXPECT_EQ(seeEveryPage(file.name()), seeEveryPageCounted(after));
}

// The same change while a session holds the file's storage from its first
// page. On Linux nothing keeps the writer out: the session's next calls read
// the new file, as a session of its own does. On Windows the held storage
// refuses it (the version is not asked again while it is held); once the
// session ends it goes through, and a new session reads the new file.
TEST_P(ChangedFile, WhileASessionHoldsItsStorageIsReadAgainOrRefused) {
  const std::vector<uint8_t> after = GetParam().after();
  TempFile file(threeThumbnails());
  waitUntilSettled(file.name());
  const std::vector<PageSeen> expected = seeEveryPageCounted(after);
  FilterCacheRecord session{};
  ASSERT_EQ(seePage(file.name(), 1, &session).infoStatus, STATUS_OK);
#if defined(_WIN32)
  EXPECT_ANY_THROW(change(file, GetParam().how, after));
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(session.privateData), 0), STATUS_OK);
  change(file, GetParam().how, after);
  waitUntilSettled(file.name());
  EXPECT_EQ(seeEveryPage(file.name()), expected);
#else
  change(file, GetParam().how, after);
  waitUntilSettled(file.name());
  EXPECT_EQ(seeEveryPageIn(file.name(), &session), expected);
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(session.privateData), 0), STATUS_OK);
#endif
}

std::vector<uint8_t> sameSizeOneUncounted() { return threeThumbnails(u"123", true); }
std::vector<uint8_t> grownByAThumbnail() { return threeThumbnails(u"1234", false, true); }

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFile,
    ::testing::Values(ChangeCase{"InPlaceSameSize", sameSizeOneUncounted, 2, ChangeCase::How::inPlace},
                      ChangeCase{"Grown", grownByAThumbnail, 4, ChangeCase::How::inPlace},
                      ChangeCase{"RenamedOver", sameSizeOneUncounted, 2, ChangeCase::How::renamedOver},
                      ChangeCase{"ReplacedBySameSize", sameSizeOneUncounted, 2, ChangeCase::How::replaced}),
    [](const auto& info) { return std::string(info.param.name); });

// The file rewritten in place with its size, other element names and its
// old modification time: on Windows its version is the one kept, and the
// page's element no longer opens; on Linux its change time still tells.
TEST_F(KeptCensus, ElementThatNoLongerOpensGivesTheFreshAnswer) {
  const std::vector<uint8_t> after = threeThumbnails(u"abc", true);
  TempFile file(threeThumbnails());
  ASSERT_EQ(bytesOf(file.path()).size(), after.size());
  waitUntilSettled(file.name());
  ASSERT_EQ(census(file.name()).answer, CensusPages::Answer::countedAndKept);
  const WriteTime written = writeTimeOf(file);
  file.write(after);
  setWriteTime(file, written);
  waitUntilSettled(file.name());

  const keptcensus::Statistics before = keptcensus::statistics();
  const std::vector<PageSeen> pages = seeEveryPage(file.name());
  EXPECT_EQ(pages, seeEveryPageCounted(after));
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.front().totalPages, 2);
#if defined(_WIN32)
  EXPECT_EQ(keptcensus::statistics().forgotten - before.forgotten, 1u) << "the kept answer's page failed to open";
#else
  EXPECT_EQ(keptcensus::statistics().forgotten - before.forgotten, 0u) << "the change time told";
#endif
}

#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
// On Linux no rewrite keeps a file's version (its change time moves): a
// failed open of the page's element stands in for one.
TEST_F(KeptCensus, FailedOpenOfAKeptPageForgetsItAndCountsAgain) {
  TempFile file(threeThumbnails());
  waitUntilSettled(file.name());
  ASSERT_EQ(census(file.name()).answer, CensusPages::Answer::countedAndKept);
  const std::vector<PageSeen> expected = seeEveryPageCounted(threeThumbnails());

  // The query's census is served; the page's open is its first OpenStream.
  platformClearFaults();
  platformFailCall(PlatformCall::StorageOpenStream, 1, STG_E_FILENOTFOUND);
  const keptcensus::Statistics before = keptcensus::statistics();
  FilterCacheRecord session{};
  EXPECT_EQ(seePage(file.name(), 2, &session), expected[1]);
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(session.privateData), 0), STATUS_OK);
  const keptcensus::Statistics after = keptcensus::statistics();
  EXPECT_EQ(after.forgotten - before.forgotten, 1u);
  EXPECT_EQ(after.kept - before.kept, 1u) << "the recount's answer; the load's census is served";
  // Three streams counted again, then the page opened.
  EXPECT_EQ(platformCallCount(PlatformCall::StorageOpenStream), 1 + 3 + 1 + 1);
}

// A page whose element does not open through the session's storage lets the
// storage go with the kept answer: the recount and the page open the file
// afresh, and the session holds the new storage.
TEST_F(KeptCensus, ElementThatDoesNotOpenThroughTheHeldStorageReleasesIt) {
  TempFile file(threeThumbnails());
  waitUntilSettled(file.name());
  const std::vector<PageSeen> expected = seeEveryPageCounted(threeThumbnails());
  FilterCacheRecord session{};
  EXPECT_EQ(seePage(file.name(), 1, &session), expected[0]);

  platformClearFaults();
  platformFailCall(PlatformCall::StorageOpenStream, 1, STG_E_FILENOTFOUND);
  const keptcensus::Statistics before = keptcensus::statistics();
  EXPECT_EQ(seePage(file.name(), 2, &session), expected[1]);
  EXPECT_EQ(keptcensus::statistics().forgotten - before.forgotten, 1u);
  EXPECT_EQ(platformCallCount(PlatformCall::StgOpenStorage), 2) << "the recount's open and the page's";
  EXPECT_EQ(seePage(file.name(), 3, &session), expected[2]);
  EXPECT_EQ(platformCallCount(PlatformCall::StgOpenStorage), 2) << "the new storage held";
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(session.privateData), 0), STATUS_OK);
}

// A page that fails to open even after the recount leaves nothing kept.
TEST_F(KeptCensus, PageThatFailsAgainAfterTheRecountKeepsNothing) {
  TempFile file(threeThumbnails());
  waitUntilSettled(file.name());
  ASSERT_EQ(census(file.name()).answer, CensusPages::Answer::countedAndKept);
  platformClearFaults();
  // The served page's storage does not open; the recount opens it and its
  // three streams; then the page's stream does not open.
  platformFailCall(PlatformCall::StgOpenStorage, 1, STG_E_FILENOTFOUND);
  platformFailCall(PlatformCall::StorageOpenStream, 4, STG_E_FILENOTFOUND);
  const filtertest::OpenFile handle(file.name());
  filtertest::InfoSetup query(file.name(), handle.handle(), 2);
  EXPECT_EQ(fltInfo(&query.call), STATUS_READ_FAILED);
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(query.privateData()), 0), STATUS_OK);
  EXPECT_EQ(keptcensus::statistics().files, 0u);
  platformClearFaults();
  EXPECT_EQ(census(file.name()).answer, CensusPages::Answer::countedAndKept);
}
#endif

// Whether the filter holds a storage open: on Linux the stand-in's live
// objects tell; on Windows a held storage refuses a writer its file (as
// would a host handle, which the caller has closed).
bool storageIsHeld(const TempFile& file) {
#if defined(_WIN32)
  const HANDLE writer = CreateFileW(file.name(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
    return false;
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  return true;
#elif defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
  (void)file;
  return platformLiveObjectCount() > 0;
#else
  (void)file;
  return false;
#endif
}

// A session opens its file's storage once, holds it between its calls and
// lets it go with its private data; a call without a cache record holds
// nothing after it.
TEST_F(KeptCensus, SessionHoldsTheStorageBetweenItsCallsUntilFreed) {
  TempFile file(threeThumbnails());
  waitUntilSettled(file.name());
  const std::vector<PageSeen> expected = seeEveryPageCounted(threeThumbnails());
  ASSERT_FALSE(storageIsHeld(file));

  FilterCacheRecord session{};
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
  platformClearFaults();
#endif
  EXPECT_EQ(seePage(file.name(), 1, &session), expected[0]);
  EXPECT_TRUE(storageIsHeld(file));
  EXPECT_EQ(seePage(file.name(), 3, &session), expected[2]);
  EXPECT_EQ(seePage(file.name(), 2, &session), expected[1]);
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
  EXPECT_EQ(platformCallCount(PlatformCall::StgOpenStorage), 2) << "the census's, and the first page's, kept";
#endif
  EXPECT_TRUE(storageIsHeld(file));
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(session.privateData), 0), STATUS_OK);
  EXPECT_FALSE(storageIsHeld(file));

  {
    const filtertest::OpenFile handle(file.name());
    filtertest::InfoSetup withoutRecord(file.name(), handle.handle(), 2, false);
    EXPECT_EQ(fltInfo(&withoutRecord.call), STATUS_OK);
    EXPECT_EQ(withoutRecord.info.pageNumber, 2);
  }
  EXPECT_FALSE(storageIsHeld(file)) << "nothing held without a cache record";
}

TEST_F(KeptCensus, FileWrittenJustNowIsReadWithoutHoldingItsStorage) {
  TempFile file(threeThumbnails());
  FilterCacheRecord session{};
  EXPECT_EQ(seePage(file.name(), 1, &session).infoStatus, STATUS_OK);
  FileVersion version;
  const bool settledMeanwhile = settledFileVersion(file.name(), &version);
  const bool held = storageIsHeld(file);
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(session.privateData), 0), STATUS_OK);
  if (settledMeanwhile) return;  // a slow machine let the file settle: nothing to tell
  EXPECT_FALSE(held);
}

TEST_F(KeptCensus, RedirectedNameIsNeverKept) {
  TempFile file(threeThumbnails());
  waitUntilSettled(file.name());
  ASSERT_EQ(census(file.name()).answer, CensusPages::Answer::countedAndKept);

  // The same name redirected to other bytes: counted from them, every time.
  const std::vector<uint8_t> other = grownByAThumbnail();
  ASSERT_EQ(kernelRedirectFromMemory(file.name(), other.data(), static_cast<uint32_t>(other.size())), STATUS_OK);
  const keptcensus::Statistics before = keptcensus::statistics();
  for (int i = 0; i < 2; ++i) {
    const CensusSeen seen = census(file.name());
    EXPECT_EQ(seen.count, 4u);
    EXPECT_EQ(seen.answer, CensusPages::Answer::counted);
  }
  const keptcensus::Statistics after = keptcensus::statistics();
  EXPECT_EQ(after.kept, before.kept);
  EXPECT_EQ(after.served, before.served);
  kernelUnregisterRedirect(file.name());

  // The file itself is still kept.
  const CensusSeen seen = census(file.name());
  EXPECT_EQ(seen.count, 3u);
  EXPECT_EQ(seen.answer, CensusPages::Answer::served);
}

TEST_F(KeptCensus, FileWrittenJustNowIsNotKept) {
  TempFile file(threeThumbnails());
  for (int i = 0; i < 2; ++i) {
    const CensusSeen seen = census(file.name());
    EXPECT_EQ(seen.count, 3u);
    FileVersion version;
    if (settledFileVersion(file.name(), &version)) return;  // a slow machine let the file settle: nothing to tell
    EXPECT_EQ(seen.answer, CensusPages::Answer::counted);
  }
  EXPECT_EQ(keptcensus::statistics().files, 0u);
}

TEST_F(KeptCensus, KeepsAFewFilesAtMostTheLeastRecentlyUsedGoingFirst) {
  std::vector<std::unique_ptr<TempFile>> files;
  for (uint32_t i = 0; i <= keptcensus::kMaxKeptFiles; ++i) files.push_back(std::make_unique<TempFile>(threeThumbnails()));
  for (const auto& file : files) waitUntilSettled(file->name());
  for (const auto& file : files) EXPECT_EQ(census(file->name()).answer, CensusPages::Answer::countedAndKept);
  EXPECT_EQ(keptcensus::statistics().files, keptcensus::kMaxKeptFiles);
  EXPECT_EQ(census(files.back()->name()).answer, CensusPages::Answer::served);
  EXPECT_EQ(census(files.front()->name()).answer, CensusPages::Answer::countedAndKept) << "the first was dropped";
  EXPECT_EQ(census(files[2]->name()).answer, CensusPages::Answer::served);
  EXPECT_EQ(census(files[1]->name()).answer, CensusPages::Answer::countedAndKept) << "the second went next";
}

}  // namespace
