// The one way the suites make room on disk: a fresh folder under the test
// temporary directory, removed with everything in it at destruction.
//
// ctest runs the programs of a suite side by side, one test each, and builds
// of several presets may run at once: a folder is named by its label, the
// process id and a count within the process, so no two living processes ever
// share one and each run names its folders the same way. A folder of that
// name left behind by a process that died (its id since reused) is emptied
// first.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tdbtest {

class TempFolder {
 public:
  // `label` tells the folders of one suite from another's in a listing.
  explicit TempFolder(const std::string& label = "test") {
    static std::atomic<unsigned> count{0};
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("tdb-" + label + "-" + std::to_string(processId()) + "-" + std::to_string(count++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` as the file `name` in the folder, replacing it, and gives
  // its path; throws std::runtime_error when it cannot.
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
  }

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

}  // namespace tdbtest
