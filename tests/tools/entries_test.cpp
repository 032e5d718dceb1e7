// Every entry, every time: cache entries that hold an id but no picture
// listed beside the pages in text, JSON, CSV and the report; times to 100 ns,
// the compound file's own directory times among them; a CSV row for every
// file, read, empty or failed, and statuses said in words outside JSON.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cfbwriter.h"
#include "laterwriter.h"
#include "pictures.h"
#include "tests/support/manifest.h"
#include "toolrunner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::readText;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;
using tooltest::writeBytes;

using tooltest::contains;

// An entry as the forms show it: where it lies, its id and its stored name.
struct ShownEntry {
  uint32_t offset;
  std::string id;
  std::string name;
  bool operator<(const ShownEntry& other) const { return offset < other.offset; }
  bool operator==(const ShownEntry& other) const {
    return offset == other.offset && id == other.id && name == other.name;
  }
};

void PrintTo(const ShownEntry& entry, std::ostream* os) {
  *os << entry.offset << " " << entry.id << " " << entry.name;
}

// What each form of info and the report list as entries without a picture.
struct Forms {
  std::vector<ShownEntry> inJson;
  std::vector<ShownEntry> inCsv;
  std::string text;
  std::string report;
  json file;                         // the file's JSON object
  std::vector<std::string> fileRow;  // its CSV row of kind "file"
  std::map<std::string, size_t> columns;
};

Forms formsOf(const std::vector<std::string>& inputs, const std::string& database) {
  Forms forms;
  std::vector<std::string> arguments{"info", "--json"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const ToolRun asJson = runTool(arguments);
  EXPECT_EQ(asJson.exitCode, 0) << asJson.err;
  const json document = json::parse(asJson.out);
  for (const json& file : document["files"]) {
    if (file["file"] != database) continue;
    forms.file = file;
    for (const json& entry : file.value("noPicture", json::array())) {
      forms.inJson.push_back({entry["offset"].get<uint32_t>(), entry["hash"], entry["name"]});
    }
  }
  arguments[1] = "--csv";
  const auto rows = tooltest::csvRows(runTool(arguments).out);
  forms.columns = tooltest::csvColumns(rows.at(0));
  const auto& c = forms.columns;
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), rows[0].size());
    if (row[c.at("file")] != database) continue;
    if (row[c.at("kind")] == "file") forms.fileRow = row;
    if (row[c.at("kind")] != "no picture") continue;
    forms.inCsv.push_back(
        {static_cast<uint32_t>(std::stoul(row[c.at("offset")])), row[c.at("hash")], row[c.at("name")]});
  }
  arguments.erase(arguments.begin() + 1);
  forms.text = runTool(arguments).out;
  TempFolder out;
  std::vector<std::string> report{"report", "-o", out.path().string()};
  report.insert(report.end(), inputs.begin(), inputs.end());
  EXPECT_EQ(runTool(report).exitCode, 0);
  forms.report = readText(out.path() / "index.html");
  return forms;
}

// The text line of an entry: its offset, then its id in a column of its own.
bool textShows(const std::string& text, const ShownEntry& entry) {
  return std::regex_search(text, std::regex("\n +" + std::to_string(entry.offset) + " .*  " + entry.id + "  "));
}

void expectEveryForm(const Forms& forms, const std::vector<ShownEntry>& want) {
  EXPECT_EQ(forms.inJson, want);
  EXPECT_EQ(forms.inCsv, want);
  EXPECT_TRUE(contains(forms.text, "no picture: " + std::to_string(want.size()) + " entr")) << forms.text;
  size_t rows = 0;
  for (size_t at = forms.report.find("<td>no picture</td>"); at != std::string::npos;
       at = forms.report.find("<td>no picture</td>", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, want.size());
  for (const ShownEntry& entry : want) {
    SCOPED_TRACE(entry.id);
    // Grepping for the id finds the entry, whatever name it stores.
    EXPECT_TRUE(textShows(forms.text, entry)) << forms.text;
    EXPECT_TRUE(contains(forms.report, "<td>" + std::to_string(entry.offset) + "</td><td>" + entry.id + "</td>"));
  }
}

// Pictures and entries without one, interleaved, in the layouts of Windows 7
// and 10: the filter's pages stay the pictures; the others are listed, each
// under its id, which two of the names no longer spell (zeros dropped).
TEST(NoPictureEntries, AreListedInEveryFormBesideThePages) {
  for (const uint32_t version : {21u, 32u}) {
    SCOPED_TRACE("version " + std::to_string(version));
    laterwriter::File file;
    file.version = version;
    const auto add = [&file](uint64_t hash, bool picture, std::optional<std::u16string> name = std::nullopt) {
      laterwriter::Entry entry;
      entry.hash = hash;
      entry.name = std::move(name);
      if (picture) entry.payload = pictures::makePng(5, 4, 3);
      file.entries.push_back(entry);
    };
    add(0x1111, true);
    add(0x0abcdef012345678, false, u"abcdef012345678");
    add(0x2222, true);
    add(0x0924bc51f9b84ee8, false, u"::{645FF040-5081-101B-9F08-00AA002F954E}");
    add(0x3333, false);
    TempFolder dir;
    const fs::path cache = dir.path() / "thumbcache_96.db";
    writeBytes(cache, laterwriter::write(file));
    const Forms forms = formsOf({cache.string()}, cache.string());
    expectEveryForm(
        forms, {{laterwriter::entryOffset(file, 1), "0abcdef012345678", "abcdef012345678"},
                {laterwriter::entryOffset(file, 3), "0924bc51f9b84ee8", "::{645FF040-5081-101B-9F08-00AA002F954E}"},
                {laterwriter::entryOffset(file, 4), "0000000000003333", "3333"}});
    EXPECT_EQ(forms.file["pages"], 2);
    EXPECT_EQ(forms.file["page"].size(), 2u);
    EXPECT_EQ(forms.fileRow.at(forms.columns.at("pages")), "2");
    EXPECT_TRUE(contains(forms.text, "2 pages; layout version " + std::to_string(version))) << forms.text;
    EXPECT_TRUE(contains(forms.text, "; 3 with no picture\n")) << forms.text;
  }
}

// Windows' own caches of 0 pages and only such entries, as the manifest lists
// them; beside its index, each says which caches hold its id.
TEST(NoPictureEntries, RealCachesListEveryEntryTheManifestNames) {
  const json manifest = tdbtest::loadManifest(TDB_WINDOWS_CORPUS_DIR);
  for (const char* name : {"win10_thumbcache_256.db", "win7_thumbcache_256.db"}) {
    SCOPED_TRACE(name);
    const std::string path = (fs::path(TDB_WINDOWS_CORPUS_DIR) / name).string();
    std::vector<ShownEntry> want;
    for (const json& entry : manifest[name]["no_picture"])
      want.push_back({entry["offset"], entry["hash"], entry["name"]});
    ASSERT_GE(want.size(), 30u);
    const Forms forms = formsOf({path}, path);
    expectEveryForm(forms, want);
    EXPECT_EQ(forms.file["pages"], 0);
    EXPECT_TRUE(contains(forms.text, "  no entry holds a picture\n")) << forms.text;
  }
  const fs::path explorer = fs::path(TDB_EXPLORER_CORPUS_DIR) / "win10";
  const std::string cache = (explorer / "thumbcache_256.db").string();
  const Forms forms = formsOf({cache}, cache);
  ASSERT_EQ(forms.file["noPicture"].size(), 30u);
  for (const json& entry : forms.file["noPicture"]) {
    EXPECT_EQ(entry["indexed"], true) << entry;
    EXPECT_EQ(entry["caches"], json::array({"256"})) << entry;
  }
  EXPECT_TRUE(contains(forms.text, "  no picture: 30 entries")) << forms.text;
  EXPECT_TRUE(contains(forms.text, "        index: in 256\n")) << forms.text;
  EXPECT_TRUE(contains(forms.report, "<th>index</th><td>in 256</td>")) << forms.report;
}

// The root storage's times of Windows' own XP files, as the manifest holds
// them to 100 ns, in every form, and the Catalog's times with all seven
// digits (Windows wrote these in whole seconds, which the manifest gives).
TEST(FullPrecisionTimes, RootAndCatalogTimesOfTheCorpusAsTheManifestGives) {
  const json manifest = tdbtest::loadManifest(TDB_WINDOWS_CORPUS_DIR);
  int files = 0;
  for (const auto& [name, entry] : manifest.items()) {
    if (!entry.contains("root_modified")) continue;
    SCOPED_TRACE(name);
    ++files;
    const std::string path = (fs::path(TDB_WINDOWS_CORPUS_DIR) / name).string();
    const std::string created = entry["root_created"];
    const std::string modified = entry["root_modified"];
    ASSERT_EQ(modified.size(), std::string("2008-12-07T07:30:08.6850000Z").size());
    const Forms forms = formsOf({path}, path);
    EXPECT_EQ(forms.file["rootCreated"], created);
    EXPECT_EQ(forms.file["rootModified"], modified);
    EXPECT_EQ(forms.fileRow.at(forms.columns.at("rootCreated")), created);
    EXPECT_EQ(forms.fileRow.at(forms.columns.at("rootModified")), modified);
    const std::string shown = "created " + (created.empty() ? std::string("none kept") : created) + ", modified " +
                              modified;
    EXPECT_TRUE(contains(forms.text, "  root storage: " + shown + "\n")) << forms.text;
    EXPECT_TRUE(contains(forms.report, "root storage (UTC): " + shown)) << forms.report;
    for (size_t i = 0; i < entry["thumbs"].size(); ++i) {
      const std::string seconds = entry["thumbs"][i]["time"];
      const std::string precise = seconds.substr(0, seconds.size() - 1) + ".0000000Z";
      EXPECT_EQ(forms.file["page"][i]["modified"], precise);
      EXPECT_TRUE(contains(forms.text, "(" + precise + ")")) << forms.text;
      EXPECT_TRUE(contains(forms.report, precise));
    }
  }
  EXPECT_EQ(files, 2);
}

// A Catalog time and directory times with ticks below the second, written
// here: every digit of each, in every form; a time of 0 is none.
TEST(FullPrecisionTimes, TicksOfWrittenTimesInEveryForm) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  cfbwriter::Built built = cfbwriter::build(
      {cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
       cfbwriter::stream(u"2", cfbwriter::thumbnailStream(2, jpeg)),
       cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"a.jpg"}, {2, u"b.jpg"}}))});
  // 2009-02-13T23:31:30.1234567Z and 2001-09-09T01:46:40.0000001Z.
  const uint64_t rootModified = 128790414901234567ull;
  const uint64_t streamCreated = 126444736000000001ull;
  const auto setTime = [&built](uint32_t id, cfbwriter::EntryField low, cfbwriter::EntryField high, uint64_t time) {
    cfbwriter::setEntryField(built, id, low, static_cast<uint32_t>(time));
    cfbwriter::setEntryField(built, id, high, static_cast<uint32_t>(time >> 32));
  };
  setTime(0, cfbwriter::EntryField::ModifiedLow, cfbwriter::EntryField::ModifiedHigh, rootModified);
  setTime(cfbwriter::entryId(built, u"2"), cfbwriter::EntryField::CreatedLow, cfbwriter::EntryField::CreatedHigh,
          streamCreated);
  TempFolder dir;
  const fs::path file = dir.path() / "Thumbs.db";
  writeBytes(file, built.bytes);
  const Forms forms = formsOf({file.string()}, file.string());

  EXPECT_EQ(forms.file["rootCreated"], "");
  EXPECT_EQ(forms.file["rootModified"], "2009-02-13T23:31:30.1234567Z");
  EXPECT_EQ(forms.file["page"][0]["streamCreated"], "");
  EXPECT_EQ(forms.file["page"][1]["streamCreated"], "2001-09-09T01:46:40.0000001Z");
  EXPECT_EQ(forms.file["page"][1]["streamModified"], "");
  // The writer's Catalog times: 0x01C95767D5E8A000 plus the index.
  EXPECT_EQ(forms.file["page"][0]["modified"], "2008-12-06T05:59:43.8810113Z");
  EXPECT_EQ(forms.fileRow.at(forms.columns.at("rootModified")), "2009-02-13T23:31:30.1234567Z");
  EXPECT_TRUE(contains(forms.text, "  root storage: created none kept, modified 2009-02-13T23:31:30.1234567Z\n"))
      << forms.text;
  EXPECT_TRUE(contains(forms.text, "a.jpg (2008-12-06T05:59:43.8810113Z)")) << forms.text;
  EXPECT_TRUE(contains(forms.text, "        stream: created 2001-09-09T01:46:40.0000001Z, modified none kept\n"))
      << forms.text;
  EXPECT_TRUE(contains(forms.report, "created 2001-09-09T01:46:40.0000001Z, modified none kept")) << forms.report;

  const auto rows = tooltest::csvRows(runTool({"info", "--csv", file.string()}).out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2][forms.columns.at("streamCreated")], "");
  EXPECT_EQ(rows[3][forms.columns.at("streamCreated")], "2001-09-09T01:46:40.0000001Z");
  EXPECT_EQ(rows[2][forms.columns.at("modified")], "2008-12-06T05:59:43.8810113Z");
}

// A row for every file, read or not: a cache of no entry, one whose entries
// hold no picture, a file that is no database, one that is not there; the
// status in words ("ok", "failed" and why), the number in JSON alone.
TEST(CsvRows, EveryFileHasOneEmptyAndFailedOnesToo) {
  TempFolder dir;
  const std::string text = (dir.path() / "notes.txt").string();
  writeBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::string missing = (dir.path() / "gone.db").string();
  const std::string empty = (fs::path(TDB_WINDOWS_CORPUS_DIR) / "win10_thumbcache_768.db").string();
  const std::string entriesOnly = (fs::path(TDB_WINDOWS_CORPUS_DIR) / "win10_thumbcache_256.db").string();
  const ToolRun csv = runTool({"info", "--csv", empty, entriesOnly, text, missing});
  EXPECT_EQ(csv.exitCode, 1);
  const auto rows = tooltest::csvRows(csv.out);
  const auto c = tooltest::csvColumns(rows.at(0));
  struct Want {
    std::string file;
    std::string status;
    std::string pages;
    std::string error;  // a part of it
  };
  const Want wants[] = {{empty, "ok", "0", ""},
                        {entriesOnly, "ok", "0", ""},
                        {text, "failed", "", "not a thumbnail database: its first bytes are neither"},
                        {missing, "failed", "", "the file could not be opened: no such file"}};
  std::vector<std::vector<std::string>> fileRows;
  size_t noPicture = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), rows[0].size());
    if (row[c.at("kind")] == "file") fileRows.push_back(row);
    if (row[c.at("kind")] == "no picture") ++noPicture;
    EXPECT_NE(row[c.at("kind")], "page");
  }
  EXPECT_EQ(noPicture, 30u);
  ASSERT_EQ(fileRows.size(), std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(wants[i].file);
    EXPECT_EQ(fileRows[i][c.at("file")], wants[i].file);
    EXPECT_EQ(fileRows[i][c.at("status")], wants[i].status);
    EXPECT_EQ(fileRows[i][c.at("pages")], wants[i].pages);
    EXPECT_TRUE(contains(fileRows[i][c.at("error")], wants[i].error)) << fileRows[i][c.at("error")];
    EXPECT_EQ(fileRows[i][c.at("error")].empty(), wants[i].error.empty());
  }
  EXPECT_EQ(fileRows[0][c.at("version")], "32");
  // Messages carry no number; JSON keeps it beside the words.
  EXPECT_FALSE(std::regex_search(csv.out + csv.err, std::regex("status -?[0-9]"))) << csv.out << csv.err;
  const json failed = json::parse(runTool({"info", "--json", text}).out)["files"][0];
  EXPECT_EQ(failed["status"], -9);
  EXPECT_TRUE(contains(failed["error"], "not a thumbnail database")) << failed;
}

}  // namespace
