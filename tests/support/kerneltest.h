// Base fixture for every test that calls the filter or the kernel: each test
// ends with the kernel's counters showing nothing leaked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "kernel/control.h"
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
#include "platform/diagnostics.h"
#endif

namespace tdbtest {

// Asserts that no block, file handle, tracked object or bitmap is left alive.
inline void expectNothingLeaked() {
  KernelCounters counters{};
  kernelGetCounters(&counters);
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

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { kernelResetInstrumentation(); }
  void TearDown() override {
    expectNothingLeaked();
    kernelResetInstrumentation();
  }
};

// A corpus folder from the environment (set by CTest), if it exists.
inline std::optional<std::filesystem::path> corpusDir(const char* variable = "TDB_CORPUS_DIR") {
  const char* dir = std::getenv(variable);
  if (dir == nullptr || !std::filesystem::is_directory(dir)) return std::nullopt;
  return std::filesystem::path(dir);
}

// UTF-16 form of a path, as the host hands names to the filter.
inline std::basic_string<WideChar> wide(const std::string& utf8) {
  std::basic_string<WideChar> out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) { cp = c & 0x07; n = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<WideChar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<WideChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<WideChar>(cp));
    }
  }
  return out;
}

}  // namespace tdbtest
