#include "filters/tdb/common/read/streamrecord.h"

#include <cstring>

#include "common/comref.h"
#include "common/docutils/docutils.h"
#include "common/storage.h"
#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/cacheentry.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/readunit.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "host/services.h"

namespace {

constexpr uint32_t kXpHeaderSize = thumbstream::kXpHeaderSize;
constexpr uint32_t kPrefixBytes = thumbstream::kVistaHeaderSize + thumbstream::kPayloadSniffBytes;
constexpr WideChar kCatalogName[] = WIDE_TEXT("Catalog");

// What a listing holds, released in the order the platform expects: the
// element's name, then (members go in reverse) the enumerator, the storage.
struct Listing {
  ComRef<IStorage> storage;
  ComRef<IEnumSTATSTG> enumerator;
  STATSTG element{};
  ~Listing() { CoTaskMemFree(element.pwcsName); }
};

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
  if (got >= kXpHeaderSize && loadU32(prefix) == kXpHeaderSize) {
    record->style = StreamStyle::xp;
    record->headerSize = kXpHeaderSize;
  } else if (got >= thumbstream::kVistaHeaderSize && loadU32(prefix) == thumbstream::kVistaHeaderSize &&
             loadU32(prefix + 4) == thumbstream::kVistaKind) {
    record->style = StreamStyle::vista;
    record->headerSize = thumbstream::kVistaHeaderSize;
  } else {
    return;
  }
  record->statedSize = loadU32(prefix + 8);
  record->statedSizeFits = record->size >= record->headerSize && record->statedSize == record->size - record->headerSize;
  if (sniffLaterPayload(prefix + record->headerSize, got - record->headerSize, &scratch) == 1) {
    record->payloadFormat = scratch.format;
  }
}

[[nodiscard]] int32_t readCatalogStream(IStream* stream, uint64_t size, const CompoundListingVisitor& visitor) {
  if (visitor.catalog == nullptr) return STATUS_OK;
  if (size > kMaxCatalogBytes) return STATUS_BAD_FORMAT;
  const uint32_t bytes = static_cast<uint32_t>(size);
  HostBlock data(bytes == 0 ? 1 : bytes, 1, READ_UNIT_TAG);
  if (data.get() == nullptr) return STATUS_NO_MEMORY;
  LARGE_INTEGER start{};
  if (stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK) return STATUS_READ_FAILED;
  ULONG got = 0;
  if (stream->Read(data.get(), bytes, &got) != S_OK) return STATUS_READ_FAILED;
  return readCatalog(data.get(), got, {visitor.context, visitor.catalog});
}

}  // namespace

int32_t listCompoundFile(const WideChar* fileName, const CompoundListingVisitor& visitor) {
  if (const int32_t status = isCompoundFile(fileName); status != STATUS_OK) return status;
  Listing listing;
  if (const int32_t status = openCompoundFile(fileName, listing.storage.put()); status != STATUS_OK) return status;
  if (listing.storage->EnumElements(0, nullptr, 0, listing.enumerator.put()) != S_OK) return STATUS_ENUM_FAILED;

  int32_t catalogStatus = STATUS_OK;
  for (uint32_t position = 1;; ++position) {
    CoTaskMemFree(listing.element.pwcsName);
    std::memset(&listing.element, 0, sizeof listing.element);
    ULONG fetched = 0;
    if (listing.enumerator->Next(1, &listing.element, &fetched) != S_OK || fetched == 0) break;

    ElementRecord record{};
    record.position = position;
    record.isStream = listing.element.type == STGTY_STREAM;
    record.size = record.isStream ? listing.element.cbSize.QuadPart : 0;
    for (const WideChar* name = listing.element.pwcsName;
         name != nullptr && *name != 0 && record.nameUnits < kMaxElementNameUnits - 1; ++name) {
      record.name[record.nameUnits++] = *name;
    }
    if (record.isStream) {
      ComRef<IStream> stream;
      if (listing.storage->OpenStream(listing.element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                      stream.put()) != S_OK ||
          !stream) {
        return STATUS_READ_FAILED;
      }
      uint8_t prefix[kPrefixBytes] = {};
      ULONG got = 0;
      if (stream->Read(prefix, kPrefixBytes, &got) != S_OK) return STATUS_READ_FAILED;
      describeStream(prefix, got, &record);
      if (isCatalog(record.name)) catalogStatus = readCatalogStream(stream.get(), record.size, visitor);
    }
    visitor.element(visitor.context, record);
  }
  return catalogStatus;
}
