#include "safetext.h"

#include <cstdio>

#include "text/utf16.h"

namespace tdb {
namespace {

// "\x1b" for C0 and DEL (and for a byte that is no UTF-8), "\u009b" for
// C1 and above, so that a C1 control and the byte of the same value stay
// apart; JSON knows only the second form.
void appendEscape(std::string& out, char32_t cp, bool unicodeOnly = false) {
  char escape[16];
  if (cp < 0x80 && !unicodeOnly) {
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
  }
  out += escape;
}

}  // namespace

bool actsOnDisplay(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    char32_t cp = 0;
    if (!utf16::nextCodePoint(text, i, &cp)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
      out += escape;
    } else if (actsOnDisplay(cp)) {
      appendEscape(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string jsonForDisplay(std::string_view document) {
  std::string out;
  out.reserve(document.size());
  for (size_t i = 0; i < document.size();) {
    const size_t start = i;
    char32_t cp = 0;
    if (utf16::nextCodePoint(document, i, &cp) && cp >= 0x20 && actsOnDisplay(cp)) {
      appendEscape(out, cp, true);
    } else {
      out.append(document.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace tdb
