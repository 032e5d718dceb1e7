#include "filters/tdb/common/read/census.h"

#include "common/comref.h"
#include "common/storage.h"
#include "filters/tdb/common/read/catalog.h"
#include "filters/tdb/common/read/compoundwalk.h"
#include "filters/tdb/common/read/keptcensus.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "host/services.h"

namespace {

// The bytes of every stream the census reads: the XP header and the first
// bytes of its picture, up to and past the "JFIF" mark.
constexpr uint32_t kPrefixBytes = 25;
static_assert(kPrefixBytes >= thumbstream::kJfifMarkOffset + sizeof thumbstream::kJfifMark);
static_assert(thumbstream::kClassifyBytes > kPrefixBytes);
static_assert(thumbstream::kXpClassifyBytes <= kPrefixBytes);

// Until the first thumbnail is counted, every stream must show at least one
// mark of a thumbnail database's streams: the Catalog's header length or
// version, or one letter of an XP picture's "JFIF"; anything else means this
// is not a thumbnail database. A Vista/7 thumbnail passes as it counts.
bool passesGate(const uint8_t* prefix) {
  if (prefix[0] == kCatalogHeaderLength || prefix[kCatalogVersionField] == kCatalogVersion) return true;
  for (uint32_t i = 0; i < sizeof thumbstream::kJfifMark; ++i) {
    if (prefix[thumbstream::kJfifMarkOffset + i] == thumbstream::kJfifMark[i]) return true;
  }
  return false;
}

// Reads the first bytes of the walk's current stream: the 25 bytes of the
// prefix, and the rest of a Vista/7 header's picture mark or of a type-1
// stream's frame only for a stream that opens with such a header, so that XP
// streams see one read of 25. *got is what was read; the buffer holds zeros
// past it.
[[nodiscard]] HRESULT readStreamStart(IStream* stream, uint64_t streamSize, uint8_t (&prefix)[thumbstream::kClassifyBytes],
                                      uint32_t* got) {
  ULONG bytesRead = 0;
  HRESULT read = stream->Read(prefix, kPrefixBytes, &bytesRead);
  *got = bytesRead;
  const uint32_t needed = thumbstream::classifyBytesNeeded(prefix, streamSize);
  if (read == S_OK && bytesRead == kPrefixBytes && needed > kPrefixBytes && streamSize >= needed) {
    read = stream->Read(prefix + kPrefixBytes, needed - kPrefixBytes, &bytesRead);
    *got += bytesRead;
  }
  return read;
}

}  // namespace

void CensusPages::Page::note(const WideChar* element) {
  noted = false;
  for (uint32_t i = 0; i < kElementNameUnits; ++i) {
    name[i] = element[i];
    if (element[i] == 0) {
      noted = true;
      return;
    }
  }
  name[0] = 0;
}

namespace {

// Counts the file, noting every page in `recording` when there is one.
// True in *enumerated when the enumeration ran to its end, so that the count
// is the whole file's.
int32_t countFile(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index, CensusPages* pages,
                  keptcensus::Recording* recording, bool* enumerated) {
  *enumerated = false;
  CompoundWalk walk;
  if (const int32_t status = walk.open(fileName, true); status != STATUS_OK) {
    return walk.failure() == CompoundWalk::Failure::open ? status : STATUS_READ_FAILED;
  }

  uint32_t counted = 0;
  const auto storeCount = [&] {
    *thumbnailCount = counted;
    if (index != nullptr) index->count = counted;
  };
  for (;;) {
    // The end of the enumeration, or a failure of it, ends the census with
    // what was counted so far.
    if (!walk.next()) {
      storeCount();
      *enumerated = walk.lastNext() == S_FALSE;
      return STATUS_OK;
    }
    if (!walk.elementIsStream()) {
      storeCount();
      continue;
    }

    uint8_t prefix[thumbstream::kClassifyBytes] = {};
    uint32_t got = 0;
    HRESULT read = E_FAIL;
    {
      ComRef<IStream> stream;
      if (walk.openStream(&stream) != S_OK) return STATUS_READ_FAILED;
      read = readStreamStart(stream.get(), walk.element().cbSize.QuadPart, prefix, &got);
    }  // the stream is released before the element's name, as the platform expects
    if (read != S_OK) return STATUS_READ_FAILED;

    const bool thumbnail = thumbstream::isThumbnailStream(prefix, got, walk.element().cbSize.QuadPart);
    if (counted == 0 && !thumbnail && !passesGate(prefix)) return STATUS_READ_FAILED;
    if (thumbnail) {
      ++counted;
      if (recording != nullptr) recording->addPage(walk.element().pwcsName);
      if (pages != nullptr) {
        const WideChar* name = walk.element().pwcsName;
        if (counted == 1) pages->firstPage.note(name);
        if (static_cast<int32_t>(counted) == pages->requested) pages->requestedPage.note(name);
        pages->lastPage.note(name);
      }
    }
    walk.releaseElementName();
  }
}

}  // namespace

int32_t runCensus(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index, CensusPages* pages) {
  CensusPages ownPages(0);
  if (pages == nullptr) pages = &ownPages;
  pages->answer = CensusPages::Answer::counted;

  FileVersion version;
  const bool settled = sessionFileVersion(pages->session, fileName, &version);
  if (settled && keptcensus::serve(version, thumbnailCount, pages)) {
    if (index != nullptr) index->count = *thumbnailCount;
    pages->answer = CensusPages::Answer::served;
    pages->version = version;
    return STATUS_OK;
  }

  // The version is taken before the file is read: a change while it is read
  // gives the file another version, so that what was read is never kept for
  // the new one.
  keptcensus::Recording recording;
  bool enumerated = false;
  const int32_t status =
      countFile(fileName, thumbnailCount, index, pages, settled ? &recording : nullptr, &enumerated);
  if (status == STATUS_OK && settled && enumerated && recording.keep(version)) {
    pages->answer = CensusPages::Answer::countedAndKept;
    pages->version = version;
  }
  return status;
}

int32_t recountAfterFailedPage(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index,
                               CensusPages* pages) {
  if (pages->answer == CensusPages::Answer::counted) return 0;
  keptcensus::forget(pages->version);
  if (pages->answer == CensusPages::Answer::countedAndKept) {
    pages->answer = CensusPages::Answer::counted;
    return 0;
  }
  SessionStorage* session = pages->session;
  *pages = CensusPages(pages->requested);
  pages->session = session;
  return runCensus(fileName, thumbnailCount, index, pages);
}
