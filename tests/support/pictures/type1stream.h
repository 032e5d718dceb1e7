// Test-side writer of type-1 Thumbs.db streams (the Windows before XP): a
// known picture encoded as a four-component baseline JPEG, its tables then
// stripped out, behind the XP header and the second header.
//
// The JPEG comes from the encoder here, on both builds: libjpeg-turbo's
// TurboJPEG API (2.1) writes CMYK pixels only as YCCK, whose two middle
// components use the chrominance tables, and stb_image_write writes three
// components only. The encoder uses the filter's own tables
// (type1tables.h); the Linux suite checks those against libjpeg-turbo's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictures {

// A baseline JPEG of four components, each `width` x `height` bytes in
// top-down rows (`planes`, in frame order) with the given ids, sampled 1x1,
// quantised with table 0 and coded with Huffman tables 0 (type1tables.h):
// SOI, DQT, SOF0, DHT, SOS, the scan, EOI. No JFIF or Adobe marker.
std::vector<uint8_t> encodeFourComponentJpeg(int width, int height, const std::array<std::vector<uint8_t>, 4>& planes,
                                             const std::array<uint8_t, 4>& ids);

// The JPEG without its DQT, DHT, APP14 (Adobe) and APP0 (JFIF) segments,
// its components' ids made R, G, B, A in the frame and the scan.
std::vector<uint8_t> stripTables(const std::vector<uint8_t>& jpeg);

// The four components a type-1 stream stores of an RGBA picture (top-down
// rows, 4 bytes a pixel): blue, green, red, 255 - alpha, in bottom-up rows.
// (Read as Adobe's inverted CMYK, as some decoders take four components,
// they are 255 - blue, 255 - green, 255 - red and the alpha.)
std::array<std::vector<uint8_t>, 4> type1Components(int width, int height, const std::vector<uint8_t>& rgba);

// The stream: u32 12, u32 1, u32 size - 12; u32 1, u32 size - 28, u32 width,
// u32 height; then `jpeg`.
std::vector<uint8_t> type1StreamOf(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height);

// A type-1 stream of pattern(width, height, 4), its JPEG stripped of its
// tables as Windows wrote them; with `keepTables`, the JPEG as encoded.
std::vector<uint8_t> makeType1Stream(int width, int height, bool keepTables = false);

// Offsets in a type-1 stream, for tests that break one field.
constexpr size_t kType1WidthField = 20;
constexpr size_t kType1HeightField = 24;
constexpr size_t kType1FrameHeight = 35;  // big-endian u16 of the SOF0

}  // namespace pictures
