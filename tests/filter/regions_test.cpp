// Every region a page takes from a cache entry lies inside that entry and
// inside the file, in every layout: a damaged size makes the page fail as the
// short read it would have been, never shows another entry's bytes, and
// takes no memory for bytes the file does not hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cachewriter.h"
#include "filterfixture.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "hostdrive.h"
#include "laterwriter.h"
#include "pictures.h"

namespace {

using filtertest::TempFile;

// Entry header fields a case overrides, given what the writer would store.
struct Fields {
  uint32_t entrySize;    // as written: the whole entry
  uint32_t payloadSize;  // as written: the payload's bytes
  uint32_t previousPayloadSize;
  std::optional<uint32_t> newEntrySize;
  std::optional<uint32_t> dataSize;
  std::optional<uint32_t> nameSize;
  std::optional<uint32_t> paddingSize;
};

struct RegionCase {
  const char* name;
  void (*damage)(Fields&);
  bool unknownPicture;  // the page's payload is no picture: the original layout takes its fallback region
  bool originalLayout;  // the case means something in the original layout, whose payload fills the entry's tail
  bool laterLayouts;
};

constexpr uint32_t k256MiB = 256u << 20;

const RegionCase kCases[] = {
    {"DataSizePastTheEntry", [](Fields& f) { f.dataSize = f.entrySize + 1; }, false, true, true},
    // The original layout's tail then starts at the previous entry's picture.
    {"DataSizeReachingThePreviousPicture", [](Fields& f) { f.dataSize = f.entrySize + f.previousPayloadSize; },
     false, true, true},
    {"DataSizeThatWraps", [](Fields& f) { f.dataSize = 0xFFFFFFF0; }, false, true, true},
    // The entry claims 256 MiB and its payload lies inside it, past the file.
    {"PayloadPastTheEndOfTheFile",
     [](Fields& f) {
       f.newEntrySize = k256MiB + 4096;
       f.dataSize = k256MiB;
     },
     false, true, true},
    // The original layout's fallback region after the name, or a later
    // layout's payload, would begin past the entry.
    {"NamePastTheEntry", [](Fields& f) { f.nameSize = 0xFFFFFF00; }, true, true, true},
    {"NameThatWrapsTheFallbackRegion", [](Fields& f) { f.nameSize = 0xFFFFFFC8 + 16; }, true, true, true},
    {"PaddingPastTheEntry", [](Fields& f) { f.paddingSize = 0x10000; }, false, false, true},
    {"EntryShorterThanItsPayload", [](Fields& f) { f.newEntrySize = f.entrySize - 10; }, false, false, true},
};

constexpr uint32_t kVersions[] = {20, 21, 26, 28, 30, 31, 32};

std::vector<uint8_t> gifLike() {
  std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a'};
  bytes.resize(80, 0x33);
  return bytes;
}

// Two pictures of different patterns; the second damaged by the case.
std::vector<uint8_t> fileOf(uint32_t version, const RegionCase& c) {
  const std::vector<uint8_t> first = pictures::makePng(4, 3, 3);
  const std::vector<uint8_t> second = c.unknownPicture ? gifLike() : pictures::makePng(5, 2, 3);
  if (version == 20) {
    cachewriter::File cache;
    cachewriter::Entry entry;
    entry.identifier.assign(16, 'n');
    entry.payload = first;
    cachewriter::Entry damaged = entry;
    damaged.payload = second;
    cache.entries = {entry, damaged};
    Fields fields{cachewriter::entryOffset(cache, 2) - cachewriter::entryOffset(cache, 1),
                  static_cast<uint32_t>(second.size()), static_cast<uint32_t>(first.size()), {}, {}, {}, {}};
    c.damage(fields);
    cache.entries[1].entrySize = fields.newEntrySize;
    cache.entries[1].dataSize = fields.dataSize;
    cache.entries[1].identifierSize = fields.nameSize;
    return cachewriter::write(cache);
  }
  laterwriter::File file;
  file.version = version;
  laterwriter::Entry entry;
  entry.payload = first;
  entry.width = 4;
  entry.height = 3;
  laterwriter::Entry damaged;
  damaged.hash = 0x77;
  damaged.payload = second;
  damaged.width = 5;
  damaged.height = 2;
  file.entries = {entry, damaged};
  Fields fields{laterwriter::entryOffset(file, 2) - laterwriter::entryOffset(file, 1),
                static_cast<uint32_t>(second.size()), static_cast<uint32_t>(first.size()), {}, {}, {}, {}};
  c.damage(fields);
  file.entries[1].entrySize = fields.newEntrySize;
  file.entries[1].dataSize = fields.dataSize;
  file.entries[1].nameSize = fields.nameSize;
  file.entries[1].paddingSize = fields.paddingSize;
  return laterwriter::write(file);
}

class Regions : public tdbtest::KernelTest, public ::testing::WithParamInterface<std::tuple<uint32_t, RegionCase>> {};

TEST_P(Regions, OutsideTheirEntryOrTheFileFailTheirPageAlone) {
  const auto& [version, c] = GetParam();
  TempFile file(fileOf(version, c));
  FilterCacheRecord record{};

  const filtertest::DrivenPage first = filtertest::describeAndLoad(file.name(), 1, &record);
  EXPECT_EQ(first.infoStatus, STATUS_OK);
  EXPECT_EQ(first.loadStatus, STATUS_OK);
  EXPECT_EQ(first.pixels, pictures::pattern(4, 3, 3));

  kernelResetInstrumentation();
  const filtertest::DrivenPage second = filtertest::describeAndLoad(file.name(), 2, &record);
  EXPECT_EQ(second.infoStatus, STATUS_READ_FAILED);
  filtertest::LoadSetup load(file.name(), FORMAT_TDB_CACHE, &record, 2);
  load.describeDestination(4, 3, 24);
  EXPECT_EQ(fltLoad(&load.call), STATUS_READ_FAILED);
  EXPECT_TRUE(load.rows.flags.empty()) << "page 2 drawn from bytes outside its entry";
  KernelCounters counters{};
  kernelGetCounters(&counters);
  // The index and a few small blocks: nothing sized by a field that lies.
  EXPECT_LT(counters.peakBytes, 64u * 1024) << "memory taken for a region the file does not hold";
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

// Each case in every layout where its field means something.
std::vector<std::tuple<uint32_t, RegionCase>> casesByLayout() {
  std::vector<std::tuple<uint32_t, RegionCase>> cases;
  for (uint32_t version : kVersions) {
    for (const RegionCase& c : kCases) {
      if (version == 20 ? c.originalLayout : c.laterLayouts) cases.emplace_back(version, c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Regions, ::testing::ValuesIn(casesByLayout()),
                         [](const auto& info) {
                           return std::get<1>(info.param).name + std::string("_v") +
                                  std::to_string(std::get<0>(info.param));
                         });

// A file handle of 0 or the host's "no file" (-1) gives the query nothing to
// read: a bad format, and no read through a handle that is not open.
class NoFile : public tdbtest::KernelTest, public ::testing::WithParamInterface<HostFile> {};

TEST_P(NoFile, IsABadFormatWithoutAnyRead) {
  cachewriter::File cache;
  cachewriter::Entry entry;
  entry.payload = pictures::makePng(2, 2, 3);
  cache.entries = {entry};
  TempFile file(cachewriter::write(cache));
  filtertest::InfoSetup setup(file.name(), GetParam());
  kernelClearCallLog();
  EXPECT_EQ(fltInfo(&setup.call), STATUS_BAD_FORMAT);
  EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalReadFile), 0);
  EXPECT_EQ(setup.privateData(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Handles, NoFile, ::testing::Values(HostFile{0}, HOST_INVALID_FILE));

}  // namespace
