// The compound-file branch shared by the information query and the page load.
#pragma once

#include <cstdint>

#include "host/records.h"

// One page's stream of a compound file, read whole. `data` is null when the
// page's element is not a readable stream; the caller frees it with hostFree.
struct CompoundPage {
  uint8_t* data = nullptr;
  uint32_t streamSize = 0;  // low 32 bits of the stream's size
  uint32_t bytesRead = 0;   // what the stream's Read reported
};

// Selects page `page` as the page-th element of the root storage in
// enumeration order and reads its stream into a buffer of streamSize + 1
// cleared bytes. No storage object is left open on return.
[[nodiscard]] int32_t readCompoundPage(const WideChar* fileName, int32_t page, CompoundPage* out);

// Fills `record` as the template for a JFIF picture.
void fillJpegTemplate(FileInfoRecord* record);

// The information query's branch: describes `page` into `description`.
[[nodiscard]] int32_t describeCompoundPage(const WideChar* fileName, int32_t page, InfoFromMemoryFn infoFromMemory,
                                           FileInfoRecord* description);

// The page load's branch: counts the thumbnails, selects the page from the
// requested one and decodes it into `working`.
[[nodiscard]] int32_t decodeCompoundPage(const LoadCall* call, int32_t requestedPage, BitmapRecord* working,
                                         FileInfoRecord* workingInfo);
