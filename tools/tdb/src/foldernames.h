// The names of the files beside a Thumbs.db, from its folder or, when the
// folder is not at hand, from a list (one name a line, UTF-8, as a disk
// image's listing gives them), hashed with both seeds so that a "256_"
// stream's id finds the name it was made from.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tdb {

struct NameMatch {
  std::string name;     // UTF-8
  const char* release;  // whose seed hashes the name to the id
};

class FolderNames {
 public:
  // The files of `folder` (UTF-8, as arguments are): its entries that are no
  // folder. A folder that cannot be listed gives no names.
  static FolderNames ofFolder(const std::string& folder);

  // The names listed in `text`, one a line; a line's "\r" and any folder
  // part before its last "/" or "\\" are dropped, empty lines skipped.
  static FolderNames ofList(const std::string& text);

  // The name whose hash is `id`, if any.
  const NameMatch* nameOf(uint64_t id) const;

  // Whether a file of exactly this name (UTF-8) is there.
  bool holds(const std::string& name) const { return names_.count(name) != 0; }

  size_t size() const { return names_.size(); }

 private:
  void add(const std::string& name);

  std::set<std::string> names_;
  std::map<uint64_t, NameMatch> byId_;
};

}  // namespace tdb
