// Files whose structure hides what they hold, or that claim sizes they do
// not hold: verify names every such place with exit 1, the entries no walk
// reaches are shown and extracted as recovered, and the sizes a file states
// cost no memory of that size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "laterwriter.h"
#include "toolrunner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

fs::path hostile(const std::string& name) { return fs::path(TDB_HOSTILE_DIR) / name; }

using tooltest::contains;

struct HiddenCase {
  const char* file;
  std::vector<const char*> findings;  // each a part of verify's output
  size_t recovered;                   // entries found by their checksums
};

// Every hidden place of each file, as verify names it.
const HiddenCase kHiddenCases[] = {
    {"cache-v21-entry-size-16.db",
     {"the walk of its entries breaks off at offset 164, before the first free byte",
      "entry at offset 304, hash 0000000000000003: no walk of the file reaches it", "7 entries checked"},
     6},
    {"cache-v20-count-1-of-6.db", {"the walk of its entries breaks off at offset 166", "entry at offset 734"}, 5},
    {"cache-v32-entry-size-wraps.db",
     {"breaks off at offset 172, before the first free byte", "entry at offset 764, hash 0000000000000006"}, 4},
    {"cache-v32-first-entry-past-end.db",
     {"its first entry's offset 1048576 lies past the end of the file", "entry at offset 24, hash 0000000000000001"},
     4},
    {"cache-v32-damaged-signature.db",
     {"breaks off at offset 320, before the first free byte", "entry at offset 1652, hash 000000000000000c"}, 9},
    {"thumbs-cut-in-half.db", {"are not all in the file (its chain runs past the end"}, 0},
    {"thumbs-headerless-picture.db", {"stream 1: it holds a jpeg picture that no page shows"}, 0},
    {"thumbs-two-streams-named-1.db", {"2 elements are named 1: opened by name"}, 0},
    {"thumbs-catalog-and-lowercase-catalog.db", {"2 elements are named catalog, Catalog (equal ignoring case)"}, 0},
    {"thumbs-streams-10-and-100.db",
     {"page 1 (stream 10): its name is no thumbnail index's digits reversed",
      "page 2 (stream 100): its name is no thumbnail index's digits reversed",
      "Catalog record of thumbnail 1 (one.jpg"},
     0},
    {"thumbs-catalog-hidden-and-long-names.db",
     {"page 1 (stream 1): its Catalog record stores more after the name's terminator"}, 0},
};

class Hidden : public ::testing::TestWithParam<HiddenCase> {};
class Recovering : public ::testing::TestWithParam<HiddenCase> {};

// The caches among the cases: those whose hidden entries are recovered.
std::vector<HiddenCase> recoveringCases() {
  std::vector<HiddenCase> cases;
  for (const HiddenCase& c : kHiddenCases) {
    if (c.recovered != 0) cases.push_back(c);
  }
  return cases;
}

TEST_P(Hidden, VerifyNamesEveryPlaceWithExit1) {
  const HiddenCase& c = GetParam();
  const ToolRun verify = runTool({"verify", hostile(c.file).string()});
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_FALSE(contains(verify.out, " 0 problems")) << verify.out;
  for (const char* finding : c.findings) EXPECT_TRUE(contains(verify.out, finding)) << finding << "\n" << verify.out;
}

// The entries found by their checksums are in info's JSON as recovered, each
// with its checksums, and extract writes every one that holds a picture.
TEST_P(Recovering, EntriesAreShownAndExtracted) {
  const HiddenCase& c = GetParam();
  const ToolRun info = runTool({"info", "--json", hostile(c.file).string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const json file = json::parse(info.out)["files"][0];
  ASSERT_TRUE(file.contains("recovered")) << info.out;
  const json& recovered = file["recovered"];
  ASSERT_EQ(recovered.size(), c.recovered);
  size_t pictures = 0;
  for (const json& entry : recovered) {
    EXPECT_TRUE(entry["headerChecksum"]["ok"].get<bool>()) << entry.dump();
    if (entry["payload"] != "none") ++pictures;
  }
  EXPECT_GT(pictures, 0u);

  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "decoded");
    TempFolder out;
    std::vector<std::string> arguments{"extract", hostile(c.file).string(), "-o", out.path().string()};
    if (raw) arguments.push_back("--raw");
    const ToolRun extract = runTool(arguments);
    EXPECT_EQ(extract.exitCode, 0) << extract.out << extract.err;
    size_t written = 0;
    for (const auto& entry : fs::directory_iterator(tooltest::databaseFolder(out.path()))) {
      written += entry.path().filename().string().rfind("recovered-", 0) == 0;
    }
    EXPECT_EQ(written, pictures) << extract.out;
    EXPECT_TRUE(contains(extract.out, std::to_string(pictures) + " of " + std::to_string(pictures) + " recovered"))
        << extract.out;
  }
}

std::string caseName(const ::testing::TestParamInfo<HiddenCase>& info) {
  std::string name = info.param.file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Hidden, ::testing::ValuesIn(kHiddenCases), caseName);
INSTANTIATE_TEST_SUITE_P(Caches, Recovering, ::testing::ValuesIn(recoveringCases()), caseName);

TEST(Recovered, AreRowsOfTheirOwnKindInCsvAndFiguresInTheReport) {
  const fs::path file = hostile("cache-v32-damaged-signature.db");
  const ToolRun csv = runTool({"info", "--csv", file.string()});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  size_t recoveredRows = 0;
  for (size_t at = csv.out.find(",recovered,"); at != std::string::npos; at = csv.out.find(",recovered,", at + 1)) {
    ++recoveredRows;
  }
  EXPECT_EQ(recoveredRows, 9u) << csv.out;

  TempFolder out;
  const ToolRun report = runTool({"report", file.string(), "-o", out.path().string()});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  EXPECT_TRUE(fs::exists(tooltest::databaseFolder(out.path()) / "recovered-1652.png"));
  const std::string html = tooltest::readText(out.path() / "index.html");
  EXPECT_TRUE(contains(html, "recovered at 1652"));
  EXPECT_TRUE(contains(html, "<span class=\"mark recovered\">recovered</span>"));
}

// Catalog records no stream holds are removed pictures, which verify notes
// without failing: the first 1,000 listed, the rest counted.
TEST(RemovedPictures, AreNotedAndCappedAt1000) {
  const fs::path file = hostile("thumbs-catalog-60000-orphans.db");
  const ToolRun verify = runTool({"verify", file.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  EXPECT_TRUE(contains(verify.out, "note: Catalog record of thumbnail 1001 (x")) << verify.out;
  EXPECT_FALSE(contains(verify.out, "thumbnail 1002 (")) << verify.out;
  EXPECT_TRUE(contains(verify.out, "note: and 59000 more Catalog records of removed pictures that no stream holds"))
      << verify.out;
  EXPECT_TRUE(contains(verify.out, "1 stream checked, 0 problems")) << verify.out;

  const ToolRun info = runTool({"info", "--json", file.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const json object = json::parse(info.out)["files"][0];
  EXPECT_EQ(object["removed"].size(), 1000u);
  EXPECT_EQ(object["removedNotListed"], 59000);

  const ToolRun text = runTool({"info", file.string()});
  EXPECT_TRUE(contains(text.out, "; 60000 removed")) << text.out;
  EXPECT_TRUE(contains(text.out, "and 59000 more, not listed")) << text.out;
}

// Names the file holds more of than is shown carry a mark.
TEST(CutNames, AreMarked) {
  const ToolRun cache = runTool({"info", "--json", hostile("cache-v32-name-300-units.db").string()});
  ASSERT_EQ(cache.exitCode, 0) << cache.err;
  const json page = json::parse(cache.out)["files"][0]["page"][0];
  EXPECT_EQ(page["name"].get<std::string>().size(), 256u);
  EXPECT_TRUE(page.value("nameTruncated", false));

  const ToolRun thumbs = runTool({"info", "--json", hostile("thumbs-catalog-hidden-and-long-names.db").string()});
  ASSERT_EQ(thumbs.exitCode, 0) << thumbs.err;
  const json pages = json::parse(thumbs.out)["files"][0]["page"];
  EXPECT_EQ(pages[0]["original"], "shown.jpg");
  EXPECT_TRUE(pages[0].value("originalTruncated", false));
  // Held at the length the record stores: past the 260 units of a path.
  EXPECT_EQ(pages[1]["original"].get<std::string>(), std::string(300, 'l'));
  EXPECT_FALSE(pages[1].value("originalTruncated", false));

  const ToolRun text = runTool({"info", hostile("thumbs-catalog-hidden-and-long-names.db").string()});
  EXPECT_TRUE(contains(text.out, "shown.jpg [cut]")) << text.out;
}

// A white page is at most the largest thumbnail Windows keeps, and --raw
// writes the stored bytes without any pixels.
TEST(WhitePages, AreCappedAt2560AndRawNeedsNoPixels) {
  const fs::path file = hostile("cache-v32-200-white-3340.db");
  const ToolRun info = runTool({"info", "--json", "--page", "7", file.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const json page = json::parse(info.out)["files"][0]["page"][0];
  EXPECT_EQ(page["width"], 2560);
  EXPECT_EQ(page["height"], 2560);

  TempFolder out;
  const ToolRun raw = runTool({"extract", "--raw", "--jobs", "4", file.string(), "-o", out.path().string()});
  EXPECT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_TRUE(contains(raw.out, "200 of 200 pages written")) << raw.out;
  EXPECT_EQ(fs::file_size(tooltest::databaseFolder(out.path()) / "0001.bin"), 16u);
  // 200 pages of 2560 x 2560 x 3 bytes would be 3.9 GB of pixels.
  EXPECT_LT(raw.peakKilobytes, 128 * 1024) << "peak resident memory";
}

// A sparse cache of 2 GiB whose entries claim payloads of 250 MiB each: no
// buffer of a payload's stated size is taken, by the records or the pages,
// whatever the number of workers.
TEST(SparseCache, CostsNoMemoryOfItsStatedSizes) {
  TempFolder dir;
  const fs::path path = dir.path() / "sparse.db";
  constexpr uint32_t kEntries = 8;
  constexpr uint32_t kEntrySize = 256u << 20;
  constexpr uint32_t kDataSize = 250u << 20;
  {
    laterwriter::File file;
    file.freeBlockSize = 0;
    laterwriter::Entry first;
    first.hash = 1;
    first.payload.assign(16, 0);
    first.entrySize = kEntrySize;
    first.dataSize = kDataSize;
    first.width = 96;
    first.height = 96;
    file.entries = {first};
    std::vector<uint8_t> header = laterwriter::write(file);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const uint32_t headerSize = laterwriter::fileHeaderSize(32);
    const uint32_t entryHeader = laterwriter::entryHeaderSize(32);
    for (uint32_t i = 0; i < kEntries; ++i) {
      // Each entry's header, named by its hash, at its place; the payloads
      // are holes.
      laterwriter::Entry entry = first;
      entry.hash = i + 1;
      laterwriter::File one;
      one.freeBlockSize = 0;
      one.entries = {entry};
      std::vector<uint8_t> bytes = laterwriter::write(one);
      const off_t at = static_cast<off_t>(headerSize) + static_cast<off_t>(i) * kEntrySize;
      ASSERT_EQ(::pwrite(fd, bytes.data() + headerSize, entryHeader + 2 * 1, at),
                static_cast<ssize_t>(entryHeader + 2));
    }
    // The file header: first entry, first free at the end of the entries.
    const uint64_t end = uint64_t{headerSize} + uint64_t{kEntries} * kEntrySize;
    laterwriter::File none;
    none.freeBlockSize = 0;
    none.firstFree = static_cast<uint32_t>(end);
    std::vector<uint8_t> fileHeader = laterwriter::write(none);
    ASSERT_EQ(::pwrite(fd, fileHeader.data(), headerSize, 0), static_cast<ssize_t>(headerSize));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(end)), 0);
    ::close(fd);
  }
  const ToolRun info = runTool({"info", "--json", path.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(json::parse(info.out)["files"][0]["pages"], kEntries);
  EXPECT_LT(info.peakKilobytes, 96 * 1024) << "peak resident memory of info";

  TempFolder out;
  const ToolRun extract = runTool({"extract", "--jobs", "8", path.string(), "-o", out.path().string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_TRUE(contains(extract.out, "8 of 8 pages written")) << extract.out;
  EXPECT_LT(extract.peakKilobytes, 160 * 1024) << "peak resident memory of extract";
}

// 1,000 MB of zeros on standard input: spooled, read, refused as no
// thumbnail database with exit 1; never an abort.
TEST(StandardInput, OfAThousandMegabytesOfZerosIsRefusedWithExit1) {
  TempFolder dir;
  const fs::path zeros = dir.path() / "zeros";
  {
    const int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1000ll * 1000 * 1000), 0);
    ::close(fd);
  }
  const ToolRun info = runTool({"info", "-"}, zeros);
  EXPECT_EQ(info.exitCode, 1) << info.err;
  EXPECT_TRUE(contains(info.err, "standard input")) << info.err;
  // Measured against the tool's own footprint in this build (a sanitizer's
  // shadow memory and quarantine included): reading 1,000 MB adds the spool's
  // buffer, never the input.
  const ToolRun idle = runTool({"--version"});
  ASSERT_EQ(idle.exitCode, 0) << idle.err;
  EXPECT_LT(info.peakKilobytes - idle.peakKilobytes, 160 * 1024) << "peak resident memory above the tool's own";
}

}  // namespace
