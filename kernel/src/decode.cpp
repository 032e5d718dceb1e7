// The host functions of the call records: kernelInfoFromMemory describes a
// picture from the kernel's own reading of its header, kernelLoadFromMemory
// decodes it into a BitmapRecord (counted as a live bitmap, released with
// hostReleaseBitmap).
//
// Statuses: STATUS_NULL_ARGUMENT for a null or wrongly sized record;
// STATUS_READ_FAILED for a null buffer, a size of 0, a picture that ends too
// early or that the decoder finds corrupt; STATUS_BAD_FORMAT for an unknown
// format, a malformed or unsupported header, or a picture past the bounds of
// kernel/host.h; STATUS_NO_MEMORY. On any failure the bitmap owns nothing.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap.h"
#include "codecs.h"
#include "pictureheader.h"
#include "pixels.h"
#include "state.h"

namespace kernel {
namespace {

struct FreeDeleter {
  void operator()(uint8_t* block) const { std::free(block); }
};

int32_t channelsOf(int32_t bitsPerPixel) { return bitsPerPixel / 8; }

int32_t decodeNative(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target,
                     const CutPictures& cut) {
  switch (header.format) {
    case FORMAT_JPEG: return decodeJpeg(data, size, header, target, cut);
    case FORMAT_PNG: return decodePng(data, size, header, target, cut);
    case FORMAT_BMP: return decodeBmp(data, size, header, target, cut);
    default: return STATUS_BAD_FORMAT;
  }
}

// Decodes into the bitmap's rows, through a scratch raster of the picture's
// own depth when the caller asked for another.
int32_t decodeInto(const uint8_t* data, uint32_t size, const PictureHeader& header, BitmapRecord* bitmap,
                   const CutPictures& cut) {
  uint8_t* pixels = bitmapPixels(bitmap);
  if (pixels == nullptr) return STATUS_NO_MEMORY;
  const PixelTarget direct{pixels, static_cast<uint32_t>(bitmap->bytesPerLine), channelsOf(bitmap->bitsPerPixel)};
  if (bitmap->bitsPerPixel == header.bitsPerPixel) return decodeNative(data, size, header, direct, cut);

  const int32_t channels = channelsOf(header.bitsPerPixel);
  const uint32_t stride = static_cast<uint32_t>(header.width) * static_cast<uint32_t>(channels);
  if (static_cast<uint32_t>(header.height) > KERNEL_MAX_PIXEL_BYTES / stride) return STATUS_BAD_FORMAT;
  std::unique_ptr<uint8_t, FreeDeleter> scratch(
      static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stride) * static_cast<uint32_t>(header.height))));
  if (!scratch) return STATUS_NO_MEMORY;
  const int32_t status = decodeNative(data, size, header, PixelTarget{scratch.get(), stride, channels}, cut);
  if (status != STATUS_OK) return status;
  convertPixels(scratch.get(), stride, channels, direct.pixels, direct.stride, direct.channels, header.width,
                header.height);
  return STATUS_OK;
}

void writeCompression(WideChar* out, const char* name) {
  std::memset(out, 0, sizeof(WideChar) * COMPRESSION_NAME_CHARS);
  for (int32_t i = 0; i + 1 < COMPRESSION_NAME_CHARS && name[i] != 0; ++i) out[i] = static_cast<WideChar>(name[i]);
}

}  // namespace
}  // namespace kernel

using namespace kernel;

KERNEL_API int32_t TDB_STDCALL kernelInfoFromMemory(const void* data, FileInfoRecord* info, int32_t infoSize,
                                                    uint32_t dataSize, int32_t, int32_t) {
  if (info == nullptr || infoSize != FILE_INFO_RECORD_SIZE) return STATUS_NULL_ARGUMENT;
  PictureHeader header;
  const int32_t status = readPictureHeader(info->format, static_cast<const uint8_t*>(data), dataSize, &header);
  if (status != STATUS_OK) return status;
  info->width = header.width;
  info->height = header.height;
  info->bitsPerPixel = header.bitsPerPixel;
  writeCompression(info->compression, header.compression);
  info->decoderAttribute1 = header.attribute1;
  info->decoderAttribute2 = header.attribute2;
  info->xResolution = header.xResolution;
  info->yResolution = header.yResolution;
  return STATUS_OK;
}

namespace kernel {
namespace {

int32_t loadFromMemory(const void* data, BitmapRecord* bitmap, int32_t bitmapSize, int32_t preferredBits,
                       uint32_t dataSize, FileInfoRecord* info, const CutPictures& cut) {
  if (bitmap == nullptr || bitmapSize != BITMAP_RECORD_SIZE || info == nullptr) return STATUS_NULL_ARGUMENT;
  // Whatever the record held before is released first, so that a failure
  // leaves a record that owns nothing.
  releaseBitmap(bitmap);
  PictureHeader header;
  int32_t status = readPictureHeader(info->format, static_cast<const uint8_t*>(data), dataSize, &header,
                                     cut.asFarAsItGoes);
  if (status != STATUS_OK) return status;
  if (header.format == FORMAT_JPEG && !jpegScansWithinLimit(static_cast<const uint8_t*>(data), dataSize, header)) {
    return STATUS_BAD_FORMAT;
  }
  const bool converts = preferredBits == 8 || preferredBits == 24 || preferredBits == 32;
  const int32_t depth = converts ? preferredBits : header.bitsPerPixel;
  status = initBitmap(bitmap, header.width, header.height, depth);
  if (status == STATUS_OK) status = allocBitmapPixels(bitmap);
  if (status == STATUS_OK) {
    try {
      status = decodeInto(static_cast<const uint8_t*>(data), dataSize, header, bitmap, cut);
    } catch (...) {
      status = STATUS_NO_MEMORY;
    }
  }
  if (status != STATUS_OK) releaseBitmap(bitmap);
  return status;
}

}  // namespace
}  // namespace kernel

KERNEL_API int32_t TDB_STDCALL kernelLoadFromMemory(const void* data, BitmapRecord* bitmap, int32_t bitmapSize, int32_t,
                                                    int32_t preferredBits, uint32_t dataSize, void*,
                                                    FileInfoRecord* info) {
  return kernel::loadFromMemory(data, bitmap, bitmapSize, preferredBits, dataSize, info, {});
}

KERNEL_API int32_t kernelLoadCutFromMemory(const void* data, BitmapRecord* bitmap, int32_t bitmapSize,
                                           uint32_t dataSize, FileInfoRecord* info, int32_t* cut) {
  bool wasCut = false;
  const int32_t status = kernel::loadFromMemory(data, bitmap, bitmapSize, 0, dataSize, info,
                                                kernel::CutPictures{true, &wasCut});
  if (cut != nullptr) *cut = status == STATUS_OK && wasCut ? 1 : 0;
  return status;
}
