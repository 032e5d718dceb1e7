// The databases a command reads: each FILE argument as given, and for a
// folder every file in it whose first bytes are a thumbnail database's.
#pragma once

#include <string>
#include <vector>

namespace tdb {

struct Inputs {
  std::vector<std::string> files;   // in the order given; a folder's in name order
  std::vector<std::string> roots;   // of each file, the folder argument it was found below; empty for one given
  std::vector<std::string> errors;  // a folder without any database, or that cannot be listed
  std::vector<std::string> folders;  // the arguments that were folders
  std::vector<std::string> skipped;  // what the folders hold that is no database, in the order found
};

// `recursive`: folders below the folders given are searched too.
Inputs expandInputs(const std::vector<std::string>& arguments, bool recursive);

}  // namespace tdb
