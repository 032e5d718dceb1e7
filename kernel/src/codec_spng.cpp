// PNG through libspng, with its image and chunk limits set to the kernel's
// bounds (libspng's own defaults are unlimited). Errors come back as codes.
#include <spng.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "codecs.h"
#include "kernel/host.h"
#include "pixels.h"
#include "pngclose.h"

namespace kernel {
namespace {

// Largest single chunk and total of ancillary chunks libspng may buffer.
constexpr size_t maxPngChunkBytes = 16u * 1024u * 1024u;
constexpr size_t maxPngCacheBytes = 32u * 1024u * 1024u;

struct ContextCloser {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
struct FreeDeleter {
  void operator()(uint8_t* block) const { std::free(block); }
};

}  // namespace

namespace {

int32_t decodeWholePng(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target) {
  std::unique_ptr<spng_ctx, ContextCloser> context(spng_ctx_new(0));
  if (!context) return STATUS_NO_MEMORY;
  if (spng_set_image_limits(context.get(), KERNEL_MAX_DIMENSION, KERNEL_MAX_DIMENSION) != 0 ||
      spng_set_chunk_limits(context.get(), maxPngChunkBytes, maxPngCacheBytes) != 0 ||
      spng_set_png_buffer(context.get(), data, size) != 0) {
    return STATUS_READ_FAILED;
  }
  spng_ihdr ihdr{};
  if (spng_get_ihdr(context.get(), &ihdr) != 0) return STATUS_READ_FAILED;
  if (ihdr.width != static_cast<uint32_t>(header.width) || ihdr.height != static_cast<uint32_t>(header.height)) {
    return STATUS_BAD_FORMAT;
  }
  // libspng delivers RGB8 or RGBA8 (transparency applied); grey is taken from
  // the red channel of a grey picture's RGB.
  const bool alpha = header.bitsPerPixel == 32;
  const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  const int32_t channels = alpha ? 4 : 3;
  size_t bytes = 0;
  if (spng_decoded_image_size(context.get(), format, &bytes) != 0) return STATUS_READ_FAILED;
  if (bytes != static_cast<size_t>(header.width) * static_cast<size_t>(header.height) * channels ||
      bytes > KERNEL_MAX_PIXEL_BYTES) {
    return STATUS_BAD_FORMAT;
  }
  std::unique_ptr<uint8_t, FreeDeleter> scratch(static_cast<uint8_t*>(std::malloc(bytes)));
  if (!scratch) return STATUS_NO_MEMORY;
  if (spng_decode_image(context.get(), scratch.get(), bytes, format, alpha ? SPNG_DECODE_TRNS : 0) != 0) {
    return STATUS_READ_FAILED;
  }
  const int32_t sourceChannels = header.bitsPerPixel == 8 ? 3 : channels;
  if (target.channels == 1 && header.bitsPerPixel == 8) {
    // A grey picture: all three channels hold the grey.
    for (int32_t row = 0; row < header.height; ++row) {
      const uint8_t* in = scratch.get() + static_cast<size_t>(row) * header.width * 3;
      uint8_t* out = target.pixels + static_cast<size_t>(row) * target.stride;
      for (int32_t x = 0; x < header.width; ++x) out[x] = in[static_cast<size_t>(x) * 3];
    }
    return STATUS_OK;
  }
  convertPixels(scratch.get(), static_cast<uint32_t>(header.width) * sourceChannels, sourceChannels, target.pixels,
                target.stride, target.channels, header.width, header.height);
  return STATUS_OK;
}

}  // namespace

int32_t decodePng(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target,
                  const CutPictures& cut) {
  const int32_t status = decodeWholePng(data, size, header, target);
  if (status != STATUS_READ_FAILED || !cut.asFarAsItGoes) return status;
  std::vector<uint8_t> whole;
  if (!closeCutPng(data, size, KERNEL_MAX_PIXEL_BYTES, whole)) return status;
  const int32_t closedStatus = decodeWholePng(whole.data(), static_cast<uint32_t>(whole.size()), header, target);
  if (closedStatus != STATUS_OK) return status;
  if (cut.cut != nullptr) *cut.cut = true;
  return STATUS_OK;
}

}  // namespace kernel
