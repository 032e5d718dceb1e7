// tdb with many workers says and writes exactly what it does with one: the
// same standard output and error, exit code and files, over files that read,
// pages that fail and files that cannot be read; and --png-level changes
// only how small the pictures are.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "examplefiles.h"
#include "pictures.h"
#include "toolrunner.h"

namespace {

using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

// The inputs, written once per test program: every example, a cache and a
// Thumbs.db with many pages of which some cannot be decoded, and a file
// that is no database.
class Inputs {
 public:
  static Inputs& get() {
    static Inputs instance;
    return instance;
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::vector<std::string> all() const {
    std::vector<std::string> paths;
    for (const std::string& name : names_) paths.push_back(path(name));
    paths.push_back(path("absent.db"));
    return paths;
  }

 private:
  Inputs() {
    for (const examples::ExampleFile& f : examples::demoSet()) add(f.name, examples::bytesOf(f));
    std::vector<examples::Thumb> thumbs = examples::manyThumbs(60, false, 200);
    std::vector<examples::Thumb> jpegs = examples::manyThumbs(60, true, 200);
    // Pages whose pictures end early: they fail to decode, others go on.
    for (size_t i = 5; i < thumbs.size(); i += 11) thumbs[i].bytes.resize(thumbs[i].bytes.size() / 3);
    for (size_t i = 7; i < jpegs.size(); i += 13) jpegs[i].bytes.resize(jpegs[i].bytes.size() / 3);
    add("thumbcache_mixed.db", examples::cacheFile(1, thumbs));
    add("mixed_Thumbs.db", examples::thumbsDb(jpegs));
  }
  void add(const std::string& name, const std::vector<uint8_t>& bytes) {
    tooltest::writeBytes(dir_.path() / name, bytes);
    names_.push_back(name);
  }
  TempFolder dir_;
  std::vector<std::string> names_;
};

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Every file below a folder, by its path: of the run's record, what does not
// name the run's time or its command line (which holds --jobs): the
// manifest's written files, the report after its case header.
std::map<std::string, std::vector<uint8_t>> filesIn(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& name : tooltest::picturesBelow(dir)) files[name] = tooltest::readBytes(dir / name);
  if (std::filesystem::exists(dir / "manifest.json")) {
    // The report's own pages hold the time and the command: their digests too.
    nlohmann::json written = nlohmann::json::array();
    const nlohmann::json manifest = nlohmann::json::parse(tooltest::readText(dir / "manifest.json"));
    for (const auto& file : manifest["written"]) {
      if (!tdbtest::isRunFile(file["name"])) written.push_back(file);
    }
    files["manifest.json"] = bytesOf(written.dump());
  }
  const std::string index = tooltest::readText(dir / "index.html");
  const size_t summary = index.find("<h2>Summary</h2>");
  if (summary != std::string::npos) files["index.html"] = bytesOf(index.substr(summary));
  return files;
}

struct Outcome {
  ToolRun run;
  std::map<std::string, std::vector<uint8_t>> written;
};

// Runs the command with `--jobs N` into a fresh output folder (the same name
// for every run, since the output mentions it).
Outcome runWithJobs(const std::vector<std::string>& arguments, const std::string& jobs, const TempFolder& work) {
  const std::filesystem::path out = work.path() / "out";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::vector<std::string> words;
  for (const std::string& word : arguments) {
    if (word == "{out}") {
      words.push_back(out.string());
    } else if (word == "{sheet}") {
      words.push_back((out / "sheet.png").string());
    } else if (word == "{all}") {
      for (const std::string& path : Inputs::get().all()) words.push_back(path);
    } else {
      words.push_back(word[0] == '@' ? Inputs::get().path(word.substr(1)) : word);
    }
  }
  words.insert(words.begin() + 1, {"--jobs", jobs});
  Outcome outcome;
  outcome.run = runTool(words);
  outcome.written = filesIn(out);
  return outcome;
}

struct JobsCase {
  const char* label;
  std::vector<std::string> arguments;  // "@name" an input, "{all}" every input, "{out}", "{sheet}"
  int exitCode;                        // every case but one has pages or files that fail
};

class ToolJobs : public testing::TestWithParam<JobsCase> {};

TEST_P(ToolJobs, ManyWorkersSayAndWriteWhatOneDoes) {
  TempFolder work;
  const Outcome one = runWithJobs(GetParam().arguments, "1", work);
  for (const char* jobs : {"3", "16"}) {
    const Outcome many = runWithJobs(GetParam().arguments, jobs, work);
    EXPECT_EQ(many.run.exitCode, one.run.exitCode) << jobs << " jobs";
    EXPECT_EQ(many.run.out, one.run.out) << jobs << " jobs";
    EXPECT_EQ(many.run.err, one.run.err) << jobs << " jobs";
    EXPECT_EQ(many.written.size(), one.written.size()) << jobs << " jobs";
    EXPECT_TRUE(many.written == one.written) << jobs << " jobs: the written files differ";
  }
  EXPECT_EQ(one.run.exitCode, GetParam().exitCode) << one.run.err;
  EXPECT_FALSE(one.run.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolJobs,
    testing::Values(JobsCase{"info_every_file", {"info", "{all}"}, 1},
                    JobsCase{"info_json_every_file", {"info", "--json", "{all}"}, 1},
                    JobsCase{"info_one_page_of_every_file", {"info", "--page", "4", "{all}"}, 1},
                    JobsCase{"info_one_good_file", {"info", "@thumbcache_96.db"}, 0},
                    JobsCase{"extract_every_file", {"extract", "-o", "{out}", "{all}"}, 1},
                    JobsCase{"extract_mixed_cache", {"extract", "-o", "{out}", "@thumbcache_mixed.db"}, 1},
                    JobsCase{"extract_mixed_thumbs", {"extract", "-o", "{out}", "@mixed_Thumbs.db"}, 1},
                    JobsCase{"sheet_mixed_cache", {"sheet", "@thumbcache_mixed.db", "-o", "{sheet}"}, 1},
                    JobsCase{"sheet_mixed_thumbs", {"sheet", "@mixed_Thumbs.db", "-o", "{sheet}"}, 1},
                    JobsCase{"sheet_every_file", {"sheet", "{all}", "-o", "{sheet}", "--per-sheet", "7"}, 1},
                    JobsCase{"report_every_file", {"report", "-o", "{out}", "{all}"}, 1}),
    [](const testing::TestParamInfo<JobsCase>& info) { return std::string(info.param.label); });

TEST(ToolJobs, JobsOutOfRangeIsUsage) {
  for (const char* jobs : {"0", "257", "many"}) {
    const ToolRun result = runTool({"info", "--jobs", jobs, Inputs::get().path("Thumbs.db")});
    EXPECT_EQ(result.exitCode, 2) << jobs;
    EXPECT_NE(result.err.find("--jobs"), std::string::npos) << result.err;
  }
}

// Every level writes the same pixels; the highest level writes smaller
// files than none at all.
TEST(ToolPngLevel, LevelsChangeTheSizeNotThePixels) {
  TempFolder work;
  std::map<std::string, std::vector<uint8_t>> byLevel[3];
  const char* levels[3] = {"0", "3", "9"};
  for (int i = 0; i < 3; ++i) {
    const auto out = work.path() / levels[i];
    const ToolRun result = runTool(
        {"extract", "--png-level", levels[i], "-o", out.string(), Inputs::get().path("thumbcache_mixed.db")});
    ASSERT_EQ(result.exitCode, 1) << "the mixed cache has pages that fail";
    byLevel[i] = filesIn(out);
    byLevel[i].erase("manifest.json");  // its digests differ with the bytes
  }
  ASSERT_FALSE(byLevel[0].empty());
  size_t bytes[3] = {0, 0, 0};
  for (const auto& [name, png] : byLevel[0]) {
    const auto reference = pictures::decodePngToRgb(png);
    ASSERT_TRUE(reference.has_value()) << name;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(byLevel[i].count(name), 1u) << name;
      const auto decoded = pictures::decodePngToRgb(byLevel[i].at(name));
      ASSERT_TRUE(decoded.has_value()) << name;
      EXPECT_EQ(decoded->pixels, reference->pixels) << name << " at level " << levels[i];
      bytes[i] += byLevel[i].at(name).size();
    }
  }
  EXPECT_LT(bytes[2], bytes[0]);
  EXPECT_LE(bytes[2], bytes[1]);
  for (const char* level : {"-1", "10"}) {
    const ToolRun result = runTool({"extract", "--png-level", level, "-o", (work.path() / "x").string(),
                                    Inputs::get().path("thumbcache_96.db")});
    EXPECT_EQ(result.exitCode, 2) << level;
  }
}

}  // namespace
