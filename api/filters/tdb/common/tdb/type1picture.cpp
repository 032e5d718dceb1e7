/*
 * Turns a type-1 stream into a JPEG that a decoder can read, and later turns decoded rows into
 * page rows. assembleJpeg allocates one block and fills it in order with the frame, the tables
 * from writeTables and the scan. mapRow runs after decoding, one row at a time, and shares no
 * state with the assembly.
 */
#include "filters/tdb/common/tdb/type1picture.h"

#include <cstring>
#include <utility>

#include "filters/tdb/common/read/thumbstream.h"
#include "filters/tdb/common/tdb/tdbunit.h"
#include "host/services.h"

namespace type1 {
namespace {

// The length goes out high byte first, as JPEG wants it: 67 becomes 00 43.
uint8_t* putMarker(uint8_t* out, uint8_t marker, uint32_t length) {
  out[0] = 0xFF;
  out[1] = marker;
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  return out + 4;
}

uint8_t* putBytes(uint8_t* out, const uint8_t* bytes, uint32_t count) {
  std::memcpy(out, bytes, count);
  return out + count;
}

// Everything before the SOS marker is the SOI and the frame.
constexpr uint32_t kFrameEnd = thumbstream::kType1ScanMarker;

}  // namespace

void writeTables(uint8_t* out) {
  constexpr uint8_t kDqt = 0xDB;
  constexpr uint8_t kDht = 0xC4;
  constexpr uint8_t kQuantTable0 = 0x00;  // 8-bit values, table 0
  constexpr uint8_t kDcTable0 = 0x00;
  constexpr uint8_t kAcTable0 = 0x10;
  // The segment constants include the marker's two bytes, which a JPEG segment length leaves out,
  // so 2 is taken off.
  out = putMarker(out, kDqt, kQuantSegmentBytes - 2);
  *out++ = kQuantTable0;
  out = putBytes(out, kQuantTable, sizeof kQuantTable);
  out = putMarker(out, kDht, kHuffmanSegmentBytes - 2);
  *out++ = kDcTable0;
  out = putBytes(out, kDcCodeCounts, sizeof kDcCodeCounts);
  out = putBytes(out, kDcSymbols, sizeof kDcSymbols);
  *out++ = kAcTable0;
  out = putBytes(out, kAcCodeCounts, sizeof kAcCodeCounts);
  (void)putBytes(out, kAcSymbols, sizeof kAcSymbols);
}

int32_t assembleJpeg(const uint8_t* stream, uint32_t size, HostBlock* jpeg, uint32_t* jpegSize) {
  if (stream == nullptr || size < thumbstream::kType1ClassifyBytes) return STATUS_READ_FAILED;
  const uint32_t frame = kFrameEnd - thumbstream::kType1HeaderSize;
  const uint32_t scan = size - kFrameEnd;
  // The stream's size is below 4 GiB; its JPEG with the tables may not be.
  if (scan > UINT32_MAX - frame - kTableBytes) return STATUS_NO_MEMORY;
  const uint32_t total = frame + kTableBytes + scan;
  // The block stays local until it is full, so a failure leaves *jpeg and *jpegSize as they were.
  HostBlock block(total, 1, TDB_UNIT_TAG);
  if (block.get() == nullptr) return STATUS_NO_MEMORY;
  uint8_t* out = putBytes(block.get(), stream + thumbstream::kType1HeaderSize, frame);
  // writeTables does not move this `out`, so the scan's place is found by adding kTableBytes.
  writeTables(out);
  (void)putBytes(out + kTableBytes, stream + kFrameEnd, scan);
  *jpeg = std::move(block);
  *jpegSize = total;
  return STATUS_OK;
}

void mapRow(uint8_t* row, uint32_t width, uint32_t bytesPerPixel) {
  constexpr uint32_t kAlpha = 3;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* pixel = row + static_cast<size_t>(x) * bytesPerPixel;
    const uint8_t blue = pixel[0];
    pixel[0] = pixel[2];
    pixel[2] = blue;
    // With 3 bytes a pixel, index 3 would be the next pixel's first byte, or past the row's end on
    // the last pixel.
    if (bytesPerPixel > kAlpha) pixel[kAlpha] = static_cast<uint8_t>(255 - pixel[kAlpha]);
  }
}

}  // namespace type1
