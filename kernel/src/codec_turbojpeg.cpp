// JPEG through libjpeg-turbo's TurboJPEG API with its default settings
// (accurate integer IDCT, fancy upsampling), so that the pixels are exactly
// libjpeg-turbo's. TurboJPEG turns the engine's long jumps into a result of
// -1; nothing else can leave the library.
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs.h"
#include "pictureheader.h"
#include "kernel/host.h"
#include "pixels.h"

namespace kernel {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, HandleCloser>;

struct FreeDeleter {
  void operator()(uint8_t* block) const { std::free(block); }
};

// A warning leaves usable pixels (extraneous bytes before a marker, an odd
// restart marker), except the two that say the picture's data ran out: the
// file ended ("Premature end of JPEG file") or a marker came before the last
// block ("premature end of data segment"). Those are truncated pictures.
// A picture decoded as far as its data goes takes those two as well, and
// says it was cut.
bool acceptableWarning(tjhandle handle, const CutPictures& cut) {
  if (tjGetErrorCode(handle) != TJERR_WARNING) return false;
  const char* message = tjGetErrorStr2(handle);
  const bool ranOut = message != nullptr && std::strstr(message, "remature end") != nullptr;
  if (ranOut && cut.asFarAsItGoes && cut.cut != nullptr) *cut.cut = true;
  return !ranOut || cut.asFarAsItGoes;
}

// The library's defaults, and its guard against progressive pictures of
// unreasonably many scans (the kernel counts scans first; this stays behind).
constexpr int kDecompressFlags = TJFLAG_LIMITSCANS;

}  // namespace

namespace {

int32_t decodeJpegBytes(const uint8_t* jpeg, unsigned long jpegSize, const PictureHeader& header,
                        const PixelTarget& target, const CutPictures& cut) {
  Decompressor handle(tjInitDecompress());
  if (!handle) return STATUS_NO_MEMORY;
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg, jpegSize, &width, &height, &subsampling, &colourspace) != 0) {
    return STATUS_READ_FAILED;
  }
  if (width != header.width || height != header.height) return STATUS_BAD_FORMAT;
  const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
  if (cmyk != (header.jpegComponents == 4)) return STATUS_BAD_FORMAT;

  if (cmyk) {
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4;
    if (bytes > KERNEL_MAX_PIXEL_BYTES) return STATUS_BAD_FORMAT;
    std::unique_ptr<uint8_t, FreeDeleter> scratch(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes))));
    if (!scratch) return STATUS_NO_MEMORY;
    if (tjDecompress2(handle.get(), jpeg, jpegSize, scratch.get(), width, width * 4, height, TJPF_CMYK,
                      kDecompressFlags) != 0 &&
        !acceptableWarning(handle.get(), cut)) {
      return STATUS_READ_FAILED;
    }
    // Without an Adobe marker the library reads four components as CMYK and
    // gives them as stored: they are the picture's raw components.
    if (header.jpegAdobe) {
      cmykToRgb(scratch.get(), static_cast<uint32_t>(width) * 4, target.pixels, target.stride, target.channels, width,
                height);
    } else {
      convertPixels(scratch.get(), static_cast<uint32_t>(width) * 4, 4, target.pixels, target.stride, target.channels,
                    width, height);
    }
    return STATUS_OK;
  }

  const int pixelFormat = target.channels == 1 ? TJPF_GRAY : target.channels == 3 ? TJPF_RGB : TJPF_RGBA;
  if (tjDecompress2(handle.get(), jpeg, jpegSize, target.pixels, width, static_cast<int>(target.stride), height,
                    pixelFormat, kDecompressFlags) != 0 &&
      !acceptableWarning(handle.get(), cut)) {
    return STATUS_READ_FAILED;
  }
  return STATUS_OK;
}

}  // namespace

int32_t decodeJpeg(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target,
                   const CutPictures& cut) {
  if (header.start >= size) return STATUS_READ_FAILED;
  const uint8_t* jpeg = data + header.start;
  const uint32_t jpegSize = size - header.start;
  const int32_t status = decodeJpegBytes(jpeg, jpegSize, header, target, cut);
  if (status != STATUS_READ_FAILED || !cut.asFarAsItGoes) return status;
  // A picture whose data runs on into other bytes may stop the library with
  // an error where they begin; cut there and closed, it is a cut picture.
  const uint32_t held = jpegReadableEnd(jpeg, jpegSize);
  if (held >= jpegSize) return status;
  const std::vector<uint8_t> closed = closedJpeg(jpeg, held);
  if (decodeJpegBytes(closed.data(), closed.size(), header, target, CutPictures{true, nullptr}) != STATUS_OK) {
    return status;
  }
  if (cut.cut != nullptr) *cut.cut = true;
  return STATUS_OK;
}

}  // namespace kernel
