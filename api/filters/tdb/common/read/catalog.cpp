/*
 * Decodes a Catalog held in memory, and converts stream names to thumbnail indexes and FILETIMEs
 * to text. readCatalog checks each record's stated length against the bytes left before it loads
 * the other fields, then hands the visitor a record whose name points into the caller's buffer.
 * The three functions share no state.
 */
#include "filters/tdb/common/read/catalog.h"

#include <cstdio>

#include "filters/tdb/common/read/cachefile.h"
#include "host/records.h"

namespace {

constexpr uint32_t kRecordFixedBytes = 16;  // length, index, time
constexpr uint32_t kMaxIndexDigits = 9;     // every such number fits in 32 bits

uint16_t loadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
using cachefile::loadU32;
using cachefile::loadU64;

}  // namespace

int32_t readCatalog(const uint8_t* bytes, uint32_t size, const CatalogVisitor& visitor) {
  // The size test comes first so that the loads after it stay inside the buffer. A header stating
  // more than 16 bytes is accepted, and records start after its stated length.
  if (size < kCatalogHeaderLength || loadU16(bytes) < kCatalogHeaderLength || loadU16(bytes) > size ||
      !isCatalogVersion(loadU16(bytes + kCatalogVersionField))) {
    return STATUS_BAD_FORMAT;
  }
  for (uint32_t at = loadU16(bytes); at < size;) {
    if (size - at < kRecordFixedBytes) return STATUS_BAD_FORMAT;
    const uint32_t length = loadU32(bytes + at);
    // The least length, 18, leaves room for one name unit and makes every pass move forward.
    if (length < kRecordFixedBytes + 2 || length > size - at) return STATUS_BAD_FORMAT;
    CatalogRecord record{};
    record.thumbnailIndex = loadU32(bytes + at + 4);
    record.modified = loadU64(bytes + at + 8);
    record.name = bytes + at + kRecordFixedBytes;
    const uint32_t units = (length - kRecordFixedBytes) / 2;
    while (record.nameUnits < units && loadU16(record.name + 2 * record.nameUnits) != 0) ++record.nameUnits;
    // Starts at the terminator, which is zero and changes nothing; without a terminator the loop
    // does not run and nameCut stays false.
    for (uint32_t i = record.nameUnits; i < units && !record.nameCut; ++i) {
      record.nameCut = loadU16(record.name + 2 * i) != 0;
    }
    visitor.visit(visitor.context, record);
    at += length;
  }
  return STATUS_OK;
}

bool thumbnailIndexOfStreamName(const WideChar* name, uint32_t* index) {
  uint32_t length = 0;
  while (name[length] != 0) {
    if (name[length] < '0' || name[length] > '9' || ++length > kMaxIndexDigits) return false;
  }
  // The index's leading digit is the name's last: a zero there is no index.
  if (length == 0 || (length > 1 && name[length - 1] == '0')) return false;
  uint32_t value = 0;
  // Runs from the last character back: "21" gives 1, then 1 * 10 + 2 = 12.
  for (uint32_t i = length; i-- > 0;) value = value * 10 + static_cast<uint32_t>(name[i] - '0');
  *index = value;
  return true;
}

void filetimeToUtcText(uint64_t filetime, char* text) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr int64_t kDaysFrom1601To1970 = 134774;
  const uint64_t seconds = filetime / kTicksPerSecond;
  const int64_t days = static_cast<int64_t>(seconds / 86400) - kDaysFrom1601To1970;
  const uint32_t secondOfDay = static_cast<uint32_t>(seconds % 86400);
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp counts months from March, so that a leap day ends the counted year; 10 and 11 are January
  // and February of the next civil year. A filetime of 0 gives dayOfYear 306, mp 10, day 1, month
  // 1, year 1601.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  // FILETIMEs end in the year 30828: every field fits its width.
  std::snprintf(text, kUtcTextSize, "%04u-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(year % 100000),
                static_cast<unsigned>(month % 100), static_cast<unsigned>(day % 100), secondOfDay / 3600 % 100,
                secondOfDay / 60 % 60, secondOfDay % 60);
}
