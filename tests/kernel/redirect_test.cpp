// The redirect registry, hostGetRedirectCallbacks and the kernel's
// memory-backed callbacks, directly and through hostOpenFile.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/instrumentation.h"
#include "tests/support/kerneltest.h"

namespace {

// Binds names to callback tables, either made by the kernel over a copy of some bytes or supplied
// by the test, and checks what callers get from them. A test registers a name, then fetches its
// table and calls the slots directly, or lets hostOpenFile do so. Opening gives a handle that the
// read, seek, write and close slots take, each along with the user data stored for that slot. The
// registry outlives a single test, so the fixture unregisters both names afterwards.
const WideChar* const memoryName = WIDE_TEXT("memory:picture.db");
const WideChar* const otherName = WIDE_TEXT("memory:other.db");

// Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a read from a
// slightly wrong place shows up. Byte 0 is 5, and byte 92 is 92 x 13 + 5 = 1201, which is 177 in 8
// bits.
std::vector<uint8_t> bytes(size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 13 + 5);
  return out;
}

class Redirect : public tdbtest::KernelTest {
 protected:
  // Runs even when an ASSERT ends a test early, so no registration reaches the next one. Names
  // that were never registered, or are already unregistered, are passed here too.
  void TearDown() override {
    kernelUnregisterRedirect(memoryName);
    kernelUnregisterRedirect(otherName);
    KernelTest::TearDown();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller still gets a table, so callers that go on to use a slot should check it or the
  // handle it gives.
  static RedirectCallbacks tableFor(const WideChar* name) {
    RedirectCallbacks table{};
    EXPECT_EQ(hostGetRedirectCallbacks(name, &table, REDIRECT_CALLBACKS_SIZE, 0, 0), STATUS_OK);
    return table;
  }
};

TEST_F(Redirect, RegisteredNamesAreRedirected) {
  EXPECT_EQ(hostIsNameRedirected(memoryName, -1), 0);
  const std::vector<uint8_t> data = bytes(10);
  ASSERT_EQ(kernelRedirectFromMemory(memoryName, data.data(), 10), STATUS_OK);
  EXPECT_NE(hostIsNameRedirected(memoryName, -1), 0);
  EXPECT_EQ(hostIsNameRedirected(otherName, -1), 0);
  EXPECT_EQ(hostIsNameRedirected(nullptr, -1), 0);
  kernelUnregisterRedirect(memoryName);
  EXPECT_EQ(hostIsNameRedirected(memoryName, -1), 0);
}

TEST_F(Redirect, GetCallbacksFailsForUnknownNamesAndBadArguments) {
  RedirectCallbacks table;
  // Filling the table with junk first shows that the failing call itself clears the slots; a
  // zeroed table would pass even if it were left untouched.
  std::memset(&table, 0x5A, sizeof(table));
  EXPECT_EQ(hostGetRedirectCallbacks(memoryName, &table, REDIRECT_CALLBACKS_SIZE, 0, 0), STATUS_OPEN_FAILED);
  EXPECT_EQ(table.openCallback, nullptr) << "an unknown name leaves no callable slot";
  EXPECT_EQ(table.closeCallback, nullptr);
  const std::vector<uint8_t> data = bytes(4);
  // With the name registered, each failure below can only come from the argument that is wrong in
  // that call.
  ASSERT_EQ(kernelRedirectFromMemory(memoryName, data.data(), 4), STATUS_OK);
  EXPECT_EQ(hostGetRedirectCallbacks(memoryName, &table, 60, 0, 0), STATUS_BAD_FORMAT);
  EXPECT_EQ(hostGetRedirectCallbacks(memoryName, nullptr, REDIRECT_CALLBACKS_SIZE, 0, 0), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(hostGetRedirectCallbacks(nullptr, &table, REDIRECT_CALLBACKS_SIZE, 0, 0), STATUS_NULL_ARGUMENT);
  // Name, table and size are all valid in the next call, so the result can only be the armed
  // error, passed on unchanged.
  kernelFailService(ORDINAL_hostGetRedirectCallbacks, -1846);
  EXPECT_EQ(hostGetRedirectCallbacks(memoryName, &table, REDIRECT_CALLBACKS_SIZE, 0, 0), -1846);
}

TEST_F(Redirect, MemoryCallbacksReadSeekAndClose) {
  const std::vector<uint8_t> data = bytes(100);
  ASSERT_EQ(kernelRedirectFromMemory(memoryName, data.data(), 100), STATUS_OK);
  const RedirectCallbacks table = tableFor(memoryName);
  ASSERT_NE(table.openCallback, nullptr);
  const int32_t handle = table.openCallback(memoryName, OPEN_READ, PERMIT_OTHERS_READ, table.openUserData);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(kernelOpenMemoryRedirects(), 1);

  uint8_t buffer[64];
  EXPECT_EQ(table.readCallback(handle, buffer, 30, table.readUserData), 30);
  EXPECT_EQ(std::memcmp(buffer, data.data(), 30), 0);
  // Moving by 0 from the current position reports it without changing it: 30, the bytes just read.
  EXPECT_EQ(table.seekCallback(handle, 0, 0, SEEK_ORIGIN_CURRENT, table.seekUserData), 30);
  EXPECT_EQ(table.seekCallback(handle, 0, 0, SEEK_ORIGIN_END, table.seekUserData), 100);
  // The offset comes as two 32-bit halves, low half first. 0xFFFFFFF8 with a high half of
  // 0xFFFFFFFF is -8 in 64 bits, and 100 - 8 = 92.
  EXPECT_EQ(table.seekCallback(handle, static_cast<uint32_t>(-8), 0xFFFFFFFFu, SEEK_ORIGIN_END, table.seekUserData),
            92);
  EXPECT_EQ(table.readCallback(handle, buffer, 64, table.readUserData), 8) << "short at the end";
  EXPECT_EQ(buffer[0], data[92]);
  // At the end a read gives 0, not the -1 that stands for failure.
  EXPECT_EQ(table.readCallback(handle, buffer, 64, table.readUserData), 0);
  // A high half of 1 with a low half of 0 is 2^32, so this fails if the high half is dropped
  // anywhere. The read that follows finds nothing there and gives 0.
  EXPECT_EQ(table.seekCallback(handle, 0, 1, SEEK_ORIGIN_START, table.seekUserData), int64_t{1} << 32)
      << "64-bit positions past the end are allowed";
  EXPECT_EQ(table.readCallback(handle, buffer, 4, table.readUserData), 0);
  // All bits set in both halves is -1, and counted from the start that would be a position before
  // the file, so the seek is refused.
  EXPECT_EQ(table.seekCallback(handle, static_cast<uint32_t>(-1), 0xFFFFFFFFu, SEEK_ORIGIN_START, table.seekUserData),
            -1);
  EXPECT_EQ(table.writeCallback(handle, buffer, 4, table.writeUserData), -1) << "the copy is read-only";

  // A second open has its own position.
  const int32_t second = table.openCallback(memoryName, OPEN_READ, PERMIT_OTHERS_READ, table.openUserData);
  ASSERT_NE(second, -1);
  EXPECT_NE(second, handle);
  EXPECT_EQ(kernelOpenMemoryRedirects(), 2);
  // The first handle was left far past the end, so getting 2 bytes from the beginning shows that
  // the two positions are separate.
  EXPECT_EQ(table.readCallback(second, buffer, 2, table.readUserData), 2);
  EXPECT_EQ(buffer[0], data[0]);
  (void)table.closeCallback(second, table.closeUserData);
  (void)table.closeCallback(handle, table.closeUserData);
  EXPECT_EQ(kernelOpenMemoryRedirects(), 0);
}

TEST_F(Redirect, MemoryCopyIsPrivateAndOutlivesUnregistering) {
  std::vector<uint8_t> data = bytes(16);
  ASSERT_EQ(kernelRedirectFromMemory(memoryName, data.data(), 16), STATUS_OK);
  // Saved before the source changes: the byte is 5 here and 250 after the flip, so reading 5 later
  // proves the data was copied.
  const uint8_t first = data[0];
  data[0] ^= 0xFF;  // the kernel keeps its own copy
  // The table has to be fetched while the name is still registered, since the lookup fails
  // afterwards. Its open slot stays callable after that, but answers -1.
  const RedirectCallbacks table = tableFor(memoryName);
  const int32_t handle = table.openCallback(memoryName, OPEN_READ, PERMIT_OTHERS_READ, table.openUserData);
  ASSERT_NE(handle, -1);
  kernelUnregisterRedirect(memoryName);
  EXPECT_EQ(table.openCallback(memoryName, OPEN_READ, PERMIT_OTHERS_READ, table.openUserData), -1)
      << "no new opens once unregistered";
  uint8_t byte = 0;
  EXPECT_EQ(table.readCallback(handle, &byte, 1, table.readUserData), 1) << "open handles keep their bytes";
  EXPECT_EQ(byte, first);
  (void)table.closeCallback(handle, table.closeUserData);
}

TEST_F(Redirect, HostFilesOfARedirectedNameUseItsCallbacks) {
  const std::vector<uint8_t> data = bytes(5000);
  ASSERT_EQ(kernelRedirectFromMemory(memoryName, data.data(), 5000), STATUS_OK);
  const HostFile file = hostOpenFile(memoryName, OPEN_READ, PERMIT_OTHERS_READ);
  ASSERT_NE(file, HOST_INVALID_FILE);
  KernelCounters counters{};
  kernelGetCounters(&counters);
  // One open shows in two counts: the host file here, and the memory handle beneath it in the next
  // check.
  EXPECT_EQ(counters.openFiles, 1);
  EXPECT_EQ(kernelOpenMemoryRedirects(), 1);
  uint8_t buffer[56];
  // hostSeekFile returns a status, unlike the seek callback, which returns the position. From 4990
  // only 10 of the 5000 bytes are left, so the read of 56 comes up short.
  ASSERT_EQ(hostSeekFile(file, 4990, 0, SEEK_ORIGIN_START), STATUS_OK);
  EXPECT_EQ(hostReadFile(file, buffer, 56), 10);
  EXPECT_EQ(buffer[0], data[4990]);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
  // Closing the host file must also close the handle it opened through the callbacks.
  EXPECT_EQ(kernelOpenMemoryRedirects(), 0);
}

// Test doubles install their own callbacks, for instance to fail the open.
int32_t TDB_STDCALL refuseOpen(const WideChar*, int32_t, int32_t, void* userData) {
  // Counting through the user data shows both that this callback ran and that it was given the
  // pointer stored at registration.
  ++*static_cast<int*>(userData);
  return -1;
}

TEST_F(Redirect, RegisteredCallbacksAreCopiedAndReplaceEarlierOnes) {
  // The registry keeps the address of this local variable, so the name must not be opened after
  // the test returns; TearDown unregisters it.
  int opens = 0;
  RedirectCallbacks callbacks{};
  callbacks.openCallback = refuseOpen;
  callbacks.openUserData = &opens;
  const std::vector<uint8_t> data = bytes(8);
  // Registered first so that the next call has an entry to replace. If the memory entry survived,
  // the open below would succeed.
  ASSERT_EQ(kernelRedirectFromMemory(otherName, data.data(), 8), STATUS_OK);
  ASSERT_EQ(kernelRegisterRedirect(otherName, &callbacks), STATUS_OK);
  callbacks.openCallback = nullptr;  // the registry holds its own copy
  const RedirectCallbacks table = tableFor(otherName);
  EXPECT_EQ(table.openCallback, &refuseOpen);
  EXPECT_EQ(table.openUserData, &opens);
  // The callback's -1 reaches the caller as HOST_INVALID_FILE. The count of 1 also shows that
  // fetching the table opened nothing and that the failed open was not retried.
  EXPECT_EQ(hostOpenFile(otherName, OPEN_READ, PERMIT_OTHERS_READ), HOST_INVALID_FILE);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(kernelRegisterRedirect(nullptr, &callbacks), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelRegisterRedirect(otherName, nullptr), STATUS_NULL_ARGUMENT);
}

TEST_F(Redirect, EmptyMemoryFileReadsNothing) {
  // Null data is accepted only because the size is 0; the same pointer with a size of 3 is refused
  // at the end of the test.
  ASSERT_EQ(kernelRedirectFromMemory(memoryName, nullptr, 0), STATUS_OK);
  const HostFile file = hostOpenFile(memoryName, OPEN_READ, PERMIT_OTHERS_READ);
  ASSERT_NE(file, HOST_INVALID_FILE);
  uint8_t buffer[8];
  EXPECT_EQ(hostReadFile(file, buffer, 8), 0);
  EXPECT_EQ(hostCloseFile(file), STATUS_OK);
  EXPECT_EQ(kernelRedirectFromMemory(memoryName, nullptr, 3), STATUS_NULL_ARGUMENT);
}

}  // namespace
