/*
 * Turns a command's arguments into one flat list of files to read. Standard input and paths that
 * are no folder pass through unopened; a folder is listed, its regular files are tested by their
 * first bytes, and the matches are added. A folder that fails or yields nothing adds an error, and
 * the loop goes on with the next argument.
 */
#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "arguments.h"
#include "commandline.h"
#include "filters/tdb/common/read/probe.h"

namespace tdb {
namespace {

namespace fs = std::filesystem;

bool holdsDatabase(const fs::path& path) {
  // Only the bytes really read are judged: a file shorter than the signature passes its own
  // length, one that cannot be opened passes 0.
  std::ifstream in(path, std::ios::binary);
  char bytes[kSignatureBytes] = {};
  in.read(bytes, sizeof bytes);
  return containerOfSignature(reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(in.gcount())) != 0;
}

template <typename Iterator>
void collect(Iterator entries, std::vector<std::string>& found, std::vector<std::string>& skipped,
             std::error_code& failed) {
  // `failed` may already be set by the iterator's constructor, so it is tested before the first
  // entry as well as after each step.
  for (auto entry = entries; entry != Iterator() && !failed; entry.increment(failed)) {
    std::error_code ignored;
    // A folder is gone into (with -r) or, without it, is no file to skip.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) continue;
    // A link to a folder ends up in `skipped`: it is no regular file, and the recursive iterator
    // does not follow it.
    if (entry->is_regular_file(ignored) && holdsDatabase(entry->path())) {
      found.push_back(utf8Of(entry->path()));
    } else {
      skipped.push_back(utf8Of(entry->path()));
    }
  }
}

}  // namespace

Inputs expandInputs(const std::vector<std::string>& arguments, bool recursive) {
  Inputs inputs;
  for (const std::string& argument : arguments) {
    std::error_code failed;
    const fs::path folder = pathFromUtf8(argument);
    // A path that does not exist is no folder either, so it stays among the files instead of
    // becoming an error here.
    if (isStandardInput(argument) || !fs::is_directory(folder, failed)) {
      inputs.files.push_back(argument);
      inputs.roots.emplace_back();
      continue;
    }
    inputs.folders.push_back(argument);
    std::vector<std::string> found;
    std::vector<std::string> skipped;
    if (recursive) {
      collect(fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, failed), found,
              skipped, failed);
    } else {
      collect(fs::directory_iterator(folder, failed), found, skipped, failed);
    }
    std::sort(skipped.begin(), skipped.end());
    inputs.skipped.insert(inputs.skipped.end(), skipped.begin(), skipped.end());
    if (failed) {
      inputs.errors.push_back(argument + ": the folder cannot be listed: " + failed.message());
      continue;
    }
    if (found.empty()) {
      inputs.errors.push_back(argument + ": no thumbnail database in this folder" +
                              (recursive ? " or below it" : " (-r searches below it)"));
      continue;
    }
    std::sort(found.begin(), found.end());
    inputs.files.insert(inputs.files.end(), found.begin(), found.end());
    // One root per file keeps both lists in step: three databases found add the folder three
    // times.
    inputs.roots.insert(inputs.roots.end(), found.size(), argument);
  }
  return inputs;
}

}  // namespace tdb
