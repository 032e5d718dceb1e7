// Memory that sizes in a compound file drive: an open holds what the file's
// own sectors back, never what a count in its header claims.
#include <fstream>

#include "allocationpeak.h"
#include "platformtest.h"

namespace {

using namespace platformtest;

constexpr uint32_t kSectorBytes = 512;
constexpr uint64_t kFileBytes = uint64_t{4} << 30;
constexpr uint32_t kSectors = static_cast<uint32_t>(kFileBytes / kSectorBytes - 1);
constexpr uint32_t kHeaderFatEntries = 109;
constexpr uint32_t kEntriesPerDifatSector = kSectorBytes / 4 - 1;

std::vector<uint8_t> header(uint32_t fatSectors, uint32_t firstDifat, uint32_t difatSectors) {
  std::vector<uint8_t> h(kSectorBytes, 0);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, h.begin());
  h[24] = 0x3E;  // minor version
  h[26] = 3;     // major version
  h[28] = 0xFE;
  h[29] = 0xFF;  // byte order
  h[30] = 9;     // 512-byte sectors
  h[32] = 6;     // 64-byte mini sectors
  cfbwriter::putU32(h, cfbwriter::kHeaderFatSectorCount, fatSectors);
  cfbwriter::putU32(h, cfbwriter::kHeaderFirstDirectorySector, kSectors - 1);  // the directory: the file's last sector
  cfbwriter::putU32(h, cfbwriter::kHeaderMiniStreamCutoff, 4096);
  cfbwriter::putU32(h, cfbwriter::kHeaderFirstMiniFatSector, cfbwriter::kEndOfChain);
  cfbwriter::putU32(h, cfbwriter::kHeaderFirstDifatSector, firstDifat);
  cfbwriter::putU32(h, cfbwriter::kHeaderDifatSectorCount, difatSectors);
  for (uint32_t i = 0; i < kHeaderFatEntries; ++i)
    cfbwriter::putU32(h, cfbwriter::kHeaderDifat + 4 * i, i < fatSectors ? i : cfbwriter::kFreeSector);
  return h;
}

// A sparse 4 GiB file whose header and DIFAT list nearly every sector of it
// as a FAT sector: a FAT of 4 GiB, of which the file needs 32 MiB.
std::filesystem::path writeFileListingEverySectorAsFat(const TempFolder& dir) {
  const uint32_t difatSectors = (kSectors - kHeaderFatEntries) / (kEntriesPerDifatSector + 1);
  const uint32_t fatSectors = kHeaderFatEntries + difatSectors * kEntriesPerDifatSector;
  const uint32_t firstDifat = fatSectors;
  const std::filesystem::path path = dir.path() / "listed.db";
  std::ofstream out(path, std::ios::binary);
  const std::vector<uint8_t> h = header(fatSectors, firstDifat, difatSectors);
  out.write(reinterpret_cast<const char*>(h.data()), kSectorBytes);
  std::vector<uint8_t> difat(size_t{difatSectors} * kSectorBytes);
  uint32_t next = kHeaderFatEntries;
  for (uint32_t d = 0; d < difatSectors; ++d) {
    const size_t base = size_t{d} * kSectorBytes;
    for (uint32_t k = 0; k < kEntriesPerDifatSector; ++k) cfbwriter::putU32(difat, base + 4 * k, next++);
    cfbwriter::putU32(difat, base + kSectorBytes - 4, d + 1 < difatSectors ? firstDifat + d + 1 : cfbwriter::kEndOfChain);
  }
  out.seekp(static_cast<std::streamoff>((uint64_t{firstDifat} + 1) * kSectorBytes));
  out.write(reinterpret_cast<const char*>(difat.data()), static_cast<std::streamsize>(difat.size()));
  out.seekp(static_cast<std::streamoff>(kFileBytes - 1));
  out.put(0);
  return path;
}

// A header claiming 2^32 - 1 FAT sectors behind a DIFAT chain that loops.
std::filesystem::path writeLoopingDifat(const TempFolder& dir) {
  const std::filesystem::path path = dir.path() / "loop.db";
  std::ofstream out(path, std::ios::binary);
  const std::vector<uint8_t> h = header(0xFFFFFFFF, 200, 0xFFFFFFFF);
  out.write(reinterpret_cast<const char*>(h.data()), kSectorBytes);
  for (uint32_t d : {200u, 201u}) {
    std::vector<uint8_t> sector(kSectorBytes, 0);
    for (uint32_t k = 0; k < kEntriesPerDifatSector; ++k) cfbwriter::putU32(sector, 4 * k, 1000 + (d - 200) * 200 + k);
    cfbwriter::putU32(sector, kSectorBytes - 4, d == 200 ? 201 : 200);
    out.seekp(static_cast<std::streamoff>((uint64_t{d} + 1) * kSectorBytes));
    out.write(reinterpret_cast<const char*>(sector.data()), kSectorBytes);
  }
  out.seekp(static_cast<std::streamoff>(kFileBytes - 1));
  out.put(0);
  return path;
}

struct BoundCase {
  const char* label;
  std::filesystem::path (*write)(const TempFolder&);
  HRESULT openResult;
  size_t maxPeakBytes;
};

class BoundsTest : public PlatformTest, public ::testing::WithParamInterface<BoundCase> {};

// The file's FAT is 32 MiB; an open may hold a few copies of it on the way,
// never the 4 GiB the header lists.
TEST_P(BoundsTest, AnOpenHoldsWhatTheFileBacks) {
  const BoundCase& c = GetParam();
  TempFolder dir;
  const std::filesystem::path path = c.write(dir);
  resetPeak();
  const size_t before = bytesHeld();
  Ref<IStorage> root;
  EXPECT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()),
            c.openResult);
  EXPECT_LE(peakBytesHeld() - before, c.maxPeakBytes);
  RecordProperty("peakBytes", std::to_string(peakBytesHeld() - before));
}

INSTANTIATE_TEST_SUITE_P(
    HostileCounts, BoundsTest,
    ::testing::Values(
        // Nothing in the FAT links the directory's sector: it runs into sector 0, a FAT sector.
        BoundCase{"every_sector_listed_as_fat", writeFileListingEverySectorAsFat, STG_E_DOCFILECORRUPT,
                  size_t{256} << 20},
        BoundCase{"difat_loop_claiming_every_fat_sector", writeLoopingDifat, STG_E_DOCFILECORRUPT, size_t{1} << 20}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
