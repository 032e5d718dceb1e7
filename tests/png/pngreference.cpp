/*
 * Turns an 8-bit, non-interlaced PNG back into pixels, or returns nullopt as soon as a check
 * fails. One walk over the chunks takes the dimensions and joins the IDAT data, which is then
 * inflated in a single call. The row filters are undone from the top down, because a row may be
 * predicted from the finished one above it.
 */
#include "pngreference.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pngcases.h"

namespace pngtest {
namespace {

// Ties go to a, then to b. With a = 80, b = 110, c = 100 the estimate is 90; a and c are both 10
// away, and a is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<Decoded> referenceDecode(const std::vector<uint8_t>& png) {
  if (!hasSignature(png)) return std::nullopt;
  Decoded out;
  std::vector<uint8_t> data;
  bool ended = false;
  for (size_t at = 8; !ended && png.size() - at >= 12;) {
    const uint32_t length = readBe32(&png[at]);
    if (length > png.size() - at - 12) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const uint8_t* body = &png[at + 8];
    if (libdeflate_crc32(0, &png[at + 4], length + 4) != readBe32(body + length)) return std::nullopt;
    if (type == "IHDR") {
      if (length != 13 || body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return std::nullopt;
      out.width = readBe32(body);
      out.height = readBe32(body + 4);
      out.channels = body[9] == 0 ? 1 : body[9] == 2 ? 3 : body[9] == 6 ? 4 : 0;
    } else if (type == "IDAT") {
      // The IDAT chunks hold one zlib stream that may be cut anywhere, so they are joined before
      // inflating.
      data.insert(data.end(), body, body + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + static_cast<size_t>(length);
  }
  if (!ended || out.channels == 0 || out.width == 0 || out.height == 0) return std::nullopt;
  const size_t bpp = static_cast<size_t>(out.channels);
  const size_t rowBytes = out.width * bpp;
  // Each row has its filter type in front: 17 x 9 RGB takes (51 + 1) * 9 = 468 bytes.
  std::vector<uint8_t> filtered((rowBytes + 1) * out.height);
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  // With a null size result libdeflate succeeds only when the output fills the buffer exactly, so
  // a stream that is too short is refused as well.
  if (!inflater || libdeflate_zlib_decompress(inflater.get(), data.data(), data.size(), filtered.data(),
                                              filtered.size(), nullptr) != LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }
  out.pixels.resize(rowBytes * out.height);
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint8_t type = filtered[y * (rowBytes + 1)];
    const uint8_t* in = &filtered[y * (rowBytes + 1) + 1];
    uint8_t* row = &out.pixels[y * rowBytes];
    const uint8_t* up = y > 0 ? row - rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; ++i) {
      // Neighbours are read from rebuilt pixels, bpp bytes back for the same channel, and count as
      // 0 outside the picture.
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = up != nullptr && i >= bpp ? up[i - bpp] : 0;
      int predicted = 0;
      switch (type) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: return std::nullopt;
      }
      // The sum wraps modulo 256, as PNG filters require: 250 + 10 gives 4.
      row[i] = static_cast<uint8_t>(in[i] + predicted);
    }
  }
  return out;
}

}  // namespace pngtest
