// The page load behind fltLoad.
#pragma once

#include <cstdint>

#include "host/records.h"

// Decodes the requested page into a working bitmap and delivers it to the
// host row by row; returns the result of hostCompleteLoad, or a failure.
[[nodiscard]] int32_t loadPage(LoadCall* call);

// Copies the working bitmap's rows to call->rowCallback and completes the
// load; a page whose shape differs from the destination's delivers no row
// and gives STATUS_READ_FAILED. The working bitmap is released on every path.
[[nodiscard]] int32_t deliverRows(const LoadCall* call, BitmapRecord* working);

// Has the call's decoder decode `size` bytes of `data` into `working`, with
// the destination's preferred depth. A decoder that fails may have filled the
// bitmap in part, so it is released then.
[[nodiscard]] int32_t decodeIntoWorkingBitmap(const LoadCall* call, const uint8_t* data, uint32_t size,
                                              BitmapRecord* working, FileInfoRecord* workingInfo);

// Row flags: 3 on every row, plus 4 on the first and 8 on the last.
[[nodiscard]] int32_t rowFlags(int32_t row, int32_t height);
