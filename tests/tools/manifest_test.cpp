// The record of every run that writes files: manifest.json and manifest.csv
// beside what extract, report and sheet wrote. Their digests are checked
// against coreutils' sha256sum and md5sum, which share nothing with tdb's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "looksfixtures.h"
#include "toolrunner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

using tooltest::coreutilsDigest;

// Puts copies of both databases in a subfolder, so that -r has a level to descend and written
// names begin with PC01/. The single files behind `cache` and `thumbs` stay outside the tree for
// tests that name one file.
class Manifest : public tooltest::SolidDatabases {
 protected:
  // The inputs in a tree, one with a name that CSV and JSON must quote.
  void SetUp() override {
    // Must come first: it writes the two databases and sets the paths that the copies below read
    // from.
    SolidDatabases::SetUp();
    fs::create_directories(tree.path() / "PC01");
    fs::copy_file(cache, tree.path() / "PC01" / "thumbcache_32.db");
    fs::copy_file(thumbs, tree.path() / "PC01" / kOddName);
  }
  // The comma, the quotes and the line break each force CSV quoting, and the break also splits the
  // row over two lines of text. The capital T sorts before the t of thumbcache_32.db, which makes
  // this the first source.
  static constexpr const char* kOddName = "Thumbs, \"copy\"\n.db";
  TempFolder tree;
};

TEST_F(Manifest, ExtractRecordsEverySourceAndWrittenFileWithTheirDigests) {
  const ToolRun result = runTool({"extract", "-r", tree.path().string(), "-o", out.path().string()});
  // The blue page's wrong checksum does not fail the run: it is reported in the manifest and the
  // exit code stays 0.
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json manifest = json::parse(tooltest::readText(out.path() / "manifest.json"));
  EXPECT_EQ(manifest["tool"], "tdb");
  EXPECT_EQ(manifest["version"], TDB_EXPECTED_VERSION);
  EXPECT_NE(std::find(manifest["command"].begin(), manifest["command"].end(), "extract"), manifest["command"].end());
  const std::regex utc("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{7}Z");
  EXPECT_TRUE(std::regex_match(manifest["started"].get<std::string>(), utc));
  // Both times are UTC, of fixed width and with the largest unit first, so comparing them as
  // strings compares them as times.
  EXPECT_LE(manifest["started"].get<std::string>(), manifest["ended"].get<std::string>());

  ASSERT_EQ(manifest["sources"].size(), 2u);
  for (const json& source : manifest["sources"]) {
    const fs::path path = source["file"].get<std::string>();
    SCOPED_TRACE(path.string());
    EXPECT_EQ(source["size"], fs::file_size(path));
    EXPECT_TRUE(std::regex_match(source["modified"].get<std::string>(), utc));
    EXPECT_EQ(source["sha256"], coreutilsDigest("sha256sum", path));
    EXPECT_EQ(source["md5"], coreutilsDigest("md5sum", path));
  }
  // In name order, and the odd name exactly.
  EXPECT_EQ(manifest["sources"][0]["file"], (tree.path() / "PC01" / kOddName).string());

  // Every picture below the folder once, with its digest and where it came from.
  std::set<std::string> listed;
  for (const json& written : manifest["written"]) {
    const std::string name = written["name"];
    SCOPED_TRACE(name);
    // insert reports false for a name already in the set, which catches a picture listed twice.
    EXPECT_TRUE(listed.insert(name).second);
    EXPECT_EQ(written["sha256"], coreutilsDigest("sha256sum", out.path() / name));
    EXPECT_GE(written["page"].get<int>(), 1);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // name begins with the cache's path relative to the scanned tree.
    const bool fromCache = name.rfind("PC01/thumbcache_32.db/", 0) == 0;
    EXPECT_EQ(written["source"], (tree.path() / "PC01" / (fromCache ? "thumbcache_32.db" : kOddName)).string());
    // A row locates its page in one of two ways: by offset for an entry in the cache, by stream
    // for a page of Thumbs.db. It must have the one and lack the other.
    EXPECT_EQ(written.contains("entryOffset"), fromCache);
    EXPECT_EQ(written.contains("stream"), !fromCache);
  }
  // Equality works both ways: a picture without a row fails, and so does a row without a picture.
  EXPECT_EQ(listed, tooltest::picturesBelow(out.path()));
  std::map<std::string, std::string> checksums;  // by id
  // Only the cache's three pages carry an id. An id on the Thumbs.db row as well would normally
  // make the count below four.
  for (const json& written : manifest["written"]) {
    if (written.contains("id")) checksums[written["id"]] = written["checksums"];
  }
  EXPECT_EQ(checksums.size(), 3u);
  EXPECT_EQ(checksums["b10e5b10e5b10e5b"], "data bad");
  EXPECT_EQ(checksums["1111111111111111"], "ok");

  // The CSV holds the same rows, quoted as the rest of tdb's CSV is.
  const auto rows = tooltest::csvRows(tooltest::readText(out.path() / "manifest.csv"));
  // Stops here if the CSV is empty, since the header row is read next.
  ASSERT_FALSE(rows.empty());
  auto column = tooltest::csvColumns(rows[0]);
  std::map<std::string, std::vector<std::string>> byKind;
  for (size_t r = 1; r < rows.size(); ++r) {
    // A badly quoted odd name would split into more fields or rows. Stopping on a wrong width also
    // keeps the column lookups below inside the row.
    ASSERT_EQ(rows[r].size(), rows[0].size()) << r;
    byKind[rows[r][column["kind"]]].push_back(rows[r][column["path"]]);
    if (rows[r][column["kind"]] == "written") {
      EXPECT_EQ(rows[r][column["sha256"]], coreutilsDigest("sha256sum", out.path() / rows[r][column["path"]]));
    }
  }
  EXPECT_EQ(byKind["run"].size(), 1u);
  // Compared as lists, so the CSV must give the sources in the same order as the JSON. The written
  // rows are compared as a set, without order.
  EXPECT_EQ(byKind["source"],
            (std::vector<std::string>{manifest["sources"][0]["file"], manifest["sources"][1]["file"]}));
  EXPECT_EQ(std::set<std::string>(byKind["written"].begin(), byKind["written"].end()), listed);
}

// report and sheet record their runs too: the report's pages and pictures,
// and for a sheet the page of each source it shows.
TEST_F(Manifest, ReportAndSheetRecordWhatTheyWrote) {
  // The report and the sheet go to separate folders because each run leaves its own manifest.json
  // beside its output.
  const ToolRun report = runTool({"report", "-r", tree.path().string(), "-o", (out.path() / "report").string()});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  const json reported = json::parse(tooltest::readText(out.path() / "report" / "manifest.json"));
  std::set<std::string> names;
  for (const json& written : reported["written"]) {
    names.insert(written["name"]);
    EXPECT_EQ(written["sha256"], coreutilsDigest("sha256sum", out.path() / "report" / written["name"].get<std::string>()));
  }
  std::set<std::string> expected = tooltest::picturesBelow(out.path() / "report");
  // The page is no picture, so it is added by hand. Since the sets must be equal, the manifest may
  // not list itself, and it could not hold its own digest anyway.
  expected.insert("index.html");
  EXPECT_EQ(names, expected);

  // Nothing in the test creates the sheets folder, so the command has to.
  const fs::path sheet = out.path() / "sheets" / "sheet.png";
  const ToolRun sheeted = runTool({"sheet", "-r", tree.path().string(), "-o", sheet.string()});
  ASSERT_EQ(sheeted.exitCode, 0) << sheeted.err;
  const json sheetManifest = json::parse(tooltest::readText(sheet.parent_path() / "manifest.json"));
  // One Thumbs.db page and three cache pages make four. The assertion guards the fixed indexes 0
  // and 3 used below.
  ASSERT_EQ(sheetManifest["written"].size(), 4u) << "a row per page on the sheet";
  for (const json& written : sheetManifest["written"]) {
    EXPECT_EQ(written["name"], "sheet.png");
    EXPECT_EQ(written["sha256"], coreutilsDigest("sha256sum", sheet));
  }
  // Rows follow source order: row 0 is the orange page of the odd-named file, rows 1 to 3 are red,
  // green and blue.
  EXPECT_EQ(sheetManifest["written"][0]["source"], (tree.path() / "PC01" / kOddName).string());
  EXPECT_EQ(sheetManifest["written"][0]["checksums"], "none") << "a stream keeps no checksum";
  // Page numbers start again at 1 in each source, so the fourth row is page 3 of the cache, the
  // blue one with the wrong checksum.
  EXPECT_EQ(sheetManifest["written"][3]["page"], 3);
  EXPECT_EQ(sheetManifest["written"][3]["checksums"], "data bad");
}

// info gives each file's size and times, and its SHA-256 with --hash.
TEST_F(Manifest, InfoGivesTheSourcesSizeTimesAndDigest) {
  const ToolRun hashed = runTool({"info", "--json", "--hash", cache.string()});
  ASSERT_EQ(hashed.exitCode, 0) << hashed.err;
  const json file = json::parse(hashed.out)["files"][0];
  EXPECT_EQ(file["fileSize"], fs::file_size(cache));
  EXPECT_TRUE(file.contains("fileModified"));
  EXPECT_EQ(file["sha256"], coreutilsDigest("sha256sum", cache));
  const ToolRun plain = runTool({"info", "--json", cache.string()});
  EXPECT_FALSE(json::parse(plain.out)["files"][0].contains("sha256")) << "read whole only when asked";

  // CSV cannot nest pages under their file as the JSON does, so the file's size and digest are
  // repeated on every row.
  const ToolRun csv = runTool({"info", "--csv", "--hash", cache.string()});
  const auto rows = tooltest::csvRows(csv.out);
  auto column = tooltest::csvColumns(rows[0]);
  ASSERT_EQ(rows.size(), 5u) << "the header, the file's own row and one per page";
  for (size_t r = 1; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r][column["fileSha256"]], coreutilsDigest("sha256sum", cache));
    EXPECT_EQ(rows[r][column["fileSize"]], std::to_string(fs::file_size(cache)));
  }
}

}  // namespace
