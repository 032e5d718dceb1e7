/*
 * Converts names between UTF-8 and the host's 16-bit units through the utf16 helpers, and builds
 * the NameText that pairs readable text with the stored units when the text alone would lose them.
 */
#include "widetext.h"

#include <string>

#include "text/utf16.h"

namespace tdb {

WideString toWide(std::string_view utf8) {
  const std::u16string units = utf16::fromUtf8(utf8);
  return WideString(units.begin(), units.end());
}

std::string toUtf8(const WideChar* text, size_t maxUnits) {
  std::string out;
  (void)utf16::toUtf8(text, maxUnits, utf16::LoneSurrogate::replace, &out);
  return out;
}


// Converts each run between zero units separately and puts the zeros back: 'a', 0, 0xD800 becomes
// "a", a NUL and U+FFFD, with all three units kept in `exact`.
NameText nameTextOf(const WideChar* units, size_t count, bool cut) {
  NameText name;
  name.cut = cut;
  bool paired = true;
  for (size_t i = 0; i < count;) {
    if (units[i] == 0) {
      name.text.push_back('\0');
      ++i;
      continue;
    }
    size_t end = i;
    while (end < count && units[end] != 0) ++end;
    std::string part;
    (void)utf16::toUtf8(units + i, end - i, utf16::LoneSurrogate::replace, &part);
    name.text += part;
    for (size_t k = i; k < end; ++k) {
      const bool high = units[k] >= 0xD800 && units[k] <= 0xDBFF;
      const bool low = units[k] >= 0xDC00 && units[k] <= 0xDFFF;
      // A high surrogate followed by a low one in the same run is a valid pair; both are stepped
      // over so that the low half is not taken for a lone one.
      if (high && k + 1 < end && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
        ++k;
      } else if (high || low) {
        paired = false;
      }
    }
    i = end;
  }
  if (!paired) name.exact.assign(units, units + count);
  return name;
}

}  // namespace tdb
