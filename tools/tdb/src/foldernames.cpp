/*
 * Gathers file names from a folder listing or a text list and lets a caller look one up by hash.
 * Both factories pass each name to add, which keeps the distinct names and files each under one
 * hash per seed; nameOf then searches that map.
 */
#include "foldernames.h"

#include <filesystem>
#include <system_error>

#include "commandline.h"
#include "namehash.h"
#include "text/utf16.h"

namespace tdb {
namespace {

// A folder entry's name in UTF-8: Windows gives it in UTF-16 as stored, so
// the hash sees the units Windows hashed; elsewhere the bytes are the name.
std::string entryName(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring wide = path.filename().wstring();
  std::string name;
  (void)utf16::toUtf8(wide.c_str(), wide.size(), utf16::LoneSurrogate::byteOrReplace, &name);
  return name;
#else
  return path.filename().string();
#endif
}

}  // namespace

FolderNames FolderNames::ofFolder(const std::string& folder) {
  FolderNames names;
  std::error_code failed;
  // The error_code overloads keep a failed listing from throwing: the loop ends and the names
  // found so far remain.
  for (auto entry = std::filesystem::directory_iterator(pathFromUtf8(folder), failed);
       !failed && entry != std::filesystem::directory_iterator(); entry.increment(failed)) {
    std::error_code ignored;
    if (!entry->is_directory(ignored)) names.add(entryName(entry->path()));
  }
  return names;
}

FolderNames FolderNames::ofList(const std::string& text) {
  FolderNames names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The "\r" is gone by now, so "C:\pics\a.jpg\r" becomes "a.jpg"; a line ending in a separator
    // becomes empty and is skipped.
    const size_t separator = line.find_last_of("/\\");
    if (separator != std::string::npos) line.erase(0, separator + 1);
    if (!line.empty()) names.add(line);
    start = end + 1;
  }
  return names;
}

const NameMatch* FolderNames::nameOf(uint64_t id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : &found->second;
}

void FolderNames::add(const std::string& name) {
  // A repeated name stops here, before it is hashed again.
  if (!names_.insert(name).second) return;
  const std::u16string units = utf16::fromUtf8(name);
  // emplace keeps the first name when two hash to one id.
  for (const NameHashSeed& seed : nameHashSeeds) byId_.emplace(fileNameHash(units, seed.seed), NameMatch{name, seed.release});
}

}  // namespace tdb
