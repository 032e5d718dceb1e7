#include "privatecopy.h"

#include <fstream>
#include <random>
#include <system_error>
#include <vector>


namespace tdb {

PrivateCopy::~PrivateCopy() {
  if (folder_.empty()) return;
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
    if (std::filesystem::create_directory(candidate, failed)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, failed);
      folder_ = candidate;
      return true;
    }
  }
  error = "a private folder could not be made in " + temporary.string() +
          (failed ? ": " + failed.message() : std::string());
  return false;
}

bool PrivateCopy::copy(const std::filesystem::path& source, const std::string& name, std::string& error) const {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    error = source.string() + " could not be opened for reading";
    return false;
  }
  const std::filesystem::path target = folder_ / name;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  // A search database may be gigabytes: copied a slice at a time.
  std::vector<char> slice(1 << 20);
  while (in && out) {
    in.read(slice.data(), static_cast<std::streamsize>(slice.size()));
    out.write(slice.data(), in.gcount());
  }
  if (in.bad() || !in.eof()) {
    error = source.string() + " could not be read";
    return false;
  }
  out.close();
  if (!out) {
    error = "the copy " + target.string() + " could not be written whole";
    return false;
  }
  return true;
}

}  // namespace tdb
