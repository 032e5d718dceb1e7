// The one place where the kernel turns UTF-16 names into the UTF-8 that Linux
// file names are made of.
#pragma once

#include <string>

#include "host/hostdefs.h"

namespace kernel {

// Units up to the terminating zero. An unpaired U+DC80 to U+DCFF stands for
// the byte 0x80 to 0xFF of a name that is not UTF-8 and becomes that byte;
// any other lone surrogate becomes U+FFFD.
std::string utf8FromWide(const WideChar* text);

// The name as a UTF-16 string (up to its zero), for keys of the registry.
std::u16string wideKey(const WideChar* text);

}  // namespace kernel
