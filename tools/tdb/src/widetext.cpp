#include "widetext.h"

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

}  // namespace tdb
