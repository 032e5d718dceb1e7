// stb_image: BMP on every build, and JPEG and PNG too where libjpeg-turbo and
// libspng are not available (TDB_KERNEL_STB_ALL, the mingw build). Its
// implementation is compiled here once (imaging/stb.h) with only those
// decoders.
// stb_image reports failure by a null result.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "codecs.h"
#include "kernel/host.h"
#include "pixels.h"

#define TDB_STB_DECODE
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
#if defined(TDB_KERNEL_STB_ALL)
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#endif
#define STBI_MAX_DIMENSIONS KERNEL_MAX_DIMENSION
#include "imaging/stb.h"

namespace kernel {
namespace {

struct StbDeleter {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

int32_t decodeWithStb(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target) {
  if (size > INT_MAX) return STATUS_BAD_FORMAT;
  const int channels = header.bitsPerPixel == 32 ? 4 : header.bitsPerPixel == 24 ? 3 : 1;
  int width = 0, height = 0, fileChannels = 0;
  std::unique_ptr<stbi_uc, StbDeleter> pixels(
      stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &fileChannels, channels));
  if (!pixels) return STATUS_READ_FAILED;
  if (width != header.width || height != header.height) return STATUS_BAD_FORMAT;
  convertPixels(pixels.get(), static_cast<uint32_t>(width) * channels, channels, target.pixels, target.stride,
                target.channels, width, height);
  return STATUS_OK;
}

uint32_t loadU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A bitmap file's fields, and its two compressions that store rows plainly
// (BI_RGB, BI_BITFIELDS).
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kPixelOffsetField = 10;
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitfields = 3;

// stb_image takes a 16- or 32-bit bitmap's pixels only where its header (and
// the masks after a 40-byte header) end. Windows' thumbnail caches keep
// version 5 headers followed by the three masks once more, 12 bytes that stb
// rejects as a bad offset; such a gap is closed in a copy of the picture.
int32_t decodeWholeBmp(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target) {
  const uint32_t bitCount = static_cast<uint32_t>(header.attribute1);
  const uint32_t compression = static_cast<uint32_t>(header.attribute2);
  // The header reader has checked that the info header lies inside `size`.
  const uint32_t infoSize = loadU32(data + kFileHeaderSize);
  const uint32_t pixelOffset = loadU32(data + kPixelOffsetField);
  const uint32_t pixelsExpected =
      kFileHeaderSize + infoSize + (infoSize == 40 && compression == kBitfields ? 12 : 0);
  if (bitCount < 16 || pixelOffset <= pixelsExpected || pixelOffset > size) {
    return decodeWithStb(data, size, header, target);
  }
  const uint32_t closedSize = size - (pixelOffset - pixelsExpected);
  std::unique_ptr<uint8_t[]> closed(new (std::nothrow) uint8_t[closedSize]);
  if (!closed) return STATUS_NO_MEMORY;
  std::memcpy(closed.get(), data, pixelsExpected);
  std::memcpy(closed.get() + pixelsExpected, data + pixelOffset, size - pixelOffset);
  for (uint32_t i = 0; i < 4; ++i) closed[kPixelOffsetField + i] = static_cast<uint8_t>(pixelsExpected >> (8 * i));
  return decodeWithStb(closed.get(), closedSize, header, target);
}

// A bitmap's rows as its header states them, when they are stored plainly
// (BI_RGB or BI_BITFIELDS): the bytes its file takes whole; 0 otherwise.
uint64_t wholeBmpBytes(const uint8_t* data, const PictureHeader& header) {
  const auto compression = static_cast<uint32_t>(header.attribute2);
  if (compression != kRgb && compression != kBitfields) return 0;
  const uint64_t rowBits = uint64_t{static_cast<uint32_t>(header.width)} * static_cast<uint32_t>(header.attribute1);
  const uint64_t rowBytes = (rowBits + 31) / 32 * 4;
  return loadU32(data + kPixelOffsetField) + rowBytes * static_cast<uint32_t>(header.height);
}

}  // namespace

// A bitmap cut short is decoded with its missing rows as zeros: its rows are
// stored plainly, so the bytes it holds are its first rows as stored.
int32_t decodeBmp(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target,
                  const CutPictures& cut) {
  const uint64_t whole = cut.asFarAsItGoes ? wholeBmpBytes(data, header) : 0;
  if (whole <= size || whole - size > KERNEL_MAX_PIXEL_BYTES) return decodeWholeBmp(data, size, header, target);
  std::unique_ptr<uint8_t[]> padded(new (std::nothrow) uint8_t[static_cast<size_t>(whole)]());
  if (!padded) return STATUS_NO_MEMORY;
  std::memcpy(padded.get(), data, size);
  const int32_t status = decodeWholeBmp(padded.get(), static_cast<uint32_t>(whole), header, target);
  if (status == STATUS_OK && cut.cut != nullptr) *cut.cut = true;
  return status;
}

#if defined(TDB_KERNEL_STB_ALL)
namespace {

// stb_image gives no four-component JPEG as stored: it converts one with an
// Adobe marker from CMYK or YCCK, and one without as YCbCr, dropping the
// fourth component. Asked for one channel of such a JPEG without an Adobe
// marker, it gives the frame's first component untouched. So each component
// is had in a decode of its own, from a copy whose frame lists it first: the
// scan names its components by id, so the order of the frame's list changes
// nothing else. Four decodes of a thumbnail cost little.
int32_t decodeRawComponents(const uint8_t* data, uint32_t size, const PictureHeader& header,
                            const PixelTarget& target) {
  constexpr uint32_t kComponentBytes = 3;
  constexpr uint32_t kComponents = 4;
  const uint32_t listAt = header.jpegComponentsAt;
  if (size > INT_MAX || listAt < header.start || listAt > size || size - listAt < kComponents * kComponentBytes) {
    return STATUS_BAD_FORMAT;
  }
  const uint32_t jpegSize = size - header.start;
  const uint32_t listInJpeg = listAt - header.start;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[jpegSize]);
  if (!copy) return STATUS_NO_MEMORY;
  const uint32_t width = static_cast<uint32_t>(header.width);
  // The target holds the picture's own depth, so all four are wanted.
  for (uint32_t component = 0; component < kComponents && component < static_cast<uint32_t>(target.channels);
       ++component) {
    std::memcpy(copy.get(), data + header.start, jpegSize);
    uint8_t* list = copy.get() + listInJpeg;
    for (uint32_t i = 0; i < kComponentBytes; ++i) {
      std::swap(list[i], list[component * kComponentBytes + i]);
    }
    int decodedWidth = 0, decodedHeight = 0, fileChannels = 0;
    std::unique_ptr<stbi_uc, StbDeleter> plane(stbi_load_from_memory(
        copy.get(), static_cast<int>(jpegSize), &decodedWidth, &decodedHeight, &fileChannels, 1));
    if (!plane) return STATUS_READ_FAILED;
    if (decodedWidth != header.width || decodedHeight != header.height) return STATUS_BAD_FORMAT;
    for (int32_t row = 0; row < header.height; ++row) {
      const stbi_uc* in = plane.get() + static_cast<size_t>(row) * width;
      uint8_t* out = target.pixels + static_cast<size_t>(row) * target.stride + component;
      for (uint32_t x = 0; x < width; ++x) out[static_cast<size_t>(x) * target.channels] = in[x];
    }
  }
  return STATUS_OK;
}

}  // namespace

int32_t decodeJpeg(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target,
                   const CutPictures& cut) {
  if (header.start >= size) return STATUS_READ_FAILED;
  if (header.jpegComponents == 4 && !header.jpegAdobe) return decodeRawComponents(data, size, header, target);
  const int32_t status = decodeWithStb(data + header.start, size - header.start, header, target);
  if (status != STATUS_READ_FAILED || !cut.asFarAsItGoes) return status;
  // stb_image reads the data it lacks as zeros, but wants the end marker
  // after them: a cut picture decodes once one is put after what it holds,
  // and one whose data runs on into other bytes once they are cut off.
  const uint8_t* jpeg = data + header.start;
  const std::vector<uint8_t> closed = closedJpeg(jpeg, jpegReadableEnd(jpeg, size - header.start));
  if (decodeWithStb(closed.data(), static_cast<uint32_t>(closed.size()), header, target) != STATUS_OK) return status;
  if (cut.cut != nullptr) *cut.cut = true;
  return STATUS_OK;
}

int32_t decodePng(const uint8_t* data, uint32_t size, const PictureHeader& header, const PixelTarget& target,
                  const CutPictures&) {
  return decodeWithStb(data, size, header, target);
}
#endif

}  // namespace kernel
