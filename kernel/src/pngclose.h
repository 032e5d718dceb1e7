// A PNG that its source cuts short, made whole so that a decoder takes it:
// the compressed rows its IDAT chunks hold (the last as far as it goes) are
// inflated, the rows missing after them added as zeros (filter "none"), and
// the rows compressed again into one IDAT chunk after the chunks that came
// before the first IDAT, then IEND. Decoded, the rows held come out as
// stored and the rest black (or transparent).
//
// Only non-interlaced pictures: interlaced rows are stored pass by pass, so
// the rows held would not be the picture's first ones.
#pragma once

#include <cstdint>
#include <vector>

namespace kernel {

// True with `whole` set when the PNG in `data` has an IHDR, no IEND before
// its end, and at least one byte of rows that inflates.
[[nodiscard]] bool closeCutPng(const uint8_t* data, uint32_t size, uint32_t maxRowBytes, std::vector<uint8_t>& whole);

}  // namespace kernel
