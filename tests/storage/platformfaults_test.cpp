// What the storage routines and the byte array do when the storage stand-in
// fails on purpose. Needs the stand-in's fault injection, so not on Windows.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include "bytearray.h"
#include "common/docutils/docutils.h"
#include "kernel/instrumentation.h"
#include "platform/diagnostics.h"
#include "samplestorage.h"
#include "tests/support/tempfolder.h"

namespace storagetest {
namespace {

using storagetest::operator<<;

// Registers a sample compound file under the redirected name, so a test can reach it through a
// byte array of its own or by passing that name to the storage routines.
class PlatformFaultTest : public tdbtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    file.registerAs(kRedirectedName);
  }
  void TearDown() override {
    // Tests that expect a failed open leave storage null. Whatever is still held is let go before
    // the base fixture tears down.
    if (storage != nullptr) storage->Release();
    storage = nullptr;
    (void)bytes.release();
    KernelTest::TearDown();
  }

  FakeRedirectFile file{sampleCompoundFile()};
  ByteArrayRef bytes;
  IStorage* storage = nullptr;
};

// Counts the task-allocator blocks still outstanding, which shows whether a name string was leaked
// or handed to the caller.
int32_t liveTaskBlocks() {
  PlatformCounters counters{};
  platformGetCounters(&counters);
  return counters.taskBlocks;
}

TEST_F(PlatformFaultTest, StatWhoseNameCannotBeAllocatedReportsOutOfMemoryWithAZeroRecord) {
  ASSERT_EQ(bytes.create(kRedirectedName, OPEN_READ, PERMIT_OTHERS_READ), STATUS_OK);
  // The injected failure is used up by the first Stat; the second one below is expected to
  // succeed.
  platformFailCall(PlatformCall::CoTaskMemAlloc, 1, E_OUTOFMEMORY);
  STATSTG stat;
  // Starts from garbage, so the zero record compared below must have been written by the failing
  // Stat itself.
  std::memset(&stat, 0xCD, sizeof stat);
  EXPECT_EQ(bytes->Stat(&stat, STATFLAG_DEFAULT), E_OUTOFMEMORY);
  const STATSTG zero{};
  EXPECT_EQ(0, std::memcmp(&stat, &zero, sizeof stat));
  EXPECT_EQ(liveTaskBlocks(), 0);

  // The object is still usable afterwards.
  EXPECT_EQ(bytes->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  // The one live block is the name, which now belongs to the caller and is freed here.
  EXPECT_EQ(liveTaskBlocks(), 1);
  CoTaskMemFree(stat.pwcsName);
}

TEST_F(PlatformFaultTest, StatMakesOneNameBlockOnlyWhenAskedForTheName) {
  ASSERT_EQ(bytes.create(kRedirectedName, OPEN_READ, PERMIT_OTHERS_READ), STATUS_OK);
  STATSTG stat{};
  // Both flags must suppress the name, so the allocation count is still zero after two successful
  // calls.
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NOOPEN), S_OK);
  EXPECT_EQ(platformCallCount(PlatformCall::CoTaskMemAlloc), 0);
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(platformCallCount(PlatformCall::CoTaskMemAlloc), 1);
  EXPECT_EQ(liveTaskBlocks(), 1);
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(liveTaskBlocks(), 0);
}

// One injected platform result and the status it should become. The redirected field picks the
// file: the registered fake, or a real one in a temporary folder that is opened by name.
struct StorageFault {
  const char* label;
  PlatformCall call;
  bool redirected;
  bool probe;  // isCompoundFile rather than openCompoundFile
  HRESULT result;
  int32_t status;
};

class StorageFaultTest : public PlatformFaultTest, public ::testing::WithParamInterface<StorageFault> {};

TEST_P(StorageFaultTest, GivesTheMappedStatusAndLeavesNothingOpen) {
  const StorageFault& c = GetParam();
  tdbtest::TempFolder folder{"storage"};
  // Held in a variable because name may point into its buffer until the call below is done.
  const WideString plainName = hostName(folder.write("thumbs.db", sampleCompoundFile()));
  const WideChar* name = c.redirected ? kRedirectedName.c_str() : plainName.c_str();
  platformFailCall(c.call, 1, c.result);
  const int32_t status = c.probe ? isCompoundFile(name) : openCompoundFile(name, &storage);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(platformCallCount(c.call), 1);
  EXPECT_EQ(storage, nullptr);
  // A plain file must not reach the fake at all, while a redirected one is opened once and,
  // despite the fault, closed again.
  EXPECT_EQ(file.openCount(), c.redirected ? 1 : 0);
  EXPECT_EQ(file.closeCount(), file.openCount()) << "the redirected file stayed open";
}

// Different results can share a status: access denied and a share violation both become
// STATUS_ACCESS_DENIED. A lock violation on the byte array counts as a bad format instead. S_FALSE
// is a success code in COM terms, yet as the probe's answer it has to become STATUS_BAD_FORMAT.
INSTANTIATE_TEST_SUITE_P(
    Faults, StorageFaultTest,
    ::testing::Values(
        StorageFault{"OpenByNameAccessDenied", PlatformCall::StgOpenStorage, false, false, STG_E_ACCESSDENIED,
                     STATUS_ACCESS_DENIED},
        StorageFault{"OpenByNameInvalidName", PlatformCall::StgOpenStorage, false, false, STG_E_INVALIDNAME,
                     STATUS_BAD_NAME},
        StorageFault{"OpenByNameShareViolation", PlatformCall::StgOpenStorage, false, false, STG_E_SHAREVIOLATION,
                     STATUS_ACCESS_DENIED},
        StorageFault{"ProbeByNameTooManyFiles", PlatformCall::StgIsStorageFile, false, true, STG_E_TOOMANYOPENFILES,
                     STATUS_NO_MEMORY},
        StorageFault{"ProbeByNameFileNotFound", PlatformCall::StgIsStorageFile, false, true, STG_E_FILENOTFOUND,
                     STATUS_OPEN_FAILED},
        StorageFault{"OpenOnBytesNoMemory", PlatformCall::StgOpenStorageOnILockBytes, true, false,
                     STG_E_INSUFFICIENTMEMORY, STATUS_NO_MEMORY},
        StorageFault{"OpenOnBytesAccessDenied", PlatformCall::StgOpenStorageOnILockBytes, true, false,
                     STG_E_ACCESSDENIED, STATUS_ACCESS_DENIED},
        StorageFault{"OpenOnBytesLockViolation", PlatformCall::StgOpenStorageOnILockBytes, true, false,
                     STG_E_LOCKVIOLATION, STATUS_BAD_FORMAT},
        StorageFault{"ProbeOnBytesOutOfMemory", PlatformCall::StgIsStorageILockBytes, true, true, E_OUTOFMEMORY,
                     STATUS_NO_MEMORY},
        StorageFault{"ProbeOnBytesFalse", PlatformCall::StgIsStorageILockBytes, true, true, S_FALSE,
                     STATUS_BAD_FORMAT}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace storagetest

#endif  // !_WIN32
