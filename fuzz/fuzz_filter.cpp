// Arbitrary bytes through the filter's exports, as a host would drive them:
// the bytes are served under a redirected name, so a compound file reaches
// the storage library through the filter's byte array and a cache file
// through the kernel's redirected file I/O. Every page the description
// reports is loaded into a destination of its description, row by row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filters/tdb/common/tdb/entrypoints.h"
#include "host/services.h"
#include "fuzzcheck.h"
#include "kernel/instrumentation.h"

namespace {

constexpr int32_t kMaxPagesLoaded = 4;

// What a host's row callback sees; its address travels in LoadCall.userData.
struct RowSink {
  BitmapRecord* destination = nullptr;
  int32_t rows = 0;
};

// Copies each row into the destination as a host does, and aborts, a finding,
// when the filter breaks its side: rows out of order or for another bitmap, or
// a row buffer that holds less than a destination row.
int32_t TDB_STDCALL copyRow(FileInfoRecord*, BitmapRecord* bitmap, const uint8_t* row, int32_t, int32_t index,
                            int32_t count, uint32_t userData) {
  auto* sink = reinterpret_cast<RowSink*>(static_cast<uintptr_t>(userData));
  if (bitmap != sink->destination || row == nullptr || count != 1 || index != sink->rows) std::abort();
  uint8_t* target = kernelBitmapRow(bitmap, index);
  const auto rowBytes = static_cast<uint32_t>(bitmap->bytesPerLine);
  if (target == nullptr || kernelLiveBlockSize(row) < rowBytes) std::abort();
  std::memcpy(target, row, rowBytes);
  ++sink->rows;
  return STATUS_OK;
}

}  // namespace

// The call log is for test suites; here it would only fill.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kernelSetCallLog(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WideChar* name = WIDE_TEXT("fuzz-input.db");
  if (kernelRedirectFromMemory(name, data, static_cast<uint32_t>(size)) != STATUS_OK) return 0;
  FilterCacheRecord cache{};
  const HostFile file = hostOpenFile(name, OPEN_READ, PERMIT_OTHERS_READ);
  if (file != HOST_INVALID_FILE) {
    for (int32_t page = 1; page <= kMaxPagesLoaded; ++page) {
      FileInfoRecord info{};
      info.structSize = FILE_INFO_RECORD_SIZE;
      LoadOptions options{};
      options.pageNumber = page;
      InfoCall infoCall{};
      infoCall.fileName = name;
      infoCall.fileHandle = file;
      infoCall.fileInfo = &info;
      infoCall.cache = &cache;
      infoCall.loadOptions = &options;
      infoCall.infoFromMemory = kernelInfoFromMemory;
      if (fltInfo(&infoCall) != STATUS_OK) break;

      BitmapRecord destination{};
      if (hostInitBitmap(&destination, BITMAP_RECORD_SIZE, info.width, info.height, info.bitsPerPixel) == STATUS_OK &&
          hostAllocBitmapPixels(&destination, 1) == STATUS_OK) {
        destination.preferredBitsPerPixel = info.bitsPerPixel;
        RowSink sink;
        sink.destination = &destination;
        LoadCall loadCall{};
        loadCall.fileName = name;
        loadCall.bitmap = &destination;
        loadCall.rowCallback = copyRow;
        loadCall.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sink));
        loadCall.fileInfo = &info;
        loadCall.cache = &cache;
        loadCall.loadOptions = &options;
        loadCall.loadFromMemory = kernelLoadFromMemory;
        // A load that succeeds has delivered every row of the destination.
        if (fltLoad(&loadCall) == STATUS_OK && sink.rows != destination.height) std::abort();
      }
      (void)hostReleaseBitmap(&destination);
      if (page >= info.totalPages) break;
    }
    (void)hostCloseFile(file);
  }
  (void)fltFreeData(static_cast<FilterPrivateData*>(cache.privateData), 0);
  kernelUnregisterRedirect(name);
  fuzzcheck::checkNothingLeaked();
  return 0;
}
