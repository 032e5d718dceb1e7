// A page rendered by a real browser: Debian's chromium, headless, with a
// fresh profile of its own, no network services, and a time limit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pictures.h"

namespace tooltest {

// The browser, or nothing when it is not installed (TDB_CHROMIUM names
// another one).
std::optional<std::filesystem::path> chromiumPath();

struct Screenshot {
  std::optional<pictures::Raster> picture;  // empty when the browser gave none
  std::string log;                          // what went wrong, and the browser's output
};

// Opens `page` (a file) in a `width` x `height` window and takes a picture
// of it. The browser is killed, with every process it started, when it has
// not finished in `maxSeconds`.
Screenshot screenshot(const std::filesystem::path& page, int width, int height, int maxSeconds = 90);

struct PageDom {
  std::string html;  // the document as the browser parsed it; empty when it gave none
  std::string log;
};

// Opens `page` and gives its DOM as the browser serialises it, under the
// same limits as a screenshot.
PageDom dumpDom(const std::filesystem::path& page, int maxSeconds = 90);

}  // namespace tooltest
