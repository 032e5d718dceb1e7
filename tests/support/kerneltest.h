// Base fixture for every test that calls the filter or the kernel: each test
// ends with the kernel's counters showing nothing leaked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "kernel/instrumentation.h"
#include "tests/support/widetext.h"
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
#include "platform/diagnostics.h"
#endif

namespace tdbtest {

// The kernel's counters as they stand.
inline KernelCounters kernelCounters() {
  KernelCounters counters{};
  kernelGetCounters(&counters);
  return counters;
}

// Asserts that no block, file handle, tracked object or bitmap is left alive.
inline void expectNothingLeaked() {
  const KernelCounters counters = kernelCounters();
  EXPECT_EQ(counters.liveBlocks, 0) << "host blocks still allocated";
  EXPECT_EQ(counters.openFiles, 0) << "host file handles still open";
  EXPECT_EQ(counters.trackedObjects, 0) << "tracked objects not untracked";
  EXPECT_EQ(counters.liveBitmaps, 0) << "bitmaps not released";
  EXPECT_EQ(counters.misuses, 0) << "double or unknown frees, bad handles";
  EXPECT_EQ(kernelOpenMemoryRedirects(), 0) << "redirected files still open";
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
  EXPECT_EQ(platformLiveObjectCount(), 0) << "storage objects still alive";
#endif
}

// Every test starts and ends with no fault armed, in the kernel and, on
// Linux, in the storage stand-in.
inline void clearInjectedFaults() {
  kernelResetInstrumentation();
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
  platformClearFaults();
#endif
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { clearInjectedFaults(); }
  void TearDown() override {
    expectNothingLeaked();
    clearInjectedFaults();
  }
};

}  // namespace tdbtest
