// What tdb writes from a database made to lose, hide or forge evidence
// (tests/hostile/files): every page its own file whatever the names and the
// number of workers; nothing written through a link planted in the output
// folder, nor elsewhere when the folder is swapped during the run; names
// that cannot act on a terminal or a spreadsheet, and that JSON and CSV give
// back exactly, marked where the database holds more of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfbwriter.h"
#include "examplefiles.h"
#include "pictures.h"
#include "toolrunner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::readBytes;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;
using tooltest::writeBytes;

using tooltest::contains;

fs::path hostile(const std::string& name) { return fs::path(TDB_HOSTILE_DIR) / name; }

// The pictures below `dir`, by their paths relative to it.
std::map<std::string, std::vector<uint8_t>> filesIn(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& name : tooltest::picturesBelow(dir)) files[name] = readBytes(dir / name);
  return files;
}

// `text` with "{in}" and "{hostile}" as the tree below -o mirrors those
// folders.
std::string mirrored(std::string text, const fs::path& in) {
  const std::pair<std::string, fs::path> folders[] = {{"{in}", in}, {"{hostile}", fs::path(TDB_HOSTILE_DIR)}};
  for (const auto& [mark, folder] : folders) {
    if (text.rfind(mark, 0) == 0) text = folder.relative_path().generic_string() + text.substr(mark.size());
  }
  return text;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : filesIn(dir)) names.insert(name);
  return names;
}

// An XP Thumbs.db of one JPEG page per Catalog name, `width` pixels wide and
// more for each page, so that every picture can be told by its width.
std::vector<uint8_t> thumbsNamed(const std::vector<std::u16string>& names, int width) {
  std::vector<cfbwriter::Element> elements;
  std::vector<std::pair<uint32_t, std::u16string>> catalog;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string digits = std::to_string(i + 1);
    elements.push_back(cfbwriter::stream(std::u16string(digits.rbegin(), digits.rend()),
                                         cfbwriter::thumbnailStream(static_cast<uint32_t>(i + 1),
                                                               pictures::makeJpeg(width + static_cast<int>(i), 4, false))));
    catalog.emplace_back(static_cast<uint32_t>(i + 1), names[i]);
  }
  elements.push_back(cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(catalog)));
  return cfbwriter::write(elements);
}

// The widths of every PNG written, which tell the pictures apart.
std::multiset<int> widthsOf(const std::map<std::string, std::vector<uint8_t>>& files) {
  std::multiset<int> widths;
  for (const auto& [name, bytes] : files) {
    const auto decoded = pictures::decodePngToRgb(bytes);
    widths.insert(decoded ? decoded->width : -1);
  }
  return widths;
}

// Inputs whose names would make two pages one file: within a file, across
// files and folders of one name, and under Unicode case folding.
struct NamingCase {
  const char* label;
  std::vector<std::string> arguments;  // "{in}/NAME": a file of the case's folder; "{out}"
  std::set<std::string> expected;      // the files written, "{in}" and "{hostile}" as mirrored below -o
  std::multiset<int> widths;           // the pictures' widths
};

void writeNamingInputs(const fs::path& in) {
  fs::create_directories(in / "a");
  fs::create_directories(in / "b");
  // Page 1 of the cache "Thumbs-x.db" (no Catalog: named by its number) and
  // the original "x-0001" of "Thumbs.db", which a flat folder would make one.
  writeBytes(in / "Thumbs-x.db", examples::cacheFile(1, {examples::makeThumb(examples::Payload::png, 20, 4, 3)}));
  writeBytes(in / "Thumbs.db", thumbsNamed({u"x-0001"}, 30));
  // Originals without an extension: "x" twice, the second made "x-0003",
  // which the third page's original is already.
  writeBytes(in / "x.db", thumbsNamed({u"x", u"x-0003", u"x"}, 70));
  // a/Thumbs.db and b/Thumbs.db, and a third input named as a flat folder
  // would have told them apart.
  writeBytes(in / "a" / "Thumbs.db", thumbsNamed({u"p.jpg"}, 40));
  writeBytes(in / "b" / "Thumbs.db", thumbsNamed({u"p.jpg"}, 50));
  writeBytes(in / "Thumbs-file2.db", thumbsNamed({u"p.jpg"}, 60));
}

const NamingCase kNamingCases[] = {
    {"CatalogNamesThatCollideOnceMadeUnique",
     {"extract", "--name", "original", "-o", "{out}", TDB_HOSTILE_DIR "/thumbs-catalog-names-collide.db"},
     {"{hostile}/thumbs-catalog-names-collide.db/x.jpg.png", "{hostile}/thumbs-catalog-names-collide.db/x-0003.jpg.png",
      "{hostile}/thumbs-catalog-names-collide.db/x.jpg-0003.png"},
     {8, 9, 10}},
    {"NameMadeUniqueIsAnotherPagesOriginal",
     {"extract", "--name", "original", "-o", "{out}", "{in}/x.db"},
     {"{in}/x.db/x.png", "{in}/x.db/x-0003.png", "{in}/x.db/x-0003-2.png"},
     {70, 71, 72}},
    // Each input has a folder of its own: the names of one never depend on
    // another's.
    {"PageNumberOfOneInputIsAnotherInputsOriginal",
     {"extract", "--name", "original", "-o", "{out}", "{in}/Thumbs-x.db", "{in}/Thumbs.db"},
     {"{in}/Thumbs-x.db/0001.png", "{in}/Thumbs.db/x-0001.png"},
     {20, 30}},
    {"SameNamedInputsOfNestedFolders",
     {"extract", "-o", "{out}", "{in}/a/Thumbs.db", "{in}/b/Thumbs.db", "{in}/Thumbs-file2.db"},
     {"{in}/a/Thumbs.db/0001.png", "{in}/b/Thumbs.db/0001.png", "{in}/Thumbs-file2.db/0001.png"},
     {40, 50, 60}},
    {"NamesEqualUnderUnicodeCaseFolding",
     {"extract", "--name", "original", "-o", "{out}", TDB_HOSTILE_DIR "/thumbs-catalog-case-folded.db"},
     {"{hostile}/thumbs-catalog-case-folded.db/\u0531.jpg.png", "{hostile}/thumbs-catalog-case-folded.db/\u0561.jpg-0002.png",
      "{hostile}/thumbs-catalog-case-folded.db/\u212a.jpg.png", "{hostile}/thumbs-catalog-case-folded.db/k.jpg-0004.png"},
     {8, 9, 10, 11}},
    {"NamesOutsideAscii",
     {"extract", "--name", "original", "-o", "{out}", TDB_HOSTILE_DIR "/thumbs-catalog-non-ascii.db"},
     {"{hostile}/thumbs-catalog-non-ascii.db/caf\u00e9.jpg.png", "{hostile}/thumbs-catalog-non-ascii.db/na\u00efve.png.png",
      "{hostile}/thumbs-catalog-non-ascii.db/\u65e5\u672c\u8a9e.jpg.png",
      "{hostile}/thumbs-catalog-non-ascii.db/\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.jpg.png",
      "{hostile}/thumbs-catalog-non-ascii.db/\u00fcber.bmp.png", "{hostile}/thumbs-catalog-non-ascii.db/\U0001F600.jpg.png"},
     {8, 9, 10, 11, 12, 13}},
};

class ToolNaming : public testing::TestWithParam<NamingCase> {};

// Every page is a file of its own, and 1, 3 and 16 workers write the same
// files and say the same.
TEST_P(ToolNaming, EveryPageItsOwnFileForAnyNumberOfWorkers) {
  TempFolder work;
  writeNamingInputs(work.path() / "in");
  std::optional<ToolRun> first;
  for (const char* jobs : {"1", "3", "16"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    const fs::path out = work.path() / "out";
    fs::remove_all(out);
    std::vector<std::string> words;
    for (const std::string& word : GetParam().arguments) {
      if (word == "{out}") {
        words.push_back(out.string());
      } else if (word.rfind("{in}", 0) == 0) {
        words.push_back((work.path() / "in").string() + word.substr(4));
      } else {
        words.push_back(word);
      }
    }
    words.insert(words.begin() + 1, {"--jobs", jobs});
    const ToolRun run = runTool(words);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto written = filesIn(out);
    std::set<std::string> expected;
    for (const std::string& name : GetParam().expected) expected.insert(mirrored(name, work.path() / "in"));
    EXPECT_EQ(namesIn(out), expected);
    EXPECT_EQ(widthsOf(written), GetParam().widths);
    if (first) {
      EXPECT_EQ(run.out, first->out);
      EXPECT_EQ(run.err, first->err);
    } else {
      first = run;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolNaming, testing::ValuesIn(kNamingCases),
                         [](const testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.label); });

// Folders of the tree below -o are made safe as names of files are, on
// either system, and one that ends like a file tdb writes gets a "_": no
// picture, page or manifest can take a folder's name, nor a folder a
// picture's.
TEST(ToolTreeNames, FoldersAreSafeAndNeverAFilesName) {
  TempFolder evidence;
  const std::pair<std::string, std::string> folders[] = {
      {"pics.png", "pics.png_"}, {"con", "_con"},     {"x:y", "x_y"},
      {"back\\slash", "back_slash"}, {"dots...", "dots"}, {"manifest.json", "manifest.json_"},
  };
  std::set<std::string> expected;
  for (const auto& [name, safe] : folders) {
    fs::create_directories(evidence.path() / name);
    writeBytes(evidence.path() / name / "Thumbs.db", thumbsNamed({u"a.jpg"}, 10));
    expected.insert(safe + "/Thumbs.db/0001.png");
  }
  // A database named as a picture is: its folder is no picture.
  writeBytes(evidence.path() / "0001.png", thumbsNamed({u"b.jpg"}, 20));
  expected.insert("0001.png_/0001.png");
  TempFolder out;
  const ToolRun run = runTool({"extract", "-r", evidence.path().string(), "-o", out.path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(namesIn(out.path()), expected);
  EXPECT_TRUE(fs::is_regular_file(out.path() / "manifest.json"));
}

// A link planted in the output folder under a name the command writes,
// dangling or pointing at a file outside: the file outside is never written
// or created; without --force the command refuses the name, with it the
// link itself is replaced by the command's file.
struct LinkCase {
  const char* label;
  std::vector<std::string> arguments;  // "{out}", "{sheet}"; the input is appended
  const char* planted;                 // the name in the output folder; "{db}/": in the database's folder
  bool force;
  bool dangling;  // the link's target does not exist
  int exitCode;
};

const LinkCase kLinkCases[] = {
    {"ExtractOverALink", {"extract", "-o", "{out}"}, "{db}/0001.png", false, false, 1},
    {"ExtractOverADanglingLink", {"extract", "-o", "{out}"}, "{db}/0001.png", false, true, 1},
    {"ExtractOverAManifestLink", {"extract", "-o", "{out}"}, "manifest.csv", false, false, 1},
    {"ExtractForcedOverALink", {"extract", "--force", "-o", "{out}"}, "{db}/0001.png", true, false, 0},
    {"ExtractRawForcedOverADanglingLink", {"extract", "--raw", "--force", "-o", "{out}"}, "{db}/0001.jpg", true,
     true, 0},
    {"ReportOverADanglingIndex", {"report", "-o", "{out}"}, "index.html", false, true, 1},
    {"ReportOverAPictureLink", {"report", "-o", "{out}"}, "{db}/0001.png", false, false, 1},
    {"ReportForcedOverAnIndexLink", {"report", "--force", "-o", "{out}"}, "index.html", true, false, 0},
    {"SheetOverADanglingLink", {"sheet", "-o", "{sheet}"}, "sheet.png", false, true, 1},
    {"SheetOverALink", {"sheet", "-o", "{sheet}"}, "sheet.png", false, false, 1},
    {"SheetForcedOverALink", {"sheet", "--force", "-o", "{sheet}"}, "sheet.png", true, false, 0},
};

class ToolLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(ToolLinks, NothingIsWrittenThroughAPlantedLink) {
  const LinkCase& c = GetParam();
  TempFolder work;
  const fs::path input = work.path() / "Thumbs.db";
  writeBytes(input, thumbsNamed({u"a.jpg", u"b.jpg"}, 6));
  const fs::path out = work.path() / "out";
  const fs::path outside = work.path() / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  const fs::path victim = outside / "victim";
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  if (!c.dangling) writeBytes(victim, kept);
  std::string plantedName = c.planted;
  if (plantedName.rfind("{db}", 0) == 0) plantedName = input.relative_path().generic_string() + plantedName.substr(4);
  const fs::path planted = out / plantedName;
  fs::create_directories(planted.parent_path());
  fs::create_symlink(victim, planted);

  std::vector<std::string> words;
  for (const std::string& word : c.arguments) {
    words.push_back(word == "{out}" ? out.string() : word == "{sheet}" ? (out / "sheet.png").string() : word);
  }
  words.push_back(input.string());
  const ToolRun run = runTool(words);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;

  // The target is as it was: absent, or holding what it held.
  if (c.dangling) {
    EXPECT_FALSE(fs::exists(victim));
  } else {
    EXPECT_EQ(readBytes(victim), kept);
  }
  EXPECT_EQ(namesIn(outside), c.dangling ? std::set<std::string>{} : std::set<std::string>{"victim"});
  const fs::file_status status = fs::symlink_status(planted);
  if (c.force) {
    EXPECT_TRUE(fs::is_regular_file(status)) << "the link itself is replaced by the command's file";
    EXPECT_GT(fs::file_size(planted), 0u);
  } else {
    EXPECT_TRUE(fs::is_symlink(status)) << "the link is left as it was";
    EXPECT_TRUE(contains(run.err, planted.filename().string())) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolLinks, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// A sheet that is there already is kept without --force, as extract and
// report keep theirs.
TEST(ToolLinks, SheetKeepsAnEarlierSheetWithoutForce) {
  TempFolder work;
  const fs::path input = work.path() / "Thumbs.db";
  writeBytes(input, thumbsNamed({u"a.jpg"}, 6));
  const fs::path sheet = work.path() / "sheet.png";
  writeBytes(sheet, {'m', 'i', 'n', 'e'});
  const ToolRun refused = runTool({"sheet", input.string(), "-o", sheet.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(contains(refused.err, "sheet.png exists; tdb replaces no file unless --force is given")) << refused.err;
  EXPECT_EQ(readBytes(sheet), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  const ToolRun forced = runTool({"sheet", "--force", input.string(), "-o", sheet.string()});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(pictures::decodePngToRgb(readBytes(sheet)).has_value());
}

// The output folder renamed and replaced by a link to another folder while
// extract runs: every page still goes into the folder the run opened.
TEST(ToolLinks, FolderSwappedDuringTheRunKeepsItsPages) {
  TempFolder work;
  constexpr int kPages = 3000;
  const fs::path input = work.path() / "many.db";
  writeBytes(input, examples::cacheFile(1, examples::manyThumbs(kPages, false, 24)));
  const fs::path out = work.path() / "out";
  const fs::path moved = work.path() / "moved";
  const fs::path elsewhere = work.path() / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);

  tooltest::BackgroundRun run({"extract", "--jobs", "1", "-o", out.string(), input.string()});
  // As soon as the first page is there, swap the folder.
  while (fs::is_empty(out)) std::this_thread::yield();
  fs::rename(out, moved);
  fs::create_directory_symlink(elsewhere, out);
  const size_t writtenAtSwap = namesIn(moved).size();
  const ToolRun result = run.wait();

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_LT(writtenAtSwap, static_cast<size_t>(kPages)) << "the swap came after the run";
  EXPECT_TRUE(fs::is_empty(elsewhere)) << namesIn(elsewhere).size() << " pages went through the link";
  EXPECT_EQ(namesIn(moved).size(), static_cast<size_t>(kPages));
}

// Bytes that act on a terminal: ESC, CR, LF inside a name, BEL, C1 (as
// UTF-8), the bidirectional override U+202E.
bool holdsTerminalControl(const std::string& text, bool linesAllowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' && linesAllowed) continue;
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
    if (text.compare(i, 3, "\xE2\x80\xAE") == 0) return true;
  }
  return false;
}

struct TerminalCase {
  const char* label;
  std::vector<std::string> arguments;
  int exitCode;
  std::vector<std::string> shown;  // in standard output, as escapes
};

const TerminalCase kTerminalCases[] = {
    {"InfoOfCacheNames",
     {"info", TDB_HOSTILE_DIR "/cache-names-forge-terminal.db"},
     0,
     {"\\x1b]0;owned\\x07\\x1b[2J\\x1b[H", "a\\x0athumbcache_96.db: thumbnail cache", "\\u202egpj.exe",
      "\\u009b31mred"}},
    {"VerifyOfAnOrphanCatalogName",
     {"verify", TDB_HOSTILE_DIR "/thumbs-orphan-forges-verify.db"},
     1,
     {"page 1 (stream 1): its header states",
      "(\\x1b[1A\\x1b[2K\\x0devidence.db: 1 stream checked, 0 problems\\x1b[8m,", "1 stream checked, 1 problem, 2 notes"}},
    {"InfoOfCatalogNames",
     {"info", TDB_HOSTILE_DIR "/thumbs-orphan-forges-verify.db"},
     0,
     {"a.jpg"}},
};

class ToolTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(ToolTerminal, NamesAreShownEscaped) {
  const ToolRun run = runTool(GetParam().arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  EXPECT_FALSE(holdsTerminalControl(run.out, true)) << run.out;
  EXPECT_FALSE(holdsTerminalControl(run.err, true)) << run.err;
  for (const std::string& shown : GetParam().shown) EXPECT_TRUE(contains(run.out, shown)) << shown << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolTerminal, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.label); });

// A database's own file name, found in a folder, is the suspect's too: in
// what every command says of it, and in the report.
TEST(ToolTerminal, FileNamesAreShownEscaped) {
  TempFolder work;
  const std::string name = "x\x1b]0;owned\x07\xE2\x80\xAE\xFF.db";
  writeBytes(work.path() / name, thumbsNamed({u"a.jpg"}, 6));
  fs::create_directories(work.path() / "empty");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"info", work.path().string()}, {"verify", work.path().string()},
        {"extract", "-o", (work.path() / "out").string(), (work.path() / name).string()},
        {"info", (work.path() / name).string(), (work.path() / "absent.db").string()}}) {
    SCOPED_TRACE(words[0]);
    const ToolRun run = runTool(words);
    EXPECT_FALSE(holdsTerminalControl(run.out, true)) << run.out;
    EXPECT_FALSE(holdsTerminalControl(run.err, true)) << run.err;
    EXPECT_TRUE(contains(run.out, "x\\x1b]0;owned\\x07\\u202e\\xff.db")) << run.out;
  }
  const ToolRun report = runTool({"report", "-o", (work.path() / "report").string(), (work.path() / name).string()});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  const std::string html = tooltest::readText(work.path() / "report" / "index.html");
  EXPECT_FALSE(holdsTerminalControl(html, true));
  EXPECT_TRUE(contains(html, "x\\x1b]0;owned\\x07\\u202e\\xff.db")) << html;
}

// The JSON document: every name exactly as the database holds it, controls
// as JSON escapes, and nothing that acts on a display unescaped.
TEST(ToolJson, NamesAreExactAndEscaped) {
  const ToolRun run = runTool({"info", "--json", hostile("cache-names-forge-terminal.db").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(holdsTerminalControl(run.out, true)) << run.out;
  EXPECT_TRUE(contains(run.out, "\\u202egpj.exe")) << run.out;
  const json pages = json::parse(run.out)["files"][0]["page"];
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0]["name"], "\x1b]0;owned\x07\x1b[2J\x1b[H");
  EXPECT_EQ(pages[1]["name"], "a\nthumbcache_96.db: thumbnail cache, format 338, 0 pages");
  EXPECT_EQ(pages[2]["name"], "\xE2\x80\xAEgpj.exe");
  EXPECT_EQ(pages[3]["name"], "\xC2\x9B""31mred");
}

// Cells a spreadsheet would run get a leading "'", numbers excepted, and
// the name's exact column holds what the guarded cell no longer is.
TEST(ToolCsv, FormulasAreGuardedAndKeptExactly) {
  const ToolRun run = runTool({"info", "--csv", hostile("cache-names-csv-formulas.db").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::vector<std::string>> rows = tooltest::csvRows(run.out);
  ASSERT_EQ(rows.size(), 9u) << run.out;  // the header, the file's row, its pages
  const auto column = tooltest::csvColumns(rows[0]);
  struct Want {
    std::string cell;
    std::u16string exact;  // empty: the cell is the name
  };
  const Want wants[] = {{"'=HYPERLINK(\"http://example.invalid\",\"x\")", u"=HYPERLINK(\"http://example.invalid\",\"x\")"},
                        {"'+1+1", u"+1+1"},
                        {"'-2+3", u"-2+3"},
                        {"'@SUM(A1)", u"@SUM(A1)"},
                        {"'\tTAB", u"\tTAB"},
                        {"'\rCR", u"\rCR"},
                        {"-5", u""}};
  for (size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(wants[i].cell);
    const std::vector<std::string>& row = rows[i + 2];
    ASSERT_EQ(row.size(), rows[0].size());
    EXPECT_EQ(row[column.at("name")], wants[i].cell);
    std::string hex;
    char digits[8];
    for (const char16_t unit : wants[i].exact) {
      std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(unit));
      hex += digits;
    }
    EXPECT_EQ(row[column.at("nameUtf16")], hex);
    for (const std::string& cell : row) {
      EXPECT_TRUE(cell.empty() || std::string("=+@\t\r").find(cell[0]) == std::string::npos) << cell;
    }
  }
}

// Names the database holds more of than tdb reads are marked; a zero unit
// inside a cache entry's name is part of it; a name that is no valid UTF-16
// is kept in hex beside its text.
TEST(ToolJson, CutAndInvalidNamesAreMarkedAndKept) {
  const ToolRun cache = runTool({"info", "--json", hostile("cache-names-cut.db").string()});
  ASSERT_EQ(cache.exitCode, 0) << cache.err;
  const json entries = json::parse(cache.out)["files"][0]["page"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["name"], std::string("shown\0hidden", 12));
  EXPECT_FALSE(entries[0].contains("nameTruncated"));
  EXPECT_EQ(entries[1]["name"], std::string(256, 'n'));
  EXPECT_EQ(entries[1]["nameTruncated"], true);
  EXPECT_EQ(entries[2]["name"], "odd\xEF\xBF\xBDname");
  EXPECT_EQ(entries[2]["nameUtf16"], "006f00640064d800006e0061006d0065");

  const ToolRun thumbs = runTool({"info", "--json", hostile("thumbs-catalog-names-cut.db").string()});
  ASSERT_EQ(thumbs.exitCode, 0) << thumbs.err;
  const json pages = json::parse(thumbs.out)["files"][0]["page"];
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["original"], "shown");
  EXPECT_EQ(pages[0]["originalTruncated"], true);
  // A Catalog name is read at the length its record stores.
  EXPECT_EQ(pages[1]["original"], std::string(300, 'n') + ".jpg");
  EXPECT_FALSE(pages[1].contains("originalTruncated"));
  EXPECT_EQ(pages[2]["originalUtf16"], "006f00640064d800002e006a00700067");
  EXPECT_FALSE(pages[2].contains("originalTruncated"));

  const ToolRun text = runTool({"info", hostile("thumbs-catalog-names-cut.db").string()});
  EXPECT_TRUE(contains(text.out, " shown [cut] (")) << text.out;
  const ToolRun csv = runTool({"info", "--csv", hostile("cache-names-cut.db").string()});
  const auto rows = tooltest::csvRows(csv.out);
  ASSERT_EQ(rows.size(), 5u);  // the header, the file's row, its pages
  const auto column = tooltest::csvColumns(rows[0]);
  EXPECT_EQ(rows[2][column.at("name")], "shown\xEF\xBF\xBDhidden");
  EXPECT_EQ(rows[2][column.at("nameUtf16")], "00730068006f0077006e000000680069006400640065006e");
  EXPECT_EQ(rows[2][column.at("nameTruncated")], "false");
  EXPECT_EQ(rows[3][column.at("nameTruncated")], "true");
  EXPECT_EQ(rows[4][column.at("nameUtf16")], "006f00640064d800006e0061006d0065");
}

// A file name that is no UTF-8 is given back: its bytes in hex beside the
// text, in JSON and in CSV, and tdb opens the file by them.
TEST(ToolJson, FileNameThatIsNotUtf8IsGivenBack) {
  TempFolder work;
  const std::string name = "caf\xE9\xFF.db";
  writeBytes(work.path() / name, thumbsNamed({u"a.jpg"}, 6));
  const std::string path = (work.path() / name).string();
  const ToolRun run = runTool({"info", "--json", path});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json file = json::parse(run.out)["files"][0];
  EXPECT_TRUE(contains(file["file"].get<std::string>(), "caf\xEF\xBF\xBD\xEF\xBF\xBD.db"));
  std::string back;
  const std::string hex = file["fileBytes"];
  for (size_t i = 0; i + 1 < hex.size(); i += 2) back.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(back, path);
  EXPECT_EQ(runTool({"info", "--json", back}).exitCode, 0);

  const ToolRun csv = runTool({"info", "--csv", path});
  const auto rows = tooltest::csvRows(csv.out);
  ASSERT_EQ(rows.size(), 3u);  // the header, the file's row, its page
  const auto column = tooltest::csvColumns(rows[0]);
  for (size_t r = 1; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r][column.at("fileBytes")], hex);
    EXPECT_TRUE(contains(rows[r][column.at("file")], "caf\xEF\xBF\xBD\xEF\xBF\xBD.db"));
  }
}

}  // namespace
