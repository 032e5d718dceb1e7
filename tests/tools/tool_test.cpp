// The tdb command over the project's own example databases, whose contents
// are known exactly: what info reports, what extract writes, and how the
// command fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "examplefiles.h"
#include "pictures.h"
#include "toolrunner.h"

namespace {

using examples::ExampleFile;
using examples::Payload;
using nlohmann::json;
using tooltest::runTool;
using tooltest::runToolWritingTo;
using tooltest::TempFolder;
using tooltest::ToolRun;

// Indexed by an example's sizeClass, so that must lie in 0..3. It gives the side expected of a
// page whose payload is unrecognised: index 2, for instance, means 256 x 256.
constexpr int defaultSides[] = {32, 96, 256, 1024};

// The demo's examples, written once per test program into a folder of its own.
class Examples {
 public:
  // The set is made on the first call and the same object is returned afterwards. Its constructor
  // writes the files, so they are on disk before a caller can ask for a path.
  static Examples& get() {
    static Examples instance;
    return instance;
  }
  const std::vector<ExampleFile>& files() const { return files_; }
  std::filesystem::path pathOf(const std::string& name) const { return dir_.path() / name; }
  // The name must be one of the set's: the result of the search is dereferenced without a test for
  // end().
  const ExampleFile& file(const std::string& name) const {
    return *std::find_if(files_.begin(), files_.end(), [&](const ExampleFile& f) { return f.name == name; });
  }

 private:
  // files_ and dir_ are both ready before the body runs, and the body needs both: pathOf() joins
  // each name to dir_'s path.
  Examples() : files_(examples::demoSet()) {
    for (const ExampleFile& f : files_) tooltest::writeBytes(pathOf(f.name), examples::bytesOf(f));
  }
  TempFolder dir_;
  std::vector<ExampleFile> files_;
};

// byName puts the file's path on the command line; standardInput puts "-" there and feeds the file
// in as input.
enum class Input { byName, standardInput };

struct Case {
  std::string file;
  Input input;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.file << (c.input == Input::standardInput ? " on standard input" : "");
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, and no name twice.
// "Thumbs.db" becomes "Thumbs_db_byName" and "Thumbs_db_stdin": the suffix keeps the two cases of
// one file apart.
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.file;
  // The cast matters: std::isalnum is undefined for a negative value, which a plain char can hold.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name + (info.param.input == Input::byName ? "_byName" : "_stdin");
}

// Two cases for each example, one per way of input. The names come from demoSet() itself and not
// from Examples::get(), so listing the cases writes no files; the fixture later looks each name up
// in Examples.
std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const ExampleFile& f : examples::demoSet()) {
    cases.push_back({f.name, Input::byName});
    cases.push_back({f.name, Input::standardInput});
  }
  return cases;
}

// Size of an uncompressed picture whose rows are padded to a multiple of 4 bytes. A row 5 pixels
// wide at 24 bits is 120 bits: (120 + 31) / 32 = 4 words, so 16 bytes for 15 used. The row size is
// widened to 64 bits before it is multiplied by the height.
uint64_t paddedSize(int width, int height, int bitsPerPixel) {
  return uint64_t{(static_cast<uint32_t>(bitsPerPixel * width) + 31) / 32 * 4} * static_cast<uint32_t>(height);
}

// Each test of this fixture runs once per Case. The helpers hide the way of input, so a test body
// is written once and asks them for whatever differs between a named file and standard input.
class ToolOnExamples : public testing::TestWithParam<Case> {
 protected:
  const ExampleFile& example() const { return Examples::get().file(GetParam().file); }
  // Runs the command on the example, by name or through standard input.
  ToolRun run(std::vector<std::string> arguments) const {
    const auto path = Examples::get().pathOf(GetParam().file);
    if (GetParam().input == Input::byName) {
      arguments.push_back(path.string());
      return runTool(arguments);
    }
    // The path goes to runTool as the input and not as an argument, so the command line holds no
    // file name. That is why reportedName() and folderName() have fixed answers for this case.
    arguments.push_back("-");
    return runTool(arguments, path);
  }
  // What info is expected to put in "file": the path just as it was given, or "-" for standard
  // input.
  std::string reportedName() const {
    return GetParam().input == Input::byName ? Examples::get().pathOf(GetParam().file).string() : "-";
  }
  // The name of the folder extract gives the example's pictures.
  std::string folderName() const { return GetParam().input == Input::byName ? GetParam().file : "stdin"; }
};

TEST_P(ToolOnExamples, InfoJsonDescribesEveryPage) {
  const ExampleFile& ex = example();
  const ToolRun result = run({"info", "--json"});
  ASSERT_EQ(result.exitCode, ex.database ? 0 : 1) << result.err;
  // With exceptions turned off, a text that is not JSON gives a discarded value. The check for an
  // object then fails and shows the output, where a throw would end the test without it.
  const json document = json::parse(result.out, nullptr, false);
  ASSERT_TRUE(document.is_object()) << result.out;
  ASSERT_EQ(document["files"].size(), 1u);
  const json& file = document["files"][0];
  EXPECT_EQ(file["file"], reportedName());
  // A file that is no database still has its entry in "files", with a status and an error in place
  // of pages. The status number belongs to the JSON alone: standard error must not mention it.
  if (!ex.database) {
    EXPECT_EQ(file["status"], -9);
    EXPECT_NE(file["error"].get<std::string>().find("not a thumbnail database: "), std::string::npos);
    EXPECT_EQ(result.err.find("status"), std::string::npos) << result.err;
    return;
  }
  EXPECT_EQ(file["format"], ex.compound ? 337 : 338);
  EXPECT_EQ(file["container"], ex.compound ? "compound" : "cache");
  // Two keys that are easily confused: "pages" is the count and "page" is the array of
  // descriptions.
  ASSERT_EQ(file["pages"], ex.thumbs.size());
  ASSERT_EQ(file["page"].size(), ex.thumbs.size());
  for (size_t i = 0; i < ex.thumbs.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const examples::Thumb& thumb = ex.thumbs[i];
    const json& page = file["page"][i];
    EXPECT_EQ(page["page"], i + 1);
    // For a payload that was not recognised, the picture's own size is not reported. The page has
    // the default description instead: the side of its size class, 24 bits, no compression, 150
    // dpi. For side 256 the size is 768 bytes a row by 256 rows, 196608.
    if (thumb.payload == Payload::unrecognised) {
      const int side = defaultSides[ex.sizeClass];
      EXPECT_EQ(page["width"], side);
      EXPECT_EQ(page["height"], side);
      EXPECT_EQ(page["bitsPerPixel"], 24);
      EXPECT_EQ(page["compression"], "None");
      EXPECT_EQ(page["xResolution"], 150);
      EXPECT_EQ(page["yResolution"], 150);
      EXPECT_EQ(page["sizeInBytes"], paddedSize(side, side, 24));
      continue;
    }
    EXPECT_EQ(page["width"], thumb.width);
    EXPECT_EQ(page["height"], thumb.height);
    // Depth follows from the channels at 8 bits each, so three channels are reported as 24.
    EXPECT_EQ(page["bitsPerPixel"], thumb.channels * 8);
    EXPECT_EQ(page["sizeInBytes"], paddedSize(thumb.width, thumb.height, thumb.channels * 8));
    // Compression and resolution are not compared with fixed values here, only required to be
    // present and sensible.
    EXPECT_FALSE(page["compression"].get<std::string>().empty());
    EXPECT_GT(page["xResolution"].get<int>(), 0);
  }
}

TEST_P(ToolOnExamples, ExtractWritesEveryPageWithItsPixels) {
  const ExampleFile& ex = example();
  TempFolder out;
  const ToolRun result = run({"extract", "-o", out.path().string()});
  ASSERT_EQ(result.exitCode, ex.database ? 0 : 1) << result.err;
  // Standard error is no terminal here: no progress bar, and nothing to report.
  if (ex.database) {
    EXPECT_TRUE(result.err.empty()) << result.err;
  }
  // Counted over everything below the output folder, so a picture too many fails here as surely as
  // one too few.
  ASSERT_EQ(tooltest::picturesBelow(out.path()).size(), ex.thumbs.size());
  const std::filesystem::path folder = tooltest::databaseFolder(out.path());
  if (ex.database) {
    // The database's own folder, named as the database is.
    EXPECT_EQ(folder.filename().string(), folderName());
  }
  for (size_t i = 0; i < ex.thumbs.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    char name[16];
    // Files are numbered from 1 with at least four digits: index 0 is "0001.png".
    std::snprintf(name, sizeof name, "%04zu.png", i + 1);
    const auto png = tooltest::readBytes(folder / name);
    const auto decoded = pictures::decodePngToRgb(png);
    ASSERT_TRUE(decoded.has_value());
    const examples::Thumb& thumb = ex.thumbs[i];
    const int side = defaultSides[ex.sizeClass];
    // An unrecognised payload is still extracted, as a picture with the default side of its size
    // class; ExtractPageWritesOneFile checks that such a page is white throughout.
    const bool white = thumb.payload == Payload::unrecognised;
    EXPECT_EQ(decoded->width, white ? side : thumb.width);
    EXPECT_EQ(decoded->height, white ? side : thumb.height);
    // Four channels are expected only where the stored picture has four; any other count comes out
    // as three.
    EXPECT_EQ(decoded->channels, thumb.channels == 4 ? 4 : 3);
    // The expectation is made from the example's description and not from the tool's output. It
    // must not be empty, or the comparison below would have nothing to hold the pixels against.
    const std::vector<uint8_t> expected = examples::expectedRgb(thumb, side);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(decoded->pixels == expected) << "decoded pixels differ from the picture that was stored";
  }
}

// caseName makes the full names readable and usable in a filter, as in
// DemoSet/ToolOnExamples.InfoJsonDescribesEveryPage/Thumbs_db_stdin.
INSTANTIATE_TEST_SUITE_P(DemoSet, ToolOnExamples, testing::ValuesIn(allCases()), caseName);

// One example file for the tests of options and failures.
std::string examplePath(const std::string& name) { return Examples::get().pathOf(name).string(); }

TEST(ToolPages, InfoPageDescribesOnlyThatPage) {
  const ToolRun result = runTool({"info", "--json", "--page", "3", examplePath("thumbcache_96.db")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json file = json::parse(result.out)["files"][0];
  // "pages" remains the count of the whole file though one page was asked for, and the single
  // entry keeps its number in the file, 3, rather than becoming 1.
  EXPECT_EQ(file["pages"], 5);
  ASSERT_EQ(file["page"].size(), 1u);
  EXPECT_EQ(file["page"][0]["page"], 3);
  EXPECT_EQ(file["page"][0]["width"], 64);
  EXPECT_EQ(file["page"][0]["height"], 96);
}

// A page outside the file is an error that names the count, never another
// page: nothing is written.
TEST(ToolPages, PagePastTheEndIsAnErrorNamingTheCount) {
  TempFolder out;
  const ToolRun result = runTool({"extract", "--page", "32000", "-o", out.path().string(), examplePath("Thumbs.db")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("there is no page 32000: the file has 6 pages"), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::is_empty(out.path())) << "no folder, no manifest";
  // 7 is the first number past the end of a file of 6 pages, where an error of one in the range
  // check would show.
  const ToolRun info = runTool({"info", "--json", "--page", "7", examplePath("Thumbs.db")});
  EXPECT_EQ(info.exitCode, 1);
  const json file = json::parse(info.out)["files"][0];
  // The database itself was read, so its status is 0, while the entry carries an error and the
  // exit code is 1. A status of 0 alone therefore does not mean that the request succeeded.
  EXPECT_EQ(file["status"], 0);
  EXPECT_EQ(file["error"], "there is no page 7: the file has 6 pages");
}

TEST(ToolPages, ExtractPageWritesOneFile) {
  TempFolder out;
  const ToolRun result =
      runTool({"extract", "--page", "2", "-o", out.path().string(), examplePath("thumbcache_256.db")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The file is named after the page's number in the database, "0002.png", although it is the only
  // one written.
  const auto decoded = pictures::decodePngToRgb(tooltest::readBytes(tooltest::databaseFolder(out.path()) / "0002.png"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 256);
  // Page 2 of this example is one with the default description, so its picture is 256 wide with
  // 0xFF in each byte.
  EXPECT_TRUE(std::all_of(decoded->pixels.begin(), decoded->pixels.end(), [](uint8_t v) { return v == 0xFF; }));
  // The total counts the pages asked for, not the 4 that the file holds.
  EXPECT_NE(result.out.find("1 of 1 page written"), std::string::npos) << result.out;
}

// The other half of the check in ExtractWritesEveryPageWithItsPixels, which wants standard error
// empty when it is no terminal. Here the bar must reach its end, 5 of 5, and show filled marks.
TEST(ToolText, ProgressBarOnlyOnATerminal) {
  TempFolder out;
  const ToolRun result =
      tooltest::runToolOnTerminal({"extract", "-o", out.path().string(), examplePath("thumbcache_96.db")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("] 5/5"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("[###"), std::string::npos) << result.err;
}

TEST(ToolText, InfoPrintsContainerAndPageTable) {
  // The strings looked for begin at the file's name because the folder before it differs from run
  // to run. The row of the page table is matched with its spaces, so a changed column width fails
  // this test.
  const ToolRun result = runTool({"info", examplePath("thumbcache_256.db"), examplePath("Thumbs.db")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("thumbcache_256.db: thumbnail cache, format 338, 4 pages"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Thumbs.db: compound file, format 337, 6 pages"), std::string::npos) << result.out;
  // The default description of page 2: 256 x 256, 24 bits, "None", 150 dpi.
  EXPECT_NE(result.out.find("     2    256     256   24  None           150 x 150         196608"), std::string::npos)
      << result.out;
  EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST(ToolFiles, EveryFileIsReportedAndOneFailureMakesExitOne) {
  // The missing file stands between two good ones, so the test shows that a failure neither stops
  // the files after it nor changes the order of the entries.
  const std::string missing = (std::filesystem::path(examplePath("Thumbs.db")).parent_path() / "absent.db").string();
  const ToolRun result =
      runTool({"info", "--json", examplePath("thumbcache_96.db"), missing, examplePath("Thumbs.db")});
  EXPECT_EQ(result.exitCode, 1);
  const json files = json::parse(result.out)["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["pages"], 5);
  EXPECT_EQ(files[1]["file"], missing);
  // A file that cannot be opened has a status of its own, -14, apart from the -9 of one that was
  // read and is no database. It has no "pages" at all, rather than a count of 0.
  EXPECT_EQ(files[1]["status"], -14);
  EXPECT_FALSE(files[1].contains("pages"));
  EXPECT_EQ(files[2]["pages"], 6);
}

TEST(ToolSheet, SheetHasACellPerPage) {
  TempFolder out;
  const auto sheetPath = out.path() / "sheet.png";
  const ToolRun result = runTool({"sheet", examplePath("Thumbs.db"), "-o", sheetPath.string(), "--cell", "64"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto decoded = pictures::decodePngToRgb(tooltest::readBytes(sheetPath));
  ASSERT_TRUE(decoded.has_value());
  // Six cells of 64 pixels in one row, 8 pixels apart and around, each with
  // two lines of label (9 pixels each, 2 below the picture) under it.
  EXPECT_EQ(decoded->width, 6 * (64 + 8) + 8);
  // 64 + 2 + 18 for the cell and its label, and 16 for the margins above and below: 100 pixels.
  EXPECT_EQ(decoded->height, 64 + 2 + 2 * 9 + 16);
  EXPECT_EQ(decoded->channels, 3);
  // Every cell's centre shows its picture, not the background.
  for (int cell = 0; cell < 6; ++cell) {
    // The centre of the cell: 8 for the margin, 72 for each cell before it, 32 for half a cell.
    // Cell 1 gives x = 112; in row 40 of a sheet 440 wide its first byte is (40 * 440 + 112) * 3 =
    // 53136.
    const size_t x = 8 + cell * 72 + 32;
    const size_t at = ((8 + 32) * decoded->width + x) * 3;
    const bool background =
        decoded->pixels[at] == 0xEE && decoded->pixels[at + 1] == 0xEE && decoded->pixels[at + 2] == 0xEE;
    EXPECT_FALSE(background) << "cell " << cell;
  }
}

// Failures: exit code and what the message says.
struct FailureCase {
  // Also the name of the test, so it must be unique and made of letters, digits and underscores.
  std::string label;
  std::vector<std::string> arguments;  // "{cache}", "{text}", "{folder}", "{missing}" are replaced
  int exitCode;
  std::string message;  // expected in standard error (or standard output for help)
  // Last and with a default, so that a case checked against standard error can leave it out.
  bool inStdout = false;
};

// Replaces a word only when the whole of it is a placeholder; any other word comes back unchanged.
// The paths are known only at run time, so the tables of cases hold placeholders.
std::string substitute(const std::string& word) {
  const auto dir = std::filesystem::path(examplePath("Thumbs.db")).parent_path();
  if (word == "{cache}") return examplePath("thumbcache_96.db");
  if (word == "{text}") return examplePath("notes.txt");
  if (word == "{folder}") return dir.string();
  if (word == "{missing}") return (dir / "missing.db").string();
  if (word == "{emptyFolder}") {
    // Static because only the path is returned: the folder object has to outlive this call for the
    // command that is run afterwards.
    static const TempFolder empty;
    return empty.path().string();
  }
  return word;
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class ToolFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ToolFailures, ExitCodeAndMessage) {
  std::vector<std::string> arguments;
  for (const std::string& word : GetParam().arguments) arguments.push_back(substitute(word));
  const ToolRun result = runTool(arguments);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.out << result.err;
  std::string expected = GetParam().message;
  // Unlike the arguments, a message holds its placeholder inside a longer text. The first
  // occurrence of each is replaced, and "{emptyFolder}" is not in this list, so a message cannot
  // use it.
  for (const char* placeholder : {"{cache}", "{text}", "{folder}", "{missing}"}) {
    const size_t at = expected.find(placeholder);
    if (at != std::string::npos) expected.replace(at, std::string(placeholder).size(), substitute(placeholder));
  }
  const std::string& stream = GetParam().inStdout ? result.out : result.err;
  EXPECT_NE(stream.find(expected), std::string::npos) << "expected \"" << expected << "\" in:\n" << stream;
}

// Exit code 1 is for a file, folder or filter that fails, 2 for a wrong command line, 0 for help.
// A message that ends in a line break also checks that nothing more follows on that line, such as
// a status number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFailures,
    testing::Values(
        FailureCase{"MissingFile",
                    {"info", "{missing}"},
                    1,
                    "tdb: {missing}: the file could not be opened: no such file\n"},
        FailureCase{"FolderWithoutDatabases",
                    {"info", "{emptyFolder}"},
                    1,
                    "no thumbnail database in this folder (-r searches below it)"},
        FailureCase{"Device",
                    {"info", "/dev/zero"},
                    1,
                    "tdb: /dev/zero: the file could not be opened: not a regular file (a FIFO, socket or device)"},
        FailureCase{"NotADatabase",
                    {"info", "{text}"},
                    1,
                    "tdb: {text}: not a thumbnail database: its first bytes are neither \"CMMM\" nor a compound "
                    "file's signature\n"},
        FailureCase{"NotADatabaseExtract",
                    {"extract", "-o", "{folder}", "{text}"},
                    1,
                    "tdb: {text}: not a thumbnail database: its first bytes are neither"},
        FailureCase{"OutputIsAFile", {"extract", "-o", "{text}", "{cache}"}, 1, "cannot create the folder"},
        FailureCase{"FilterMissing",
                    {"--filter", "/nonexistent/libtdbfilter.so", "info", "{cache}"},
                    1,
                    "cannot load the filter"},
        FailureCase{"NoCommand", {}, 2, "A subcommand is required"},
        FailureCase{"UnknownCommand", {"frobnicate", "{cache}"}, 2, "unknown command \"frobnicate\""},
        FailureCase{"InfoWithoutFile", {"info"}, 2, "FILE is required"},
        FailureCase{"ExtractWithoutOutput", {"extract", "{cache}"}, 2, "--output is required"},
        FailureCase{"PageZero", {"info", "--page", "0", "{cache}"}, 2, "--page: pages are counted from 1 (got \"0\")"},
        FailureCase{"PageNotANumber", {"info", "--page", "two", "{cache}"}, 2, "--page"},
        FailureCase{"StandardInputTwice", {"info", "-", "-"}, 2, "can be read only once"},
        FailureCase{
            "Help", {"--help"}, 0, "Exit codes: 0 every file was read (verify: and nothing is wrong), 1 a file", true},
        FailureCase{"InfoHelpShowsJson", {"info", "--help"}, 0, "{\"files\": [", true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

// tdb is run inside folders of evidence: a file there named as one of the
// libraries it loads is never taken for it, whether the library is loaded as
// tdb starts or when a command first needs it (libcrypto for a digest,
// libewf for an E01 image, SQLite for the search database). Each name here is
// one the command, its filter or its kernel loads; a file that is no library
// stops the process if the loader looks in the working folder.
TEST(ToolFiles, LibrariesAreNeverLoadedFromTheWorkingFolder) {
  TempFolder evidence;
  for (const char* library :
       {"libhostkernel.so", "libtdbfilter.so", "libcrypto.so.3", "libdeflate.so.0", "libspng.so.0", "libsqlite3.so.0",
        "libewf.so.2", "libturbojpeg.so.0", "libz.so.1", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6"}) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a command runs.
    std::ofstream(evidence.path() / library) << "not a library\n";
  }
  // Inputs and results are kept out of the evidence folder, which holds nothing but the files
  // named as libraries.
  TempFolder work;
  const std::string cache = examplePath("thumbcache_96.db");
  const std::filesystem::path e01 = tooltest::acquiredE01(cache, work.path() / "cache");
  ASSERT_FALSE(e01.empty()) << "ewfacquirestream (scripts/install-deps installs ewf-tools)";
  const std::string search = (std::filesystem::path(TDB_SEARCH_CORPUS_DIR) / "win11" / "Windows.db").string();
  // The commands run with the evidence folder as working folder, so the paths here must not be
  // relative to the test's own. Between them they reach the libraries loaded on demand: --hash for
  // the digest, carve for the image, --search-db for the database.
  const std::vector<std::vector<std::string>> commands = {
      {"info", cache},
      {"info", "--hash", cache},
      {"extract", "-o", (work.path() / "out").string(), cache},
      {"carve", e01.string()},
      {"info", "--search-db", search, cache},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const ToolRun run = tooltest::runToolIn(evidence.path(), command);
    // Two checks for two ways of failing: a library taken at start stops the process and spoils
    // the exit code, while one loaded on demand is reported by a message.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("cannot be loaded"), std::string::npos) << run.err;
  }
}

// A FIFO would block a reader until a writer comes: it is refused at once.
TEST(ToolFiles, FifoIsRefusedWithoutWaitingForAWriter) {
  TempFolder dir;
  // Named as a real cache would be, so that its kind and not its name is the reason for the
  // refusal.
  const auto fifo = dir.path() / "thumbcache_96.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing opens the other end, so a plain blocking open for reading would wait here.
  const ToolRun result = runTool({"info", fifo.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("not a regular file (a FIFO, socket or device)"), std::string::npos) << result.err;
}

// Output that cannot be written fails the run, with a message, whichever
// command and form wrote it.
class ToolOutputLost : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolOutputLost, ExitsOneAndSaysSo) {
  TempFolder out;
  std::vector<std::string> arguments;
  // "{outdir}" is replaced here and not in substitute() because the folder belongs to this one
  // test. The pictures of extract go there and can be written; only the command's output meets the
  // full device.
  for (const std::string& word : GetParam()) arguments.push_back(word == "{outdir}" ? out.path().string() : substitute(word));
  // On Linux each write to /dev/full fails with "No space left on device". Buffered output may
  // meet that error only when it is flushed, so the command has to check its output at the end as
  // well.
  const ToolRun result = runToolWritingTo(arguments, "/dev/full");
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("tdb: cannot write the output: No space left on device"), std::string::npos)
      << result.err;
}

// The three forms of output: the table, the JSON and the report of extract. No name function is
// given, so GoogleTest numbers the cases 0 to 2.
INSTANTIATE_TEST_SUITE_P(Commands, ToolOutputLost,
                         testing::Values(std::vector<std::string>{"info", "{cache}"},
                                         std::vector<std::string>{"info", "--json", "{cache}"},
                                         std::vector<std::string>{"extract", "-o", "{outdir}", "{cache}"}));

}  // namespace
