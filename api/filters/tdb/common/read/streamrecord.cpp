/*
 * Reports the root elements of a compound file to a visitor, one record each, in the order the
 * walk yields them. listCompoundFile reads a short prefix of each stream, from which
 * describeStream takes the header style, stated size and payload format. Page numbers come from
 * thumbstream::isThumbnailStream instead, so a stream may have a header style and still be no
 * page. Errors in single streams are kept until the walk ends, and the Catalog's records reach the
 * visitor before the Catalog's own element does.
 */
#include "filters/tdb/common/read/streamrecord.h"

#include <cstring>

#include "common/comref.h"
#include "common/storage.h"
#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/compoundwalk.h"
#include "filters/tdb/common/read/readunit.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "host/services.h"

namespace {

constexpr uint32_t kXpHeaderSize = thumbstream::kXpHeaderSize;
constexpr uint32_t kPrefixBytes = thumbstream::kClassifyBytes;
constexpr WideChar kCatalogName[] = WIDE_TEXT("Catalog");

// Case counts, and the whole name must match. A shorter name differs at its terminator, so the
// loop does not run past its end.
bool isCatalog(const WideChar* name) {
  size_t i = 0;
  for (; kCatalogName[i] != 0; ++i) {
    if (name[i] != kCatalogName[i]) return false;
  }
  return name[i] == 0;
}

// The header style and stated size from a stream's first bytes.
void describeStream(const uint8_t* prefix, uint32_t got, ElementRecord* record) {
  using cachefile::loadU32;
  FileInfoRecord scratch;
  // Windows XP writes 1 as the second word; other writers put the
  // thumbnail's index there, so only the header's size tells the style.
  if (got >= thumbstream::kType1HeaderSize && loadU32(prefix) == kXpHeaderSize &&
      loadU32(prefix + thumbstream::kType1KindField) == thumbstream::kType1Kind) {
    record->style = StreamStyle::type1;
    record->headerSize = thumbstream::kType1HeaderSize;
    record->type1 = thumbstream::readType1Frame(prefix, got, record->size);
    // A type-1 stream of 1028 bytes states 1000 here, its size less 28, while the XP header before
    // it states 1016 at byte 8.
    record->statedSize = loadU32(prefix + thumbstream::kType1PayloadSizeField);
    record->statedSizeFits = record->type1.secondHeaderFits;
    if (record->type1.frameFits) record->payloadFormat = FORMAT_JPEG;
    return;
  }
  // This must come after the type-1 test: both styles open with 12, and in the other order a
  // type-1 stream would be described as having a 12-byte header.
  if (got >= kXpHeaderSize && loadU32(prefix) == kXpHeaderSize) {
    record->style = StreamStyle::xp;
    record->headerSize = kXpHeaderSize;
  } else if (got >= thumbstream::kVistaHeaderSize && loadU32(prefix) == thumbstream::kVistaHeaderSize &&
             loadU32(prefix + 4) == thumbstream::kVistaKind) {
    record->style = StreamStyle::vista;
    record->headerSize = thumbstream::kVistaHeaderSize;
  } else {
    // A picture without a header is no page, but it is there to be seen.
    if (sniffLaterPayload(prefix, got, &scratch) == 1) record->payloadFormat = scratch.format;
    return;
  }
  // XP and Vista headers both keep the payload's size at byte 8.
  record->statedSize = loadU32(prefix + 8);
  // The size is compared with the header first so that the unsigned subtraction cannot wrap. An XP
  // stream of 5012 bytes fits when it states 5000.
  record->statedSizeFits = record->size >= record->headerSize && record->statedSize == record->size - record->headerSize;
  // Each style was chosen only with its whole header read, so got less headerSize cannot go below
  // zero.
  if (sniffLaterPayload(prefix + record->headerSize, got - record->headerSize, &scratch) == 1) {
    record->payloadFormat = scratch.format;
  }
}

// True when the stream's last byte reads.
bool holdsAllBytes(IStream* stream, uint64_t size) {
  // An empty stream has no last byte, and size - 1 would wrap.
  if (size == 0) return true;
  LARGE_INTEGER last{};
  last.QuadPart = static_cast<LONGLONG>(size - 1);
  uint8_t byte = 0;
  ULONG got = 0;
  return stream->Seek(last, STREAM_SEEK_SET, nullptr) == S_OK && stream->Read(&byte, 1, &got) == S_OK && got == 1;
}

[[nodiscard]] int32_t readCatalogStream(IStream* stream, uint64_t size, const CompoundListingVisitor& visitor) {
  // Without a catalog callback nothing is read, so a damaged or oversized Catalog does not change
  // the listing's result.
  if (visitor.catalog == nullptr) return STATUS_OK;
  if (size > kMaxCatalogBytes) return STATUS_BAD_FORMAT;
  const uint32_t bytes = static_cast<uint32_t>(size);
  // An empty Catalog asks for one byte rather than a block of none; readCatalog is then given
  // length 0.
  HostBlock data(bytes == 0 ? 1 : bytes, 1, READ_UNIT_TAG);
  if (data.get() == nullptr) return STATUS_NO_MEMORY;
  LARGE_INTEGER start{};
  // The prefix and last-byte reads have moved the stream's position, so it goes back to the start.
  if (stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK) return STATUS_READ_FAILED;
  ULONG got = 0;
  if (stream->Read(data.get(), bytes, &got) != S_OK) return STATUS_READ_FAILED;
  return readCatalog(data.get(), got, {visitor.context, visitor.catalog});
}

}  // namespace

int32_t listCompoundFile(const WideChar* fileName, const CompoundListingVisitor& visitor) {
  CompoundWalk walk;
  if (const int32_t status = walk.open(fileName, false); status != STATUS_OK) {
    return walk.failure() == CompoundWalk::Failure::enumeration ? STATUS_ENUM_FAILED : status;
  }

  int32_t catalogStatus = STATUS_OK;
  int32_t readStatus = STATUS_OK;
  uint32_t thumbnails = 0;
  while (walk.next()) {
    const STATSTG& element = walk.element();
    ElementRecord record{};
    record.position = walk.position();
    record.isStream = walk.elementIsStream();
    record.size = record.isStream ? element.cbSize.QuadPart : 0;
    record.created = filetimeValue(element.ctime);
    record.modified = filetimeValue(element.mtime);
    for (const WideChar* name = element.pwcsName;
         name != nullptr && *name != 0 && record.nameUnits < kMaxElementNameUnits - 1; ++name) {
      // At most 31 units are copied into the zeroed record, so the name stays terminated, as
      // isCatalog needs.
      record.name[record.nameUnits++] = *name;
    }
    // A stream that cannot be read is reported as such, and the listing goes
    // on: the elements after it are as much evidence as those before.
    ComRef<IStream> stream;
    // Zeroed for each element, because the JFIF test in isThumbnailStream looks at bytes 18 to 21
    // without asking how many were read.
    uint8_t prefix[kPrefixBytes] = {};
    ULONG got = 0;
    if (record.isStream && (walk.openStream(&stream) != S_OK || stream->Read(prefix, kPrefixBytes, &got) != S_OK)) {
      readStatus = STATUS_READ_FAILED;
    } else if (record.isStream) {
      describeStream(prefix, got, &record);
      record.holdsAllBytes = holdsAllBytes(stream.get(), record.size);
      if (thumbstream::isThumbnailStream(prefix, got, record.size)) record.page = ++thumbnails;
      if (isCatalog(record.name)) catalogStatus = readCatalogStream(stream.get(), record.size, visitor);
    }
    visitor.element(visitor.context, record);
  }
  // A stream that could not be read outranks a damaged Catalog when both occurred.
  return readStatus != STATUS_OK ? readStatus : catalogStatus;
}
