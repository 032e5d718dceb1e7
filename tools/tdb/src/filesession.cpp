#include "filesession.h"

#include <cstring>

#include "host/services.h"
#include "kernel/host.h"

namespace tdb {
namespace {

// What the row callback needs: the destination it may write and what it saw.
// Its address travels through LoadCall.userData, a 32-bit word on this build.
struct RowSink {
  BitmapRecord* destination = nullptr;
  int32_t rowsDelivered = 0;
  int32_t lastRow = -1;
  bool outOfOrder = false;
};

// Copies one row into the destination. Rows arrive one at a time, in order;
// anything else, or a row outside the destination, stops the load.
int32_t TDB_STDCALL copyRow(FileInfoRecord*, BitmapRecord* bitmap, const uint8_t* row, int32_t, int32_t rowIndex,
                            int32_t rowCount, uint32_t userData) {
  auto* sink = reinterpret_cast<RowSink*>(static_cast<uintptr_t>(userData));
  if (sink == nullptr || bitmap != sink->destination || row == nullptr || rowCount != 1) return STATUS_READ_FAILED;
  if (rowIndex != sink->lastRow + 1) {
    sink->outOfOrder = true;
    return STATUS_READ_FAILED;
  }
  uint8_t* target = kernelBitmapRow(bitmap, rowIndex);
  if (target == nullptr) return STATUS_READ_FAILED;
  // A row fills one destination row, and the copy takes no more than the
  // kernel knows the filter's row buffer to hold: a narrower picture than the
  // description promised (a file changed since) stops the load instead.
  const auto rowBytes = static_cast<uint32_t>(bitmap->bytesPerLine);
  if (kernelLiveBlockSize(row) < rowBytes) return STATUS_READ_FAILED;
  std::memcpy(target, row, rowBytes);
  sink->lastRow = rowIndex;
  ++sink->rowsDelivered;
  return STATUS_OK;
}

std::string fromWideField(const WideChar* field, size_t units) { return toUtf8(field, units); }

// What the capturing decoder took: each thread's load has its own.
struct StoredPicture {
  std::vector<uint8_t>* bytes = nullptr;
  int32_t format = 0;
  bool taken = false;
};
thread_local StoredPicture* storedPicture = nullptr;

// The answer of the capturing decoder: no failure status of the filter's or
// the kernel's, so that the load's result tells a capture from a failure.
constexpr int32_t kPictureTaken = 2;

// Stands in for the host's decoder: keeps the bytes the filter hands over
// and decodes nothing, which ends the load.
int32_t TDB_STDCALL takeStoredPicture(const void* data, BitmapRecord*, int32_t, int32_t, int32_t, uint32_t size, void*,
                                      FileInfoRecord* info) {
  StoredPicture* target = storedPicture;
  if (target == nullptr) return STATUS_READ_FAILED;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes != nullptr) target->bytes->assign(bytes, bytes + size);
  target->format = info != nullptr ? info->format : 0;
  target->taken = true;
  return kPictureTaken;
}

}  // namespace

const char* containerName(int32_t format) {
  if (format == FORMAT_TDB_CACHE) return "cache";
  if (format == FORMAT_TDB) return "compound";
  return "unknown";
}

FileSession::FileSession(const FilterEntries& filter, WideString hostName)
    : filter_(filter), hostName_(std::move(hostName)) {}

FileSession::~FileSession() {
  // The private data outlives every call about the file and goes back to the
  // filter once, whether or not any call succeeded.
  (void)filter_.freeData(cache_.privateData, 0);
  cache_.privateData = nullptr;
  if (handle_ != HOST_INVALID_FILE) (void)hostCloseFile(handle_);
}

int32_t FileSession::open() {
  if (handle_ != HOST_INVALID_FILE) return STATUS_OK;
  handle_ = hostOpenFile(hostName_.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  return handle_ == HOST_INVALID_FILE ? STATUS_OPEN_FAILED : STATUS_OK;
}

int32_t FileSession::describe(int32_t page, PageInfo& info) {
  FileInfoRecord record{};
  record.structSize = FILE_INFO_RECORD_SIZE;
  LoadOptions options{};
  options.pageNumber = page;
  InfoCall call{};
  call.fileName = hostName_.c_str();
  call.fileHandle = handle_;
  call.fileInfo = &record;
  call.cache = &cache_;
  call.loadOptions = &options;
  call.infoFromMemory = kernelInfoFromMemory;
  const int32_t status = filter_.info(&call);
  if (status != STATUS_OK) return status;

  info.format = record.format;
  info.totalPages = record.totalPages;
  info.pageNumber = record.pageNumber;
  info.width = record.width;
  info.height = record.height;
  info.bitsPerPixel = record.bitsPerPixel;
  info.xResolution = record.xResolution;
  info.yResolution = record.yResolution;
  info.sizeInBytes = (uint64_t{record.sizeInBytesHigh} << 32) | record.sizeInBytesLow;
  info.compression = fromWideField(record.compression, COMPRESSION_NAME_CHARS);
  info.record = record;
  return STATUS_OK;
}

int32_t FileSession::load(const PageInfo& info, Picture& picture, std::string& detail) {
  if (info.width <= 0 || info.height <= 0) {
    detail = "the page has no pixels (" + std::to_string(info.width) + " x " + std::to_string(info.height) + ")";
    return STATUS_BAD_FORMAT;
  }
  int32_t status = picture.allocate(info.width, info.height, info.bitsPerPixel);
  if (status != STATUS_OK) {
    detail = "the kernel cannot hold a picture of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
             " at " + std::to_string(info.bitsPerPixel) + " bits per pixel";
    return status;
  }
  BitmapRecord* destination = picture.record();
  destination->preferredBitsPerPixel = info.bitsPerPixel;

  RowSink sink;
  sink.destination = destination;
  status = runLoad(info, destination, &sink, kernelLoadFromMemory);
  if (status != STATUS_OK) {
    if (sink.outOfOrder) detail = "the filter delivered rows out of order";
    return status;
  }
  if (sink.rowsDelivered != info.height) {
    detail =
        "the filter delivered " + std::to_string(sink.rowsDelivered) + " of " + std::to_string(info.height) + " rows";
    return STATUS_READ_FAILED;
  }
  return STATUS_OK;
}

int32_t FileSession::runLoad(const PageInfo& info, BitmapRecord* destination, void* sink, LoadFromMemoryFn decoder) {
  FileInfoRecord description = info.record;
  LoadOptions options{};
  options.pageNumber = info.pageNumber;
  LoadCall call{};
  call.fileName = hostName_.c_str();
  call.bitmap = destination;
  call.rowCallback = copyRow;
  call.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sink));
  call.fileInfo = &description;
  call.cache = &cache_;
  call.loadOptions = &options;
  call.loadFromMemory = decoder;
  return filter_.load(&call);
}

int32_t FileSession::loadStored(const PageInfo& info, std::vector<uint8_t>& bytes, int32_t& format) {
  bytes.clear();
  format = 0;
  // A destination without pixels: the bytes are taken before any are
  // needed, and a page the filter would draw white takes none either (its
  // load fails for want of a destination, and the caller takes the entry's
  // payload instead).
  BitmapRecord empty{};
  RowSink sink;
  sink.destination = &empty;
  StoredPicture stored;
  stored.bytes = &bytes;
  storedPicture = &stored;
  const int32_t status = runLoad(info, sink.destination, &sink, takeStoredPicture);
  storedPicture = nullptr;
  if (stored.taken && status == kPictureTaken) {
    format = stored.format;
    return STATUS_OK;
  }
  // A white page: the filter found no picture to hand over.
  return status;
}

}  // namespace tdb
