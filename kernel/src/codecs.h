// The decoder back ends behind kernelLoadFromMemory. Each decodes a picture
// whose header readPictureHeader accepted into a caller-owned target of the
// header's width and height, with 1 (grey), 3 (RGB) or 4 (RGBA) bytes per
// pixel, rows top-down, `stride` bytes apart.
//
// Which library serves which format is chosen here and in CMakeLists.txt:
//   Linux (default):      JPEG libjpeg-turbo (TurboJPEG), PNG libspng,
//                         BMP stb_image   (codec_turbojpeg, codec_spng, codec_stb)
//   TDB_KERNEL_STB_ALL:   stb_image for all three (the mingw build)
//
// Results: STATUS_OK; STATUS_READ_FAILED when the library finds the data
// truncated or corrupt; STATUS_BAD_FORMAT when it disagrees with the header;
// STATUS_NO_MEMORY. No library error escapes as a jump or an exception.
#pragma once

#include <cstdint>

#include "pictureheader.h"

namespace kernel {

struct PixelTarget {
  uint8_t* pixels;
  uint32_t stride;
  int32_t channels;  // 1, 3 or 4
};

// How a decoder takes a picture whose data ends early. By default it fails
// (STATUS_READ_FAILED). `asFarAsItGoes`: the rows the data holds are
// decoded, the rest left as the decoder fills them (JPEG: grey; BMP and a
// non-interlaced PNG: zeros), and *cut is set. The mingw build decodes a
// cut PNG not at all (it has no inflate that keeps what a cut stream gives).
struct CutPictures {
  bool asFarAsItGoes = false;
  bool* cut = nullptr;
};

[[nodiscard]] int32_t decodeJpeg(const uint8_t* data, uint32_t size, const PictureHeader& header,
                                 const PixelTarget& target, const CutPictures& cut);
[[nodiscard]] int32_t decodePng(const uint8_t* data, uint32_t size, const PictureHeader& header,
                                const PixelTarget& target, const CutPictures& cut);
[[nodiscard]] int32_t decodeBmp(const uint8_t* data, uint32_t size, const PictureHeader& header,
                                const PixelTarget& target, const CutPictures& cut);

}  // namespace kernel
