// What a host sees of a Thumbs.db page by page, for the tests of the census
// kept per version of a file: a file that has settled, every page through
// one session or many, and the same pages counted at every call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/docutils/docutils.h"
#include "filterfixture.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/keptcensus.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "hostdrive.h"
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
#include "platform/diagnostics.h"
#endif

namespace filtertest {

// Waits until the census would keep its answer for `name`, as it would for a
// file at rest.
inline void waitUntilSettled(const WideChar* name) {
  FileVersion version;
  for (int i = 0; i < 200 && !settledFileVersion(name, &version); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(settledFileVersion(name, &version)) << "the file never settled";
}

// What a host sees of one page: both operations' statuses, the description
// and the rows.
struct PageSeen {
  int32_t infoStatus = 0;
  int32_t loadStatus = 0;
  int32_t totalPages = 0;
  int32_t pageNumber = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const PageSeen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PageSeen& page) {
  return out << "{info " << page.infoStatus << ", load " << page.loadStatus << ", page " << page.pageNumber << " of "
             << page.totalPages << ", " << page.width << " x " << page.height << " x " << page.bitsPerPixel << ", "
             << page.pixels.size() << " pixel bytes}";
}

// Describes and loads `page` of `name` in the session `cache`, as a host does.
inline PageSeen seePage(const WideChar* name, int32_t page, FilterCacheRecord* cache) {
  const DrivenPage driven = describeAndLoad(name, page, cache);
  PageSeen seen;
  seen.infoStatus = driven.infoStatus;
  seen.loadStatus = driven.loadStatus;
  if (driven.infoStatus != STATUS_OK) return seen;
  seen.totalPages = driven.info.totalPages;
  seen.pageNumber = driven.info.pageNumber;
  seen.width = driven.info.width;
  seen.height = driven.info.height;
  seen.bitsPerPixel = driven.info.bitsPerPixel;
  seen.pixels = driven.pixels;
  return seen;
}

// Every page of `name` in the session `session`, and page 32000 (past the
// end), which the query describes as the last page and the load reads as the
// first.
inline std::vector<PageSeen> seeEveryPageIn(const WideChar* name, FilterCacheRecord* session) {
  std::vector<PageSeen> pages{seePage(name, 1, session)};
  for (int32_t page = 2; page <= pages.front().totalPages; ++page) pages.push_back(seePage(name, page, session));
  pages.push_back(seePage(name, 32000, session));
  return pages;
}

// The same in a session of their own, ended afterwards.
inline std::vector<PageSeen> seeEveryPage(const WideChar* name) {
  FilterCacheRecord session{};
  std::vector<PageSeen> pages = seeEveryPageIn(name, &session);
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(session.privateData), 0), STATUS_OK);
  return pages;
}

// The same pages of `bytes` counted at every call: a redirected name is never
// kept.
inline std::vector<PageSeen> seeEveryPageCounted(const std::vector<uint8_t>& bytes) {
  const WideChar* name = WIDE_TEXT("memory:counted-at-every-call.db");
  EXPECT_EQ(kernelRedirectFromMemory(name, bytes.data(), static_cast<uint32_t>(bytes.size())), STATUS_OK);
  std::vector<PageSeen> pages = seeEveryPage(name);
  kernelUnregisterRedirect(name);
  return pages;
}

// The census of `name` on its own: status, count and how it answered.
struct CensusSeen {
  int32_t status = 0;
  uint32_t count = 0;
  CensusPages::Answer answer = CensusPages::Answer::counted;
};

inline CensusSeen census(const WideChar* name) {
  CensusSeen seen;
  CensusPages pages(1);
  seen.status = runCensus(name, &seen.count, nullptr, &pages);
  seen.answer = pages.answer;
  return seen;
}

// A settled file's pages, through one session and through 16 at once, are
// the pages a count at every call gives; every call but the first is
// answered from what was kept.
inline void expectKeptPagesAsCounted(const std::string& label, const WideChar* name, const std::vector<uint8_t>& bytes) {
  SCOPED_TRACE(label);
  const std::vector<PageSeen> counted = seeEveryPageCounted(bytes);
  ASSERT_FALSE(counted.empty());

  keptcensus::forgetAll();
  const keptcensus::Statistics before = keptcensus::statistics();
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
  platformClearFaults();
#endif
  EXPECT_EQ(seeEveryPage(name), counted);
  const keptcensus::Statistics after = keptcensus::statistics();
  if (counted.front().infoStatus == STATUS_OK) {
    // Every query counts, and so does every load: one kept, the rest served.
    EXPECT_EQ(after.kept - before.kept, 1u);
    EXPECT_EQ(after.served - before.served, 2 * counted.size() - 1);
#if defined(TDB_HAVE_PLATFORM_DIAGNOSTICS)
    // The census's open, and the first page's, which the session keeps.
    EXPECT_EQ(platformCallCount(PlatformCall::StgOpenStorage), 2);
#endif
  }

  constexpr int kWorkers = 16;
  std::vector<std::vector<PageSeen>> seen(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) workers.emplace_back([&, w] { seen[w] = seeEveryPage(name); });
  for (std::thread& worker : workers) worker.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(seen[w], counted) << "worker " << w;
}

}  // namespace filtertest
