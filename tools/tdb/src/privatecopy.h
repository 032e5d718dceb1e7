// A folder of tdb's own under the system's temporary folder, readable by its
// owner alone, holding copies of evidence files so that a library which
// writes beside what it opens never touches the originals; removed with
// everything in it when its owner ends. The copies are created in the folder
// as it was opened (OutputFolder): exclusively, and never through a link.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "outputfolder.h"

namespace tdb {

class PrivateCopy {
 public:
  PrivateCopy() = default;
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  // Makes the folder; false with `error` set when it cannot.
  [[nodiscard]] bool make(std::string& error);

  // Copies `source` (only read) into the folder as `name`; false with
  // `error` set when it cannot be read or written whole.
  [[nodiscard]] bool copy(const std::filesystem::path& source, const std::string& name, std::string& error) const;

  // Writes `bytes` into the folder as `name`; false with `error` set when
  // the file cannot be made or written whole.
  [[nodiscard]] bool store(const std::string& name, std::string_view bytes, std::string& error) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<OutputFolder> opened_;  // folder_, opened once; closed before it is removed
};

}  // namespace tdb
