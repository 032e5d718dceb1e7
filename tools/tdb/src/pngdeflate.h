// The Linux build's PNG encoders: our row filters and libdeflate over the
// whole picture at once, and libspng (zlib) row by row, for the levels where
// zlib measures better and for a picture too large to hold filtered beside
// its compressed copy.
#pragma once

#include <cstdint>
#include <string>

#include "pngfilter.h"
#include "pngwriter.h"

namespace tdb::png {

// libdeflate's levels: 0 (stored) to 12.
constexpr int maxDeflateLevel = 12;

// The most filtered bytes (a row's type byte and samples, every row) that
// are compressed in one piece. Past it the whole-buffer path would hold the
// picture three times over (source, filtered rows, compressed bound): a
// contact sheet may be 256 MiB of pixels, every page at most 32 MiB.
constexpr size_t maxWholeBufferBytes = 64u * 1024u * 1024u;

enum class Compressor { libdeflate, zlib };

// How one compression level is written.
struct Choice {
  Compressor compressor = Compressor::libdeflate;
  // The compressor's level; past maxWholeBufferBytes zlib's, at most 9.
  int level = 0;
  // zlib's adaptive choice is libspng's own.
  Filter filter = Filter::none;
};

// The choice behind each of tdb's levels, 0 to maxPngLevel.
Choice choiceFor(int32_t level);

// The PNG of `image` with `filter` on every row, compressed by libdeflate at
// `deflateLevel` (0 to maxDeflateLevel) in one piece; false with the reason
// in `error` (empty when the sink failed).
[[nodiscard]] bool deflatePng(const ImageView& image, int deflateLevel, Filter filter, const PngSink& sink,
                              std::string& error);

// The same picture streamed through libspng, row by row, with zlib at
// `zlibLevel` (0 to 9): memory of a row or two whatever the picture's size.
[[nodiscard]] bool streamPng(const ImageView& image, int zlibLevel, Filter filter, const PngSink& sink,
                             std::string& error);

}  // namespace tdb::png
