// What extract and report leave below their output folder: a folder per
// database, mirroring its path, with its pictures in it, and the run's
// manifest and report pages at the top.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace tdbtest {

// Whether `name` is one of the files a run writes at the top of its folder.
inline bool isRunFile(const std::string& name) {
  return name == "manifest.json" || name == "manifest.csv" || name == "index.html" ||
         (name.rfind("report-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".html");
}

// The folder of the one database a run read: down from `out` while a folder
// holds one folder and no picture. Its path below `out` is the database's,
// as tdb mirrors it on either system.
inline std::filesystem::path databaseFolder(const std::filesystem::path& out) {
  std::filesystem::path at = out;
  for (;;) {
    std::vector<std::filesystem::path> folders;
    bool pictures = false;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(at, failed)) {
      if (entry.is_directory()) {
        folders.push_back(entry.path());
      } else if (!isRunFile(entry.path().filename().string())) {
        pictures = true;
      }
    }
    if (pictures || folders.size() != 1) return at;
    at = folders.front();
  }
}

// Every file below `folder` but the run's own at its top, as paths relative
// to it with "/" between names.
inline std::set<std::string> picturesBelow(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code failed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, failed)) {
    if (!entry.is_regular_file() && !entry.is_symlink()) continue;
    const std::filesystem::path relative = entry.path().lexically_relative(folder);
    if (relative.parent_path().empty() && isRunFile(relative.string())) continue;
    names.insert(relative.generic_string());
  }
  return names;
}

}  // namespace tdbtest
