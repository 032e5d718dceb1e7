// Every compound file of the shared corpora: the enumeration order is the
// manifest's, sub-storages are storages, and every stream reads whole, the
// same by name as through a byte array.
#include <fstream>

#include <nlohmann/json.hpp>

#include "platformtest.h"

namespace {

using namespace platformtest;

struct CorpusFile {
  std::filesystem::path path;
  std::vector<std::u16string> enumeration;
};

std::vector<CorpusFile> compoundFiles(const char* variable) {
  std::vector<CorpusFile> out;
  auto dir = corpusDir(variable);
  if (!dir) return out;
  std::ifstream in(*dir / "manifest.json");
  if (!in) return out;
  nlohmann::json manifest = nlohmann::json::parse(in);
  for (auto& [name, info] : manifest.items()) {
    if (info.value("container", "") != "compound") continue;
    CorpusFile f;
    f.path = *dir / name;
    for (const auto& e : info.at("enumeration")) f.enumeration.push_back(wide(e.get<std::string>()));
    out.push_back(std::move(f));
  }
  return out;
}

class CorpusTest : public PlatformTest {
 protected:
  void checkAll(const char* variable) {
    std::vector<CorpusFile> files = compoundFiles(variable);
    if (files.empty()) GTEST_SKIP() << variable << " is not set or holds no compound file";
    for (const CorpusFile& f : files) {
      SCOPED_TRACE(f.path.string());
      Ref<IStorage> root;
      ASSERT_EQ(StgIsStorageFile(wide(f.path).c_str()), S_OK);
      ASSERT_EQ(StgOpenStorage(wide(f.path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                               root.put()),
                S_OK);
      std::vector<Element> elements = enumerate(root.get());
      EXPECT_EQ(names(elements), f.enumeration);

      std::ifstream in(f.path, std::ios::binary);
      MemoryLockBytes bytes(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
      Ref<IStorage> viaBytes;
      ASSERT_EQ(openBytes(bytes, viaBytes.put()), S_OK);
      EXPECT_EQ(names(enumerate(viaBytes.get())), f.enumeration);

      for (const Element& e : elements) {
        if (e.type == STGTY_STORAGE) {
          Ref<IStorage> sub;
          ASSERT_EQ(root->OpenStorage(e.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                      sub.put()),
                    S_OK);
          for (const Element& inner : enumerate(sub.get())) {
            std::vector<uint8_t> data;
            if (inner.type == STGTY_STREAM) {
              EXPECT_EQ(readStream(sub.get(), inner.name, &data), S_OK);
            }
          }
          continue;
        }
        ASSERT_EQ(e.type, static_cast<DWORD>(STGTY_STREAM)) << narrow(e.name);
        std::vector<uint8_t> byName, byBytes;
        ASSERT_EQ(readStream(root.get(), e.name, &byName), S_OK) << narrow(e.name);
        ASSERT_EQ(readStream(viaBytes.get(), e.name, &byBytes), S_OK) << narrow(e.name);
        EXPECT_EQ(byName.size(), e.size) << narrow(e.name);
        EXPECT_EQ(byName, byBytes) << narrow(e.name);
      }
    }
  }
};

TEST_F(CorpusTest, GeneratedCorpus) { checkAll("TDB_CORPUS_DIR"); }
TEST_F(CorpusTest, RealCorpus) { checkAll("TDB_REAL_CORPUS_DIR"); }

TEST_F(CorpusTest, StorageOfTheCorpusIsReportedAsStorage) {
  auto dir = corpusDir("TDB_CORPUS_DIR");
  if (!dir || !std::filesystem::exists(*dir / "thumbs_with_storage.db")) GTEST_SKIP() << "no corpus";
  Ref<IStorage> root;
  ASSERT_EQ(StgOpenStorage(wide(*dir / "thumbs_with_storage.db").c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                           nullptr, 0, root.put()),
            S_OK);
  int storages = 0;
  for (const Element& e : enumerate(root.get())) storages += e.type == STGTY_STORAGE;
  EXPECT_EQ(storages, 1);
}

}  // namespace
