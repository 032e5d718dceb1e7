// The thumbnail streams of a compound-file Thumbs.db. Windows XP writes a
// 12-byte header (u32 12, u32 1, u32 payload size) before a JFIF picture;
// Vista and 7 write a 24-byte header before a PNG or JPEG picture. All
// fields are little-endian.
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

// Bytes of a stream's start that tell whether it is a thumbnail.
constexpr uint32_t kClassifyBytes = kVistaHeaderSize + kPayloadSniffBytes;

// "JFIF" where a JFIF picture begins after an XP stream's header.
[[nodiscard]] inline bool holdsJfifAfterXpHeader(const uint8_t* prefix) {
  return prefix[kJfifMarkOffset] == kJfifMark[0] && prefix[kJfifMarkOffset + 1] == kJfifMark[1] &&
         prefix[kJfifMarkOffset + 2] == kJfifMark[2] && prefix[kJfifMarkOffset + 3] == kJfifMark[3];
}

// True when a stream of `streamSize` bytes whose first bytes are `prefix`
// (kClassifyBytes of them, zero past the `got` that were read) is a thumbnail,
// and so a page: an XP stream's JFIF picture, or a Vista/7 stream's PNG or
// JPEG. The census counts by this rule and pages are read by it.
[[nodiscard]] inline bool isThumbnailStream(const uint8_t* prefix, uint32_t got, uint64_t streamSize) {
  FileInfoRecord scratch;
  const uint32_t length = got < kClassifyBytes ? got : kClassifyBytes;
  return vistaPicture(prefix, length, streamSize, &scratch) != 0 || holdsJfifAfterXpHeader(prefix);
}

}  // namespace thumbstream
