/*
 * Adds to the records of a thumbnail file what other sources say about them: the index beside a
 * cache, the file names in a folder or a given list, and a search database. prepare runs first and
 * reads these sources once, keyed by the folder or file as the arguments spell it. annotate then
 * picks the sources that apply to one argument and fills in the records, reading nothing more from
 * disk itself. A source that is absent leaves its fields untouched.
 */
#include "provenance.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "arguments.h"
#include "commandline.h"
#include "filters/tdb/common/read/probe.h"
#include "host/hostdefs.h"
#include "namehash.h"

namespace tdb {
namespace {

namespace fs = std::filesystem;

// The error_code form turns a path that cannot be examined into a plain false instead of an
// exception.
bool isFile(const std::string& file) {
  std::error_code failed;
  return fs::is_regular_file(pathFromUtf8(file), failed);
}

bool isCompoundFile(const std::string& file) {
  if (!isFile(file)) return false;  // a FIFO would block
  std::ifstream in(pathFromUtf8(file), std::ios::binary);
  char bytes[kSignatureBytes] = {};
  in.read(bytes, sizeof bytes);
  // gcount passes on how many bytes were really read, so a file shorter than the signature is
  // judged by its own bytes and not by the zero padding.
  return containerOfSignature(reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(in.gcount())) ==
         FORMAT_TDB;
}

std::string joined(const std::string& folder, const std::string& name) {
  return utf8Of(pathFromUtf8(folder) / pathFromUtf8(name));
}

// Whether `file` lies below `folder`, both as the arguments spell them.
bool isBelow(const std::string& file, const std::string& folder) {
  // Compares spelling alone, without touching the disk: "a/b/x.db" against "a" gives "b/x.db" and
  // is below, while "c/x.db" gives "../c/x.db" and is not. An absolute path against a relative one
  // gives an empty result, so it is not below either.
  const fs::path relative = pathFromUtf8(file).lexically_relative(pathFromUtf8(folder));
  return !relative.empty() && *relative.begin() != "..";
}

void annotateFromIndex(const IndexFile& index, FileRecords& records) {
  for (PageRecord& record : records.entries) {
    if (!record.isCacheEntry) continue;
    // Set before the lookup, so that an entry the index lacks can be told from one that had no
    // index to check.
    record.origin.indexRead = true;
    if (const cacheindex::IndexRecord* found = index.recordOf(record.hash)) {
      record.origin.indexed = true;
      record.origin.caches = index.cachesHolding(*found);
    }
  }
}

// A stream whose name carries an id is matched by that id, and a match also supplies the original
// name. Without an id, a stream in the catalog is looked up by the name the catalog gave it. A
// stream with neither stays unchecked.
void annotateFromNames(const FolderNames& names, FileRecords& records) {
  for (PageRecord& record : records.entries) {
    if (!record.isStream || record.style == StreamStyle::none) continue;
    if (const auto id = streamNameId(record.stream)) {
      record.origin.namesChecked = true;
      if (const NameMatch* match = names.nameOf(*id)) {
        record.original = match->name;
        record.origin.present = true;
        record.origin.seed = match->release;
      }
    } else if (record.inCatalog) {
      record.origin.namesChecked = true;
      record.origin.present = names.holds(record.original);
    }
  }
  for (OrphanRecord& orphan : records.orphans) {
    orphan.namesChecked = true;
    orphan.present = names.holds(orphan.original);
  }
}

// A cache entry is looked up by its hash, any other record by the id in its stream name; records
// with no such id are passed over. searched without found therefore means that the database was
// asked and had no such item.
void annotateFromSearch(const SearchDatabase& search, FileRecords& records) {
  for (PageRecord& record : records.entries) {
    uint64_t id = record.hash;
    if (!record.isCacheEntry) {
      const auto streamId = record.isStream ? streamNameId(record.stream) : std::nullopt;
      if (!streamId) continue;
      id = *streamId;
    }
    PageOrigin& origin = record.origin;
    origin.searched = true;
    const SearchItem* item = search.itemOf(id);
    if (item == nullptr) continue;
    origin.found = true;
    origin.path = item->path;
    origin.fileName = item->fileName;
    origin.hasSize = item->hasSize;
    origin.size = item->size;
    origin.modified = item->modified;
    origin.created = item->created;
    origin.accessed = item->accessed;
  }
}

}  // namespace

// A bare file name has no parent path and lies in the current folder: "x.db" gives ".", "a/x.db"
// gives "a".
std::string folderOf(const std::string& argument) {
  const fs::path parent = pathFromUtf8(argument).parent_path();
  return parent.empty() ? std::string(".") : utf8Of(parent);
}

// Returns false only when a source named in the options cannot be read; a search database found
// below a root merely causes a message and is skipped.
bool Provenance::prepare(const ProvenanceOptions& options, const FileArguments& arguments) {
  for (const std::string& file : arguments.files) {
    // Standard input has no folder to look in.
    if (isStandardInput(file)) continue;
    const std::string folder = folderOf(file);
    if (isIndexFile(file) && indexes_.count(file) == 0) indexes_.emplace(file, readIndexFile(file));
    if (indexOfFolder_.count(folder) == 0) {
      const std::string index = joined(folder, indexFileName);
      if (isFile(index) && isIndexFile(index)) {
        if (indexes_.count(index) == 0) indexes_.emplace(index, readIndexFile(index));
        indexOfFolder_[folder] = index;
      } else {
        // An empty string records that the folder was examined and has no index, so further files
        // from it do not repeat the check.
        indexOfFolder_[folder] = std::string();
      }
    }
    // Folder names are gathered only when no list was given, and once per folder, at its first
    // compound file.
    if (options.namesFrom.empty() && folderNames_.count(folder) == 0 && isCompoundFile(file)) {
      folderNames_.emplace(folder, FolderNames::ofFolder(folder));
    }
  }
  if (!options.namesFrom.empty()) {
    std::ifstream in(pathFromUtf8(options.namesFrom), std::ios::binary);
    const std::string text = in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
                                : std::string();
    if (!in || in.bad()) {
      std::fprintf(stderr, "tdb: --names-from %s: the list of names could not be read\n", options.namesFrom.c_str());
      return false;
    }
    listedNames_ = std::make_unique<FolderNames>(FolderNames::ofList(text));
  }
  if (!options.searchDatabase.empty()) {
    auto search = std::make_unique<SearchDatabase>();
    std::string error;
    if (!search->read(options.searchDatabase, error)) {
      std::fprintf(stderr, "tdb: --search-db %s: %s\n", options.searchDatabase.c_str(), error.c_str());
      return false;
    }
    std::fprintf(stderr, "tdb: the search database %s holds %zu thumbnail ids\n", options.searchDatabase.c_str(),
                 search->ids());
    // The empty root makes this database apply to every argument, and returning here leaves the
    // folders' own databases unread.
    searches_.emplace_back(std::string(), std::move(search));
    return true;
  }
  if (!arguments.recursive) return true;
  for (const std::string& root : arguments.folders) {
    const std::string found = joined(root, searchDatabaseBelowRoot);
    if (!isFile(found)) {
      std::string ese = found;
      // Swaps the last three characters for the other extension, as ".db" to ".edb", to notice a
      // database in the format that is not read.
      ese.replace(ese.size() - 3, 3, ".edb");
      if (isFile(ese)) {
        std::fprintf(stderr,
                     "tdb: %s: Windows 7 to 10's search database (ESE) is not read; the files below %s are shown "
                     "without it\n",
                     ese.c_str(), root.c_str());
      }
      continue;
    }
    auto search = std::make_unique<SearchDatabase>();
    std::string error;
    if (!search->read(found, error)) {
      std::fprintf(stderr, "tdb: %s: %s; the files below %s are shown without it\n", found.c_str(), error.c_str(),
                   root.c_str());
      continue;
    }
    std::fprintf(stderr, "tdb: the search database %s (%zu thumbnail ids) names the files below %s\n",
                 found.c_str(), search->ids(), root.c_str());
    searches_.emplace_back(root, std::move(search));
  }
  return true;
}

// Null when the folder was not prepared, has no index, or its index was read with a status other
// than STATUS_OK. The pointer refers into indexes_, so it must not outlive this object.
const IndexFile* Provenance::indexBeside(const std::string& argument) const {
  if (isStandardInput(argument)) return nullptr;
  const auto folder = indexOfFolder_.find(folderOf(argument));
  if (folder == indexOfFolder_.end() || folder->second.empty()) return nullptr;
  const auto index = indexes_.find(folder->second);
  return index == indexes_.end() || index->second.status != STATUS_OK ? nullptr : &index->second;
}

const SearchDatabase* Provenance::searchFor(const std::string& argument) const {
  // The first matching root wins, so with nested roots the order of the folder arguments decides.
  // Standard input matches only the empty root.
  for (const auto& [root, search] : searches_) {
    if (root.empty() || (!isStandardInput(argument) && isBelow(argument, root))) return search.get();
  }
  return nullptr;
}

const FolderNames* Provenance::namesFor(const std::string& argument) const {
  // A given list takes the place of folder names for every argument, standard input included.
  if (listedNames_) return listedNames_.get();
  if (isStandardInput(argument)) return nullptr;
  const auto found = folderNames_.find(folderOf(argument));
  return found == folderNames_.end() ? nullptr : &found->second;
}

// Caches are matched against the index and other files against names, never both; the search
// database is consulted for either kind.
void Provenance::annotate(const std::string& argument, FileRecords& records) const {
  if (records.isCache) {
    if (const IndexFile* index = indexBeside(argument)) annotateFromIndex(*index, records);
  } else if (const FolderNames* names = namesFor(argument)) {
    annotateFromNames(*names, records);
  }
  if (const SearchDatabase* search = searchFor(argument)) annotateFromSearch(*search, records);
}

}  // namespace tdb
