// Values from a file made harmless where they are shown. A name in a
// database is written by whoever wrote the file: on a terminal its control
// characters would set the title, move the cursor, erase lines and print
// what was never found, and its bidirectional overrides would show a name
// backwards; raw bytes that are no UTF-8 can form 8-bit controls.
#pragma once

#include <string>
#include <string_view>

namespace tdb {

// Whether code point `cp` acts on a terminal or on the order text is shown
// in: C0, DEL, C1, the line and paragraph separators, and the bidirectional
// marks, embeddings, overrides and isolates.
bool actsOnDisplay(char32_t cp);

// `text` for a terminal: each code point that acts on the display written as
// an escape, "\x1b" for C0 and DEL, "\u009b" for C1 and "\u202e" above, and
// each byte that begins no valid UTF-8 sequence as "\xNN"; everything else
// as it is. A backslash stays as it is: Windows paths are full of them.
std::string terminalText(std::string_view text);

// A JSON document with each code point that acts on the display inside its
// strings written as a \u escape. JSON's own syntax escapes only C0 and
// both are the same string to a reader; outside strings a document holds
// only ASCII structure, so nothing else changes.
std::string jsonForDisplay(std::string_view document);

}  // namespace tdb
