// UTF-16 names from the UTF-8 of paths, as the host hands names over.
#pragma once

#include <cstdint>
#include <string>

#include "host/hostdefs.h"

namespace tdbtest {

// UTF-16 form of a path, as the host hands names to the filter.
inline std::basic_string<WideChar> wide(const std::string& utf8) {
  std::basic_string<WideChar> out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) { cp = c & 0x07; n = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<WideChar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<WideChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<WideChar>(cp));
    }
  }
  return out;
}

}  // namespace tdbtest
