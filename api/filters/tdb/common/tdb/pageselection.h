// Which page a request selects.
#pragma once

#include <cstdint>

#include "host/records.h"

// The page a call asks for: LoadOptions.pageNumber, or 1 without options or
// below 1.
inline int32_t requestedPage(const LoadOptions* options) {
  if (options == nullptr || options->pageNumber < 1) return 1;
  return options->pageNumber;
}

// The load's page among `count` thumbnails (at least 1): a page past the end
// selects the last one, except 32000, which the host sends for "the first".
inline int32_t selectLoadPage(int32_t requested, uint32_t count) {
  constexpr int32_t kFirstPageRequest = 32000;
  if (static_cast<uint32_t>(requested) <= count) return requested;
  if (requested == kFirstPageRequest) return 1;
  return static_cast<int32_t>(count);
}

// The information query's page among `count` thumbnails from the requested
// one (at least 1): a page past the end selects the last one.
inline int32_t selectInfoPage(int32_t requested, uint32_t count) {
  if (static_cast<uint32_t>(requested) > count) return static_cast<int32_t>(count);
  return requested;
}

// The same from the call's options: clamped into 1..count.
inline int32_t selectInfoPage(const LoadOptions* options, uint32_t count) {
  return selectInfoPage(requestedPage(options), count);
}
