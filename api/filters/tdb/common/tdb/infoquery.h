// The information query behind fltInfo.
#pragma once

#include <cstdint>

#include "host/records.h"

// Describes the requested page of the file into call->fileInfo and keeps the
// file's index in call->cache for later calls.
[[nodiscard]] int32_t queryFileInfo(InfoCall* call);

// Writes the container's description into the caller's record: format,
// page count and number, the page's description and its uncompressed size.
void reportFileInfo(FileInfoRecord* out, const FileInfoRecord& description, int32_t isCacheFile,
                    uint32_t thumbnailCount, int32_t page);

// Bytes of an uncompressed image: rows padded to 4 bytes, times height.
[[nodiscard]] uint64_t uncompressedSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel);
