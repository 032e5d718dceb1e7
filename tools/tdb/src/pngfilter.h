// The PNG row filters (type bytes 0 to 4) and a per-row choice among them,
// in our own code so that every deflate back end gets the same filtered
// rows and the choice can be measured apart from the compressor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tdb::png {

enum class Filter : uint8_t {
  none = 0,
  sub = 1,
  up = 2,
  average = 3,
  paeth = 4,
  // Per row, the filter whose bytes, read as signed, have the smallest sum
  // of magnitudes: the usual guess at what deflate codes shortest.
  adaptive = 5,
};

const char* filterName(Filter filter);

// Writes `row` filtered as one scanline of the zlib data: the filter's type
// byte, then `rowBytes` bytes, so `out` takes rowBytes + 1. `previous` is
// the row above, null for the first (which the format predicts from zeros).
// `pixelBytes` is 1 to 8, the distance the Sub, Average and Paeth filters
// look back. `row`, `previous` and `out` do not overlap.
void filterRow(Filter filter, const uint8_t* row, const uint8_t* previous, size_t rowBytes, size_t pixelBytes,
               uint8_t* out);

// Whether the filters use the processor's vector unit (SSE2), when it has
// one; on by default. Both ways write the same bytes: tests turn it off to
// compare. Returns whether it is in use now.
bool useVectorUnit(bool wanted);

}  // namespace tdb::png
