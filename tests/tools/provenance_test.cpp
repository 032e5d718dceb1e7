// Where each thumbnail came from: the cache index read and checked against
// the caches beside it, the names of a Thumbs.db's folder hashed to its
// "256_" streams and matched to its Catalog, removed pictures as rows, and
// the Windows Search database joined from a private copy while the
// evidence's files stay as they were.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cfbwriter.h"
#include "examplefiles.h"
#include "indexwriter.h"
#include "laterwriter.h"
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

// ---- The cache index ------------------------------------------------------

// The repository's own test data (tests/data), defined by tests/CMakeLists.txt.
const fs::path kExplorerCorpus = TDB_EXPLORER_CORPUS_DIR;
// Holds Windows.db with its -wal and -shm files. The tests work on copies of them and never open
// these originals as a database.
const fs::path kSearchCorpus = fs::path(TDB_SEARCH_CORPUS_DIR) / "win11";

// Takes what follows the first underscore of the file name without its extension, so
// thumbcache_96.db gives "96". That is the form in which info lists caches. With no underscore,
// npos + 1 wraps to 0 and the whole stem comes back.
std::string sizeNameOfCache(const fs::path& cache) {
  const std::string stem = cache.stem().string();  // thumbcache_96
  return stem.substr(stem.find('_') + 1);
}

// Every record of both real folders resolves to entries of its id, the v32
// sizes and counts equal the files, and Windows 7's unnamed entry is a note.
TEST(ToolIndex, EveryRealRecordResolvesToItsEntries) {
  // What each real folder is known to hold. The tool's summary line is built from these counts, so
  // a changed corpus needs them changed too.
  struct Folder {
    const char* name;
    int records;
    int notes;
  };
  for (const Folder& folder : {Folder{"win7", 33, 1}, Folder{"win10", 126, 0}}) {
    SCOPED_TRACE(folder.name);
    const fs::path dir = kExplorerCorpus / folder.name;
    const ToolRun verify = runTool({"verify", dir.string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    const std::string summary = std::to_string(folder.records) + " index records checked against the caches, 0 problems";
    // The newline after "0 problems" matters: without it the text would also match a summary that
    // goes on with ", 1 note".
    EXPECT_TRUE(contains(verify.out, summary + (folder.notes == 0 ? "\n" : ", 1 note\n"))) << verify.out;
    if (folder.notes != 0) {
      EXPECT_TRUE(contains(verify.out, "note: thumbcache_256.db: the entry at offset 24 (hash 0924bc51f9b84ee8) has "
                                       "no index record"))
          << verify.out;
    }

    const ToolRun index = runTool({"info", "--json", (dir / "thumbcache_idx.db").string()});
    ASSERT_EQ(index.exitCode, 0) << index.err;
    const json described = json::parse(index.out)["files"][0];
    EXPECT_EQ(described["container"], "index");
    // The count in the index's description and the length of its record list are both held to the
    // same number, so unused records may not appear in the list.
    EXPECT_EQ(described["recordsUsed"], folder.records);
    EXPECT_EQ(described["record"].size(), static_cast<size_t>(folder.records));
    std::set<std::string> ids;
    for (const json& record : described["record"]) {
      // A used record that resolves to no cache fails here. The ids are kept as the tool's own hex
      // strings, to be compared with the page hashes below without converting either.
      EXPECT_FALSE(record["caches"].empty()) << record;
      ids.insert(record["id"]);
    }

    // Each page of a cache beside the index is indexed, in its own cache
    // among others.
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() == "thumbcache_idx.db") continue;
      const ToolRun info = runTool({"info", "--json", entry.path().string()});
      ASSERT_EQ(info.exitCode, 0) << info.err;
      // The parsed document needs a name of its own: a range-for over a reference into a temporary
      // json would walk memory already freed. The same is done wherever pages are looped over
      // below.
      const json parsedInfo = json::parse(info.out);
      for (const json& page : parsedInfo["files"][0]["page"]) {
        ++pages;
        // Checked in both directions: a page whose id is in the index must say true, and one
        // without a record must say false, as for the Windows 7 entry that verify notes.
        EXPECT_EQ(page["indexed"], ids.count(page["hash"]) != 0) << page;
        if (page["indexed"] == true) {
          // The page must list the cache it was read from, whatever other sizes hold the same id.
          // A page of thumbcache_96.db needs "96" among its caches.
          const std::vector<std::string> caches = page["caches"];
          EXPECT_NE(std::find(caches.begin(), caches.end(), sizeNameOfCache(entry.path())), caches.end()) << page;
        }
      }
    }
    if (std::string(folder.name) == "win10") {
      // A fixed count keeps the checks inside the loop from passing merely because no page was
      // listed.
      EXPECT_EQ(pages, 96);
    }
  }
}

// A Windows 10 cache and its index, written by the test-side writers.
struct WrittenFolder {
  // The two halves must agree with each other: the index states the cache's size, entry count and
  // offsets. Tests break that agreement by changing one half before save writes both.
  laterwriter::File cache;  // thumbcache_96.db (cache type 3)
  indexwriter::File index;
};

// Builds the cache first, because the index takes its size, ids and entry offsets from it. The
// result is an index of four records, two of them used, that agrees with a cache of two entries.
WrittenFolder twoPictureFolder() {
  WrittenFolder folder;
  folder.cache.version = 32;
  folder.cache.cacheType = 3;
  for (const uint64_t hash : {0x1111222233334444ull, 0x5555666677778888ull}) {
    laterwriter::Entry entry;
    entry.hash = hash;
    entry.payload = pictures::makeBmp(4, 4, 32);
    entry.width = 4;
    entry.height = 4;
    folder.cache.entries.push_back(entry);
  }
  folder.index.version = 32;
  const std::vector<uint8_t> bytes = laterwriter::write(folder.cache);
  // Sizes, counts and each record's offsets are lists of 14 slots, and a cache's type is its
  // position in them. Slot 3 is thumbcache_96.db; the others keep a size of 24 and no entries, as
  // their caches are not written.
  folder.index.cacheSizes.assign(14, 24);
  folder.index.cacheEntries.assign(14, 0);
  // save serialises the cache again from the same structure, so this size holds only while
  // folder.cache is left as it is from here on.
  folder.index.cacheSizes[3] = static_cast<uint32_t>(bytes.size());
  folder.index.cacheEntries[3] = 2;
  for (size_t i = 0; i < 2; ++i) {
    indexwriter::Record record;
    record.hash = folder.cache.entries[i].hash;
    // Each slot starts as "no entry", so a record names a place in slot 3 alone. Leaving the
    // others at zero would state an offset for caches that do not exist.
    record.offsets.assign(14, indexwriter::kNoEntry);
    record.offsets[3] = laterwriter::entryOffset(folder.cache, i);
    folder.index.records.push_back(record);
    // An unused record after each used one puts the pictures at records 0 and 2. The damage cases
    // below rely on these positions, and a reader that stopped at the first unused record would
    // miss the second picture.
    folder.index.records.push_back({});  // unused
  }
  return folder;
}

// Both files are serialised at this moment, so any damage must be done to the structures before
// the call.
void save(const fs::path& dir, const WrittenFolder& folder) {
  writeBytes(dir / "thumbcache_96.db", laterwriter::write(folder.cache));
  writeBytes(dir / "thumbcache_idx.db", indexwriter::write(folder.index));
}

// Each way an index and its caches can disagree is a problem, named once.
TEST(ToolIndex, VerifyNamesEachDisagreementWithTheCaches) {
  // damage alters an agreeing folder in place, and finding is a piece of the text that verify must
  // then print. The lambdas capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* name;
    void (*damage)(WrittenFolder&);
    const char* finding;  // empty: none, exit 0
  };
  // Each case changes one fact. Adding 4 to an offset points past the start of the first entry;
  // copying record 2's offset into record 0 leads to a real entry with the other id; a stated
  // count of 3 stands against two entries; and an offset in slot 4 names thumbcache_256.db, which
  // save does not write.
  const Case cases[] = {
      {"agrees", [](WrittenFolder&) {}, ""},
      {"offset at no entry", [](WrittenFolder& f) { f.index.records[0].offsets[3] += 4; }, "is no entry"},
      {"entry of another id", [](WrittenFolder& f) { f.index.records[0].offsets[3] = f.index.records[2].offsets[3]; },
       "has id 5555666677778888"},
      {"stated size", [](WrittenFolder& f) { f.index.cacheSizes[3] += 1; }, "thumbcache_96.db: the index states"},
      {"stated count", [](WrittenFolder& f) { f.index.cacheEntries[3] = 3; }, "3 entries, the file holds 2"},
      {"cache not in the folder", [](WrittenFolder& f) { f.index.records[0].offsets[4] = 24; },
       "1 record names an entry in thumbcache_256.db, which is not in the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and directory are made anew for each case, so that one case's damage cannot show up
    // in the next.
    WrittenFolder folder = twoPictureFolder();
    c.damage(folder);
    TempFolder dir;
    save(dir.path(), folder);
    const ToolRun verify = runTool({"verify", dir.path().string()});
    // An empty finding turns both expectations round: exit code 0 and the full summary line
    // instead of 1 and the finding.
    const bool clean = std::string(c.finding).empty();
    EXPECT_EQ(verify.exitCode, clean ? 0 : 1) << verify.out;
    EXPECT_TRUE(contains(verify.out, clean ? "2 index records checked against the caches, 0 problems\n" : c.finding))
        << verify.out;
  }
}

// info of an index describes it in every form; a cache beside it gains
// where its copies are; an index of a version tdb does not know is said so.
TEST(ToolIndex, InfoDescribesTheIndexAndTheCachesBesideIt) {
  TempFolder dir;
  save(dir.path(), twoPictureFolder());
  const std::string index = (dir.path() / "thumbcache_idx.db").string();
  const std::string cache = (dir.path() / "thumbcache_96.db").string();

  // One run describes both files, so the text must hold the index's own record rows and, under the
  // cache's page, the line saying where its copies are.
  const ToolRun text = runTool({"info", index, cache});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(contains(text.out, "thumbnail cache index, version 32 (Windows 10 and 11), 2 of 4 records used")) << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\n +2  5555666677778888  0x00000000  96\n"))) << text.out;
  EXPECT_TRUE(contains(text.out, "        index: in 96\n")) << text.out;

  const ToolRun csv = runTool({"info", "--csv", cache});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_TRUE(contains(csv.out, ",indexed,caches,path,size,created,accessed,present,removed,")) << csv.out;
  EXPECT_TRUE(contains(csv.out, ",fileSize,fileModified,fileCreated,fileAccessed,fileSha256\n")) << csv.out;
  // The page is indexed and has a copy in 96. The fields after that, starting with path and size,
  // are empty because no search database was given.
  EXPECT_TRUE(contains(csv.out, ",true,96,,,,,,,")) << csv.out;
  // The index given as a file has rows of its own, each as wide as the header.
  const ToolRun both = runTool({"info", "--csv", index, cache});
  ASSERT_EQ(both.exitCode, 0) << both.err;
  const auto rows = tooltest::csvRows(both.out);
  auto column = tooltest::csvColumns(rows[0]);
  size_t indexRows = 0;
  for (const auto& row : rows) {
    // The width is asserted before the row is indexed by column, since a short row would be read
    // past its end. The header row passes through the loop too, but its kind field is not "index".
    ASSERT_EQ(row.size(), rows[0].size()) << both.out;
    indexRows += row[column["kind"]] == "index" && row[0] == index;
  }
  EXPECT_GT(indexRows, 0u) << both.out;

  std::vector<uint8_t> unknown = indexwriter::write(twoPictureFolder().index);
  // The version is stored low byte first and 32 fits in that byte, so changing this one byte makes
  // it 33 and leaves the rest of the index intact.
  unknown[8] = 33;  // the version after "IMMM" at 4
  // This overwrites the index that the runs above read, so whatever needs the readable one must
  // come before it.
  writeBytes(index, unknown);
  const ToolRun refused = runTool({"info", index});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(contains(refused.err, "a thumbnail cache index of a layout tdb does not know (version 33)")) << refused.err;
  // The index is no longer read beside the cache, which is read as before.
  const ToolRun alone = runTool({"info", "--json", cache});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  // The key has to be absent, not false: false would claim that an index was read and has no
  // record of the page, while here none could be read.
  EXPECT_FALSE(json::parse(alone.out)["files"][0]["page"][0].contains("indexed"));
}

// ---- Thumbs.db against its folder -------------------------------------------

// The id of a "256_" stream: the file name's UTF-16LE bytes hashed from the
// release's seed, written here independently of tdb's hasher.
uint64_t nameId(const std::u16string& name, uint64_t seed) {
  // For each byte, the sum of h * 0x820, the byte and h >> 2 is worked out from the old h and then
  // xored into it. The arithmetic is unsigned and wraps at 64 bits, which is part of the result.
  // No terminator is hashed.
  uint64_t h = seed;
  for (const char16_t unit : name) {
    // Low byte first, as UTF-16LE has it: "a" gives 61 then 00, and "Ü" gives DC then 00. The zero
    // byte cannot be skipped, because a step with b = 0 still changes h.
    const uint8_t bytes[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
    for (const uint8_t b : bytes) h ^= (h * 0x820) + b + (h >> 2);
  }
  return h;
}
// Starting values for nameId. The same name gets a different id from each, so a match also tells
// which release named the stream; info reports that as nameSeed.
constexpr uint64_t kVistaSeed = 0x295BA83CF71232D9;
constexpr uint64_t kWindows8Seed = 0x68DFB54498C54783;

// The id is written without leading zeros, so a small one gives a shorter name. The longest is 4
// characters plus 16 digits and the terminator, 21 in all, which fits the buffer. Being plain
// ASCII, it widens to UTF-16 one character at a time.
std::u16string streamName(uint64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "256_%llx", static_cast<unsigned long long>(id));
  return std::u16string(text, text + std::strlen(text));
}

// Puts a 24-byte header before the picture: three little-endian words, 24, 3 and the PNG's length,
// fill bytes 0 to 11, and bytes 12 to 23 stay zero. The picture begins at byte 24.
std::vector<uint8_t> vistaStream(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> stream(24, 0);
  const uint32_t words[] = {24, 3, static_cast<uint32_t>(png.size())};
  for (size_t i = 0; i < 3; ++i) {
    // Spreads a word over four bytes, lowest first: a length of 0x0123 becomes 23 01 00 00.
    for (size_t b = 0; b < 4; ++b) stream[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  stream.insert(stream.end(), png.begin(), png.end());
  return stream;
}

// Streams named after a.jpg (Vista's seed), "Ünïcode b.png" (Windows 8's)
// and gone.jpg, beside a.jpg, the b.png and c.jpg, which no stream names.
TEST(ToolFolderNames, NameVistaStreamsFromTheirFolderWithBothSeeds) {
  const std::vector<uint8_t> png = pictures::makePng(3, 3, 3);
  const std::u16string unicodeName = u"\u00DCn\u00EFcode b.png";
  TempFolder dir;
  const fs::path file = dir.path() / "Thumbs.db";
  // The three streams hold the same picture, so nothing but the stream's name can tell the tool
  // which file each belongs to.
  writeBytes(file, cfbwriter::write({cfbwriter::stream(streamName(nameId(u"a.jpg", kVistaSeed)), vistaStream(png)),
                                     cfbwriter::stream(streamName(nameId(unicodeName, kWindows8Seed)), vistaStream(png)),
                                     cfbwriter::stream(streamName(nameId(u"gone.jpg", kWindows8Seed)), vistaStream(png))}));
  const std::string unicodeUtf8 = "\xC3\x9Cn\xC3\xAF" "code b.png";
  // One byte of content will do, as the match is by name. gone.jpg is left out on purpose, and
  // c.jpg is there to show that a file without a stream disturbs nothing.
  for (const std::string& name : {std::string("a.jpg"), unicodeUtf8, std::string("c.jpg")}) writeBytes(dir.path() / name, {1});

  const ToolRun info = runTool({"info", "--json", file.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  std::map<std::string, json> byOriginal;
  int missing = 0;
  const json parsedInfo = json::parse(info.out);
  for (const json& page : parsedInfo["files"][0]["page"]) {
    if (page["present"] == true) {
      byOriginal[page["original"]] = page;
    } else {
      ++missing;
      // A page with no matching file has no original name to look it up by, so it is recognised by
      // its stream, which must be the one made from gone.jpg.
      EXPECT_EQ(page["stream"], std::string("256_") + [] {
        char text[24];
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(nameId(u"gone.jpg", kWindows8Seed)));
        return std::string(text);
      }());
    }
  }
  EXPECT_EQ(missing, 1);
  ASSERT_EQ(byOriginal.size(), 2u) << info.out;
  EXPECT_EQ(byOriginal["a.jpg"]["nameSeed"], "Windows Vista and 7");
  EXPECT_EQ(byOriginal[unicodeUtf8]["nameSeed"], "Windows 8 and later");

  // A picture whose file is gone is ordinary, not damage: it counts as a note, and the exit code
  // stays 0.
  const ToolRun verify = runTool({"verify", file.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  EXPECT_TRUE(contains(verify.out, ": no file of the folder hashes to its id")) << verify.out;
  EXPECT_TRUE(contains(verify.out, "3 streams checked, 0 problems, 1 note")) << verify.out;

  // A list of names stands for the folder: gone.jpg is named from it.
  TempFolder elsewhere;
  const fs::path copy = elsewhere.path() / "Thumbs.db";
  // The copy lies in a folder without the pictures, so any name found for a stream must come from
  // the list.
  fs::copy_file(file, copy);
  const fs::path list = elsewhere.path() / "names.txt";
  // The list mixes a full Windows path ending in CR LF with a bare name ending in LF. Both must
  // come down to the bare file name before hashing, since a folder or a stray CR would change the
  // id. The Unicode name is not listed, so its stream stays unnamed and two originals are
  // expected.
  const std::string listed = "C:\\Users\\x\\Pictures\\gone.jpg\r\na.jpg\n";
  writeBytes(list, std::vector<uint8_t>(listed.begin(), listed.end()));
  const ToolRun named = runTool({"info", "--json", "--names-from", list.string(), copy.string()});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  std::set<std::string> originals;
  const json parsedNamed = json::parse(named.out);
  for (const json& page : parsedNamed["files"][0]["page"]) {
    if (page["present"] == true) originals.insert(page["original"]);
  }
  EXPECT_EQ(originals, (std::set<std::string>{"a.jpg", "gone.jpg"}));

  const fs::path out = elsewhere.path() / "out";
  const ToolRun extract = runTool({"extract", "--names-from", list.string(), "--name", "original", copy.string(), "-o",
                                   out.string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  // The original name is kept whole and the picture's own extension added, giving gone.jpg.png.
  EXPECT_TRUE(fs::exists(tooltest::databaseFolder(out) / "gone.jpg.png")) << extract.out;
}

// An XP Catalog's names checked against the folder, and its records whose
// stream is gone listed as removed pictures in every form, notes in verify.
TEST(ToolFolderNames, CatalogNamesAndRemovedPictures) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  TempFolder dir;
  const fs::path file = dir.path() / "Thumbs.db";
  // The Catalog lists 1, 2 and 9 but there are streams for 1 and 2 alone, and only a.jpg is then
  // written to the folder. That gives one picture with its file, one whose file is missing and one
  // whose stream is removed.
  writeBytes(file, cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                                     cfbwriter::stream(u"2", cfbwriter::thumbnailStream(2, jpeg)),
                                     cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(
                                                                       {{1, u"a.jpg"}, {2, u"b.jpg"}, {9, u"gone.jpg"}}))}));
  writeBytes(dir.path() / "a.jpg", {1});

  const ToolRun text = runTool({"info", file.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(contains(text.out, "2 pages; 1 removed\n")) << text.out;
  // The line must end right after the time's closing bracket, which proves that a.jpg is not said
  // to be missing. The time itself is matched by its characters, not its value.
  EXPECT_TRUE(std::regex_search(text.out, std::regex("a\\.jpg \\([0-9TZ:.-]+\\)\n"))) << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("b\\.jpg \\([0-9TZ:.-]+\\); no file of this name in the folder\n")))
      << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("  removed  +9  gone\\.jpg \\([0-9TZ:.-]+\\); no file of this name"))) << text.out;

  const ToolRun info = runTool({"info", "--json", file.string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const json described = json::parse(info.out)["files"][0];
  EXPECT_EQ(described["page"][0]["present"], true);
  EXPECT_EQ(described["page"][1]["present"], false);
  ASSERT_EQ(described["removed"].size(), 1u);
  // This is the number from the Catalog record, not a position in the list, where the entry is the
  // first.
  EXPECT_EQ(described["removed"][0]["index"], 9);
  EXPECT_EQ(described["removed"][0]["original"], "gone.jpg");

  const ToolRun csv = runTool({"info", "--csv", file.string()});
  // The empty fields are spelled out so that a value slipping into a neighbouring column breaks
  // the match. Of the columns after them, the row fills in the missing file and the Catalog number
  // 9.
  EXPECT_TRUE(std::regex_search(csv.out, std::regex(",gone\\.jpg,[0-9TZ:.-]+,ok,,removed,,,,,,false,,,,,,,,false,9,,,,,,,[0-9]+,"))) << csv.out;

  const ToolRun verify = runTool({"verify", file.string()});
  // Neither a missing file nor a Catalog record without a stream is a problem, so the run still
  // succeeds.
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  EXPECT_TRUE(contains(verify.out, "note: Catalog record of thumbnail 9 (gone.jpg")) << verify.out;
  EXPECT_TRUE(contains(verify.out, "2 streams checked, 0 problems, 2 notes")) << verify.out;

  TempFolder out;
  const ToolRun report = runTool({"report", file.string(), "-o", out.path().string()});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  const std::string html = tooltest::readText(out.path() / "index.html");
  EXPECT_TRUE(std::regex_search(
      html, std::regex("<td><span class=\"mark removed\">removed</span></td><td>9</td><td>gone\\.jpg")))
      << html;
}

// ---- The Windows Search database --------------------------------------------


// A copy of the evidence, writable by nobody, and what it was when made.
struct Evidence {
  fs::path folder;
  struct State {
    std::vector<uint8_t> bytes;
    long long modified;
    // The status change time, in nanoseconds like modified. A program can set a modification time
    // back after writing, but doing so moves this one.
    long long changed;
  };
  std::map<std::string, State> states;

  // Reading the bytes may move a file's access time, so that is not part of the state; it leaves
  // the two times recorded here alone. A failed stat is reported with EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  static State stateOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    return {readBytes(file), static_cast<long long>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            static_cast<long long>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
  }
  // Without companions just Windows.db is copied, so what only the WAL holds is not to be had from
  // that folder.
  Evidence(const fs::path& source, const fs::path& to, bool withCompanions) : folder(to) {
    fs::create_directories(folder);
    for (const char* name : {"Windows.db", "Windows.db-wal", "Windows.db-shm"}) {
      if (!withCompanions && std::string(name) != "Windows.db") continue;
      fs::copy_file(source / name, folder / name);
      // Permissions are set before the state is taken, because changing them moves the status
      // change time and each later comparison would fail.
      fs::permissions(folder / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      states[name] = stateOf(folder / name);
    }
  }
  // Compares against the state taken when the copies were made, so a change shows after the first
  // command that causes it and after those that follow.
  void expectUnchanged(const std::string& after) const {
    for (const auto& [name, state] : states) {
      const State now = stateOf(folder / name);
      EXPECT_TRUE(now.bytes == state.bytes) << name << " changed after " << after;
      EXPECT_EQ(now.modified, state.modified) << name << " after " << after;
      EXPECT_EQ(now.changed, state.changed) << name << " after " << after;
    }
    // Counts the folder's entries against the files copied. SQLite creates -wal and -shm files
    // beside a database in WAL mode when it opens it in place, and such a file left behind would
    // be caught here.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(states.size()))
        << "a file appeared beside the evidence after " << after;
  }
};

struct IndexedFile {
  uint64_t id;
  std::string path;
  uint64_t size;
};

// Files with a thumbnail id, read from a scratch copy of the database by
// SQLite directly, by the columns' names.
std::vector<IndexedFile> indexedFiles(const fs::path& source, size_t wanted) {
  // SQLite may write beside a database it opens and fold the WAL into it on closing, so it is
  // given a throwaway copy. If the database cannot be opened or the query fails, the list is
  // empty, and callers that need files must check its length.
  TempFolder scratch;
  for (const char* name : {"Windows.db", "Windows.db-wal", "Windows.db-shm"}) fs::copy_file(source / name, scratch.path() / name);
  sqlite3* db = nullptr;
  std::vector<IndexedFile> files;
  if (sqlite3_open((scratch.path() / "Windows.db").c_str(), &db) != SQLITE_OK) return files;
  // The property store has a row for each file and property, so it is joined to itself by WorkId
  // to bring id, path and size together; a file lacking one of them drops out. Column numbers are
  // looked up by property name rather than fixed. The order makes repeated calls return the same
  // files.
  const char* query =
      "SELECT id.Value, path.Value, size.Value FROM SystemIndex_1_PropertyStore id "
      "JOIN SystemIndex_1_PropertyStore path ON path.WorkId = id.WorkId "
      "JOIN SystemIndex_1_PropertyStore size ON size.WorkId = id.WorkId "
      "WHERE id.ColumnId = (SELECT Id FROM SystemIndex_1_PropertyStore_Metadata WHERE Name = 'System.ThumbnailCacheId') "
      "AND path.ColumnId = (SELECT Id FROM SystemIndex_1_PropertyStore_Metadata WHERE Name = 'System.ItemPathDisplay') "
      "AND size.ColumnId = (SELECT Id FROM SystemIndex_1_PropertyStore_Metadata WHERE Name = 'System.Size') "
      "ORDER BY id.WorkId";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
    while (files.size() < wanted && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* id = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
      const auto* size = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 2));
      // Both values must be exactly eight bytes before they are read below. A NULL column has
      // length 0 and is passed over here as well.
      if (sqlite3_column_bytes(statement, 0) != 8 || sqlite3_column_bytes(statement, 2) != 8) continue;
      IndexedFile file{0, reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), 0};
      // The blobs are little-endian, so the bytes are taken from the last to the first: 10 27
      // followed by six zeros becomes 0x2710, a size of 10000.
      for (int i = 7; i >= 0; --i) {
        file.id = file.id << 8 | id[i];
        file.size = file.size << 8 | size[i];
      }
      files.push_back(file);
    }
  }
  // Finalizing a null statement does nothing, so this also serves when preparing failed. It must
  // come before the close, which refuses while a statement is open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return files;
}

// Entries follow the order of files, with one more at the end. The join test relies on this: page
// i belongs to files[i], and the page after them belongs to no file.
laterwriter::File cacheOf(const std::vector<IndexedFile>& files) {
  laterwriter::File cache;
  cache.version = 32;
  cache.cacheType = 3;
  for (const IndexedFile& file : files) {
    laterwriter::Entry entry;
    entry.hash = file.id;
    entry.payload = pictures::makeBmp(4, 4, 32);
    entry.width = 4;
    entry.height = 4;
    cache.entries.push_back(entry);
  }
  // An id that is not taken from the database, to show what a page looks like when the join finds
  // nothing for it.
  laterwriter::Entry unknown;
  unknown.hash = 0x0102030405060708;
  unknown.payload = pictures::makeBmp(4, 4, 32);
  cache.entries.push_back(unknown);
  return cache;
}

// Gives 0 when the message is missing, which matches neither expected count, so silence fails the
// test too.
size_t statedIds(const std::string& err) {
  std::smatch found;
  return std::regex_search(err, found, std::regex("holds ([0-9]+) thumbnail ids")) ? std::stoul(found[1]) : 0;
}

// The ids of the database alone and with its WAL; each command leaves the
// evidence's bytes and times as they were and writes nothing beside it.
TEST(ToolSearchDatabase, ReadsTheWalFromAPrivateCopyAndChangesNothing) {
  const fs::path& source = kSearchCorpus;
  TempFolder dir;
  const Evidence alone(source, dir.path() / "alone", false);
  const Evidence withWal(source, dir.path() / "wal", true);
  // The cache and the output folders lie outside both evidence folders, where they would be
  // counted as files that appeared there.
  const fs::path cache = dir.path() / "thumbcache_96.db";
  writeBytes(cache, laterwriter::write(cacheOf(indexedFiles(source, 3))));

  struct Case {
    const Evidence& evidence;
    size_t ids;
  };
  // The WAL adds 54 ids, 621 against 567. A tool that ignored it would state 567 both times and
  // fail the second case.
  for (const Case& c : {Case{alone, 567}, Case{withWal, 621}}) {
    const std::string db = (c.evidence.folder / "Windows.db").string();
    // Each case writes to folders named after its count, and extract and report to separate ones
    // within, so no run meets another's output.
    const fs::path out = dir.path() / ("out-" + std::to_string(c.ids));
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--search-db", db, cache.string()},
        {"verify", "--search-db", db, cache.string()},
        {"extract", "--search-db", db, cache.string(), "-o", (out / "x").string()},
        {"report", "--search-db", db, cache.string(), "-o", (out / "r").string()},
    };
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + " " + std::to_string(c.ids));
      const ToolRun run = runTool(command);
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(statedIds(run.err), c.ids) << run.err;
      c.evidence.expectUnchanged(command[0]);
    }
  }
}

// A cache whose ids come from the database: each page joined to its file's
// path and size, extract names the pictures after the files, and an -r run
// over a drive's tree finds the database by itself.
TEST(ToolSearchDatabase, JoinsEachIdToItsFile) {
  const fs::path& source = kSearchCorpus;
  const std::vector<IndexedFile> files = indexedFiles(source, 3);
  // Asserted, since the checks below index files[0] and count on three joined pages; an empty list
  // would let the loop pass without testing anything.
  ASSERT_EQ(files.size(), 3u);
  TempFolder drive;
  // The database and the cache stand at their Windows places below the drive's root, and no
  // --search-db is given below, so the run must find the database from the tree alone.
  const Evidence evidence(source, drive.path() / "ProgramData/Microsoft/Search/Data/Applications/Windows", true);
  const fs::path explorer = drive.path() / "Users/x/AppData/Local/Microsoft/Windows/Explorer";
  fs::create_directories(explorer);
  writeBytes(explorer / "thumbcache_96.db", laterwriter::write(cacheOf(files)));

  const ToolRun info = runTool({"info", "--json", "-r", drive.path().string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_TRUE(contains(info.err, "names the files below " + drive.path().string())) << info.err;
  const json pages = json::parse(info.out)["files"][0]["page"];
  ASSERT_EQ(pages.size(), files.size() + 1);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(pages[i]["path"], files[i].path);
    EXPECT_EQ(pages[i]["size"], files[i].size);
    // Only the shape of the time is checked, as indexedFiles does not read its value. Seven
    // decimals are the 100-nanosecond steps of Windows file times.
    EXPECT_TRUE(std::regex_match(pages[i]["modified"].get<std::string>(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{7}Z")))
        << pages[i];
  }
  EXPECT_TRUE(pages[files.size()]["path"].is_null());

  const ToolRun text = runTool({"info", "-r", drive.path().string()});
  EXPECT_TRUE(contains(text.out, "        path: " + files[0].path + " (" + std::to_string(files[0].size) + " bytes;"))
      << text.out;

  TempFolder out;
  const ToolRun extract = runTool({"extract", "-r", drive.path().string(), "--name", "path", "-o", out.path().string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  // The part after the last backslash, because the database stores Windows paths and
  // std::filesystem on Linux would not split them.
  const std::string base = files[0].path.substr(files[0].path.find_last_of('\\') + 1);
  const std::string picture = "/thumbcache_96.db/" + base + ".png";
  const std::set<std::string> written = tooltest::picturesBelow(out.path());
  EXPECT_TRUE(std::any_of(written.begin(), written.end(), [&](const std::string& name) {
    // Compares the end of the path, as the folders above it mirror the evidence's place. The
    // length test comes first because the subtraction would otherwise wrap for a shorter name, and
    // the leading slash in picture keeps a longer folder name from matching.
    return name.size() > picture.size() && name.compare(name.size() - picture.size(), picture.size(), picture) == 0;
  })) << extract.out;
  evidence.expectUnchanged("the -r runs");
}

// Windows 7 to 10's Windows.edb and a file that is no search database are
// said to be what they are; nothing is read.
TEST(ToolSearchDatabase, SaysWhatItDoesNotRead) {
  TempFolder dir;
  // Bytes 4 to 7 read as 0x89ABCDEF, lowest byte first, and the rest stays zero, so the file has
  // the mark of an ESE database and no content.
  std::vector<uint8_t> ese(4096, 0);
  ese[4] = 0xEF;
  ese[5] = 0xCD;
  ese[6] = 0xAB;
  ese[7] = 0x89;
  writeBytes(dir.path() / "Windows.edb", ese);
  // The right file name over plain text: the name alone must not make it a search database.
  writeBytes(dir.path() / "Windows.db", {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'});
  const fs::path cache = dir.path() / "thumbcache_96.db";
  // The cache itself is readable, so the failure expected below can come only from the file given
  // as the search database.
  writeBytes(cache, laterwriter::write(twoPictureFolder().cache));
  struct Case {
    const char* file;
    const char* said;
  };
  for (const Case& c : {Case{"Windows.edb", "Windows.edb (an ESE database), which tdb does not read"},
                        Case{"Windows.db", "not a Windows Search database"}}) {
    const ToolRun run = runTool({"info", "--search-db", (dir.path() / c.file).string(), cache.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, c.said)) << run.err;
    // The run stops before describing the cache, so nobody takes a listing without paths for a
    // finished join.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
