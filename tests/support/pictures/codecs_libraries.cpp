// Linux: libspng and libjpeg-turbo, the libraries the kernel decodes with.
#include <spng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "codecs.h"

namespace pictures::codecs {
namespace {

// Frees the context on each way out of encodePng and decodePngToRgb, the throws and early nullopt
// returns included.
struct SpngCloser {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
struct TjCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::vector<uint8_t> encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
  // Indexed by channel count: 1 is grey, 2 grey with alpha, 3 RGB, 4 RGBA. Slot 0 only fills the
  // gap, so a count outside 1..4 must be stopped before this call, as makePng does.
  static const uint8_t colourTypes[5] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                         SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
  std::unique_ptr<spng_ctx, SpngCloser> context(spng_ctx_new(SPNG_CTX_ENCODER));
  // Has to be set before encoding starts, since spng_get_png_buffer below can only hand over a PNG
  // that was encoded to memory.
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = colourTypes[channels];
  spng_set_ihdr(context.get(), &ihdr);
  // SPNG_FMT_PNG means the pixels already have the layout ihdr describes, so their size must be
  // exactly width * height * channels. SPNG_ENCODE_FINALIZE also writes the closing IEND chunk.
  if (spng_encode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
    throw std::runtime_error("encodePng failed");
  }
  size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(context.get(), &length, &error);
  if (buffer == nullptr) throw std::runtime_error("encodePng: no buffer");
  std::vector<uint8_t> png(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  // The buffer passed to the caller with spng_get_png_buffer, so freeing the context does not
  // release it.
  std::free(buffer);
  return png;
}

std::vector<uint8_t> encodeJpeg(int width, int height, int channels, const std::vector<uint8_t>& pixels, int quality) {
  std::unique_ptr<void, TjCloser> handle(tjInitCompress());
  const bool grey = channels == 1;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // A null buffer makes turbojpeg allocate the output itself, which is why tjFree and not free
  // releases it. The pitch of width * channels states that rows have no padding.
  if (tjCompress2(handle.get(), pixels.data(), width, width * channels, height, grey ? TJPF_GRAY : TJPF_RGB, &buffer,
                  &length, grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0) != 0) {
    throw std::runtime_error("encodeJpeg failed");
  }
  std::vector<uint8_t> jpeg(buffer, buffer + length);
  tjFree(buffer);
  return jpeg;
}

std::optional<Raster> decodePngToRgb(const std::vector<uint8_t>& png) {
  std::unique_ptr<spng_ctx, SpngCloser> context(spng_ctx_new(0));
  if (!context || spng_set_png_buffer(context.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(context.get(), &ihdr) != 0) return std::nullopt;
  spng_trns trns{};
  // Transparency comes either from the colour type or from a tRNS chunk; spng_get_trns returns 0
  // only when the file has one.
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || spng_get_trns(context.get(), &trns) == 0;
  const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t length = 0;
  if (spng_decoded_image_size(context.get(), format, &length) != 0) return std::nullopt;
  Raster raster;
  raster.width = static_cast<int>(ihdr.width);
  raster.height = static_cast<int>(ihdr.height);
  raster.channels = alpha ? 4 : 3;
  raster.pixels.resize(length);
  // Without SPNG_DECODE_TRNS a picture whose transparency lies in a tRNS chunk would come out
  // opaque. Grey and palette files are expanded to RGB or RGBA here too.
  if (spng_decode_image(context.get(), raster.pixels.data(), length, format, alpha ? SPNG_DECODE_TRNS : 0) != 0) {
    return std::nullopt;
  }
  return raster;
}

std::optional<Raster> decodeJpeg(const uint8_t* data, size_t size, bool grey) {
  std::unique_ptr<void, TjCloser> handle(tjInitDecompress());
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  // The header is read first because the raster has to be sized before the pixels are decoded into
  // it.
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colourspace) != 0) {
    return std::nullopt;
  }
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.channels = grey ? 1 : 3;
  raster.pixels.resize(static_cast<size_t>(width) * height * raster.channels);
  if (tjDecompress2(handle.get(), data, size, raster.pixels.data(), width, width * raster.channels, height,
                    grey ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
    return std::nullopt;
  }
  return raster;
}

}  // namespace pictures::codecs
