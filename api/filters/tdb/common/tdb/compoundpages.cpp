#include "filters/tdb/common/tdb/compoundpages.h"

#include <cstring>

#include "common/comref.h"
#include "common/storage.h"
#include "filters/tdb/common/read/compoundwalk.h"
#include "filters/tdb/common/read/keptcensus.h"
#include "filters/tdb/common/read/sessionstorage.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "filters/tdb/common/tdb/tdbunit.h"
#include "filters/tdb/common/tdb/type1picture.h"
#include "host/services.h"

namespace {

// A stream's statistics without a name; released with the stream.
struct StreamStatistics {
  STATSTG stat{};
  ~StreamStatistics() { CoTaskMemFree(stat.pwcsName); }
};

}  // namespace

int32_t compoundPicture(const CompoundPage& page, uint32_t size, FileInfoRecord* record, PagePicture* picture) {
  const uint8_t* data = page.data.get();
  if (data != nullptr && thumbstream::vistaPicture(data, page.bytesRead, page.streamSize, record) != 0) {
    const uint32_t header = thumbstream::kVistaHeaderSize;
    picture->bytes = data + header;
    picture->size = size > header ? size - header : 0;
    return STATUS_OK;
  }
  fillJpegTemplate(record);
  const thumbstream::Type1Frame frame =
      data != nullptr ? thumbstream::readType1Frame(data, page.bytesRead, page.streamSize) : thumbstream::Type1Frame{};
  if (frame.agrees()) {
    uint32_t jpegSize = 0;
    if (const int32_t status = type1::assembleJpeg(data, size, &picture->assembled, &jpegSize); status != STATUS_OK) {
      return status;
    }
    picture->bytes = picture->assembled.get();
    picture->size = jpegSize;
    picture->type1 = true;
    picture->statedWidth = frame.statedWidth;
    picture->statedHeight = frame.statedHeight;
    return STATUS_OK;
  }
  picture->bytes = data;
  picture->size = size;
  return STATUS_OK;
}

void fillJpegTemplate(FileInfoRecord* record) {
  std::memset(record, 0, sizeof *record);
  record->structSize = FILE_INFO_RECORD_SIZE;
  record->format = FORMAT_JPEG;
  record->infoFlags = INFO_FLAGS_TEMPLATE;
}

int32_t readCompoundPage(const WideChar* fileName, const WideChar* element, CompoundPage* out,
                         SessionStorage* session, const FileVersion* version) {
  out->data.reset();
  out->streamSize = 0;
  out->bytesRead = 0;
  out->opened = false;

  // The census has just found the file a compound file (or an unchanged one
  // to be one): it is not probed again before it is opened.
  ComRef<IStorage> opened;
  IStorage* storage = sessionStorageFor(session, version);
  if (storage == nullptr) {
    if (const int32_t status = openCompoundFile(fileName, opened.put()); status != STATUS_OK) return status;
    storage = opened.get();
  }
  if (element == nullptr) return STATUS_OK;

  // Declared after the storage: released before it.
  ComRef<IStream> stream;
  StreamStatistics statistics;
  // A stream that cannot be opened is read as nothing at all would be; the
  // file may no longer be the one the session opened.
  if (openElementStream(storage, element, &stream) != S_OK) {
    releaseSessionStorage(session);
    return STATUS_READ_FAILED;
  }
  out->opened = true;
  keepSessionStorage(session, fileName, version, &opened);
  LARGE_INTEGER start{};
  (void)stream->Seek(start, STREAM_SEEK_SET, nullptr);
  (void)stream->Stat(&statistics.stat, STATFLAG_NONAME);

  const uint32_t streamSize = static_cast<uint32_t>(statistics.stat.cbSize.QuadPart);
  // The buffer holds one cleared byte past the content; a size of 4 GiB - 1
  // has no such buffer.
  if (streamSize == UINT32_MAX) return STATUS_NO_MEMORY;
  HostBlock data(streamSize + 1, 1, TDB_UNIT_TAG);
  if (data.get() == nullptr) return STATUS_NO_MEMORY;
  std::memset(data.get(), 0, static_cast<size_t>(streamSize) + 1);

  ULONG bytesRead = 0;
  if (stream->Read(data.get(), streamSize, &bytesRead) != S_OK) return STATUS_READ_FAILED;
  out->data = std::move(data);
  out->streamSize = streamSize;
  out->bytesRead = bytesRead;
  return STATUS_OK;
}

int32_t censusStatus(int32_t counted, uint32_t count) {
  if (counted == STATUS_NO_MEMORY) return STATUS_NO_MEMORY;
  return counted == STATUS_OK && count != 0 ? STATUS_OK : STATUS_BAD_FORMAT;
}

int32_t readCensusPage(const WideChar* fileName, PageSelector select, ThumbnailIndex* index, uint32_t* count,
                       CensusPages* pages, int32_t* page, CompoundPage* out) {
  *page = select(pages->requested, *count);
  const int32_t status =
      readCompoundPage(fileName, pages->elementOf(*page, *count), out, pages->session, pages->keptVersion());
  if (status == STATUS_OK || status == STATUS_NO_MEMORY || out->opened) return status;
  // The file is not what the census's answer was for.
  const int32_t recounted = recountAfterFailedPage(fileName, count, index, pages);
  if (recounted == 0) return status;
  if (const int32_t failed = censusStatus(recounted, *count); failed != STATUS_OK) return failed;
  *page = select(pages->requested, *count);
  const int32_t again =
      readCompoundPage(fileName, pages->elementOf(*page, *count), out, pages->session, pages->keptVersion());
  // Not even the new count's page opens: the next census counts again.
  if (again != STATUS_OK && again != STATUS_NO_MEMORY && !out->opened && pages->answer != CensusPages::Answer::counted) {
    keptcensus::forget(pages->version);
  }
  return again;
}
