/*
 * Fills a zeroed buffer, sized up front, using field positions picked by version; every version
 * but 21 gets the 72-byte record layout. The header's counts go in first, then each record's hash,
 * flags and one offset per cache file.
 */
#include "indexwriter.h"

#include "cachewriter.h"

namespace indexwriter {

uint32_t cacheFiles(uint32_t version) { return version == 21 ? 5 : 14; }

std::vector<uint8_t> write(const File& file) {
  const bool windows7 = file.version == 21;
  const uint32_t signatureAt = windows7 ? 0 : 4;
  const uint32_t firstRecord = windows7 ? 24 : 0x90;
  const uint32_t recordSize = windows7 ? 32 : 72;
  // The offsets run to the record's end: 12 + 4 * 5 = 32, or 16 + 4 * 14 = 72.
  const uint32_t offsetsAt = windows7 ? 12 : 16;
  const uint32_t countsAt = windows7 ? 12 : 20;
  std::vector<uint8_t> bytes(firstRecord + recordSize * file.records.size(), 0);
  cachewriter::putU32(bytes, signatureAt, 0x4D4D4D49);  // "IMMM"
  cachewriter::putU32(bytes, signatureAt + 4, file.version);
  uint32_t used = 0;
  for (const Record& record : file.records) used += record.hash != 0 ? 1 : 0;
  cachewriter::putU32(bytes, countsAt, used);
  cachewriter::putU32(bytes, countsAt + 4, static_cast<uint32_t>(file.records.size()));
  if (!windows7) {
    // Fourteen sizes from 28 end at 84, where the entry counts begin; those end at 140, short of
    // the first record at 144. Longer lists are cut to stay within these bounds.
    for (size_t i = 0; i < file.cacheSizes.size() && i < 14; ++i) cachewriter::putU32(bytes, 28 + 4 * i, file.cacheSizes[i]);
    for (size_t i = 0; i < file.cacheEntries.size() && i < 14; ++i) {
      cachewriter::putU32(bytes, 84 + 4 * i, file.cacheEntries[i]);
    }
  }
  for (size_t r = 0; r < file.records.size(); ++r) {
    const Record& record = file.records[r];
    const size_t at = firstRecord + recordSize * r;
    cachewriter::putU32(bytes, at, static_cast<uint32_t>(record.hash));
    cachewriter::putU32(bytes, at + 4, static_cast<uint32_t>(record.hash >> 32));
    cachewriter::putU32(bytes, at + 8, record.flags);
    for (uint32_t i = 0; i < cacheFiles(file.version); ++i) {
      const uint32_t offset = i < record.offsets.size() ? record.offsets[i] : kNoEntry;
      // An unused record holds zeros here rather than kNoEntry, whatever offsets it was given.
      cachewriter::putU32(bytes, at + offsetsAt + 4 * i, record.hash != 0 ? offset : 0);
    }
  }
  return bytes;
}

}  // namespace indexwriter
