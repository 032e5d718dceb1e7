// Where each page came from: the sources read beside the databases a command
// reads, and each page's record annotated from them (origin.h). The index
// beside a cache and the names beside a Thumbs.db are found by themselves; a
// search database is given (--search-db), or found below a folder an -r run
// searches; a list of names (--names-from) stands for a folder not at hand.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"
#include "foldernames.h"
#include "indexfile.h"
#include "pagerecords.h"
#include "searchdatabase.h"

namespace tdb {

// The options of the commands that show where pages came from.
struct ProvenanceOptions {
  std::string searchDatabase;  // --search-db: Windows 11's Windows.db
  std::string namesFrom;       // --names-from: a file of names, one a line
};

class Provenance {
 public:
  // Reads what the databases of `arguments` are read beside; false, having
  // said why on standard error, when a source the options name cannot be
  // read. What it found by itself it says on standard error too.
  [[nodiscard]] bool prepare(const ProvenanceOptions& options, const FileArguments& arguments);

  // Fills the origin of every record of the database at `argument`; safe to
  // call from several workers at once.
  void annotate(const std::string& argument, FileRecords& records) const;

  // The index read beside the cache at `argument`, if any.
  const IndexFile* indexBeside(const std::string& argument) const;

  // Every index read, by its path.
  const std::map<std::string, IndexFile>& indexes() const { return indexes_; }

 private:
  const SearchDatabase* searchFor(const std::string& argument) const;
  const FolderNames* namesFor(const std::string& argument) const;

  std::map<std::string, IndexFile> indexes_;        // by the index's path
  std::map<std::string, std::string> indexOfFolder_;  // a folder's index path
  std::map<std::string, FolderNames> folderNames_;  // by folder
  std::unique_ptr<FolderNames> listedNames_;        // --names-from
  // The search databases and the folder each serves ("" : every file).
  std::vector<std::pair<std::string, std::unique_ptr<SearchDatabase>>> searches_;
};

// The folder of a FILE argument, as the argument spells it ("." for a bare
// name).
std::string folderOf(const std::string& argument);

}  // namespace tdb
