#include "safetext.h"

#include <cstdio>

#include "text/utf16.h"

namespace tdb {
namespace {

// How a code point that acts on the display is written.
enum class EscapeForm {
  terminal,  // "\x1b" for C0 and DEL, "\u009b" for C1 and above: a C1 control and a stray byte stay apart
  json,      // "\u001b" for all: the only form JSON knows
};

void appendEscape(std::string& out, const char* format, char32_t cp) {
  char escape[16];
  std::snprintf(escape, sizeof escape, format, static_cast<unsigned>(cp));
  out += escape;
}

// `text` with each code point that acts on the display escaped in `form`;
// for the terminal, each byte that begins no valid UTF-8 sequence as "\xNN".
// A JSON document's dump escaped C0 inside its strings already, so C0 there
// is the document's own line breaks, and it holds valid UTF-8.
std::string escaped(std::string_view text, EscapeForm form) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    char32_t cp = 0;
    const bool valid = utf16::nextCodePoint(text, i, &cp);
    if (!valid && form == EscapeForm::terminal) {
      appendEscape(out, "\\x%02x", cp);
    } else if (valid && actsOnDisplay(cp) && (form == EscapeForm::terminal || cp >= 0x20)) {
      appendEscape(out, form == EscapeForm::terminal && cp < 0x80 ? "\\x%02x" : "\\u%04x", cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

bool actsOnDisplay(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string terminalText(std::string_view text) { return escaped(text, EscapeForm::terminal); }

std::string jsonForDisplay(std::string_view document) { return escaped(document, EscapeForm::json); }

}  // namespace tdb
