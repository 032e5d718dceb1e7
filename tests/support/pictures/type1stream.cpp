/*
 * Builds four-component baseline JPEGs from raw planes and wraps them as type-1 streams.
 * makeType1Stream runs the whole path: type1Components turns pattern() pixels into planes,
 * encodeFourComponentJpeg compresses them, stripTables takes the tables out unless they are to be
 * kept, and type1StreamOf puts the 28 header bytes in front. The encoder appends segment headers
 * and then scan bits to one vector, so the order of the calls is the order of the bytes. Sizes and
 * segments that do not fit are refused with std::invalid_argument.
 */
#include "type1stream.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

#include "filters/tdb/common/tdb/type1tables.h"
#include "pictures.h"

namespace pictures {
namespace {

// The natural (row-major) index of each zigzag position.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A length of 0 marks a symbol that the table gives no code; BitWriter refuses to write one.
struct Code {
  uint16_t bits = 0;
  uint8_t length = 0;
};

// Canonical Huffman codes from the count of codes of each length.
std::array<Code, 256> codesOf(const uint8_t (&counts)[16], const uint8_t* symbols) {
  std::array<Code, 256> codes{};
  // Codes count up within a length and double on the way to the next. With two codes of length 2
  // and one of length 3 they are 00, 01, then (2 << 1) = 100.
  uint32_t code = 0;
  size_t k = 0;
  for (uint8_t length = 1; length <= 16; ++length, code <<= 1) {
    for (uint8_t i = 0; i < counts[length - 1]; ++i) codes[symbols[k++]] = {static_cast<uint16_t>(code++), length};
  }
  return codes;
}

// Packs bits, highest first, onto the end of a vector it does not own. Until flush() up to seven
// bits wait in byte_, so nothing else may be appended to the vector between the first put and the
// flush.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t value, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) {
      byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
      if (++filled_ == 8) {
        out_.push_back(byte_);
        // Within the scan a decoder takes FF followed by a non-zero byte as a marker; the zero
        // says that this FF is data.
        if (byte_ == 0xFF) out_.push_back(0x00);  // stuffed
        byte_ = 0;
        filled_ = 0;
      }
    }
  }
  void put(const Code& code) {
    if (code.length == 0) throw std::logic_error("encodeFourComponentJpeg: symbol without a code");
    put(code.bits, code.length);
  }
  // The last byte is padded with ones.
  void flush() {
    while (filled_ != 0) put(1, 1);
  }

 private:
  std::vector<uint8_t>& out_;
  uint8_t byte_ = 0;
  uint32_t filled_ = 0;
};

// The category of a coefficient: 0 gives 0, 1 and -1 give 1, 5 and -5 give 3.
uint32_t magnitudeBits(int value) {
  uint32_t bits = 0;
  for (int magnitude = std::abs(value); magnitude != 0; magnitude >>= 1) ++bits;
  return bits;
}

// A coefficient's bits after its category: negative values as one less than
// their two's complement, in `bits` bits.
uint32_t magnitudeValue(int value, uint32_t bits) {
  // In 3 bits, 5 stays 101, while -5 becomes -5 + 8 - 1 = 2, or 010. The leading bit thus tells
  // the sign: 1 for positive, 0 for negative.
  return value >= 0 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(value + (1 << bits) - 1);
}

// The 8x8 block at (blockX, blockY) of a plane, level-shifted, edges repeated.
void blockOf(const std::vector<uint8_t>& plane, int width, int height, int blockX, int blockY, double (&block)[64]) {
  for (int y = 0; y < 8; ++y) {
    // Clamping fills blocks that reach past the picture. With a height of 10, the second block
    // reads rows 8 and 9, then row 9 six more times.
    const int row = std::min(blockY * 8 + y, height - 1);
    for (int x = 0; x < 8; ++x) {
      const int column = std::min(blockX * 8 + x, width - 1);
      block[y * 8 + x] = plane[static_cast<size_t>(row) * width + column] - 128.0;
    }
  }
}

// The forward DCT of ITU T.81 A.3.3, directly from its definition.
void forwardDct(const double (&block)[64], double (&coefficients)[64]) {
  static const auto cosines = [] {
    std::array<double, 64> table{};
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) table[x * 8 + u] = std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    }
    return table;
  }();
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) sum += block[y * 8 + x] * cosines[x * 8 + u] * cosines[y * 8 + v];
      }
      // With these factors a flat block of value s gets the DC coefficient 0.25 * 0.5 * 64 * s = 8
      // * s.
      const double cu = u == 0 ? (1.0 / std::numbers::sqrt2) : 1.0;
      const double cv = v == 0 ? (1.0 / std::numbers::sqrt2) : 1.0;
      coefficients[v * 8 + u] = 0.25 * cu * cv * sum;
    }
  }
}

// `length` counts its own two bytes and the payload but not the marker, and must fit in 16 bits.
void putSegmentHeader(std::vector<uint8_t>& out, uint8_t marker, size_t length) {
  out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
}

template <size_t N>
void append(std::vector<uint8_t>& out, const uint8_t (&bytes)[N]) {
  out.insert(out.end(), bytes, bytes + N);
}

}  // namespace

std::vector<uint8_t> encodeFourComponentJpeg(int width, int height, const std::array<std::vector<uint8_t>, 4>& planes,
                                             const std::array<uint8_t, 4>& ids) {
  // The frame header holds each dimension in 16 bits.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) {
    throw std::invalid_argument("encodeFourComponentJpeg: size");
  }
  for (const auto& plane : planes) {
    if (plane.size() != static_cast<size_t>(width) * height) throw std::invalid_argument("encodeFourComponentJpeg: plane");
  }
  std::vector<uint8_t> out = {0xFF, 0xD8};
  putSegmentHeader(out, 0xDB, 2 + 1 + sizeof type1::kQuantTable);
  out.push_back(0x00);
  // The table goes out as it lies, and a DQT segment lists its values in zigzag order; the
  // quantising loop below therefore indexes it by zigzag position too.
  append(out, type1::kQuantTable);
  putSegmentHeader(out, 0xC0, 8 + 3 * 4);
  out.insert(out.end(), {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                         static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 4});
  for (uint8_t id : ids) out.insert(out.end(), {id, 0x11, 0x00});
  // One DHT segment carries both tables: each has a byte for class and number (0x00 for DC, 0x10
  // for AC), its 16 counts and its symbols.
  putSegmentHeader(out, 0xC4,
                   2 + 1 + sizeof type1::kDcCodeCounts + sizeof type1::kDcSymbols + 1 + sizeof type1::kAcCodeCounts +
                       sizeof type1::kAcSymbols);
  out.push_back(0x00);
  append(out, type1::kDcCodeCounts);
  append(out, type1::kDcSymbols);
  out.push_back(0x10);
  append(out, type1::kAcCodeCounts);
  append(out, type1::kAcSymbols);
  putSegmentHeader(out, 0xDA, 6 + 2 * 4);
  out.push_back(4);
  for (uint8_t id : ids) out.insert(out.end(), {id, 0x00});
  out.insert(out.end(), {0, 63, 0});

  const auto dcCodes = codesOf(type1::kDcCodeCounts, type1::kDcSymbols);
  const auto acCodes = codesOf(type1::kAcCodeCounts, type1::kAcSymbols);
  constexpr uint8_t kEndOfBlock = 0x00;
  constexpr uint8_t kSixteenZeros = 0xF0;
  BitWriter bits(out);
  // Each component's DC is coded as the difference from its own previous block. The scan has no
  // restart intervals, so the predictors start at 0 and are never reset.
  std::array<int, 4> predictors{};
  const int blocksAcross = (width + 7) / 8;
  const int blocksDown = (height + 7) / 8;
  for (int blockY = 0; blockY < blocksDown; ++blockY) {
    for (int blockX = 0; blockX < blocksAcross; ++blockX) {
      // At 1x1 sampling an interleaved scan takes one block of each component in turn, in frame
      // order.
      for (size_t c = 0; c < planes.size(); ++c) {
        double block[64];
        double coefficients[64];
        blockOf(planes[c], width, height, blockX, blockY, block);
        forwardDct(block, coefficients);
        int quantised[64];
        for (int k = 0; k < 64; ++k) {
          quantised[k] = static_cast<int>(std::lround(coefficients[kZigzag[k]] / type1::kQuantTable[k]));
        }
        const int difference = quantised[0] - predictors[c];
        predictors[c] = quantised[0];
        const uint32_t dcBits = magnitudeBits(difference);
        bits.put(dcCodes[dcBits]);
        // A difference of 0 has category 0, so its code stands alone and this writes no bits.
        bits.put(magnitudeValue(difference, dcBits), dcBits);
        int run = 0;
        for (int k = 1; k < 64; ++k) {
          if (quantised[k] == 0) {
            ++run;
            continue;
          }
          // The run has only four bits in the symbol. 35 zeros before a 3 are written as two
          // sixteen-zero codes, then run 3 with category 2: symbol 0x32. Doing this only once a
          // non-zero value turns up leaves trailing zeros to the end-of-block code.
          for (; run > 15; run -= 16) bits.put(acCodes[kSixteenZeros]);
          const uint32_t acBits = magnitudeBits(quantised[k]);
          bits.put(acCodes[static_cast<uint8_t>(run << 4 | acBits)]);
          bits.put(magnitudeValue(quantised[k], acBits), acBits);
          run = 0;
        }
        // When coefficient 63 is not zero the block is already full, and an end-of-block code
        // would be read as part of the next block.
        if (run > 0) bits.put(acCodes[kEndOfBlock]);
      }
    }
  }
  bits.flush();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> stripTables(const std::vector<uint8_t>& jpeg) {
  constexpr uint8_t kIds[4] = {'R', 'G', 'B', 'A'};
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::invalid_argument("stripTables: no SOI");
  std::vector<uint8_t> out = {0xFF, 0xD8};
  size_t at = 2;
  for (;;) {
    if (at + 4 > jpeg.size() || jpeg[at] != 0xFF) throw std::invalid_argument("stripTables: no segment");
    const uint8_t marker = jpeg[at + 1];
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (at + 2 + length > jpeg.size()) throw std::invalid_argument("stripTables: segment past the end");
    // Five bytes are compared, the terminating zero of "JFIF" included; a length of at least 7
    // keeps them inside the segment.
    const bool jfif = marker == 0xE0 && length >= 7 && std::equal(jpeg.begin() + at + 4, jpeg.begin() + at + 9, "JFIF");
    const bool table = marker == 0xDB || marker == 0xC4 || marker == 0xEE || jfif;
    if (!table) {
      const size_t begin = out.size();
      out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
      if (marker == 0xC0) {
        // The first id follows the marker (2), length (2), precision (1), height (2), width (2)
        // and count (1), at 10; each component takes 3 bytes. The second condition keeps the
        // writes within the copied segment.
        for (size_t c = 0; c < 4 && 10 + 3 * c < out.size() - begin; ++c) out[begin + 10 + 3 * c] = kIds[c];
      }
      if (marker == 0xDA) {
        // Ids are given by position here as in the frame, so the two agree only when the scan
        // lists its components in frame order.
        for (size_t c = 0; c < 4 && 5 + 2 * c < out.size() - begin; ++c) out[begin + 5 + 2 * c] = kIds[c];
        // Entropy-coded data has no length field to step over, so the walk ends here and the rest
        // is copied unchanged.
        out.insert(out.end(), jpeg.begin() + at + 2 + length, jpeg.end());  // the scan and EOI
        return out;
      }
    }
    at += 2 + length;
  }
}

std::array<std::vector<uint8_t>, 4> type1Components(int width, int height, const std::vector<uint8_t>& rgba) {
  std::array<std::vector<uint8_t>, 4> planes;
  for (auto& plane : planes) plane.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are flipped: in a picture 3 rows high, output row 0 reads input row 2.
      const uint8_t* pixel = &rgba[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
      const size_t at = static_cast<size_t>(y) * width + x;
      planes[0][at] = pixel[2];
      planes[1][at] = pixel[1];
      planes[2][at] = pixel[0];
      planes[3][at] = static_cast<uint8_t>(255 - pixel[3]);
    }
  }
  return planes;
}

std::vector<uint8_t> type1StreamOf(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height) {
  // The headers are seven 32-bit words. A JPEG of 100 bytes gives size 128, so the stored lengths
  // are 116 and 100, and the width, the sixth word, lies at byte 20.
  const uint32_t size = static_cast<uint32_t>(jpeg.size() + 28);
  std::vector<uint8_t> stream;
  for (uint32_t word : {12u, 1u, size - 12, 1u, size - 28, width, height}) {
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  stream.insert(stream.end(), jpeg.begin(), jpeg.end());
  return stream;
}

// kType1FrameHeight fits only the stripped form, where the SOF0 directly follows the SOI: 28 + 2 +
// 2 + 2 + 1 = 35. With `keepTables` the DQT comes first, and the ids stay C, M, Y, K.
std::vector<uint8_t> makeType1Stream(int width, int height, bool keepTables) {
  const auto planes = type1Components(width, height, pattern(width, height, 4));
  const std::vector<uint8_t> jpeg = encodeFourComponentJpeg(width, height, planes, {'C', 'M', 'Y', 'K'});
  return type1StreamOf(keepTables ? jpeg : stripTables(jpeg), static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height));
}

}  // namespace pictures
