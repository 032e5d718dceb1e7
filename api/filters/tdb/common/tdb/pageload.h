// The page load behind fltLoad.
#pragma once

#include <cstdint>

#include "host/records.h"

// Decodes the requested page into a working bitmap and delivers it to the
// host row by row; returns the result of hostCompleteLoad, or a failure.
[[nodiscard]] int32_t loadPage(LoadCall* call);

// Row flags: 3 on every row, plus 4 on the first and 8 on the last.
[[nodiscard]] int32_t rowFlags(int32_t row, int32_t height);
