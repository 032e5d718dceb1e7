// What the readers of the platform-written fixtures expect, derived from the
// writer's table: where the files are, and the order in which a storage
// enumerates its elements.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cfbwriter.h"
#include "host/hostdefs.h"
#include "stgfixtures.h"
#include "tests/support/kerneltest.h"
#include "tests/support/tempfolder.h"

namespace stgfixtures {

// The fixture folders: the files written by the platform when the build was
// made (checked in, read by every build) and, on Windows, the files that the
// writer has just produced under wine.
inline std::vector<std::string> folderLabels() {
#if defined(_WIN32)
  return {"checkedin", "fresh"};
#else
  return {"checkedin"};
#endif
}

// A copy of a fixture folder that this process alone opens, removed when the
// process ends. Under wine the platform holds share modes between processes,
// so a test opening a shared fixture exclusively would lock out the tests
// running beside it.
class PrivateCopy {
 public:
  PrivateCopy(const std::filesystem::path& source, const std::string& label) : folder_("fixtures-" + label) {
    std::error_code failed;
    std::filesystem::copy(source, folder_.path(), std::filesystem::copy_options::recursive, failed);
    copied_ = !failed;
  }
  [[nodiscard]] std::optional<std::filesystem::path> path() const {
    if (!copied_) return std::nullopt;
    return folder_.path();
  }

 private:
  tdbtest::TempFolder folder_;
  bool copied_ = false;
};

// The fixture folder of `label`, as this process's own copy.
inline std::optional<std::filesystem::path> folderOf(const std::string& label) {
  const char* variable = label == "fresh" ? "TDB_STG_FIXTURES_FRESH" : "TDB_STG_FIXTURES_CHECKEDIN";
  const char* dir = std::getenv(variable);
  if (dir == nullptr || !std::filesystem::is_directory(dir)) return std::nullopt;
  static std::map<std::string, std::unique_ptr<PrivateCopy>> copies;
  auto& copy = copies[label];
  if (!copy) copy = std::make_unique<PrivateCopy>(std::filesystem::path(dir), label);
  return copy->path();
}

// A name as the host hands it over: UTF-16.
inline std::basic_string<WideChar> hostName(const std::filesystem::path& path) {
  const std::u16string text = path.u16string();
  return std::basic_string<WideChar>(text.begin(), text.end());
}

inline std::basic_string<WideChar> wideOf(const std::u16string& text) {
  return std::basic_string<WideChar>(text.begin(), text.end());
}

// The order in which the platform enumerates siblings: that of the
// compound-file directory's red-black tree (cfbwriter::compareNames).
inline std::vector<Element> enumerationOrder(const Fixture& fixture) {
  std::vector<Element> elements = elementsOf(fixture);
  std::stable_sort(elements.begin(), elements.end(),
                   [](const Element& a, const Element& b) { return cfbwriter::compareNames(a.name, b.name) < 0; });
  return elements;
}

inline std::string printable(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else out += "\\u" + std::to_string(static_cast<unsigned>(c));
  }
  return out;
}

// A test name from a fixture file name: letters and digits only.
inline std::string testName(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '.') break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}


// One parameter of the suites that run over every fixture: a folder and a
// fixture of the writer's table.
struct FixtureCase {
  std::string folder;
  size_t index;
};

inline std::vector<FixtureCase> allFixtureCases() {
  std::vector<FixtureCase> cases;
  for (const std::string& folder : folderLabels()) {
    for (size_t i = 0; i < fixtures().size(); ++i) cases.push_back({folder, i});
  }
  return cases;
}

inline std::string fixtureCaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
  return info.param.folder + "_" + testName(fixtures()[info.param.index].file);
}

// All bytes of a file.
inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A test over one fixture of one folder: where its file is and the name the
// host passes for it, with the kernel's counters checked at the end.
class FixtureFileTest : public tdbtest::KernelTest, public ::testing::WithParamInterface<FixtureCase> {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const auto folder = folderOf(GetParam().folder);
    ASSERT_TRUE(folder) << "fixture folder '" << GetParam().folder << "' is missing";
    path = *folder / fixture().file;
    name = hostName(path);
  }
  const Fixture& fixture() const { return fixtures()[GetParam().index]; }

  std::filesystem::path path;
  std::basic_string<WideChar> name;
};

}  // namespace stgfixtures
