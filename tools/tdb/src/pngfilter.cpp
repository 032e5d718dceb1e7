#include "pngfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <emmintrin.h>
#define TDB_PNG_SSE2 1
#define TDB_PNG_SSE2_FUNCTION __attribute__((target("sse2")))
#endif

namespace tdb::png {
namespace {

// ---- One byte at a time ----------------------------------------------------
//
// Every filter predicts from the unfiltered bytes (left, above, above-left),
// never from its own output, so each byte is a function of the input alone
// and the rows can be filtered many bytes at a step.

// Four byte-wise differences in a 32-bit word: the high bit of each byte is
// set aside so that no borrow crosses into the next byte, then put back.
inline uint32_t bytewiseMinus(uint32_t x, uint32_t y) {
  constexpr uint32_t high = 0x80808080u;
  return ((x | high) - (y & ~high)) ^ ((x ^ ~y) & high);
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

inline uint8_t paethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

inline uint8_t averagePredictor(int a, int b) { return static_cast<uint8_t>((a + b) >> 1); }

// out[i] = x[i] - y[i] for i in [from, count).
void minusFrom(const uint8_t* x, const uint8_t* y, size_t from, size_t count, uint8_t* out) {
  size_t i = from;
  for (; i + 4 <= count; i += 4) store32(out + i, bytewiseMinus(load32(x + i), load32(y + i)));
  for (; i < count; ++i) out[i] = static_cast<uint8_t>(x[i] - y[i]);
}

void averageFrom(const uint8_t* row, const uint8_t* up, size_t from, size_t rowBytes, size_t bpp, uint8_t* out) {
  for (size_t i = from; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - averagePredictor(row[i - bpp], up[i]));
}

void paethFrom(const uint8_t* row, const uint8_t* up, size_t from, size_t rowBytes, size_t bpp, uint8_t* out) {
  for (size_t i = from; i < rowBytes; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - paethPredictor(row[i - bpp], up[i], up[i - bpp]));
  }
}

inline uint32_t magnitude(uint8_t residual) { return residual < 128 ? residual : 256u - residual; }

// Adds, for bytes [from, rowBytes), each filter's sum of magnitudes; `up`
// may be null (the first row, predicted from zeros).
void sumsFrom(const uint8_t* row, const uint8_t* up, size_t from, size_t rowBytes, size_t bpp, uint64_t* sums) {
  for (size_t i = from; i < rowBytes; ++i) {
    const int x = row[i];
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = up != nullptr ? up[i] : 0;
    const int c = up != nullptr && i >= bpp ? up[i - bpp] : 0;
    sums[0] += magnitude(static_cast<uint8_t>(x));
    sums[1] += magnitude(static_cast<uint8_t>(x - a));
    sums[2] += magnitude(static_cast<uint8_t>(x - b));
    sums[3] += magnitude(static_cast<uint8_t>(x - averagePredictor(a, b)));
    sums[4] += magnitude(static_cast<uint8_t>(x - paethPredictor(a, b, c)));
  }
}

// ---- Sixteen bytes at a time -----------------------------------------------
//
// The build targets plain i686, so SSE2 is asked for per function and used
// only where the processor says it has it. Each routine does the 16-byte
// blocks from `from` and returns where it stopped; the bytes past that go
// one at a time.

#if defined(TDB_PNG_SSE2)

TDB_PNG_SSE2_FUNCTION inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TDB_PNG_SSE2_FUNCTION inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

TDB_PNG_SSE2_FUNCTION inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth's choice on eight 16-bit lanes: a where |b - c| is least, else b
// where |a - c| is at most |a + b - 2c|, else c; ties as the format orders.
TDB_PNG_SSE2_FUNCTION inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pa = abs16(bc);
  const __m128i pb = abs16(ac);
  const __m128i pc = abs16(_mm_add_epi16(bc, ac));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i useC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
  return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

TDB_PNG_SSE2_FUNCTION inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i high = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  return _mm_packus_epi16(low, high);
}

// floor((a + b) / 2): the instruction rounds up, so an odd sum loses its 1.
TDB_PNG_SSE2_FUNCTION inline __m128i average8(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Sum of magnitudes of 16 signed residuals, in the two 64-bit lanes.
TDB_PNG_SSE2_FUNCTION inline __m128i magnitudes(__m128i residual) {
  const __m128i negated = _mm_sub_epi8(_mm_setzero_si128(), residual);
  return _mm_sad_epu8(_mm_min_epu8(residual, negated), _mm_setzero_si128());
}

TDB_PNG_SSE2_FUNCTION size_t minusVector(const uint8_t* x, const uint8_t* y, size_t from, size_t count,
                                         uint8_t* out) {
  size_t i = from;
  for (; i + 16 <= count; i += 16) store(out + i, _mm_sub_epi8(load(x + i), load(y + i)));
  return i;
}

TDB_PNG_SSE2_FUNCTION size_t averageVector(const uint8_t* row, const uint8_t* up, size_t from, size_t rowBytes,
                                           size_t bpp, uint8_t* out) {
  size_t i = from;
  for (; i + 16 <= rowBytes; i += 16) {
    store(out + i, _mm_sub_epi8(load(row + i), average8(load(row + i - bpp), load(up + i))));
  }
  return i;
}

TDB_PNG_SSE2_FUNCTION size_t paethVector(const uint8_t* row, const uint8_t* up, size_t from, size_t rowBytes,
                                         size_t bpp, uint8_t* out) {
  size_t i = from;
  for (; i + 16 <= rowBytes; i += 16) {
    const __m128i predicted = paeth8(load(row + i - bpp), load(up + i), load(up + i - bpp));
    store(out + i, _mm_sub_epi8(load(row + i), predicted));
  }
  return i;
}

TDB_PNG_SSE2_FUNCTION size_t sumsVector(const uint8_t* row, const uint8_t* up, size_t from, size_t rowBytes,
                                        size_t bpp, uint64_t* sums) {
  __m128i total[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
  size_t i = from;
  for (; i + 16 <= rowBytes; i += 16) {
    const __m128i x = load(row + i);
    const __m128i a = load(row + i - bpp);
    const __m128i b = load(up + i);
    const __m128i c = load(up + i - bpp);
    total[0] = _mm_add_epi64(total[0], magnitudes(x));
    total[1] = _mm_add_epi64(total[1], magnitudes(_mm_sub_epi8(x, a)));
    total[2] = _mm_add_epi64(total[2], magnitudes(_mm_sub_epi8(x, b)));
    total[3] = _mm_add_epi64(total[3], magnitudes(_mm_sub_epi8(x, average8(a, b))));
    total[4] = _mm_add_epi64(total[4], magnitudes(_mm_sub_epi8(x, paeth8(a, b, c))));
  }
  for (int f = 0; f < 5; ++f) {
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total[f]);
    sums[f] += lanes[0] + lanes[1];
  }
  return i;
}

bool processorHasSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") != 0;
}

bool vectorUnit = processorHasSse2();

#else

bool vectorUnit = false;

#endif

// ---- The filters -----------------------------------------------------------

void minus(const uint8_t* x, const uint8_t* y, size_t from, size_t count, uint8_t* out) {
#if defined(TDB_PNG_SSE2)
  if (vectorUnit) from = minusVector(x, y, from, count, out);
#endif
  minusFrom(x, y, from, count, out);
}

// The first pixel has no left neighbour: Sub and Paeth predict it from zeros
// and the byte above, Average from half the byte above.
size_t firstPixel(size_t rowBytes, size_t bpp) { return rowBytes < bpp ? rowBytes : bpp; }

void sub(const uint8_t* row, size_t rowBytes, size_t bpp, uint8_t* out) {
  const size_t first = firstPixel(rowBytes, bpp);
  std::memcpy(out, row, first);
  minus(row + first, row, 0, rowBytes - first, out + first);
}

void average(const uint8_t* row, const uint8_t* up, size_t rowBytes, size_t bpp, uint8_t* out) {
  const size_t first = firstPixel(rowBytes, bpp);
  if (up == nullptr) {
    std::memcpy(out, row, first);
    for (size_t i = first; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - (row[i - bpp] >> 1));
    return;
  }
  for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(row[i] - (up[i] >> 1));
  size_t from = first;
#if defined(TDB_PNG_SSE2)
  if (vectorUnit) from = averageVector(row, up, from, rowBytes, bpp, out);
#endif
  averageFrom(row, up, from, rowBytes, bpp, out);
}

void paeth(const uint8_t* row, const uint8_t* up, size_t rowBytes, size_t bpp, uint8_t* out) {
  const size_t first = firstPixel(rowBytes, bpp);
  minusFrom(row, up, 0, first, out);
  size_t from = first;
#if defined(TDB_PNG_SSE2)
  if (vectorUnit) from = paethVector(row, up, from, rowBytes, bpp, out);
#endif
  paethFrom(row, up, from, rowBytes, bpp, out);
}

// The filter of the smallest sum of magnitudes; ties go to the simpler
// filter, the earlier type.
Filter choose(const uint8_t* row, const uint8_t* up, size_t rowBytes, size_t bpp) {
  uint64_t sums[5] = {0, 0, 0, 0, 0};
  const size_t first = firstPixel(rowBytes, bpp);
  sumsFrom(row, up, 0, first, bpp, sums);
  size_t from = first;
#if defined(TDB_PNG_SSE2)
  if (vectorUnit && up != nullptr) from = sumsVector(row, up, from, rowBytes, bpp, sums);
#endif
  sumsFrom(row, up, from, rowBytes, bpp, sums);
  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sums[f] < sums[best]) best = f;
  }
  return static_cast<Filter>(best);
}

}  // namespace

const char* filterName(Filter filter) {
  switch (filter) {
    case Filter::none:
      return "none";
    case Filter::sub:
      return "sub";
    case Filter::up:
      return "up";
    case Filter::average:
      return "average";
    case Filter::paeth:
      return "paeth";
    case Filter::adaptive:
      return "adaptive";
  }
  return "?";
}

bool useVectorUnit(bool wanted) {
#if defined(TDB_PNG_SSE2)
  vectorUnit = wanted && processorHasSse2();
#else
  (void)wanted;
#endif
  return vectorUnit;
}

void filterRow(Filter filter, const uint8_t* row, const uint8_t* previous, size_t rowBytes, size_t pixelBytes,
               uint8_t* out) {
  if (filter == Filter::adaptive) filter = choose(row, previous, rowBytes, pixelBytes);
  out[0] = static_cast<uint8_t>(filter);
  uint8_t* bytes = out + 1;
  switch (filter) {
    case Filter::sub:
      return sub(row, rowBytes, pixelBytes, bytes);
    case Filter::up:
      if (previous != nullptr) return minus(row, previous, 0, rowBytes, bytes);
      break;
    case Filter::average:
      return average(row, previous, rowBytes, pixelBytes, bytes);
    case Filter::paeth:
      if (previous != nullptr) return paeth(row, previous, rowBytes, pixelBytes, bytes);
      return sub(row, rowBytes, pixelBytes, bytes);
    case Filter::none:
    case Filter::adaptive:
      break;
  }
  std::memcpy(bytes, row, rowBytes);
}

}  // namespace tdb::png
