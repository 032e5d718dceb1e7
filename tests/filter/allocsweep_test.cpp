// Every allocation of a query and of a load may fail: the k-th allocation is
// failed for every k until the call succeeds, and each time the call gives
// -1 and leaves nothing behind. The fault
// tables beside these pin the statuses of chosen steps; this sweep reaches
// every step, whatever the order of the allocations.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "cachewriter.h"
#include "filterfixture.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "hostdrive.h"
#include "laterwriter.h"
#include "pictures.h"
#include "thumbsstreams.h"
#include "type1stream.h"

namespace {

using filtertest::TempFile;

// A call's status when one of its allocations fails: no memory, wherever it
// happens.
const std::set<int32_t> kAllocationFailureStatuses = {STATUS_NO_MEMORY};

// More allocations than any call makes: the sweep ends before this.
constexpr int32_t kMaxAllocations = 200;

struct SweepCase {
  const char* name;
  std::vector<uint8_t> (*file)();
  bool withCache;
};

std::vector<uint8_t> originalCache() {
  cachewriter::File cache;
  cachewriter::Entry entry;
  entry.identifier.assign(8, 'i');
  entry.payload = pictures::makePng(5, 4, 3);
  cache.entries = {entry, entry};
  return cachewriter::write(cache);
}

std::vector<uint8_t> windows10Cache() {
  laterwriter::File file;
  laterwriter::Entry entry;
  entry.payload = pictures::makeBmp(4, 3, 32);
  entry.width = 4;
  entry.height = 3;
  file.entries = {entry, entry};
  return laterwriter::write(file);
}

std::vector<uint8_t> thumbsDb() {
  return cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, pictures::makeJpeg(6, 5, false))),
                           cfbwriter::stream(u"2", filtertest::vistaStream(pictures::makePng(3, 3, 4)))});
}

// Page 2 a type-1 stream, whose JPEG the filter assembles in a block of its
// own.
std::vector<uint8_t> type1ThumbsDb() {
  return cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, pictures::makeJpeg(6, 5, false))),
                           cfbwriter::stream(u"2", pictures::makeType1Stream(7, 6))});
}

class AllocationSweep : public tdbtest::KernelTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(AllocationSweep, EveryFailureIsAStatusAndLeavesNothing) {
  TempFile file(GetParam().file());
  int32_t k = 1;
  for (; k <= kMaxAllocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    FilterCacheRecord record{};
    kernelFailAllocation(k);
    const filtertest::DrivenPage page =
        filtertest::describeAndLoad(file.name(), 2, GetParam().withCache ? &record : nullptr);
    kernelFailAllocation(0);
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
    tdbtest::expectNothingLeaked();
    // Fewer allocations than k: the armed failure never came, and both calls
    // must have succeeded. A failure that came but was absorbed is no end.
    if (page.allocations < k) {
      EXPECT_EQ(page.infoStatus, STATUS_OK);
      EXPECT_EQ(page.loadStatus, STATUS_OK);
      break;
    }
    if (page.infoStatus == STATUS_OK && page.loadStatus == STATUS_OK) continue;
    const int32_t status = page.infoStatus != STATUS_OK ? page.infoStatus : page.loadStatus;
    EXPECT_EQ(kAllocationFailureStatuses.count(status), 1u) << "status " << status;
  }
  RecordProperty("allocations", k - 1);
  EXPECT_GT(k, 1) << "the first allocation failed without a failing call";
  EXPECT_LE(k, kMaxAllocations) << "the call never succeeded";
}

INSTANTIATE_TEST_SUITE_P(Files, AllocationSweep,
                         ::testing::Values(SweepCase{"OriginalCache", originalCache, true},
                                           SweepCase{"OriginalCacheWithoutRecord", originalCache, false},
                                           SweepCase{"Windows10Cache", windows10Cache, true},
                                           SweepCase{"ThumbsDb", thumbsDb, true},
                                           SweepCase{"ThumbsDbWithoutRecord", thumbsDb, false},
                                           SweepCase{"Type1ThumbsDb", type1ThumbsDb, true},
                                           SweepCase{"Type1ThumbsDbWithoutRecord", type1ThumbsDb, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
