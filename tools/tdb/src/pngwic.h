// The Windows build's PNG encoder: the platform's own (WIC's PNG encoder in
// windowscodecs), asked for one row filter, its output put in the chunks the
// Linux build writes.
#pragma once

#include <string>

#include "pngfilter.h"
#include "pngwriter.h"

namespace tdb::png {

// The filter behind each of tdb's levels, 0 to maxPngLevel: the encoder has
// no compression level of its own to set, so a level chooses the filter.
Filter wicFilterFor(int32_t level);

// The PNG of `image` from WIC's encoder with `filter` on every row (adaptive:
// the encoder's own choice per row); false with the reason in `error`
// (empty when the sink failed). Every chunk the encoder writes other than
// IHDR, IDAT and IEND is left out and the resolution written as pHYs after
// IHDR, so that both builds' files have the same chunks.
[[nodiscard]] bool wicPng(const ImageView& image, Filter filter, const PngSink& sink, std::string& error);

}  // namespace tdb::png
