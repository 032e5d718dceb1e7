/*
 * Keeps a temporary folder and fills it with copied files or given bytes. A successful make comes
 * first, since copy and store refuse to work without the opened folder; both then create their
 * file through that OutputFolder, not by path. The destructor takes the folder away again.
 */
#include "privatecopy.h"

#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "commandline.h"

namespace tdb {

// An empty folder_ means that make created nothing, so nothing is removed. The error_code form
// keeps a failed removal from throwing out of the destructor.
PrivateCopy::~PrivateCopy() {
  if (folder_.empty()) return;
  opened_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool PrivateCopy::make(std::string& error) {
  std::error_code failed;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
  if (failed) {
    error = "no temporary folder for a private copy: " + failed.message();
    return false;
  }
  // A name nobody else chose: create_directory fails on one that exists.
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path candidate = temporary / ("tdb-copy-" + std::to_string(random()) + std::to_string(random()));
    // A name already taken by a folder returns false, and the next attempt draws a new one,
    // sixteen at most.
    if (std::filesystem::create_directory(candidate, failed)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, failed);
      // Recorded before the folder is opened, so that the destructor removes it even if opening
      // fails.
      folder_ = candidate;
      opened_ = std::make_unique<OutputFolder>();
      if (!opened_->open(candidate)) {
        error = "the private folder " + utf8Of(candidate) + " could not be opened";
        return false;
      }
      return true;
    }
  }
  error = "a private folder could not be made in " + utf8Of(temporary) +
          (failed ? ": " + failed.message() : std::string());
  return false;
}

bool PrivateCopy::copy(const std::filesystem::path& source, const std::string& name, std::string& error) const {
  if (opened_ == nullptr) {
    error = "no private folder to copy " + utf8Of(source) + " into";
    return false;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    error = utf8Of(source) + " could not be opened for reading";
    return false;
  }
  OutputFile out;
  if (!opened_->create(name, false, out, error)) return false;
  // A search database may be gigabytes: copied a slice at a time.
  std::vector<char> slice(1 << 20);
  while (in) {
    in.read(slice.data(), static_cast<std::streamsize>(slice.size()));
    // The final read usually comes up short and ends the loop, so gcount decides what is written:
    // 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    if (!out.write(std::string_view(slice.data(), static_cast<size_t>(in.gcount())), error)) return false;
  }
  // The loop also ends on a read error; only reaching the end of the file counts as a whole copy.
  if (in.bad() || !in.eof()) {
    error = utf8Of(source) + " could not be read";
    return false;
  }
  return out.close(error);
}

bool PrivateCopy::store(const std::string& name, std::string_view bytes, std::string& error) const {
  if (opened_ == nullptr) {
    error = "no private folder to write " + name + " into";
    return false;
  }
  OutputFile out;
  return opened_->create(name, false, out, error) && out.write(bytes, error) && out.close(error);
}

}  // namespace tdb
