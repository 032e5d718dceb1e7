// UTF-16 names from the UTF-8 of paths, as the host hands names over.
#pragma once

#include <cstdint>
#include <string>

#include "host/hostdefs.h"
#include "text/utf16.h"

namespace tdbtest {

// UTF-16 form of a path, as the host hands names to the filter.
inline std::basic_string<WideChar> wide(const std::string& utf8) {
  const std::u16string units = utf16::fromUtf8(utf8);
  return std::basic_string<WideChar>(units.begin(), units.end());
}

}  // namespace tdbtest
