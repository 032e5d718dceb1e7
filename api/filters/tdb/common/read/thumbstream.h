// The thumbnail streams of a compound-file Thumbs.db. Windows XP writes a
// 12-byte header (u32 12, u32 1, u32 payload size) before a JFIF picture;
// Vista and 7 write a 24-byte header before a PNG or JPEG picture; the
// Windows before XP (type-1 streams) write the XP header, a second 16-byte
// header and a JPEG without tables. All fields are little-endian.
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cachefile.h"

namespace thumbstream {

// XP stream header: u32 12 (its size), u32 1, u32 the payload's size; a JFIF
// picture follows, whose "JFIF" mark is 6 bytes into it.
constexpr uint32_t kXpHeaderSize = 12;
constexpr uint32_t kJfifMarkOffset = kXpHeaderSize + 6;
constexpr uint8_t kJfifMark[4] = {'J', 'F', 'I', 'F'};

// Vista/7 stream header.
constexpr uint32_t kVistaHeaderSize = 24;
constexpr uint32_t kHeaderSizeField = 0;   // u32: 24
constexpr uint32_t kKindField = 4;         // u32: 3
constexpr uint32_t kPayloadSizeField = 8;  // u32: the stream's size less the header
// 12: u32, usually 1; 16: u64, unknown.
constexpr uint32_t kVistaKind = 3;

// Bytes of the payload examined to tell its format.
constexpr uint32_t kPayloadSniffBytes = 4;

// True when `bytes` (at least kPayloadSizeField + 4 of them) open a Vista/7
// thumbnail stream of `streamSize` bytes.
[[nodiscard]] inline bool hasVistaHeader(const uint8_t* bytes, uint64_t streamSize) {
  return cachefile::loadU32(bytes + kHeaderSizeField) == kVistaHeaderSize &&
         cachefile::loadU32(bytes + kKindField) == kVistaKind && streamSize >= kVistaHeaderSize &&
         cachefile::loadU32(bytes + kPayloadSizeField) == streamSize - kVistaHeaderSize;
}

// The picture format of a Vista/7 stream: FORMAT_PNG or FORMAT_JPEG when
// `bytes` (`length` of them, from the stream's start) hold such a stream,
// with `record` prepared as the decoder's template; 0 otherwise.
[[nodiscard]] inline int32_t vistaPicture(const uint8_t* bytes, uint32_t length, uint64_t streamSize,
                                          FileInfoRecord* record) {
  if (length < kVistaHeaderSize || !hasVistaHeader(bytes, streamSize)) return 0;
  if (sniffLaterPayload(bytes + kVistaHeaderSize, length - kVistaHeaderSize, record) != 1) return 0;
  return record->format == FORMAT_PNG || record->format == FORMAT_JPEG ? record->format : 0;
}

// Type-1 streams: the XP header, then u32 1, u32 the stream's size less 28,
// u32 width, u32 height; then a JPEG that carries no tables: SOI, SOF0 of
// four 8-bit components, SOS, the scan, EOI. Its pixels need the tables that
// the writer left out (tdb/type1picture.h) and a mapping of its components.
constexpr uint32_t kType1KindField = 12;         // u32: 1
constexpr uint32_t kType1PayloadSizeField = 16;  // u32: the stream's size less 28
constexpr uint32_t kType1WidthField = 20;
constexpr uint32_t kType1HeightField = 24;
constexpr uint32_t kType1HeaderSize = 28;
constexpr uint32_t kType1Kind = 1;
// The JPEG's frame: SOI at 28, SOF0 right after it with its length, precision,
// height and width (big-endian) and component count, then 3 bytes a
// component; the SOS marker follows the frame at once.
constexpr uint32_t kType1FrameMarker = kType1HeaderSize + 2;
constexpr uint32_t kType1FrameLength = kType1FrameMarker + 2;
constexpr uint32_t kType1FramePrecision = kType1FrameLength + 2;
constexpr uint32_t kType1FrameHeight = kType1FramePrecision + 1;
constexpr uint32_t kType1FrameWidth = kType1FrameHeight + 2;
constexpr uint32_t kType1FrameComponentCount = kType1FrameWidth + 2;
constexpr uint32_t kType1FrameComponents = kType1FrameComponentCount + 1;
constexpr uint32_t kType1Components = 4;
constexpr uint32_t kType1FrameSegmentLength = 8 + 3 * kType1Components;
constexpr uint32_t kType1ScanMarker = kType1FrameLength + kType1FrameSegmentLength;
// Bytes of a stream that tell a type-1 stream: through the SOS marker.
constexpr uint32_t kType1ClassifyBytes = kType1ScanMarker + 2;
// Each component: sampled 1x1, quantised with table 0 (the only one the
// stream's decoding supplies).
constexpr uint8_t kType1Sampling = 0x11;
constexpr uint8_t kType1QuantTable = 0;

[[nodiscard]] inline uint32_t loadBigEndianU16(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
}

// True when bytes 12..19 (of at least kType1PayloadSizeField + 4) are a
// type-1 stream's second header for a stream of `streamSize` bytes: the mark
// on which a census reads the rest of such a stream's frame.
[[nodiscard]] inline bool hasType1SecondHeader(const uint8_t* bytes, uint64_t streamSize) {
  return streamSize >= kType1HeaderSize && cachefile::loadU32(bytes + kType1KindField) == kType1Kind &&
         cachefile::loadU32(bytes + kType1PayloadSizeField) == streamSize - kType1HeaderSize;
}

// What a type-1 stream's first kType1ClassifyBytes say of it.
struct Type1Frame {
  uint32_t statedWidth = 0;   // the second header's
  uint32_t statedHeight = 0;
  uint32_t frameWidth = 0;    // the SOF0's
  uint32_t frameHeight = 0;
  bool xpHeaderFits = false;  // u32 12, u32 1, u32 the stream's size less 12
  bool secondHeaderFits = false;
  bool frameFits = false;     // SOI, SOF0 of four 8-bit 1x1 components on table 0, then SOS: no table between

  // A stream whose headers, frame and sizes all agree: a thumbnail.
  [[nodiscard]] bool agrees() const {
    return xpHeaderFits && secondHeaderFits && frameFits && statedWidth == frameWidth &&
           statedHeight == frameHeight && frameWidth != 0 && frameHeight != 0;
  }
};

// Reads the headers and frame of a stream of `streamSize` bytes from its
// first `length` bytes; a field past `length` reads as absent.
[[nodiscard]] inline Type1Frame readType1Frame(const uint8_t* bytes, uint32_t length, uint64_t streamSize) {
  Type1Frame frame;
  if (length < kType1HeaderSize || streamSize < kType1HeaderSize) return frame;
  frame.xpHeaderFits = cachefile::loadU32(bytes) == kXpHeaderSize && cachefile::loadU32(bytes + 4) == 1 &&
                       cachefile::loadU32(bytes + 8) == streamSize - kXpHeaderSize;
  frame.secondHeaderFits = hasType1SecondHeader(bytes, streamSize);
  frame.statedWidth = cachefile::loadU32(bytes + kType1WidthField);
  frame.statedHeight = cachefile::loadU32(bytes + kType1HeightField);
  if (length < kType1ClassifyBytes) return frame;
  frame.frameWidth = loadBigEndianU16(bytes + kType1FrameWidth);
  frame.frameHeight = loadBigEndianU16(bytes + kType1FrameHeight);
  bool fits = bytes[kType1HeaderSize] == 0xFF && bytes[kType1HeaderSize + 1] == 0xD8 &&
              bytes[kType1FrameMarker] == 0xFF && bytes[kType1FrameMarker + 1] == 0xC0 &&
              loadBigEndianU16(bytes + kType1FrameLength) == kType1FrameSegmentLength &&
              bytes[kType1FramePrecision] == 8 && bytes[kType1FrameComponentCount] == kType1Components &&
              bytes[kType1ScanMarker] == 0xFF && bytes[kType1ScanMarker + 1] == 0xDA;
  for (uint32_t c = 0; c < kType1Components; ++c) {
    const uint8_t* component = bytes + kType1FrameComponents + 3 * c;
    fits = fits && component[1] == kType1Sampling && component[2] == kType1QuantTable;
  }
  frame.frameFits = fits;
  return frame;
}

// True when `bytes` (`length` of them, from the stream's start) open a
// type-1 thumbnail stream of `streamSize` bytes.
[[nodiscard]] inline bool isType1Stream(const uint8_t* bytes, uint32_t length, uint64_t streamSize) {
  return readType1Frame(bytes, length, streamSize).agrees();
}

// Bytes of a stream's start that tell whether it is a thumbnail.
constexpr uint32_t kClassifyBytes = kType1ClassifyBytes;
static_assert(kClassifyBytes >= kVistaHeaderSize + kPayloadSniffBytes);

// How many of a stream's first bytes its classification needs, from the
// first `kXpClassifyBytes` of them: a Vista/7 header's picture mark and a
// type-1 stream's frame lie past them, any other stream is told by those.
constexpr uint32_t kXpClassifyBytes = kJfifMarkOffset + sizeof kJfifMark;
[[nodiscard]] inline uint32_t classifyBytesNeeded(const uint8_t* prefix, uint64_t streamSize) {
  if (hasVistaHeader(prefix, streamSize)) return kVistaHeaderSize + kPayloadSniffBytes;
  if (hasType1SecondHeader(prefix, streamSize)) return kType1ClassifyBytes;
  return kXpClassifyBytes;
}

// "JFIF" where a JFIF picture begins after an XP stream's header.
[[nodiscard]] inline bool holdsJfifAfterXpHeader(const uint8_t* prefix) {
  return prefix[kJfifMarkOffset] == kJfifMark[0] && prefix[kJfifMarkOffset + 1] == kJfifMark[1] &&
         prefix[kJfifMarkOffset + 2] == kJfifMark[2] && prefix[kJfifMarkOffset + 3] == kJfifMark[3];
}

// True when a stream of `streamSize` bytes whose first bytes are `prefix`
// (kClassifyBytes of them, zero past the `got` that were read) is a thumbnail,
// and so a page: an XP stream's JFIF picture, a Vista/7 stream's PNG or JPEG,
// or a type-1 stream whose headers and frame agree. The census counts by this
// rule and pages are read by it.
[[nodiscard]] inline bool isThumbnailStream(const uint8_t* prefix, uint32_t got, uint64_t streamSize) {
  FileInfoRecord scratch;
  const uint32_t length = got < kClassifyBytes ? got : kClassifyBytes;
  return vistaPicture(prefix, length, streamSize, &scratch) != 0 || holdsJfifAfterXpHeader(prefix) ||
         isType1Stream(prefix, length, streamSize);
}

}  // namespace thumbstream
