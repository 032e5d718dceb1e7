// Conversions between the command line's UTF-8 and the host's UTF-16 names.
#pragma once

#include <string>
#include <string_view>

#include "host/hostdefs.h"

namespace tdb {

using WideString = std::basic_string<WideChar>;

// UTF-16 form of a UTF-8 string. Each byte of a malformed sequence becomes
// the unpaired surrogate U+DC80 to U+DCFF, which the kernel and the storage
// stand-in turn back into that byte when they open a file by the name.
WideString toWide(std::string_view utf8);

// UTF-8 form of at most `maxUnits` UTF-16 units, stopping at a zero unit; an
// unpaired surrogate becomes U+FFFD.
std::string toUtf8(const WideChar* text, size_t maxUnits);

// A name from a file as tdb keeps it: its text for people, and where that
// text is not the name exactly, the name's units as stored, so that JSON and
// CSV can give it back.
struct NameText {
  std::string text;       // UTF-8; U+FFFD for an unpaired surrogate; zero units kept as U+0000
  std::u16string exact;   // the units as stored when `text` is not them; else empty
  bool cut = false;       // the file holds more of the name than was read
};

// All `units` of a name, zero units included (a name that stores its length
// has none of its own; one inside it must not hide what follows).
NameText nameTextOf(const WideChar* units, size_t count, bool cut = false);

}  // namespace tdb
