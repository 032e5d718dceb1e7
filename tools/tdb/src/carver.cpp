#include "carver.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <immintrin.h>
#endif

#include "commandline.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cacheregion.h"
#include "filters/tdb/common/read/compoundwalk.h"
#include "filters/tdb/common/read/crc64.h"
#include "filters/tdb/common/read/entryscan.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "arguments.h"
#include "picture.h"
#include "privatecopy.h"
#include "progress.h"
#include "recoveredentry.h"
#include "widetext.h"
#include "workers.h"

namespace tdb {
namespace {

using cachefile::loadU32;
using cachefile::loadU64;

// The longest header a find is told by (a compound file's, 512 bytes), and
// the bytes before a JFIF mark that its XP header takes: each chunk is read
// with this many bytes of the next, so a header that begins in a chunk is
// read whole with it.
constexpr uint32_t kOverlapBytes = 512 + 32;

// Bytes of a chunk read and scanned at once: small enough to stay in the
// processor's cache between the read that copies them and the scan.
constexpr uint32_t kWindowBytes = 256u << 10;

// The entry layouts a carve tries, in order. Versions 26 to 32 keep one entry
// header, so the latest stands for them all until a file header tells which.
const cachelayout::Layout* const kEntryLayouts[] = {
    &cachelayout::layoutFor(21),
    &cachelayout::layoutFor(32),
    &cachelayout::kVistaLayout,
};

// The versions a cache file header may state.
bool isKnownCacheVersion(uint32_t version) {
  return cachelayout::layoutFor(version).version == version;
}

// Entry headers that are alike: one layout's entries may follow another's
// only when they are read the same way.
bool sameEntryHeader(const cachelayout::Layout& a, const cachelayout::Layout& b) {
  return a.entryHeaderSize == b.entryHeaderSize && a.payload == b.payload && a.dataSizeField == b.dataSizeField;
}

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kCompoundHeaderBytes = 512;
constexpr uint32_t kCompoundAlignment = 512;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kHeaderFatSlots = 109;

// A cache file header found in a chunk: kept until the entries are grouped,
// reported only with the entries it points at.
struct HeaderCandidate {
  uint64_t offset;
  uint32_t version;
  uint32_t firstEntry;
};

struct ChunkFinds {
  std::vector<CarveFind> finds;
  std::vector<HeaderCandidate> headers;
};

// Reads `count` bytes at `offset` into `out`; false when the image holds fewer.
bool readExactly(ImageSource& image, uint64_t offset, uint8_t* out, uint32_t count) {
  return image.read(offset, out, count) == count;
}

// The image's bytes of a payload, through the data checksum's reader, which
// asks only for the bytes the checksum covers.
struct PayloadInImage {
  ImageSource* image;
  uint64_t offset;
};

bool readPayloadBytes(void* context, uint32_t at, uint8_t* buffer, uint32_t count) {
  const auto* payload = static_cast<const PayloadInImage*>(context);
  return readExactly(*payload->image, payload->offset + at, buffer, count);
}

// The entry whose checksummed header is at `offset`, with its name, its
// payload's format and its data checksum read from the image.
CarveFind entryFind(ImageSource& image, uint64_t offset, const cachelayout::Layout& layout,
                    const CacheEntryHeader& header, const uint8_t* headerBytes) {
  CarveFind find;
  find.offset = offset;
  find.kind = CarveKind::cacheEntry;
  find.layout = &layout;
  find.hash = header.hash;
  find.entrySize = header.entrySize;
  find.storedSize = header.dataSize;
  find.width = header.width;
  find.height = header.height;
  find.headerChecksum = {header.headerChecksum,
                         crc64::update(crc64::kHeaderSeed, headerBytes, layout.headerChecksumField)};
  find.dataChecksum.stored = header.dataChecksum;

  // Regions are found relative to the entry, then placed in the image.
  FileRegion region;
  uint8_t nameBytes[kMaxEntryNameUnits * 2];
  find.nameCut = header.nameSize >= 2;
  if (nameRegion(layout, 0, header, sizeof nameBytes, &region) && region.size != 0 &&
      readExactly(image, offset + region.offset, nameBytes, region.size)) {
    WideChar units[kMaxEntryNameUnits];
    const uint32_t count = region.size / 2;
    for (uint32_t i = 0; i < count; ++i) units[i] = static_cast<WideChar>(nameBytes[2 * i] | nameBytes[2 * i + 1] << 8);
    const bool cut = header.nameSize / 2 > count;
    NameText name = nameTextOf(units, count, cut);
    find.name = std::move(name.text);
    find.nameExact = std::move(name.exact);
    find.nameCut = name.cut;
  }

  if (!payloadRegion(layout, 0, header, &region)) return find;
  const uint64_t payloadAt = offset + region.offset;
  const uint64_t imageSize = image.size();
  find.payloadHeld = payloadAt <= imageSize && region.size <= imageSize - payloadAt;
  if (find.payloadHeld && region.size != 0) {
    PayloadInImage payload{&image, payloadAt};
    if (!crc64::dataChecksumOf({&payload, readPayloadBytes}, region.size, &find.dataChecksum.computed)) {
      find.payloadHeld = false;
    }
  }
  uint8_t first[kSniffBytes] = {};
  const uint32_t sniffed = std::min<uint32_t>(region.size, kSniffBytes);
  FileInfoRecord scratch;
  if (sniffed != 0 && image.read(payloadAt, first, sniffed) == sniffed &&
      sniffLayoutPayload(layout, first, sniffed, &scratch) == 1) {
    find.picture.format = payloadFormatOf(scratch.format);
  }
  // As much of the payload as the image holds.
  const uint64_t held = payloadAt < imageSize ? std::min<uint64_t>(region.size, imageSize - payloadAt) : 0;
  if (find.picture.format != PayloadFormat::none)
    find.picture = {payloadAt, static_cast<uint32_t>(held), find.picture.format};
  find.whole = find.payloadHeld && find.dataChecksum.ok();
  return find;
}

// The bytes a compound file's sectors span when `header` (its first 512
// bytes) parses: versions 3 and 4 with their sector sizes, the byte order
// mark, 64-byte mini sectors, the 4096-byte mini stream cutoff; then the
// last sector its allocation table uses. 0 when it is no compound file.
uint64_t compoundExtent(ImageSource& image, uint64_t offset, const uint8_t* header) {
  if (std::memcmp(header, kCompoundSignature, sizeof kCompoundSignature) != 0) return 0;
  const uint32_t major = header[0x1A] | header[0x1B] << 8;
  const uint32_t byteOrder = header[0x1C] | header[0x1D] << 8;
  const uint32_t sectorShift = header[0x1E] | header[0x1F] << 8;
  const uint32_t miniShift = header[0x20] | header[0x21] << 8;
  if (byteOrder != 0xFFFE || miniShift != 6 || loadU32(header + 0x38) != 4096) return 0;
  if (!((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12))) return 0;
  for (uint32_t i = 0x22; i < 0x28; ++i) {
    if (header[i] != 0) return 0;  // reserved
  }
  const uint32_t sectorSize = 1u << sectorShift;
  const uint32_t maxSectors = maxCarvedCompoundBytes / sectorSize;
  const uint32_t fatSectors = loadU32(header + 0x2C);
  if (fatSectors == 0 || fatSectors > kHeaderFatSlots) return 0;  // a Thumbs.db needs no DIFAT sectors
  std::vector<uint8_t> fat(sectorSize);
  const uint32_t perSector = sectorSize / 4;
  uint64_t lastUsed = 0;
  for (uint32_t f = 0; f < fatSectors; ++f) {
    const uint32_t sector = loadU32(header + 0x4C + 4 * f);
    if (sector >= maxSectors) return 0;
    if (!readExactly(image, offset + uint64_t{sector + 1} * sectorSize, fat.data(), sectorSize)) return 0;
    // A FAT sector is marked as one in its own table.
    const uint32_t own = sector / perSector == f ? loadU32(fat.data() + 4 * (sector % perSector)) : 0xFFFFFFFD;
    if (own != 0xFFFFFFFD) return 0;
    for (uint32_t i = 0; i < perSector; ++i) {
      if (loadU32(fat.data() + 4 * i) != kFreeSector)
        lastUsed = std::max<uint64_t>(lastUsed, uint64_t{f} * perSector + i);
    }
  }
  for (uint32_t f = fatSectors; f < kHeaderFatSlots; ++f) {
    if (loadU32(header + 0x4C + 4 * f) != kFreeSector) return 0;
  }
  if (lastUsed >= maxSectors) return 0;
  return (lastUsed + 2) * sectorSize;
}

// Where a picture's end marker lies in `bytes`: after JPEG's EOI, or after
// PNG's IEND chunk (its CRC included); 0 when there is none.
size_t pictureEnd(const std::vector<uint8_t>& bytes, PayloadFormat format) {
  if (format == PayloadFormat::png) {
    static constexpr uint8_t iend[] = {'I', 'E', 'N', 'D'};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(iend), std::end(iend));
    const size_t end = static_cast<size_t>(at - bytes.begin()) + sizeof iend + 4;
    return at != bytes.end() && end <= bytes.size() ? end : 0;
  }
  // The first EOI after the scan begins: a thumbnail stream's JPEG embeds no
  // other picture.
  static constexpr uint8_t sos[] = {0xFF, 0xDA};
  static constexpr uint8_t eoi[] = {0xFF, 0xD9};
  const auto scan = std::search(bytes.begin(), bytes.end(), std::begin(sos), std::end(sos));
  if (scan == bytes.end()) return 0;
  const auto at = std::search(scan, bytes.end(), std::begin(eoi), std::end(eoi));
  return at != bytes.end() ? static_cast<size_t>(at - bytes.begin()) + sizeof eoi : 0;
}

// The stream fragment whose header is at `offset` with its picture at
// `pictureAt`, of `format` and `stated` bytes: the picture is cut at its
// stated size, or at its end marker when the stated size does not end it
// (or reaches past the image), and kept only when it decodes.
bool fragmentFind(ImageSource& image, uint64_t offset, CarveKind kind, uint64_t pictureAt, uint32_t stated,
                  PayloadFormat format, CarveFind& find) {
  if (stated == 0 || stated > maxCarvedPictureBytes) return false;
  const uint64_t size = image.size();
  if (pictureAt >= size) return false;
  const auto held = static_cast<uint32_t>(std::min<uint64_t>(stated, size - pictureAt));
  std::vector<uint8_t> bytes(held);
  bytes.resize(image.read(pictureAt, bytes.data(), held));
  const size_t end = pictureEnd(bytes, format);
  const bool whole = bytes.size() == stated && end == bytes.size();
  if (!whole && end != 0) bytes.resize(end);
  Picture picture;
  PageDescription info;
  std::string error;
  bool cut = false;
  if (!decodeCarvedPicture(bytes, format, picture, info, &cut, error)) return false;
  find.offset = offset;
  find.kind = kind;
  find.statedSize = stated;
  find.whole = whole && !cut;
  find.picture = {pictureAt, static_cast<uint32_t>(bytes.size()), format};
  find.width = static_cast<uint32_t>(info.width);
  find.height = static_cast<uint32_t>(info.height);
  return true;
}

// An XP stream header (u32 12, u32 the thumbnail's index, u32 the size)
// whose JFIF mark is at `mark`.
void findXpStream(ImageSource& image, uint64_t mark, const uint8_t* markBytes, ChunkFinds& out) {
  const uint8_t* header = markBytes - thumbstream::kJfifMarkOffset;
  if (loadU32(header) != thumbstream::kXpHeaderSize) return;
  const uint8_t* picture = header + thumbstream::kXpHeaderSize;
  if (picture[0] != 0xFF || picture[1] != 0xD8) return;
  const uint64_t offset = mark - thumbstream::kJfifMarkOffset;
  CarveFind find;
  if (fragmentFind(image, offset, CarveKind::xpStream, offset + thumbstream::kXpHeaderSize, loadU32(header + 8),
                   PayloadFormat::jpeg, find)) {
    out.finds.push_back(std::move(find));
  }
}

// A Vista-to-11 stream header (u32 24, u32 3, u32 size, ...) at `offset`,
// before a PNG or JPEG.
void findVistaStream(ImageSource& image, uint64_t offset, const uint8_t* header, ChunkFinds& out) {
  FileInfoRecord record;
  if (sniffLaterPayload(header + thumbstream::kVistaHeaderSize, kSniffBytes, &record) != 1) return;
  const PayloadFormat format = payloadFormatOf(record.format);
  if (format != PayloadFormat::png && format != PayloadFormat::jpeg) return;
  CarveFind find;
  if (fragmentFind(image, offset, CarveKind::vistaStream, offset + thumbstream::kVistaHeaderSize,
                   loadU32(header + thumbstream::kPayloadSizeField), format, find)) {
    out.finds.push_back(std::move(find));
  }
}

// Every cache layout's file header is at least this long.
constexpr uint32_t kSmallestCacheFileHeader = 24;

// An index carries no checksum: what tells one from bytes that only begin
// like one is what the real ones hold (Windows 7, 10, 11):
//   - the cache files' sizes, where the index states them (Windows 10 and
//     11), are 0 or at least a file header, never the all-ones of erased
//     bytes;
//   - every offset a record states names no entry, or lies past a file
//     header and inside its cache file where that file's size is stated;
//   - some record names an entry.
bool isPlausibleIndex(const cacheindex::IndexHeader& header, const std::vector<cacheindex::IndexRecord>& records) {
  const uint32_t files = header.layout->cacheFiles;
  for (uint32_t i = 0; header.hasCacheTable && i < files; ++i) {
    const uint32_t size = header.cacheSizes[i];
    if (size == UINT32_MAX || (size != 0 && size < kSmallestCacheFileHeader)) return false;
  }
  bool namesAnEntry = false;
  for (const cacheindex::IndexRecord& record : records) {
    for (uint32_t i = 0; i < files; ++i) {
      const uint32_t offset = record.offsets[i];
      if (cacheindex::namesNoEntry(offset)) continue;
      if (offset < kSmallestCacheFileHeader) return false;
      if (header.hasCacheTable && offset >= header.cacheSizes[i]) return false;
      namesAnEntry = true;
    }
  }
  return namesAnEntry;
}

// Index records are kept to this many an index: a real one holds thousands.
constexpr uint32_t kMaxIndexRecords = 1u << 20;

// An index whose "IMMM" is at `mark`: at its start (Vista, 7) or 4 bytes in
// (8 to 11), as the version after it says; kept when its header states no
// more used records than it holds and the image holds them all.
void findIndex(ImageSource& image, uint64_t mark, ChunkFinds& out) {
  uint8_t version[4];
  if (!readExactly(image, mark + 4, version, sizeof version)) return;
  const cacheindex::IndexLayout* layout = cacheindex::indexLayoutFor(loadU32(version));
  if (layout == nullptr || mark < layout->signatureField) return;
  const uint64_t base = mark - layout->signatureField;
  CarveFind find;
  find.offset = base;
  find.kind = CarveKind::index;
  const cacheindex::IndexVisitor visitor{&find, [](void* context, const cacheindex::IndexRecord& record) {
                                           auto* f = static_cast<CarveFind*>(context);
                                           if (f->indexRecords.size() < kMaxIndexRecords)
                                             f->indexRecords.push_back(record);
                                         }};
  // The stated record count bounds the read: a header that states more than
  // the bound is refused before any record is read.
  uint8_t counts[cacheindex::kMaxCacheFiles * 4 + 96];
  if (!readExactly(image, base, counts, layout->recordsInFileField + 4)) return;
  const uint32_t used = loadU32(counts + layout->recordsUsedField);
  const uint32_t inFile = loadU32(counts + layout->recordsInFileField);
  if (inFile == 0 || inFile > kMaxIndexRecords || used > inFile) return;
  ByteSource source = image.byteSource();
  if (cacheindex::readCacheIndexAt(source, base, &find.indexHeader, visitor) != STATUS_OK) return;
  if (find.indexRecords.size() > used || find.indexRecords.empty()) return;
  if (!isPlausibleIndex(find.indexHeader, find.indexRecords)) return;
  find.whole = true;
  out.finds.push_back(std::move(find));
}

// Whether some 64 bytes from `block` (relative to a scan's even start) may
// hold part of a find's signature: every signature holds one of these pairs
// at an even offset, wherever it begins, so only pairs at even offsets are
// compared, sixteen-bit lanes at once:
//   - "MM" of "CMMM" and "IMMM", one byte or two in;
//   - "JF" or "FI" of an XP stream's "JFIF" mark, at it or one byte in;
//   - 0, 3 or 3, 0 of a Vista stream header's u32 24, u32 3, three or four
//     bytes in (the zeros of an empty disk hold neither);
//   - D0, CF of a compound file's signature, at a block's first byte only:
//     a scan starts at a multiple of the 512 bytes the signature is sought
//     at, and its blocks are multiples of 64 from there.
// Random bytes hold one in some 400 blocks; the signatures are then told
// byte by byte.
constexpr uint32_t kBlockBytes = 64;
static_assert(kCompoundAlignment % kBlockBytes == 0);

// The first block from `block` (a multiple of kBlockBytes) that may hold a
// pair, or the first at or past `limit`; each block's bytes are read whole.
// `*pairs` gets the block's pairs that are a signature's: bit i for the pair
// 2i bytes in.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
constexpr bool kBlockFilter = true;

// A compound file's first two bytes as a sixteen-bit lane holds them.
constexpr int16_t kCompoundPair = static_cast<int16_t>(kCompoundSignature[0] | kCompoundSignature[1] << 8);

// The scan asks for the bytes this far ahead of those it compares: the
// processor's own prefetching stops at each 4 KiB page, and a mapped chunk's
// bytes are not in its caches. Asking past a window's end reads nothing
// (a prefetch never faults).
constexpr uint32_t kPrefetchAhead = 4096;

__attribute__((always_inline)) inline void prefetchAhead(const uint8_t* at) {
  __builtin_prefetch(at + kPrefetchAhead, 0, 3);
}

__attribute__((target("sse2"), always_inline)) inline __m128i sixteenBytes(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// SSE2, which every x86 processor tdb runs on has, though the 32-bit build
// does not assume it elsewhere. Sixteen bytes' pairs at even offsets, each
// lane all ones where it is one of the signatures'.
__attribute__((target("sse2"), always_inline)) inline __m128i signaturePairs(const __m128i v) {
  const __m128i mm = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x4D4D));
  const __m128i jf = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x464A));
  const __m128i fi = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x4946));
  const __m128i zeroThree = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x0300));
  const __m128i threeZero = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x0003));
  return _mm_or_si128(_mm_or_si128(_mm_or_si128(mm, jf), _mm_or_si128(fi, zeroThree)), threeZero);
}

__attribute__((target("sse2"))) uint32_t nextPairBlockSse2(const uint8_t* bytes, uint32_t block, uint32_t limit,
                                                           uint32_t* pairs) {
  const __m128i firstLane = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  for (; block < limit; block += kBlockBytes) {
    prefetchAhead(bytes + block);
    const __m128i first = sixteenBytes(bytes + block);
    const __m128i compound = _mm_and_si128(_mm_cmpeq_epi16(first, _mm_set1_epi16(kCompoundPair)), firstLane);
    // Each lane's all-ones or zeros packed to a byte, the lanes in order.
    const __m128i low = _mm_packs_epi16(_mm_or_si128(signaturePairs(first), compound),
                                        signaturePairs(sixteenBytes(bytes + block + 16)));
    const __m128i high = _mm_packs_epi16(signaturePairs(sixteenBytes(bytes + block + 32)),
                                         signaturePairs(sixteenBytes(bytes + block + 48)));
    const auto found = static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high))
                                                                           << 16;
    if (found != 0) {
      *pairs = found;
      return block;
    }
  }
  return block;
}

// The same pairs 32 bytes at once, on processors with AVX2 (most since
// 2013): the comparisons, not the reading, bound the scan.
__attribute__((target("avx2"), always_inline)) inline __m256i signaturePairsWide(const __m256i v) {
  const __m256i mm = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x4D4D));
  const __m256i jf = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x464A));
  const __m256i fi = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x4946));
  const __m256i zeroThree = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x0300));
  const __m256i threeZero = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x0003));
  return _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(mm, jf), _mm256_or_si256(fi, zeroThree)), threeZero);
}

__attribute__((target("avx2"))) uint32_t nextPairBlockAvx2(const uint8_t* bytes, uint32_t block, uint32_t limit,
                                                           uint32_t* pairs) {
  const __m256i firstLane = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (; block < limit; block += kBlockBytes) {
    prefetchAhead(bytes + block);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + block));
    const __m256i compound = _mm256_and_si256(_mm256_cmpeq_epi16(low, _mm256_set1_epi16(kCompoundPair)), firstLane);
    const __m256i first = _mm256_or_si256(signaturePairsWide(low), compound);
    const __m256i second = signaturePairsWide(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + block + 32)));
    const __m256i any = _mm256_or_si256(first, second);
    if (!_mm256_testz_si256(any, any)) {
      // Packing works within each 128-bit half: the quarters are put back
      // in order after it.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
      *pairs = static_cast<uint32_t>(_mm256_movemask_epi8(packed));
      return block;
    }
  }
  return block;
}

// And a whole block at once with AVX-512BW.
__attribute__((target("avx512bw"))) uint32_t nextPairBlockAvx512(const uint8_t* bytes, uint32_t block, uint32_t limit,
                                                                 uint32_t* pairs) {
  const __m512i mm = _mm512_set1_epi16(0x4D4D);
  const __m512i jf = _mm512_set1_epi16(0x464A);
  const __m512i fi = _mm512_set1_epi16(0x4946);
  const __m512i zeroThree = _mm512_set1_epi16(0x0300);
  const __m512i threeZero = _mm512_set1_epi16(0x0003);
  const __m512i compound = _mm512_set1_epi16(kCompoundPair);
  for (; block < limit; block += kBlockBytes) {
    prefetchAhead(bytes + block);
    const __m512i v = _mm512_loadu_si512(bytes + block);
    const __mmask32 any = _mm512_cmpeq_epi16_mask(v, mm) | _mm512_cmpeq_epi16_mask(v, jf) |
                          _mm512_cmpeq_epi16_mask(v, fi) | _mm512_cmpeq_epi16_mask(v, zeroThree) |
                          _mm512_cmpeq_epi16_mask(v, threeZero) | _mm512_mask_cmpeq_epi16_mask(1, v, compound);
    if (any != 0) {
      *pairs = any;
      return block;
    }
  }
  return block;
}

using PairScan = uint32_t (*)(const uint8_t*, uint32_t, uint32_t, uint32_t*);

// The widest the processor has; TDB_CARVE_VECTORS=sse2 or avx2 caps it, so
// that each can be run on one machine.
PairScan widestPairScan() {
  const char* cap = std::getenv("TDB_CARVE_VECTORS");
  const std::string_view widest = cap != nullptr ? cap : "";
  if (widest != "sse2" && widest != "avx2" && __builtin_cpu_supports("avx512bw")) return nextPairBlockAvx512;
  if (widest != "sse2" && __builtin_cpu_supports("avx2")) return nextPairBlockAvx2;
  return nextPairBlockSse2;
}

uint32_t nextPairBlock(const uint8_t* bytes, uint32_t block, uint32_t limit, uint32_t* pairs) {
  static const PairScan scan = widestPairScan();
  return scan(bytes, block, limit, pairs);
}
#else
constexpr bool kBlockFilter = false;
uint32_t nextPairBlock(const uint8_t*, uint32_t block, uint32_t, uint32_t*) {
  return block;
}
#endif

// The most bytes before its pair at an even offset that a signature begins.
constexpr uint32_t kPairLead = 4;

// A compound file whose header is at `at` of the image (a 512-byte boundary).
void findCompoundFile(ImageSource& image, uint64_t at, const uint8_t* header, ChunkFinds& out) {
  const uint64_t extent = compoundExtent(image, at, header);
  if (extent == 0) return;
  CarveFind find;
  find.offset = at;
  find.kind = CarveKind::compoundFile;
  find.extent = extent;
  out.finds.push_back(std::move(find));
}

// "CMMM" at `s`: an entry when its header checksum holds for a layout (the
// read side's test, as its resync scan makes it), else perhaps a cache file
// header, kept until the entries are grouped.
void findEntry(ImageSource& image, uint64_t at, const uint8_t* bytes, uint32_t s, uint32_t got, ChunkFinds& out) {
  // Vista's entries and the later ones checksum the same 48 bytes, so the
  // checksum alone does not tell them apart: the layout whose sizes add up
  // within the entry is taken, else the first whose checksum holds.
  const cachelayout::Layout* chosen = nullptr;
  CacheEntryHeader chosenHeader{};
  for (const cachelayout::Layout* layout : kEntryLayouts) {
    CacheEntryHeader header{};
    if (got - s < layout->entryHeaderSize || !isChecksummedEntry(*layout, bytes + s, &header)) continue;
    const bool agrees = uint64_t{layout->entryHeaderSize} + header.nameSize + header.paddingSize + header.dataSize <=
                        header.entrySize;
    if (chosen == nullptr || agrees) {
      chosen = layout;
      chosenHeader = header;
    }
    if (agrees) break;
  }
  if (chosen != nullptr) {
    out.finds.push_back(entryFind(image, at + s, *chosen, chosenHeader, bytes + s));
    return;
  }
  if (got - s < cachelayout::kMaxFileHeaderSize) return;
  const uint32_t version = loadU32(bytes + s + cachelayout::kVersionField);
  if (!isKnownCacheVersion(version)) return;
  const cachelayout::Layout& layout = cachelayout::layoutFor(version);
  out.headers.push_back({at + s, version, loadU32(bytes + s + layout.firstEntryField)});
}

// Every find that begins in [at, at + length) of the image, whose bytes (and
// the overlap after them) are `bytes`, `got` of them; `at` is a multiple of
// the compound files' alignment, as every window of a chunk begins.
void scanChunk(ImageSource& image, uint64_t at, const uint8_t* bytes, uint32_t length, uint32_t got, ChunkFinds& out) {
  assert(at % kCompoundAlignment == 0);
  static constexpr uint8_t vista[] = {24, 0, 0, 0, 3, 0, 0, 0};
  constexpr uint32_t markOffset = thumbstream::kJfifMarkOffset;
  if (got < 2) return;
  // Finds begin before `length`; a JFIF mark lies 18 bytes into its find.
  const uint32_t end = std::min(length + markOffset, got - 1);
  // Each position below `checked` has been told; each pair a block holds has
  // the positions told whose signature may hold it.
  uint32_t checked = 0;
  const auto tell = [&](uint32_t from, uint32_t to) {
    for (uint32_t p = std::max(from, checked); p < std::min(to, end); ++p) {
      const uint8_t* candidate = bytes + p;
      const bool starts = p < length;
      if (candidate[0] == 'C' && starts && got - p >= 4 && std::memcmp(candidate, "CMMM", 4) == 0) {
        findEntry(image, at, bytes, p, got, out);
      } else if (candidate[0] == 'I' && starts && got - p >= 8 && std::memcmp(candidate, "IMMM", 4) == 0) {
        findIndex(image, at + p, out);
      } else if (candidate[0] == 'J' && p >= markOffset && got - p >= 4 && std::memcmp(candidate, "JFIF", 4) == 0) {
        findXpStream(image, at + p, candidate, out);
      } else if (candidate[0] == 24 && starts && got - p >= thumbstream::kVistaHeaderSize + kSniffBytes &&
                 std::memcmp(candidate, vista, sizeof vista) == 0) {
        findVistaStream(image, at + p, candidate, out);
      } else if (candidate[0] == kCompoundSignature[0] && starts && (at + p) % kCompoundAlignment == 0 &&
                 got - p >= kCompoundHeaderBytes) {
        findCompoundFile(image, at + p, candidate, out);
      }
    }
    checked = std::max(checked, to);
  };
  uint32_t block = 0;
  if (kBlockFilter) {
    // Blocks that begin before `end` and lie whole in the bytes.
    const uint32_t limit = got >= kBlockBytes ? std::min(end, got - kBlockBytes + 1) : 0;
    uint32_t pairs = 0;
    for (block = nextPairBlock(bytes, 0, limit, &pairs); block < limit;
         block = nextPairBlock(bytes, block + kBlockBytes, limit, &pairs)) {
      // The positions whose signature may hold each pair.
      for (; pairs != 0; pairs &= pairs - 1) {
        const uint32_t pair = block + 2 * static_cast<uint32_t>(__builtin_ctz(pairs));
        tell(pair >= kPairLead ? pair - kPairLead : 0, pair + 1);
      }
    }
  }
  // The bytes after the last whole block, and the signatures whose pair
  // lies in them.
  tell(block >= kPairLead ? block - kPairLead : 0, end);
}

// The image with the bytes of the window being scanned: what a find reads
// within them is copied from memory, the rest read from the image.
class ReadWindow final : public ImageSource {
 public:
  ReadWindow(ImageSource& image, uint64_t at, const uint8_t* bytes, uint32_t size)
      : image_(image), at_(at), bytes_(bytes), size_(size) {}

  uint64_t size() const override { return image_.size(); }
  const char* kind() const override { return image_.kind(); }
  uint32_t read(uint64_t offset, uint8_t* buffer, uint32_t count) override {
    if (offset < at_ || offset - at_ > size_ || count > size_ - (offset - at_))
      return image_.read(offset, buffer, count);
    if (count != 0) std::memcpy(buffer, bytes_ + (offset - at_), count);
    return count;
  }

 private:
  ImageSource& image_;
  uint64_t at_;
  const uint8_t* bytes_;
  uint32_t size_;
};

// Groups the entries that lie end to end, with a file header that points at
// the first of them; an entry alone is a cache of one.
void groupCaches(CarveResult& result, const std::vector<HeaderCandidate>& headers) {
  CarveFind* previous = nullptr;
  for (CarveFind& find : result.finds) {
    if (find.kind != CarveKind::cacheEntry) continue;
    const bool follows = previous != nullptr && sameEntryHeader(*previous->layout, *find.layout) &&
                         previous->offset + previous->entrySize == find.offset;
    if (!follows) {
      CarvedCache cache;
      cache.offset = cache.firstEntry = find.offset;
      cache.layout = find.layout;
      result.caches.push_back(cache);
    }
    CarvedCache& cache = result.caches.back();
    ++cache.entries;
    cache.end = find.offset + find.entrySize;
    find.cache = result.caches.size() - 1;
    previous = &find;
  }
  // The headers by the first entry they point at.
  std::unordered_multimap<uint64_t, const HeaderCandidate*> byFirstEntry;
  for (const HeaderCandidate& header : headers) {
    if (header.firstEntry != 0) byFirstEntry.emplace(header.offset + header.firstEntry, &header);
  }
  for (CarvedCache& cache : result.caches) {
    const auto [first, last] = byFirstEntry.equal_range(cache.firstEntry);
    for (auto candidate = first; candidate != last; ++candidate) {
      const HeaderCandidate& header = *candidate->second;
      const cachelayout::Layout& layout = cachelayout::layoutFor(header.version);
      if (!sameEntryHeader(layout, *cache.layout)) continue;
      cache.hasFileHeader = true;
      cache.offset = header.offset;
      cache.version = header.version;
      cache.layout = &layout;
      break;
    }
  }
  for (CarveFind& find : result.finds) {
    if (find.kind == CarveKind::cacheEntry && result.caches[find.cache].hasFileHeader) {
      find.layout = result.caches[find.cache].layout;
    }
  }
}

// The picture of each thumbnail stream of the compound file `fileName`
// whose records are `records`, its header stripped; a stream that does not
// read whole is left out, as its listing says.
std::vector<CarvedStream> readCarvedStreams(const WideString& fileName, const FileRecords& records) {
  std::vector<CarvedStream> streams;
  CompoundWalk walk;
  if (walk.open(fileName.c_str(), false) != STATUS_OK) return streams;
  for (size_t i = 0; i < records.entries.size(); ++i) {
    const PageRecord& element = records.entries[i];
    if (!element.isStream || element.page == 0 || element.payload == PayloadFormat::none || !element.holdsAllBytes ||
        element.streamSize <= element.headerSize || element.streamSize > maxCarvedCompoundBytes) {
      continue;
    }
    // The name's own units: its UTF-8 is not them for a name with lone surrogates.
    const WideString name = element.streamExact.empty()
                                ? toWide(element.stream)
                                : WideString(element.streamExact.begin(), element.streamExact.end());
    ComRef<IStream> stream;
    if (walk.openStream(name.c_str(), &stream) != S_OK) continue;
    LARGE_INTEGER start{};
    start.QuadPart = element.headerSize;
    CarvedStream carved{i, element.payload, std::vector<uint8_t>(element.streamSize - element.headerSize)};
    ULONG got = 0;
    if (stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK ||
        stream->Read(carved.picture.data(), static_cast<ULONG>(carved.picture.size()), &got) != S_OK ||
        got != carved.picture.size()) {
      continue;
    }
    streams.push_back(std::move(carved));
  }
  return streams;
}

// Lists each compound file from a private copy of its bytes, read as `info`
// reads a Thumbs.db; one whose storage does not open, or that holds no
// stream, is dropped. Fragments inside a listed file are marked as its.
void listCompoundFiles(ImageSource& image, CarveResult& result) {
  std::unique_ptr<PrivateCopy> copies;
  std::vector<CarveFind> kept;
  kept.reserve(result.finds.size());
  for (CarveFind& find : result.finds) {
    if (find.kind != CarveKind::compoundFile) {
      kept.push_back(std::move(find));
      continue;
    }
    if (copies == nullptr) {
      copies = std::make_unique<PrivateCopy>();
      if (!copies->make(result.error)) return;
    }
    const uint64_t held = std::min(find.extent, result.imageSize - find.offset);
    find.whole = held == find.extent;
    std::string bytes(held, '\0');
    bytes.resize(image.read(find.offset, reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(held)));
    const std::string name = "compound-" + std::to_string(find.offset) + ".db";
    std::string error;
    if (!copies->store(name, bytes, error)) {
      result.error = error;
      continue;
    }
    const WideString copy = hostNameOf(utf8Of(copies->folder() / name));
    auto records = std::make_shared<FileRecords>(readFileRecords(copy, FORMAT_TDB));
    const bool listed = records->status == STATUS_OK && !records->isCache &&
                        std::any_of(records->entries.begin(), records->entries.end(),
                                    [](const PageRecord& element) { return element.isStream; });
    if (!listed) continue;
    find.streams = readCarvedStreams(copy, *records);
    find.records = std::move(records);
    kept.push_back(std::move(find));
  }
  result.finds = std::move(kept);
  for (const CarveFind& file : result.finds) {
    if (file.kind != CarveKind::compoundFile) continue;
    for (CarveFind& find : result.finds) {
      const bool fragment = find.kind == CarveKind::xpStream || find.kind == CarveKind::vistaStream;
      if (fragment && find.offset > file.offset && find.offset - file.offset < file.extent) find.within = file.offset;
    }
  }
}

// How a worker takes a chunk's bytes: mapped where that costs no more than
// copying them (mappedwindow.h), else copied a window at a time.
// TDB_CARVE_READ=copy or map fixes one, so that each can be run anywhere.
enum class ChunkReading { adaptive, mapped, copied };

ChunkReading chunkReading() {
  const char* fixed = std::getenv("TDB_CARVE_READ");
  const std::string_view reading = fixed != nullptr ? fixed : "";
  if (reading == "copy") return ChunkReading::copied;
  if (reading == "map") return ChunkReading::mapped;
  return ChunkReading::adaptive;
}

// After a mapped chunk that cost more than copying it, one chunk is copied
// before mapping is tried again, then twice as many after each costly map
// that follows, up to this many. The page cache mostly holds a file in pages
// of one size, but not all of it: the first megabytes a file is read in by
// are held in small pages however the rest is held.
constexpr uint32_t kMostCopiedAfterCostlyMap = 15;

// One worker's means of reading chunks, kept from chunk to chunk.
class ChunkReader {
 public:
  // Every find that begins in the `length` bytes of the image from `chunk`.
  void scan(ImageSource& image, ChunkReading reading, uint64_t chunk, uint32_t length, ChunkFinds& out) {
    if (reading != ChunkReading::copied && scanMapped(image, reading, chunk, length, out)) return;
    scanCopied(image, chunk, length, out);
  }

 private:
  // The chunk and its overlap in place; false, having found nothing, when
  // they are to be copied instead: mapping is not to be tried now, or fails,
  // or a page of them could not be read.
  bool scanMapped(ImageSource& image, ChunkReading reading, uint64_t chunk, uint32_t length, ChunkFinds& out) {
    if (copiesBeforeMapping_ != 0) {
      --copiesBeforeMapping_;
      return false;
    }
    if (!windowTried_) {
      windowTried_ = true;
      window_ = image.mappedWindow(carveChunkBytes + kOverlapBytes);
    }
    if (window_ == nullptr) return false;
    const auto wanted = static_cast<uint32_t>(
        std::min<uint64_t>(length + uint64_t{kOverlapBytes}, image.size() - chunk));
    const uint8_t* bytes = window_->map(chunk, wanted);
    if (bytes == nullptr) return false;
    // A window at a time, so that the compound files' boundaries are
    // looked at while the scan's bytes are still in the processor's cache.
    ChunkFinds finds;
    ReadWindow held(image, chunk, bytes, wanted);
    for (uint32_t window = 0; window < length; window += kWindowBytes) {
      scanChunk(held, chunk + window, bytes + window, std::min(kWindowBytes, length - window), wanted - window, finds);
    }
    if (reading == ChunkReading::adaptive && (window_->costly() || !window_->held())) {
      copiesBeforeMapping_ = copiesAfterCostlyMap_;
      copiesAfterCostlyMap_ = std::min(2 * copiesAfterCostlyMap_, kMostCopiedAfterCostlyMap);
    } else {
      copiesAfterCostlyMap_ = 1;
    }
    if (!window_->held()) return false;
    out = std::move(finds);
    return true;
  }

  // The chunk a window at a time, each scanned while its bytes are still in
  // the processor's cache.
  void scanCopied(ImageSource& image, uint64_t chunk, uint32_t length, ChunkFinds& out) {
    if (bytes_.empty()) bytes_.resize(kWindowBytes + kOverlapBytes);
    for (uint32_t window = 0; window < length; window += kWindowBytes) {
      const uint64_t at = chunk + window;
      const uint32_t part = std::min(kWindowBytes, length - window);
      const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(part + uint64_t{kOverlapBytes}, image.size() - at));
      const uint32_t got = image.read(at, bytes_.data(), wanted);
      ReadWindow held(image, at, bytes_.data(), got);
      scanChunk(held, at, bytes_.data(), std::min(part, got), got, out);
    }
  }

  std::vector<uint8_t> bytes_;
  std::unique_ptr<MappedWindow> window_;
  bool windowTried_ = false;
  uint32_t copiesBeforeMapping_ = 0;
  uint32_t copiesAfterCostlyMap_ = 1;
};

}  // namespace

const char* carveKindName(CarveKind kind) {
  switch (kind) {
    case CarveKind::cacheEntry: return "entry";
    case CarveKind::compoundFile: return "compound";
    case CarveKind::xpStream: return "xp-stream";
    case CarveKind::vistaStream: return "vista-stream";
    case CarveKind::index: return "index";
  }
  return "";
}

std::string carvedRelease(const cachelayout::Layout* layout, uint32_t version) {
  if (layout == nullptr) return "";
  if (version == 0 && layout->version == 32) return "Windows 8 to 11";
  return layout->release;
}

std::string carvedRelease(const CarveFind& find, const CarveResult& result) {
  const uint32_t version = find.cache < result.caches.size() ? result.caches[find.cache].version : 0;
  return carvedRelease(find.layout, version);
}

CarveResult carveImage(ImageSource& image, const std::string& label, int32_t jobs) {
  CarveResult result;
  result.imageSize = image.size();
  const uint64_t chunks = (result.imageSize + carveChunkBytes - 1) / carveChunkBytes;
  std::vector<ChunkFinds> found(chunks);
  std::vector<ChunkReader> workers(static_cast<size_t>(std::max(1, jobs)));
  const ChunkReading reading = chunkReading();
  ProgressBar bar(label, static_cast<int64_t>(result.imageSize), ProgressUnit::bytes);
  std::mutex barLock;
  std::atomic<uint64_t> done{0};
  forEachUnit(workers, chunks, [&](ChunkReader& worker, size_t c) {
    const uint64_t chunk = uint64_t{c} * carveChunkBytes;
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(carveChunkBytes, result.imageSize - chunk));
    worker.scan(image, reading, chunk, length, found[c]);
    const uint64_t now = done += length;
    std::lock_guard<std::mutex> lock(barLock);
    bar.update(static_cast<int64_t>(now));
  });
  bar.finish();
  std::vector<HeaderCandidate> headers;
  for (ChunkFinds& chunk : found) {
    for (CarveFind& find : chunk.finds) result.finds.push_back(std::move(find));
    headers.insert(headers.end(), chunk.headers.begin(), chunk.headers.end());
  }
  found.clear();
  std::stable_sort(result.finds.begin(), result.finds.end(), [](const CarveFind& a, const CarveFind& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.kind < b.kind;
  });
  groupCaches(result, headers);
  listCompoundFiles(image, result);
  return result;
}

std::vector<uint8_t> carvedPictureBytes(ImageSource& image, const CarveFind& find) {
  // A stated size is checked before anything is taken for it.
  if (find.picture.size == 0 || find.picture.size > maxStoredPayloadBytes) return {};
  std::vector<uint8_t> bytes(find.picture.size);
  bytes.resize(image.read(find.picture.offset, bytes.data(), find.picture.size));
  return bytes;
}

}  // namespace tdb
