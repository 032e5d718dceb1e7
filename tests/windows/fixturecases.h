// What the readers of the platform-written fixtures expect, derived from the
// writer's table: where the files are, and the order in which a storage
// enumerates its elements.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "host/hostdefs.h"
#include "stgfixtures.h"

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
class PrivateFolder {
 public:
  PrivateFolder(const std::filesystem::path& source, const std::string& label) {
    path_ = std::filesystem::temp_directory_path() /
            ("tdb-fixtures-" + std::to_string(processId()) + "-" + label);
    std::error_code failed;
    std::filesystem::remove_all(path_, failed);
    std::filesystem::create_directories(path_, failed);
    std::filesystem::copy(source, path_, std::filesystem::copy_options::recursive, failed);
    if (failed) path_.clear();
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static long processId() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
  }
  std::filesystem::path path_;
};

// The fixture folder of `label`, as this process's own copy.
inline std::optional<std::filesystem::path> folderOf(const std::string& label) {
  const char* variable = label == "fresh" ? "TDB_STG_FIXTURES_FRESH" : "TDB_STG_FIXTURES_CHECKEDIN";
  const char* dir = std::getenv(variable);
  if (dir == nullptr || !std::filesystem::is_directory(dir)) return std::nullopt;
  static std::map<std::string, std::unique_ptr<PrivateFolder>> copies;
  auto& copy = copies[label];
  if (!copy) copy = std::make_unique<PrivateFolder>(std::filesystem::path(dir), label);
  if (copy->path().empty()) return std::nullopt;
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

// Upper case as compound files compare names: per UTF-16 unit, here for the
// Basic Latin and Latin-1 letters that the fixtures use.
inline char16_t upperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

// Siblings are ordered by name length first, then by the upper-cased units
// (the red-black tree order of the compound-file directory), which is the
// order in which the platform enumerates them.
inline bool directoryOrder(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = upperUnit(a[i]);
    const char16_t y = upperUnit(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

inline std::vector<Element> enumerationOrder(const Fixture& fixture) {
  std::vector<Element> elements = elementsOf(fixture);
  std::stable_sort(elements.begin(), elements.end(),
                   [](const Element& a, const Element& b) { return directoryOrder(a.name, b.name); });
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

}  // namespace stgfixtures
