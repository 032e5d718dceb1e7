// Every stream's bytes agree with what an independent reader on this machine
// (olecfexport, from libolecf) exports: for the corpus files and for
// generated files with thousands of streams, 4096-byte sectors and a DIFAT
// chain. Skips when olecfexport is not installed.
#include <cstdlib>
#include <fstream>
#include <map>

#include "platformtest.h"
#include "tests/support/corpora.h"

namespace {

using namespace platformtest;
using Exported = std::map<std::string, std::vector<uint8_t>>;  // "a/b" → bytes

// The shell's "command -v" exits with 0 only when it finds the program, so nothing is run just to
// learn whether it is there.
bool haveOlecfexport() { return std::system("command -v olecfexport > /dev/null 2>&1") == 0; }

std::vector<uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs olecfexport into `target` and collects its StreamData.bin files.
Exported exportWithOlecf(const std::filesystem::path& file, const std::filesystem::path& target) {
  // The single quotes keep a path with spaces together as one shell argument.
  const std::string command = "olecfexport -t '" + target.string() + "' '" + file.string() + "' > /dev/null 2>&1";
  // A failed export doesn't stop here: whatever was written is still collected, and the caller's
  // comparison then reports what is missing.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Exported out;
  std::filesystem::path root = target.string() + ".export";
  // Iterating over a missing folder would throw, so no export folder gives an empty map.
  if (!std::filesystem::exists(root)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() != "StreamData.bin") continue;
    // The exporter gives each stream a folder of its own, so the folder's relative path is the
    // key: sub/inner/StreamData.bin under the root becomes "sub/inner", the form readAll builds.
    out[std::filesystem::relative(entry.path().parent_path(), root).generic_string()] = slurp(entry.path());
  }
  return out;
}

// Walks the storage depth first, adding streams to `out` and the paths of storages to `storages`.
// A failed ASSERT returns from the current level only; callers further up carry on with their next
// element.
void readAll(IStorage* storage, const std::string& prefix, Exported& out, std::vector<std::string>& storages) {
  for (const Element& e : enumerate(storage)) {
    const std::string path = prefix + narrow(e.name);
    if (e.type == STGTY_STORAGE) {
      storages.push_back(path);
      Ref<IStorage> sub;
      ASSERT_EQ(storage->OpenStorage(e.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()),
                S_OK);
      readAll(sub.get(), path + "/", out, storages);
    } else {
      ASSERT_EQ(readStream(storage, e.name, &out[path]), S_OK) << path;
    }
  }
}

class CrossCheckTest : public PlatformTest {
 protected:
  // Compares both readers' views of one file. An expectedStreams of 0 means the count isn't known
  // beforehand, as for corpus files.
  void crossCheck(const std::filesystem::path& file, size_t expectedStreams = 0) {
    SCOPED_TRACE(file.string());
    // The target is named after the file's stem, so exports of several files in one test stay
    // apart.
    Exported theirs = exportWithOlecf(file, dir_.path() / file.stem());
    Exported ours;
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(wide(file).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()),
              S_OK);
    std::vector<std::string> storages;
    readAll(root.get(), "", ours, storages);
    // olecfexport leaves an empty StreamData.bin in a storage's folder too.
    for (const std::string& s : storages) {
      // The count comes first because operator[] would insert a missing key. Erasing storages
      // leaves only streams in `theirs`, which the size comparison below needs.
      EXPECT_TRUE(theirs.count(s) == 0 || theirs[s].empty()) << s;
      theirs.erase(s);
    }
    // Two empty maps would agree without anything having been compared.
    ASSERT_FALSE(ours.empty());
    if (expectedStreams > 0) {
      EXPECT_EQ(ours.size(), expectedStreams);
    }
    // The loop below looks up only our paths; equal sizes rule out a stream that only the other
    // reader found.
    EXPECT_EQ(ours.size(), theirs.size());
    for (const auto& [path, bytes] : ours) {
      auto it = theirs.find(path);
      ASSERT_NE(it, theirs.end()) << path << " not exported";
      ASSERT_EQ(bytes, it->second) << path;
    }
  }
  TempFolder dir_;
};

class CorpusCrossCheckTest : public CrossCheckTest, public ::testing::WithParamInterface<tdbtest::CorpusFolder> {};

TEST_P(CorpusCrossCheckTest, CompoundFilesAgree) {
  if (!haveOlecfexport()) GTEST_SKIP() << "olecfexport not installed";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(GetParam().dir)) {
    if (entry.path().extension() != ".db" || StgIsStorageFile(wide(entry.path()).c_str()) != S_OK) continue;
    crossCheck(entry.path());
    ++checked;
  }
  // Without this, a folder where every file was skipped would pass.
  EXPECT_GT(checked, 0) << "no compound file in " << GetParam().dir;
}

INSTANTIATE_TEST_SUITE_P(Corpora, CorpusCrossCheckTest,
                         ::testing::ValuesIn(tdbtest::corpusFolders({tdbtest::Corpus::reference, tdbtest::Corpus::real,
                                                                     tdbtest::Corpus::windows})),
                         tdbtest::corpusCaseName);

struct Generated {
  const char* label;
  uint16_t version;
  int streams;
  size_t baseSize;
  uint32_t extraFatSectors;
  bool withStorage;
};

class GeneratedCrossCheckTest : public CrossCheckTest, public ::testing::WithParamInterface<Generated> {};

TEST_P(GeneratedCrossCheckTest, EveryStreamAgrees) {
  if (!haveOlecfexport()) GTEST_SKIP() << "olecfexport not installed";
  const Generated& g = GetParam();
  std::vector<cfbwriter::Element> children;
  // Sizes vary to fall on both sides of the 4096-byte mini stream cutoff: with a baseSize of 2000,
  // stream 56 has 4072 bytes and stream 57 has 4109.
  for (int i = 0; i < g.streams; ++i)
    children.push_back(cfbwriter::stream(wide(std::to_string(i)), pattern(i, g.baseSize + (i * 37) % 5000)));
  if (g.withStorage)
    children.push_back(cfbwriter::storage(u"sub", {cfbwriter::stream(u"inner", pattern(99, 7000)),
                                                   cfbwriter::stream(u"small", pattern(98, 10))}));
  cfbwriter::Options options;
  options.majorVersion = g.version;
  options.extraFatSectors = g.extraFatSectors;
  cfbwriter::Built built = cfbwriter::build(children, options);
  // The header lists 109 FAT sectors. With 512-byte sectors those cover about 7 MB, which the
  // version 3 streams exceed by themselves; with 4096-byte sectors each covers 4 MB, so
  // extraFatSectors has to force the chain.
  if (g.extraFatSectors > 0 || g.version == 3) {
    EXPECT_FALSE(built.layout.difatSectors.empty()) << "needs a DIFAT chain";
  }
  // The 2 are "inner" and "small"; the storage "sub" itself isn't a stream and isn't counted.
  crossCheck(dir_.write(std::string(g.label) + ".db", built.bytes), g.streams + (g.withStorage ? 2 : 0));
}

INSTANTIATE_TEST_SUITE_P(Generated, GeneratedCrossCheckTest,
                         ::testing::Values(Generated{"v3_thousands", 3, 3000, 2000, 0, true},
                                           Generated{"v4_thousands_difat", 4, 2000, 1000, 1200, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
