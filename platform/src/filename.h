// File names reach the operating system as UTF-8; this is the one place in
// the platform layer where a UTF-16 name is converted.
#pragma once

#include <string>

#include "platform/storage.h"

namespace tdbplatform {

// Converts a zero-terminated UTF-16 name. A lone surrogate U+DC80..U+DCFF
// becomes the byte it carries (a name read from the system that was not
// UTF-8); false for any other unpaired surrogate, which has no UTF-8 form.
[[nodiscard]] bool utf8FromWide(const WCHAR* name, std::string* out);

// The platform's result for a failed open(2) of `path`, whose errno is `error`.
[[nodiscard]] HRESULT openErrorResult(const std::string& path, int error);

}  // namespace tdbplatform
