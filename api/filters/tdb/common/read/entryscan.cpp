#include "filters/tdb/common/read/entryscan.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <emmintrin.h>
#define TDB_SCAN_SSE2 1
#endif

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/crc64.h"
#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/read/readunit.h"
#include "host/services.h"

namespace {

constexpr uint8_t kSignatureBytes[4] = {'C', 'M', 'M', 'M'};

uint32_t readHostFile(void* context, uint64_t offset, uint8_t* buffer, uint32_t count) {
  // Cache offsets are 32-bit: nothing lies past 4 GiB.
  if (offset > UINT32_MAX) return 0;
  const HostFile file = *static_cast<const HostFile*>(context);
  if (!hostfile::seekTo(file, static_cast<uint32_t>(offset))) return 0;
  const int32_t got = hostReadFile(file, buffer, count);
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}

#if defined(TDB_SCAN_SSE2)
// The build targets plain i686: SSE2 is asked for here and used only where
// the processor has it. A scan reads every byte of a cache file, and the
// Windows C library's memchr takes them one at a time (under wine a 100 MB
// cache's scan took most of `tdb.exe info`'s own time).
bool hasSse2() {
  static const bool has = __builtin_cpu_supports("sse2") != 0;
  return has;
}

// The first "CMMM" from `from` found sixteen starts at a time, while the
// four bytes of each start lie inside `size`; `size` when there is none
// there, with *scanned where the blocks stopped.
__attribute__((target("sse2"))) uint32_t signatureInBlocks(const uint8_t* bytes, uint32_t from, uint32_t size,
                                                           uint32_t* scanned) {
  const __m128i c = _mm_set1_epi8(static_cast<char>(kSignatureBytes[0]));
  const __m128i m = _mm_set1_epi8(static_cast<char>(kSignatureBytes[1]));
  constexpr uint32_t kBlock = 16;
  constexpr uint32_t kSpan = kBlock + sizeof kSignatureBytes - 1;
  for (; size - from >= kSpan; from += kBlock) {
    const auto* p = reinterpret_cast<const __m128i*>(bytes + from);
    const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(p), c);
    const __m128i second = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from + 1)), m);
    const __m128i third = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from + 2)), m);
    const __m128i fourth = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from + 3)), m);
    const __m128i all = _mm_and_si128(_mm_and_si128(first, second), _mm_and_si128(third, fourth));
    const int found = _mm_movemask_epi8(all);
    if (found != 0) {
      *scanned = from;
      return from + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(found)));
    }
  }
  *scanned = from;
  return size;
}
#endif

// Offset of the first "CMMM" at or after `from` whose four bytes lie inside
// `size`, or `size` when there is none.
uint32_t nextSignature(const uint8_t* bytes, uint32_t from, uint32_t size) {
#if defined(TDB_SCAN_SSE2)
  if (from < size && hasSse2()) {
    const uint32_t found = signatureInBlocks(bytes, from, size, &from);
    if (found != size) return found;
  }
#endif
  while (from + sizeof kSignatureBytes <= size) {
    const void* c = std::memchr(bytes + from, kSignatureBytes[0], size - from - (sizeof kSignatureBytes - 1));
    if (c == nullptr) return size;
    from = static_cast<uint32_t>(static_cast<const uint8_t*>(c) - bytes);
    if (std::memcmp(bytes + from, kSignatureBytes, sizeof kSignatureBytes) == 0) return from;
    ++from;
  }
  return size;
}

}  // namespace

ByteSource hostFileSource(const HostFile* file) {
  return {const_cast<HostFile*>(file), readHostFile};
}

uint64_t byteSourceSize(const ByteSource& source) {
  // The largest offset whose byte reads, by bisection over 64-bit offsets.
  uint8_t byte = 0;
  if (source.read(source.context, 0, &byte, 1) != 1) return 0;
  uint64_t low = 1;  // a size known to be reached
  uint64_t high = 1;
  while (high < (uint64_t{1} << 62) && source.read(source.context, high - 1, &byte, 1) == 1) {
    low = high;
    high *= 2;
  }
  // Byte low - 1 reads, byte high - 1 does not.
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (source.read(source.context, middle - 1, &byte, 1) == 1) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

bool isChecksummedEntry(const cachelayout::Layout& layout, const uint8_t* bytes, CacheEntryHeader* out) {
  const CacheEntryHeader header = CacheEntryHeader::parse(layout, bytes);
  if (!header.hasSignature()) return false;
  // The free block Windows leaves after the entries: no hash, name or data.
  // Its checksum field is zero; one that carries a checksum is no more an
  // entry for that.
  if (header.hash == 0 && header.dataSize == 0 && header.nameSize == 0) return false;
  if (crc64::update(crc64::kHeaderSeed, bytes, layout.headerChecksumField) != header.headerChecksum) return false;
  *out = header;
  return true;
}

int32_t scanForEntries(const ByteSource& source, uint64_t begin, uint64_t end,
                       const cachelayout::Layout* const* layouts, uint32_t layoutCount,
                       const FoundEntryVisitor& visitor) {
  if (begin >= end || layoutCount == 0) return STATUS_OK;
  // Each window overlaps the next by a header, so a header that begins near
  // a window's end is read whole by the window where it begins.
  constexpr uint32_t kOverlap = cachelayout::kMaxEntryHeaderSize;
  // A short run, such as the few bytes between two entries, takes a window
  // of its own size.
  const uint32_t windowSize =
      (end - begin < kScanWindowBytes ? static_cast<uint32_t>(end - begin) : kScanWindowBytes) + kOverlap;
  HostBlock window(windowSize, 1, READ_UNIT_TAG);
  if (window.get() == nullptr) return STATUS_NO_MEMORY;
  uint8_t* bytes = window.get();
  for (uint64_t at = begin; at < end; at += kScanWindowBytes) {
    const uint32_t got = source.read(source.context, at, bytes, windowSize);
    const uint64_t left = end - at;
    // Candidates begin in this window's own part and before `end`.
    const uint32_t starts = left < kScanWindowBytes ? static_cast<uint32_t>(left) : kScanWindowBytes;
    const uint32_t searched = got < starts + (sizeof kSignatureBytes - 1) ? got : starts + (sizeof kSignatureBytes - 1);
    for (uint32_t i = nextSignature(bytes, 0, searched); i < searched; i = nextSignature(bytes, i + 1, searched)) {
      for (uint32_t l = 0; l < layoutCount; ++l) {
        const cachelayout::Layout& layout = *layouts[l];
        CacheEntryHeader header{};
        if (got - i < layout.entryHeaderSize || !isChecksummedEntry(layout, bytes + i, &header)) continue;
        visitor.found(visitor.context, {at + i, &layout, header});
        break;
      }
    }
    if (got < windowSize) break;  // the source ends in this window
  }
  return STATUS_OK;
}
