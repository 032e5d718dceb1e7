// Every compound file of the corpora: the enumeration order is the
// manifest's, sub-storages are storages, and every stream reads whole, the
// same by name as through a byte array.
#include <fstream>

#include <nlohmann/json.hpp>

#include "platformtest.h"
#include "tests/support/corpora.h"

namespace {

using namespace platformtest;

struct CorpusFile {
  std::filesystem::path path;
  std::vector<std::u16string> enumeration;
};

std::vector<CorpusFile> compoundFiles(const std::filesystem::path& dir) {
  std::vector<CorpusFile> out;
  std::ifstream in(dir / "manifest.json");
  // A folder without a manifest gives an empty list, and the caller decides what that means.
  if (!in) return out;
  nlohmann::json manifest = nlohmann::json::parse(in);
  for (auto& [name, info] : manifest.items()) {
    // An entry that names no container is skipped as well. A compound entry must have an
    // enumeration, because at() throws when the key is absent.
    if (info.value("container", "") != "compound") continue;
    CorpusFile f;
    f.path = dir / name;
    for (const auto& e : info.at("enumeration")) f.enumeration.push_back(wide(e.get<std::string>()));
    out.push_back(std::move(f));
  }
  return out;
}

class CorpusTest : public PlatformTest, public ::testing::WithParamInterface<tdbtest::CorpusFolder> {};

TEST_P(CorpusTest, EveryCompoundFileReadsWhole) {
  std::vector<CorpusFile> files = compoundFiles(GetParam().dir);
  // Without this check a folder with no manifest would pass, as the loop would have nothing to do.
  ASSERT_FALSE(files.empty()) << GetParam().dir << " holds no compound file";
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path.string());
    Ref<IStorage> root;
    ASSERT_EQ(StgIsStorageFile(wide(f.path).c_str()), S_OK);
    ASSERT_EQ(StgOpenStorage(wide(f.path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()),
              S_OK);
    std::vector<Element> elements = enumerate(root.get());
    EXPECT_EQ(names(elements), f.enumeration);

    std::ifstream in(f.path, std::ios::binary);
    // The whole file is held in memory, and the object is declared before viaBytes so that it
    // outlives the storage opened on it.
    MemoryLockBytes bytes(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    Ref<IStorage> viaBytes;
    ASSERT_EQ(openBytes(bytes, viaBytes.put()), S_OK);
    EXPECT_EQ(names(enumerate(viaBytes.get())), f.enumeration);

    for (const Element& e : elements) {
      if (e.type == STGTY_STORAGE) {
        Ref<IStorage> sub;
        // Sub-storages have to be opened with exclusive sharing, unlike the root.
        ASSERT_EQ(root->OpenStorage(e.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()),
                  S_OK);
        // For streams directly inside a sub-storage only a successful read is checked; their bytes
        // are not compared.
        for (const Element& inner : enumerate(sub.get())) {
          std::vector<uint8_t> data;
          if (inner.type == STGTY_STREAM) {
            EXPECT_EQ(readStream(sub.get(), inner.name, &data), S_OK);
          }
        }
        continue;
      }
      // Anything that is neither a storage nor a stream ends the test here.
      ASSERT_EQ(e.type, static_cast<DWORD>(STGTY_STREAM)) << narrow(e.name);
      std::vector<uint8_t> byName, byBytes;
      ASSERT_EQ(readStream(root.get(), e.name, &byName), S_OK) << narrow(e.name);
      ASSERT_EQ(readStream(viaBytes.get(), e.name, &byBytes), S_OK) << narrow(e.name);
      // The size reported by the enumeration must equal the number of bytes read, so a stream cut
      // short is noticed even if both ways of reading agree.
      EXPECT_EQ(byName.size(), e.size) << narrow(e.name);
      EXPECT_EQ(byName, byBytes) << narrow(e.name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpora, CorpusTest,
                         ::testing::ValuesIn(tdbtest::corpusFolders({tdbtest::Corpus::reference, tdbtest::Corpus::real,
                                                                     tdbtest::Corpus::windows})),
                         tdbtest::corpusCaseName);

// The reference corpus holds a Thumbs.db with a sub-storage.
class ReferenceCorpusTest : public PlatformTest, public ::testing::WithParamInterface<tdbtest::CorpusFolder> {};

TEST_P(ReferenceCorpusTest, StorageIsReportedAsStorage) {
  const std::filesystem::path file = GetParam().dir / "thumbs_with_storage.db";
  ASSERT_TRUE(std::filesystem::exists(file));
  Ref<IStorage> root;
  ASSERT_EQ(StgOpenStorage(wide(file).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()),
            S_OK);
  int storages = 0;
  // The comparison adds 1 for a storage and 0 for anything else.
  for (const Element& e : enumerate(root.get())) storages += e.type == STGTY_STORAGE;
  EXPECT_EQ(storages, 1);
}

// GoogleTest reports a parameterized suite that gets no values as a failure. This permits it, so
// the suite may be empty when no reference folder is found.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReferenceCorpusTest);
INSTANTIATE_TEST_SUITE_P(Corpora, ReferenceCorpusTest,
                         ::testing::ValuesIn(tdbtest::corpusFolders({tdbtest::Corpus::reference})),
                         tdbtest::corpusCaseName);

}  // namespace
