#include "filters/tdb/common/tdb/compoundpages.h"

#include <cstring>

#include "common/docutils/docutils.h"
#include "common/storage.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "filters/tdb/common/tdb/tdbunit.h"
#include "host/services.h"

namespace {

// Everything readCompoundPage obtains but the data buffer, released on every
// return in one fixed order: the root's name, the enumerator, the storage,
// the stream, the element's name, the stream's name.
struct PageReadState {
  IStorage* storage = nullptr;
  IEnumSTATSTG* enumerator = nullptr;
  IStream* stream = nullptr;
  STATSTG root{};
  STATSTG element{};
  STATSTG streamStat{};

  ~PageReadState() {
    CoTaskMemFree(root.pwcsName);
    if (enumerator != nullptr) enumerator->Release();
    if (storage != nullptr) storage->Release();
    if (stream != nullptr) stream->Release();
    CoTaskMemFree(element.pwcsName);
    CoTaskMemFree(streamStat.pwcsName);
  }
};

}  // namespace

PagePicture compoundPicture(const CompoundPage& page, uint32_t size, FileInfoRecord* record) {
  if (page.data != nullptr && thumbstream::vistaPicture(page.data, page.bytesRead, page.streamSize, record) != 0) {
    const uint32_t header = thumbstream::kVistaHeaderSize;
    return {page.data + header, size > header ? size - header : 0};
  }
  fillJpegTemplate(record);
  return {page.data, size};
}

void fillJpegTemplate(FileInfoRecord* record) {
  std::memset(record, 0, sizeof *record);
  record->structSize = FILE_INFO_RECORD_SIZE;
  record->format = FORMAT_JPEG;
  record->infoFlags = INFO_FLAGS_TEMPLATE;
}

int32_t readCompoundPage(const WideChar* fileName, int32_t page, CompoundPage* out) {
  *out = CompoundPage{};
  if (isCompoundFile(fileName) != STATUS_OK) return STATUS_BAD_FORMAT;

  PageReadState state;
  if (const int32_t status = openCompoundFile(fileName, &state.storage); status != STATUS_OK) return status;
  if (state.storage->Stat(&state.root, STATFLAG_DEFAULT) != S_OK) return STATUS_READ_FAILED;
  if (state.storage->EnumElements(0, nullptr, 0, &state.enumerator) != S_OK) return STATUS_ENUM_FAILED;

  // Page N is the N-th element in the enumerator's order, whatever it is.
  (void)state.enumerator->Reset();
  if (page > 1) (void)state.enumerator->Skip(static_cast<ULONG>(page - 1));
  ULONG fetched = 0;
  const HRESULT next = state.enumerator->Next(1, &state.element, &fetched);
  if (next != S_OK || fetched == 0 || state.element.type != STGTY_STREAM) return STATUS_OK;

  // A stream that cannot be opened is read as nothing at all would be.
  if (state.storage->OpenStream(state.element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                &state.stream) != S_OK ||
      state.stream == nullptr) {
    return STATUS_READ_FAILED;
  }
  LARGE_INTEGER start{};
  (void)state.stream->Seek(start, STREAM_SEEK_SET, nullptr);
  (void)state.stream->Stat(&state.streamStat, STATFLAG_NONAME);

  const uint32_t streamSize = static_cast<uint32_t>(state.streamStat.cbSize.QuadPart);
  // The buffer holds one cleared byte past the content; a size of 4 GiB - 1
  // has no such buffer.
  if (streamSize == UINT32_MAX) return STATUS_NO_MEMORY;
  auto* data = static_cast<uint8_t*>(hostAlloc(streamSize + 1, 1, TDB_UNIT_TAG));
  if (data == nullptr) return STATUS_NO_MEMORY;
  std::memset(data, 0, static_cast<size_t>(streamSize) + 1);

  ULONG bytesRead = 0;
  if (state.stream->Read(data, streamSize, &bytesRead) != S_OK) {
    (void)hostFree(data, TDB_UNIT_TAG);
    return STATUS_READ_FAILED;
  }
  out->data = data;
  out->streamSize = streamSize;
  out->bytesRead = bytesRead;
  return STATUS_OK;
}
