// What people who examine these files need from tdb: verify, the stored
// bytes, names that say what a page is, nothing overwritten or mixed, names
// that are not UTF-8, one message per cause, folders as FILE, CSV; and type-1
// streams in every command (their payload and Catalog names in info, their
// second header in verify, their JPEG without tables from extract --raw,
// their pictures in extract, the report and the sheet).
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
#include "tests/support/corpora.h"
#include "tests/support/kerneltest.h"
#include "tests/support/manifest.h"
#include "toolrunner.h"
#include "type1stream.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::readBytes;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;
using tooltest::writeBytes;

using tooltest::contains;

// The corpora with per-page checksum states and stored-payload digests.
std::vector<tdbtest::CorpusFolder> examinedCorpora() {
  return tdbtest::corpusFolders({tdbtest::Corpus::later, tdbtest::Corpus::windows});
}

// The pages verify names in its findings ("FILE: page N (...").
std::set<int> flaggedPages(const std::string& out) {
  std::set<int> flagged;
  const std::regex finding(": page ([0-9]+) \\(");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), finding); it != std::sregex_iterator(); ++it) {
    flagged.insert(std::stoi((*it)[1]));
  }
  return flagged;
}

class ToolVerifyOnCorpus : public testing::TestWithParam<tdbtest::CorpusFolder> {};

// verify flags exactly the pages whose manifest says a checksum is wrong.
TEST_P(ToolVerifyOnCorpus, FlagsExactlyTheManifestsBadChecksums) {
  const fs::path& dir = GetParam().dir;
  int files = 0;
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
    EXPECT_EQ(flaggedPages(result.out), bad) << result.out;
    EXPECT_TRUE(contains(result.out, bad.empty() ? " 0 problems" : "checked, ")) << result.out;
  }
  EXPECT_GT(files, 0) << "no thumbnail database in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Corpora, ToolVerifyOnCorpus, testing::ValuesIn(examinedCorpora()), tdbtest::corpusCaseName);

// The same over caches written here, in the layouts of Windows 7 and 10: a
// bad data checksum beyond the 1,024 bytes of the plain CRC, and a bad
// header checksum, each on its own page.
TEST(ToolVerify, FlagsExactlyTheWrittenBadChecksums) {
  for (const uint32_t version : {21u, 32u}) {
    SCOPED_TRACE("version " + std::to_string(version));
    laterwriter::File file;
    file.version = version;
    for (uint64_t page = 1; page <= 4; ++page) {
      laterwriter::Entry entry;
      entry.hash = 0x100 + page;
      entry.payload = page == 2 ? pictures::makeBmp(40, 30, 24) : pictures::makePng(5, 4, 3);
      entry.badDataChecksum = page == 2;
      entry.badHeaderChecksum = page == 4;
      file.entries.push_back(entry);
    }
    TempFolder dir;
    const fs::path cache = dir.path() / "thumbcache_96.db";
    writeBytes(cache, laterwriter::write(file));
    const ToolRun result = runTool({"verify", cache.string()});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(flaggedPages(result.out), (std::set<int>{2, 4})) << result.out;
    EXPECT_TRUE(contains(result.out, "page 2 (entry at offset " + std::to_string(laterwriter::entryOffset(file, 1))))
        << result.out;
    EXPECT_TRUE(contains(result.out, "data checksum stored")) << result.out;
    EXPECT_TRUE(contains(result.out, "header checksum stored")) << result.out;
    EXPECT_TRUE(contains(result.out, "4 entries checked, 2 problems")) << result.out;
  }
}

TEST(ToolVerify, FindsStreamHeadersAndCatalogRecordsThatDoNotAgree) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  std::vector<uint8_t> cut = cfbwriter::thumbnailStream(2, jpeg);
  cut.resize(cut.size() - 3);  // its header states three bytes more than it holds
  TempFolder dir;
  const fs::path file = dir.path() / "Thumbs.db";
  writeBytes(file, cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                                     cfbwriter::stream(u"2", cut),
                                     cfbwriter::stream(u"3", cfbwriter::thumbnailStream(3, jpeg)),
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
  TempFolder dir;
  const fs::path file = dir.path() / "Thumbs.db";
  writeBytes(file, cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                                     cfbwriter::stream(u"2", cfbwriter::thumbnailStream(2, jpeg)),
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
  EXPECT_TRUE(fs::exists(tooltest::databaseFolder(dir.path() / "out") / "0003.png"));
}

class ToolRawOnCorpus : public testing::TestWithParam<tdbtest::CorpusFolder> {};

// extract --raw writes each page's payload as stored, by its format.
TEST_P(ToolRawOnCorpus, WritesTheStoredPayloads) {
  const fs::path& dir = GetParam().dir;
  int pages = 0;
  const json manifest = tdbtest::loadManifest(dir);
  for (const auto& [name, entry] : manifest.items()) {
    if (entry["pages"] == 0) continue;
    SCOPED_TRACE(name);
    TempFolder out;
    const ToolRun result = runTool({"extract", "--raw", "-o", out.path().string(), (dir / name).string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (size_t i = 0; i < entry["thumbs"].size(); ++i) {
      const json& want = entry["thumbs"][i];
      const std::string format = want["fmt"];
      const std::string extension = format == "JPEG"  ? ".jpg"
                                    : format == "PNG" ? ".png"
                                    : format == "BMP" ? ".bmp"
                                                      : ".bin";
      char number[16];
      std::snprintf(number, sizeof number, "%04zu", i + 1);
      const fs::path written = tooltest::databaseFolder(out.path()) / (number + extension);
      ASSERT_TRUE(fs::exists(written)) << written;
      EXPECT_EQ(pictures::md5Hex(readBytes(written)), want["payload_md5"]) << written;
      ++pages;
    }
  }
  EXPECT_GT(pages, 0) << "no page in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Corpora, ToolRawOnCorpus, testing::ValuesIn(examinedCorpora()), tdbtest::corpusCaseName);

// A Windows 10 cache of two pictures and an XP Thumbs.db with its Catalog,
// for the naming tests.
struct NamedFiles {
  TempFolder dir;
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
    writeBytes(thumbs, cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                                         cfbwriter::stream(u"2", cfbwriter::thumbnailStream(2, jpeg)),
                                         cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"beach.jpg"}, {2, u"beach.png"}}))}));
  }
};

// The pictures of the one database a run wrote, by name.
std::set<std::string> namesIn(const fs::path& out) { return tooltest::picturesBelow(tooltest::databaseFolder(out)); }

TEST(ToolNames, ByHashOrByOriginalName) {
  NamedFiles files;
  TempFolder hashed;
  ASSERT_EQ(runTool({"extract", "--name", "hash", "-o", hashed.path().string(), files.cache.string()}).exitCode, 0);
  EXPECT_EQ(namesIn(hashed.path()), (std::set<std::string>{"0000000000000abc.png", "0000000000000def.png"}));
  // Original names are kept whole, extensions and all.
  TempFolder named;
  ASSERT_EQ(runTool({"extract", "--raw", "--name", "original", "-o", named.path().string(), files.thumbs.string()})
                .exitCode,
            0);
  EXPECT_EQ(namesIn(named.path()), (std::set<std::string>{"beach.jpg.jpg", "beach.png.jpg"}));
}

// Windows ignores case in file names: two original names that differ only in
// case would be one file there, so the second gets its page number too.
TEST(ToolNames, OriginalNamesThatDifferOnlyInCaseAreTwoFiles) {
  TempFolder dir;
  const fs::path thumbs = dir.path() / "Thumbs.db";
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(6, 6, false);
  writeBytes(thumbs, cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                                       cfbwriter::stream(u"2", cfbwriter::thumbnailStream(2, jpeg)),
                                       cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"beach.jpg"}, {2, u"BEACH.jpg"}}))}));
  TempFolder out;
  ASSERT_EQ(runTool({"extract", "--raw", "--name", "original", "-o", out.path().string(), thumbs.string()}).exitCode, 0);
  EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"beach.jpg.jpg", "BEACH.jpg-0002.jpg"}));
}

// A second run into a folder that holds a run's files writes nothing: not
// the pages whose names are free, not its manifest; --force replaces.
TEST(ToolNames, ExistingFilesAreNotReplacedWithoutForce) {
  NamedFiles files;
  TempFolder out;
  ASSERT_EQ(runTool({"extract", "-o", out.path().string(), files.thumbs.string()}).exitCode, 0);
  const fs::path folder = tooltest::databaseFolder(out.path());
  const fs::path page = folder / "0001.png";
  ASSERT_TRUE(fs::remove(folder / "0002.png"));
  fs::remove(out.path() / "manifest.json");
  fs::remove(out.path() / "manifest.csv");
  writeBytes(page, {'m', 'i', 'n', 'e'});
  const ToolRun refused = runTool({"extract", "-o", out.path().string(), files.thumbs.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(contains(refused.err, "0001.png exists; tdb replaces no file unless --force is given")) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << "said once: " << refused.err;
  EXPECT_EQ(readBytes(page), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(fs::exists(folder / "0002.png")) << "nothing of the refused run is written";
  EXPECT_FALSE(fs::exists(out.path() / "manifest.json"));

  const ToolRun forced = runTool({"extract", "--force", "-o", out.path().string(), files.thumbs.string()});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(pictures::decodePngToRgb(readBytes(page)).has_value());
  EXPECT_TRUE(fs::exists(folder / "0002.png"));
}

// The tree below -o mirrors each database's path below the folder given:
// same-named databases of nested folders are apart, each picture's name is
// its database's folder and its page, whatever else the run read; a second
// run into the folder, of other databases too, mixes nothing in.
TEST(ToolNames, MirroredTreeKeepsSameNamedDatabasesApart) {
  TempFolder evidence;
  const std::vector<uint8_t> small = pictures::makeJpeg(4, 4, false);
  const std::vector<uint8_t> large = pictures::makeJpeg(9, 7, false);
  const fs::path alice = evidence.path() / "PC01" / "Users" / "alice";
  const fs::path bob = evidence.path() / "PC01" / "Users" / "bob";
  const fs::path older = evidence.path() / "PC02" / "Documents and Settings" / "alice";
  for (const fs::path& folder : {alice, bob, older}) fs::create_directories(folder);
  writeBytes(alice / "Thumbs.db", cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, small))}));
  writeBytes(bob / "Thumbs.db", cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, large)),
                                                  cfbwriter::stream(u"2", cfbwriter::thumbnailStream(2, small))}));
  writeBytes(older / "Thumbs.db", cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, large))}));
  writeBytes(evidence.path() / "PC01" / "notes.txt", {'n', 'o'});

  TempFolder out;
  const ToolRun tree = runTool({"extract", "-r", evidence.path().string(), "-o", out.path().string()});
  ASSERT_EQ(tree.exitCode, 0) << tree.err;
  EXPECT_EQ(tooltest::picturesBelow(out.path()),
            (std::set<std::string>{"PC01/Users/alice/Thumbs.db/0001.png", "PC01/Users/bob/Thumbs.db/0001.png",
                                   "PC01/Users/bob/Thumbs.db/0002.png",
                                   "PC02/Documents and Settings/alice/Thumbs.db/0001.png"}));
  EXPECT_EQ(pictures::decodePngToRgb(readBytes(out.path() / "PC01/Users/alice/Thumbs.db/0001.png"))->width, 4);
  EXPECT_EQ(pictures::decodePngToRgb(readBytes(out.path() / "PC01/Users/bob/Thumbs.db/0001.png"))->width, 9);
  EXPECT_TRUE(contains(tree.err, "1 file in the folders skipped")) << tree.err;
  const ToolRun verbose = runTool({"info", "-r", "--verbose", evidence.path().string()});
  EXPECT_TRUE(contains(verbose.err, "skipped " + (evidence.path() / "PC01" / "notes.txt").string())) << verbose.err;

  // One database of the tree alone: the same name for the same picture.
  TempFolder alone;
  ASSERT_EQ(runTool({"extract", "-r", (evidence.path() / "PC01").string(), "-o", alone.path().string()}).exitCode, 0);
  EXPECT_EQ(readBytes(alone.path() / "Users/bob/Thumbs.db/0002.png"),
            readBytes(out.path() / "PC01/Users/bob/Thumbs.db/0002.png"));

  // A second run into the folder writes nothing and replaces nothing.
  const std::string manifest = tooltest::readText(out.path() / "manifest.json");
  const ToolRun again = runTool({"extract", "-r", (evidence.path() / "PC02").string(), "-o", out.path().string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(contains(again.err, "manifest.json exists")) << again.err;
  EXPECT_EQ(tooltest::readText(out.path() / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(out.path() / "Documents and Settings"));

  // Files given one by one: their paths as given, made safe (no root, ".."
  // a "_"); the same file twice gets a folder of its own.
  TempFolder given;
  const std::string file = (alice / "Thumbs.db").string();
  const ToolRun twice = runTool(
      {"extract", "-o", given.path().string(), file, file, (alice / ".." / "alice" / "Thumbs.db").string()});
  ASSERT_EQ(twice.exitCode, 0) << twice.err;
  const std::set<std::string> written = tooltest::picturesBelow(given.path());
  const std::string mirrored = fs::path(file).relative_path().generic_string();
  EXPECT_EQ(written, (std::set<std::string>{mirrored + "/0001.png", mirrored + "-file2/0001.png",
                                            (alice.relative_path() / "_" / "alice" / "Thumbs.db" / "0001.png")
                                                .generic_string()}));
}

TEST(ToolNames, PageNumbersAreAsWideAsTheCount) {
  TempFolder dir;
  laterwriter::File file;
  for (uint64_t i = 0; i < 10000; ++i) {
    laterwriter::Entry entry;
    entry.hash = i + 1;
    entry.payload = {'n', 'o', 'n', 'e'};
    file.entries.push_back(entry);
  }
  writeBytes(dir.path() / "big.db", laterwriter::write(file));
  TempFolder out;
  const ToolRun result =
      runTool({"extract", "--raw", "--page", "10000", "-o", out.path().string(), (dir.path() / "big.db").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"10000.bin"}));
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
  TempFolder dir;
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

TEST(ToolCsv, OneRowPerPageAfterAHeader) {
  NamedFiles files;
  const ToolRun result = runTool({"info", "--csv", files.cache.string(), files.thumbs.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto rows = tooltest::csvRows(result.out);
  // Each file's own row, then its pages.
  ASSERT_EQ(rows.size(), 7u) << result.out;
  std::map<std::string, size_t> column = tooltest::csvColumns(rows[0]);
  for (const auto& row : rows) ASSERT_EQ(row.size(), rows[0].size());
  for (const size_t r : {1u, 4u}) {
    EXPECT_EQ(rows[r][column["kind"]], "file");
    EXPECT_EQ(rows[r][column["pages"]], "2");
    EXPECT_EQ(rows[r][column["status"]], "ok");
  }
  EXPECT_EQ(rows[1][column["version"]], "32");
  EXPECT_EQ(rows[2][column["hash"]], "0000000000000abc");
  EXPECT_EQ(rows[2][column["headerChecksumOk"]], "true");
  EXPECT_EQ(rows[2][column["width"]], "5");
  EXPECT_EQ(rows[6][column["stream"]], "2");
  EXPECT_EQ(rows[6][column["original"]], "beach.png");
  EXPECT_EQ(rows[6][column["page"]], "2");
}

// ---- Type-1 streams --------------------------------------------------------

std::vector<uint8_t> catalogOfVersion6(const std::vector<std::pair<uint32_t, std::u16string>>& records) {
  std::vector<uint8_t> catalog = cfbwriter::catalogStream(records);
  catalog[2] = 6;
  return catalog;
}

// Streams 1 and 3 are pages (type-1 and XP); stream 2 is a type-1 stream
// whose second header states a width its frame does not have, so no page.
struct Type1File {
  TempFolder dir;
  fs::path file = dir.path() / "Thumbs.db";
  std::vector<uint8_t> type1 = pictures::makeType1Stream(21, 20);
  std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);

  Type1File() {
    std::vector<uint8_t> lying = pictures::makeType1Stream(21, 20);
    lying[pictures::kType1WidthField] = 22;
    writeBytes(file, cfbwriter::write({cfbwriter::stream(u"1", type1), cfbwriter::stream(u"2", lying),
                                       cfbwriter::stream(u"3", cfbwriter::thumbnailStream(3, jpeg)),
                                       cfbwriter::stream(u"Catalog", catalogOfVersion6({{1, u"one.gif"},
                                                                                        {2, u"two.gif"},
                                                                                        {3, u"three.jpg"}}))}));
  }
};

TEST(ToolType1, InfoShowsThePayloadAndTheVersion6CatalogsNames) {
  const Type1File fixture;
  const ToolRun info = runTool({"info", "--json", fixture.file.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const json pages = json::parse(info.out)["files"][0]["page"];
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]["payload"], "jpeg-type1");
  EXPECT_EQ(pages[0]["bitsPerPixel"], 32);
  EXPECT_EQ(pages[0]["width"], 21);
  EXPECT_EQ(pages[0]["original"], "one.gif");
  EXPECT_EQ(pages[1]["payload"], "jpeg");
  EXPECT_EQ(pages[1]["original"], "three.jpg");

  const ToolRun csv = runTool({"info", "--csv", fixture.file.string()});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_TRUE(contains(csv.out, ",jpeg-type1,")) << csv.out;
}

TEST(ToolType1, VerifyChecksTheSecondHeaderAgainstTheFrame) {
  const Type1File fixture;
  const ToolRun verify = runTool({"verify", fixture.file.string()});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_TRUE(contains(verify.out, "stream 2: its second header states 22 x 20, its JPEG's frame 21 x 20")) << verify.out;
  // Its frame is a picture, which no page shows.
  EXPECT_TRUE(contains(verify.out, "stream 2: it holds a jpeg-type1 picture that no page shows")) << verify.out;
  EXPECT_FALSE(contains(verify.out, "damaged")) << verify.out;
  EXPECT_FALSE(contains(verify.out, "page 1 ")) << verify.out;
  EXPECT_TRUE(contains(verify.out, "3 streams checked, 2 problems")) << verify.out;
}

TEST(ToolType1, VerifyFindsAStreamWhoseSizesDoNotFit) {
  TempFolder dir;
  const fs::path file = dir.path() / "Thumbs.db";
  std::vector<uint8_t> cut = pictures::makeType1Stream(9, 9);
  cut.resize(cut.size() - 5);  // both headers state five bytes more than the stream holds
  writeBytes(file, cfbwriter::write({cfbwriter::stream(u"1", pictures::makeType1Stream(9, 9)),
                                     cfbwriter::stream(u"2", cut)}));
  const ToolRun verify = runTool({"verify", file.string()});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_TRUE(contains(verify.out, "stream 2: its header states")) << verify.out;
  EXPECT_TRUE(contains(verify.out, "stream 2: its XP header does not state")) << verify.out;
  EXPECT_TRUE(contains(verify.out, "stream 2: it holds a jpeg-type1 picture that no page shows")) << verify.out;
  // Type-1 streams are named by a Catalog as XP's are.
  EXPECT_TRUE(contains(verify.out, "it has no Catalog")) << verify.out;
  EXPECT_TRUE(contains(verify.out, "2 streams checked, 4 problems")) << verify.out;
}

TEST(ToolType1, RawExtractWritesTheStoredJpegWithoutTables) {
  const Type1File fixture;
  const fs::path out = fixture.dir.path() / "raw";
  const ToolRun extract = runTool({"extract", "--raw", fixture.file.string(), "-o", out.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  const fs::path folder = tooltest::databaseFolder(out);
  EXPECT_EQ(readBytes(folder / "0001.jpg-type1"), std::vector<uint8_t>(fixture.type1.begin() + 28, fixture.type1.end()));
  EXPECT_EQ(readBytes(folder / "0002.jpg"), fixture.jpeg);
}

TEST(ToolType1, ExtractReportAndSheetShowThePicture) {
  const Type1File fixture;
  const fs::path out = fixture.dir.path() / "png";
  const ToolRun extract = runTool({"extract", fixture.file.string(), "-o", out.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  const auto decoded = pictures::decodePngToRgb(readBytes(tooltest::databaseFolder(out) / "0001.png"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->channels, 4);
  const std::vector<uint8_t> expected = pictures::pattern(21, 20, 4);
  ASSERT_EQ(decoded->pixels.size(), expected.size());
  int worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(decoded->pixels[i] - expected[i]));
  EXPECT_LE(worst, 40) << "quality 75 over the pattern's checks";

  const fs::path report = fixture.dir.path() / "report";
  const ToolRun reported = runTool({"report", fixture.file.string(), "-o", report.string()});
  ASSERT_EQ(reported.exitCode, 0) << reported.err;
  const std::string html = tooltest::readText(report / "index.html");
  EXPECT_TRUE(contains(html, "jpeg-type1")) << "the payload";
  EXPECT_TRUE(contains(html, "21 x 20, frame 21 x 20")) << "the second header against the frame";

  const fs::path sheet = fixture.dir.path() / "sheet.png";
  const ToolRun sheeted = runTool({"sheet", fixture.file.string(), "-o", sheet.string()});
  ASSERT_EQ(sheeted.exitCode, 0) << sheeted.err;
  EXPECT_TRUE(pictures::decodePngToRgb(readBytes(sheet)).has_value());
}

}  // namespace
