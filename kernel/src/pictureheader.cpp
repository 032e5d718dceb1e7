#include "pictureheader.h"

#include <cstring>
#include <iterator>

#include "bitmap.h"
#include "kernel/host.h"

namespace kernel {
namespace {

// A bounded cursor over the picture's bytes: every read checks what remains
// first and fails without touching memory past the end.
class Reader {
 public:
  Reader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  uint32_t offset() const { return offset_; }
  uint32_t remaining() const { return size_ - offset_; }
  bool skip(uint32_t count) {
    if (count > remaining()) return false;
    offset_ += count;
    return true;
  }
  bool seek(uint32_t offset) {
    if (offset > size_) return false;
    offset_ = offset;
    return true;
  }
  bool u8(uint8_t& out) {
    if (remaining() < 1) return false;
    out = data_[offset_++];
    return true;
  }
  bool be16(uint16_t& out) {
    if (remaining() < 2) return false;
    out = static_cast<uint16_t>((data_[offset_] << 8) | data_[offset_ + 1]);
    offset_ += 2;
    return true;
  }
  bool be32(uint32_t& out) {
    if (remaining() < 4) return false;
    out = (uint32_t{data_[offset_]} << 24) | (uint32_t{data_[offset_ + 1]} << 16) |
          (uint32_t{data_[offset_ + 2]} << 8) | data_[offset_ + 3];
    offset_ += 4;
    return true;
  }
  bool le16(uint16_t& out) {
    if (remaining() < 2) return false;
    out = static_cast<uint16_t>(data_[offset_] | (data_[offset_ + 1] << 8));
    offset_ += 2;
    return true;
  }
  bool le32(uint32_t& out) {
    if (remaining() < 4) return false;
    out = data_[offset_] | (uint32_t{data_[offset_ + 1]} << 8) | (uint32_t{data_[offset_ + 2]} << 16) |
          (uint32_t{data_[offset_ + 3]} << 24);
    offset_ += 4;
    return true;
  }
  bool matches(const char* text, uint32_t length) const {
    return remaining() >= length && std::memcmp(data_ + offset_, text, length) == 0;
  }
  // A sub-range of `length` bytes from here, or an empty reader that fails.
  Reader sub(uint32_t length) const {
    return length <= remaining() ? Reader(data_ + offset_, length) : Reader(data_, 0);
  }

 private:
  const uint8_t* data_;
  uint32_t size_;
  uint32_t offset_ = 0;
};

int32_t dpiFromPerMetre(uint32_t perMetre) {
  if (perMetre == 0 || perMetre > 0x7FFFFFFF) return defaultResolution;
  const uint64_t dpi = (uint64_t{perMetre} * 254 + 5000) / 10000;
  return dpi == 0 ? defaultResolution : static_cast<int32_t>(dpi);
}

int32_t dpiFromDensity(uint8_t units, uint16_t density) {
  if (density == 0) return defaultResolution;
  if (units == 1) return density;
  if (units == 2) return static_cast<int32_t>((uint32_t{density} * 254 + 50) / 100);
  return defaultResolution;
}

// Dimensions within the kernel's bounds, and pixels of the described depth
// within the pixel budget.
bool withinBounds(const PictureHeader& header) {
  if (header.width < 1 || header.height < 1) return false;
  if (header.width > KERNEL_MAX_DIMENSION || header.height > KERNEL_MAX_DIMENSION) return false;
  const uint32_t stride = bytesPerLineOf(header.width, header.bitsPerPixel);
  return stride != 0 && static_cast<uint32_t>(header.height) <= KERNEL_MAX_PIXEL_BYTES / stride;
}

// The next JPEG marker that may begin a segment or end the picture. Markers
// may be preceded by fill bytes; stray bytes between segments are passed over,
// as libjpeg does with a warning, and so are the markers that stand alone
// (TEM, SOI, RST0 to RST7) and a stuffed 0xFF 0x00. False at the end.
bool nextSegmentMarker(Reader& reader, uint8_t& marker) {
  for (;;) {
    uint8_t byte = 0;
    do {
      if (!reader.u8(byte)) return false;
    } while (byte != 0xFF);
    marker = 0xFF;
    while (marker == 0xFF) {
      if (!reader.u8(marker)) return false;
    }
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    return true;
  }
}

bool isJpegStart(const uint8_t* data, uint32_t size, uint32_t at) {
  return size - at >= 3 && data[at] == 0xFF && data[at + 1] == 0xD8 && data[at + 2] == 0xFF;
}

// A frame's component list follows its precision, height, width and count.
constexpr uint32_t kFrameComponentsOffset = 6;

int32_t readJpegFrame(Reader segment, uint8_t marker, PictureHeader& header) {
  uint8_t precision = 0;
  uint16_t height = 0;
  uint16_t width = 0;
  uint8_t components = 0;
  if (!segment.u8(precision) || !segment.be16(height) || !segment.be16(width) || !segment.u8(components)) {
    return STATUS_BAD_FORMAT;
  }
  // Lossless (C3, C7, CB, CF) and hierarchical (C5, C6, CD, CE) frames, and
  // anything but 8-bit samples, are not decoded by the kernel.
  const bool sequential = marker == 0xC0 || marker == 0xC1 || marker == 0xC9;
  const bool progressive = marker == 0xC2 || marker == 0xCA;
  if ((!sequential && !progressive) || precision != 8) return STATUS_BAD_FORMAT;
  if (components != 1 && components != 3 && components != 4) return STATUS_BAD_FORMAT;
  if (segment.remaining() < uint32_t{components} * 3) return STATUS_BAD_FORMAT;
  header.width = width;
  header.height = height;  // 0 (height defined later by DNL) fails the bounds
  header.jpegComponents = components;
  header.attribute1 = components * precision;
  header.attribute2 = progressive ? 1 : 0;
  if (progressive && uint64_t{width} * height * components * 2 > maxJpegCoefficientBytes) return STATUS_BAD_FORMAT;
  return STATUS_OK;
}

// The depth a frame is delivered at: one component grey; four with an Adobe
// marker are CMYK (or YCCK) and become RGB; four without one carry no colour
// transform and are delivered raw, one byte each; anything else RGB.
int32_t jpegBitsPerPixel(const PictureHeader& header) {
  if (header.jpegComponents == 1) return 8;
  return header.jpegComponents == 4 && !header.jpegAdobe ? 32 : 24;
}

int32_t readJpegHeader(const uint8_t* data, uint32_t size, PictureHeader& header) {
  const uint32_t searchEnd = size < maxJpegStartSearch ? size : maxJpegStartSearch;
  uint32_t start = 0;
  while (start < searchEnd && !isJpegStart(data, size, start)) ++start;
  if (start >= searchEnd) return size < 3 ? STATUS_READ_FAILED : STATUS_BAD_FORMAT;
  header.start = start;
  header.compression = "JPEG";
  Reader reader(data + start, size - start);
  if (!reader.skip(2)) return STATUS_READ_FAILED;
  bool sawJfif = false;
  bool sawFrame = false;
  // The segments up to the first scan: an Adobe marker may follow the frame
  // and still decides how its components are read, as decoders read it.
  const auto finish = [&header] {
    header.bitsPerPixel = jpegBitsPerPixel(header);
    return withinBounds(header) ? STATUS_OK : STATUS_BAD_FORMAT;
  };
  for (;;) {
    uint8_t marker = 0;
    if (!nextSegmentMarker(reader, marker)) return sawFrame ? finish() : STATUS_READ_FAILED;
    if (marker == 0xD9 || marker == 0xDA) {
      return sawFrame ? finish() : STATUS_BAD_FORMAT;  // image data before any frame
    }
    uint16_t length = 0;
    if (!reader.be16(length)) return sawFrame ? finish() : STATUS_READ_FAILED;
    if (length < 2) return sawFrame ? finish() : STATUS_BAD_FORMAT;
    const uint32_t bodyLength = length - 2u;
    if (bodyLength > reader.remaining()) return sawFrame ? finish() : STATUS_READ_FAILED;
    const uint32_t bodyAt = start + reader.offset();
    Reader body = reader.sub(bodyLength);
    if (marker == 0xE0 && !sawJfif && body.matches("JFIF\0", 5)) {
      sawJfif = true;
      uint8_t units = 0;
      uint16_t xDensity = 0;
      uint16_t yDensity = 0;
      if (body.skip(7) && body.u8(units) && body.be16(xDensity) && body.be16(yDensity)) {
        header.xResolution = dpiFromDensity(units, xDensity);
        header.yResolution = dpiFromDensity(units, yDensity);
      }
    } else if (marker == 0xEE && body.matches("Adobe", 5)) {
      header.jpegAdobe = true;
    } else if (!sawFrame && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (const int32_t status = readJpegFrame(body, marker, header); status != STATUS_OK) return status;
      sawFrame = true;
      header.jpegComponentsAt = bodyAt + kFrameComponentsOffset;
    }
    (void)reader.skip(bodyLength);
  }
}

bool validPngDepth(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

int32_t readPngHeader(const uint8_t* data, uint32_t size, PictureHeader& header) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Reader reader(data, size);
  if (size < 8) return STATUS_READ_FAILED;
  if (std::memcmp(data, signature, 8) != 0) return STATUS_BAD_FORMAT;
  (void)reader.skip(8);
  uint32_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0, colourType = 0, compressionMethod = 0, filterMethod = 0, interlace = 0;
  if (!reader.be32(length) || !reader.matches("IHDR", 4) || !reader.skip(4)) return STATUS_READ_FAILED;
  if (length != 13) return STATUS_BAD_FORMAT;
  if (!reader.be32(width) || !reader.be32(height) || !reader.u8(depth) || !reader.u8(colourType) ||
      !reader.u8(compressionMethod) || !reader.u8(filterMethod) || !reader.u8(interlace) || !reader.skip(4)) {
    return STATUS_READ_FAILED;
  }
  if (!validPngDepth(colourType, depth) || compressionMethod != 0 || filterMethod != 0 || interlace > 1) {
    return STATUS_BAD_FORMAT;
  }
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return STATUS_BAD_FORMAT;
  header.width = static_cast<int32_t>(width);
  header.height = static_cast<int32_t>(height);
  header.compression = "Deflate";
  static const int32_t channelsOf[7] = {1, 0, 3, 1, 2, 0, 4};
  header.attribute1 = channelsOf[colourType] * depth;
  header.attribute2 = interlace;
  // The ancillary chunks that matter come before the image data.
  bool transparency = false;
  for (;;) {
    if (!reader.be32(length)) return STATUS_READ_FAILED;
    if (length > 0x7FFFFFFF) return STATUS_BAD_FORMAT;
    if (reader.remaining() < 4) return STATUS_READ_FAILED;
    const bool isData = reader.matches("IDAT", 4);
    const bool isEnd = reader.matches("IEND", 4);
    const bool isPhys = reader.matches("pHYs", 4);
    const bool isTransparency = reader.matches("tRNS", 4);
    (void)reader.skip(4);
    if (isData) break;
    if (isEnd) return STATUS_BAD_FORMAT;  // no image data
    if (length > reader.remaining()) return STATUS_READ_FAILED;
    Reader body = reader.sub(length);
    if (isPhys && length == 9) {
      uint32_t x = 0, y = 0;
      uint8_t unit = 0;
      (void)(body.be32(x) && body.be32(y) && body.u8(unit));
      if (unit == 1) {
        header.xResolution = dpiFromPerMetre(x);
        header.yResolution = dpiFromPerMetre(y);
      }
    }
    if (isTransparency) transparency = true;
    if (!reader.skip(length) || !reader.skip(4)) return STATUS_READ_FAILED;
  }
  switch (colourType) {
    case 0: header.bitsPerPixel = transparency ? 32 : 8; break;
    case 2: case 3: header.bitsPerPixel = transparency ? 32 : 24; break;
    default: header.bitsPerPixel = 32; break;
  }
  return withinBounds(header) ? STATUS_OK : STATUS_BAD_FORMAT;
}

int32_t readBmpHeader(const uint8_t* data, uint32_t size, PictureHeader& header, bool cutRows) {
  Reader reader(data, size);
  if (size < 2) return STATUS_READ_FAILED;
  if (data[0] != 'B' || data[1] != 'M') return STATUS_BAD_FORMAT;
  uint32_t pixelOffset = 0;
  uint32_t infoSize = 0;
  if (!reader.skip(10) || !reader.le32(pixelOffset) || !reader.le32(infoSize)) return STATUS_READ_FAILED;
  // The header sizes the decoders read: core (12), info (40), info with
  // masks (56), version 4 (108) and 5 (124).
  if (infoSize != 12 && infoSize != 40 && infoSize != 56 && infoSize != 108 && infoSize != 124) {
    return STATUS_BAD_FORMAT;
  }
  int64_t width = 0;
  int64_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t alphaMask = 0;
  if (infoSize == 12) {
    uint16_t w = 0, h = 0;
    if (!reader.le16(w) || !reader.le16(h) || !reader.le16(planes) || !reader.le16(bitCount)) {
      return STATUS_READ_FAILED;
    }
    width = w;
    height = h;
  } else {
    uint32_t w = 0, h = 0, imageSize = 0, xPerMetre = 0, yPerMetre = 0, used = 0, important = 0;
    if (!reader.le32(w) || !reader.le32(h) || !reader.le16(planes) || !reader.le16(bitCount) ||
        !reader.le32(compression) || !reader.le32(imageSize) || !reader.le32(xPerMetre) || !reader.le32(yPerMetre) ||
        !reader.le32(used) || !reader.le32(important)) {
      return STATUS_READ_FAILED;
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    header.xResolution = dpiFromPerMetre(static_cast<int32_t>(xPerMetre) > 0 ? xPerMetre : 0);
    header.yResolution = dpiFromPerMetre(static_cast<int32_t>(yPerMetre) > 0 ? yPerMetre : 0);
    if (infoSize >= 56) {
      uint32_t red = 0, green = 0, blue = 0;
      if (!reader.le32(red) || !reader.le32(green) || !reader.le32(blue) || !reader.le32(alphaMask)) {
        return STATUS_READ_FAILED;
      }
    }
  }
  if (height < 0) height = -height;  // top-down rows
  if (planes != 1 || width < 1 || width > 0x7FFFFFFF || height < 1 || height > 0x7FFFFFFF) return STATUS_BAD_FORMAT;
  const bool validDepth = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
                          bitCount == 32;
  // Run-length and embedded JPEG/PNG pixels are not decoded by the kernel.
  if (!validDepth || (compression != 0 && compression != 3) || (compression == 3 && bitCount != 16 && bitCount != 32)) {
    return STATUS_BAD_FORMAT;
  }
  header.width = static_cast<int32_t>(width);
  header.height = static_cast<int32_t>(height);
  header.compression = compression == 0 ? "None" : "Bitfields";
  header.attribute1 = bitCount;
  header.attribute2 = static_cast<int32_t>(compression);
  // 32-bit pixels without masks keep their fourth byte as alpha (a picture
  // whose alpha bytes are all zero is taken as opaque); with masks, alpha
  // exists only when a version 4 or 5 header names an alpha mask.
  const bool alpha = (bitCount == 32 && compression == 0) || (compression == 3 && infoSize >= 108 && alphaMask != 0);
  header.bitsPerPixel = alpha ? 32 : 24;
  if (!withinBounds(header)) return STATUS_BAD_FORMAT;
  const uint64_t fileStride = (uint64_t{bitCount} * header.width + 31) / 32 * 4;
  if (pixelOffset < 14 + infoSize) return STATUS_BAD_FORMAT;
  if (cutRows ? pixelOffset >= size : uint64_t{pixelOffset} + fileStride * header.height > size) {
    return STATUS_READ_FAILED;
  }
  return STATUS_OK;
}

}  // namespace

bool jpegScansWithinLimit(const uint8_t* data, uint32_t size, const PictureHeader& header) {
  if (header.start >= size) return true;
  Reader reader(data + header.start, size - header.start);
  if (!reader.skip(2)) return true;
  int32_t scans = 0;
  for (;;) {
    // Inside entropy-coded data a 0xFF is followed by 0x00 (a stuffed byte) or
    // a restart marker, which nextSegmentMarker passes over; any other marker
    // ends the data.
    uint8_t marker = 0;
    if (!nextSegmentMarker(reader, marker)) return true;
    if (marker == 0xD9) return true;
    uint16_t length = 0;
    if (!reader.be16(length) || length < 2 || !reader.skip(length - 2u)) return true;
    if (marker == 0xDA && ++scans > maxJpegScans) return false;
  }
}

uint32_t jpegReadableEnd(const uint8_t* jpeg, uint32_t size) {
  uint32_t at = 2;
  while (at + 1 < size) {
    if (jpeg[at] != 0xFF) {
      ++at;
      continue;
    }
    uint32_t markerAt = at + 1;
    while (markerAt < size && jpeg[markerAt] == 0xFF) ++markerAt;  // fill bytes
    if (markerAt >= size) return size;
    const uint8_t marker = jpeg[markerAt];
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {  // a stuffed byte, a restart
      at = markerAt + 1;
      continue;
    }
    if (marker == 0xD9) return size;
    const bool known = (marker >= 0xC0 && marker <= 0xC2) || marker == 0xC4 || marker == 0xDA || marker == 0xDB ||
                       marker == 0xDD || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    if (!known || size - markerAt < 3) return at;
    const uint32_t length = static_cast<uint32_t>(jpeg[markerAt + 1]) << 8 | jpeg[markerAt + 2];
    if (length < 2 || length > size - markerAt - 1) return at;
    at = markerAt + 1 + length;
  }
  return size;
}

std::vector<uint8_t> closedJpeg(const uint8_t* jpeg, uint32_t held) {
  static constexpr uint8_t kEndOfImage[] = {0xFF, 0xD9};
  std::vector<uint8_t> closed(jpeg, jpeg + held);
  closed.insert(closed.end(), std::begin(kEndOfImage), std::end(kEndOfImage));
  return closed;
}

int32_t readPictureHeader(int32_t format, const uint8_t* data, uint32_t size, PictureHeader* header, bool cutRows) {
  if (header == nullptr) return STATUS_NULL_ARGUMENT;
  if (data == nullptr || size == 0) return STATUS_READ_FAILED;
  PictureHeader result;
  result.format = format;
  int32_t status;
  switch (format) {
    case FORMAT_JPEG: status = readJpegHeader(data, size, result); break;
    case FORMAT_PNG: status = readPngHeader(data, size, result); break;
    case FORMAT_BMP: status = readBmpHeader(data, size, result, cutRows); break;
    default: return STATUS_BAD_FORMAT;
  }
  if (status == STATUS_OK) *header = result;
  return status;
}

}  // namespace kernel
