// Bitmaps: the kernel's state kept in the reserved words of BitmapRecord, and
// the internals shared by the bitmap services and the decoders.
//
// Pixel layout of every bitmap the kernel makes: rows top-down, each row
// bytesPerLine = ((bitsPerPixel * width + 31) / 32) * 4 bytes, the padding
// zero; 8 bits per pixel is one grey byte, 24 is R, G, B and 32 is R, G, B, A
// (A 255 = opaque). The record's kernel words: kernel0[0] a magic word while
// the kernel owns the record, kernel0[1] the pixel address, kernel0[2] the
// pixel bytes, kernel1[0] nonzero once row access is prepared. The pixel
// address is trusted only when the magic word is present and the address is
// in the set of live pixel blocks, so a zeroed, copied, half-filled or already
// released record is never taken for a pointer.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kernel {

// Bytes of one row, or 0 when the width or depth is out of range.
uint32_t bytesPerLineOf(int32_t width, int32_t bitsPerPixel);

// Sets size, depth and stride (releasing pixels the record still owns);
// STATUS_BAD_FORMAT when the depth is not 8/24/32 or the picture is past the
// kernel's bounds.
[[nodiscard]] int32_t initBitmap(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel);
// Zero-filled pixel storage for an initialised record.
[[nodiscard]] int32_t allocBitmapPixels(BitmapRecord* bitmap);
// Frees what the record owns; anything else is left alone.
void releaseBitmap(BitmapRecord* bitmap);
// The record's live pixels, or null.
uint8_t* bitmapPixels(const BitmapRecord* bitmap);

}  // namespace kernel
