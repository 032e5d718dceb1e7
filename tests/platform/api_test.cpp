// The Windows names of the platform layer: interface tables in the published
// order, interface identifiers as the platform compares them, task memory and
// the last error. (The platform's own values for results and flags are what
// the Windows suites compare the stand-in's behaviour with.)
#include <cstddef>
#include <thread>

#include "platformtest.h"

namespace {

using namespace platformtest;

// Slot of a virtual method in its table. The Itanium C++ ABI, which GCC and
// Clang use on i386, stores a pointer to a virtual member as 1 + the byte
// offset of its slot.
template <typename Method>
int slotOf(Method method) {
  // On i386 IUnknown::Release, the third method, is stored as 1 + 2 * 4 = 9, and (9 - 1) / 4 gives
  // slot 2.
  ptrdiff_t raw = 0;
  static_assert(sizeof(Method) >= sizeof raw);
  // A member pointer cannot be cast to an integer, so its bytes are copied. Only the first word is
  // taken; the one after it holds the adjustment to this.
  std::memcpy(&raw, &method, sizeof raw);
  return static_cast<int>((raw - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

// Callers reach these methods by slot number, so moving a declaration would make them call another
// method although everything still compiles.
TEST(PlatformNamesTest, InterfaceTablesHaveThePublishedOrder) {
  EXPECT_EQ(slotOf(&IUnknown::QueryInterface), 0);
  EXPECT_EQ(slotOf(&IUnknown::AddRef), 1);
  EXPECT_EQ(slotOf(&IUnknown::Release), 2);
  // A derived interface continues the numbering of its base: IUnknown takes slots 0 to 2,
  // ISequentialStream 3 and 4, and IStream starts at 5. ILockBytes, IEnumSTATSTG and IStorage
  // derive from IUnknown directly and start at 3.
  EXPECT_EQ(slotOf(&ISequentialStream::Read), 3);
  EXPECT_EQ(slotOf(&ISequentialStream::Write), 4);
  EXPECT_EQ(slotOf(&IStream::Seek), 5);
  EXPECT_EQ(slotOf(&IStream::SetSize), 6);
  EXPECT_EQ(slotOf(&IStream::CopyTo), 7);
  EXPECT_EQ(slotOf(&IStream::Commit), 8);
  EXPECT_EQ(slotOf(&IStream::Revert), 9);
  EXPECT_EQ(slotOf(&IStream::LockRegion), 10);
  EXPECT_EQ(slotOf(&IStream::UnlockRegion), 11);
  EXPECT_EQ(slotOf(&IStream::Stat), 12);
  EXPECT_EQ(slotOf(&IStream::Clone), 13);
  EXPECT_EQ(slotOf(&ILockBytes::ReadAt), 3);
  EXPECT_EQ(slotOf(&ILockBytes::WriteAt), 4);
  EXPECT_EQ(slotOf(&ILockBytes::Flush), 5);
  EXPECT_EQ(slotOf(&ILockBytes::SetSize), 6);
  EXPECT_EQ(slotOf(&ILockBytes::LockRegion), 7);
  EXPECT_EQ(slotOf(&ILockBytes::UnlockRegion), 8);
  EXPECT_EQ(slotOf(&ILockBytes::Stat), 9);
  EXPECT_EQ(slotOf(&IEnumSTATSTG::Next), 3);
  EXPECT_EQ(slotOf(&IEnumSTATSTG::Skip), 4);
  EXPECT_EQ(slotOf(&IEnumSTATSTG::Reset), 5);
  EXPECT_EQ(slotOf(&IEnumSTATSTG::Clone), 6);
  EXPECT_EQ(slotOf(&IStorage::CreateStream), 3);
  EXPECT_EQ(slotOf(&IStorage::OpenStream), 4);
  EXPECT_EQ(slotOf(&IStorage::CreateStorage), 5);
  EXPECT_EQ(slotOf(&IStorage::OpenStorage), 6);
  EXPECT_EQ(slotOf(&IStorage::CopyTo), 7);
  EXPECT_EQ(slotOf(&IStorage::MoveElementTo), 8);
  EXPECT_EQ(slotOf(&IStorage::Commit), 9);
  EXPECT_EQ(slotOf(&IStorage::Revert), 10);
  EXPECT_EQ(slotOf(&IStorage::EnumElements), 11);
  EXPECT_EQ(slotOf(&IStorage::DestroyElement), 12);
  EXPECT_EQ(slotOf(&IStorage::RenameElement), 13);
  EXPECT_EQ(slotOf(&IStorage::SetElementTimes), 14);
  EXPECT_EQ(slotOf(&IStorage::SetClass), 15);
  EXPECT_EQ(slotOf(&IStorage::SetStateBits), 16);
  EXPECT_EQ(slotOf(&IStorage::Stat), 17);
}

TEST(PlatformNamesTest, InterfaceIdentifiersHaveTheirPublishedValues) {
  const GUID unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  EXPECT_TRUE(IsEqualIID(IID_IUnknown, unknown));
  EXPECT_EQ(IID_ILockBytes.Data1, 0x0000000Au);
  EXPECT_EQ(IID_IStorage.Data1, 0x0000000Bu);
  EXPECT_EQ(IID_IStream.Data1, 0x0000000Cu);
  EXPECT_EQ(IID_IEnumSTATSTG.Data1, 0x0000000Du);
  // These four differ from IUnknown's identifier only in Data1, so the other fields are compared
  // with zero and with its last eight bytes.
  for (const IID* iid : {&IID_ILockBytes, &IID_IStorage, &IID_IStream, &IID_IEnumSTATSTG}) {
    EXPECT_EQ(iid->Data2, 0);
    EXPECT_EQ(iid->Data3, 0);
    EXPECT_EQ(std::memcmp(iid->Data4, unknown.Data4, 8), 0);
  }
  EXPECT_EQ(IID_ISequentialStream.Data1, 0x0C733A30u);
  EXPECT_EQ(IID_ISequentialStream.Data3, 0x11CE);
  EXPECT_FALSE(IsEqualIID(IID_IStorage, IID_IStream));
  // Identifiers are laid out as the 16 bytes the platform compares.
  const uint8_t bytes[16] = {0x0B, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  // Data1 is a little-endian integer, so 0x0000000B begins with the byte 0x0B. Data4 is a byte
  // array and keeps its written order.
  EXPECT_EQ(std::memcmp(&IID_IStorage, bytes, 16), 0);
}

class TaskMemoryTest : public PlatformTest {};

// This test does not use the PlatformTest fixture and compares absolute counts, so it needs a
// start with no live platform object.
TEST(TaskMemoryMisuseTest, BlocksAreCountedAndMisuseIsCaught) {
  void* a = CoTaskMemAlloc(38);
  void* empty = CoTaskMemAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(empty, nullptr) << "a zero-byte block is still a block";
  EXPECT_NE(a, empty);
  EXPECT_EQ(platformLiveObjectCount(), 2);
  // The count stays at 2 because one block takes the place of another. From here on only grown may
  // be freed, not a.
  void* grown = CoTaskMemRealloc(a, 4000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(platformLiveObjectCount(), 2);
  CoTaskMemFree(grown);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(platformLiveObjectCount(), 0);

  // Abort must be off before the bad free below and is switched on again before the result is
  // checked. The counter is compared as a difference, so earlier misuses do not matter.
  platformSetAbortOnMisuse(false);
  PlatformCounters before{}, after{};
  platformGetCounters(&before);
  int local = 0;
  CoTaskMemFree(&local);
  platformGetCounters(&after);
  platformSetAbortOnMisuse(true);
  EXPECT_EQ(after.misuses, before.misuses + 1);
}

TEST_F(TaskMemoryTest, InjectedAllocationFailure) {
  // The 2 selects the second call: the first allocation succeeds, the second returns null and the
  // third succeeds again, so the failure strikes once.
  platformFailCall(PlatformCall::CoTaskMemAlloc, 2, S_OK);
  void* first = CoTaskMemAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  void* third = CoTaskMemAlloc(8);
  EXPECT_NE(third, nullptr);
  CoTaskMemFree(first);
  CoTaskMemFree(third);
}

TEST(LastErrorTest, IsPerThread) {
  SetLastError(ERROR_SEEK);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(ERROR_READ_FAULT);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
  });
  // Joining first makes sure that the other thread has set its own error before this thread's
  // value is checked.
  other.join();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEEK));
  // Leaves no error behind for later tests that run on this thread.
  SetLastError(0);
}

}  // namespace
