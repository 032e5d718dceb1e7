// The names of the files a run writes: decided before any is written, in
// one set over every input and page, so that no two of them are one file on
// any system; page numbers as wide as the page count needs; names from the
// file made safe for any file system.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tdb {

// How extracted pages are named: by page number, by the entry's hash (a
// compound file's stream name), by the original name (the Catalog's, or the
// folder's name a "256_" stream's id is the hash of), or by the name of the
// file the search database gives for the page's id.
enum class PageNaming { page, hash, original, path };

// `name` as a file system that ignores case sees it (Unicode simple case
// folding): two output names that fold alike are one file on Windows.
std::string caseFolded(const std::string& name);

// Names taken so far, compared folded. take() gives each name once: the
// one wanted when no name of the set folds like it, else the wanted name
// with "-<suffix>", then "-<suffix>-2", "-<suffix>-3", ... until one is
// free, so that a name made unique can never be one that another page
// wanted or got (pages "x", "x-0003", "x" get "x", "x-0003", "x-0003-2").
class NameSet {
 public:
  std::string take(const std::string& wanted, const std::string& suffix);

 private:
  std::set<std::string> folded_;
};

// Where each input's files go below the output folder, as the folders from
// the top: its path relative to the folder argument it was found below
// (`roots`, empty for a file given, whose path as given is taken), its own
// name the last, each made safe (no root, no "..", no reserved name); folders
// above that two inputs share are spelt as the first spelt them (Windows
// takes them for one), and an input whose folder another has already gets
// "-file<N>" (its position). A folder never ends with an extension tdb
// writes (".png", ".html", ...: it gets "_"), so that no picture, report or
// manifest has a folder's name.
std::vector<std::vector<std::string>> mirroredFolders(const std::vector<std::string>& files,
                                                      const std::vector<std::string>& roots);

// The folders as a relative path, "/" between them.
std::string joinedPath(const std::vector<std::string>& folders);

// `path` ("/" between names) for an HTML attribute: each byte but the
// unreserved ones of a URL percent-encoded.
std::string urlOfPath(const std::string& path);

// A file name without its last extension ("a.b.jpg": "a.b"); a name that
// begins with its only dot is all stem. On the name's text alone: a name
// from a file is no path, whatever separators it holds.
std::string nameStem(const std::string& name);

// Digits of a page number among `pages`: at least 4, so names sort.
int32_t pageDigits(int32_t pages);

// `page` with leading zeros to `digits`.
std::string paddedPage(int32_t page, int32_t digits);

// `text` as one file name on Linux and Windows alike: separators, reserved
// and control characters become "_", trailing dots and spaces go, device
// names get a "_" in front, at most 120 bytes; empty stays empty.
std::string safeFileName(const std::string& text);

}  // namespace tdb
