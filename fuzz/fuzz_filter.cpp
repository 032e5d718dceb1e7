// Arbitrary bytes through the filter's exports, as a host would drive them:
// the bytes are served under a redirected name, so a compound file reaches
// the storage library through the filter's byte array and a cache file
// through the kernel's redirected file I/O. Every page the description
// reports is loaded once into a white destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filters/tdb/common/tdb/entrypoints.h"
#include "host/services.h"
#include "kernel/control.h"

namespace {

constexpr int32_t kMaxPagesLoaded = 4;

int32_t TDB_STDCALL acceptRow(FileInfoRecord*, BitmapRecord*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t) {
  return STATUS_OK;
}

void checkNothingLeaked() {
  KernelCounters counters{};
  kernelGetCounters(&counters);
  if (counters.liveBlocks != 0 || counters.openFiles != 0 || counters.trackedObjects != 0 ||
      counters.liveBitmaps != 0 || counters.misuses != 0 || kernelOpenMemoryRedirects() != 0) {
    std::abort();
  }
}

}  // namespace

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
        LoadCall loadCall{};
        loadCall.fileName = name;
        loadCall.bitmap = &destination;
        loadCall.rowCallback = acceptRow;
        loadCall.fileInfo = &info;
        loadCall.cache = &cache;
        loadCall.loadOptions = &options;
        loadCall.loadFromMemory = kernelLoadFromMemory;
        (void)fltLoad(&loadCall);
      }
      (void)hostReleaseBitmap(&destination);
      if (page >= info.totalPages) break;
    }
    (void)hostCloseFile(file);
  }
  (void)fltFreeData(static_cast<FilterPrivateData*>(cache.privateData), 0);
  kernelUnregisterRedirect(name);
  checkNothingLeaked();
  return 0;
}
