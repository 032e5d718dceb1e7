// The allocators: counters, 0-byte and overflowing requests, misuse
// detection, the k-th allocation fault and the call log.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/instrumentation.h"
#include "tests/support/kerneltest.h"

namespace {

// Drives hostAlloc, hostAllocZeroed and hostFree, then reads the effect of each call back through
// the counters, the call log or kernelLiveBlockSize. Armed faults, the abort setting, the log and
// the counters are state shared by the whole process, so a test frees what it allocates and sets
// up the switches it needs. The line number and unit name passed with a call are what the log and
// the misuse message report, which is why some tests pass fixed numbers instead of __LINE__.
const WideChar* const unit = WIDE_TEXT("tests/kernel/memory");

using tdbtest::kernelCounters;

class Memory : public tdbtest::KernelTest {};

TEST_F(Memory, CountsLiveBlocksAndBytes) {
  // Later checks are differences from this snapshot, so they hold whatever was live before the
  // test.
  const KernelCounters before = kernelCounters();
  void* first = hostAlloc(10, 4, __LINE__, unit);
  void* second = hostAllocZeroed(3, 7, __LINE__, unit);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(kernelCounters().liveBlocks, before.liveBlocks + 2);
  // Only the requested bytes count, with no header or rounding: 10 x 4 = 40 and 3 x 7 = 21.
  EXPECT_EQ(kernelCounters().liveBytes, before.liveBytes + 40 + 21);
  EXPECT_EQ(hostFree(first, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCounters().liveBlocks, before.liveBlocks + 1);
  EXPECT_EQ(kernelCounters().liveBytes, before.liveBytes + 21);
  EXPECT_EQ(hostFree(second, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCounters().liveBytes, before.liveBytes);
}

TEST_F(Memory, ZeroedBlockIsZeroAndBlocksAreUsable) {
  auto* zeroed = static_cast<uint8_t*>(hostAllocZeroed(1000, 1, __LINE__, unit));
  ASSERT_NE(zeroed, nullptr);
  // ASSERT stops at the first wrong byte, so a bad block gives one failure with its index instead
  // of up to 1000.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  auto* plain = static_cast<uint8_t*>(hostAlloc(1000, 1, __LINE__, unit));
  ASSERT_NE(plain, nullptr);
  std::memset(plain, 0xAB, 1000);
  EXPECT_EQ(hostFree(plain, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(hostFree(zeroed, __LINE__, unit), STATUS_OK);
}

// The cache walk asks for an array of 0 slots and takes null for no memory.
TEST_F(Memory, ZeroBytesGiveDistinctLiveBlocks) {
  // The three requests reach a product of 0 in different ways: no items, items of no size, and
  // both. Each still needs an address of its own, because hostFree is given nothing but the
  // pointer to tell blocks apart.
  void* a = hostAlloc(0, 4, __LINE__, unit);
  void* b = hostAllocZeroed(5, 0, __LINE__, unit);
  void* c = hostAlloc(0, 0, __LINE__, unit);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  // This is an absolute count, unlike the snapshot differences above, so the test needs to start
  // with no live block.
  EXPECT_EQ(kernelCounters().liveBlocks, 3);
  EXPECT_EQ(kernelCounters().liveBytes, 0u);
  for (void* block : {a, b, c}) EXPECT_EQ(hostFree(block, __LINE__, unit), STATUS_OK);
}

// The name becomes the last part of the test's name, so it must be unique among the cases and made
// of characters GoogleTest accepts there, without spaces.
struct OversizeCase {
  const char* name;
  uint32_t count;
  uint32_t size;
};

// WithParamInterface adds the parameter to the ordinary kernel fixture, so each case gets the same
// set-up and tear-down as the other tests.
class OversizeRequest : public tdbtest::KernelTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizeRequest, GivesNullAndCountsNothing) {
  const OversizeCase& c = GetParam();
  // Both allocators multiply count by size, so each must refuse the request by itself; a null from
  // one says nothing about the other.
  EXPECT_EQ(hostAlloc(c.count, c.size, __LINE__, unit), nullptr);
  EXPECT_EQ(hostAllocZeroed(c.count, c.size, __LINE__, unit), nullptr);
  EXPECT_EQ(kernelCounters().liveBlocks, 0);
}

// The first two cases overflow 32 bits. 0x80000000 x 2 is 2^32, which wraps to 0 and would then
// pass for a valid 0-byte request. The other three do not wrap and must be refused for size alone;
// the last asks for 268435457 bytes, one more than 256 MiB.
INSTANTIATE_TEST_SUITE_P(Requests, OversizeRequest,
                         ::testing::Values(
                             // 0x10000 x 0x10001 wraps to 0x10000 in 32 bits.
                             OversizeCase{"ProductWraps", 0x10000, 0x10001},
                             OversizeCase{"ProductWrapsToZero", 0x80000000u, 2},
                             OversizeCase{"CountMax", 0xFFFFFFFFu, 1},
                             OversizeCase{"SizeMax", 1, 0xFFFFFFFFu},
                             OversizeCase{"BeyondBlockLimit", 1, 256u * 1024 * 1024 + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Memory, NullFreeIsHarmless) {
  EXPECT_EQ(hostFree(nullptr, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCounters().misuses, 0);
}

TEST_F(Memory, DoubleAndUnknownFreesAreCountedWhenNotAborting) {
  // Misuse aborts the process by default, so without this the second hostFree would end the test
  // run instead of returning an error.
  kernelSetAbortOnMisuse(0);
  void* block = hostAlloc(8, 1, __LINE__, unit);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(hostFree(block, __LINE__, unit), STATUS_OK);
  EXPECT_NE(hostFree(block, __LINE__, unit), STATUS_OK);
  int onStack = 0;
  EXPECT_NE(hostFree(&onStack, __LINE__, unit), STATUS_OK);
  // One misuse comes from the repeated free and one from the stack address; the valid first free
  // adds none.
  EXPECT_EQ(kernelCounters().misuses, 2);
  EXPECT_EQ(kernelCounters().liveBlocks, 0);
  kernelResetInstrumentation();  // clears the misuses this test made on purpose
  EXPECT_EQ(kernelCounters().misuses, 0);
}

TEST(MemoryDeathTest, DoubleFreeAbortsByDefault) {
  // The threadsafe style starts the test program afresh for the child instead of only forking, so
  // threads already running here cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, which must die with a message matching the pattern. The fixed
  // numbers 77, 78 and 79 show which call is blamed: only the second free carries 79.
  EXPECT_DEATH(
      {
        kernelResetInstrumentation();
        void* block = hostAlloc(8, 1, 77, unit);
        (void)hostFree(block, 78, unit);
        (void)hostFree(block, 79, unit);
      },
      "misuse.*line 79 of tests/kernel/memory");
  tdbtest::expectNothingLeaked();  // the child's blocks never reach this process
}

TEST_F(Memory, FailsTheKthAllocationOnce) {
  // Counting starts at this call and runs across both allocators: hostAlloc is 1, hostAllocZeroed
  // is 2, and the next hostAlloc is 3 and gets null. The fourth succeeds because the fault is
  // spent once it has fired.
  kernelFailAllocation(3);
  void* first = hostAlloc(1, 1, __LINE__, unit);
  void* second = hostAllocZeroed(1, 1, __LINE__, unit);
  void* third = hostAlloc(1, 1, __LINE__, unit);
  void* fourth = hostAlloc(1, 1, __LINE__, unit);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  for (void* block : {first, second, fourth}) EXPECT_EQ(hostFree(block, __LINE__, unit), STATUS_OK);
}

TEST_F(Memory, DisarmedFaultFailsNothing) {
  kernelFailAllocation(2);
  // Passing 0 cancels the pending fault; otherwise b, the second allocation, would be null.
  kernelFailAllocation(0);
  void* a = hostAlloc(1, 1, __LINE__, unit);
  void* b = hostAlloc(1, 1, __LINE__, unit);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(hostFree(a, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(hostFree(b, __LINE__, unit), STATUS_OK);
}

TEST_F(Memory, CallLogRecordsOrdinalsPointersAndLines) {
  // Emptying the log first makes the allocation entry 0 and the release entry 1.
  kernelClearCallLog();
  void* block = hostAlloc(2, 3, 1234, unit);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(hostFree(block, 1240, unit), STATUS_OK);
  ASSERT_EQ(kernelCallCount(), 2);
  const KernelCall* alloc = kernelCallAt(0);
  const KernelCall* release = kernelCallAt(1);
  ASSERT_NE(alloc, nullptr);
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(alloc->ordinal, ORDINAL_hostAlloc);
  EXPECT_EQ(alloc->pointer, block);
  // For an allocation the value is the whole size in bytes, 2 x 3 = 6.
  EXPECT_EQ(alloc->value, 6);
  EXPECT_EQ(alloc->line, 1234);
  EXPECT_EQ(release->ordinal, ORDINAL_hostFree);
  EXPECT_EQ(release->pointer, block);
  EXPECT_EQ(release->line, 1240);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostAlloc), 1);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostFree), 1);
  // An index equal to the count is past the end and gives null, not a stale entry.
  EXPECT_EQ(kernelCallAt(2), nullptr);
  kernelClearCallLog();
  EXPECT_EQ(kernelCallCount(), 0);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostAlloc), 0);
}


// The peak is what was live at the worst moment since the last reset, host
// blocks and bitmap pixels together.
TEST_F(Memory, PeakBytesKeepsTheHighestLiveTotal) {
  kernelResetInstrumentation();
  // A reset sets the peak to what is live at that moment, not to 0, so all later peaks are
  // measured from this sum.
  const uint32_t base = kernelCounters().liveBytes + kernelCounters().livePixelBytes;
  EXPECT_EQ(kernelCounters().peakBytes, base);
  void* first = hostAlloc(1000, 1, __LINE__, unit);
  BitmapRecord bitmap{};
  // At 32 bits a pixel, a row of 10 takes 40 bytes and 10 rows take 400. With the 1000-byte block
  // still live, the total peaks at 1400 above the base.
  ASSERT_EQ(hostInitBitmap(&bitmap, BITMAP_RECORD_SIZE, 10, 10, 32), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap, 1), STATUS_OK);
  EXPECT_EQ(kernelCounters().livePixelBytes, 400u);
  EXPECT_EQ(kernelCounters().peakBytes, base + 1400);
  EXPECT_EQ(hostFree(first, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
  // Both earlier holdings are gone, so the live total is now only base + 200 and must not pull the
  // peak down.
  void* second = hostAlloc(200, 1, __LINE__, unit);
  EXPECT_EQ(kernelCounters().peakBytes, base + 1400) << "the peak stays after the blocks go";
  EXPECT_EQ(kernelCounters().livePixelBytes, 0u);
  EXPECT_EQ(hostFree(second, __LINE__, unit), STATUS_OK);
  kernelResetInstrumentation();
  EXPECT_EQ(kernelCounters().peakBytes, base);
}

TEST_F(Memory, LiveBlockSizeIsKnownOnlyForTheStartOfALiveBlock) {
  auto* block = static_cast<uint8_t*>(hostAlloc(36, 1, __LINE__, unit));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(kernelLiveBlockSize(block), 36u);
  // The lookup matches start addresses only, so a pointer one byte into a live block gives 0, just
  // like one that was never allocated.
  EXPECT_EQ(kernelLiveBlockSize(block + 1), 0u);
  uint8_t local[8];
  EXPECT_EQ(kernelLiveBlockSize(local), 0u);
  EXPECT_EQ(kernelLiveBlockSize(nullptr), 0u);
  EXPECT_EQ(hostFree(block, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelLiveBlockSize(block), 0u);
}

// A host that never reads the log turns it off; the counts per service stay.
TEST_F(Memory, CallLogCanBeTurnedOff) {
  kernelClearCallLog();
  kernelSetCallLog(0);
  void* block = hostAlloc(4, 1, __LINE__, unit);
  EXPECT_EQ(hostFree(block, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCallCount(), 0);
  // Only the entries stop while the log is off; the count per service goes on.
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostAlloc), 1);
  kernelSetCallLog(1);
  block = hostAlloc(4, 1, __LINE__, unit);
  EXPECT_EQ(hostFree(block, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCallCount(), 2);
  // The count includes the allocation made while the log was off, whereas the log holds just the 2
  // calls made since it was turned on again.
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostAlloc), 2);
}

}  // namespace
