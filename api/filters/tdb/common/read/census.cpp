#include "filters/tdb/common/read/census.h"

#include <cstring>

#include "common/docutils/docutils.h"
#include "common/storage.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "host/services.h"

namespace {

constexpr uint32_t kPrefixBytes = 25;
// A Vista/7 stream is told by its header and its payload's first bytes, which
// lie past the prefix.
constexpr uint32_t kVistaPrefixBytes = thumbstream::kVistaHeaderSize + thumbstream::kPayloadSniffBytes;

// "JFIF" where a JFIF picture begins 12 bytes into the stream.
bool holdsJfif(const uint8_t* prefix) { return std::memcmp(prefix + 18, "JFIF", 4) == 0; }

// Until the first thumbnail is counted, every stream must show at least one
// mark of a thumbnail stream; anything else means this is not a thumbnail
// database.
bool passesGate(const uint8_t* prefix) {
  return prefix[0] == 0x10 || prefix[2] == 0x07 || prefix[18] == 'J' || prefix[19] == 'F' || prefix[20] == 'I' ||
         prefix[21] == 'F';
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
    IStream* stream = nullptr;
    const HRESULT opened =
        state.storage->OpenStream(state.element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (opened != S_OK || stream == nullptr) {
      if (stream != nullptr) stream->Release();
      return STATUS_READ_FAILED;
    }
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
    stream->Release();
    if (read != S_OK) return STATUS_READ_FAILED;

    if (counted == 0 && !vista && !passesGate(prefix)) return STATUS_READ_FAILED;
    if (vista || holdsJfif(prefix)) ++counted;
    state.releaseElementName();
  }
}
