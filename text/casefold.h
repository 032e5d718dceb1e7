// Names as a file system that ignores case compares them. Windows (NTFS,
// FAT, SMB shares) treats names that differ only in case as one file, and
// not only in ASCII: "Ա" and "ա" are one name there. Every decision that two
// names are the same, or could be taken for one another, goes through here.
#pragma once

#include <string>
#include <string_view>

namespace casefold {

// Unicode's simple case folding of one code point (CaseFolding.txt, status
// C and S): one code point to one, so a name keeps its length in units.
char32_t foldCodePoint(char32_t cp);

// `utf8` with every code point folded; a byte that begins no valid UTF-8
// sequence is kept as it is, so distinct byte names stay distinct.
std::string foldUtf8(std::string_view utf8);

}  // namespace casefold
