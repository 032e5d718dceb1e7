#include "filters/tdb/common/read/census.h"

#include <cstring>

#include "common/docutils/docutils.h"
#include "common/storage.h"
#include "common/comref.h"
#include "filters/tdb/common/read/catalog.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "host/services.h"

namespace {

// The bytes of every stream the census reads: the XP header and the first
// bytes of its picture, up to and past the "JFIF" mark.
constexpr uint32_t kPrefixBytes = 25;
static_assert(kPrefixBytes >= thumbstream::kJfifMarkOffset + sizeof thumbstream::kJfifMark);
// A Vista/7 stream is told by its header and its payload's first bytes, which
// lie past the prefix.
constexpr uint32_t kVistaPrefixBytes = thumbstream::kVistaHeaderSize + thumbstream::kPayloadSniffBytes;

// "JFIF" where a JFIF picture begins after an XP stream's header.
bool holdsJfif(const uint8_t* prefix) {
  return std::memcmp(prefix + thumbstream::kJfifMarkOffset, thumbstream::kJfifMark, sizeof thumbstream::kJfifMark) ==
         0;
}

// Until the first thumbnail is counted, every stream must show at least one
// mark of a thumbnail database's streams: the Catalog's header length or
// version, or one letter of an XP picture's "JFIF"; anything else means this
// is not a thumbnail database.
bool passesGate(const uint8_t* prefix) {
  if (prefix[0] == kCatalogHeaderLength || prefix[kCatalogVersionField] == kCatalogVersion) return true;
  for (uint32_t i = 0; i < sizeof thumbstream::kJfifMark; ++i) {
    if (prefix[thumbstream::kJfifMarkOffset + i] == thumbstream::kJfifMark[i]) return true;
  }
  return false;
}

// Everything one census holds, released on every return in the order the
// platform expects: names first, then the enumerator, then the storage.
struct CensusState {
  IStorage* storage = nullptr;
  IEnumSTATSTG* enumerator = nullptr;
  STATSTG root{};
  STATSTG element{};

  ~CensusState() {
    releaseElementName();
    CoTaskMemFree(root.pwcsName);
    if (enumerator != nullptr) enumerator->Release();
    if (storage != nullptr) storage->Release();
  }
  void releaseElementName() {
    CoTaskMemFree(element.pwcsName);
    element.pwcsName = nullptr;
  }
};

}  // namespace

int32_t runCensus(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index) {
  if (isCompoundFile(fileName) != STATUS_OK) return STATUS_READ_FAILED;

  CensusState state;
  if (const int32_t status = openCompoundFile(fileName, &state.storage); status != STATUS_OK) return status;
  if (state.storage->Stat(&state.root, STATFLAG_DEFAULT) != S_OK) return STATUS_READ_FAILED;
  if (state.storage->EnumElements(0, nullptr, 0, &state.enumerator) != S_OK) return STATUS_READ_FAILED;

  uint32_t counted = 0;
  const auto storeCount = [&] {
    *thumbnailCount = counted;
    if (index != nullptr) index->count = counted;
  };
  for (;;) {
    std::memset(&state.element, 0, sizeof state.element);
    ULONG fetched = 0;
    const HRESULT next = state.enumerator->Next(1, &state.element, &fetched);
    if (next != S_OK || fetched == 0 || state.element.type != STGTY_STREAM) {
      storeCount();
      // The end of the enumeration, or a failure of it, ends the census with
      // what was counted so far; so does an enumerator that answers S_OK
      // without an element, which would otherwise be asked for ever.
      if (next != S_OK || fetched == 0) return STATUS_OK;
      state.releaseElementName();
      continue;
    }

    uint8_t prefix[kVistaPrefixBytes] = {};
    ComRef<IStream> stream;
    const HRESULT opened =
        state.storage->OpenStream(state.element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put());
    if (opened != S_OK || !stream) return STATUS_READ_FAILED;
    ULONG bytesRead = 0;  // a stream shorter than the prefix leaves zeros
    HRESULT read = stream->Read(prefix, kPrefixBytes, &bytesRead);
    const uint64_t streamSize = state.element.cbSize.QuadPart;
    bool vista = false;
    if (read == S_OK && bytesRead == kPrefixBytes && streamSize >= kVistaPrefixBytes &&
        thumbstream::hasVistaHeader(prefix, streamSize)) {
      read = stream->Read(prefix + kPrefixBytes, kVistaPrefixBytes - kPrefixBytes, &bytesRead);
      FileInfoRecord scratch;
      vista = read == S_OK && thumbstream::vistaPicture(prefix, kVistaPrefixBytes, streamSize, &scratch) != 0;
    }
    stream.reset();  // released before the name, as the platform expects
    if (read != S_OK) return STATUS_READ_FAILED;

    if (counted == 0 && !vista && !passesGate(prefix)) return STATUS_READ_FAILED;
    if (vista || holdsJfif(prefix)) ++counted;
    state.releaseElementName();
  }
}
