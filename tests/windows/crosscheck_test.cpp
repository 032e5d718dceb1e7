// The two builds side by side: for every file of the corpora, every
// compound file written by the platform under wine and a set of generated
// thumbnail cache files, `tdb.exe info --json` under wine and `tdb info
// --json` here must agree field for field, and `extract` must give the same
// pixels: exactly for PNG and BMP pages (and white pages), within a stated
// tolerance for JPEG pages, which the two builds decode with different
// libraries (libjpeg-turbo here, stb_image in the DLL build).
//
// Needs the Windows build: TDB_WINDOWS_TDB (tdb.exe), TDB_WINE_RUN (the
// wine-run wrapper) and TDB_WINEPREFIX; scripts/test-windows sets them and
// runs this program (CTest does not: the Linux build alone cannot), and
// without them every test fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "carveimage.h"
#include "examplefiles.h"
#include "pictures.h"
#include "pngcases.h"
#include "pngwriter.h"
#include "tests/support/corpora.h"
#include "tests/support/manifest.h"
#include "tests/support/outputtree.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;

// JPEG pages: the largest difference of one sample, and of the mean over all
// samples, between libjpeg-turbo's and stb_image's decoding.
constexpr int kJpegMaxSampleDifference = 8;
constexpr double kJpegMaxMeanDifference = 0.5;

struct ProcessRun {
  int exitCode = -1;
  std::string out;
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Runs `command` with `input` (default: nothing) on its standard input;
// standard error joins `out` when `withErrors`.
ProcessRun run(const std::vector<std::string>& command, const std::string& input = "/dev/null",
               bool withErrors = false) {
  std::string line;
  for (const std::string& word : command) line += quoted(word) + " ";
  line += std::string(withErrors ? "2>&1" : "2>/dev/null") + " <" + quoted(input);
  ProcessRun result;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), got);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string windowsPath(const fs::path& path) { return "Z:" + fs::absolute(path).string(); }

struct WindowsBuild {
  std::string tdb;
  std::string wineRun;
  std::string prefix;
};

std::optional<WindowsBuild> windowsBuild() {
  const char* tdb = std::getenv("TDB_WINDOWS_TDB");
  const char* wineRun = std::getenv("TDB_WINE_RUN");
  const char* prefix = std::getenv("TDB_WINEPREFIX");
  if (tdb == nullptr || wineRun == nullptr || prefix == nullptr || !fs::exists(tdb)) return std::nullopt;
  return WindowsBuild{tdb, wineRun, prefix};
}

ProcessRun linuxTool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TDB_TOOL_PATH);
  return run(arguments);
}

ProcessRun windowsTool(const WindowsBuild& build, std::vector<std::string> arguments,
                       const std::string& input = "/dev/null", bool withErrors = false) {
  arguments.insert(arguments.begin(), {build.wineRun, build.prefix, build.tdb});
  return run(arguments, input, withErrors);
}

// The corpora this build reads.
std::vector<fs::path> corpusFolders() {
  std::vector<fs::path> folders;
  for (const tdbtest::CorpusFolder& corpus : tdbtest::configuredCorpora()) folders.push_back(corpus.dir);
  return folders;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The files both builds read.
std::vector<fs::path> crossCheckFiles(const fs::path& generated) {
  std::vector<fs::path> files;
  for (const fs::path& corpus : corpusFolders()) {
    for (const auto& entry : fs::directory_iterator(corpus)) {
      if (entry.path().extension() == ".db") files.push_back(entry.path());
    }
  }
  const char* fixtures = std::getenv("TDB_STG_FIXTURES_CHECKEDIN");
  for (const auto& entry : fs::directory_iterator(fixtures != nullptr ? fixtures : TDB_STG_FIXTURES)) {
    if (entry.path().extension() != ".md") files.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(generated)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Thumbnail cache files of every size class with PNG (grey, RGB, RGBA), BMP
// (24 and 32 bits), JPEG (colour and grey) and unrecognised payloads, and a
// Thumbs.db as Windows XP lays it out.
void generateFiles(const fs::path& folder) {
  using examples::Payload;
  const std::vector<examples::Thumb> mixed = {
      examples::makeThumb(Payload::png, 17, 9, 3),  examples::makeThumb(Payload::png, 8, 8, 1),
      examples::makeThumb(Payload::png, 5, 12, 4),  examples::makeThumb(Payload::bmp, 13, 7, 3),
      examples::makeThumb(Payload::bmp, 6, 6, 4),   examples::makeThumb(Payload::jpeg, 33, 21, 3),
      examples::makeThumb(Payload::jpeg, 16, 10, 1), examples::makeThumb(Payload::unrecognised, 4, 4, 3)};
  for (uint32_t sizeClass = 0; sizeClass < 4; ++sizeClass) {
    writeFile(folder / ("generated_cache_" + std::to_string(sizeClass) + ".db"),
              examples::cacheFile(sizeClass, mixed));
  }
  const std::vector<examples::Thumb> jpegs = {examples::makeThumb(Payload::jpeg, 40, 30, 3),
                                              examples::makeThumb(Payload::jpeg, 24, 24, 3),
                                              examples::makeThumb(Payload::jpeg, 31, 17, 1)};
  writeFile(folder / "generated_thumbs.db", examples::thumbsDb(jpegs));
}

class CrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    build = windowsBuild();
    if (!build) {
      FAIL() << "no Windows build given (TDB_WINDOWS_TDB, TDB_WINE_RUN, TDB_WINEPREFIX): run scripts/test-windows";
    }
    root = folder.emplace("crosscheck").path();
    fs::create_directories(root / "generated");
    generateFiles(root / "generated");
  }

  std::optional<WindowsBuild> build;
  std::optional<tdbtest::TempFolder> folder;
  fs::path root;
};

// The description without the file name, which each build spells its own
// way, nor the file's creation and access times: wine makes a creation time
// of its own where the Linux file system keeps one, and a read may move the
// access time between the two runs. Its size and modification time stay.
nlohmann::json description(const std::string& text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_object() && document.contains("files")) {
    for (auto& file : document["files"]) {
      for (const char* key : {"file", "fileCreated", "fileAccessed"}) file.erase(key);
    }
  }
  return document;
}

TEST_F(CrossCheck, InfoAgreesFieldForField) {
  const std::vector<fs::path> files = crossCheckFiles(root / "generated");
  ASSERT_GT(files.size(), 10u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const ProcessRun onLinux = linuxTool({"info", "--json", file.string()});
    const ProcessRun onWindows = windowsTool(*build, {"info", "--json", windowsPath(file)});
    EXPECT_EQ(onWindows.exitCode, onLinux.exitCode);
    const nlohmann::json expected = description(onLinux.out);
    const nlohmann::json got = description(onWindows.out);
    ASSERT_FALSE(expected.is_discarded()) << onLinux.out;
    ASSERT_FALSE(got.is_discarded()) << onWindows.out;
    EXPECT_EQ(got, expected) << "diff (windows against linux): " << nlohmann::json::diff(expected, got).dump();
  }
}

struct PixelDifference {
  int largest = 0;
  double mean = 0;
};

PixelDifference compare(const pictures::Raster& a, const pictures::Raster& b) {
  PixelDifference difference;
  uint64_t total = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    const int d = std::abs(int{a.pixels[i]} - int{b.pixels[i]});
    difference.largest = std::max(difference.largest, d);
    total += static_cast<uint64_t>(d);
  }
  if (!a.pixels.empty()) difference.mean = static_cast<double>(total) / static_cast<double>(a.pixels.size());
  return difference;
}

TEST_F(CrossCheck, ExtractedPixelsAgree) {
  int jpegPages = 0;
  int exactPages = 0;
  PixelDifference worst;
  for (const fs::path& file : crossCheckFiles(root / "generated")) {
    SCOPED_TRACE(file.string());
    const ProcessRun info = linuxTool({"info", "--json", file.string()});
    const nlohmann::json document = nlohmann::json::parse(info.out, nullptr, false);
    if (info.exitCode != 0 || document.is_discarded()) continue;  // nothing to extract; InfoAgrees compares it
    if (document["files"][0].value("container", "") == "index") continue;  // an index holds no pictures
    // Two corpora may hold files of one name: each file extracts into a folder of its own.
    const std::string folder = file.parent_path().filename().string() + "-" + file.filename().string();
    const fs::path linuxDir = root / "linux" / folder;
    const fs::path windowsDir = root / "windows" / folder;
    const ProcessRun onLinux = linuxTool({"extract", file.string(), "-o", linuxDir.string()});
    const ProcessRun onWindows = windowsTool(*build, {"extract", windowsPath(file), "-o", windowsPath(windowsDir)});
    EXPECT_EQ(onWindows.exitCode, onLinux.exitCode);

    // Which pages are JPEG: the compression of each page's description.
    std::vector<std::string> compression;
    for (const auto& page : document["files"][0]["page"]) compression.push_back(page.value("compression", ""));
    // Each build mirrors the file's path (Z:\\... under wine) into the same tree.
    const fs::path linuxPictures = tdbtest::databaseFolder(linuxDir);
    const fs::path windowsPictures = tdbtest::databaseFolder(windowsDir);
    EXPECT_EQ(windowsPictures.lexically_relative(windowsDir), linuxPictures.lexically_relative(linuxDir));
    for (size_t page = 1; page <= compression.size(); ++page) {
      char picture[16];
      std::snprintf(picture, sizeof picture, "%04zu.png", page);
      SCOPED_TRACE(std::string(picture) + " (" + compression[page - 1] + ")");
      const bool linuxHas = fs::exists(linuxPictures / picture);
      ASSERT_EQ(fs::exists(windowsPictures / picture), linuxHas);
      if (!linuxHas) continue;
      const auto a = pictures::decodePngToRgb(readBytes(linuxPictures / picture));
      const auto b = pictures::decodePngToRgb(readBytes(windowsPictures / picture));
      ASSERT_TRUE(a && b);
      ASSERT_EQ(b->width, a->width);
      ASSERT_EQ(b->height, a->height);
      ASSERT_EQ(b->channels, a->channels);
      if (compression[page - 1] == "JPEG") {
        const PixelDifference d = compare(*a, *b);
        EXPECT_LE(d.largest, kJpegMaxSampleDifference);
        EXPECT_LE(d.mean, kJpegMaxMeanDifference);
        worst.largest = std::max(worst.largest, d.largest);
        worst.mean = std::max(worst.mean, d.mean);
        ++jpegPages;
      } else {
        EXPECT_EQ(b->pixels, a->pixels) << "PNG, BMP and white pages decode exactly alike";
        ++exactPages;
      }
    }
  }
  EXPECT_GT(jpegPages, 0);
  EXPECT_GT(exactPages, 0);
  std::printf("cross-check: %d pages identical, %d JPEG pages within tolerance (largest sample difference %d, "
              "largest mean difference %.3f)\n",
              exactPages, jpegPages, worst.largest, worst.mean);
}

// tdb.exe on its own against each corpus manifest, by name and through
// standard input: the page count, each page's size and depth, and the pixels
// of every page that is not a JPEG by the manifest's MD5 (JPEG pages are
// decoded by another library there; ExtractedPixelsAgree bounds them).
TEST_F(CrossCheck, WindowsBuildMatchesTheManifests) {
  int files = 0;
  int pagesChecked = 0;
  for (const fs::path& corpus : corpusFolders()) {
    const nlohmann::json manifest = tdbtest::loadManifest(corpus);
    for (const auto& [name, entry] : manifest.items()) {
      const fs::path path = corpus / name;
      for (const bool standardInput : {false, true}) {
        SCOPED_TRACE(path.string() + (standardInput ? " on standard input" : " by name"));
        ++files;
        const std::string source = standardInput ? "-" : windowsPath(path);
        const std::string input = standardInput ? path.string() : "/dev/null";
        const ProcessRun info = windowsTool(*build, {"info", "--json", source}, input);
        const nlohmann::json document = nlohmann::json::parse(info.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << info.out;
        const nlohmann::json& file = document["files"][0];
        const int pages = entry["pages"];
        if (pages == 0 && !standardInput && tdbtest::isCacheIndexFile(path)) {
          // An index holds no pages: info describes its records.
          EXPECT_EQ(info.exitCode, 0) << info.out;
          EXPECT_EQ(file["container"], "index");
          continue;
        }
        if (pages == 0) {
          // An empty cache is read with no page; anything else without one fails.
          const bool emptyCache = entry["format"] == 338;
          EXPECT_EQ(info.exitCode, emptyCache ? 0 : 1);
          if (emptyCache) {
            EXPECT_EQ(file["pages"], 0);
          } else {
            EXPECT_EQ(file["status"], -9);
          }
          continue;
        }
        ASSERT_EQ(info.exitCode, 0);
        EXPECT_EQ(file["format"], entry["format"]);
        ASSERT_EQ(file["pages"], pages);
        const fs::path out =
            root / "manifest" / corpus.filename() / (name + (standardInput ? ".stdin" : ".name"));
        const ProcessRun extract = windowsTool(*build, {"extract", source, "-o", windowsPath(out)}, input);
        ASSERT_EQ(extract.exitCode, 0);
        const fs::path folder = tdbtest::databaseFolder(out);
        EXPECT_EQ(folder.filename().string(), standardInput ? "stdin" : path.filename().string());
        for (int i = 0; i < pages; ++i) {
          SCOPED_TRACE("page " + std::to_string(i + 1));
          const nlohmann::json& want = entry["thumbs"][i];
          const nlohmann::json& got = file["page"][i];
          EXPECT_EQ(got["width"], want["width"]);
          EXPECT_EQ(got["height"], want["height"]);
          EXPECT_EQ(got["bitsPerPixel"], want["bpp"]);
          if (want["fmt"] == "JPEG") continue;
          char picture[16];
          std::snprintf(picture, sizeof picture, "%04d.png", i + 1);
          auto decoded = pictures::decodePngToRgb(readBytes(folder / picture));
          ASSERT_TRUE(decoded.has_value());
          if (want["fmt"] == "unrecognised") {
            EXPECT_TRUE(std::all_of(decoded->pixels.begin(), decoded->pixels.end(), [](uint8_t v) { return v == 0xFF; }));
            continue;
          }
          if (want.value("md5", "") == "rgb" && decoded->channels == 4) {
            std::vector<uint8_t> rgb;
            for (size_t p = 0; p + 3 < decoded->pixels.size(); p += 4) {
              rgb.insert(rgb.end(), &decoded->pixels[p], &decoded->pixels[p + 3]);
            }
            decoded->pixels = std::move(rgb);
          }
          EXPECT_EQ(pictures::md5Hex(decoded->pixels), want["rgb_md5"]);
          ++pagesChecked;
        }
      }
    }
  }
  EXPECT_GT(pagesChecked, 0);
  std::printf("manifests: %d runs of tdb.exe, %d pages by MD5\n", files, pagesChecked);
}

// tdb.exe's own command line: UTF-8 names from the wide command line, paths
// that begin with "/" taken as files, the help and the load error in the
// words of Windows. Wine is told that Unix names are UTF-8, as a desktop's
// locale says.
ProcessRun windowsToolInUtf8(const WindowsBuild& build, std::vector<std::string> arguments, bool withErrors = false) {
  arguments.insert(arguments.begin(), {"env", "LC_ALL=C.UTF-8", build.wineRun, build.prefix, build.tdb});
  return run(arguments, "/dev/null", withErrors);
}

int pagesOf(const ProcessRun& info) {
  const nlohmann::json document = nlohmann::json::parse(info.out, nullptr, false);
  if (!document.is_object() || !document.contains("files")) return -1;
  return document["files"][0].value("pages", -1);
}

TEST_F(CrossCheck, NonAsciiNamesOpenAndNameTheirPictures) {
  const fs::path original = root / "generated" / "generated_cache_1.db";
  const fs::path named = root / "th\u00fcmbcache_\u00e9\u4e00.db";
  fs::copy_file(original, named);
  const int pages = pagesOf(linuxTool({"info", "--json", original.string()}));
  ASSERT_GT(pages, 0);
  const ProcessRun info = windowsToolInUtf8(*build, {"info", "--json", windowsPath(named)});
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_EQ(pagesOf(info), pages) << info.out;
  const fs::path out = root / "\u00fcbersicht";
  const ProcessRun extract = windowsToolInUtf8(*build, {"extract", windowsPath(named), "-o", windowsPath(out)});
  const ProcessRun onLinux = linuxTool({"extract", original.string(), "-o", (root / "linux-names").string()});
  EXPECT_EQ(extract.exitCode, onLinux.exitCode) << extract.out;
  const fs::path folder = tdbtest::databaseFolder(out);
  EXPECT_EQ(folder.filename(), fs::path("th\u00fcmbcache_\u00e9\u4e00.db")) << extract.out;
  EXPECT_TRUE(fs::exists(folder / "0001.png")) << extract.out;
  size_t written = 0;
  for (const auto& entry : fs::directory_iterator(folder)) written += entry.path().extension() == ".png" ? 1 : 0;
  EXPECT_EQ(written, static_cast<size_t>(pages));
}

// Original names outside ASCII and names equal only under Unicode case
// folding, extracted by tdb.exe under wine's code page for C.UTF-8, the
// Western code page (1252, where a path made through the ANSI code page
// turns "café" into "cafÃ©") and the Japanese one (932, where such a path
// fails for every name it cannot spell; the locales are scripts/
// test-windows' own, TDB_WINE_LOCPATH): each picture is a file of its own,
// named as the Linux build names it.
TEST_F(CrossCheck, OriginalNamesAreEachPicturesOwnFileUnderAnyCodePage) {
  const char* locales = std::getenv("TDB_WINE_LOCPATH");
  ASSERT_NE(locales, nullptr) << "scripts/test-windows gives the Japanese locale's folder";
  const std::string localePath = std::string("LOCPATH=") + locales;
  for (const char* file : {"thumbs-catalog-non-ascii.db", "thumbs-catalog-case-folded.db"}) {
    const fs::path input = fs::path(TDB_HOSTILE_DIR) / file;
    const fs::path linuxOut = root / "original-linux" / file;
    const ProcessRun onLinux = linuxTool({"extract", "--name", "original", "-o", linuxOut.string(), input.string()});
    ASSERT_EQ(onLinux.exitCode, 0);
    std::map<std::string, std::vector<uint8_t>> expected;
    for (const auto& entry : fs::directory_iterator(tdbtest::databaseFolder(linuxOut))) {
      expected[entry.path().filename().string()] = readBytes(entry.path());
    }
    ASSERT_GE(expected.size(), 4u);
    for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=en_US.UTF-8", "LC_ALL=ja_JP.UTF-8"}) {
      SCOPED_TRACE(std::string(file) + " with " + locale);
      const fs::path out = root / "original-windows" / locale / file;
      const ProcessRun extract = run({"env", localePath, locale, build->wineRun, build->prefix, build->tdb, "extract", "--name",
                                      "original", "-o", windowsPath(out), windowsPath(input)},
                                     "/dev/null", true);
      EXPECT_EQ(extract.exitCode, 0) << extract.out;
      std::map<std::string, std::vector<uint8_t>> written;
      for (const auto& entry : fs::directory_iterator(tdbtest::databaseFolder(out))) {
        written[entry.path().filename().string()] = readBytes(entry.path());
      }
      std::vector<std::string> names;
      for (const auto& [name, bytes] : written) names.push_back(name);
      std::vector<std::string> want;
      for (const auto& [name, bytes] : expected) want.push_back(name);
      EXPECT_EQ(names, want);
      for (const auto& [name, bytes] : expected) {
        if (written.count(name) == 0) continue;
        const auto a = pictures::decodePngToRgb(bytes);
        const auto b = pictures::decodePngToRgb(written[name]);
        ASSERT_TRUE(a && b) << name;
        EXPECT_EQ(b->width, a->width) << name << ": another page's picture";
      }
    }
  }
}

TEST_F(CrossCheck, PathBeginningWithASlashIsAFile) {
  const fs::path file = fs::absolute(root / "generated" / "generated_thumbs.db");
  const ProcessRun info = windowsToolInUtf8(*build, {"info", "--json", file.string()}, false);
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_EQ(pagesOf(info), pagesOf(linuxTool({"info", "--json", file.string()})));
  // Nor is an option of the Windows kind taken for one.
  const ProcessRun help = windowsToolInUtf8(*build, {"/help"}, true);
  EXPECT_EQ(help.exitCode, 2) << help.out;
}

TEST_F(CrossCheck, HelpVersionAndLoadErrorSpeakOfWindows) {
  const ProcessRun help = windowsToolInUtf8(*build, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("default: tdbfilter.dll beside tdb"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("libtdbfilter.so"), std::string::npos) << help.out;
  const ProcessRun version = windowsToolInUtf8(*build, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  std::string versionLine = version.out;  // a text stream on Windows ends its lines in CR LF
  versionLine.erase(std::remove(versionLine.begin(), versionLine.end(), '\r'), versionLine.end());
  EXPECT_EQ(versionLine, linuxTool({"--version"}).out);
  const ProcessRun load =
      windowsToolInUtf8(*build, {"--filter", "Z:\\nonexistent\\tdbfilter.dll", "info", "x.db"}, true);
  EXPECT_EQ(load.exitCode, 1);
  // Windows says "The specified module could not be found", wine "Module not found".
  EXPECT_NE(load.out.find("tdb: cannot load the filter Z:\\nonexistent\\tdbfilter.dll: "), std::string::npos)
      << load.out;
  EXPECT_NE(load.out.find("found (error 126)"), std::string::npos) << load.out;
}

// Wine has neither winsqlite3.dll nor a sqlite3.dll beside tdb.exe: the
// search database is refused with what it needs, and nothing else is said
// to be wrong.
TEST_F(CrossCheck, SearchDatabaseSaysItNeedsSqlite) {
  const fs::path database = root / "Windows.db";
  writeFile(database, {'S', 'Q', 'L', 'i', 't', 'e'});
  const ProcessRun info = windowsTool(*build, {"info", "--search-db", windowsPath(database),
                                               windowsPath(root / "generated" / "generated_cache_1.db")},
                                      "/dev/null", true);
  EXPECT_EQ(info.exitCode, 1) << info.out;
  EXPECT_NE(info.out.find("needs SQLite: neither Windows' winsqlite3.dll nor a sqlite3.dll beside tdb.exe is there"),
            std::string::npos)
      << info.out;
  EXPECT_EQ(info.out.find("page"), std::string::npos) << info.out;
}

// The report from tdb.exe: a page per picture, the pictures beside it.
TEST_F(CrossCheck, ReportHoldsEveryPage) {
  const fs::path file = root / "generated" / "generated_thumbs.db";
  const int pages = pagesOf(linuxTool({"info", "--json", file.string()}));
  ASSERT_GT(pages, 0);
  const fs::path out = root / "report";
  const ProcessRun report = windowsToolInUtf8(*build, {"report", windowsPath(file), "-o", windowsPath(out)});
  EXPECT_EQ(report.exitCode, 0) << report.out;
  const std::vector<uint8_t> html = readBytes(out / "index.html");
  const std::string text(html.begin(), html.end());
  size_t images = 0;
  for (size_t at = text.find("<img src=\""); at != std::string::npos; at = text.find("<img src=\"", at + 1)) {
    const size_t begin = at + 10;
    const std::string name = text.substr(begin, text.find('"', begin) - begin);
    EXPECT_TRUE(pictures::decodePngToRgb(readBytes(out / name)).has_value()) << name;
    ++images;
  }
  EXPECT_EQ(images, static_cast<size_t>(pages));
}

// The two builds' PNG writers (libdeflate here, the platform's encoder in
// tdb.exe) on the pictures of pngcases.h, every case at each of its levels:
// png_samples.exe writes them under wine; each file has the chunks this
// build's file of the same case and level has, with the same header and
// resolution, and decodes here to the same pixels, which are the pixels
// given.
// tdb.exe carves the carve tests' image as tdb does here, through the
// platform's file reads (it maps no chunk) and its storage for the compound
// files: the same finds and caches, and with --raw the same files with the
// same bytes. One difference is the decoders', over partial stream
// fragments, which each build keeps only when its decoder takes the
// picture: a PNG cut short is inflated as far as it goes here and refused by
// stb_image there; a JPEG whose data runs on into other bytes is taken by
// each library by rules of its own. Partial fragments may be found by one
// build alone; every other find is the same.
TEST_F(CrossCheck, CarveFindsAndWritesTheSame) {
  const fs::path image = root / "disk.img";
  carveimage::Options options;
  options.seed = 20;
  options.dataDir = TDB_TEST_DATA_DIR;
  carveimage::write(image, options);
  const fs::path linuxOut = root / "carved-linux";
  const fs::path windowsOut = root / "carved-windows";
  const ProcessRun onLinux = linuxTool({"carve", "--json", "--raw", "-o", linuxOut.string(), image.string()});
  const ProcessRun onWindows = windowsTool(
      *build, {"carve", "--json", "--raw", "-o", windowsPath(windowsOut), windowsPath(image)});
  ASSERT_EQ(onLinux.exitCode, 0);
  EXPECT_EQ(onWindows.exitCode, onLinux.exitCode);
  const nlohmann::json expected = nlohmann::json::parse(onLinux.out, nullptr, false);
  const nlohmann::json got = nlohmann::json::parse(onWindows.out, nullptr, false);
  ASSERT_FALSE(expected.is_discarded()) << onLinux.out;
  ASSERT_FALSE(got.is_discarded()) << onWindows.out;
  const nlohmann::json& linuxImage = expected.at("images").at(0);
  const nlohmann::json& windowsImage = got.at("images").at(0);
  ASSERT_GT(linuxImage.at("finds").size(), 100u);
  const auto partialFragment = [](const nlohmann::json& find) {
    const std::string kind = find.at("kind");
    return (kind == "xp-stream" || kind == "vista-stream") && !find.at("whole");
  };
  // Every find but those, and those found by both, as the same.
  std::set<uint64_t> linuxPartial;
  std::set<uint64_t> windowsPartial;
  for (const nlohmann::json& find : linuxImage.at("finds")) {
    if (partialFragment(find)) linuxPartial.insert(find.at("offset").get<uint64_t>());
  }
  for (const nlohmann::json& find : windowsImage.at("finds")) {
    if (partialFragment(find)) windowsPartial.insert(find.at("offset").get<uint64_t>());
  }
  std::set<uint64_t> oneBuildOnly;
  for (const uint64_t offset : linuxPartial) {
    if (windowsPartial.count(offset) == 0) oneBuildOnly.insert(offset);
  }
  for (const uint64_t offset : windowsPartial) {
    if (linuxPartial.count(offset) == 0) oneBuildOnly.insert(offset);
  }
  EXPECT_LE(oneBuildOnly.size(), 4u);
  const auto both = [&](const nlohmann::json& finds) {
    nlohmann::json kept = nlohmann::json::array();
    for (const nlohmann::json& find : finds) {
      if (!partialFragment(find) || oneBuildOnly.count(find.at("offset").get<uint64_t>()) == 0) kept.push_back(find);
    }
    return kept;
  };
  const nlohmann::json expectedFinds = both(linuxImage.at("finds"));
  const nlohmann::json gotFinds = both(windowsImage.at("finds"));
  EXPECT_EQ(gotFinds, expectedFinds) << "diff (windows against linux): "
                                     << nlohmann::json::diff(expectedFinds, gotFinds).dump();
  for (const char* key : {"size", "caches"}) {
    EXPECT_EQ(windowsImage.at(key), linuxImage.at(key))
        << key
        << ", diff (windows against linux): " << nlohmann::json::diff(linuxImage.at(key), windowsImage.at(key)).dump();
  }
  // Each build mirrors the image's path as it names it; the pictures of
  // the finds of both are written by both, byte for byte.
  const fs::path linuxPictures = tdbtest::databaseFolder(linuxOut);
  const fs::path windowsPictures = tdbtest::databaseFolder(windowsOut);
  const auto writtenOfBoth = [&](const nlohmann::json& written) {
    std::set<std::string> names;
    for (const nlohmann::json& file : written) {
      if (oneBuildOnly.count(file.at("offset").get<uint64_t>()) == 0) {
        names.insert(fs::path(file.at("file").get<std::string>()).filename().string());
      }
    }
    return names;
  };
  const std::set<std::string> names = writtenOfBoth(windowsImage.at("written"));
  EXPECT_EQ(names, writtenOfBoth(linuxImage.at("written")));
  EXPECT_GT(names.size(), 100u);
  for (const std::string& name : names) {
    const std::vector<uint8_t> bytes = readBytes(linuxPictures / name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(readBytes(windowsPictures / name), bytes) << name;
  }
}

TEST_F(CrossCheck, PngWritersGiveTheSamePixels) {
  const fs::path samples = fs::path(build->tdb).parent_path() / "png_samples.exe";
  ASSERT_TRUE(fs::exists(samples)) << samples;
  const fs::path out = root / "png-samples";
  fs::create_directories(out);
  const ProcessRun written = run({build->wineRun, build->prefix, samples.string(), windowsPath(out)}, "/dev/null", true);
  ASSERT_EQ(written.exitCode, 0) << written.out;
  size_t files = 0;
  for (const pngtest::Case& c : pngtest::cases()) {
    const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
    const std::vector<uint8_t> expected = pngtest::asDecoded(pixels, c.channels);
    for (int32_t level : pngtest::levelsFor(c)) {
      const std::string name = pngtest::sampleName(c, level);
      SCOPED_TRACE(name);
      std::vector<uint8_t> linuxPng;
      std::string error;
      ASSERT_TRUE(tdb::encodePng(pngtest::viewOf(c, pixels), level, linuxPng, error)) << error;
      const std::vector<uint8_t> windowsPng = readBytes(out / name);
      const pngtest::Chunks onLinux = pngtest::chunksOf(linuxPng);
      const pngtest::Chunks onWindows = pngtest::chunksOf(windowsPng);
      ASSERT_TRUE(onWindows.valid);
      EXPECT_TRUE(pngtest::chunksInOrder(onWindows, c.dotsPerInch > 0));
      EXPECT_TRUE(pngtest::chunksInOrder(onLinux, c.dotsPerInch > 0));
      EXPECT_EQ(onWindows.width, onLinux.width);
      EXPECT_EQ(onWindows.height, onLinux.height);
      EXPECT_EQ(onWindows.colourType, onLinux.colourType);
      EXPECT_EQ(onWindows.xPerMetre, onLinux.xPerMetre);
      EXPECT_EQ(onWindows.yPerMetre, onLinux.yPerMetre);
      const auto a = pictures::decodePngToRgb(linuxPng);
      const auto b = pictures::decodePngToRgb(windowsPng);
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(a->pixels == expected);
      EXPECT_TRUE(b->pixels == a->pixels);
      ++files;
    }
  }
  EXPECT_GT(files, pngtest::cases().size());
}

}  // namespace
