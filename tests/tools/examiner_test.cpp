// What people who examine these files need from tdb: verify, the stored
// bytes, names that say what a page is, nothing overwritten or mixed, names
// that are not UTF-8, one message per cause, folders as FILE, CSV.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cachewriter.h"
#include "cfbwriter.h"
#include "examplefiles.h"
#include "laterwriter.h"
#include "pictures.h"
#include "tests/support/kerneltest.h"
#include "tests/support/manifest.h"
#include "toolrunner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::readBytes;
using tooltest::runTool;
using tooltest::TempDir;
using tooltest::ToolRun;
using tooltest::writeBytes;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The corpora with per-page checksum states and stored-payload digests.
std::vector<fs::path> examinedCorpora() {
  std::vector<fs::path> dirs;
  for (const char* variable : {"TDB_LATER_CORPUS_DIR", "TDB_WINDOWS_CORPUS_DIR"}) {
    if (const auto dir = tdbtest::corpusDir(variable)) dirs.push_back(*dir);
  }
  return dirs;
}

// verify flags exactly the pages whose manifest says a checksum is wrong.
TEST(ToolVerify, FlagsExactlyTheManifestsBadChecksums) {
  int files = 0;
  for (const fs::path& dir : examinedCorpora()) {
    const json manifest = tdbtest::loadManifest(dir);
    for (const auto& [name, entry] : manifest.items()) {
      if (entry["format"] == 0) continue;  // no thumbnail database
      SCOPED_TRACE(name);
      ++files;
      std::set<int> bad;
      for (size_t i = 0; i < entry["thumbs"].size(); ++i) {
        const json& page = entry["thumbs"][i];
        if (!page.value("header_crc_ok", true) || !page.value("data_crc_ok", true)) bad.insert(static_cast<int>(i) + 1);
      }
      const ToolRun result = runTool({"verify", (dir / name).string()});
      EXPECT_EQ(result.exitCode, bad.empty() ? 0 : 1) << result.out << result.err;
      std::set<int> flagged;
      const std::regex finding(": page ([0-9]+) \\(");
      for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), finding); it != std::sregex_iterator();
           ++it) {
        flagged.insert(std::stoi((*it)[1]));
      }
      EXPECT_EQ(flagged, bad) << result.out;
      EXPECT_TRUE(contains(result.out, bad.empty() ? " 0 problems" : "checked, ")) << result.out;
    }
  }
  if (files == 0) GTEST_SKIP() << "no corpus of later layouts";
}

TEST(ToolVerify, FindsStreamHeadersAndCatalogRecordsThatDoNotAgree) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  std::vector<uint8_t> cut = examples::thumbStream(2, jpeg);
  cut.resize(cut.size() - 3);  // its header states three bytes more than it holds
  TempDir dir;
  const fs::path file = dir.path() / "Thumbs.db";
  writeBytes(file, cfbwriter::write({cfbwriter::stream(u"1", examples::thumbStream(1, jpeg)),
                                     cfbwriter::stream(u"2", cut), cfbwriter::stream(u"3", examples::thumbStream(3, jpeg)),
                                     cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"a.jpg"}, {2, u"b.jpg"}, {9, u"gone.jpg"}}))}));
  const ToolRun result = runTool({"verify", file.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(contains(result.out, "page 2 (stream 2): its header states")) << result.out;
  EXPECT_TRUE(contains(result.out, "page 3 (stream 3): no Catalog record names it")) << result.out;
  // A record without its stream is a removed picture: a note, no problem.
  EXPECT_TRUE(contains(result.out, "note: Catalog record of thumbnail 9 (gone.jpg")) << result.out;
  EXPECT_FALSE(contains(result.out, "Thumbs.db: page 1 ")) << result.out;
  EXPECT_TRUE(contains(result.out, "3 streams checked, 2 problems, ")) << result.out;
}

// A Thumbs.db with XP streams, their Catalog and a Vista/7 stream: the
// Catalog enumerates before the longer "256_" name and is no page; the
// Vista picture is page 3 in every command.
TEST(ToolPages, AreTheThumbnailStreamsWhateverEnumeratesBetweenThem) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  const std::vector<uint8_t> png = pictures::makePng(5, 3, 3);
  std::vector<uint8_t> vista(24, 0);
  const uint32_t words[] = {24, 3, static_cast<uint32_t>(png.size())};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t b = 0; b < 4; ++b) vista[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  vista.insert(vista.end(), png.begin(), png.end());
  TempDir dir;
  const fs::path file = dir.path() / "Thumbs.db";
  writeBytes(file, cfbwriter::write({cfbwriter::stream(u"1", examples::thumbStream(1, jpeg)),
                                     cfbwriter::stream(u"2", examples::thumbStream(2, jpeg)),
                                     cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"a.jpg"}, {2, u"b.jpg"}})),
                                     cfbwriter::stream(u"256_1a2b3c4d5e6f7788", vista)}));

  const ToolRun info = runTool({"info", "--json", file.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const json pages = json::parse(info.out)["files"][0]["page"];
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["original"], "a.jpg");
  EXPECT_EQ(pages[1]["original"], "b.jpg");
  EXPECT_EQ(pages[2]["stream"], "256_1a2b3c4d5e6f7788");
  EXPECT_EQ(pages[2]["payload"], "png");
  EXPECT_EQ(pages[2]["width"], 5);

  const ToolRun verify = runTool({"verify", file.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  EXPECT_TRUE(contains(verify.out, "3 streams checked, 0 problems")) << verify.out;

  const ToolRun extract = runTool({"extract", file.string(), "-o", (dir.path() / "out").string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_TRUE(contains(extract.out, "3 of 3 pages written")) << extract.out;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "Thumbs-0003.png"));
}

// extract --raw writes each page's payload as stored, by its format.
TEST(ToolRaw, WritesTheStoredPayloads) {
  int pages = 0;
  for (const fs::path& dir : examinedCorpora()) {
    const json manifest = tdbtest::loadManifest(dir);
    for (const auto& [name, entry] : manifest.items()) {
      if (entry["pages"] == 0) continue;
      SCOPED_TRACE(name);
      TempDir out;
      const ToolRun result = runTool({"extract", "--raw", "-o", out.path().string(), (dir / name).string()});
      ASSERT_EQ(result.exitCode, 0) << result.err;
      for (size_t i = 0; i < entry["thumbs"].size(); ++i) {
        const json& want = entry["thumbs"][i];
        const std::string format = want["fmt"];
        const std::string extension = format == "JPEG" ? ".jpg" : format == "PNG" ? ".png" : format == "BMP" ? ".bmp" : ".bin";
        char number[16];
        std::snprintf(number, sizeof number, "-%04zu", i + 1);
        const fs::path written = out.path() / (fs::path(name).stem().string() + number + extension);
        ASSERT_TRUE(fs::exists(written)) << written;
        EXPECT_EQ(pictures::md5Hex(readBytes(written)), want["payload_md5"]) << written;
        ++pages;
      }
    }
  }
  if (pages == 0) GTEST_SKIP() << "no corpus with stored-payload digests";
}

// A Windows 10 cache of two pictures and an XP Thumbs.db with its Catalog,
// for the naming tests.
struct NamedFiles {
  TempDir dir;
  fs::path cache = dir.path() / "thumbcache_96.db";
  fs::path thumbs = dir.path() / "Thumbs.db";
  NamedFiles() {
    laterwriter::File file;
    laterwriter::Entry first;
    first.hash = 0xabc;
    first.payload = pictures::makePng(5, 4, 3);
    laterwriter::Entry second = first;
    second.hash = 0xdef;
    file.entries = {first, second};
    writeBytes(cache, laterwriter::write(file));
    const std::vector<uint8_t> jpeg = pictures::makeJpeg(6, 6, false);
    writeBytes(thumbs, cfbwriter::write({cfbwriter::stream(u"1", examples::thumbStream(1, jpeg)),
                                         cfbwriter::stream(u"2", examples::thumbStream(2, jpeg)),
                                         cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"beach.jpg"}, {2, u"beach.png"}}))}));
  }
};

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ToolNames, ByHashOrByOriginalName) {
  NamedFiles files;
  TempDir out;
  ASSERT_EQ(runTool({"extract", "--name", "hash", "-o", out.path().string(), files.cache.string()}).exitCode, 0);
  // The same original stem twice: the second one gets its page number too.
  ASSERT_EQ(runTool({"extract", "--raw", "--name", "original", "-o", out.path().string(), files.thumbs.string()}).exitCode,
            0);
  EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"thumbcache_96-0000000000000abc.png",
                                                        "thumbcache_96-0000000000000def.png", "Thumbs-beach.jpg",
                                                        "Thumbs-beach-0002.jpg"}));
}

// Windows ignores case in file names: two original names that differ only in
// case would be one file there, so the second gets its page number too.
TEST(ToolNames, OriginalNamesThatDifferOnlyInCaseAreTwoFiles) {
  TempDir dir;
  const fs::path thumbs = dir.path() / "Thumbs.db";
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(6, 6, false);
  writeBytes(thumbs, cfbwriter::write({cfbwriter::stream(u"1", examples::thumbStream(1, jpeg)),
                                       cfbwriter::stream(u"2", examples::thumbStream(2, jpeg)),
                                       cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"beach.jpg"}, {2, u"BEACH.jpg"}}))}));
  TempDir out;
  ASSERT_EQ(runTool({"extract", "--raw", "--name", "original", "-o", out.path().string(), thumbs.string()}).exitCode, 0);
  EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"Thumbs-beach.jpg", "Thumbs-BEACH-0002.jpg"}));
}

TEST(ToolNames, ExistingFilesAreNotReplacedWithoutForce) {
  NamedFiles files;
  TempDir out;
  const fs::path page = out.path() / "Thumbs-0001.png";
  writeBytes(page, {'m', 'i', 'n', 'e'});
  const ToolRun refused = runTool({"extract", "-o", out.path().string(), files.thumbs.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(contains(refused.err, "Thumbs-0001.png exists; tdb replaces no file unless --force is given"))
      << refused.err;
  EXPECT_EQ(readBytes(page), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(fs::exists(out.path() / "Thumbs-0002.png")) << "the other pages are written";

  const ToolRun forced = runTool({"extract", "--force", "-o", out.path().string(), files.thumbs.string()});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(pictures::decodePngToRgb(readBytes(page)).has_value());
}

TEST(ToolNames, SameNamedInputsGoToDistinctFiles) {
  TempDir a;
  TempDir b;
  const std::vector<uint8_t> small = pictures::makeJpeg(4, 4, false);
  const std::vector<uint8_t> large = pictures::makeJpeg(9, 7, false);
  writeBytes(a.path() / "Thumbs.db", cfbwriter::write({cfbwriter::stream(u"1", examples::thumbStream(1, small))}));
  writeBytes(b.path() / "Thumbs.db", cfbwriter::write({cfbwriter::stream(u"1", examples::thumbStream(1, large))}));
  TempDir out;
  const ToolRun result =
      runTool({"extract", "-o", out.path().string(), (a.path() / "Thumbs.db").string(), (b.path() / "Thumbs.db").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"Thumbs-file1-0001.png", "Thumbs-file2-0001.png"}));
  EXPECT_EQ(pictures::decodePngToRgb(readBytes(out.path() / "Thumbs-file1-0001.png"))->width, 4);
  EXPECT_EQ(pictures::decodePngToRgb(readBytes(out.path() / "Thumbs-file2-0001.png"))->width, 9);
}

TEST(ToolNames, PageNumbersAreAsWideAsTheCount) {
  TempDir dir;
  laterwriter::File file;
  for (uint64_t i = 0; i < 10000; ++i) {
    laterwriter::Entry entry;
    entry.hash = i + 1;
    entry.payload = {'n', 'o', 'n', 'e'};
    file.entries.push_back(entry);
  }
  writeBytes(dir.path() / "big.db", laterwriter::write(file));
  TempDir out;
  const ToolRun result =
      runTool({"extract", "--raw", "--page", "10000", "-o", out.path().string(), (dir.path() / "big.db").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"big-10000.bin"}));
}

// A Linux file name may hold bytes that are no UTF-8: the file opens, and
// JSON writes its name with U+FFFD in their place.
TEST(ToolNames, NameThatIsNotUtf8Opens) {
  NamedFiles files;
  const fs::path odd = files.dir.path() / "caf\xE9\xFF.db";
  fs::copy_file(files.thumbs, odd);
  const ToolRun result = runTool({"info", "--json", odd.string(), files.cache.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json document = json::parse(result.out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << result.out;
  ASSERT_EQ(document["files"].size(), 2u);
  EXPECT_EQ(document["files"][0]["pages"], 2);
  EXPECT_TRUE(contains(document["files"][0]["file"].get<std::string>(), "caf\xEF\xBF\xBD\xEF\xBF\xBD.db"));
  EXPECT_EQ(document["files"][1]["pages"], 2);
}

TEST(ToolOutput, UnwritableOutputFolderFails) {
  NamedFiles files;
  const ToolRun result = runTool({"extract", "-o", "/proc/tdb-cannot-be-here", files.cache.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(contains(result.err, "cannot create the folder /proc/tdb-cannot-be-here")) << result.err;
}

struct CauseCase {
  const char* label;
  std::vector<uint8_t> (*bytes)();
  int exitCode;
  const char* message;
};

std::vector<uint8_t> emptyCache() {
  laterwriter::File empty;
  empty.freeBlockSize = 0;
  return laterwriter::write(empty);
}

// A version no layout names, whose entries the original walk cannot follow.
std::vector<uint8_t> unknownLayout() {
  cachewriter::File cache;
  cache.version = 40;
  cache.entryCount = 3;  // the original walk runs past the file's end
  cache.entriesEnd = 0;
  cachewriter::Entry entry;
  entry.payload = pictures::makePng(3, 3, 3);
  cache.entries = {entry};
  return cachewriter::write(cache);
}

std::vector<uint8_t> damagedCache() {
  cachewriter::File cache;
  cache.entryCount = 3;
  cache.entriesEnd = 0;
  cachewriter::Entry entry;
  entry.payload = pictures::makePng(3, 3, 3);
  cache.entries = {entry, entry};
  std::vector<uint8_t> bytes = cachewriter::write(cache);
  bytes.resize(cachewriter::entryOffset(cache, 1) + 30);  // the second entry's header is cut
  return bytes;
}

const CauseCase kCauses[] = {
    {"EmptyFile", [] { return std::vector<uint8_t>{}; }, 1, "not a thumbnail database: the file is empty"},
    {"Jpeg", [] { return pictures::makeJpeg(4, 4, false); }, 1, "not a thumbnail database: a JPEG picture"},
    // An index is described, not refused: one cut inside its header is damaged.
    {"Index", [] { return std::vector<uint8_t>{'I', 'M', 'M', 'M', 21, 0, 0, 0, 0, 0, 0, 0}; }, 1,
     "a damaged thumbnail cache index: the file ends inside its header"},
    {"EmptyCache", emptyCache, 0, "0 pages; layout version 32 (Windows 10 and 11)"},
    {"UnknownLayout", unknownLayout, 1, "a thumbnail cache of a layout tdb does not know (version 40)"},
    {"DamagedCache", damagedCache, 1, "a damaged thumbnail cache: its entries break off at offset 168"},
};

class ToolCauses : public testing::TestWithParam<CauseCase> {};

// One message per cause, with what the file is or where it breaks.
TEST_P(ToolCauses, SaysWhatIsWrong) {
  TempDir dir;
  const fs::path file = dir.path() / "case.db";
  writeBytes(file, GetParam().bytes());
  const ToolRun result = runTool({"info", file.string()});
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
  EXPECT_TRUE(contains(result.err + result.out, GetParam().message)) << result.err << result.out;
}

INSTANTIATE_TEST_SUITE_P(Files, ToolCauses, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.label); });

TEST(ToolFolders, EveryDatabaseInAFolderBySignature) {
  NamedFiles files;
  writeBytes(files.dir.path() / "notes.db", {'n', 'o', 't', 'e', 's'});
  fs::create_directory(files.dir.path() / "below");
  fs::copy_file(files.cache, files.dir.path() / "below" / "deeper.bin");
  const ToolRun flat = runTool({"info", "--json", files.dir.path().string()});
  ASSERT_EQ(flat.exitCode, 0) << flat.err;
  const json document = json::parse(flat.out);
  std::vector<std::string> found;
  for (const json& file : document["files"]) found.push_back(fs::path(file["file"].get<std::string>()).filename().string());
  EXPECT_EQ(found, (std::vector<std::string>{"Thumbs.db", "thumbcache_96.db"}));

  const ToolRun recursive = runTool({"info", "--json", "-r", files.dir.path().string()});
  ASSERT_EQ(recursive.exitCode, 0) << recursive.err;
  EXPECT_EQ(json::parse(recursive.out)["files"].size(), 3u);
}

// Parses RFC 4180 CSV: rows of fields.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

TEST(ToolCsv, OneRowPerPageAfterAHeader) {
  NamedFiles files;
  const ToolRun result = runTool({"info", "--csv", files.cache.string(), files.thumbs.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto rows = parseCsv(result.out);
  ASSERT_EQ(rows.size(), 5u) << result.out;
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < rows[0].size(); ++i) column[rows[0][i]] = i;
  for (const auto& row : rows) ASSERT_EQ(row.size(), rows[0].size());
  EXPECT_EQ(rows[1][column["hash"]], "0000000000000abc");
  EXPECT_EQ(rows[1][column["headerChecksumOk"]], "true");
  EXPECT_EQ(rows[1][column["width"]], "5");
  EXPECT_EQ(rows[4][column["stream"]], "2");
  EXPECT_EQ(rows[4][column["original"]], "beach.png");
  EXPECT_EQ(rows[4][column["page"]], "2");
}

}  // namespace
