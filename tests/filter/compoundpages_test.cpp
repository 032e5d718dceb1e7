// The compound-file branch of the information query and the page load.
#include <gtest/gtest.h>

#include "filterfixture.h"
#include "filters/tdb/common/tdb/compoundpages.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "pictures.h"
#include "platform/diagnostics.h"
#include "stubdecoders.h"
#include "thumbsstreams.h"

namespace {

using filtertest::InfoSetup;
using filtertest::LoadSetup;
using filtertest::OpenFile;
using filtertest::Prefix;
using filtertest::streamBytes;
using filtertest::TempFile;
using filtertest::infoStub;
using filtertest::loadStub;

// Five thumbnails whose stream sizes (40 + page) tell them apart.
std::vector<cfbwriter::Element> fiveThumbnails() {
  // The sizes run from 41 to 45, so a test can tell from the decoder's dataSize alone which stream
  // it was given: 43 means page 3. The seed also varies the bytes from index 25 on.
  std::vector<std::vector<uint8_t>> contents;
  for (int i = 1; i <= 5; ++i) contents.push_back(streamBytes(Prefix::Thumbnail, 40 + i, static_cast<uint8_t>(i)));
  return filtertest::numberedStreams(contents);
}

// Runs fltInfo and fltLoad on real compound files but with recording stubs in place of the picture
// decoders, so a test can check which bytes and which template record were handed over.
class CompoundPages : public tdbtest::KernelTest {
 protected:
  // The stub records outlive a single test, and some tests set answer to 0 without putting it
  // back; the reset here keeps that from reaching the next test.
  void SetUp() override {
    KernelTest::SetUp();
    filtertest::resetStubs();
  }
  // fltInfo with the stub decoder; the private data is freed afterwards.
  int32_t describe(const TempFile& file, int32_t page, FileInfoRecord* info = nullptr, bool* attached = nullptr) {
    // The handle has to exist before InfoSetup stores it in the call record, and it stays open
    // until this method returns, after the private data has been released.
    OpenFile handle(file.name());
    InfoSetup setup(file.name(), handle.handle(), page);
    setup.call.infoFromMemory = filtertest::stubInfoFromMemory;
    const int32_t status = fltInfo(&setup.call);
    // The setup is local, so what the tests want from it is copied out here. Whether private data
    // is attached must be read before fltFreeData, which releases the block. A query that attached
    // nothing passes null, and that also answers STATUS_OK.
    if (info != nullptr) *info = setup.info;
    if (attached != nullptr) *attached = setup.privateData() != nullptr;
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(setup.privateData()), 0), STATUS_OK);
    return status;
  }
  // Runs fltLoad without a cache record, so the load has nothing from an earlier query to build on
  // and takes its own census. A pointer given back through out is valid until the next load in the
  // same test replaces the setup.
  int32_t load(const TempFile& file, int32_t page, LoadSetup** out = nullptr) {
    setup_ = std::make_unique<LoadSetup>(file.name(), FORMAT_TDB, nullptr, page);
    setup_->call.loadFromMemory = filtertest::stubLoadFromMemory;
    // A decoded page must match the destination's shape, so the destination is described with the
    // very size and depth the stub is going to deliver.
    setup_->describeDestination(loadStub().width, loadStub().height, loadStub().bitsPerPixel);
    if (out != nullptr) *out = setup_.get();
    return fltLoad(&setup_->call);
  }
  // Kept past load() so that a test can look at the delivered rows. It lives on the heap because
  // its call record points into the setup itself; moving the object would leave those pointers
  // aimed at the old place.
  std::unique_ptr<LoadSetup> setup_;
};

// For a stream with the 12-byte header the decoder is given everything, header included: page 3
// has 40 + 3 = 43 bytes, and 43 is what the stub must see.
TEST_F(CompoundPages, QueryDescribesTheWholeStreamAsJpeg) {
  TempFile file(cfbwriter::write(fiveThumbnails()));
  FileInfoRecord info{};
  ASSERT_EQ(describe(file, 3, &info), STATUS_OK);
  EXPECT_EQ(info.format, FORMAT_TDB);
  EXPECT_EQ(info.totalPages, 5);
  EXPECT_EQ(info.pageNumber, 3);
  EXPECT_EQ(info.width, infoStub().width);
  EXPECT_EQ(infoStub().template_.format, FORMAT_JPEG);
  EXPECT_EQ(infoStub().template_.infoFlags, INFO_FLAGS_TEMPLATE);
  EXPECT_EQ(infoStub().dataSize, 43u);
}

// The load has to hand over the same range as the query, here 40 + 2 = 42 bytes. recordRow adds
// one flag per call, so three flags mean that three rows came through to the host's callback.
TEST_F(CompoundPages, LoadDecodesTheStreamFromItsFirstByte) {
  TempFile file(cfbwriter::write(fiveThumbnails()));
  ASSERT_EQ(load(file, 2), STATUS_OK);
  EXPECT_EQ(loadStub().dataSize, 42u);
  EXPECT_EQ(loadStub().template_.format, FORMAT_JPEG);
  ASSERT_EQ(setup_->rows.flags.size(), 3u);
}

// The two operations settle the same out-of-range request differently. The load takes page 1, 40 +
// 1 = 41 bytes, while the query takes the last of the five pages, writes 5 back as the page number
// and describes 45 bytes.
TEST_F(CompoundPages, FirstPageRequestLoadsPageOneButDescribesTheLast) {
  TempFile file(cfbwriter::write(fiveThumbnails()));
  ASSERT_EQ(load(file, 32000), STATUS_OK);
  EXPECT_EQ(loadStub().dataSize, 41u);
  FileInfoRecord info{};
  ASSERT_EQ(describe(file, 32000, &info), STATUS_OK);
  EXPECT_EQ(info.pageNumber, 5);
  EXPECT_EQ(infoStub().dataSize, 45u);
}

// Page N is the N-th stream the census counts, whatever comes before it in
// enumeration order: a stream the census passes over uncounted, a
// sub-storage, a Catalog (below).
struct CountedPageCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and made of letters,
  // digits or underscores.
  const char* name;
  // A function instead of a finished vector, so the elements are built when the test runs. The
  // lambdas below convert to this pointer because they capture nothing.
  std::vector<cfbwriter::Element> (*elements)();
  int32_t page;
  int32_t totalPages;
  uint32_t streamSize;  // of the stream the page must be
};

class CountedPages : public CompoundPages, public ::testing::WithParamInterface<CountedPageCase> {};

// The query and the load each find the page on their own, so both are checked against the same
// size. Within a case the sizes of the top-level streams differ, which makes a wrong choice
// visible.
TEST_P(CountedPages, AreTheThumbnailsInEnumerationOrder) {
  TempFile file(cfbwriter::write(GetParam().elements()));
  FileInfoRecord info{};
  ASSERT_EQ(describe(file, GetParam().page, &info), STATUS_OK);
  EXPECT_EQ(info.totalPages, GetParam().totalPages);
  EXPECT_EQ(infoStub().dataSize, GetParam().streamSize);
  ASSERT_EQ(load(file, GetParam().page), STATUS_OK);
  EXPECT_EQ(loadStub().dataSize, GetParam().streamSize);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CountedPages,
    ::testing::Values(CountedPageCase{"UncountedStreamFirst",
                                      [] {
                                        // Stream "1" has a nonzero byte 0 and is not counted. That
                                        // leaves one page, and page 1 is stream "2" with its 50
                                        // bytes, although it comes second in enumeration.
                                        return filtertest::numberedStreams(
                                            {streamBytes(Prefix::Byte0Mark, 30), streamBytes(Prefix::Thumbnail, 50)});
                                      },
                                      1, 1, 50},
                      CountedPageCase{"SubStorageBetween",
                                      [] {
                                        // Neither the storage "2" nor the thumbnail inside it
                                        // takes a page. The count is therefore 2, not 3, and page
                                        // 2 is stream "3" with 43 bytes; the nested stream would
                                        // show up as 40.
                                        return std::vector<cfbwriter::Element>{
                                            cfbwriter::stream(u"1", streamBytes(Prefix::Thumbnail, 41)),
                                            cfbwriter::storage(u"2", {cfbwriter::stream(u"x", streamBytes(Prefix::Thumbnail))}),
                                            cfbwriter::stream(u"3", streamBytes(Prefix::Thumbnail, 43))};
                                      },
                                      2, 2, 43}),
    [](const auto& info) { return std::string(info.param.name); });

// XP streams, a Catalog and a Vista/7 stream: "Catalog" sorts before the
// longer "256_" name, so counting elements instead of thumbnails would make
// the Catalog page 3 and lose the Vista picture.
TEST_F(CompoundPages, CatalogBeforeALaterStreamTakesNoPage) {
  // The picture is kept in a variable because its size is the expected dataSize of page 3.
  const std::vector<uint8_t> png = pictures::makePng(3, 2, 3);
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", streamBytes(Prefix::Thumbnail, 41)),
                                  cfbwriter::stream(u"2", streamBytes(Prefix::Thumbnail, 42)),
                                  cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"a.jpg"}, {2, u"b.jpg"}})),
                                  cfbwriter::stream(u"256_1a2b3c4d5e6f7788", filtertest::vistaStream(png))}));
  // All three pages are tried, since a miscount would show only from the Catalog's place onwards:
  // pages 1 and 2 come before it and would pass either way.
  for (int32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    FileInfoRecord info{};
    ASSERT_EQ(describe(file, page, &info), STATUS_OK);
    EXPECT_EQ(info.totalPages, 3);
    // Pages 1 and 2 are handed over whole, 41 and 42 bytes. On page 3 the decoder gets just the
    // picture, without the Vista header in front of it, so the size is that of the PNG file.
    const uint32_t expected = page == 3 ? static_cast<uint32_t>(png.size()) : 40u + static_cast<uint32_t>(page);
    EXPECT_EQ(infoStub().dataSize, expected);
    EXPECT_EQ(infoStub().template_.format, page == 3 ? FORMAT_PNG : FORMAT_JPEG);
    ASSERT_EQ(load(file, page), STATUS_OK);
    EXPECT_EQ(loadStub().dataSize, expected);
  }
}

// The census notes the page's element by name; the page's read opens it by
// that name, without enumerating again.
TEST_F(CompoundPages, PageIsReadByNameWithoutEnumerating) {
  TempFile file(cfbwriter::write(fiveThumbnails()));
  FileInfoRecord info{};
  // One query on a fresh file, so the counts below are one census plus one page read. Adding a
  // query or a load before them would change every expected number that is not zero.
  ASSERT_EQ(describe(file, 3, &info), STATUS_OK);
  EXPECT_EQ(infoStub().dataSize, 43u);
  EXPECT_EQ(platformCallCount(PlatformCall::StorageEnumElements), 1) << "the census's enumerator alone";
  EXPECT_EQ(platformCallCount(PlatformCall::EnumNext), 6) << "five streams and the end, all the census's";
  EXPECT_EQ(platformCallCount(PlatformCall::EnumSkip), 0);
  EXPECT_EQ(platformCallCount(PlatformCall::StorageOpenStream), 6) << "five in the census, one for the page";
  EXPECT_EQ(platformCallCount(PlatformCall::StgIsStorageFile), 1) << "the census's probe alone";
  EXPECT_EQ(platformCallCount(PlatformCall::StgOpenStorage), 2) << "the census's open, and the page's";
}

// The census succeeds here and has already noted the element's name; what fails is opening that
// name again for the page.
TEST_F(CompoundPages, PageWhoseElementDoesNotOpenGivesTheDecoderNothing) {
  TempFile file(cfbwriter::write(fiveThumbnails()));
  // The query's census opens five streams; the page's open is the sixth.
  platformFailCall(PlatformCall::StorageOpenStream, 6, STG_E_FILENOTFOUND);
  infoStub().answer = 0;
  EXPECT_EQ(describe(file, 3), STATUS_READ_FAILED);
  // SetUp reset the stub, so a null pointer here means that no page buffer reached the decoder.
  EXPECT_EQ(infoStub().data, nullptr);
}

// The private data is attached even though the decoder then declines the picture, so a host has to
// release it after a failed query too. describe() does so after noting the pointer.
TEST_F(CompoundPages, FailedQueryLeavesThePrivateDataAttached) {
  TempFile file(cfbwriter::write(fiveThumbnails()));
  infoStub().answer = 0;
  bool attached = false;
  EXPECT_EQ(describe(file, 1, nullptr, &attached), STATUS_READ_FAILED);
  EXPECT_TRUE(attached);
}

// The stream has the 'J' at byte 18 but not the rest of "JFIF", so it does not count and the file
// has no page. The flag starts as true, so that false can only come from the query, which attached
// nothing.
TEST_F(CompoundPages, NoThumbnailFailsBothOperations) {
  TempFile file(cfbwriter::write(filtertest::numberedStreams({streamBytes(Prefix::JOnly)})));
  bool attached = true;
  EXPECT_EQ(describe(file, 1, nullptr, &attached), STATUS_BAD_FORMAT);
  EXPECT_FALSE(attached);
  EXPECT_EQ(load(file, 1), STATUS_BAD_FORMAT);
  EXPECT_EQ(loadStub().calls, 0);
}

// Failures of the page's own storage calls, after the census succeeded.
struct PageFault {
  const char* name;
  PlatformCall call;
  int32_t k;  // the call of the page read (the census made k - 1 before it)
  // The status both operations must return, whatever HRESULT the storage call failed with.
  int32_t status;
};

class PageFaults : public CompoundPages, public ::testing::WithParamInterface<PageFault> {};

// With a single thumbnail the census makes each of these calls once, so k = 2 is the page read's
// own call.
TEST_P(PageFaults, GiveTheirStatusInBothOperations) {
  TempFile file(cfbwriter::write(filtertest::numberedStreams({streamBytes(Prefix::Thumbnail)})));
  platformFailCall(GetParam().call, GetParam().k, E_FAIL);
  EXPECT_EQ(describe(file, 1), GetParam().status);
  // The load takes a census of its own, so the fault is cleared and armed anew: counting starts
  // over and k = 2 again falls on the page read, not on the load's census.
  platformClearFaults();
  platformFailCall(GetParam().call, GetParam().k, E_FAIL);
  EXPECT_EQ(load(file, 1), GetParam().status);
  EXPECT_EQ(loadStub().calls, 0);
}

// A storage that does not open a second time is reported as a bad format, like a file that is no
// compound file at all. Once it is open, a failing stream open or read becomes STATUS_READ_FAILED.
INSTANTIATE_TEST_SUITE_P(Calls, PageFaults,
                         ::testing::Values(PageFault{"OpenStorage", PlatformCall::StgOpenStorage, 2, STATUS_BAD_FORMAT},
                                           PageFault{"OpenStream", PlatformCall::StorageOpenStream, 2,
                                                     STATUS_READ_FAILED},
                                           PageFault{"Read", PlatformCall::StreamRead, 2, STATUS_READ_FAILED}),
                         [](const auto& info) { return std::string(info.param.name); });

// The calls a page's read made when it enumerated to its element: the
// census makes each once, and a fault armed for a second call never comes.
struct UnmadeCall {
  const char* name;
  PlatformCall call;
  // With 1 the fault waits for a second call; with 0 it is armed for the very first, so the census
  // must not make that call either.
  int32_t censusCalls;  // the census's own; the fault is armed for the next
};

class CallsThePageNoLongerMakes : public CompoundPages, public ::testing::WithParamInterface<UnmadeCall> {};

// Success alone could also mean that a failed call was ignored. The count rules that out by
// showing that the armed call was not made.
TEST_P(CallsThePageNoLongerMakes, LeaveBothOperationsSucceeding) {
  TempFile file(cfbwriter::write(filtertest::numberedStreams({streamBytes(Prefix::Thumbnail)})));
  platformFailCall(GetParam().call, GetParam().censusCalls + 1, E_FAIL);
  EXPECT_EQ(describe(file, 1), STATUS_OK);
  EXPECT_EQ(platformCallCount(GetParam().call), GetParam().censusCalls);
  platformClearFaults();
  platformFailCall(GetParam().call, GetParam().censusCalls + 1, E_FAIL);
  EXPECT_EQ(load(file, 1), STATUS_OK);
  EXPECT_EQ(platformCallCount(GetParam().call), GetParam().censusCalls);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallsThePageNoLongerMakes,
                         ::testing::Values(UnmadeCall{"IsStorageFile", PlatformCall::StgIsStorageFile, 1},
                                           UnmadeCall{"RootStat", PlatformCall::StorageStat, 1},
                                           UnmadeCall{"EnumElements", PlatformCall::StorageEnumElements, 1},
                                           UnmadeCall{"Reset", PlatformCall::EnumReset, 0},
                                           UnmadeCall{"Skip", PlatformCall::EnumSkip, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompoundPages, NoMemoryForTheStreamBuffer) {
  TempFile file(cfbwriter::write(filtertest::numberedStreams({streamBytes(Prefix::Thumbnail)})));
  // The load's allocations: none in the census, then the page's buffer.
  kernelFailAllocation(1);
  // Running out of memory keeps its own status and is not folded into STATUS_READ_FAILED, as a
  // failed stream open or read is.
  EXPECT_EQ(load(file, 1), STATUS_NO_MEMORY);
}

// Calls the page reader directly with the name a census would have noted. The content fills
// indices 0 to 32, so index 33 is the extra byte, and the buffer must be at least 34 bytes long.
// Finding "JFIF" at 18 shows that the content was copied without a shift.
TEST_F(CompoundPages, ReadCompoundPageClearsTheByteAfterTheContent) {
  TempFile file(cfbwriter::write(filtertest::numberedStreams({streamBytes(Prefix::Thumbnail, 33)})));
  CompoundPage page;
  ASSERT_EQ(readCompoundPage(file.name(), WIDE_TEXT("1"), &page), STATUS_OK);
  ASSERT_NE(page.data.get(), nullptr);
  EXPECT_EQ(page.streamSize, 33u);
  EXPECT_EQ(page.bytesRead, 33u);
  EXPECT_EQ(page.data.get()[33], 0);
  EXPECT_EQ(std::memcmp(page.data.get() + 18, "JFIF", 4), 0);
}

// At 600 bytes the file is longer than the 512-byte header of a compound file, so its length is
// not what makes it fail. The page keeps its null buffer after the failure.
TEST_F(CompoundPages, FileThatIsNoCompoundFileIsABadFormat) {
  TempFile file(std::vector<uint8_t>(600, 'n'));
  CompoundPage page;
  EXPECT_EQ(readCompoundPage(file.name(), WIDE_TEXT("1"), &page), STATUS_BAD_FORMAT);
  EXPECT_EQ(page.data.get(), nullptr);
}

TEST_F(CompoundPages, RedirectedFileIsServedEndToEnd) {
  const auto bytes = cfbwriter::write(fiveThumbnails());
  const WideChar* name = WIDE_TEXT("thumbs-in-memory");
  // From here on the name stands for the bytes in memory; no file of that name is written to disk.
  // The storage calls have to honour this as well as the host's file functions.
  ASSERT_EQ(kernelRedirectFromMemory(name, bytes.data(), static_cast<uint32_t>(bytes.size())), STATUS_OK);
  {
    // This handle serves the query alone and is closed before the load, which is given just the
    // name.
    const HostFile handle = hostOpenFile(name, OPEN_READ, PERMIT_OTHERS_READ);
    ASSERT_NE(handle, HOST_INVALID_FILE);
    InfoSetup setup(name, handle, 4);
    setup.call.infoFromMemory = filtertest::stubInfoFromMemory;
    EXPECT_EQ(fltInfo(&setup.call), STATUS_OK);
    EXPECT_EQ(setup.info.totalPages, 5);
    EXPECT_EQ(infoStub().dataSize, 44u);
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(setup.privateData()), 0), STATUS_OK);
    (void)hostCloseFile(handle);
  }
  LoadSetup setup(name, FORMAT_TDB, nullptr, 5);
  setup.call.loadFromMemory = filtertest::stubLoadFromMemory;
  setup.describeDestination(loadStub().width, loadStub().height, loadStub().bitsPerPixel);
  EXPECT_EQ(fltLoad(&setup.call), STATUS_OK);
  EXPECT_EQ(loadStub().dataSize, 45u);
  // No object here undoes the registration at the end of the scope, so it is removed by hand and
  // the name does not stay registered for later tests.
  kernelUnregisterRedirect(name);
}

}  // namespace
