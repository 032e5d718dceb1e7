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

}  // namespace tdb
