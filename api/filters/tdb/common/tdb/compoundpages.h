// A compound file's page as both operations read it.
#pragma once

#include <cstdint>

#include "filters/tdb/common/hostblock.h"
#include "host/records.h"

// One element's stream of a compound file, read whole. `data` holds nothing
// when the element is not a readable stream.
struct CompoundPage {
  HostBlock data;
  uint32_t streamSize = 0;  // low 32 bits of the stream's size
  uint32_t bytesRead = 0;   // what the stream's Read reported
};

// Reads the `element`-th element (1-based, in enumeration order; the census
// says which element a page is) of the root storage: its stream into a
// buffer of streamSize + 1 cleared bytes. Element 0, or one past the end,
// gives no data. No storage object is left open on return.
[[nodiscard]] int32_t readCompoundPage(const WideChar* fileName, uint32_t element, CompoundPage* out);

// Fills `record` as the template for a JFIF picture.
void fillJpegTemplate(FileInfoRecord* record);

// What a decoder gets of a page: the bytes and how many of them, and for a
// type-1 stream the JPEG made of it, whose decoded rows the page's rows are
// made from (type1picture.h).
struct PagePicture {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  bool type1 = false;
  HostBlock assembled;  // holds `bytes` for a type-1 stream
  uint32_t statedWidth = 0;  // a type-1 stream's second header's
  uint32_t statedHeight = 0;
};

// The picture of a page's stream of `size` bytes (the stream's size or the
// count read) and its template in `record`, into *picture: a Vista/7
// stream's picture after its 24-byte header, by the format it holds; a
// type-1 stream's JPEG with its tables; any other stream whole, as JPEG, from
// its first byte. STATUS_OK, or the status of assembling a type-1 stream's
// JPEG.
[[nodiscard]] int32_t compoundPicture(const CompoundPage& page, uint32_t size, FileInfoRecord* record,
                                      PagePicture* picture);
