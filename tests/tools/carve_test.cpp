// tdb carve over disk images made by the test-side generator (carveimage.h):
// the repository's caches, indexes and Thumbs.db files whole and in pieces,
// in noise full of false signatures. Every real thing is found where it was
// laid, with its id and checksum state; nothing else is; an E01 of the same
// image gives the same finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "browser.h"
#include "carveimage.h"
#include "cfbwriter.h"
#include "laterwriter.h"
#include "pictures.h"
#include "toolrunner.h"

namespace {

using nlohmann::json;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

// The image of the suite, made once: a few MB.
class CarveImage {
 public:
  static CarveImage& get() {
    static CarveImage instance;
    return instance;
  }
  const std::filesystem::path& path() const { return path_; }
  const carveimage::Planted& planted() const { return planted_; }

 private:
  CarveImage() : path_(dir_.path() / "disk.img") {
    carveimage::Options options;
    options.seed = 20;
    options.dataDir = std::filesystem::path(TDB_WINDOWS_CORPUS_DIR).parent_path();
    planted_ = carveimage::write(path_, options);
  }
  TempFolder dir_{"carve"};
  std::filesystem::path path_;
  carveimage::Planted planted_;
};

json carveJson(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"carve", "--json"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const ToolRun run = runTool(all);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return json::parse(run.out);
}

std::map<uint64_t, json> findsOfKind(const json& image, const std::string& kind) {
  std::map<uint64_t, json> finds;
  for (const json& find : image.at("finds")) {
    if (find.at("kind") == kind) finds[find.at("offset").get<uint64_t>()] = find;
  }
  return finds;
}

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// How tdb takes the image's bytes while this is alive: "map" or "copy"
// (TDB_CARVE_READ); by default it maps where that costs no more.
class ChunkReading {
 public:
  explicit ChunkReading(const char* reading) { EXPECT_EQ(setenv("TDB_CARVE_READ", reading, 1), 0); }
  ~ChunkReading() { unsetenv("TDB_CARVE_READ"); }
  ChunkReading(const ChunkReading&) = delete;
  ChunkReading& operator=(const ChunkReading&) = delete;
};

constexpr const char* kChunkReadings[] = {"copy", "map"};

TEST(Carve, FindsEveryPlantedEntryWithItsIdAndChecksumStateAndNoOther) {
  const CarveImage& image = CarveImage::get();
  const json result = carveJson({image.path().string()}).at("images").at(0);
  ASSERT_GT(image.planted().falseSignatures, 3000u);
  EXPECT_EQ(result.at("size"), image.planted().size);
  const std::map<uint64_t, json> entries = findsOfKind(result, "entry");
  std::set<uint64_t> expected;
  size_t cut = 0;
  for (const carveimage::Entry& planted : image.planted().entries) {
    expected.insert(planted.offset);
    cut += !planted.payloadWhole;
    const auto found = entries.find(planted.offset);
    ASSERT_NE(found, entries.end()) << "no entry found at " << planted.offset;
    const json& entry = found->second;
    EXPECT_EQ(entry.at("hash"), hex(planted.hash)) << planted.offset;
    EXPECT_EQ(entry.at("layout"), planted.version) << planted.offset;
    EXPECT_TRUE(entry.at("headerChecksum").at("ok").get<bool>()) << planted.offset;
    EXPECT_EQ(entry.at("dataChecksum").at("ok").get<bool>(), planted.payloadWhole) << planted.offset;
    EXPECT_EQ(entry.at("whole").get<bool>(), planted.payloadWhole) << planted.offset;
  }
  // The pieces cut entries' payloads, and every entry cut in its header and
  // every planted header gave nothing.
  EXPECT_GT(cut, 0u);
  for (const auto& [offset, entry] : entries) EXPECT_EQ(expected.count(offset), 1u) << "false entry at " << offset;
}

TEST(Carve, GroupsEntriesLyingEndToEndIntoCachesWithTheirFileHeader) {
  const CarveImage& image = CarveImage::get();
  const json result = carveJson({image.path().string()}).at("images").at(0);
  // Each whole cache (win7 256, win10 32 and 256, the writer's Vista one)
  // and the first piece of each cut one (win10 96 and 48, the second Vista
  // one) begins with its file header; later pieces have none.
  size_t withHeader = 0;
  for (const json& cache : result.at("caches")) {
    withHeader += cache.at("fileHeader").get<bool>();
    if (cache.at("fileHeader").get<bool>()) {
      EXPECT_LT(cache.at("offset").get<uint64_t>(), cache.at("firstEntry").get<uint64_t>());
    }
  }
  EXPECT_EQ(withHeader, 7u);
  // Every entry of a cache lies between its first entry and its end.
  for (const json& find : result.at("finds")) {
    if (find.at("kind") != "entry") continue;
    const json& cache = result.at("caches").at(find.at("cache").get<size_t>() - 1);
    EXPECT_GE(find.at("offset").get<uint64_t>(), cache.at("firstEntry").get<uint64_t>());
    EXPECT_LT(find.at("offset").get<uint64_t>(), cache.at("end").get<uint64_t>());
  }
}

TEST(Carve, ListsWholeCompoundFilesWithEveryStreamAndFindsFragments) {
  const CarveImage& image = CarveImage::get();
  const json result = carveJson({image.path().string()}).at("images").at(0);
  const std::map<uint64_t, json> compounds = findsOfKind(result, "compound");
  ASSERT_EQ(compounds.size(), image.planted().compounds.size());
  for (const carveimage::Compound& planted : image.planted().compounds) {
    const auto found = compounds.find(planted.offset);
    ASSERT_NE(found, compounds.end()) << "no compound file at " << planted.offset;
    EXPECT_EQ(found->second.at("extent").get<uint64_t>(), planted.size);
    std::set<std::string> names;
    for (const json& element : found->second.at("elements")) names.insert(element.at("stream"));
    EXPECT_EQ(names, std::set<std::string>(planted.streams.begin(), planted.streams.end())) << planted.offset;
  }
  std::map<uint64_t, json> fragments = findsOfKind(result, "xp-stream");
  fragments.merge(findsOfKind(result, "vista-stream"));
  std::map<uint64_t, bool> planted;
  for (const carveimage::Fragment& fragment : image.planted().fragments) planted[fragment.offset] = fragment.whole;
  size_t alone = 0;  // whole fragments of the Thumbs.db files that were cut
  for (const auto& [offset, isWhole] : planted) {
    if (!isWhole) continue;
    ASSERT_EQ(fragments.count(offset), 1u) << "no fragment at " << offset;
    EXPECT_TRUE(fragments[offset].at("whole").get<bool>()) << offset;
    EXPECT_GT(fragments[offset].at("width").get<uint32_t>(), 0u);
    alone += !fragments[offset].contains("within");
  }
  EXPECT_GT(alone, 0u);
  // Any other fragment is a stream of a compound file found around it.
  for (const auto& [offset, fragment] : fragments) {
    if (planted.count(offset) != 0) continue;
    ASSERT_TRUE(fragment.contains("within")) << "false fragment at " << offset;
    const auto file = compounds.find(fragment.at("within").get<uint64_t>());
    ASSERT_NE(file, compounds.end());
    EXPECT_LT(offset - file->first, file->second.at("extent").get<uint64_t>());
  }
}

TEST(Carve, FindsIndexesWithTheirRecordsAndNoPlantedOne) {
  const CarveImage& image = CarveImage::get();
  const json result = carveJson({image.path().string()}).at("images").at(0);
  const std::map<uint64_t, json> indexes = findsOfKind(result, "index");
  ASSERT_EQ(indexes.size(), image.planted().indexes.size());
  for (const carveimage::Index& planted : image.planted().indexes) {
    const auto found = indexes.find(planted.offset);
    ASSERT_NE(found, indexes.end()) << "no index at " << planted.offset;
    EXPECT_EQ(found->second.at("records").size(), planted.records);
  }
}

TEST(Carve, AnE01OfTheImageGivesTheSameFinds) {
  const CarveImage& image = CarveImage::get();
  TempFolder folder("carve-e01");
  const std::filesystem::path e01 = tooltest::acquiredE01(image.path(), folder.path() / "disk");
  ASSERT_FALSE(e01.empty()) << "ewfacquirestream (scripts/install-deps installs ewf-tools)";
  const json raw = carveJson({image.path().string()}).at("images").at(0);
  const json ewf = carveJson({e01.string()}).at("images").at(0);
  EXPECT_EQ(ewf.at("source"), "E01");
  EXPECT_EQ(ewf.at("size"), raw.at("size"));
  EXPECT_EQ(ewf.at("finds"), raw.at("finds"));
  EXPECT_EQ(ewf.at("caches"), raw.at("caches"));
}

// Mapped in place or copied a window at a time, on one worker or several,
// the image gives the same finds.
TEST(Carve, GivesTheSameFindsWhetherItsBytesAreMappedOrCopied) {
  const CarveImage& image = CarveImage::get();
  const json chosen = carveJson({image.path().string()}).at("images").at(0);
  ASSERT_GT(chosen.at("finds").size(), 100u);
  for (const char* reading : kChunkReadings) {
    const ChunkReading taken(reading);
    for (const std::string jobs : {"1", "3"}) {
      const json result = carveJson({image.path().string(), "--jobs", jobs}).at("images").at(0);
      EXPECT_EQ(result.at("finds"), chosen.at("finds")) << reading << ", " << jobs << " jobs";
      EXPECT_EQ(result.at("caches"), chosen.at("caches")) << reading << ", " << jobs << " jobs";
    }
  }
}

TEST(Carve, WritesEachPictureUnderItsOffsetDecodedOrAsStored) {
  const CarveImage& image = CarveImage::get();
  TempFolder decoded("carve-png");
  TempFolder stored("carve-raw");
  const json png = carveJson({image.path().string(), "-o", decoded.path().string()}).at("images").at(0);
  const json raw = carveJson({image.path().string(), "-o", stored.path().string(), "--raw"}).at("images").at(0);
  const std::vector<uint8_t> bytes = tooltest::readBytes(image.path());
  size_t fragments = 0;
  for (const json& written : raw.at("written")) {
    const std::string name = written.at("file");
    const uint64_t offset = written.at("offset");
    // Below the image's own folder, named by its offset.
    EXPECT_EQ(std::filesystem::path(name).filename().string().rfind(std::to_string(offset) + "-", 0), 0u) << name;
    EXPECT_EQ(std::filesystem::path(name).parent_path().filename(), image.path().filename()) << name;
    ASSERT_TRUE(std::filesystem::exists(stored.path() / name)) << name;
    // A fragment's stored bytes are the image's at its picture.
    for (const json& find : raw.at("finds")) {
      if (find.at("offset") != offset || !find.contains("pictureOffset")) continue;
      ++fragments;
      const uint64_t at = find.at("pictureOffset");
      const std::vector<uint8_t> picture(
          bytes.begin() + static_cast<ptrdiff_t>(at),
          bytes.begin() + static_cast<ptrdiff_t>(at + find.at("pictureSize").get<uint64_t>()));
      EXPECT_EQ(tooltest::readBytes(stored.path() / name), picture) << name;
    }
  }
  EXPECT_GT(fragments, 0u);
  // Every whole picture, and each picture stream of a compound file, is
  // written decoded: a PNG file of its own.
  size_t pictures = 0;
  for (const json& find : png.at("finds")) {
    const bool picture = find.contains("pictureOffset") || (find.at("kind") == "entry" && find.at("payload") != "none");
    pictures += picture && find.at("whole").get<bool>();
    if (find.at("kind") != "compound") continue;
    for (const json& element : find.at("elements"))
      pictures += element.at("page") != 0 && element.at("payload") != "none";
  }
  size_t pngs = 0;
  for (const json& written : png.at("written")) {
    const std::vector<uint8_t> file = tooltest::readBytes(decoded.path() / written.at("file").get<std::string>());
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file[1], 'P');
    pngs += written.at("file").get<std::string>().find("-partial") == std::string::npos;
  }
  EXPECT_EQ(pngs, pictures);

  // The manifest: the image with its digests, every file written with its
  // own digest and the offset of its find; a second run into the folder is
  // refused and changes nothing.
  const json manifest = json::parse(tooltest::readText(stored.path() / "manifest.json"));
  ASSERT_EQ(manifest.at("sources").size(), 1u);
  EXPECT_EQ(manifest["sources"][0].at("sha256"), tooltest::coreutilsDigest("sha256sum", image.path()));
  EXPECT_EQ(manifest["sources"][0].at("md5"), tooltest::coreutilsDigest("md5sum", image.path()));
  ASSERT_EQ(manifest.at("written").size(), raw.at("written").size());
  for (size_t w = 0; w < raw.at("written").size(); ++w) {
    const json& entry = manifest["written"][w];
    EXPECT_EQ(entry.at("name"), raw["written"][w].at("file"));
    EXPECT_EQ(entry.at("entryOffset"), raw["written"][w].at("offset"));
    EXPECT_EQ(entry.at("sha256"),
              tooltest::coreutilsDigest("sha256sum", stored.path() / entry.at("name").get<std::string>()));
    EXPECT_TRUE(entry.at("checksums") == "ok" || entry.at("checksums") == "data bad" ||
                entry.at("checksums") == "none");
  }
  const ToolRun again = runTool({"carve", image.path().string(), "-o", stored.path().string(), "--raw"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("manifest.json exists"), std::string::npos) << again.err;
  EXPECT_EQ(json::parse(tooltest::readText(stored.path() / "manifest.json")), manifest);
}

// A link of the report as the path it names: its %XX escapes undone.
std::string pathOfLink(const std::string& link) {
  std::string path;
  for (size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '%' && i + 2 < link.size()) {
      path.push_back(static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      path.push_back(link[i]);
    }
  }
  return path;
}

// What every <img> of `html` shows, as paths below its folder.
std::vector<std::string> picturesShown(const std::string& html) {
  const std::regex image("<img src=\"([^\"]*)\"");
  std::vector<std::string> shown;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), image); it != std::sregex_iterator(); ++it) {
    shown.push_back(pathOfLink((*it)[1]));
  }
  return shown;
}

// The report beside the pictures: a figure for every find, with its offset
// and its state; every picture shown is one written; the summary counts the
// finds; the manifest holds the report; a second run into the folder is
// refused by the report alone.
// The real XP Thumbs.db keeps some streams in sectors apart: read through
// the compound reader, every one of its pictures is written, as extract
// writes them from the file itself, and recorded by its stream.
TEST(Carve, WritesEveryPictureStreamOfACompoundFile) {
  TempFolder folder("carve-streams");
  const std::filesystem::path thumbs = std::filesystem::path(TDB_WINDOWS_CORPUS_DIR) / "xp_mymediaplayer_testdata.db";
  std::vector<uint8_t> bytes(1024, 0);
  const std::vector<uint8_t> file = tooltest::readBytes(thumbs);
  bytes.insert(bytes.end(), file.begin(), file.end());
  bytes.resize(bytes.size() + 4096, 0);
  const std::filesystem::path image = folder.path() / "xp.img";
  tooltest::writeBytes(image, bytes);

  const std::filesystem::path extracted = folder.path() / "extracted";
  const ToolRun extract = runTool({"extract", "--raw", "-o", extracted.string(), thumbs.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  std::map<std::string, std::filesystem::path> pages;  // extract's files by name, below the file's mirrored path
  for (const auto& item : std::filesystem::recursive_directory_iterator(extracted)) {
    if (item.is_regular_file()) pages[item.path().filename().string()] = item.path();
  }
  const std::filesystem::path carved = folder.path() / "carved";
  const json result = carveJson({image.string(), "-o", carved.string(), "--raw"}).at("images").at(0);

  const std::map<uint64_t, json> compounds = findsOfKind(result, "compound");
  ASSERT_EQ(compounds.size(), 1u);
  ASSERT_EQ(compounds.begin()->first, 1024u);
  std::map<std::string, int> pageOf;  // of each thumbnail stream
  for (const json& element : compounds.begin()->second.at("elements")) {
    if (element.at("page").get<int>() != 0) pageOf[element.at("stream").get<std::string>()] = element.at("page");
  }
  ASSERT_EQ(pageOf.size(), 7u);
  // Not every stream lies in one run of the image's bytes: fragments are
  // found for some only.
  size_t fragments = 0;
  for (const auto& [offset, find] : findsOfKind(result, "xp-stream")) fragments += find.value("within", 0u) == 1024u;
  EXPECT_GT(fragments, 0u);
  EXPECT_LT(fragments, pageOf.size());
  std::set<std::string> written;
  for (const json& entry : result.at("written")) {
    if (!entry.contains("stream")) continue;
    const std::string stream = entry.at("stream");
    EXPECT_EQ(entry.at("offset"), 1024u);
    EXPECT_EQ(std::filesystem::path(entry.at("file").get<std::string>()).filename().string(),
              "1024-compound-" + stream + ".jpg");
    ASSERT_EQ(pageOf.count(stream), 1u) << stream;
    char page[16];
    std::snprintf(page, sizeof page, "%04d.jpg", pageOf[stream]);
    EXPECT_EQ(tooltest::readBytes(carved / entry.at("file").get<std::string>()), tooltest::readBytes(pages[page]))
        << stream;
    written.insert(stream);
  }
  EXPECT_EQ(written.size(), pageOf.size());

  const json manifest = json::parse(tooltest::readText(carved / "manifest.json"));
  size_t recorded = 0;
  for (const json& entry : manifest.at("written")) {
    if (!entry.contains("stream")) continue;
    ++recorded;
    EXPECT_EQ(entry.at("entryOffset"), 1024u);
    EXPECT_EQ(entry.at("checksums"), "none");
    EXPECT_EQ(written.count(entry.at("stream").get<std::string>()), 1u);
  }
  EXPECT_EQ(recorded, written.size());
}

TEST(Carve, ReportsEveryFindBesideItsPicture) {
  const CarveImage& image = CarveImage::get();
  TempFolder out("carve-report");
  const json result = carveJson({image.path().string(), "-o", out.path().string(), "--report"}).at("images").at(0);
  const std::string html = tooltest::readText(out.path() / "index.html");
  ASSERT_FALSE(html.empty());

  std::map<uint64_t, bool> expected;  // offset: partial
  std::map<std::string, size_t> kinds;
  size_t whole = 0;
  for (const json& find : result.at("finds")) {
    expected[find.at("offset").get<uint64_t>()] = !find.at("whole").get<bool>();
    ++kinds[find.at("kind").get<std::string>()];
    whole += find.at("whole").get<bool>();
  }
  const std::regex figure("<figure class=\"find( partial)?\" id=\"image-1-find-([0-9]+)\">");
  std::map<uint64_t, bool> figures;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), figure); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(figures.emplace(std::stoull((*it)[2]), (*it)[1].matched).second) << (*it)[2];
  }
  EXPECT_EQ(figures, expected);
  ASSERT_GT(whole, 0u);
  ASSERT_LT(whole, expected.size());

  std::vector<std::string> files;
  for (const json& written : result.at("written")) files.push_back(written.at("file"));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(picturesShown(html), files);
  for (const std::string& file : files) EXPECT_TRUE(std::filesystem::is_regular_file(out.path() / file)) << file;

  const auto cell = [](size_t n) { return "<td class=\"number\">" + std::to_string(n) + "</td>"; };
  const std::string row = "<tr><td><a href=\"#image-1\">" + image.path().string() + "</a></td>" +
                          cell(result.at("size")) + cell(kinds["entry"]) + cell(kinds["compound"]) +
                          cell(kinds["xp-stream"]) + cell(kinds["vista-stream"]) + cell(kinds["index"]) +
                          cell(result.at("caches").size()) + cell(whole) + cell(expected.size() - whole) +
                          cell(files.size()) + "</tr>";
  EXPECT_NE(html.find(row), std::string::npos) << row;
  EXPECT_NE(html.find(tooltest::coreutilsDigest("sha256sum", image.path())), std::string::npos);

  const json manifest = json::parse(tooltest::readText(out.path() / "manifest.json"));
  const json& last = manifest.at("written").back();
  EXPECT_EQ(last.at("name"), "index.html");
  const json document = carveJson({image.path().string()});
  EXPECT_FALSE(document.contains("report"));
  EXPECT_FALSE(document.contains("manifest"));
  EXPECT_EQ(last.at("sha256"), tooltest::coreutilsDigest("sha256sum", out.path() / "index.html"));

  std::filesystem::remove(out.path() / "manifest.json");
  std::filesystem::remove(out.path() / "manifest.csv");
  const ToolRun again = runTool({"carve", image.path().string(), "-o", out.path().string(), "--report"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("index.html exists"), std::string::npos) << again.err;
  EXPECT_EQ(tooltest::readText(out.path() / "index.html"), html);
  EXPECT_FALSE(std::filesystem::exists(out.path() / "manifest.json"));
}

// Noise of `size` bytes, the same on every run.
std::vector<uint8_t> noise(size_t size, uint64_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((seed = seed * 6364136223846793005ull + 1) >> 56);
  return bytes;
}

// What `tdb carve --jobs N` finds of `kind` in `image`, by offset.
std::set<uint64_t> offsetsFound(const std::filesystem::path& image, const std::string& kind, const std::string& jobs) {
  std::set<uint64_t> offsets;
  const json result = carveJson({image.string(), "--jobs", jobs}).at("images").at(0);
  for (const json& find : result.at("finds")) {
    EXPECT_EQ(find.at("kind"), kind);
    EXPECT_TRUE(find.at("whole").get<bool>()) << find.at("offset");
    offsets.insert(find.at("offset").get<uint64_t>());
  }
  return offsets;
}

constexpr size_t kMiB = 1u << 20;

// Entries and stream headers that straddle every MiB boundary (the chunks
// tdb reads at once are whole MiB): a chunk's overlap reads each header
// whole where it begins, and none is found twice.
TEST(Carve, FindsWhatStraddlesTheBoundariesOfItsChunks) {
  TempFolder folder("carve-chunks");
  laterwriter::File cache;
  for (uint32_t i = 0; i < 3; ++i) {
    laterwriter::Entry entry;
    entry.hash = 0x1111111111111111ull * (i + 1);
    entry.payload = pictures::makePng(20 + static_cast<int>(i), 20, 3);
    cache.entries.push_back(entry);
  }
  const std::vector<uint8_t> cacheBytes = laterwriter::write(cache);
  const std::vector<uint8_t> stream = cfbwriter::thumbnailStream(1, pictures::makeJpeg(40, 30, false));
  std::vector<uint8_t> entriesImage = noise(9 * kMiB, 7);
  std::vector<uint8_t> streamsImage = noise(9 * kMiB, 8);
  std::set<uint64_t> entries;
  std::set<uint64_t> streams;
  for (size_t boundary = kMiB; boundary < entriesImage.size(); boundary += kMiB) {
    // The second entry's header begins 30 bytes before the boundary.
    const size_t at = boundary - 30 - laterwriter::entryOffset(cache, 1);
    std::copy(cacheBytes.begin(), cacheBytes.end(), entriesImage.begin() + static_cast<ptrdiff_t>(at));
    for (size_t e = 0; e < cache.entries.size(); ++e) entries.insert(at + laterwriter::entryOffset(cache, e));
    // An XP stream's header 5 bytes before it, its JFIF mark past it.
    std::copy(stream.begin(), stream.end(), streamsImage.begin() + static_cast<ptrdiff_t>(boundary - 5));
    streams.insert(boundary - 5);
  }
  tooltest::writeBytes(folder.path() / "entries.img", entriesImage);
  tooltest::writeBytes(folder.path() / "streams.img", streamsImage);
  for (const char* reading : kChunkReadings) {
    const ChunkReading taken(reading);
    for (const std::string jobs : {"1", "3"}) {
      EXPECT_EQ(offsetsFound(folder.path() / "entries.img", "entry", jobs), entries) << jobs << " jobs, " << reading;
      EXPECT_EQ(offsetsFound(folder.path() / "streams.img", "xp-stream", jobs), streams)
          << jobs << " jobs, " << reading;
    }
  }
}

// The scan tells signatures apart from noise 64 bytes at a time, by a pair
// of bytes at an even offset that may lie up to four bytes into its find:
// an entry, an XP and a Vista stream header at every offset modulo 64, and
// each again at the image's very end; compound files at each block of 512
// bytes. Each scan the processor has is run
// (TDB_CARVE_VECTORS caps the widest).
class CarveBlocks : public ::testing::TestWithParam<const char*> {};

TEST_P(CarveBlocks, FindsSignaturesAtEveryOffsetOfTheBytesItComparesAtOnce) {
  ASSERT_EQ(setenv("TDB_CARVE_VECTORS", GetParam(), 1), 0);
  TempFolder folder("carve-blocks");
  laterwriter::File cache;
  laterwriter::Entry entry;
  entry.hash = 0x5555555555555555ull;
  entry.payload = pictures::makePng(14, 14, 3);
  cache.entries.push_back(entry);
  const std::vector<uint8_t> png = pictures::makePng(18, 14, 3);
  std::vector<uint8_t> vista(24, 0);
  const uint8_t vistaHeader[] = {
      24, 0, 0, 0, 3, 0, 0, 0, static_cast<uint8_t>(png.size()), static_cast<uint8_t>(png.size() >> 8), 0, 0, 1};
  std::copy(std::begin(vistaHeader), std::end(vistaHeader), vista.begin());
  vista.insert(vista.end(), png.begin(), png.end());
  struct Kind {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t findOffset;  // of the find within the bytes
  };
  const Kind kinds[] = {
      {"entry", laterwriter::write(cache), laterwriter::entryOffset(cache, 0)},
      {"xp-stream", cfbwriter::thumbnailStream(1, pictures::makeJpeg(24, 16, false)), 0},
      {"vista-stream", vista, 0},
  };
  constexpr size_t kSpacing = 8192;
  for (const Kind& kind : kinds) {
    ASSERT_LT(kind.bytes.size(), kSpacing / 2) << kind.name;
    std::vector<uint8_t> image = noise(64 * kSpacing + 64 * 3 + 37, 11);
    std::set<uint64_t> planted;
    const auto plant = [&](size_t find) {
      const size_t at = find - kind.findOffset;
      std::copy(kind.bytes.begin(), kind.bytes.end(), image.begin() + static_cast<ptrdiff_t>(at));
      planted.insert(find);
    };
    for (size_t r = 0; r < 64; ++r) plant(kSpacing * (r + 1) - kSpacing / 2 + r);
    plant(image.size() - kind.bytes.size() + kind.findOffset);
    ASSERT_NE(image.size() % 64, 0u);
    const std::filesystem::path path = folder.path() / (kind.name + ".img");
    tooltest::writeBytes(path, image);
    EXPECT_EQ(offsetsFound(path, kind.name, "1"), planted) << kind.name;
  }
  // An entry whose header ends the image, one or two bytes before its last
  // 63: its "MM" at an even offset lies in those 63 bytes. It is found, its
  // payload cut.
  const std::vector<uint8_t> cacheBytes = laterwriter::write(cache);
  const auto entryBytes = cacheBytes.begin() + static_cast<ptrdiff_t>(laterwriter::entryOffset(cache, 0));
  for (const size_t lead : {1u, 2u}) {
    std::vector<uint8_t> image = noise(kSpacing + 63, 12);
    const size_t at = kSpacing - lead;
    std::copy(entryBytes, entryBytes + static_cast<ptrdiff_t>(image.size() - at),
              image.begin() + static_cast<ptrdiff_t>(at));
    const std::filesystem::path path = folder.path() / ("cut-" + std::to_string(lead) + ".img");
    tooltest::writeBytes(path, image);
    const std::map<uint64_t, json> entries = findsOfKind(carveJson({path.string()}).at("images").at(0), "entry");
    ASSERT_EQ(entries.size(), 1u) << lead;
    EXPECT_EQ(entries.begin()->first, at) << lead;
    EXPECT_FALSE(entries.begin()->second.at("whole").get<bool>()) << lead;
  }
  // Compound files are sought at 512-byte boundaries alone, which the scan
  // finds by the first pair of a block: one at each of the eight blocks of
  // 512 bytes, the last ending the image, is found only where it is at a
  // boundary.
  const std::vector<uint8_t> thumbs = cfbwriter::write({cfbwriter::stream(u"1", pictures::makeJpeg(24, 16, false))});
  ASSERT_LT(thumbs.size(), kSpacing / 2);
  std::vector<uint8_t> image = noise(9 * kSpacing, 13);
  std::set<uint64_t> aligned;
  for (size_t b = 0; b <= 8; ++b) {
    const size_t at = b < 8 ? kSpacing * (b + 1) + 64 * b : image.size() - thumbs.size();
    std::copy(thumbs.begin(), thumbs.end(), image.begin() + static_cast<ptrdiff_t>(at));
    if (at % 512 == 0) aligned.insert(at);
  }
  ASSERT_EQ(aligned.size(), 2u);
  const std::filesystem::path path = folder.path() / "compound.img";
  tooltest::writeBytes(path, image);
  std::set<uint64_t> compounds;
  for (const auto& [offset, find] : findsOfKind(carveJson({path.string()}).at("images").at(0), "compound")) {
    compounds.insert(offset);
  }
  EXPECT_EQ(compounds, aligned);
  unsetenv("TDB_CARVE_VECTORS");
}

INSTANTIATE_TEST_SUITE_P(Vectors, CarveBlocks, ::testing::Values("sse2", "avx2", "widest"));

// An image of 70,001 bytes holding a cache of one entry named `name` at
// 33,333, its entry at 33,357.
void writeOneEntryImage(const std::filesystem::path& path, const std::u16string& name) {
  laterwriter::File cache;
  laterwriter::Entry entry;
  entry.name = name;
  entry.payload = pictures::makePng(16, 16, 3);
  cache.entries.push_back(entry);
  std::vector<uint8_t> image(70001, 0x5A);
  const std::vector<uint8_t> bytes = laterwriter::write(cache);
  std::copy(bytes.begin(), bytes.end(), image.begin() + 33333);
  tooltest::writeBytes(path, image);
}

// Over --pictures-per-page finds each image's section is on a page of its
// own, linked from the summary, each page in the manifest; a folder holding
// the first of them is refused.
TEST(Carve, ReportPutsTheSectionsOnPagesOfTheirOwnBeyondItsLimit) {
  const CarveImage& image = CarveImage::get();
  TempFolder folder("carve-report-pages");
  const std::filesystem::path small = folder.path() / "small.img";
  writeOneEntryImage(small, u"small");
  const std::filesystem::path out = folder.path() / "report";
  const std::vector<std::string> arguments = {
      image.path().string(), small.string(), "-o", out.string(), "--report", "--pictures-per-page", "10"};
  const json result = carveJson(arguments);
  const std::string index = tooltest::readText(out / "index.html");
  EXPECT_EQ(index.find("<figure"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"report-001.html#image-1\">"), std::string::npos) << index;
  EXPECT_NE(index.find("<a href=\"report-002.html#image-2\">"), std::string::npos) << index;
  const std::string first = tooltest::readText(out / "report-001.html");
  const std::string second = tooltest::readText(out / "report-002.html");
  EXPECT_NE(first.find("<section id=\"image-1\">"), std::string::npos);
  EXPECT_EQ(first.find("image-2"), std::string::npos);
  EXPECT_NE(second.find("<figure class=\"find\" id=\"image-2-find-33357\">"), std::string::npos) << second;
  EXPECT_EQ(second.find("image-1"), std::string::npos);
  EXPECT_EQ(picturesShown(first).size(), result.at("images").at(0).at("written").size());
  ASSERT_EQ(picturesShown(second).size(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(out / picturesShown(second)[0]));
  const json manifest = json::parse(tooltest::readText(out / "manifest.json"));
  std::set<std::string> listed;
  for (const json& written : manifest.at("written")) {
    listed.insert(written.at("name").get<std::string>());
  }
  for (const char* name : {"index.html", "report-001.html", "report-002.html"})
    EXPECT_EQ(listed.count(name), 1u) << name;
  // The JSON names what was written beside the pictures.
  EXPECT_EQ(result.at("report"), json({"index.html", "report-001.html", "report-002.html"}));
  EXPECT_EQ(result.at("manifest"), json({"manifest.json", "manifest.csv"}));

  for (const char* name : {"index.html", "manifest.json", "manifest.csv"}) std::filesystem::remove(out / name);
  const ToolRun again = runTool({"carve", small.string(), "-o", out.string(), "--report"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("report-001.html exists"), std::string::npos) << again.err;
  EXPECT_FALSE(std::filesystem::exists(out / "index.html"));
}

// Names from the image reach the terminal, CSV, JSON and the report as any
// name from a file does: control characters shown, formulas guarded, JSON
// valid, markup shown as text; the image's own name too.
TEST(Carve, ShowsHostileNamesSafelyInEveryForm) {
  TempFolder folder("carve-hostile");
  const std::filesystem::path path = folder.path() / "it's hostile & #1.img";
  writeOneEntryImage(path, u"=cmd|\x1b[31mred\x07<img src=x onerror=alert(1)>&\"'");

  const ToolRun text = runTool({"carve", path.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("33357"), std::string::npos) << text.out;  // the entry, after the 24-byte file header
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.out.find('\x07'), std::string::npos);

  const ToolRun csv = runTool({"carve", "--csv", path.string()});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const std::vector<std::vector<std::string>> rows = tooltest::csvRows(csv.out);
  ASSERT_EQ(rows.size(), 2u);
  const std::map<std::string, size_t> columns = tooltest::csvColumns(rows[0]);
  EXPECT_EQ(rows[1].at(columns.at("name")).rfind("'=cmd", 0), 0u);
  EXPECT_EQ(rows[1].at(columns.at("offset")), "33357");
  EXPECT_EQ(rows[1].at(columns.at("kind")), "entry");

  const std::filesystem::path out = folder.path() / "report";
  const json document = carveJson({path.string(), "-o", out.string(), "--report"});
  const json& find = document.at("images").at(0).at("finds").at(0);
  EXPECT_EQ(find.at("name"), "=cmd|\x1b[31mred\x07<img src=x onerror=alert(1)>&\"'");
  EXPECT_TRUE(find.at("whole").get<bool>());

  const std::string html = tooltest::readText(out / "index.html");
  ASSERT_FALSE(html.empty());
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_NE(html.find("red\\x07&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;"), std::string::npos) << html;
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_EQ(html.find('\x07'), std::string::npos);
  EXPECT_NE(html.find("it&#39;s hostile &amp; #1.img</h2>"), std::string::npos);
  const std::vector<std::string> shown = picturesShown(html);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], document.at("images").at(0).at("written").at(0).at("file"));
  EXPECT_TRUE(std::filesystem::is_regular_file(out / shown[0])) << shown[0];
}

// The hostile name as a browser parses the report (Debian's chromium,
// headless): text in the figure's caption, never an element; the one image
// of the page is the picture written.
TEST(Carve, ReportOfAHostileNameParsesAsTextInABrowser) {
  if (!tooltest::chromiumPath()) {
    std::fprintf(stderr,
                 "\n#### CARVE REPORT NOT TESTED IN A BROWSER: /usr/bin/chromium is missing (scripts/install-deps "
                 "installs it) ####\n\n");
    GTEST_SKIP() << "no chromium: the report was not parsed";
  }
  TempFolder folder("carve-report-browser");
  const std::filesystem::path path = folder.path() / "hostile.img";
  writeOneEntryImage(path, u"<img src=x onerror=alert(1)><script>alert(2)</script>");
  const std::filesystem::path out = folder.path() / "report";
  const json result = carveJson({path.string(), "-o", out.string(), "--report"}).at("images").at(0);
  const tooltest::PageDom dom = tooltest::dumpDom(out / "index.html");
  ASSERT_FALSE(dom.html.empty()) << dom.log;
  EXPECT_EQ(dom.html.find("<script"), std::string::npos) << dom.html;
  EXPECT_NE(dom.html.find("33357 entry &lt;img src=x onerror=alert(1)&gt;&lt;script&gt;"), std::string::npos)
      << dom.html;
  EXPECT_EQ(picturesShown(dom.html), std::vector<std::string>{result.at("written").at(0).at("file")});
}

// An image past 4 GiB, sparse: an entry beyond is found at its 64-bit offset.
TEST(Carve, ReadsImagesPastFourGibibytes) {
  TempFolder folder("carve-large");
  laterwriter::File cache;
  laterwriter::Entry entry;
  entry.hash = 0x4444444444444444ull;
  entry.payload = pictures::makePng(12, 12, 3);
  cache.entries.push_back(entry);
  const std::vector<uint8_t> bytes = laterwriter::write(cache);
  const uint64_t at = (uint64_t{4} << 30) + 12345;
  const std::filesystem::path path = folder.path() / "large.img";
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  for (const char* reading : kChunkReadings) {
    const ChunkReading taken(reading);
    const json result = carveJson({path.string()}).at("images").at(0);
    EXPECT_EQ(result.at("size").get<uint64_t>(), at + bytes.size()) << reading;
    const std::map<uint64_t, json> entries = findsOfKind(result, "entry");
    ASSERT_EQ(entries.size(), 1u) << reading;
    EXPECT_EQ(entries.begin()->first, at + laterwriter::entryOffset(cache, 0)) << reading;
    EXPECT_TRUE(entries.begin()->second.at("whole").get<bool>()) << reading;
    EXPECT_EQ(result.at("caches").at(0).at("offset").get<uint64_t>(), at) << reading;
  }
}

// A picture the image's end cuts short is decoded as far as its bytes go and
// marked partial: an XP stream's JPEG and a Vista stream's PNG (found only
// so) and an entry's BMP (found by its checksum), each written as
// OFFSET-KIND-partial.png.
TEST(Carve, DecodesWhatTheImagesEndCutsShortAsFarAsItGoes) {
  TempFolder folder("carve-cut-end");
  const std::vector<uint8_t> stream = cfbwriter::thumbnailStream(1, pictures::makeJpeg(96, 72, false));
  laterwriter::File cache;
  laterwriter::Entry entry;
  entry.hash = 0x6666666666666666ull;
  entry.payload = pictures::makeBmp(48, 40, 24);
  cache.entries.push_back(entry);
  cache.freeBlockSize = 0;
  const std::vector<uint8_t> cacheBytes = laterwriter::write(cache);
  const std::vector<uint8_t> png = pictures::makePng(96, 64, 3);
  std::vector<uint8_t> vista(24, 0);
  const uint8_t vistaHeader[] = {
      24, 0, 0, 0, 3, 0, 0, 0, static_cast<uint8_t>(png.size()), static_cast<uint8_t>(png.size() >> 8), 0, 0};
  std::copy(std::begin(vistaHeader), std::end(vistaHeader), vista.begin());
  vista.insert(vista.end(), png.begin(), png.end());
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t keep;  // of the bytes, at the image's end
    std::string kind;
    uint64_t findOffset;  // within the bytes
  };
  const Case cases[] = {
      {"jpeg-third", stream, stream.size() / 3, "xp-stream", 0},
      {"jpeg-most", stream, stream.size() - 40, "xp-stream", 0},
      {"bmp-half", cacheBytes, cacheBytes.size() / 2, "entry", laterwriter::entryOffset(cache, 0)},
      {"png-half", vista, 24 + png.size() / 2, "vista-stream", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = noise(50000, 21);
    const uint64_t at = image.size();
    image.insert(image.end(), c.bytes.begin(), c.bytes.begin() + static_cast<ptrdiff_t>(c.keep));
    const std::filesystem::path path = folder.path() / (c.name + ".img");
    tooltest::writeBytes(path, image);
    const std::filesystem::path out = folder.path() / (c.name + "-out");
    const json result = carveJson({path.string(), "-o", out.string()}).at("images").at(0);
    const std::map<uint64_t, json> finds = findsOfKind(result, c.kind);
    ASSERT_EQ(finds.count(at + c.findOffset), 1u) << c.name;
    EXPECT_FALSE(finds.at(at + c.findOffset).at("whole").get<bool>()) << c.name;
    ASSERT_EQ(result.at("written").size(), 1u) << c.name;
    const std::string file = result.at("written").at(0).at("file");
    EXPECT_NE(file.find(std::to_string(at + c.findOffset) + "-" + c.kind + "-partial.png"), std::string::npos) << file;
    const auto decoded = pictures::decodePngToRgb(tooltest::readBytes(out / file));
    ASSERT_TRUE(decoded.has_value()) << file;
    EXPECT_EQ(decoded->width, c.kind == "entry" ? 48 : 96) << c.name;
  }
}

TEST(Carve, NoiseAloneGivesNothing) {
  TempFolder folder("carve-noise");
  const std::filesystem::path path = folder.path() / "noise.img";
  tooltest::writeBytes(path, noise(2 * kMiB, 99));
  const json result = carveJson({path.string()}).at("images").at(0);
  EXPECT_TRUE(result.at("finds").empty());
}

// On a terminal the scan shows its bytes, rate and time left; piped, nothing.
TEST(Carve, ShowsItsProgressInBytesOnATerminal) {
  const CarveImage& image = CarveImage::get();
  const ToolRun terminal = tooltest::runToolOnTerminal({"carve", "--jobs", "2", image.path().string()});
  ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
  char total[32];
  std::snprintf(total, sizeof total, "/%.1f MB", static_cast<double>(image.planted().size) / 1e6);
  EXPECT_NE(terminal.err.find(total), std::string::npos) << terminal.err;
  EXPECT_NE(terminal.err.find("MB/s"), std::string::npos) << terminal.err;
  EXPECT_NE(terminal.err.find(" left"), std::string::npos) << terminal.err;
  const ToolRun piped = runTool({"carve", image.path().string()});
  EXPECT_TRUE(piped.err.empty()) << piped.err;
}

TEST(Carve, RefusesWhatCannotBeRead) {
  TempFolder folder("carve-missing");
  const ToolRun run = runTool({"carve", (folder.path() / "absent.img").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("absent.img"), std::string::npos) << run.err;
}

}  // namespace
