// Conversions between the kernel's pixel layouts (grey, RGB, RGBA; see
// bitmap.h). Grey from colour is the rounded Rec. 601 luma; colour from grey
// repeats the grey; a missing alpha is 255; a dropped alpha is ignored.
#pragma once

#include <cstdint>

namespace kernel {

void convertPixels(const uint8_t* source, uint32_t sourceStride, int32_t sourceChannels, uint8_t* target,
                   uint32_t targetStride, int32_t targetChannels, int32_t width, int32_t height);

// Adobe-style (inverted) CMYK, as libjpeg delivers it, to RGB.
void cmykToRgb(const uint8_t* source, uint32_t sourceStride, uint8_t* target, uint32_t targetStride,
               int32_t targetChannels, int32_t width, int32_t height);

}  // namespace kernel
