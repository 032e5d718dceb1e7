/*
 * Folds case by binary search in a compile-time table; foldUtf8 decodes a name one code point at a
 * time, folds each valid one and re-encodes it.
 */
#include "casefold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "utf16.h"

namespace casefold {
namespace {

struct Folding {
  uint32_t from;
  uint32_t to;
};

// Rows must ascend by `from`, because foldCodePoint searches them with lower_bound; a misplaced
// row could be missed and its code point returned unfolded.
constexpr Folding kFoldings[] = {
#include "casefoldtable.inc"
};

static_assert(std::size(kFoldings) > 1000, "the table holds every simple folding");

}  // namespace

char32_t foldCodePoint(char32_t cp) {
  const auto found = std::lower_bound(std::begin(kFoldings), std::end(kFoldings), static_cast<uint32_t>(cp),
                                      [](const Folding& row, uint32_t value) { return row.from < value; });
  return found != std::end(kFoldings) && found->from == cp ? static_cast<char32_t>(found->to) : cp;
}

std::string foldUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    if (utf16::nextCodePoint(utf8, i, &cp)) {
      utf16::appendUtf8(out, foldCodePoint(cp));
    } else {
      out.push_back(static_cast<char>(cp));
    }
  }
  return out;
}

}  // namespace casefold
