// The byte array over the kernel's redirect callbacks: construction statuses
// and mode words, COM identity and counting, transfers, sizing and Stat.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bytearray.h"
#include "kernel/instrumentation.h"

namespace storagetest {
namespace {

using storagetest::operator<<;

// Neither the start nor the end of the file, so a call that forgets to put the position back
// leaves 0, 4096 or its own target behind and is caught.
constexpr int64_t kStartPosition = 37;
constexpr size_t kFileSize = 4096;

// Puts a patterned file behind the redirected name and a byte array on top of it. The file is
// declared first and therefore destroyed last, so it outlives the byte array that calls into it.
class ByteArrayTest : public tdbtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    file.registerAs(kRedirectedName);
  }
  void TearDown() override {
    (void)bytes.release();
    // Checked after the release, so that a close callback made by the last reference is covered
    // too.
    EXPECT_EQ(file.wrongUserData, 0) << "a callback got another callback's user-data word";
    KernelTest::TearDown();
  }
  // A byte array opened with the filter's own request, the log cleared.
  void openForReading() {
    ASSERT_EQ(bytes.create(kRedirectedName, OPEN_READ, PERMIT_OTHERS_READ), STATUS_OK);
    // Drops the open from the log, so the tests see just the callbacks of the operation they
    // perform. The position is then set directly, which adds no seek to the log.
    file.calls.clear();
    file.position = kStartPosition;
  }

  FakeRedirectFile file{patternBytes(kFileSize)};
  ByteArrayRef bytes;
};

// ---- Construction ----------------------------------------------------------

struct ConstructionCase {
  const char* label;
  // -1 is the one value that means failure; 0 is a valid handle.
  int32_t openResult;
  int32_t openFlags;
  int32_t expectedStatus;
};

class ConstructionTest : public ByteArrayTest, public ::testing::WithParamInterface<ConstructionCase> {};

// Follows one byte array from open to final release. The flags and permission must reach the open
// callback unchanged, and the close must carry the very handle the open returned.
TEST_P(ConstructionTest, StatusFollowsTheOpenAndOnlyAnOpenFileIsClosed) {
  const ConstructionCase& c = GetParam();
  file.openResult = c.openResult;
  EXPECT_EQ(bytes.create(kRedirectedName, c.openFlags, PERMIT_OTHERS_READ), c.expectedStatus);
  // Creation hands back an object even when the open failed, so the status and the pointer have to
  // be checked separately and the object still needs releasing.
  ASSERT_NE(bytes.get(), nullptr);

  const auto opens = file.callsOf(CallKind::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(file.openedName, kRedirectedName);
  // The fake stores the open flags in the count field of its log entry.
  EXPECT_EQ(opens[0].count, static_cast<uint32_t>(c.openFlags));
  EXPECT_EQ(opens[0].permission, PERMIT_OTHERS_READ);

  // A result of 0 shows this was the last reference; any close has happened by the time it
  // returns.
  EXPECT_EQ(bytes.release(), 0u);
  const auto closes = file.callsOf(CallKind::Close);
  if (c.openResult == -1) {
    EXPECT_TRUE(closes.empty()) << "a file that never opened was closed";
  } else {
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].handle, c.openResult);
  }
}

// The failure status depends on the flags: with OPEN_CREATE set it is STATUS_CREATE_FAILED, even
// combined with read-write access, and otherwise STATUS_OPEN_FAILED. The row with handle 0 catches
// code that tests the handle for being non-zero or positive.
INSTANTIATE_TEST_SUITE_P(
    Opens, ConstructionTest,
    ::testing::Values(ConstructionCase{"ReadOpens", FakeRedirectFile::kHandle, OPEN_READ, STATUS_OK},
                      ConstructionCase{"HandleZeroIsAnOpenFile", 0, OPEN_READ, STATUS_OK},
                      ConstructionCase{"CreateOpens", FakeRedirectFile::kHandle, OPEN_CREATE, STATUS_OK},
                      ConstructionCase{"ReadFails", -1, OPEN_READ, STATUS_OPEN_FAILED},
                      ConstructionCase{"ReadWriteFails", -1, OPEN_READ_WRITE, STATUS_OPEN_FAILED},
                      ConstructionCase{"CreateFails", -1, OPEN_CREATE, STATUS_CREATE_FAILED},
                      ConstructionCase{"ReadWriteCreateFails", -1, OPEN_CREATE | OPEN_READ_WRITE,
                                       STATUS_CREATE_FAILED}),
    [](const auto& info) { return std::string(info.param.label); });

// After a failed open the byte array still has its callback table, unlike after a failed lookup.
// Stat therefore goes on to seek with handle -1, and succeeds here because the fake ignores the
// handle it is given.
TEST_F(ByteArrayTest, FailedOpenLeavesHandleMinusOneForEveryLaterCallback) {
  file.openResult = -1;
  ASSERT_EQ(bytes.create(kRedirectedName, OPEN_READ, PERMIT_OTHERS_READ), STATUS_OPEN_FAILED);
  STATSTG stat{};
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  const auto seeks = file.callsOf(CallKind::Seek);
  ASSERT_FALSE(seeks.empty());
  for (const RedirectCall& seek : seeks) EXPECT_EQ(seek.handle, -1);
}

struct LookupFailure {
  const char* label;
  // Both what the lookup is made to return and what creation must pass on unchanged.
  int32_t status;
};

class LookupFailureTest : public ByteArrayTest, public ::testing::WithParamInterface<LookupFailure> {};

// Without a callback table the object must still exist, count references and answer its methods
// with errors. The log has to stay empty from creation to release, the close included.
TEST_P(LookupFailureTest, KeepsTheLookupStatusAndNeverCallsTheTable) {
  kernelFailService(ORDINAL_hostGetRedirectCallbacks, GetParam().status);
  EXPECT_EQ(bytes.create(kRedirectedName, OPEN_READ, PERMIT_OTHERS_READ), GetParam().status);
  // Lifted before the methods are tried, so their errors come from the missing table and not from
  // an injected failure that is still active.
  kernelClearServiceFailures();
  ASSERT_NE(bytes.get(), nullptr);

  // Still an object that answers, without reaching the file.
  uint8_t buffer[16];
  // A recognisable value that shows a failed transfer leaves the caller's count alone.
  ULONG count = 0xBEEF;
  EXPECT_NE(bytes->ReadAt(large(0), buffer, sizeof buffer, &count), S_OK);
  EXPECT_EQ(count, 0xBEEFu);
  EXPECT_NE(bytes->WriteAt(large(0), buffer, sizeof buffer, &count), S_OK);
  EXPECT_NE(bytes->SetSize(large(1)), S_OK);
  STATSTG stat{};
  EXPECT_NE(bytes->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(bytes.release(), 0u);
  EXPECT_TRUE(file.calls.empty()) << "the byte array called through a table it never got";
}

// In the Zero row creation itself returns 0, yet the transfers, SetSize and Stat must still fail.
// The object therefore has to remember that it got no table rather than rely on the status.
INSTANTIATE_TEST_SUITE_P(Statuses, LookupFailureTest,
                         ::testing::Values(LookupFailure{"BadFormat", STATUS_BAD_FORMAT},
                                           LookupFailure{"OpenFailed", STATUS_OPEN_FAILED},
                                           LookupFailure{"NoMemory", STATUS_NO_MEMORY},
                                           LookupFailure{"Zero", 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Mode word -------------------------------------------------------------

struct ModeCase {
  const char* label;
  int32_t openFlags;
  int32_t permission;
  // Built from three parts: flag bits 0-1 are copied, flag 0x100 becomes 0x1000, and the
  // permission gives the sharing part. Permission 0 gives 0x10, 0x80 gives 0x30, 0x100 gives 0x20
  // and 0x180 gives 0x40. Flags 0x102 with permission 0x180 make 0x1000 + 0x40 + 2 = 0x1042.
  uint32_t mode;
};

class ModeWordTest : public ByteArrayTest, public ::testing::WithParamInterface<ModeCase> {};

// The mode is not visible from outside, so it is read back through Stat, without a name so that
// there is nothing to free.
TEST_P(ModeWordTest, StatReportsTheModeOfTheOpen) {
  const ModeCase& c = GetParam();
  ASSERT_EQ(bytes.create(kRedirectedName, c.openFlags, c.permission), STATUS_OK);
  STATSTG stat{};
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.grfMode, c.mode);
}

// The values are written as numbers instead of named constants, so the expected words do not
// depend on the definitions used by the code under test.
INSTANTIATE_TEST_SUITE_P(
    Opens, ModeWordTest,
    ::testing::Values(ModeCase{"FiltersOwnRequest", 0, 0x100, 0x20}, ModeCase{"ReadWriteCreateDenyNone", 0x102, 0x180, 0x1042},
                      ModeCase{"NoPermissionIsExclusive", 0, 0, 0x10}, ModeCase{"OthersWriteDeniesRead", 0, 0x80, 0x30},
                      ModeCase{"WriteDenyWrite", 1, 0x100, 0x21}, ModeCase{"ReadWriteExclusive", 2, 0, 0x12},
                      ModeCase{"CreateRead", 0x100, 0x100, 0x1020},
                      // Only bits 0-1 and 0x100 of the flags and 0x180 of the
                      // permission reach the mode.
                      ModeCase{"OtherFlagBitsIgnored", 0x7E04 | 1, 0x100, 0x21},
                      ModeCase{"OtherPermissionBitsIgnored", 0, 0x7E7F, 0x10},
                      ModeCase{"AccessBitsCopiedAsTheyAre", 3, 0x180, 0x43}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- IUnknown --------------------------------------------------------------

// The reference count, read without changing it.
ULONG countOf(IUnknown* object) {
  // With one reference held, AddRef makes it 2 and Release returns 1. The answer is exact only
  // while no other thread is counting.
  object->AddRef();
  return object->Release();
}

// Changes a single bit. Flipping byte 0 or byte 15 gives near misses at both ends of the 16-byte
// identifier, which a comparison that covers just part of it would accept.
IID flippedByte(const IID& iid, size_t byte) {
  IID out = iid;
  reinterpret_cast<unsigned char*>(&out)[byte] ^= 0x01;
  return out;
}

struct InterfaceCase {
  const char* label;
  IID iid;
  bool supported;
};

class QueryInterfaceTest : public ByteArrayTest, public ::testing::WithParamInterface<InterfaceCase> {};

// Success must return the object's one address and add a reference; refusal must clear the pointer
// and leave the count alone. Neither may touch the file.
TEST_P(QueryInterfaceTest, GivesTheObjectOnlyForItsOwnInterfaces) {
  openForReading();
  const InterfaceCase& c = GetParam();
  void* out = &file;  // anything but null, so a missed write shows
  const HRESULT hr = bytes->QueryInterface(c.iid, &out);
  if (c.supported) {
    EXPECT_EQ(hr, S_OK);
    // The byte-array and IUnknown views share an address, so callers can compare the pointers they
    // get to tell whether they hold the same object.
    EXPECT_EQ(out, static_cast<void*>(static_cast<ILockBytes*>(bytes.get())));
    EXPECT_EQ(out, static_cast<void*>(static_cast<IUnknown*>(bytes.get())));
    // One reference belongs to the fixture and one came with the returned pointer; the Release
    // below gives back the second.
    EXPECT_EQ(countOf(bytes.get()), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
  } else {
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(countOf(bytes.get()), 1u);
  }
  EXPECT_TRUE(file.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Identifiers, QueryInterfaceTest,
                         ::testing::Values(InterfaceCase{"Unknown", IID_IUnknown, true},
                                           InterfaceCase{"LockBytes", IID_ILockBytes, true},
                                           InterfaceCase{"Storage", IID_IStorage, false},
                                           InterfaceCase{"Stream", IID_IStream, false},
                                           InterfaceCase{"LockBytesFirstByteOff", flippedByte(IID_ILockBytes, 0), false},
                                           InterfaceCase{"LockBytesLastByteOff", flippedByte(IID_ILockBytes, 15), false},
                                           InterfaceCase{"UnknownLastByteOff", flippedByte(IID_IUnknown, 15), false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ByteArrayTest, QueryInterfaceWithoutOutPointerIsRefused) {
  openForReading();
  // The refusal must come before a reference is taken, since the caller would have no pointer
  // through which to release it.
  EXPECT_EQ(bytes->QueryInterface(IID_ILockBytes, nullptr), E_POINTER);
  EXPECT_EQ(countOf(bytes.get()), 1u);
}

TEST_F(ByteArrayTest, AddRefAndReleaseReturnTheNewCountAndTheLastReleaseEndsTheObject) {
  openForReading();
  // Saved because the object is gone after the final release. From then on the pointer serves as
  // an address to compare and is not dereferenced.
  CRedirectLockBytes* object = bytes.get();
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->AddRef(), 3u);
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  // Dropping from 3 to 1 must not close the file; that is left to the release that reaches 0.
  EXPECT_EQ(file.closeCount(), 0);

  KernelCounters counters{};
  kernelGetCounters(&counters);
  EXPECT_EQ(counters.trackedObjects, 1);
  // Clears the kernel's log so that the calls found below belong to the final release.
  kernelClearCallLog();
  EXPECT_EQ(bytes.release(), 0u);
  kernelGetCounters(&counters);
  EXPECT_EQ(counters.trackedObjects, 0);

  // Unregistered before the file is closed, with a source line.
  ASSERT_EQ(kernelCallsOf(ORDINAL_hostUntrackObject), 1);
  // Exactly one matching entry exists, as asserted above; the loop finds it among whatever else
  // the release logged.
  for (int32_t i = 0; i < kernelCallCount(); ++i) {
    const KernelCall* call = kernelCallAt(i);
    if (call->ordinal != ORDINAL_hostUntrackObject) continue;
    EXPECT_EQ(call->pointer, static_cast<const void*>(object));
    EXPECT_GT(call->line, 0);
  }
  const auto closes = file.callsOf(CallKind::Close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, FakeRedirectFile::kHandle);
}

// A count kept without atomic operations would lose updates when threads overlap. Eight threads
// taking 100000 references apiece must bring it from 1 to exactly 800001, and releasing as many
// must bring it back to 1.
TEST_F(ByteArrayTest, ReferencesTakenOnManyThreadsAllCount) {
  openForReading();
  constexpr int kThreads = 8;
  constexpr int kRounds = 100000;
  // All threads start together, so their counting overlaps.
  const auto hammer = [object = bytes.get()](bool take) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ready, object, take] {
        ready.fetch_add(1);
        // Spins instead of sleeping, so the threads leave the loop at nearly the same moment.
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kRounds; ++i) take ? object->AddRef() : object->Release();
      });
    }
    // The threads refer to the local ready counter, so they must be finished before this call
    // returns.
    for (std::thread& thread : threads) thread.join();
  };
  hammer(true);
  EXPECT_EQ(countOf(bytes.get()), 1u + kThreads * kRounds);
  // The fixture's own reference keeps the count at 1 or more, so no thread can destroy the object
  // while others are still using it.
  hammer(false);
  EXPECT_EQ(countOf(bytes.get()), 1u);
  EXPECT_EQ(file.closeCount(), 0);
}

// ---- ReadAt and WriteAt ----------------------------------------------------

struct TransferCase {
  const char* label;
  uint64_t offset;
  uint32_t size;
  // Caps the bytes a read delivers. WriteAtTest uses the same field as the result the write
  // callback reports, and UINT32_MAX leaves the fake's normal behaviour in place in both.
  uint32_t limit;       // most the callback moves at once
  bool failTransfer;    // the callback returns -1
  int64_t seekSkew;     // the seek reports this much beyond what was asked
  bool withCount;       // a count pointer is passed
  HRESULT expected;
  // Zero in the rows that fail or pass no count pointer, where it is not compared.
  uint32_t expectedCount;  // on success
};

// Preset in the count variable, so a count written on failure, even a zero, is noticed.
constexpr uint32_t kUntouched = 0xDEADu;
// These three are Win32 error codes wrapped as HRESULTs: 0x8007 in the upper half and the code,
// 25, 30 or 29, in the lower.
const HRESULT kSeekFault = static_cast<HRESULT>(0x80070019);
const HRESULT kReadFault = static_cast<HRESULT>(0x8007001E);
const HRESULT kWriteFault = static_cast<HRESULT>(0x8007001D);

class ReadAtTest : public ByteArrayTest, public ::testing::WithParamInterface<TransferCase> {};

// A read has to be one seek from the start followed by one read of the full size asked. A short
// result is passed on as it is, not completed by a second read.
TEST_P(ReadAtTest, ReadsThroughOneSeekAndOneRead) {
  const TransferCase& c = GetParam();
  openForReading();
  file.readLimit = c.limit;
  file.failReads = c.failTransfer;
  file.seekSkew = c.seekSkew;
  std::vector<uint8_t> buffer(c.size + 1, 0xEE);  // never empty: an empty vector has no data()
  ULONG count = kUntouched;
  EXPECT_EQ(bytes->ReadAt(large(c.offset), buffer.data(), c.size, c.withCount ? &count : nullptr), c.expected);

  const auto seeks = file.callsOf(CallKind::Seek);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].offset, c.offset) << "both halves of the offset reach the seek";
  EXPECT_EQ(seeks[0].origin, SEEK_ORIGIN_START);
  EXPECT_EQ(seeks[0].handle, FakeRedirectFile::kHandle);
  const auto reads = file.callsOf(CallKind::Read);
  // The seek's answer must be compared with the offset asked before reading, or the bytes would
  // come from the wrong place and still be reported as a success.
  if (c.seekSkew != 0) {
    EXPECT_TRUE(reads.empty()) << "read after a seek that landed elsewhere";
  } else {
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].count, c.size);
    EXPECT_EQ(reads[0].handle, FakeRedirectFile::kHandle);
  }
  // Failure must leave the count as it was. Without a count pointer the variable was not handed
  // over at all, so it has to be unchanged as well.
  if (c.expected != S_OK || !c.withCount) {
    EXPECT_EQ(count, kUntouched);
    return;
  }
  ASSERT_EQ(count, c.expectedCount);
  EXPECT_EQ(0, std::memcmp(buffer.data(), file.data.data() + c.offset, count));
}

// AcrossTheEnd starts at 4000, where 96 bytes are left, and AtTheEnd gets 0; both are successes.
// OffsetBeyondFourGigabytes asks for 0x100000040: cut to 32 bits it would read 64 bytes at 0x40
// instead of none. The row with a skew of 2^32 leaves the lower half of the answer right, so it
// catches a comparison that looks at that half alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAtTest,
    ::testing::Values(TransferCase{"Whole", 100, 512, UINT32_MAX, false, 0, true, S_OK, 512},
                      TransferCase{"ShortReadIsSuccess", 100, 512, 100, false, 0, true, S_OK, 100},
                      TransferCase{"ShortReadWithoutCount", 100, 512, 100, false, 0, false, S_OK, 0},
                      TransferCase{"AcrossTheEnd", kFileSize - 96, 512, UINT32_MAX, false, 0, true, S_OK, 96},
                      TransferCase{"AtTheEnd", kFileSize, 512, UINT32_MAX, false, 0, true, S_OK, 0},
                      TransferCase{"NothingAsked", 8, 0, UINT32_MAX, false, 0, true, S_OK, 0},
                      TransferCase{"ReadFails", 0, 64, UINT32_MAX, true, 0, true, kReadFault, 0},
                      TransferCase{"SeekLandsLowerHalfElsewhere", 100, 64, UINT32_MAX, false, 1, true, kSeekFault, 0},
                      TransferCase{"SeekLandsHigherHalfElsewhere", 100, 64, UINT32_MAX, false, int64_t{1} << 32, true,
                                   kSeekFault, 0},
                      TransferCase{"SeekLandsBefore", 100, 64, UINT32_MAX, false, -100, true, kSeekFault, 0},
                      TransferCase{"OffsetBeyondFourGigabytes", (uint64_t{1} << 32) + 0x40, 64, UINT32_MAX, false, 0,
                                   true, S_OK, 0}),
    [](const auto& info) { return std::string(info.param.label); });

class WriteAtTest : public ByteArrayTest, public ::testing::WithParamInterface<TransferCase> {};

// The mirror of the read test: one seek, then one write that carries the caller's bytes unchanged.
// It checks what the callback was handed, because with an overridden result the fake does not
// store the data.
TEST_P(WriteAtTest, WritesThroughOneSeekAndOneWrite) {
  const TransferCase& c = GetParam();
  openForReading();
  file.failWrites = c.failTransfer;
  file.seekSkew = c.seekSkew;
  // The fake then reports this many bytes without writing them, which is how a short write is
  // produced.
  if (c.limit != UINT32_MAX) file.writeResultOverride = static_cast<int32_t>(c.limit);
  const std::vector<uint8_t> payload = patternBytes(c.size + 3);
  const std::vector<uint8_t> source(payload.begin() + 3, payload.end());
  ULONG count = kUntouched;
  EXPECT_EQ(bytes->WriteAt(large(c.offset), source.data(), c.size, c.withCount ? &count : nullptr), c.expected);

  const auto seeks = file.callsOf(CallKind::Seek);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].offset, c.offset);
  const auto writes = file.callsOf(CallKind::Write);
  if (c.seekSkew != 0) {
    EXPECT_TRUE(writes.empty()) << "write after a seek that landed elsewhere";
  } else {
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].written, source);
    // The position logged before the write shows that the seek had already taken effect.
    EXPECT_EQ(writes[0].positionBefore, static_cast<int64_t>(c.offset));
  }
  if (c.expected != S_OK || !c.withCount) {
    EXPECT_EQ(count, kUntouched);
    return;
  }
  EXPECT_EQ(count, c.expectedCount);
}

// Extends begins at 4086 and ends at 4150, beyond the 4096-byte file, and still counts 64 bytes.
// ShortWriteIsSuccess reports 7 of 512 as S_OK, so callers have to look at the count to notice it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAtTest,
    ::testing::Values(TransferCase{"Whole", 100, 512, UINT32_MAX, false, 0, true, S_OK, 512},
                      TransferCase{"Extends", kFileSize - 10, 64, UINT32_MAX, false, 0, true, S_OK, 64},
                      TransferCase{"ShortWriteIsSuccess", 100, 512, 7, false, 0, true, S_OK, 7},
                      TransferCase{"WithoutCount", 100, 512, UINT32_MAX, false, 0, false, S_OK, 0},
                      TransferCase{"WriteFails", 0, 64, UINT32_MAX, true, 0, true, kWriteFault, 0},
                      TransferCase{"SeekLandsElsewhere", 100, 64, UINT32_MAX, false, 1, true, kSeekFault, 0},
                      TransferCase{"SeekLandsHigherHalfElsewhere", 100, 64, UINT32_MAX, false, int64_t{1} << 32, true,
                                   kSeekFault, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// A null buffer must be refused before the seek, so that a rejected call does not even move the
// file position.
TEST_F(ByteArrayTest, TransfersWithoutBufferAreRefusedBeforeAnyCallback) {
  openForReading();
  ULONG count = kUntouched;
  EXPECT_EQ(bytes->ReadAt(large(0), nullptr, 16, &count), E_POINTER);
  EXPECT_EQ(bytes->WriteAt(large(0), nullptr, 16, &count), E_POINTER);
  EXPECT_EQ(count, kUntouched);
  EXPECT_TRUE(file.calls.empty());
}

// A failed transfer must not put the object into a lasting error state. The second read can repeat
// the same offset because ReadAt seeks for itself and does not depend on where the first one
// stopped.
TEST_F(ByteArrayTest, FailedReadLeavesTheObjectUsable) {
  openForReading();
  uint8_t buffer[32];
  file.failReads = true;
  ASSERT_EQ(bytes->ReadAt(large(64), buffer, sizeof buffer, nullptr), kReadFault);
  file.failReads = false;
  ULONG count = 0;
  ASSERT_EQ(bytes->ReadAt(large(64), buffer, sizeof buffer, &count), S_OK);
  EXPECT_EQ(count, sizeof buffer);
  EXPECT_EQ(0, std::memcmp(buffer, file.data.data() + 64, sizeof buffer));
}

// ---- SetSize ---------------------------------------------------------------

struct SizeCase {
  const char* label;
  uint64_t newSize;
  bool failWrites;
  int32_t writeResult;  // -2: the fake writes for real
  // Set by the fake when it returns an overridden result. If growing fails, SetSize takes its
  // HRESULT from this value.
  DWORD lastError;
  HRESULT expected;
  int expectedWrites;
  // The last byte of the new size when growing, or the new end itself when shrinking.
  uint64_t writeAt;
  uint32_t writeCount;
  // Compared just when the fake really writes; the rows with a failing or overridden write hold 0.
  size_t sizeAfter;
};

class SetSizeTest : public ByteArrayTest, public ::testing::WithParamInterface<SizeCase> {};

// Resizing is done with seeks and at most one write: a single zero byte to grow, an empty write to
// cut. Whatever the outcome of that write, the position the caller had must be restored as the
// last step.
TEST_P(SetSizeTest, ChangesTheSizeAndPutsThePositionBack) {
  const SizeCase& c = GetParam();
  openForReading();
  file.failWrites = c.failWrites;
  file.writeResultOverride = c.writeResult;
  file.writeLastError = c.lastError;
  EXPECT_EQ(bytes->SetSize(large(c.newSize)), c.expected);

  const auto writes = file.callsOf(CallKind::Write);
  // Asserted before the log is indexed, so a missing write ends the test instead of reading past
  // the vector.
  ASSERT_EQ(static_cast<int>(writes.size()), c.expectedWrites);
  if (c.expectedWrites == 1) {
    EXPECT_EQ(static_cast<uint64_t>(writes[0].positionBefore), c.writeAt);
    EXPECT_EQ(writes[0].count, c.writeCount);
    EXPECT_EQ(writes[0].written, std::vector<uint8_t>(c.writeCount, 0));
  }
  if (c.writeResult == -2 && !c.failWrites) {
    EXPECT_EQ(file.data.size(), c.sizeAfter);
  }

  EXPECT_EQ(file.position, kStartPosition);
  ASSERT_FALSE(file.calls.empty());
  const RedirectCall& last = file.calls.back();
  EXPECT_EQ(last.kind, CallKind::Seek);
  EXPECT_EQ(last.offset, static_cast<uint64_t>(kStartPosition));
  EXPECT_EQ(last.origin, SEEK_ORIGIN_START);
  const auto seeks = file.callsOf(CallKind::Seek);
  // Three seeks find the current position, find the end and go back. A size change needs a fourth,
  // to the place of the write.
  EXPECT_EQ(seeks.size(), c.expectedWrites == 0 ? 3u : 4u);
}

// Growing to 5000 writes one byte at 4999; any result but 1 is a failure. Its error keeps the low
// 16 bits, so 0x12345 gives 0x80072345, while 0x80030070 is already an HRESULT and stays. Error 0
// ends as S_OK. Shrinking ignores the result. The 2^32 row overrides the write so that the fake
// does not allocate 4 GiB, and the 2^63 row fails it before the vector could be resized to that
// length.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SetSizeTest,
    ::testing::Values(
        SizeCase{"SameSizeWritesNothing", kFileSize, false, -2, 0, S_OK, 0, 0, 0, kFileSize},
        SizeCase{"LargerWritesOneZeroByteAtTheLastOffset", 5000, false, -2, 0, S_OK, 1, 4999, 1, 5000},
        SizeCase{"OneLarger", kFileSize + 1, false, -2, 0, S_OK, 1, kFileSize, 1, kFileSize + 1},
        SizeCase{"SmallerWritesZeroBytesAtTheNewEnd", 1000, false, -2, 0, S_OK, 1, 1000, 0, 1000},
        SizeCase{"ToNothing", 0, false, -2, 0, S_OK, 1, 0, 0, 0},
        SizeCase{"SmallerIgnoresTheWriteResult", 1000, true, -2, 0, S_OK, 1, 1000, 0, 0},
        // Sizes compare as signed numbers: from 2^63 on a new size is smaller.
        SizeCase{"TopBitSetComparesAsSmaller", uint64_t{1} << 63, true, -2, 0, S_OK, 1, uint64_t{1} << 63, 0, 0},
        SizeCase{"LargerBeyondFourGigabytes", uint64_t{1} << 32, false, 1, 0, S_OK, 1, 0xFFFFFFFFu, 1, 0},
        SizeCase{"GrowFailureGivesTheLastError", 5000, false, 0, 112, static_cast<HRESULT>(0x80070070), 1, 4999, 1, 0},
        SizeCase{"GrowFailureKeepsOnlyTheCode", 5000, false, -1, 0x12345, static_cast<HRESULT>(0x80072345), 1, 4999, 1, 0},
        SizeCase{"GrowFailureWithErrorZeroIsSuccess", 5000, false, 0, 0, S_OK, 1, 4999, 1, 0},
        SizeCase{"GrowFailureWithAnHresultKeepsIt", 5000, false, 2, 0x80030070u, static_cast<HRESULT>(0x80030070), 1,
                 4999, 1, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Stat ------------------------------------------------------------------

void fillWithGarbage(STATSTG* stat) { std::memset(stat, 0xCD, sizeof *stat); }

// Everything but the size and mode has to be zero. Because the callers fill the record with
// garbage first, a field that Stat forgets to set shows up here. The name is left to the callers,
// as it differs between them.
void expectOnlySizeAndMode(const STATSTG& stat, uint64_t size, uint32_t mode) {
  EXPECT_EQ(stat.cbSize.QuadPart, size);
  EXPECT_EQ(stat.grfMode, mode);
  EXPECT_EQ(stat.grfLocksSupported, 0u);
  EXPECT_EQ(stat.type, 0u);
  EXPECT_EQ(stat.grfStateBits, 0u);
  EXPECT_EQ(stat.reserved, 0u);
  for (const FILETIME* t : {&stat.mtime, &stat.ctime, &stat.atime}) {
    EXPECT_EQ(t->dwLowDateTime, 0u);
    EXPECT_EQ(t->dwHighDateTime, 0u);
  }
  const IID zero{};
  EXPECT_EQ(0, std::memcmp(&stat.clsid, &zero, sizeof zero));
}

TEST_F(ByteArrayTest, StatWithNameReportsTheClassNameSizeAndMode) {
  openForReading();
  STATSTG stat;
  fillWithGarbage(&stat);
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(stat.pwcsName, nullptr);
  const WideChar expected[] = WIDE_TEXT("CRedirectLockBytes");
  // Eighteen letters and the terminator at two bytes apiece make 38, so the comparison below
  // covers the terminator as well.
  static_assert(sizeof expected == 38);
  EXPECT_EQ(0, std::memcmp(stat.pwcsName, expected, sizeof expected));
#if defined(_WIN32)
  // The platform's task allocator knows the block's size.
  IMalloc* taskAllocator = nullptr;
  // Asks for the block's size, which shows that exactly the string was allocated, with no room to
  // spare.
  ASSERT_EQ(CoGetMalloc(1, &taskAllocator), S_OK);
  EXPECT_EQ(taskAllocator->GetSize(stat.pwcsName), SIZE_T{38});
  taskAllocator->Release();
#endif
  // Stat allocates the name for its caller, who has to free it with the task allocator's function.
  CoTaskMemFree(stat.pwcsName);
  stat.pwcsName = nullptr;
  // Read access adds nothing and letting others read gives 0x20.
  expectOnlySizeAndMode(stat, kFileSize, 0x20);
  EXPECT_EQ(file.position, kStartPosition);
}

class StatWithoutNameTest : public ByteArrayTest, public ::testing::WithParamInterface<DWORD> {};

// Either flag has to suppress the name and nothing else, so size and mode are checked just as they
// are in the test with a name.
TEST_P(StatWithoutNameTest, MakesNoNameAndStillReportsSizeAndMode) {
  ASSERT_EQ(bytes.create(kRedirectedName, OPEN_READ_WRITE, PERMIT_OTHERS_READ | PERMIT_OTHERS_WRITE), STATUS_OK);
  file.calls.clear();
  file.position = kStartPosition;
  STATSTG stat;
  fillWithGarbage(&stat);
  ASSERT_EQ(bytes->Stat(&stat, GetParam()), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  // Read-write access gives 2 and letting others both read and write gives 0x40.
  expectOnlySizeAndMode(stat, kFileSize, 0x42);

  // The size is the end seek's answer, and the position is put back.
  const auto seeks = file.callsOf(CallKind::Seek);
  // The order matters: the current position must be asked before the seek to the end overwrites
  // it, and it is the offset the last seek goes back to.
  ASSERT_EQ(seeks.size(), 3u);
  EXPECT_EQ(seeks[0].origin, SEEK_ORIGIN_CURRENT);
  EXPECT_EQ(seeks[1].origin, SEEK_ORIGIN_END);
  EXPECT_EQ(seeks[2].origin, SEEK_ORIGIN_START);
  EXPECT_EQ(seeks[2].offset, static_cast<uint64_t>(kStartPosition));
  EXPECT_EQ(file.position, kStartPosition);
  EXPECT_EQ(file.callsOf(CallKind::Read).size() + file.callsOf(CallKind::Write).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Flags, StatWithoutNameTest, ::testing::Values(DWORD{STATFLAG_NONAME}, DWORD{STATFLAG_NOOPEN}));

TEST_F(ByteArrayTest, StatWithoutRecordIsRefused) {
  openForReading();
  // A null record must be caught before the size is looked up, so the log stays empty.
  EXPECT_EQ(bytes->Stat(nullptr, STATFLAG_DEFAULT), E_POINTER);
  EXPECT_TRUE(file.calls.empty());
}

// ---- Flush and locking -----------------------------------------------------

TEST_F(ByteArrayTest, FlushSucceedsWithoutTouchingTheFile) {
  // Flush has nothing to pass on, since the redirect table holds no callback for it, so it reports
  // success at once.
  openForReading();
  EXPECT_EQ(bytes->Flush(), S_OK);
  EXPECT_TRUE(file.calls.empty());
}

struct LockCase {
  uint64_t offset;
  uint64_t size;
  DWORD lockType;
};

class LockingTest : public ByteArrayTest, public ::testing::WithParamInterface<LockCase> {};

// Both calls must give the same refusal whatever the range or lock type, and without asking the
// file.
TEST_P(LockingTest, IsNeverSupported) {
  openForReading();
  const LockCase& c = GetParam();
  EXPECT_EQ(bytes->LockRegion(large(c.offset), large(c.size), c.lockType), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(bytes->UnlockRegion(large(c.offset), large(c.size), c.lockType), STG_E_INVALIDFUNCTION);
  EXPECT_TRUE(file.calls.empty());
}

// Ranges from empty to all bits set, with several lock types, show that the arguments do not
// influence the answer.
INSTANTIATE_TEST_SUITE_P(Arguments, LockingTest,
                         ::testing::Values(LockCase{0, 0, 0}, LockCase{0, 512, 1}, LockCase{512, 4096, 2},
                                           LockCase{0x7FFFFF00, 0x100, 4}, LockCase{~uint64_t{0}, ~uint64_t{0}, 0xFFFFFFFFu}));

// ---- Failed seeks ------------------------------------------------------------

// A seek that fails answers -1. Taken for a position or a size it would read
// as 16 EiB or write at the wrong place: Stat and SetSize fail instead, write
// nothing and leave no name behind.
struct SeekFailureCase {
  const char* label;
  // Seeks from this origin fail, which selects the step that breaks: CURRENT the saving of the
  // position, END the finding of the size, START the later moves.
  int32_t failingOrigin;
  bool stat;           // Stat, else SetSize
  uint64_t newSize;    // SetSize only
};

class SeekFailureTest : public ByteArrayTest, public ::testing::WithParamInterface<SeekFailureCase> {};

TEST_P(SeekFailureTest, IsASeekFaultAndWritesNothing) {
  const SeekFailureCase& c = GetParam();
  openForReading();
  // Set after the byte array has been created, so the failure meets the operation under test and
  // not the setup.
  file.failSeeksFrom = c.failingOrigin;
  if (c.stat) {
    STATSTG stat;
    fillWithGarbage(&stat);
    EXPECT_EQ(bytes->Stat(&stat, STATFLAG_DEFAULT), static_cast<HRESULT>(0x80070019));
    // The name was asked for, but a failing Stat must not hand one out: a caller that sees an
    // error would not know to free it.
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.cbSize.QuadPart, 0u);
  } else {
    EXPECT_EQ(bytes->SetSize(large(c.newSize)), static_cast<HRESULT>(0x80070019));
    EXPECT_TRUE(file.callsOf(CallKind::Write).empty());
    // The target seek failed, so writing anyway would change the file at whatever position it
    // happened to be.
    EXPECT_EQ(file.data.size(), kFileSize);
  }
}

// With START failing, Stat has already learned the size but cannot restore the position, and must
// report the fault with a size of 0. For SetSize the same origin breaks the move to 4999 or 1000,
// before the write, so the file keeps its 4096 bytes.
INSTANTIATE_TEST_SUITE_P(
    Origins, SeekFailureTest,
    ::testing::Values(SeekFailureCase{"StatCurrent", SEEK_ORIGIN_CURRENT, true, 0},
                      SeekFailureCase{"StatEnd", SEEK_ORIGIN_END, true, 0},
                      SeekFailureCase{"StatRestore", SEEK_ORIGIN_START, true, 0},
                      SeekFailureCase{"GrowCurrent", SEEK_ORIGIN_CURRENT, false, 5000},
                      SeekFailureCase{"GrowEnd", SEEK_ORIGIN_END, false, 5000},
                      SeekFailureCase{"GrowToTheLastByte", SEEK_ORIGIN_START, false, 5000},
                      SeekFailureCase{"ShrinkEnd", SEEK_ORIGIN_END, false, 1000},
                      SeekFailureCase{"ShrinkToTheNewEnd", SEEK_ORIGIN_START, false, 1000}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace storagetest
