// The names of extracted files: one stem per input, never shared by two
// inputs; page numbers as wide as the page count needs; names from the file
// made safe for any file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tdb {

// How extracted pages are named: by page number, by the entry's hash (a
// compound file's stream name), by the original name (the Catalog's, or the
// folder's name a "256_" stream's id is the hash of), or by the name of the
// file the search database gives for the page's id.
enum class PageNaming { page, hash, original, path };

// `name` as a file system that ignores case sees it (ASCII letters folded):
// two output names that fold alike are one file on Windows.
std::string caseFolded(std::string name);

// The stem of each input's files, in order: the input's own stem, and for
// inputs that share one (a/Thumbs.db, b/Thumbs.db) that stem with the
// input's position, "Thumbs-file2".
std::vector<std::string> distinctStems(const std::vector<std::string>& arguments);

// Digits of a page number among `pages`: at least 4, so names sort.
int32_t pageDigits(int32_t pages);

// `page` with leading zeros to `digits`.
std::string paddedPage(int32_t page, int32_t digits);

// `text` as one file name on Linux and Windows alike: separators, reserved
// and control characters become "_", trailing dots and spaces go, device
// names get a "_" in front, at most 120 bytes; empty stays empty.
std::string safeFileName(const std::string& text);

}  // namespace tdb
