/*
 * Formats a FILETIME as UTC text, splicing its sub-second ticks into the whole-second form.
 */
#include "filetimetext.h"

#include <cstdio>

#include "filters/tdb/common/read/catalog.h"

namespace tdb {

std::string preciseUtcText(uint64_t filetime) {
  char seconds[kUtcTextSize];
  filetimeToUtcText(filetime, seconds);
  std::string text = seconds;  // "...SSZ"
  char ticks[16];
  // The remainder is zero-padded to seven digits: 42 ticks become ".0000042".
  std::snprintf(ticks, sizeof ticks, ".%07u", static_cast<unsigned>(filetime % 10000000));
  text.insert(text.size() - 1, ticks);
  return text;
}

std::string preciseUtcTextOrEmpty(uint64_t filetime) {
  return filetime == 0 ? std::string() : preciseUtcText(filetime);
}

}  // namespace tdb
