// Opening and probing compound files by name and through the kernel's
// redirection, and the map from storage HRESULTs to host statuses.
#include <gtest/gtest.h>

#include "bytearray.h"
#include "common/docutils/docutils.h"
#include "kernel/instrumentation.h"
#include "samplestorage.h"
#include "tests/support/tempfolder.h"

namespace storagetest {
namespace {

using storagetest::operator<<;

// Checks the map from storage HRESULTs to host statuses, then runs the probe and the open on two
// kinds of name. Plain names are files in a scratch folder. Redirected names are served by a fake
// file that records each callback, or by the kernel's own memory redirection. The redirected tests
// lean on the kernel's call log: their fixture releases the storage first and then compares the
// objects registered with those unregistered, so a byte array that leaks fails the test that
// leaked it.
constexpr int32_t kTrackOrdinal = ORDINAL_hostTrackObject;
constexpr int32_t kUntrackOrdinal = ORDINAL_hostUntrackObject;
constexpr int32_t kRedirectLookupOrdinal = ORDINAL_hostGetRedirectCallbacks;

// ---- statusFromHResult -----------------------------------------------------

struct HResultCase {
  const char* label;
  HRESULT hr;
  int32_t status;
};

class StatusFromHResultTest : public ::testing::TestWithParam<HResultCase> {};

TEST_P(StatusFromHResultTest, MapsToTheHostStatus) {
  EXPECT_EQ(statusFromHResult(GetParam().hr), GetParam().status);
}

// The map compares whole HRESULTs. S_FALSE and 2 are success codes yet give STATUS_BAD_FORMAT, so
// a SUCCEEDED test would not do. STG_E_ACCESSDENIED and E_ACCESSDENIED share the low code 5 but
// differ in facility, and just the storage one gives STATUS_ACCESS_DENIED.
INSTANTIATE_TEST_SUITE_P(
    Map, StatusFromHResultTest,
    ::testing::Values(HResultCase{"Ok", S_OK, STATUS_OK}, HResultCase{"FileNotFound", STG_E_FILENOTFOUND, STATUS_OPEN_FAILED},
                      HResultCase{"TooManyOpenFiles", STG_E_TOOMANYOPENFILES, STATUS_NO_MEMORY},
                      HResultCase{"InsufficientMemory", STG_E_INSUFFICIENTMEMORY, STATUS_NO_MEMORY},
                      HResultCase{"OutOfMemory", E_OUTOFMEMORY, STATUS_NO_MEMORY},
                      HResultCase{"AccessDenied", STG_E_ACCESSDENIED, STATUS_ACCESS_DENIED},
                      HResultCase{"ShareViolation", STG_E_SHAREVIOLATION, STATUS_ACCESS_DENIED},
                      HResultCase{"InvalidName", STG_E_INVALIDNAME, STATUS_BAD_NAME},
                      HResultCase{"False", S_FALSE, STATUS_BAD_FORMAT},
                      HResultCase{"PathNotFound", STG_E_PATHNOTFOUND, STATUS_BAD_FORMAT},
                      HResultCase{"LockViolation", STG_E_LOCKVIOLATION, STATUS_BAD_FORMAT},
                      HResultCase{"InvalidHandle", STG_E_INVALIDHANDLE, STATUS_BAD_FORMAT},
                      HResultCase{"FileAlreadyExists", STG_E_FILEALREADYEXISTS, STATUS_BAD_FORMAT},
                      HResultCase{"DocfileCorrupt", STG_E_DOCFILECORRUPT, STATUS_BAD_FORMAT},
                      HResultCase{"Win32AccessDenied", E_ACCESSDENIED, STATUS_BAD_FORMAT},
                      HResultCase{"Fail", E_FAIL, STATUS_BAD_FORMAT},
                      HResultCase{"Pointer", E_POINTER, STATUS_BAD_FORMAT},
                      HResultCase{"OtherSuccess", static_cast<HRESULT>(2), STATUS_BAD_FORMAT},
                      HResultCase{"Win32FileNotFound", static_cast<HRESULT>(0x80070002), STATUS_BAD_FORMAT}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Plain names -----------------------------------------------------------

// A storage pointer the test owns.
struct StorageRef {
  // Filled by passing its address to openCompoundFile, which bypasses reset, so it must be null
  // beforehand or the earlier reference is lost.
  IStorage* storage = nullptr;
  ~StorageRef() { reset(); }
  // Clearing the pointer lets a test release early, to watch the file close, without the
  // destructor or TearDown releasing a second time.
  void reset() {
    if (storage != nullptr) storage->Release();
    storage = nullptr;
  }
};

class PlainNameTest : public tdbtest::KernelTest {
 protected:
  tdbtest::TempFolder folder{"storage"};
};

TEST_F(PlainNameTest, CompoundFileIsRecognisedAndOpensForReading) {
  const WideString name = hostName(folder.write("thumbs.db", sampleCompoundFile()));
  EXPECT_EQ(isCompoundFile(name.c_str()), STATUS_OK);

  StorageRef opened;
  ASSERT_EQ(openCompoundFile(name.c_str(), &opened.storage), STATUS_OK);
  ASSERT_NE(opened.storage, nullptr);
  EXPECT_EQ(elementNames(opened.storage), sampleNames());
  EXPECT_EQ(streamBytes(opened.storage, WIDE_TEXT("Catalog")), (std::vector<uint8_t>{1, 2, 3, 4}));
  STATSTG stat{};
  ASSERT_EQ(opened.storage->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The whole mode is compared, so an extra flag, such as a transacted mode, would fail here as
  // well as a wrong sharing mode.
  EXPECT_EQ(stat.grfMode, static_cast<DWORD>(STGM_READ | STGM_SHARE_DENY_WRITE));
  // Released before the count below, so that registrations made while closing would be counted
  // too.
  opened.reset();

  // A plain name needs no byte array.
  EXPECT_EQ(kernelCallsOf(kTrackOrdinal), 0);
}

TEST_F(PlainNameTest, OpenLetsOtherReadersIn) {
  const WideString name = hostName(folder.write("thumbs.db", sampleCompoundFile()));
  StorageRef first;
  StorageRef second;
  ASSERT_EQ(openCompoundFile(name.c_str(), &first.storage), STATUS_OK);
  // The first storage is still held here. If it had been opened exclusively, this second open
  // would meet a share violation and give STATUS_ACCESS_DENIED.
  EXPECT_EQ(openCompoundFile(name.c_str(), &second.storage), STATUS_OK);
  EXPECT_EQ(isCompoundFile(name.c_str()), STATUS_OK);
}

// A zero probeStatus means that the probe is skipped, so a row cannot use it to demand a status of
// zero.
struct PlainCase {
  const char* label;
  bool create;             // write `bytes` to the file first
  std::vector<uint8_t> bytes;
  const char* relative;    // the name inside the scratch folder
  int32_t probeStatus;     // isCompoundFile; 0 where the platform decides
  int32_t openStatus;      // openCompoundFile
};

class PlainFailureTest : public PlainNameTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainFailureTest, GivesTheMappedStatusAndNoStorage) {
  const PlainCase& c = GetParam();
  const std::filesystem::path path = folder.path() / c.relative;
  // Rows that do not create the file leave the path absent, and for MissingFolder its parent
  // folder too.
  if (c.create) cfbwriter::save(path, c.bytes);
  const WideString name = hostName(path);
  if (c.probeStatus != 0) {
    EXPECT_EQ(isCompoundFile(name.c_str()), c.probeStatus);
  }
  StorageRef opened;
  EXPECT_EQ(openCompoundFile(name.c_str(), &opened.storage), c.openStatus);
  // The pointer started null, so a failed open must neither store a storage nor leave a stray
  // value behind.
  EXPECT_EQ(opened.storage, nullptr);
}

// Starts with plain letters instead of the eight signature bytes of the SignatureOnly row. The
// redirected rejection test serves the same bytes.
std::vector<uint8_t> textBytes() {
  const std::string text = "not a compound file, just some text that is long enough to fill a header......";
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The two missing rows differ because the map sends STG_E_FILENOTFOUND to STATUS_OPEN_FAILED but
// STG_E_PATHNOTFOUND to STATUS_BAD_FORMAT.
INSTANTIATE_TEST_SUITE_P(
    Files, PlainFailureTest,
    ::testing::Values(PlainCase{"TextFile", true, textBytes(), "notes.txt", STATUS_BAD_FORMAT, STATUS_BAD_FORMAT},
                      PlainCase{"EmptyFile", true, {}, "empty.db", STATUS_BAD_FORMAT, STATUS_BAD_FORMAT},
                      // The probe of a bare signature is the platform's to
                      // answer (ole32 looks at the signature alone).
                      PlainCase{"SignatureOnly", true, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, "short.db", 0,
                                STATUS_BAD_FORMAT},
                      PlainCase{"MissingFile", false, {}, "missing.db", STATUS_OPEN_FAILED, STATUS_OPEN_FAILED},
                      // Whether the probe of a missing folder says "file" or
                      // "path" is the platform's choice; the open's is mapped.
                      PlainCase{"MissingFolder", false, {}, "no-such-folder/thumbs.db", 0, STATUS_BAD_FORMAT}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Redirected names ------------------------------------------------------

class RedirectedNameTest : public tdbtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // Allocations are picked out by size, which is how failNextWatchedAllocation reaches the byte
    // array.
    watchAllocationsOfSize(sizeof(CRedirectLockBytes));
    file.registerAs(kRedirectedName);
  }
  void TearDown() override {
    // An open storage still holds its byte array, so without this release the untrack call would
    // be missing from the comparison below.
    opened.reset();
    EXPECT_EQ(file.wrongUserData, 0);
    // Every byte array registered was unregistered again, the same object.
    EXPECT_EQ(kernelCallsOf(kTrackOrdinal), kernelCallsOf(kUntrackOrdinal));
    // The lists are compared in order, so this expects byte arrays to be unregistered in the order
    // they were registered. That holds while a test has one at a time; holding A and B and
    // releasing B first would give A, B against B, A and fail.
    std::vector<const void*> tracked;
    std::vector<const void*> untracked;
    for (int32_t i = 0; i < kernelCallCount(); ++i) {
      const KernelCall* call = kernelCallAt(i);
      if (call->ordinal == kTrackOrdinal) tracked.push_back(call->pointer);
      if (call->ordinal == kUntrackOrdinal) untracked.push_back(call->pointer);
      if (call->ordinal == kTrackOrdinal || call->ordinal == kUntrackOrdinal) {
        EXPECT_GT(call->line, 0);
      }
    }
    EXPECT_EQ(tracked, untracked);
    KernelTest::TearDown();
  }
  const WideChar* name() const { return kRedirectedName.c_str(); }
  // Expects exactly one open so far, so call it before a test opens the file again. The ASSERT
  // leaves this helper only; the calling test carries on.
  void expectOneReadOnlyOpen() {
    const auto opens = file.callsOf(CallKind::Open);
    ASSERT_EQ(opens.size(), 1u);
    // For an Open call the record's count field carries the open flags.
    EXPECT_EQ(opens[0].count, static_cast<uint32_t>(OPEN_READ));
    EXPECT_EQ(opens[0].permission, PERMIT_OTHERS_READ);
    EXPECT_EQ(file.openedName, kRedirectedName);
  }

  // Declared before the storage, so it is destroyed after it and can still take the callbacks of a
  // late release.
  FakeRedirectFile file{sampleCompoundFile()};
  StorageRef opened;
};

TEST_F(RedirectedNameTest, CompoundFileIsRecognisedThroughTheCallbacks) {
  EXPECT_EQ(isCompoundFile(name()), STATUS_OK);
  expectOneReadOnlyOpen();
  EXPECT_GT(file.countOf(CallKind::Read), 0);
  EXPECT_EQ(file.countOf(CallKind::Write), 0) << "a probe must not change the file";
  // The probe keeps nothing: the file is already closed when it returns.
  EXPECT_EQ(file.closeCount(), 1);
  EXPECT_EQ(kernelCallsOf(kTrackOrdinal), 1);
}

TEST_F(RedirectedNameTest, OpenedStorageKeepsTheFileOpenUntilItIsReleased) {
  ASSERT_EQ(openCompoundFile(name(), &opened.storage), STATUS_OK);
  ASSERT_NE(opened.storage, nullptr);
  expectOneReadOnlyOpen();
  EXPECT_EQ(file.closeCount(), 0) << "the storage's byte array closed the file early";
  KernelCounters counters{};
  kernelGetCounters(&counters);
  // The one tracked object is the byte array, kept alive by the storage alone.
  EXPECT_EQ(counters.trackedObjects, 1);

  // Everything comes through the byte array.
  file.calls.clear();
  EXPECT_EQ(elementNames(opened.storage), sampleNames());
  // The pattern wraps at 256: byte 20 is 260, stored as 4. At 5000 bytes the stream is over the
  // format's 4096-byte limit for the mini stream.
  std::vector<uint8_t> expected(5000);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 13);
  EXPECT_EQ(streamBytes(opened.storage, WIDE_TEXT("2")), expected);
  EXPECT_GT(file.countOf(CallKind::Read), 0);
  EXPECT_EQ(file.countOf(CallKind::Write), 0);
  for (const RedirectCall& call : file.calls) EXPECT_EQ(call.handle, FakeRedirectFile::kHandle);

  STATSTG stat{};
  ASSERT_EQ(opened.storage->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.grfMode, static_cast<DWORD>(STGM_READ | STGM_SHARE_DENY_WRITE));

  opened.reset();
  const auto closes = file.callsOf(CallKind::Close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, FakeRedirectFile::kHandle);
  kernelGetCounters(&counters);
  EXPECT_EQ(counters.trackedObjects, 0);
}

TEST_F(RedirectedNameTest, FileThatIsNotCompoundIsRejectedAndClosed) {
  // Swaps the content behind the name that SetUp registered, so the opens still succeed and the
  // bytes alone cause the rejection.
  file.data = textBytes();
  EXPECT_EQ(isCompoundFile(name()), STATUS_BAD_FORMAT);
  EXPECT_EQ(file.closeCount(), 1);
  // Which error the platform's open reports for such bytes is its own choice.
  EXPECT_NE(openCompoundFile(name(), &opened.storage), STATUS_OK);
  EXPECT_EQ(opened.storage, nullptr);
  EXPECT_EQ(file.openCount(), 2);
  // One close each for the probe and the failed open: a rejected file must not stay open.
  EXPECT_EQ(file.closeCount(), 2);
}

TEST_F(RedirectedNameTest, FailedRedirectedOpenGivesOpenFailedAndNoClose) {
  file.openResult = -1;
  EXPECT_EQ(isCompoundFile(name()), STATUS_OPEN_FAILED);
  EXPECT_EQ(openCompoundFile(name(), &opened.storage), STATUS_OPEN_FAILED);
  EXPECT_EQ(opened.storage, nullptr);
  EXPECT_EQ(file.openCount(), 2);
  // A failed open yields no handle, so there is nothing to close.
  EXPECT_EQ(file.closeCount(), 0);
  EXPECT_EQ(file.countOf(CallKind::Read) + file.countOf(CallKind::Seek), 0);
  // Both byte arrays were registered although their opens failed, so TearDown also proves that the
  // failure path unregisters them.
  EXPECT_EQ(kernelCallsOf(kTrackOrdinal), 2);
}

TEST_F(RedirectedNameTest, FailedCallbackLookupGivesItsStatusAndCallsNothing) {
  // The lookup comes before any callback, so its status is passed on as it is and the fake sees no
  // call.
  kernelFailService(kRedirectLookupOrdinal, STATUS_ACCESS_DENIED);
  EXPECT_EQ(isCompoundFile(name()), STATUS_ACCESS_DENIED);
  EXPECT_EQ(openCompoundFile(name(), &opened.storage), STATUS_ACCESS_DENIED);
  kernelClearServiceFailures();
  EXPECT_EQ(opened.storage, nullptr);
  EXPECT_TRUE(file.calls.empty());
  EXPECT_EQ(kernelCallsOf(kTrackOrdinal), 2);
}

TEST_F(RedirectedNameTest, FailedByteArrayAllocationGivesNoMemoryAndRegistersNothing) {
  failNextWatchedAllocation();
  EXPECT_EQ(openCompoundFile(name(), &opened.storage), STATUS_NO_MEMORY);
  // Armed again because each arming fails one allocation.
  failNextWatchedAllocation();
  EXPECT_EQ(isCompoundFile(name()), STATUS_NO_MEMORY);
  EXPECT_EQ(opened.storage, nullptr);
  EXPECT_TRUE(file.calls.empty());
  EXPECT_EQ(kernelCallsOf(kTrackOrdinal), 0);
}

TEST_F(RedirectedNameTest, KernelsOwnMemoryRedirectionServesTheStorage) {
  const WideString memoryName = WIDE_TEXT("memory/thumbs.db");
  const std::vector<uint8_t> bytes = sampleCompoundFile();
  ASSERT_EQ(kernelRedirectFromMemory(memoryName.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())),
            STATUS_OK);
  EXPECT_EQ(isCompoundFile(memoryName.c_str()), STATUS_OK);
  // The probe has closed its redirect by the time it returns, so the count of 1 below belongs to
  // the storage alone.
  EXPECT_EQ(kernelOpenMemoryRedirects(), 0);
  ASSERT_EQ(openCompoundFile(memoryName.c_str(), &opened.storage), STATUS_OK);
  EXPECT_EQ(kernelOpenMemoryRedirects(), 1);
  EXPECT_EQ(elementNames(opened.storage), sampleNames());
  // Released here and not left to TearDown, so that the closing can be checked and the name is
  // unregistered with nothing open.
  opened.reset();
  EXPECT_EQ(kernelOpenMemoryRedirects(), 0);
  kernelUnregisterRedirect(memoryName.c_str());
}

}  // namespace
}  // namespace storagetest
