// The tdb command over the corpora: every file, by name and through
// standard input, reports what the manifest lists and extracts pictures whose
// pixels have the manifest's MD5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pictures.h"
#include "tests/support/corpora.h"
#include "tests/support/manifest.h"
#include "toolrunner.h"

namespace {

using nlohmann::json;
using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

struct CorpusCase {
  tdbtest::CorpusFolder corpus;
  std::string file;
  bool standardInput;
};

// The prefix of a corpus's case names: none for the reference corpus.
std::string casePrefix(const tdbtest::CorpusFolder& corpus) {
  return corpus.corpus == tdbtest::Corpus::reference ? "" : corpus.name + "_";
}

std::vector<tdbtest::CorpusFolder> corpora() {
  using tdbtest::Corpus;
  return tdbtest::corpusFolders({Corpus::reference, Corpus::real, Corpus::later, Corpus::windows});
}

// Every file of every corpus's manifest, by name and on standard input.
std::vector<CorpusCase> corpusCases() {
  std::vector<CorpusCase> cases;
  for (const tdbtest::CorpusFolder& corpus : corpora()) {
    const json manifest = tdbtest::loadManifest(corpus.dir);
    if (!manifest.is_object()) continue;
    for (const auto& [name, entry] : manifest.items()) {
      (void)entry;
      cases.push_back({corpus, name, false});
      cases.push_back({corpus, name, true});
    }
  }
  return cases;
}

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.corpus.name << "/" << c.file << (c.standardInput ? " on standard input" : "");
}

std::string caseName(const testing::TestParamInfo<CorpusCase>& info) {
  std::string name = casePrefix(info.param.corpus) + info.param.file;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name + (info.param.standardInput ? "_stdin" : "_byName");
}

class ToolOnCorpus : public testing::TestWithParam<CorpusCase> {
 protected:
  void SetUp() override {
    const std::filesystem::path& dir = GetParam().corpus.dir;
    path_ = dir / GetParam().file;
    const json manifest = tdbtest::loadManifest(dir);
    ASSERT_TRUE(manifest.contains(GetParam().file)) << GetParam().file << " is not in " << dir;
    entry_ = manifest[GetParam().file];
  }
  ToolRun run(std::vector<std::string> arguments) const {
    if (!GetParam().standardInput) {
      arguments.push_back(path_.string());
      return runTool(arguments);
    }
    arguments.push_back("-");
    return runTool(arguments, path_);
  }

  std::filesystem::path path_;
  json entry_;
};

void dropAlpha(pictures::Raster& raster) {
  std::vector<uint8_t> rgb;
  rgb.reserve(raster.pixels.size() / 4 * 3);
  for (size_t i = 0; i + 3 < raster.pixels.size(); i += 4) rgb.insert(rgb.end(), &raster.pixels[i], &raster.pixels[i + 3]);
  raster.pixels = std::move(rgb);
  raster.channels = 3;
}

TEST_P(ToolOnCorpus, InfoJsonMatchesManifest) {
  const ToolRun result = run({"info", "--json"});
  const json document = json::parse(result.out, nullptr, false);
  ASSERT_TRUE(document.is_object()) << result.out << result.err;
  const json& file = document["files"][0];
  const int pages = entry_["pages"];
  if (pages == 0 && entry_["format"] == 338) {
    // An empty cache is read: it has no page.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(file["pages"], 0);
    EXPECT_TRUE(file["page"].empty());
    return;
  }
  if (pages == 0 && tdbtest::isCacheIndexFile(path_) && !GetParam().standardInput) {
    // An index beside the caches holds no pages: info describes its records.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(file["container"], "index");
    EXPECT_EQ(file["record"].size(), file["recordsUsed"].get<size_t>());
    return;
  }
  if (pages == 0) {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(file["status"], -9);
    const std::string cause = entry_["format"] == 0 ? "not a thumbnail database: " : "holds no thumbnail tdb can read";
    EXPECT_NE(file["error"].get<std::string>().find(cause), std::string::npos) << file["error"];
    // The number is JSON's alone: the message says it in words.
    EXPECT_EQ(result.err.find("status"), std::string::npos) << result.err;
    return;
  }
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(file["format"], entry_["format"]);
  EXPECT_EQ(file["container"], entry_["container"]);
  ASSERT_EQ(file["pages"], pages);
  ASSERT_EQ(file["page"].size(), static_cast<size_t>(pages));
  for (int i = 0; i < pages; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const json& want = entry_["thumbs"][i];
    const json& got = file["page"][i];
    EXPECT_EQ(got["page"], i + 1);
    EXPECT_EQ(got["width"], want["width"]);
    EXPECT_EQ(got["height"], want["height"]);
    EXPECT_EQ(got["bitsPerPixel"], want["bpp"]);
    // What each page is, where the manifest knows it.
    const auto expectField = [&](const char* manifestField, const json& value) {
      if (want.contains(manifestField)) {
        EXPECT_EQ(value, want[manifestField]) << manifestField;
      }
    };
    for (const char* field : {"hash", "name", "stream", "original", "offset"}) expectField(field, got.value(field, json()));
    // The manifest keeps whole seconds; tdb all seven digits of the ticks.
    if (want.contains("time")) {
      const std::string modified = got.value("modified", std::string());
      ASSERT_EQ(modified.size(), std::string("2008-12-06T03:52:02.1234567Z").size()) << modified;
      EXPECT_EQ(modified.substr(0, 19) + "Z", want["time"]) << modified;
    }
    expectField("header_crc_ok", got.value("headerChecksum", json::object()).value("ok", json()));
    expectField("data_crc_ok", got.value("dataChecksum", json::object()).value("ok", json()));
  }
}

TEST_P(ToolOnCorpus, ExtractGivesManifestPixels) {
  const int pages = entry_["pages"];
  TempFolder out;
  const ToolRun result = run({"extract", "-o", out.path().string()});
  if (pages == 0) {
    // An empty cache writes nothing and succeeds; anything else fails.
    EXPECT_EQ(result.exitCode, entry_["format"] == 338 ? 0 : 1) << result.err;
    EXPECT_EQ(result.err.find("status"), std::string::npos) << result.err;
    if (entry_["format"] != 338) {
      EXPECT_NE(result.err.find("not a thumbnail database"), std::string::npos) << result.err;
    }
    EXPECT_TRUE(tooltest::picturesBelow(out.path()).empty());
    // The run is recorded when the file was read, and only then.
    EXPECT_EQ(std::filesystem::exists(out.path() / "manifest.json"), entry_["format"] == 338);
    return;
  }
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::filesystem::path folder = tooltest::databaseFolder(out.path());
  EXPECT_EQ(folder.filename().string(), GetParam().standardInput ? "stdin" : path_.filename().string());
  for (int i = 0; i < pages; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const json& want = entry_["thumbs"][i];
    char name[16];
    std::snprintf(name, sizeof name, "%04d.png", i + 1);
    auto decoded = pictures::decodePngToRgb(tooltest::readBytes(folder / name));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, want["width"]);
    EXPECT_EQ(decoded->height, want["height"]);
    if (want["fmt"] == "unrecognised") {
      EXPECT_EQ(decoded->channels, 3);
      EXPECT_TRUE(std::all_of(decoded->pixels.begin(), decoded->pixels.end(), [](uint8_t v) { return v == 0xFF; }))
          << "an unrecognised payload gives a white page";
      continue;
    }
    // "rgb": the MD5 is over the colour channels alone, since decoders treat
    // the alpha byte of Windows' 32-bit bitmaps differently.
    if (want.value("md5", "") == "rgb" && decoded->channels == 4) dropAlpha(*decoded);
    EXPECT_EQ(pictures::md5Hex(decoded->pixels), want["rgb_md5"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ToolOnCorpus, testing::ValuesIn(corpusCases()), caseName);

// The cases above are the manifest's files: every database of a corpus must
// be in its manifest, and every file the manifest lists must be there.
class ToolCorpusList : public testing::TestWithParam<tdbtest::CorpusFolder> {};

TEST_P(ToolCorpusList, EveryDatabaseIsListedAndEveryListedFileExists) {
  const std::filesystem::path& dir = GetParam().dir;
  const json manifest = tdbtest::loadManifest(dir);
  ASSERT_TRUE(manifest.is_object() && !manifest.empty()) << dir;
  for (const auto& [name, entry] : manifest.items()) {
    (void)entry;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name << " is listed but missing";
  }
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (item.path().extension() != ".db") continue;
    EXPECT_TRUE(manifest.contains(item.path().filename().string())) << item.path() << " is in no manifest";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpora, ToolCorpusList, testing::ValuesIn(corpora()), tdbtest::corpusCaseName);

}  // namespace
