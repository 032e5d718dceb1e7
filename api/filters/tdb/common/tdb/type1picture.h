// The picture of a type-1 stream (a Thumbs.db of the Windows before XP).
// Its JPEG carries no tables: the writer left out what every such stream
// shares, so a decoder gets the stream's frame and scan with those tables
// put back in front of the scan. Its four components hold blue, green, red
// and the complement of the alpha, and its rows are bottom-up; the decoder
// gives the components as they are stored and the page's rows are made from
// them (mapRow).
#pragma once

#include <cstdint>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/tdb/type1tables.h"

namespace type1 {

// A type-1 page's depth: 8-bit red, green, blue and alpha.
constexpr int32_t kPageBits = 32;

// The tables as JPEG segments: DQT (marker, length, table 0 of 8-bit
// values), then one DHT holding the DC table 0 and the AC table 0.
constexpr uint32_t kQuantSegmentBytes = 2 + 2 + 1 + sizeof kQuantTable;
constexpr uint32_t kHuffmanSegmentBytes =
    2 + 2 + (1 + sizeof kDcCodeCounts + sizeof kDcSymbols) + (1 + sizeof kAcCodeCounts + sizeof kAcSymbols);
constexpr uint32_t kTableBytes = kQuantSegmentBytes + kHuffmanSegmentBytes;

// Writes the tables' segments into `out` (kTableBytes of room).
void writeTables(uint8_t* out);

// The JPEG a decoder gets of a type-1 stream's first `size` bytes (a stream
// the census counted, so its frame and the SOS marker are where
// thumbstream::readType1Frame found them): from its SOI through its frame,
// then the tables, then everything from the SOS on. Returns STATUS_OK with
// the JPEG in *jpeg and its size in *jpegSize; STATUS_READ_FAILED when the
// bytes end before the scan; STATUS_NO_MEMORY.
[[nodiscard]] int32_t assembleJpeg(const uint8_t* stream, uint32_t size, HostBlock* jpeg, uint32_t* jpegSize);

// The decoder's row of `width` pixels of the stream's components as stored,
// s0..s3 (4 bytes a pixel, or 3 when the fourth was dropped), made the
// page's row in place: red s2, green s1, blue s0, alpha 255 - s3. (Decoders
// that take four components as Adobe's inverted CMYK report each as its
// complement c = 255 - s; in those terms red is 255 - c2 and alpha c3.)
void mapRow(uint8_t* row, uint32_t width, uint32_t bytesPerPixel);

// The depth a type-1 page is decoded to for a destination that prefers
// `preferredBits`: 24 drops the alpha, anything else keeps it.
[[nodiscard]] inline int32_t decodeBits(int32_t preferredBits) { return preferredBits == 24 ? 24 : kPageBits; }

// The row of the decoded picture that is the page's row `row` of `height`:
// the stream keeps its rows bottom-up.
[[nodiscard]] inline int32_t storedRow(int32_t row, int32_t height) { return height - 1 - row; }

}  // namespace type1
