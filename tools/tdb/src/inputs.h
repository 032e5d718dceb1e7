// The databases a command reads: each FILE argument as given, and for a
// folder every file in it whose first bytes are a thumbnail database's.
#pragma once

#include <string>
#include <vector>

namespace tdb {

struct Inputs {
  std::vector<std::string> files;   // in the order given; a folder's in name order
  std::vector<std::string> errors;  // a folder without any database, or that cannot be listed
  std::vector<std::string> folders;  // the arguments that were folders
};

// `recursive`: folders below the folders given are searched too.
Inputs expandInputs(const std::vector<std::string>& arguments, bool recursive);

}  // namespace tdb
