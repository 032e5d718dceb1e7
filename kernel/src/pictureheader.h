// The kernel's own reading of a picture's header, shared by the description
// (kernelInfoFromMemory) and the decoders, so that every build describes a
// picture the same way whichever library decodes it.
//
// What a description holds, per format:
//   bitsPerPixel   8 grey, 24 colour, 32 colour with alpha (the depth the
//                  decoders deliver: see bitmap.h for the pixel order); a
//                  JPEG of four components is 24 (its CMYK or YCCK become
//                  RGB) with an Adobe marker, and 32 without one: such a
//                  JPEG carries no colour transform, and its four components
//                  are delivered as they are, in the R, G, B, A bytes
//   compression    JPEG "JPEG"; PNG "Deflate"; BMP "None" (BI_RGB) or
//                  "Bitfields" (BI_BITFIELDS)
//   attribute1     bits per pixel as stored in the file: JPEG components x
//                  precision, PNG channels x bit depth, BMP biBitCount
//   attribute2     JPEG 1 progressive / 0 sequential; PNG the interlace
//                  method; BMP the biCompression code
//   resolution     dots per inch, rounded: JFIF density (units 1 dpi, 2 dots
//                  per cm), PNG pHYs (unit 1, per metre), BMP pixels per
//                  metre; 96 when absent, zero or without a unit
#pragma once

#include <cstdint>
#include <vector>

namespace kernel {

// Resolution reported when the picture carries none.
constexpr int32_t defaultResolution = 96;
// How far into the buffer the JPEG start marker FF D8 FF may lie (a
// compound-file stream has a small header in front of its JPEG).
constexpr uint32_t maxJpegStartSearch = 1024;
// Budget of the whole-image coefficient buffer that progressive JPEG decoding
// needs (2 bytes per sample and component), bounded so that a small hostile
// file cannot claim hundreds of megabytes.
constexpr uint64_t maxJpegCoefficientBytes = 64ull * 1024 * 1024;
// Scans a JPEG may have. Every scan of a progressive picture is a pass over
// the whole coefficient buffer, so a few kilobytes of scans that each code a
// single end-of-band run cost seconds; encoders write at most a dozen or two.
// TurboJPEG's own limit (TJFLAG_LIMITSCANS, 500) stands behind this one.
constexpr int32_t maxJpegScans = 100;

struct PictureHeader {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;  // 8, 24 or 32
  const char* compression = "";
  int32_t attribute1 = 0;
  int32_t attribute2 = 0;
  int32_t xResolution = defaultResolution;
  int32_t yResolution = defaultResolution;
  uint32_t start = 0;        // offset of the picture in the buffer (JPEG: its FF D8 FF)
  int32_t jpegComponents = 0;
  bool jpegAdobe = false;         // an Adobe (APP14) marker before the first scan
  uint32_t jpegComponentsAt = 0;  // offset in the buffer of the frame's component list, 3 bytes each
};

// STATUS_OK and the header; STATUS_READ_FAILED when the buffer ends inside the
// header (or, for BMP, before its pixels); STATUS_BAD_FORMAT for a malformed
// or unsupported header, an unknown format, or a picture past the kernel's
// bounds (KERNEL_MAX_DIMENSION, KERNEL_MAX_PIXEL_BYTES).
// `cutRows`: a BMP whose pixel rows the data holds only in part (at least
// one byte of them) is described as if whole, for a decode as far as its
// data goes.
[[nodiscard]] int32_t readPictureHeader(int32_t format, const uint8_t* data, uint32_t size, PictureHeader* header,
                                        bool cutRows = false);

// Where a JPEG's bytes (from its SOI) stop being a JPEG's: at the first
// marker that is none a baseline or progressive picture holds, as one is met
// where its data runs on into other bytes; else at their end. Segments are
// passed over by their lengths, entropy-coded data byte by byte.
[[nodiscard]] uint32_t jpegReadableEnd(const uint8_t* jpeg, uint32_t size);

// The JPEG's first `held` bytes with an end marker after them: a picture
// cut there, as a decoder that wants the marker takes it.
[[nodiscard]] std::vector<uint8_t> closedJpeg(const uint8_t* jpeg, uint32_t held);

// True when the JPEG from `header.start` has at most maxJpegScans scans
// (start-of-scan markers, found by walking its segments and passing over the
// entropy-coded data between them). A picture that ends early counts what it
// has; the decoder reports the truncation.
[[nodiscard]] bool jpegScansWithinLimit(const uint8_t* data, uint32_t size, const PictureHeader& header);

}  // namespace kernel
