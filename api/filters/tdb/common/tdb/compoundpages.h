// A compound file's page as both operations read it.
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

// What a decoder gets of a page: the bytes and how many of them.
struct PagePicture {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// The picture of a page's stream of `size` bytes (the stream's size or the
// count read) and its template in `record`: a Vista/7 stream's picture after
// its 24-byte header, by the format it holds; any other stream whole, as
// JPEG, from its first byte.
[[nodiscard]] PagePicture compoundPicture(const CompoundPage& page, uint32_t size, FileInfoRecord* record);
